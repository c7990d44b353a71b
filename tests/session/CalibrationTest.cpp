// Calibration without a display: the proposal from a player's readings, the calibration kept per
// controller, "keep my calibration" on load, and the session's temporary table and the sending
// back of the window's settings however the calibration ends.
#include "session/Calibration.h"

#include "link/LogCapture.h"
#include "link/UploadMessages.h"
#include "link/WireFormat.h"
#include "model/ResponseCurve.h"
#include "model/SettingUnits.h"
#include "session/Session.h"
#include "support/FakeMidiSystem.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<int> Sweep(int from, int to)
{
    std::vector<int> values;
    for (int v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1)
        values.push_back(v);
    return values;
}

Calibration Played(int sensor, const std::vector<int>& rest, const std::vector<int>& soft,
                   const std::vector<int>& hard)
{
    Calibration calibration(sensor);
    for (const std::vector<int>* step : {&rest, &soft, &hard}) {
        for (int value : *step)
            calibration.AddReading(value);
        calibration.NextStep();
    }
    return calibration;
}

// ---- The proposal -----------------------------------------------------------------------------

TEST(CalibrationProposal, FromThePlayersReadings)
{
    struct Case
    {
        const char* what;
        std::vector<int> rest, soft, hard;
        bool made;
        int sensorMin, sensorMax;
        bool note;
    };
    const std::vector<int> up = Sweep(10, 120);
    std::vector<int> hardSweep = Sweep(40, 120);
    const std::vector<int> down = Sweep(120, 30);
    hardSweep.insert(hardSweep.end(), down.begin(), down.end());
    const Case cases[] = {
        {"rest noise, soft and hard sweeps",
         {0, 1, 3, 2, 1},
         Sweep(8, 40),
         hardSweep,
         true,
         5,
         120,
         false},
        {"a silent rest is the lowest step", {}, {20, 30}, {90, 110, 100}, true, 2, 110, false},
        {"a player who never goes above 60",
         {0, 1},
         Sweep(5, 30),
         Sweep(30, 60),
         true,
         3,
         60,
         false},
        {"the hardest reading came while playing softly", {0}, up, {70, 90}, true, 2, 120, false},
        {"a bite that never moves sends nothing", {}, {}, {}, false, 0, 0, false},
        {"a bite that never moves sends one value", {12, 12}, {12}, {12, 12}, false, 0, 0, false},
        {"readings fall below the rest", {40, 41}, {30}, {38, 41}, false, 0, 0, false},
        {"too little above the rest", {10}, {12}, {16, 19}, false, 0, 0, false},
        {"just enough above the rest", {10}, {14}, {20}, true, 12, 20, false},
        {"soft playing lost in the rest noise", Sweep(0, 6), {5, 7}, {100}, true, 8, 100, true},
        {"noise at the top of the range", {126}, {127}, {127}, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CalibrationProposal proposal = Played(0, c.rest, c.soft, c.hard).Proposal();
        EXPECT_EQ(c.made, proposal.made) << proposal.text;
        EXPECT_FALSE(proposal.text.empty());
        if (!c.made)
            continue;
        EXPECT_EQ(c.sensorMin, proposal.sensorMin);
        EXPECT_EQ(c.sensorMax, proposal.sensorMax);
        EXPECT_EQ(c.note, !proposal.note.empty()) << proposal.note;
        EXPECT_EQ("Sensor Min " + std::to_string(c.sensorMin) + ", Sensor Max " +
                      std::to_string(c.sensorMax),
                  proposal.text);
    }
}

// What is said when nothing can be proposed names the sensor, so a player calibrating the wrong
// one finds out.
TEST(CalibrationProposal, SaysWhyNothingIsProposed)
{
    const CalibrationProposal still = Played(1, {}, {}, {}).Proposal();
    EXPECT_EQ("Bite readings never rose above the rest (0): nothing to propose. Is it the sensor "
              "you bite?",
              still.text);
    const CalibrationProposal little = Played(0, {10}, {}, {16}).Proposal();
    EXPECT_EQ("Breath readings rose only to 16, too little above the rest (10) to play with: "
              "nothing to propose",
              little.text);
}

// Readings go to the step under way, clamped into the sensor's range; none after the last step;
// a restart forgets them.
TEST(CalibrationSteps, ReadingsBelongToTheirStep)
{
    Calibration calibration(0);
    EXPECT_EQ(-1, calibration.Latest());
    int low = 0, high = 0;
    EXPECT_FALSE(calibration.Range(low, high));
    calibration.AddReading(-5);
    calibration.AddReading(4);
    calibration.NextStep();
    calibration.AddReading(30);
    calibration.NextStep();
    calibration.AddReading(200);
    calibration.AddReading(90);
    calibration.NextStep();
    EXPECT_EQ(CalibrationStep::Finished, calibration.Step());
    calibration.AddReading(10);
    calibration.NextStep();
    EXPECT_EQ(CalibrationStep::Finished, calibration.Step());

    const StepReadings& rest = calibration.Readings(CalibrationStep::Rest);
    EXPECT_EQ(2, rest.count);
    EXPECT_EQ(0, rest.lowest);
    EXPECT_EQ(4, rest.highest);
    EXPECT_EQ(1, calibration.Readings(CalibrationStep::Soft).count);
    const StepReadings& hard = calibration.Readings(CalibrationStep::Hardest);
    EXPECT_EQ(2, hard.count);
    EXPECT_EQ(90, hard.lowest);
    EXPECT_EQ(127, hard.highest);
    EXPECT_EQ(90, calibration.Latest()) << "a reading after the last step was taken";
    ASSERT_TRUE(calibration.Range(low, high));
    EXPECT_EQ(0, low);
    EXPECT_EQ(127, high);

    calibration.Restart();
    EXPECT_EQ(CalibrationStep::Rest, calibration.Step());
    EXPECT_EQ(0, calibration.Readings(CalibrationStep::Hardest).count);
    EXPECT_EQ(-1, calibration.Latest());
}

// The proposal set on a sensor gives the curve the player asked for: the rest noise and
// everything below Sensor Min give MIDI Min, the hardest reading gives MIDI Max, and the
// fields show the proposed steps.
TEST(CalibrationProposal, SetOnTheSensorShapesItsTable)
{
    const Calibration calibration = Played(0, {0, 3}, Sweep(8, 40), Sweep(40, 96));
    const CalibrationProposal proposal = calibration.Proposal();
    ASSERT_TRUE(proposal.made);
    PresetData data = PresetData::Defaults();
    data.settings[1][SETTING_SENSOR_MIN] = 123;
    const PresetData set = WithProposal(data, 0, proposal);
    EXPECT_EQ(std::to_string(proposal.sensorMin),
              FormatSetting(SETTING_SENSOR_MIN, set.settings[0][SETTING_SENSOR_MIN]));
    EXPECT_EQ(std::to_string(proposal.sensorMax),
              FormatSetting(SETTING_SENSOR_MAX, set.settings[0][SETTING_SENSOR_MAX]));
    EXPECT_EQ(123, set.settings[1][SETTING_SENSOR_MIN]) << "the other sensor changed";

    const int* p = set.settings[0];
    int table[CURVE_POINTS];
    FillOutputTable(ComputeResponseCurve(p[0], p[1], p[2], p[3], p[4], p[5]), table);
    for (int rest = 0; rest <= proposal.sensorMin; ++rest)
        EXPECT_EQ(0, table[rest]) << "input " << rest;
    EXPECT_GT(table[proposal.sensorMin + 1], 0);
    EXPECT_LT(table[proposal.sensorMax - 1], 127);
    EXPECT_EQ(127, table[proposal.sensorMax]);

    EXPECT_EQ(data, WithProposal(data, 0, Played(0, {}, {}, {}).Proposal()))
        << "no proposal, no change";
}

// ---- Kept per controller ----------------------------------------------------------------------

std::unique_ptr<wxFileConfig> ConfigFrom(const std::string& text)
{
    wxStringInputStream stream(wxString::FromUTF8(text));
    return std::make_unique<wxFileConfig>(stream);
}

TEST(StoredCalibration, KeptPerController)
{
    auto config = ConfigFrom("");
    const std::string one = "Breath Controller 3.1-17000001",
                      two = "Breath Controller 3.1-18000001";
    ASSERT_TRUE(WriteStoredCalibration(*config, one, "/usb1/1-2", 0, 40, 900));
    ASSERT_TRUE(WriteStoredCalibration(*config, two, "/usb1/1-3", 1, 80, 700));
    ASSERT_TRUE(WriteStoredCalibration(*config, one, "/usb1/1-2", 1, 16, 500));
    ASSERT_TRUE(WriteStoredCalibration(*config, one, "/usb1/1-2", 0, 24, 950)); // again

    const StoredCalibration first = ReadStoredCalibration(*config, one, "/usb1/1-2");
    EXPECT_TRUE(first.present[0] && first.present[1]);
    EXPECT_EQ(24, first.sensorMin[0]);
    EXPECT_EQ(950, first.sensorMax[0]);
    EXPECT_EQ(16, first.sensorMin[1]);
    const StoredCalibration second = ReadStoredCalibration(*config, two, "");
    EXPECT_FALSE(second.present[0]);
    EXPECT_TRUE(second.present[1]);
    EXPECT_EQ(700, second.sensorMax[1]);

    // New firmware, new name, same socket: still this controller's, stored under its new name.
    const std::string updated = "Breath Controller 3.2-17000001";
    const StoredCalibration moved = ReadStoredCalibration(*config, updated, "/usb1/1-2");
    EXPECT_EQ(950, moved.sensorMax[0]);
    ASSERT_TRUE(WriteStoredCalibration(*config, updated, "/usb1/1-2", 0, 8, 1000));
    EXPECT_EQ(1000, ReadStoredCalibration(*config, updated, "").sensorMax[0]);
    EXPECT_EQ(80, ReadStoredCalibration(*config, two, "").sensorMin[1]) << "another's entry moved";

    EXPECT_FALSE(ReadStoredCalibration(*config, "Other Device", "/usb1/1-9").any());
    EXPECT_FALSE(ReadStoredCalibration(*config, "", "").any());
    EXPECT_FALSE(WriteStoredCalibration(*config, "", "", 0, 1, 2)) << "no controller";
}

// The file is the user's to edit: values out of range are brought into it, a sensor with one of
// its two values missing counts as not calibrated.
TEST(StoredCalibration, ReadsWhatAUserWrote)
{
    auto config = ConfigFrom("[Calibration/Controller 1]\n"
                             "MIDI Device=Breath Controller 3.1-17000001\n"
                             "Breath Sensor Min=-40\nBreath Sensor Max=5000\n"
                             "Bite Sensor Min=100\n");
    const StoredCalibration read =
        ReadStoredCalibration(*config, "Breath Controller 3.1-17000001", "");
    EXPECT_TRUE(read.present[0]);
    EXPECT_EQ(0, read.sensorMin[0]);
    EXPECT_EQ(1000, read.sensorMax[0]);
    EXPECT_FALSE(read.present[1]);
}

// ---- The session ------------------------------------------------------------------------------

const std::string PATH = "/sys/devices/usb1/1-2";
const std::string NAME = "Breath Controller 3.1-17000001";
const std::vector<FakePort> PORTS = {{"Breath Controller:Breath Controller MIDI 1 24:0", PATH}};

// What a sequence of messages programmed into one sensor; `found` false when it was not there.
struct Programmed
{
    bool found = false;
    int table[CURVE_POINTS] = {};
    int attack = -1, decay = -1, channel = -1, cc = -1;
};

Programmed ProgrammedInto(const std::vector<MidiMessage>& sent, int sensor)
{
    Programmed p;
    const MidiMessage select = {WIRE_STATUS, WIRE_COMMAND,
                                static_cast<unsigned char>(WIRE_SELECT_BASE + sensor)};
    size_t k = sent.size();
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i] == select)
            k = i; // the last upload to it counts
    if (k + SENSOR_UPLOAD_MESSAGES > sent.size())
        return p;
    p.found = true;
    for (int i = 0; i < CURVE_POINTS; ++i)
        p.table[sent[k + 1 + 2 * size_t(i)][2]] = sent[k + 2 + 2 * size_t(i)][2];
    const size_t after = k + 1 + 2 * CURVE_POINTS;
    p.attack = sent[after][2] << 7 | sent[after + 1][2];
    p.decay = sent[after + 2][2] << 7 | sent[after + 3][2];
    p.channel = sent[after + 4][2];
    p.cc = sent[after + 5][2];
    return p;
}

