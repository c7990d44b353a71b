// The routing boxes of the main window: conflicts refused with their lines and the boxes put
// back, accepted changes uploaded, the MIDI CC box's enable state, and the firmware gates.
#include "ui/FrameTestSupport.h"

#include "app/BuildConfig.h"
#include "ui/MidiValidator.h"

#include <clocale>
#include <string>
#include <vector>

namespace {

const char* const CONFLICT_TAIL =
    " sensor. No two sensors must be set to the same combination of MIDI Channel, Message or CCs";
const char* const FIRMWARE_TAIL =
    " and either your breath controller has an earlier version, or it was impossible to "
    "determine the version. If required it is possible to update your breath controller "
    "firmware. To do so please contact " MVL_SUPPORT_EMAIL;
const wxString NOTICE_A =
    wxString("IMPORTANT: Aftertouch and Pitch Bend require firmware version 2.0 or later") +
    FIRMWARE_TAIL;
const wxString NOTICE_B =
    wxString("IMPORTANT: Pitch Bend Down and Both require firmware version 3.0 or later") +
    FIRMWARE_TAIL;

// The refusal of a change of `box` for `sensor`, ending in what the other sensor is set to.
wxString ConflictLine(const char* box, const char* sensor, const char* other)
{
    return wxString("Failed changing MIDI ") + box + " for " + sensor + CONFLICT_TAIL + ". The " +
           (sensor == std::string("Bite") ? "Breath" : "Bite") + " sensor is set to " + other;
}

enum Box
{
    CC = ID_MIDI_CC,
    MESSAGE = ID_MIDI_MESSAGE,
    CHANNEL = ID_MIDI_CHANNEL,
};

struct RoutingState
{
    int channel[SENSOR_COUNT];
    int message[SENSOR_COUNT];
    int cc[SENSOR_COUNT];
    bool operator==(const RoutingState& o) const
    {
        for (int s = 0; s < SENSOR_COUNT; ++s)
            if (channel[s] != o.channel[s] || message[s] != o.message[s] || cc[s] != o.cc[s])
                return false;
        return true;
    }
};

class RoutingHandlersTest : public FrameTest
{
protected:
    RoutingState Routing()
    {
        FrameProbe p = Probe();
        RoutingState r{};
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            r.channel[s] = p.midiChannel(s);
            r.message[s] = p.midiMessage(s);
            r.cc[s] = p.midiCc(s);
        }
        return r;
    }

    // The boxes show the ints.
    void ExpectBoxesShowRouting()
    {
        FrameProbe p = Probe();
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            EXPECT_EQ(p.combo(s, CHANNEL)->GetSelection(), p.midiChannel(s));
            EXPECT_EQ(p.combo(s, MESSAGE)->GetSelection(), p.midiMessage(s));
            EXPECT_EQ(p.combo(s, CC)->GetSelection(), p.midiCc(s));
        }
    }

    void QuietenUploadState()
    {
        Probe().uploadTimer().Stop();
        Probe().permanentButton()->Disable();
    }

    bool CcBoxEnabled(int sensor)
    {
        wxComboBox* box = Probe().combo(sensor, CC);
        box->UpdateWindowUI(wxUPDATE_UI_NONE);
        return box->IsThisEnabled();
    }

    int FailedLines() { return CountInLog("Failed changing MIDI "); }
};

