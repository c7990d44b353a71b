// Following a set list over a fake MIDI system: a selecting message sends the entry's preset as an
// upload of that preset would (with the calibration kept for the controller), next and previous
// stop at the ends, an unplugged controller gets the current entry when it comes back, and the
// inputs followed never include the controller's own port or the ports that program controllers.
#include "session/SetListFollower.h"

#include "link/LogCapture.h"
#include "session/Calibration.h"
#include "session/ControllerRecord.h"
#include "session/FollowInputs.h"
#include "session/Session.h"
#include "support/FakeMidiSystem.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <memory>
#include <string>
#include <vector>

namespace {
const std::string PATH = "/sys/devices/usb1/1-2";
const std::string NAME = "Breath Controller 3.1-17000001";
const FakePort CONTROLLER = {"Breath Controller:Breath Controller MIDI 1 24:0", PATH};
const FakePort FOOTSWITCH = {"FS-1 Footswitch:FS-1 MIDI 1 28:0", "/sys/devices/usb1/1-3"};
const FakePort PROGRAMMER = {"RtMidi Output Client:RtMidi Output 130:0", ""};

using Bytes = std::vector<unsigned char>;

PresetData PresetWithBending(int bending)
{
    PresetData data = PresetData::Defaults();
    data.settings[0][SETTING_BENDING] = bending;
    return data;
}

SetList ThreeSongs()
{
    SetList list;
    const char* presets[] = {"brass.mvl", "ballad.mvl", "flute.mvl"};
    for (int k = 0; k < 3; ++k) {
        SetListEntry entry;
        entry.preset = presets[k];
        entry.programChange.number = k + 1;
        list.entries.push_back(entry);
    }
    list.entries[1].name = "Ballad";
    list.entries[2].hasFootswitch = true;
    list.entries[2].footswitch.kind = SelectMessage::Kind::ControlChange;
    list.entries[2].footswitch.number = 80;
    list.entries[2].footswitch.channel = 1;
    return list;
}

class SetListFollowerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        plugIn();
        midi.friendlyNames[PATH] = NAME;
        wxStringInputStream empty("");
        config = std::make_unique<wxFileConfig>(empty);
        session = std::make_unique<Session>(*config, midi);
        session->UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        session->ControllerIdentified(true);
        follower = std::make_unique<SetListFollower>(*session, ThreeSongs(), presets);
    }

    void plugIn() { midi.inputs = midi.outputs = {CONTROLLER}; }
    void unplug() { midi.inputs.clear(), midi.outputs.clear(); }

    // What an upload of this preset sends, from a session of its own as mvlctl upload makes.
    std::vector<Bytes> UploadOf(const PresetData& data)
    {
        FakeMidiSystem other;
        other.inputs = other.outputs = {CONTROLLER};
        Session uploader(*config, other);
        uploader.UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        uploader.ControllerIdentified(true);
        uploader.SetData(data);
        EXPECT_TRUE(uploader.Upload().sent());
        uploader.ReleaseLink();
        return other.allSent();
    }

    // What the follower sent since the last call.
    std::vector<Bytes> Sent()
    {
        const std::vector<Bytes> all = midi.allSent();
        std::vector<Bytes> fresh(all.begin() + long(seen), all.end());
        seen = all.size();
        return fresh;
    }

    const std::vector<PresetData> presets = {PresetWithBending(100), PresetWithBending(500),
                                             PresetWithBending(900)};
    FakeMidiSystem midi;
    std::unique_ptr<wxFileConfig> config;
    std::unique_ptr<Session> session;
    std::unique_ptr<SetListFollower> follower;
    LogCapture log;
    size_t seen = 0;
};

} // namespace

TEST_F(SetListFollowerTest, SelectingMessagesSendTheEntrysPresetAsAnUploadWould)
{
    struct Case
    {
        Bytes message;
        int entry; // -1: selects nothing, sends nothing
        const char* line;
    } cases[] = {
        {{0xC0, 0x01}, 1, "Ballad: ballad.mvl sent to Breath Controller 3.1"},
        {{0xC3, 0x00}, 0, "Song 1: brass.mvl sent to Breath Controller 3.1"},
        {{0xB0, 80, 127}, 2, "Song 3: flute.mvl sent to Breath Controller 3.1"},
        {{0xB0, 80, 0}, -1, ""},      // the footswitch let go
        {{0xB1, 80, 127}, -1, ""},    // another channel
        {{0xC0, 0x05}, -1, ""},       // no entry has program 6
        {{0xB0, 0x02, 0x40}, -1, ""}, // a reading
    };
    for (const Case& c : cases) {
        SetListSwitch done;
        const bool selected = follower->Handle(c.message.data(), c.message.size(), done);
        const std::vector<Bytes> sent = Sent();
        if (c.entry < 0) {
            EXPECT_FALSE(selected) << int(c.message[0]);
            EXPECT_TRUE(sent.empty()) << int(c.message[0]);
            continue;
        }
        ASSERT_TRUE(selected) << int(c.message[0]);
        EXPECT_EQ(size_t(c.entry), done.entry);
        EXPECT_EQ(c.entry, follower->Current());
        EXPECT_TRUE(done.result.sent());
        EXPECT_EQ(c.line, follower->Line(done));
        EXPECT_EQ(UploadOf(presets[size_t(c.entry)]), sent) << "entry " << c.entry;
        EXPECT_EQ(presets[size_t(c.entry)].settings[0][SETTING_BENDING],
                  session->Data().settings[0][SETTING_BENDING]);
    }
}

