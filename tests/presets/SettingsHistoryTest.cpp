// The undo history of the settings and the names of its steps.
#include "presets/SettingsHistory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A state told apart from others by its breath "Bending".
PresetData State(int bending)
{
    // Everything else stays at the defaults, so two states with the same bending are equal. The
    // test of a step without change relies on that.
    PresetData data = PresetData::Defaults();
    data.settings[0][SETTING_BENDING] = bending;
    return data;
}

int Bending(const PresetData& data)
{
    return data.settings[0][SETTING_BENDING];
}

TEST(SettingsHistoryTest, UndoAndRedoWalkTheStepsBothWays)
{
    SettingsHistory history;
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(history.UndoName(), "");

    // Each step carries its name and the settings before and after it. The steps are chained, the
    // end of one being the start of the next, as they are when a user edits.
    history.Record("one", State(100), State(200));
    history.Record("two", State(200), State(300));
    history.Record("three", State(300), State(400));
    EXPECT_EQ(history.UndoName(), "three");
    EXPECT_EQ(history.RedoName(), "");

    // Undo returns the state before the step it takes back, so undoing "three" (300 to 400) gives
    // 300.
    EXPECT_EQ(Bending(history.Undo()), 300);
    EXPECT_EQ(Bending(history.Undo()), 200);
    // Two steps are undone now, which puts the history between "one" and "two": undo would take
    // the first, redo the second.
    EXPECT_EQ(history.UndoName(), "one");
    EXPECT_EQ(history.RedoName(), "two");
    // Redo returns the state after its step: "two" led from 200 to 300.
    EXPECT_EQ(Bending(history.Redo()), 300);
    EXPECT_EQ(history.RedoName(), "three");
    EXPECT_EQ(Bending(history.Undo()), 200);
    EXPECT_EQ(Bending(history.Undo()), 100);
    EXPECT_FALSE(history.CanUndo());
    // With nothing left, Undo throws instead of returning a state, so callers have to ask CanUndo
    // first.
    EXPECT_THROW(history.Undo(), std::logic_error);

    // A new step after undoing drops what could have been redone.
    history.Redo();
    // Only "one" has been redone here. Recording drops "two" and "three", which started from a
    // state that is no longer current, and leaves "one" and "four".
    history.Record("four", State(200), State(250));
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(history.Size(), 2u);
    EXPECT_EQ(Bending(history.Undo()), 200);
    EXPECT_EQ(history.UndoName(), "one");
    // The first Redo brings "four" back; the second finds nothing left and throws.
    EXPECT_THROW((history.Redo(), history.Redo()), std::logic_error);
}

TEST(SettingsHistoryTest, AStepThatChangesNothingIsNotRecorded)
{
    SettingsHistory history;
    history.Record("one", State(100), State(200));
    history.Undo();
    // Before and after are equal, so this must not count as a new step. If it did, it would drop
    // the undone "one" from the redo side.
    history.Record("nothing", State(100), State(100));
    // Size counts undone steps as well: "one" is undone at this point and still held.
    EXPECT_EQ(history.Size(), 1u);
    EXPECT_TRUE(history.CanRedo()) << "a step without change keeps the redo";
}

TEST(SettingsHistoryTest, TheOldestStepsGoBeyondTheBound)
{
    // Five steps go into room for three, so "step 0" and "step 1" fall out. The rest start at 2, 3
    // and 4, and undoing from the newest gives 4, 3, 2.
    SettingsHistory history(3);
    for (int i = 0; i < 5; ++i)
        history.Record("step " + std::to_string(i), State(i), State(i + 1));
    EXPECT_EQ(history.Size(), 3u);
    std::vector<int> undone;
    while (history.CanUndo())
        undone.push_back(Bending(history.Undo()));
    EXPECT_EQ(undone, (std::vector<int>{4, 3, 2}));
    // The step undone last is the first to be redone.
    EXPECT_EQ(history.RedoName(), "step 2");

    SettingsHistory one(0); // no history at all would make undo useless: one step is kept
    one.Record("a", State(1), State(2));
    one.Record("b", State(2), State(3));
    EXPECT_EQ(one.Size(), 1u);
    EXPECT_EQ(one.UndoName(), "b");
}

struct ChangeCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Applied to a copy of the defaults; it must set values that differ from them, or there is no
    // change to name.
    std::function<void(PresetData&)> change;
    const char* expected;
};

class DescribeChangeTest : public testing::TestWithParam<ChangeCase>
{
};

// The name may depend only on which fields differ, not on the direction, so both orders of the
// arguments must give the same text.
TEST_P(DescribeChangeTest, NamesTheStepByWhatChanged)
{
    const PresetData before = PresetData::Defaults();
    PresetData after = before;
    GetParam().change(after);
    EXPECT_EQ(DescribeChange(before, after), GetParam().expected);
    EXPECT_EQ(DescribeChange(after, before), GetParam().expected) << "the way back has its name";
}

// One changed field is named with its sensor, index 0 being Breath and 1 Bite. Several fields of
// one sensor become "Settings" with that sensor, and changes on both sensors plain "Settings".
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeChangeTest,
    testing::Values(
        ChangeCase{"BreathBending", [](PresetData& d) { d.settings[0][SETTING_BENDING] = 1; },
                   "Bending (Breath)"},
        ChangeCase{"BiteDecay", [](PresetData& d) { d.settings[1][SETTING_DECAY_FILTER] = 9; },
                   "Decay Filter (Bite)"},
        ChangeCase{"BiteChannel", [](PresetData& d) { d.routing[1].channel = 5; },
                   "MIDI Channel (Bite)"},
        ChangeCase{"BreathController", [](PresetData& d) { d.routing[0].cc = 11; },
                   "MIDI CC (Breath)"},
        ChangeCase{"BreathMessage", [](PresetData& d) { d.routing[0].message = MSG_AFTERTOUCH; },
                   "MIDI Message (Breath)"},
        ChangeCase{"TwoOfOneSensor",
                   [](PresetData& d) {
                       d.settings[1][SETTING_SENSOR_MIN] = 200;
                       d.settings[1][SETTING_SENSOR_MAX] = 800;
                   },
                   "Settings (Bite)"},
        ChangeCase{"SettingAndRoutingOfOneSensor",
                   [](PresetData& d) {
                       // A setting and a routing field count together: they are two changes on one
                       // sensor, so neither is named by itself.
                       d.settings[0][SETTING_MIDI_MAX] = 900;
                       d.routing[0].channel = 2;
                   },
                   "Settings (Breath)"},
        ChangeCase{"BothSensors",
                   [](PresetData& d) {
                       // One change on each sensor: no single sensor can be named, so the text has
                       // none.
                       d.settings[0][SETTING_SYMMETRY] = 300;
                       d.routing[1].cc = 7;
                   },
                   "Settings"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

} // namespace