TEST_F(RoutingHandlersTest, ConflictIsRefusedAndTheBoxShowsTheStoredValue)
{
    MakeFrame();
    FrameProbe p = Probe();
    frame->SetTitle("Morvaline MIDI Breath Controller - x.mvl");
    QuietenUploadState();
    const RoutingState before = Routing();

    p.choose(1, CC, 2);
    EXPECT_EQ(CountMessage(ConflictLine("CC", "Bite", "MIDI Channel 1, Control Change, MIDI CC 2")),
              1)
        << p.log().utf8_str();
    EXPECT_EQ(FailedLines(), 1);
    EXPECT_TRUE(Routing() == before);
    EXPECT_EQ(p.combo(1, CC)->GetValue(), "1    [Modulation Wheel]");
    ExpectBoxesShowRouting();
    EXPECT_FALSE(p.uploadTimer().IsRunning());
    EXPECT_FALSE(p.permanentButton()->IsEnabled());

    // Nothing is sent for a refused change.
    AddDevice("Breath Controller 3.1-17000000", "/dev/fake/bc");
    p.deviceName() = "Breath Controller 3.1-17000000";
    PumpFor(std::chrono::milliseconds(350));
    EXPECT_TRUE(midi.sessions.empty());

    // An accepted one is.
    p.choose(1, CC, 7);
    EXPECT_EQ(p.midiCc(1), 7);
    EXPECT_TRUE(p.uploadTimer().IsRunning());
    EXPECT_TRUE(p.permanentButton()->IsEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !midi.sessions.empty(); }));
}

struct RoutingCase
{
    const char* name;
    const char* config;
    int sensor;
    Box box;
    int item;
    // Empty: accepted; otherwise the box and sensor words of the refusal line, and what it says
    // the other sensor is set to.
    const char* refusedBox;
    const char* refusedSensor;
    const char* other;
};

class RoutingRuleTest : public RoutingHandlersTest, public ::testing::WithParamInterface<RoutingCase>
{
};

TEST_P(RoutingRuleTest, ChangeIsJudgedByTheRule)
{
    const RoutingCase& c = GetParam();
    WriteConfigText(c.config);
    MakeFrame();
    FrameProbe p = Probe();
    ASSERT_EQ(FailedLines(), 0);
    QuietenUploadState();
    const RoutingState before = Routing();

    p.choose(c.sensor, c.box, c.item);

    if (!c.refusedBox) {
        RoutingState expected = before;
        if (c.box == CC)
            expected.cc[c.sensor] = c.item;
        else if (c.box == MESSAGE)
            expected.message[c.sensor] = c.item;
        else
            expected.channel[c.sensor] = c.item;
        EXPECT_TRUE(Routing() == expected);
        EXPECT_EQ(FailedLines(), 0) << p.log().utf8_str();
        EXPECT_TRUE(p.uploadTimer().IsRunning());
        EXPECT_TRUE(p.permanentButton()->IsEnabled());
    } else {
        EXPECT_TRUE(Routing() == before);
        EXPECT_EQ(CountMessage(ConflictLine(c.refusedBox, c.refusedSensor, c.other)), 1)
            << p.log().utf8_str();
        EXPECT_EQ(FailedLines(), 1);
        EXPECT_FALSE(p.uploadTimer().IsRunning());
        EXPECT_FALSE(p.permanentButton()->IsEnabled());
    }
    ExpectBoxesShowRouting();
}