TEST_F(SetListFollowerTest, TheCalibrationKeptForTheControllerApplies)
{
    ASSERT_TRUE(WriteStoredCalibration(*config, NAME, PATH, 0, 120, 870));
    const Bytes program2 = {0xC0, 0x01};
    SetListSwitch done;
    ASSERT_TRUE(follower->Handle(program2.data(), program2.size(), done));
    PresetData calibrated = presets[1];
    calibrated.settings[0][SETTING_SENSOR_MIN] = 120;
    calibrated.settings[0][SETTING_SENSOR_MAX] = 870;
    const std::vector<Bytes> sent = Sent();
    EXPECT_EQ(UploadOf(calibrated), sent);
    EXPECT_NE(UploadOf(presets[1]), sent);
}

TEST_F(SetListFollowerTest, NextAndPreviousStopAtTheEnds)
{
    SelectMessage next, previous;
    std::string error;
    ASSERT_TRUE(ParseSelectMessage("cc:64:1", next, error));
    ASSERT_TRUE(ParseSelectMessage("note:60", previous, error));
    follower->SetStepMessages(&next, &previous);
    const Bytes forward = {0xB0, 64, 127}, back = {0x95, 60, 100};
    struct Case
    {
        const Bytes& message;
        int current; // after the message; the same as before: nothing sent
    } cases[] = {
        {back, 0},                                // before any entry: the first
        {forward, 1}, {forward, 2}, {forward, 2}, // the last stays
        {back, 1},    {back, 0},    {back, 0},    // the first stays
    };
    int before = -1;
    for (const Case& c : cases) {
        SetListSwitch done;
        const bool moved = follower->Handle(c.message.data(), c.message.size(), done);
        EXPECT_EQ(c.current, follower->Current());
        EXPECT_EQ(c.current != before, moved);
        EXPECT_EQ(c.current != before, !Sent().empty());
        before = c.current;
    }

    // A step message that also selects an entry, or both the same, is refused.
    SelectMessage program3;
    ASSERT_TRUE(ParseSelectMessage("pc:3:1", program3, error));
    EXPECT_THROW(follower->SetStepMessages(&program3, nullptr), SetListError);
    SelectMessage footswitch;
    ASSERT_TRUE(ParseSelectMessage("cc:80", footswitch, error));
    EXPECT_THROW(follower->SetStepMessages(nullptr, &footswitch), SetListError);
    EXPECT_THROW(follower->SetStepMessages(&next, &next), SetListError);
}

TEST_F(SetListFollowerTest, TheControllerBackGetsTheCurrentEntryAgain)
{
    SetListSwitch done;
    // Nothing selected yet: a return sends nothing.
    unplug();
    EXPECT_FALSE(follower->CheckController(done));
    plugIn();
    EXPECT_FALSE(follower->CheckController(done));
    EXPECT_TRUE(Sent().empty());

    unplug();
    EXPECT_FALSE(follower->CheckController(done));
    // Selected while it is away: not sent, said so.
    done = follower->Select(1);
    EXPECT_FALSE(done.result.sent());
    EXPECT_EQ("Ballad: ballad.mvl not sent: Breath Controller 3.1 is not plugged in",
              follower->Line(done));
    EXPECT_FALSE(follower->CheckController(done));

    plugIn();
    ASSERT_TRUE(follower->CheckController(done));
    EXPECT_TRUE(done.again);
    EXPECT_EQ(1u, done.entry);
    EXPECT_EQ("Ballad: ballad.mvl sent to Breath Controller 3.1 again", follower->Line(done));
    EXPECT_EQ(UploadOf(presets[1]), Sent());
    // Seen again: nothing more.
    EXPECT_FALSE(follower->CheckController(done));
    EXPECT_TRUE(Sent().empty());

    // Away and back after a switch that reached it.
    unplug();
    EXPECT_FALSE(follower->CheckController(done));
    plugIn();
    ASSERT_TRUE(follower->CheckController(done));
    EXPECT_EQ(UploadOf(presets[1]), Sent());
}

