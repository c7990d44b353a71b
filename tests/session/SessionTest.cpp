// The session without a display: what the controller holds through plug, unplug, uploads and
// changes; Make permanent sending the settings before the store command; the stored controller's
// lookup; the hint about readings for no sensor.
#include "session/Session.h"

#include "session/Calibration.h"

#include "link/LogCapture.h"
#include "link/StoredSettings.h"
#include "link/WireFormat.h"
#include "support/FakeMidiSystem.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {
const std::string PATH = "/sys/devices/usb1/1-2";
const std::string NAME = "Breath Controller 3.1-17000001";
const std::vector<FakePort> PORTS = {{"Breath Controller:Breath Controller MIDI 1 24:0", PATH}};

struct Reports : SessionListener
{
    int settings = 0;
    int uploadsDue = 0;
    int controller = 0;
    void OnSessionSettingsChanged() override { ++settings; }
    void OnSessionUploadDue() override { ++uploadsDue; }
    void OnSessionControllerChanged() override { ++controller; }
};

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        plugIn();
        midi.friendlyNames[PATH] = NAME;
        wxStringInputStream empty("");
        config = std::make_unique<wxFileConfig>(empty);
        session = std::make_unique<Session>(*config, midi);
        session->AddListener(&reports);
        session->ChooseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        session->ControllerIdentified(true);
    }

    void plugIn() { midi.inputs = midi.outputs = PORTS; }
    void unplug() { midi.inputs.clear(), midi.outputs.clear(); }
    // Moves the first Bending slider, as the window does.
    void change(int bending)
    {
        PresetData data = session->Data();
        data.settings[0][SETTING_BENDING] = bending;
        session->SetSettings(data.settings);
    }
    std::string status() { return ControllerStatusText(NAME, session->Holds()); }

    FakeMidiSystem midi;
    std::unique_ptr<wxFileConfig> config;
    std::unique_ptr<Session> session;
    Reports reports;
    LogCapture log;
};

// Each event of a controller's life and what the session then believes it holds, in order: one
// player's evening with the controller unplugged and plugged back.
TEST_F(SessionTest, FollowsWhatTheControllerHolds)
{
    EXPECT_EQ(ControllerHolds::OwnSettings, session->Holds()); // chosen, nothing sent yet

    ASSERT_TRUE(session->Upload().sent());
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());
    EXPECT_EQ("Breath Controller 3.1 \u2014 holds these settings", status());
    EXPECT_TRUE(Contains(log.lines, "Settings sent to Breath Controller 3.1"));

    const int due = reports.uploadsDue;
    change(700);
    EXPECT_EQ(due + 1, reports.uploadsDue);
    EXPECT_TRUE(session->UploadDue());
    EXPECT_EQ(ControllerHolds::Sending, session->Holds());
    ASSERT_TRUE(session->Upload().sent());
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());

    unplug();
    EXPECT_FALSE(session->CheckPresence());
    EXPECT_EQ("Breath Controller 3.1 \u2014 not plugged in", status());

    const size_t sent = midi.allSent().size();
    const size_t logged = log.lines.size();
    plugIn();
    EXPECT_TRUE(session->CheckPresence());
    EXPECT_EQ("Breath Controller 3.1 \u2014 plugged in, holds its own settings", status());
    EXPECT_EQ(sent, midi.allSent().size()) << "nothing is sent on arrival by default";
    ASSERT_EQ(logged + 1, log.lines.size());
    EXPECT_EQ("Breath Controller 3.1 plugged in; it holds its own settings until you send yours",
              log.lines.back());
    // Seen again a second later: no second arrival.
    EXPECT_TRUE(session->CheckPresence());
    EXPECT_EQ(logged + 1, log.lines.size());

    // The first upload after it came back says so again.
    ASSERT_TRUE(session->Upload().sent());
    EXPECT_EQ("Settings sent to Breath Controller 3.1", log.lines.back());

    // Another program sent it settings, seen as readings for no sensor.
    session->NoteForeignReadings();
    EXPECT_EQ(ControllerHolds::OwnSettings, session->Holds());
}