class CalibrationSession : public testing::Test
{
protected:
    void SetUp() override
    {
        plugIn();
        midi.friendlyNames[PATH] = NAME;
        config = ConfigFrom("");
        session = std::make_unique<Session>(*config, midi);
        session->ChooseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        session->ControllerIdentified(true);
        // The window's settings: a bent curve with filters, breath on channel 3.
        PresetData data = session->Data();
        data.settings[0][SETTING_BENDING] = 800;
        data.settings[0][SETTING_ATTACK_FILTER] = 300;
        data.settings[1][SETTING_MIDI_MAX] = 600;
        data.routing[0].channel = 2;
        session->SetData(data);
        ASSERT_TRUE(session->Upload().sent());
        session->StartHistory(session->Data());
        midi.sessions.clear();
    }

    void plugIn() { midi.inputs = midi.outputs = PORTS; }
    void unplug() { midi.inputs.clear(), midi.outputs.clear(); }
    void expectWindowSettingsLastSent()
    {
        const auto sent = midi.allSent();
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            SCOPED_TRACE(SENSOR_WORDS[s]);
            const Programmed p = ProgrammedInto(sent, s);
            ASSERT_TRUE(p.found);
            for (int i = 0; i < CURVE_POINTS; ++i)
                ASSERT_EQ(session->OutputTable(s)[i], p.table[i]) << "entry " << i;
            EXPECT_EQ(session->AttackFilterValue(s), p.attack);
            EXPECT_EQ(session->RoutingOf(s).channel, p.channel);
        }
    }

    FakeMidiSystem midi;
    std::unique_ptr<wxFileConfig> config;
    std::unique_ptr<Session> session;
    LogCapture log;
};

