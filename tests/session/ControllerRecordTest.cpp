// The controller's record: its text, the folder it may live in, and the session writing it around
// every send ("being sent", then "holds"), through Make permanent and a calibration, and repairing
// a controller that a calibrating program left on the calibration's table.
#include "session/ControllerRecord.h"

#include "link/LogCapture.h"
#include "link/UploadMessages.h"
#include "link/WireFormat.h"
#include "session/Session.h"
#include "support/FakeMidiSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const std::string PATH = "/sys/devices/usb1/1-4";
const std::string NAME = "Breath Controller 3.1-17000004";
const std::vector<FakePort> PORTS = {{"Breath Controller:Breath Controller MIDI 1 24:0", PATH}};

ControllerRecord SampleRecord()
{
    ControllerRecord record;
    record.name = NAME;
    record.path = PATH;
    record.state = SentState::BeingSent;
    record.sent.kind = SentKind::CalibrationTable;
    record.sent.data.settings[0][SETTING_BENDING] = 812;
    record.bitePresent = false;
    record.program = "mvlctl";
    record.pid = 4242;
    record.when = 1765000000123;
    record.calibratingSensor = 1;
    record.before.kind = SentKind::PresetFile;
    record.before.preset = "soft-start.mvl";
    record.before.data.routing[0].channel = 5;
    record.permanentKnown = true;
    record.permanent.kind = SentKind::StoredSettings;
    record.permanent.data.settings[1][SETTING_MIDI_MAX] = 600;
    record.permanentWhen = 1764000000000;
    return record;
}

TEST(ControllerRecordText, RoundTripsAndRefusesWhatIsNoRecord)
{
    const ControllerRecord record = SampleRecord();
    ControllerRecord read;
    ASSERT_TRUE(RecordFromJson(RecordToJson(record), read));
    EXPECT_EQ(NAME, read.name);
    EXPECT_EQ(SentState::BeingSent, read.state);
    EXPECT_TRUE(read.sent == record.sent);
    EXPECT_TRUE(read.before == record.before);
    EXPECT_TRUE(read.permanent == record.permanent);
    EXPECT_EQ(1, read.calibratingSensor);
    EXPECT_FALSE(read.bitePresent);
    EXPECT_EQ(4242, read.pid);
    EXPECT_EQ(1765000000123, read.when);
    EXPECT_EQ(1764000000000, read.permanentWhen);

    const std::string good = RecordToJson(record);
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return text.replace(at, from.size(), to);
    };
    const struct
    {
        const char* why;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"another format", replaced("mvl-controller-record", "something-else")},
        {"a later version", replaced("\"version\": 1", "\"version\": 2")},
        {"an unknown state", replaced("being sent", "maybe")},
        {"an unknown kind", replaced("\"calibration\"", "\"guess\"")},
        {"a setting out of range", replaced("812", "1001")},
        {"a channel out of range", replaced("\"channel\": 5", "\"channel\": 16")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        ControllerRecord untouched;
        untouched.pid = 7;
        EXPECT_FALSE(RecordFromJson(c.text, untouched));
        EXPECT_EQ(7, untouched.pid);
    }
}

// The records' folder is one of the user's own: a shared runtime folder is not used, and a link
// left where the folder would be is not followed.
TEST(ControllerRecordFolder, OnlyInAFolderOfTheUsersOwn)
{
    const std::string shared = MakeTestSubdirectory("shared-runtime");
    chmod(shared.c_str(), 01777);
    const std::string tmp = MakeTestSubdirectory("tmp");
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", shared);
        ScopedEnv tmpdir("TMPDIR", tmp);
        const std::string folder = ControllerRecordFolder();
        ASSERT_FALSE(folder.empty());
        EXPECT_NE(0u, folder.rfind(shared, 0)) << folder;
        struct stat st;
        ASSERT_EQ(0, lstat(folder.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700u, st.st_mode & 0777);
        EXPECT_EQ(geteuid(), st.st_uid);
    }

    const std::string privateRun = MakeTestSubdirectory("private-runtime");
    chmod(privateRun.c_str(), 0700);
    const std::string elsewhere = MakeTestSubdirectory("elsewhere");
    chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, privateRun + "/mvl-records");
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", privateRun);
        std::string why;
        EXPECT_EQ("", ControllerRecordFolder(&why));
        EXPECT_NE(std::string::npos, why.find("symbolic link")) << why;
        ControllerRecord record = SampleRecord();
        EXPECT_FALSE(WriteControllerRecord(record, why));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

class RecordedSessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        plugIn();
        midi.friendlyNames[PATH] = NAME;
        std::remove(ControllerRecordPath(NAME, PATH).c_str());
        wxStringInputStream empty("");
        config = std::make_unique<wxFileConfig>(empty);
        session = makeSession();
    }

    std::unique_ptr<Session> makeSession()
    {
        auto made = std::make_unique<Session>(*config, midi);
        made->ChooseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        made->ControllerIdentified(true);
        return made;
    }

    void plugIn() { midi.inputs = midi.outputs = PORTS; }
    void unplug() { midi.inputs.clear(), midi.outputs.clear(); }
    void change(int bending)
    {
        PresetData data = session->Data();
        data.settings[0][SETTING_BENDING] = bending;
        session->SetSettings(data.settings);
    }
    ControllerRecord record()
    {
        ControllerRecord read;
        EXPECT_TRUE(ReadControllerRecord(NAME, PATH, read));
        return read;
    }

    FakeMidiSystem midi;
    std::unique_ptr<wxFileConfig> config;
    std::unique_ptr<Session> session;
    LogCapture log;
};