// A spare of the same firmware on stage: the log and the status name each by its build, and the
// chosen one unplugged is not mistaken for the spare that is still there. Known from a
// calibration kept here is as good as plugged in.
TEST_F(SessionTest, ControllersOfOneFirmwareAreToldApart)
{
    const std::string sparePath = "/sys/devices/usb1/1-3";
    midi.friendlyNames[sparePath] = "Breath Controller 3.1-17000002";
    midi.inputs = midi.outputs = {PORTS[0], {"Breath Controller:Breath Controller MIDI 1 28:0",
                                             sparePath}};
    auto shown = [&] {
        return ControllerStatusText(NAME, session->Holds(), session->ShownDeviceName());
    };
    ASSERT_TRUE(session->Upload().sent());
    EXPECT_EQ("Settings sent to Breath Controller 3.1 (17000001)", log.lines.back());
    EXPECT_EQ("Breath Controller 3.1 (17000001) \u2014 holds these settings", shown());

    midi.inputs = midi.outputs = {{"Breath Controller:Breath Controller MIDI 1 28:0", sparePath}};
    change(700);
    EXPECT_FALSE(session->Upload().sent());
    EXPECT_EQ(0u, log.lines.back().find("Error: Breath Controller 3.1 (17000001) is not plugged in"))
        << log.lines.back();

    // The spare gone too, but calibrated here before: still told apart.
    unplug();
    ASSERT_TRUE(WriteStoredCalibration(*config, "Breath Controller 3.1-17000002", sparePath, 0, 40,
                                       800));
    plugIn();
    EXPECT_TRUE(session->CheckPresence());
    EXPECT_EQ("Breath Controller 3.1 (17000001) plugged in; it holds its own settings until you "
              "send yours",
              log.lines.back());

    // Alone and unknown otherwise, it is the short name again.
    wxStringInputStream empty("");
    config = std::make_unique<wxFileConfig>(empty);
    Session alone(*config, midi);
    alone.ChooseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
    EXPECT_EQ("Breath Controller 3.1", alone.ShownDeviceName());
}

// A failed upload says the controller does not hold the window's settings, and why.
TEST_F(SessionTest, FailedUploadTellsWhatTheControllerHolds)
{
    ASSERT_TRUE(session->Upload().sent());
    const int told = reports.controller;

    midi.sendFailures = ControllerLink::ATTEMPTS;
    EXPECT_EQ(LinkResult::Status::SendFailed, session->Upload().status);
    EXPECT_EQ(ControllerHolds::OwnSettings, session->Holds());
    EXPECT_TRUE(Contains(log.lines, "Error: failed sending data to controller"));

    unplug();
    EXPECT_EQ(LinkResult::Status::NotFound, session->Upload().status);
    EXPECT_EQ(ControllerHolds::NotPluggedIn, session->Holds());
    const std::string away = ControllerAbsentText(session->DeviceNameUtf8());
    EXPECT_EQ(away, log.lines.back());
    EXPECT_GT(reports.controller, told);
    // Said once while it is away, not at every change; a Make permanent asks again.
    session->Upload();
    EXPECT_EQ(1, std::count(log.lines.begin(), log.lines.end(), away));
    session->MakePermanent();
    EXPECT_EQ(2, std::count(log.lines.begin(), log.lines.end(), away));
}

