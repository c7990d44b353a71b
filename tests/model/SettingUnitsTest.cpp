// What the fields beside the sliders show and accept, against the positions the settings keep.
#include "model/SettingUnits.h"
#include "model/ResponseCurve.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct FormatCase
{
    int setting;
    int position;
    const char* shown;
};

TEST(SettingUnits, PositionsShowInThePlayersUnits)
{
    const FormatCase cases[] = {
        {SETTING_BENDING, 500, "0 %"},
        {SETTING_BENDING, 0, "-100 %"},
        {SETTING_BENDING, 1000, "+100 %"},
        {SETTING_BENDING, 503, "+0.6 %"},
        {SETTING_BENDING, 438, "-12.4 %"},
        {SETTING_SYMMETRY, 0, "0 %"},
        {SETTING_SYMMETRY, 500, "50 %"},
        {SETTING_SYMMETRY, 1000, "100 %"},
        {SETTING_SYMMETRY, 333, "33.3 %"},
        {SETTING_SENSOR_MIN, 0, "0"},
        {SETTING_SENSOR_MAX, 1000, "127"},
        {SETTING_MIDI_MIN, 500, "63"},
        {SETTING_MIDI_MAX, 999, "126"},
        {SETTING_MIDI_MIN, 7, "0"},
        {SETTING_MIDI_MIN, 8, "1"},
        {SETTING_ATTACK_FILTER, 0, "Off"},
        {SETTING_ATTACK_FILTER, 9, "Off"},
        {SETTING_DECAY_FILTER, 10, "10"},
        {SETTING_DECAY_FILTER, 1000, "1000"},
        // A position beyond the slider's range shows what the slider holds.
        {SETTING_MIDI_MAX, 1500, "127"},
        {SETTING_BENDING, -20, "-100 %"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(FormatSetting(c.setting, c.position), c.shown)
            << "setting " << c.setting << " position " << c.position;
}

// The range settings show the step the curve really uses: with the other settings at their
// defaults, MIDI Min at any position is the first output table entry.
TEST(SettingUnits, RangeStepIsTheCurvesQuantisation)
{
    for (int p = 0; p <= 1000; ++p) {
        int table[CURVE_POINTS];
        FillOutputTable(ComputeResponseCurve(500, 500, 0, 1000, p, 1000), table);
        ASSERT_EQ(ShownValue(SETTING_MIDI_MIN, p), table[0]) << "position " << p;
        FillOutputTable(ComputeResponseCurve(500, 500, 0, 1000, 0, p), table);
        ASSERT_EQ(ShownValue(SETTING_MIDI_MAX, p), table[127]) << "position " << p;
    }
}

// Whatever a position shows, typing it back gives a position that shows the same; every value a
// position can show is met exactly, by its lowest position.
TEST(SettingUnits, TypingTheShownValueMeetsItExactly)
{
    for (int k = 0; k < SETTING_COUNT; ++k) {
        for (int p = 0; p <= 1000; ++p) {
            const std::optional<int> typed = ParseSetting(k, FormatSetting(k, p));
            ASSERT_TRUE(typed) << FormatSetting(k, p);
            ASSERT_EQ(FormatSetting(k, *typed), FormatSetting(k, p)) << "setting " << k;
            ASSERT_LE(*typed, p);
            if (*typed > 0) {
                ASSERT_NE(FormatSetting(k, *typed - 1), FormatSetting(k, p)) << "not the lowest";
            }
        }
    }
}

struct ParseCase
{
    int setting;
    const char* text;
    std::optional<int> position;
};

TEST(SettingUnits, TypedTextsAndTheirPositions)
{
    const ParseCase cases[] = {
        {SETTING_MIDI_MIN, "20", 158}, // the lowest position of step 20
        {SETTING_MIDI_MAX, "127", 1000},
        {SETTING_SENSOR_MIN, " 64 ", 504},
        {SETTING_SENSOR_MAX, "200", 1000}, // beyond the range: its end
        {SETTING_SENSOR_MAX, "-3", 0},
        {SETTING_MIDI_MIN, "20.4", 158}, // between steps: the nearer
        // A percentage in a range field is of 0..127: 80 % is step 101.6, to the nearer 102.
        {SETTING_SENSOR_MAX, "80 %", 804},
        {SETTING_MIDI_MAX, "80%", 804},
        {SETTING_SENSOR_MIN, "50 %", 504}, // 63.5 goes up to step 64
        {SETTING_MIDI_MIN, "100 %", 1000},
        {SETTING_MIDI_MIN, "0,5 %", 8}, // 0.635 to step 1
        {SETTING_MIDI_MAX, "150 %", 1000},
        {SETTING_SENSOR_MIN, "-10 %", 0},
        {SETTING_DECAY_FILTER, "80 %", 80}, // elsewhere the unit changes nothing
        {SETTING_BENDING, "-12.4", 438},
        {SETTING_BENDING, "+12,4 %", 562}, // a decimal comma and the unit
        {SETTING_BENDING, "12.3", 562},    // between tenths the position can give: the nearer
        {SETTING_BENDING, "100", 1000},
        {SETTING_SYMMETRY, "33.3%", 333},
        {SETTING_SYMMETRY, "0", 0},
        {SETTING_ATTACK_FILTER, "Off", 0},
        {SETTING_ATTACK_FILTER, "off", 0},
        {SETTING_ATTACK_FILTER, "", 0},
        {SETTING_ATTACK_FILTER, "5", 0}, // below the threshold the filter is off
        {SETTING_DECAY_FILTER, "250", 250},
        {SETTING_DECAY_FILTER, "10", 10},
        {SETTING_MIDI_MIN, "", std::nullopt},
        {SETTING_MIDI_MIN, "abc", std::nullopt},
        {SETTING_MIDI_MIN, "1.2.3", std::nullopt},
        {SETTING_BENDING, "--5", std::nullopt},
        {SETTING_BENDING, "%", std::nullopt},
        {SETTING_SYMMETRY, "99999999999", std::nullopt},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(ParseSetting(c.setting, c.text), c.position)
            << "setting " << c.setting << " text \"" << c.text << "\"";
}

struct StepCase
{
    int setting;
    int from;
    int steps;
    int to;
};

TEST(SettingUnits, ArrowStepsChangeTheShownValueByOne)
{
    const StepCase cases[] = {
        {SETTING_MIDI_MIN, 0, 1, 8},       {SETTING_MIDI_MIN, 8, 1, 16},
        {SETTING_MIDI_MIN, 10, 1, 16},     {SETTING_MIDI_MIN, 16, -1, 8},
        {SETTING_MIDI_MAX, 1000, 1, 1000}, {SETTING_MIDI_MAX, 1000, -1, 993},
        {SETTING_MIDI_MIN, 0, -1, 0},      {SETTING_BENDING, 500, 1, 505},
        {SETTING_BENDING, 503, 1, 508},    {SETTING_BENDING, 0, -1, 0},
        {SETTING_BENDING, 998, 1, 1000},   {SETTING_SYMMETRY, 500, -1, 490},
        {SETTING_SYMMETRY, 333, 1, 343},   {SETTING_ATTACK_FILTER, 0, 1, 10},
        {SETTING_ATTACK_FILTER, 5, 1, 10}, {SETTING_ATTACK_FILTER, 10, -1, 0},
        {SETTING_DECAY_FILTER, 10, 1, 11}, {SETTING_DECAY_FILTER, 1000, 1, 1000},
        {SETTING_DECAY_FILTER, 0, -1, 0},
    };
    for (const StepCase& c : cases)
        EXPECT_EQ(StepByArrows(c.setting, c.from, c.steps), c.to)
            << "setting " << c.setting << " from " << c.from << " by " << c.steps;

    // Every arrow step within the range changes the shown value by exactly one unit.
    for (int k : {SETTING_BENDING, SETTING_SYMMETRY, SETTING_SENSOR_MAX, SETTING_DECAY_FILTER}) {
        for (int p = 0; p < 1000; ++p) {
            const int q = StepByArrows(k, p, 1);
            const double change = ShownValue(k, q) - ShownValue(k, p);
            if (UnitOfSetting(k) == SettingUnit::Filter && p < FILTER_THRESHOLD) {
                ASSERT_EQ(q, FILTER_THRESHOLD);
            } else if (q < 1000) {
                ASSERT_NEAR(change, 1.0, 1e-9) << "setting " << k << " position " << p;
            }
        }
    }
}

TEST(SettingUnits, PageStepsMoveATenthOfTheRange)
{
    const StepCase cases[] = {
        {SETTING_BENDING, 500, 1, 600},        {SETTING_BENDING, 950, 1, 1000},
        {SETTING_SYMMETRY, 500, -1, 400},      {SETTING_SYMMETRY, 50, -1, 0},
        {SETTING_MIDI_MIN, 0, 1, 95},     // step 12, its lowest position
        {SETTING_MIDI_MIN, 504, -1, 402}, // 404 gives step 51
        {SETTING_ATTACK_FILTER, 0, 1, 100},    {SETTING_ATTACK_FILTER, 50, -1, 0},
        {SETTING_DECAY_FILTER, 1000, -2, 800},
    };
    for (const StepCase& c : cases)
        EXPECT_EQ(StepByPages(c.setting, c.from, c.steps), c.to)
            << "setting " << c.setting << " from " << c.from << " by " << c.steps;
}

} // namespace