// The calibrated sensor gets a straight table with its filters off and its own routing, so that
// its readings are raw and still arrive; the other sensor keeps the window's settings; the
// window's uploads wait until the end, which sends them back.
TEST_F(CalibrationSession, TemporaryTableUntilTheEnd)
{
    ASSERT_TRUE(session->BeginCalibration(0).sent());
    EXPECT_TRUE(session->Calibrating());
    EXPECT_TRUE(session->HoldsTemporaryTable());
    // What the status bar says: this program's table, not the controller's own settings.
    EXPECT_EQ(ControllerHolds::CalibrationTable, session->Holds());
    EXPECT_EQ("Breath Controller 3.1 \u2014 calibrating, holds a straight table",
              ControllerStatusText(session->DeviceNameUtf8(), session->Holds()));
    const auto sent = midi.allSent();
    const Programmed breath = ProgrammedInto(sent, 0);
    ASSERT_TRUE(breath.found);
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(i, breath.table[i]) << "entry " << i;
    EXPECT_EQ(FILTER_OFF, breath.attack);
    EXPECT_EQ(FILTER_OFF, breath.decay);
    EXPECT_EQ(2, breath.channel) << "the readings would not arrive";
    EXPECT_EQ(DEFAULT_MIDI_CC[0], breath.cc);
    const Programmed bite = ProgrammedInto(sent, 1);
    ASSERT_TRUE(bite.found);
    EXPECT_EQ(session->OutputTable(1)[127], bite.table[127]);

    // A change made meanwhile (an upload timer that fires) does not replace the table.
    midi.sessions.clear();
    PresetData changed = session->Data();
    changed.settings[1][SETTING_BENDING] = 300;
    session->SetData(changed);
    EXPECT_FALSE(session->Upload().sent());
    EXPECT_TRUE(session->UploadDue());
    EXPECT_TRUE(midi.allSent().empty());
    EXPECT_EQ(ControllerHolds::CalibrationTable, session->Holds()) << "nothing is being sent";

    ASSERT_TRUE(session->EndCalibration().sent());
    EXPECT_FALSE(session->Calibrating());
    EXPECT_FALSE(session->HoldsTemporaryTable());
    EXPECT_FALSE(session->UploadDue());
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());
    expectWindowSettingsLastSent();

    // Ending again sends nothing.
    midi.sessions.clear();
    EXPECT_TRUE(session->EndCalibration().sent());
    EXPECT_TRUE(midi.allSent().empty());
}