// A gesture's many changes make one upload due, asked for when it ends; one taken back asks for
// none, unless an upload was due before it began.
TEST_F(SessionTest, GestureAsksForOneUploadAtItsEnd)
{
    struct Case
    {
        const char* what;
        bool dueBefore;
        std::vector<int> bendings; // the changes during the gesture
        int asked;                 // uploads asked for at its end
        bool dueAfter;
    };
    const Case cases[] = {
        {"a drag", false, {510, 540, 580, 620}, 1, true},
        {"a drag taken back", false, {510, 540, 500}, 0, false},
        {"taken back after a change not yet sent", true, {510, 500}, 1, true},
        {"a press without a move", false, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change(500);
        ASSERT_TRUE(session->Upload().sent());
        if (c.dueBefore)
            change(450), change(500);
        ASSERT_EQ(c.dueBefore, session->UploadDue());

        const int due = reports.uploadsDue;
        const int settingsTold = reports.settings;
        session->BeginGesture();
        EXPECT_TRUE(session->GestureOpen());
        for (int bending : c.bendings)
            change(bending);
        EXPECT_EQ(due, reports.uploadsDue) << "asked for an upload during the gesture";
        EXPECT_EQ(settingsTold + int(c.bendings.size()), reports.settings)
            << "the window follows every change";
        session->EndGesture();
        EXPECT_FALSE(session->GestureOpen());
        EXPECT_EQ(due + c.asked, reports.uploadsDue);
        EXPECT_EQ(c.dueAfter, session->UploadDue());
        EXPECT_EQ(c.dueAfter ? ControllerHolds::Sending : ControllerHolds::WindowSettings,
                  session->Holds());
    }
    // Outside a gesture every change asks again.
    const int due = reports.uploadsDue;
    change(600);
    change(610);
    EXPECT_EQ(due + 2, reports.uploadsDue);
}

// "Send settings when plugged in": stored, and an arrival sends the window's settings.
TEST_F(SessionTest, SendsOnArrivalWhenAsked)
{
    EXPECT_FALSE(session->SendWhenPluggedIn());
    session->SetSendWhenPluggedIn(true);
    bool stored = false;
    EXPECT_TRUE(config->Read(SEND_WHEN_PLUGGED_IN_KEY, &stored) && stored);
    EXPECT_TRUE(Session(*config, midi).SendWhenPluggedIn()) << "read back by the next session";

    unplug();
    session->CheckPresence();
    midi.sessions.clear();
    plugIn();
    session->CheckPresence();
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());
    EXPECT_FALSE(midi.allSent().empty());
    EXPECT_TRUE(Contains(log.lines, "Breath Controller 3.1 plugged in; sending this window's "
                                    "settings"));
}

// Make permanent on a controller that came back with its own settings: the window's settings go
// first and the store command after them, and only then the success line and the stored keys.
TEST_F(SessionTest, MakePermanentStoresWhatTheWindowShows)
{
    change(800);
    unplug();
    session->CheckPresence();
    plugIn();
    session->CheckPresence();
    midi.sessions.clear();

    const PermanentResult result = session->MakePermanent();
    EXPECT_TRUE(result.stored());
    EXPECT_TRUE(result.configWritten);
    const auto sent = midi.allSent();
    ASSERT_GT(sent.size(), 1u);
    EXPECT_EQ(StoreCommand(), sent.back());
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), StoreCommand()));
    // The upload before it is the window's whole upload.
    EXPECT_EQ(265u * SENSOR_COUNT + 1, sent.size());
    EXPECT_EQ("Permanent changes successful", log.lines.back());
    EXPECT_EQ(800, ReadStoredSetting(*config, 0, SETTING_BENDING));
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());
}

// When either part fails nothing is claimed and nothing stored.
TEST_F(SessionTest, MakePermanentStoresNothingWhenAPartFails)
{
    change(800);
    struct Case
    {
        const char* what;
        int sendFailures;
        bool unplugged;
    };
    for (const Case& c : {Case{"controller gone", 0, true},
                          Case{"upload fails", ControllerLink::ATTEMPTS, false}}) {
        SCOPED_TRACE(c.what);
        c.unplugged ? unplug() : plugIn();
        midi.sendFailures = c.sendFailures;
        midi.sessions.clear();
        const PermanentResult result = session->MakePermanent();
        EXPECT_FALSE(result.stored());
        EXPECT_FALSE(result.configWritten);
        const auto sent = midi.allSent();
        EXPECT_EQ(std::find(sent.begin(), sent.end(), StoreCommand()), sent.end());
        EXPECT_FALSE(Contains(log.lines, "Permanent changes successful"));
        EXPECT_FALSE(config->HasEntry("Breath Bending"));
    }
}