// Messages: 0 Control Change, 1 Aftertouch, 2 Pitch Bend Up, 3 Down, 4 Both. Channel items are
// channel indices.
const RoutingCase ROUTING_CASES[] = {
    {"BiteTakesBreathCc", "", 1, CC, 2, "CC", "Bite", "MIDI Channel 1, Control Change, MIDI CC 2"},
    {"BreathTakesBiteCc", "", 0, CC, 1, "CC", "Breath",
     "MIDI Channel 1, Control Change, MIDI CC 1"},
    {"DifferentCcNumbersOnOneChannel", "", 1, CC, 7, nullptr, nullptr, nullptr},
    {"PitchBendsMeetByMessage", "Breath MIDI Message=2\n", 1, MESSAGE, 3, "Message", "Bite",
     "MIDI Channel 1, Pitch Bend Up"},
    {"BreathPitchBendMeetsBite", "Bite MIDI Message=2\n", 0, MESSAGE, 4, "Message", "Breath",
     "MIDI Channel 1, Pitch Bend Up"},
    {"PitchBendsMeetByChannel",
     "Breath MIDI Message=2\nBite MIDI Message=3\nBite MIDI Channel=1\n", 1, CHANNEL, 0,
     "Channel", "Bite", "MIDI Channel 1, Pitch Bend Up"},
    {"PitchBendsOnOtherChannels",
     "Breath MIDI Message=2\nBite MIDI Message=3\nBite MIDI Channel=1\n", 1, CHANNEL, 5, nullptr,
     nullptr, nullptr},
    {"AftertouchOnTwoChannels", "Breath MIDI Message=1\nBite MIDI Channel=1\n", 1, MESSAGE, 1,
     nullptr, nullptr, nullptr},
    {"AftertouchesMeetByChannel",
     "Breath MIDI Message=1\nBite MIDI Message=1\nBite MIDI Channel=1\n", 1, CHANNEL, 0,
     "Channel", "Bite", "MIDI Channel 1, Aftertouch"},
    {"ControlChangeBesideAftertouch", "Breath MIDI Message=1\n", 1, CC, 2, nullptr, nullptr,
     nullptr},
    {"AftertouchBesidePitchBend", "Breath MIDI Message=1\n", 1, MESSAGE, 2, nullptr, nullptr,
     nullptr},
    {"BreathMovesToBiteChannel", "Bite MIDI Channel=4\nBite MIDI CC=2\n", 0, CHANNEL, 4,
     "Channel", "Breath", "MIDI Channel 5, Control Change, MIDI CC 2"},
    {"BreathBackToControlChange", "Breath MIDI Message=1\nBite MIDI CC=2\n", 0, MESSAGE, 0,
     "Message", "Breath", "MIDI Channel 1, Control Change, MIDI CC 2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoutingRuleTest, ::testing::ValuesIn(ROUTING_CASES),
                         [](const ::testing::TestParamInfo<RoutingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RoutingHandlersTest, WithoutBiteSensorEveryRoutingIsAccepted)
{
    WriteConfigText("MIDI Device=Breath Controller 3.1-16000000\n");
    MakeFrame();
    FrameProbe p = Probe();
    ASSERT_FALSE(p.sensorPresent(1));
    p.choose(1, CC, 2);
    p.choose(0, MESSAGE, 2);
    p.choose(1, MESSAGE, 4);
    EXPECT_EQ(FailedLines(), 0);
    EXPECT_EQ(p.midiCc(1), 2);
    EXPECT_EQ(p.midiMessage(0), 2);
    EXPECT_EQ(p.midiMessage(1), 4);
    ExpectBoxesShowRouting();
}

// A conflict that is already stored (from an older configuration or a controller that had no
// bite sensor) must not lock the boxes: the change the user makes is judged by what it leads to.
TEST_F(RoutingHandlersTest, StoredConflictCanBeResolvedThroughAnyBox)
{
    WriteConfigText("Breath MIDI Message=2\nBite MIDI Message=3\n");
    MakeFrame();
    FrameProbe p = Probe();
    QuietenUploadState();

    // Still two pitch bends on one channel: refused, with the line of the box that changed.
    p.choose(1, MESSAGE, 4);
    EXPECT_EQ(CountMessage(ConflictLine("Message", "Bite", "MIDI Channel 1, Pitch Bend Up")), 1)
        << p.log().utf8_str();
    EXPECT_EQ(FailedLines(), 1);
    EXPECT_EQ(p.midiMessage(1), 3);
    EXPECT_FALSE(p.uploadTimer().IsRunning());

    // Moving the bite sensor to another channel ends the conflict.
    p.choose(1, CHANNEL, 1);
    EXPECT_EQ(FailedLines(), 1);
    EXPECT_EQ(p.midiChannel(1), 1);
    EXPECT_TRUE(p.uploadTimer().IsRunning());
    ExpectBoxesShowRouting();
}

TEST_F(RoutingHandlersTest, StoredConflictCanBeResolvedThroughTheBreathPage)
{
    WriteConfigText("Bite MIDI CC=2\n");
    MakeFrame();
    FrameProbe p = Probe();
    p.choose(0, CC, 11);
    EXPECT_EQ(FailedLines(), 0) << p.log().utf8_str();
    EXPECT_EQ(p.midiCc(0), 11);
    EXPECT_EQ(p.midiCc(1), 2);
}

TEST_F(RoutingHandlersTest, CcBoxIsUsableOnlyForControlChangeOfAPresentSensor)
{
    MakeFrame();
    FrameProbe p = Probe();
    EXPECT_TRUE(CcBoxEnabled(0));
    EXPECT_TRUE(CcBoxEnabled(1));

    p.choose(0, MESSAGE, 1);
    EXPECT_FALSE(CcBoxEnabled(0));
    EXPECT_TRUE(CcBoxEnabled(1));
    p.choose(1, MESSAGE, 3);
    EXPECT_FALSE(CcBoxEnabled(1));
    p.choose(0, MESSAGE, 0);
    EXPECT_TRUE(CcBoxEnabled(0));

    // The channel and message boxes are never disabled.
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (Box box : {CHANNEL, MESSAGE}) {
            wxComboBox* combo = p.combo(s, box);
            combo->UpdateWindowUI(wxUPDATE_UI_NONE);
            EXPECT_TRUE(combo->IsThisEnabled());
        }
}

TEST_F(RoutingHandlersTest, CcBoxOfAnAbsentBiteSensorIsDisabled)
{
    WriteConfigText("MIDI Device=Breath Controller 2.1-1a\n");
    MakeFrame();
    ASSERT_FALSE(Probe().sensorPresent(1));
    EXPECT_TRUE(CcBoxEnabled(0));
    EXPECT_FALSE(CcBoxEnabled(1));
}

TEST_F(RoutingHandlersTest, CcBoxGreysOutWhenIdle)
{
    MakeFrame();
    frame->Show();
    PumpFor(std::chrono::milliseconds(50));
    Probe().choose(0, MESSAGE, 2);
    // The toolkit sends the update-UI events itself once the loop is idle.
    EXPECT_TRUE(PumpUntil([&] { return !Probe().combo(0, CC)->IsThisEnabled(); }));
}

// The firmware gates. A step is a choice in a routing box.
struct Step
{
    int sensor;
    Box box;
    int item;
};

struct GateCase
{
    const char* name;
    const char* controller;
    const char* config;
    std::vector<Step> steps;
    int noticesA;
    int noticesB;
};

class FirmwareGateTest : public RoutingHandlersTest, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P(FirmwareGateTest, EachNoticeAtMostOncePerController)
{
    const GateCase& c = GetParam();
    std::string config = c.config;
    if (c.controller)
        config += std::string("MIDI Device=") + c.controller + "\n";
    WriteConfigText(config);
    // A name without the maker's prefix asks about the bite sensor: it has one.
    if (c.controller && !wxString(c.controller).StartsWith("Breath Controller")) {
        wxTEST_DIALOG(MakeFrame(), ExpectMessageBox(wxID_YES, nullptr));
    } else {
        MakeFrame();
    }
    for (const Step& step : c.steps)
        Probe().choose(step.sensor, step.box, step.item);
    EXPECT_EQ(CountMessage(NOTICE_A), c.noticesA) << Probe().log().utf8_str();
    EXPECT_EQ(CountMessage(NOTICE_B), c.noticesB) << Probe().log().utf8_str();
}

const GateCase GATE_CASES[] = {
    {"Version1AftertouchThenPitchBendBoth", "Breath Controller 1.5-0", "",
     {{0, MESSAGE, 1}, {0, MESSAGE, 4}, {0, MESSAGE, 1}, {0, MESSAGE, 3}, {0, MESSAGE, 2}},
     1,
     1},
    {"Version1PitchBendUpIsGateA", "Breath Controller 1.5-0", "", {{0, MESSAGE, 2}}, 1, 0},
    {"Version2AftertouchIsFine", "Breath Controller 2.0-0", "",
     {{0, MESSAGE, 1}, {0, MESSAGE, 3}, {0, MESSAGE, 1}, {0, MESSAGE, 4}},
     0,
     1},
    {"Version3NeedsNoNotice", "Breath Controller 3.0-0", "",
     {{0, MESSAGE, 1}, {0, MESSAGE, 4}},
     0,
     0},
    {"UnreadableVersionCountsAsOld", "Breath Controller", "",
     {{0, MESSAGE, 2}, {0, MESSAGE, 3}},
     1,
     1},
    {"VersionWithoutBuildCountsAsOld", "Breath Controller 3.1", "", {{0, MESSAGE, 4}}, 0, 1},
    // The gates run after any accepted change, not only one of the message type.
    {"GateRunsOnAChannelChange", "Breath Controller 1.5-0", "Breath MIDI Message=1\n",
     {{0, CHANNEL, 3}},
     1,
     0},
    // The bite sensor's message type never opens a gate, and a refused change runs none.
    {"BiteMessagesNeverWarn", "USB Breath Sensor", "",
     {{1, MESSAGE, 3}, {1, MESSAGE, 1}, {1, MESSAGE, 4}},
     0,
     0},
    {"RefusedChangeRunsNoGate", "USB Breath Sensor", "Bite MIDI Message=1\n",
     {{0, MESSAGE, 1}, {0, MESSAGE, 3}},
     0,
     1},
    {"NoControllerNoNotice", nullptr, "", {{0, MESSAGE, 1}, {0, MESSAGE, 4}}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareGateTest, ::testing::ValuesIn(GATE_CASES),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                             return std::string(info.param.name);
                         });

// The routing is part of a preset: once it no longer matches the file, the title says so, with
// one mark, as a slider change does. A refused change leaves the routing, and so the title, as
// it was; the plain title never gets a mark.
struct TitleCase
{
    const char* name;
    const char* title;
    std::vector<Step> steps;
    const char* expected;
    friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class RoutingTitleTest : public RoutingHandlersTest, public ::testing::WithParamInterface<TitleCase>
{
};

TEST_P(RoutingTitleTest, AcceptedChangeMarksAPresetTitle)
{
    const TitleCase& c = GetParam();
    MakeFrame();
    frame->SetTitle(c.title);
    for (const Step& step : c.steps)
        Probe().choose(step.sensor, step.box, step.item);
    EXPECT_EQ(frame->GetTitle(), c.expected);
}

const char* const PRESET_TITLE = "Morvaline MIDI Breath Controller - x.mvl";
const char* const MARKED_TITLE = "Morvaline MIDI Breath Controller - x.mvl*";

const TitleCase TITLE_CASES[] = {
    {"Channel", PRESET_TITLE, {{0, CHANNEL, 3}}, MARKED_TITLE},
    {"Message", PRESET_TITLE, {{1, MESSAGE, 1}}, MARKED_TITLE},
    {"Cc", PRESET_TITLE, {{1, CC, 7}}, MARKED_TITLE},
    {"OneMarkForManyChanges",
     PRESET_TITLE,
     {{0, CHANNEL, 3}, {1, CC, 7}, {0, MESSAGE, 2}},
     MARKED_TITLE},
    {"RefusedChange", PRESET_TITLE, {{1, CC, 2}}, PRESET_TITLE},
    {"PlainTitle", APP_TITLE, {{0, CHANNEL, 3}, {1, CC, 7}}, APP_TITLE},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoutingTitleTest, ::testing::ValuesIn(TITLE_CASES),
                         [](const ::testing::TestParamInfo<TitleCase>& info) {
                             return std::string(info.param.name);
                         });

// The firmware gates and the bite-sensor decision read the controller's name. A name with letters
// outside ASCII reads the same whatever the user's locale: here the C locale, which cannot
// represent those letters at all.
class CLocale
{
public:
    CLocale() : saved(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
    ~CLocale() { std::setlocale(LC_ALL, saved.c_str()); }

private:
    std::string saved;
};

struct NameCase
{
    const char* test;
    const char* name; // UTF-8
    bool bite;
    int filterNotices;
    int noticesA;
    int noticesB;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.test; }
};

class NonAsciiNameTest : public RoutingHandlersTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(NonAsciiNameTest, VersionAndModelAreReadFromTheName)
{
    const NameCase& c = GetParam();
    CLocale locale;
    ASSERT_TRUE(wxString::FromUTF8("\xc3\xab").ToStdString().empty())
        << "this C library's C locale represents non-ASCII letters: the test shows nothing here";
    AddDevice(c.name, "usb:1-2");
    WriteConfigText(std::string("MIDI Device=") + c.name + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    ASSERT_EQ(p.deviceName().utf8_string(), c.name);

    EXPECT_EQ(p.sensorPresent(1), c.bite);
    p.moveSlider(0, SETTING_ATTACK_FILTER, 500);
    p.choose(0, MESSAGE, MSG_AFTERTOUCH);
    p.choose(0, MESSAGE, MSG_PITCH_BEND_DOWN);
    EXPECT_EQ(CountInLog("IMPORTANT: Attack and Decay Filters"), c.filterNotices)
        << p.log().utf8_str();
    EXPECT_EQ(CountMessage(NOTICE_A), c.noticesA) << p.log().utf8_str();
    EXPECT_EQ(CountMessage(NOTICE_B), c.noticesB) << p.log().utf8_str();
}

const NameCase NAME_CASES[] = {
    {"Version3Diaeresis", "Breath Controller 3.1-17000001 Zo\xc3\xab", true, 0, 0, 0},
    {"Version3Cjk", "Breath Controller 3.0-18000002 \xe6\x81\xaf", true, 0, 0, 0},
    {"Version2Cyrillic", "Breath Controller 2.0-16000001 \xd0\x94\xd1\x8b\xd1\x85", false, 1, 0, 1},
    {"Version2Model17Accent", "Breath Controller 2.4-17000003 caf\xc3\xa9", false, 1, 0, 1},
    {"Version1Umlaut", "Breath Controller 1.5-16000000 \xc3\x9c", false, 1, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, NonAsciiNameTest, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.test);
                         });

TEST_F(RoutingHandlersTest, GatesClearTheirFlagsEvenWithoutNotice)
{
    WriteConfigText("MIDI Device=Breath Controller 3.0-0\n");
    MakeFrame();
    FrameProbe p = Probe();
    ASSERT_TRUE(p.aftertouchWarningArmed());
    ASSERT_TRUE(p.pitchBendWarningArmed());
    p.choose(0, MESSAGE, 1);
    EXPECT_FALSE(p.aftertouchWarningArmed());
    EXPECT_TRUE(p.pitchBendWarningArmed());
    p.choose(0, MESSAGE, 3);
    EXPECT_FALSE(p.pitchBendWarningArmed());
}

// Outside the main window the validator is the toolkit's generic one: it transfers and accepts.
TEST(MidiValidatorTest, AcceptsAndTransfersInAnotherWindow)
{
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    auto* panel = new wxPanel(other);
    wxArrayString items;
    for (const char* item : {"a", "b", "c", "d"})
        items.Add(item);
    int value = 3;
    auto* box = new wxComboBox(panel, ID_MIDI_CC, wxEmptyString, wxDefaultPosition,
                               wxDefaultSize, items, wxCB_READONLY, wxMidiValidator(&value));
    ASSERT_TRUE(panel->TransferDataToWindow());
    EXPECT_EQ(box->GetSelection(), 3);
    box->SetSelection(1);
    EXPECT_TRUE(panel->Validate());
    ASSERT_TRUE(panel->TransferDataFromWindow());
    EXPECT_EQ(value, 1);

    // The box holds its own copy, and the class is known by name but cannot be made by it.
    wxValidator* held = box->GetValidator();
    ASSERT_NE(held, nullptr);
    EXPECT_NE(wxDynamicCast(held, wxMidiValidator), nullptr);
    const wxClassInfo* info = wxClassInfo::FindClass("wxMidiValidator");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsKindOf(wxCLASSINFO(wxGenericValidator)));
    EXPECT_FALSE(info->IsDynamic());
    other->Destroy();
    wxTheApp->ProcessIdle();
}

} // namespace