// A sensor the controller does not have is not calibrated, and nothing is sent.
TEST_F(CalibrationSession, NoTableForAMissingSensor)
{
    session->ControllerIdentified(false);
    ASSERT_TRUE(session->Upload().sent());
    midi.sessions.clear();
    EXPECT_FALSE(session->BeginCalibration(1).sent());
    EXPECT_FALSE(session->Calibrating());
    EXPECT_TRUE(midi.allSent().empty());
}

// Unplugged in the middle: the end cannot reach it, the session remembers, and when it is back
// the window's settings go to it even without "Send settings when plugged in".
TEST_F(CalibrationSession, UnplugInTheMiddleSendsBackOnReturn)
{
    ASSERT_FALSE(session->SendWhenPluggedIn());
    ASSERT_TRUE(session->BeginCalibration(1).sent());
    unplug();
    EXPECT_FALSE(session->CheckPresence());
    EXPECT_EQ(LinkResult::Status::NotFound, session->EndCalibration().status);
    EXPECT_TRUE(session->HoldsTemporaryTable());
    EXPECT_FALSE(session->Calibrating());

    midi.sessions.clear();
    plugIn();
    EXPECT_TRUE(session->CheckPresence());
    EXPECT_NE(log.lines.end(),
              std::find(log.lines.begin(), log.lines.end(),
                        "Breath Controller 3.1 plugged in; sending this window's settings"));
    EXPECT_FALSE(session->HoldsTemporaryTable());
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());
    expectWindowSettingsLastSent();
}