TEST(FollowInputs, NeverTheControllerNorTheProgrammingPorts)
{
    FakeMidiSystem midi;
    midi.friendlyNames[PATH] = NAME;
    midi.friendlyNames[FOOTSWITCH.path] = "FS-1 Footswitch";
    midi.inputs = {CONTROLLER, PROGRAMMER, FOOTSWITCH};
    FollowInputs inputs(midi, NAME, PATH, "");
    inputs.Open();
    EXPECT_EQ(std::vector<std::string>{FOOTSWITCH.name}, inputs.OpenPorts());

    // What arrives there: only what can select is taken.
    ASSERT_TRUE(midi.deliver({0xF8}));
    ASSERT_TRUE(midi.deliver({0xB0, 80, 0}));
    ASSERT_TRUE(midi.deliver({0xC0, 0x02}));
    EXPECT_EQ(std::vector<Bytes>{Bytes({0xC0, 0x02})}, inputs.Take(std::chrono::seconds(5)));
    EXPECT_TRUE(inputs.Take(std::chrono::milliseconds(0)).empty());

    // The footswitch unplugged and back: closed, then opened again.
    midi.inputs = {CONTROLLER, PROGRAMMER};
    EXPECT_TRUE(inputs.Refresh());
    EXPECT_TRUE(inputs.OpenPorts().empty());
    midi.inputs = {CONTROLLER, PROGRAMMER, FOOTSWITCH};
    EXPECT_TRUE(inputs.Refresh());
    EXPECT_EQ(std::vector<std::string>{FOOTSWITCH.name}, inputs.OpenPorts());
    EXPECT_FALSE(inputs.Refresh());
}

TEST(FollowInputs, TheInputNamedOrWhyNot)
{
    FakeMidiSystem midi;
    midi.friendlyNames[PATH] = NAME;
    midi.friendlyNames[FOOTSWITCH.path] = "FS-1 Footswitch";
    midi.inputs = {CONTROLLER, FOOTSWITCH, {"FS-2 Footswitch:out", ""}};
    struct Case
    {
        const char* from;
        bool opens;
        FollowInputError::Reason reason;
    } cases[] = {
        {"FS-1 Footswitch", true, {}},
        {"FS-1", true, {}},
        {"/sys/devices/usb1/1-3", true, {}},
        {"FS-2 Footswitch:out", true, {}},
        {"FS-", false, FollowInputError::Reason::Ambiguous},
        {"Breath Controller", false, FollowInputError::Reason::Controller},
        {"Keyboard", false, FollowInputError::Reason::NotFound},
    };
    for (const Case& c : cases) {
        FollowInputs inputs(midi, NAME, PATH, c.from);
        if (c.opens) {
            EXPECT_NO_THROW(inputs.Open()) << c.from;
            EXPECT_EQ(1u, inputs.OpenPorts().size()) << c.from;
            continue;
        }
        try {
            inputs.Open();
            ADD_FAILURE() << c.from << " was opened";
        } catch (const FollowInputError& e) {
            EXPECT_EQ(int(c.reason), int(e.reason())) << c.from << ": " << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.from)) << e.what();
        }
    }
    midi.scanError = "no sequencer";
    FollowInputs unreachable(midi, NAME, PATH, "");
    try {
        unreachable.Open();
        ADD_FAILURE() << "opened without a MIDI system";
    } catch (const FollowInputError& e) {
        EXPECT_EQ(int(FollowInputError::Reason::NoMidi), int(e.reason()));
    }
}

TEST_F(SetListFollowerTest, TheStatusNamesTheEntryTheControllerHolds)
{
    EXPECT_EQ("Breath Controller 3.1 \u2014 plugged in, holds its own settings",
              follower->StatusText());
    follower->Select(1);
    EXPECT_EQ("Breath Controller 3.1 \u2014 holds Ballad (ballad.mvl)", follower->StatusText());
    // A change of the player's own: the controller no longer holds the entry as it was sent.
    PresetData changed = session->Data();
    changed.settings[0][SETTING_BENDING] += 10;
    session->SetSettings(changed.settings);
    ASSERT_TRUE(session->Upload().sent());
    EXPECT_EQ("Breath Controller 3.1 \u2014 holds these settings", follower->StatusText());

    // "Send settings when plugged in" sends the entry by itself on return: said, not sent twice.
    follower->Select(2);
    session->SetSendWhenPluggedIn(true);
    unplug();
    SetListSwitch done;
    EXPECT_FALSE(follower->CheckController(done));
    EXPECT_EQ("Breath Controller 3.1 \u2014 not plugged in", follower->StatusText());
    Sent();
    plugIn();
    ASSERT_TRUE(follower->CheckController(done));
    EXPECT_EQ("Song 3: flute.mvl sent to Breath Controller 3.1 again", follower->Line(done));
    EXPECT_EQ(UploadOf(presets[2]), Sent());
    EXPECT_EQ("Breath Controller 3.1 \u2014 holds Song 3 (flute.mvl)", follower->StatusText());
}

// Every program of the user reads what the controller holds from its record: a switch names the
// entry's preset file there, as an upload of that file does.
TEST_F(SetListFollowerTest, ASwitchIsRecordedAsThePresetFileItSent)
{
    const Bytes programTwo = {0xC0, 0x01};
    SetListSwitch done;
    ASSERT_TRUE(follower->Handle(programTwo.data(), programTwo.size(), done));
    ASSERT_TRUE(done.result.sent());
    ControllerRecord record;
    ASSERT_TRUE(ReadControllerRecord(NAME, PATH, record));
    EXPECT_EQ(SentState::Holds, record.state);
    EXPECT_EQ(SentKind::PresetFile, record.sent.kind);
    EXPECT_EQ("ballad.mvl", record.sent.preset);
    EXPECT_EQ(500, record.sent.data.settings[0][SETTING_BENDING]);
}