// "Holds" once a send went through, "being sent" where it may have arrived in part, and the
// record as it was where nothing reached the controller.
TEST_F(RecordedSessionTest, TrueAfterEverySend)
{
    change(345);
    ASSERT_TRUE(session->Upload().sent());
    ControllerRecord r = record();
    EXPECT_EQ(SentState::Holds, r.state);
    EXPECT_EQ(SentKind::WindowSettings, r.sent.kind);
    EXPECT_TRUE(r.sent.data == session->Data());
    EXPECT_EQ(long(getpid()), r.pid);
    EXPECT_EQ(ThisProgramName(), r.program);
    EXPECT_FALSE(r.permanentKnown);
    PresetData last;
    ASSERT_TRUE(ReadLastSent(NAME, PATH, last));
    EXPECT_EQ(345, last.settings[0][SETTING_BENDING]);

    // Unplugged: nothing reached it, it holds what it held.
    change(600);
    unplug();
    EXPECT_FALSE(session->Upload().sent());
    r = record();
    EXPECT_EQ(SentState::Holds, r.state);
    EXPECT_EQ(345, r.sent.data.settings[0][SETTING_BENDING]);

    // Every attempt fails half-way: it may hold part of it.
    plugIn();
    midi.sendFailures = 100;
    EXPECT_FALSE(session->Upload().sent());
    midi.sendFailures = 0;
    r = record();
    EXPECT_EQ(SentState::BeingSent, r.state);
    EXPECT_EQ(600, r.sent.data.settings[0][SETTING_BENDING]);

    // A preset loaded is named; Make permanent is known from then on, through later sends.
    PresetData preset = PresetData::Defaults();
    preset.settings[0][SETTING_SYMMETRY] = 222;
    session->LoadPresetData(preset, "soft-start.mvl");
    ASSERT_TRUE(session->MakePermanent().stored());
    change(100);
    ASSERT_TRUE(session->Upload().sent());
    r = record();
    EXPECT_EQ(SentKind::WindowSettings, r.sent.kind);
    ASSERT_TRUE(r.permanentKnown);
    EXPECT_EQ(SentKind::PresetFile, r.permanent.kind);
    EXPECT_EQ("soft-start.mvl", r.permanent.preset);
    EXPECT_EQ(222, r.permanent.data.settings[0][SETTING_SYMMETRY]);
}

// The calibration's table is recorded with what the controller held before; while the
// calibrating program lives nobody repairs it; once it is gone, the next program sends back what
// it held before and says so.
TEST_F(RecordedSessionTest, InterruptedCalibrationIsRepaired)
{
    change(777);
    ASSERT_TRUE(session->Upload().sent());
    ASSERT_TRUE(session->BeginCalibration(0).sent());
    ControllerRecord r = record();
    EXPECT_EQ(SentState::Holds, r.state);
    EXPECT_EQ(SentKind::CalibrationTable, r.sent.kind);
    EXPECT_EQ(0, r.calibratingSensor);
    EXPECT_EQ(777, r.before.data.settings[0][SETTING_BENDING]);
    EXPECT_TRUE(CalibrationMark::Held(NAME, PATH));

    std::unique_ptr<Session> other = makeSession();
    midi.sessions.clear();
    EXPECT_EQ("", other->RepairInterruptedCalibration()) << "the calibrating program lives";
    EXPECT_TRUE(midi.allSent().empty());

    // Ended cleanly: the settings are back and the mark is free.
    ASSERT_TRUE(session->EndCalibration().sent());
    EXPECT_FALSE(CalibrationMark::Held(NAME, PATH));
    EXPECT_EQ(SentKind::WindowSettings, record().sent.kind);
    EXPECT_EQ("", other->RepairInterruptedCalibration()) << "nothing owed";

    // What a program killed during its calibration leaves behind: the table recorded, no mark.
    ControllerRecord left = SampleRecord();
    left.state = SentState::Holds;
    left.bitePresent = true;
    left.calibratingSensor = 0;
    left.before.data.settings[0][SETTING_BENDING] = 123;
    std::string why;
    ASSERT_TRUE(WriteControllerRecord(left, why)) << why;
    midi.sessions.clear();
    const std::string line = other->RepairInterruptedCalibration();
    EXPECT_EQ("Breath Controller 3.1 was left on a calibration's table by mvlctl; sent back "
              "soft-start.mvl, which it held before",
              line);
    EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), line));
    const bool both[SENSOR_COUNT] = {true, true};
    const std::vector<MidiMessage> expected =
        UploadMessagesFor(left.before.data.settings, left.before.data.routing, both);
    const auto sent = midi.allSent();
    ASSERT_EQ(expected.size(), sent.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.begin(),
                           [](const MidiMessage& a, const std::vector<unsigned char>& b) {
                               return std::vector<unsigned char>(a.begin(), a.end()) == b;
                           }));
    r = record();
    EXPECT_EQ(SentKind::PresetFile, r.sent.kind);
    EXPECT_EQ(123, r.sent.data.settings[0][SETTING_BENDING]);
    EXPECT_EQ("", other->RepairInterruptedCalibration()) << "repaired once";
}

} // namespace