// A controller that comes back while the calibration is still under way gets its table again,
// so that the readings stay raw.
TEST_F(CalibrationSession, ReturnDuringTheCalibrationResendsTheTable)
{
    ASSERT_TRUE(session->BeginCalibration(0).sent());
    unplug();
    session->CheckPresence();
    midi.sessions.clear();
    plugIn();
    session->CheckPresence();
    EXPECT_TRUE(session->Calibrating());
    EXPECT_EQ(ControllerHolds::CalibrationTable, session->Holds());
    const Programmed breath = ProgrammedInto(midi.allSent(), 0);
    ASSERT_TRUE(breath.found);
    EXPECT_EQ(64, breath.table[64]);
}

// A session that goes away mid-calibration (mvlctl's error, the window closing) sends back too.
TEST_F(CalibrationSession, EndingTheSessionSendsBack)
{
    ASSERT_TRUE(session->BeginCalibration(0).sent());
    midi.sessions.clear();
    const PresetData shown = session->Data();
    session.reset();
    Session other(*config, midi);
    other.UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
    other.SetData(shown);
    const Programmed breath = ProgrammedInto(midi.allSent(), 0);
    ASSERT_TRUE(breath.found);
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(other.OutputTable(0)[i], breath.table[i]) << "entry " << i;
}