// What reached the controller is kept for other programs once the link is let go, under the
// controller's name; a failed upload keeps nothing.
TEST_F(SessionTest, KeepsWhatWasLastSentForOtherPrograms)
{
    const std::string other = "Breath Controller 3.1-17000001 kept-" + std::to_string(::getpid());
    midi.friendlyNames[PATH] = other;
    session->UseController(wxString::FromUTF8(other), wxString::FromUTF8(PATH));
    change(345);
    unplug();
    session->Upload();
    session->ReleaseLink();
    PresetData kept;
    EXPECT_FALSE(ReadLastSent(other, kept)) << "nothing reached it";

    plugIn();
    ASSERT_TRUE(session->Upload().sent());
    session->ReleaseLink();
    ASSERT_TRUE(ReadLastSent(other, kept));
    EXPECT_TRUE(kept == session->Data());
    EXPECT_EQ(345, kept.settings[0][SETTING_BENDING]);
}

TEST(FindStoredController, PrefixFirstThenPath)
{
    const std::vector<std::string> names = {"Synth", "Breath Controller 3.1-17000001",
                                            "Breath Controller 3.2-18000000"};
    const std::vector<std::string> paths = {"p0", "p1", "p2"};
    const struct
    {
        const char* name;
        const char* path;
        int found;
    } cases[] = {
        {"Breath Controller 3.1", "", 1},     // the name as stored may be a beginning
        {"Breath Controller", "p2", 1},       // the name wins over the path
        {"Breath Controller 4.0-1", "p2", 2}, // new firmware, same socket
        {"Breath Controller 4.0-1", "", -1},  // neither
        {"Breath Controller 4.0-1", "gone", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, FindStoredController(names, paths, c.name, c.path)) << c.name;
}

TEST(ForeignReadingsHint, SaysWhatComesAndWhatTheWindowSends)
{
    Routing channel3;
    channel3.channel = 2;
    channel3.cc = 2;
    Routing cc7OnChannel1;
    cc7OnChannel1.cc = 7;
    Routing aftertouch;
    aftertouch.message = MSG_AFTERTOUCH;
    const unsigned char cc2[] = {0xB0, 2, 64};
    const unsigned char pressure[] = {0xD3, 64};
    const struct
    {
        const unsigned char* bytes;
        size_t length;
        Routing breath;
        const char* text;
    } cases[] = {
        {cc2, 3, channel3,
         "Breath Controller 3.1 sends Control Change 2 on channel 1; this window sends breath on "
         "channel 3. It holds other settings: Controller \u203a Send settings to controller"},
        {cc2, 3, cc7OnChannel1,
         "Breath Controller 3.1 sends Control Change 2 on channel 1; this window sends breath as "
         "Control Change 7 on channel 1. It holds other settings: Controller \u203a Send settings "
         "to controller"},
        {pressure, 2, channel3,
         "Breath Controller 3.1 sends Aftertouch on channel 4; this window sends breath as Control "
         "Change 2 on channel 3. It holds other settings: Controller \u203a Send settings to "
         "controller"},
        {cc2, 3, aftertouch,
         "Breath Controller 3.1 sends Control Change 2 on channel 1; this window sends breath as "
         "Aftertouch on channel 1. It holds other settings: Controller \u203a Send settings to "
         "controller"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ForeignReadingsHint(NAME, c.bytes, c.length, c.breath));
}
} // namespace