// OK: Sensor Min/Max as proposed, one undo step named after the sensor, kept for the controller;
// undo gives the old range back. No proposal changes nothing.
TEST_F(CalibrationSession, AcceptIsOneUndoStepAndIsKept)
{
    const PresetData before = session->Data();
    ASSERT_TRUE(session->BeginCalibration(0).sent());
    EXPECT_FALSE(session->AcceptCalibration(Played(0, {5}, {}, {6})));
    EXPECT_EQ(before, session->Data());
    EXPECT_FALSE(session->CanUndo());

    const Calibration played = Played(0, {0, 2}, Sweep(10, 30), Sweep(30, 101));
    ASSERT_TRUE(session->AcceptCalibration(played));
    EXPECT_EQ(WithProposal(before, 0, played.Proposal()), session->Data());
    EXPECT_EQ("4", FormatSetting(SETTING_SENSOR_MIN, session->Setting(0, SETTING_SENSOR_MIN)));
    EXPECT_EQ("101", FormatSetting(SETTING_SENSOR_MAX, session->Setting(0, SETTING_SENSOR_MAX)));
    EXPECT_EQ("Calibrate breath", session->History().UndoName());
    ASSERT_TRUE(session->EndCalibration().sent());
    expectWindowSettingsLastSent();

    const StoredCalibration kept = ReadStoredCalibration(*config, NAME, PATH);
    EXPECT_TRUE(kept.present[0]);
    EXPECT_FALSE(kept.present[1]);
    EXPECT_EQ(session->Setting(0, SETTING_SENSOR_MIN), kept.sensorMin[0]);
    EXPECT_EQ(session->Setting(0, SETTING_SENSOR_MAX), kept.sensorMax[0]);

    EXPECT_EQ(before, session->Undo());
    EXPECT_FALSE(session->CanUndo()) << "more than one step";
}

// A friend's preset keeps the player's calibration while "Keep my calibration when loading" is
// on (the default, stored); everything else comes from the preset. Off, the preset's own range.
TEST_F(CalibrationSession, KeepMyCalibrationOnLoad)
{
    EXPECT_TRUE(session->KeepCalibration());
    ASSERT_TRUE(WriteStoredCalibration(*config, NAME, PATH, 0, 40, 800));
    PresetData friends = PresetData::Defaults();
    friends.settings[0][SETTING_SENSOR_MIN] = 300;
    friends.settings[0][SETTING_SENSOR_MAX] = 600;
    friends.settings[0][SETTING_BENDING] = 250;
    friends.settings[1][SETTING_SENSOR_MAX] = 444;
    friends.routing[0].cc = 11;

    // The player is told what the preset had instead; the bite sensor kept the preset's.
    EXPECT_EQ(session->LoadPresetData(friends),
              std::vector<std::string>{"Kept your calibration of the breath sensor: Sensor Min " +
                                       FormatSetting(SETTING_SENSOR_MIN, 40) + " and Sensor Max " +
                                       FormatSetting(SETTING_SENSOR_MAX, 800) +
                                       " in place of the preset's " +
                                       FormatSetting(SETTING_SENSOR_MIN, 300) + " and " +
                                       FormatSetting(SETTING_SENSOR_MAX, 600)});
    EXPECT_EQ(40, session->Setting(0, SETTING_SENSOR_MIN));
    EXPECT_EQ(800, session->Setting(0, SETTING_SENSOR_MAX));
    EXPECT_EQ(250, session->Setting(0, SETTING_BENDING));
    EXPECT_EQ(444, session->Setting(1, SETTING_SENSOR_MAX)) << "bite was never calibrated";
    EXPECT_EQ(11, session->RoutingOf(0).cc);
    // A preset whose range is the calibration's has nothing replaced.
    PresetData own = friends;
    own.settings[0][SETTING_SENSOR_MIN] = 40;
    own.settings[0][SETTING_SENSOR_MAX] = 800;
    EXPECT_TRUE(session->LoadPresetData(own).empty());

    session->SetKeepCalibration(false);
    bool stored = true;
    EXPECT_TRUE(config->Read(KEEP_CALIBRATION_KEY, &stored) && !stored);
    EXPECT_FALSE(Session(*config, midi).KeepCalibration()) << "read back by the next session";
    EXPECT_TRUE(session->LoadPresetData(friends).empty());
    EXPECT_EQ(friends, session->Data());

    // Another controller has no calibration of its own: the preset's range.
    session->SetKeepCalibration(true);
    session->UseController("Breath Controller 3.1-18000001", "/sys/devices/usb1/1-4");
    EXPECT_TRUE(session->LoadPresetData(friends).empty());
    EXPECT_EQ(friends, session->Data());
}

} // namespace
