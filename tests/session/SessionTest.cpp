// The session without a display: what the controller holds through plug, unplug, uploads and
// changes; Make permanent sending the settings before the store command; the stored controller's
// lookup; the hint about readings for no sensor.
#include "session/Session.h"

#include "session/Calibration.h"

#include "link/LogCapture.h"
#include "link/StoredSettings.h"
#include "link/WireFormat.h"
#include "store/ConfigStore.h"
#include "support/FakeMidiSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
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

// A command that has just listed the controllers hands the list over: the session tells a spare
// apart by it and asks the MIDI system for no list of its own, before or after the upload.
TEST_F(SessionTest, ListedControllersAreUsedInsteadOfAnotherListing)
{
    const std::string sparePath = "/sys/devices/usb1/1-3";
    Session command(*config, midi);
    command.UseListedControllers({NAME, "Breath Controller 3.1-17000002"}, {PATH, sparePath});
    const int scans = midi.scansMade;
    command.UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
    ASSERT_TRUE(command.Upload().sent());
    EXPECT_EQ("Settings sent to Breath Controller 3.1 (17000001)", log.lines.back());
    EXPECT_EQ(scans, midi.scansMade);

    // Without a list, the session looks for itself (and finds no spare here).
    Session window(*config, midi);
    window.UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
    ASSERT_TRUE(window.Upload().sent());
    EXPECT_EQ("Settings sent to Breath Controller 3.1", log.lines.back());
    EXPECT_LT(scans, midi.scansMade);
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

// A gesture's changes ask for uploads as any change does, so a drag is heard while it moves; one
// taken back before anything was sent leaves none due, unless one was due before it began, and
// one taken back after something was sent sends the settings of its beginning again.
TEST_F(SessionTest, GestureChangesAreSentWhileItMoves)
{
    struct Case
    {
        const char* what;
        bool dueBefore;
        std::vector<int> bendings; // the changes during the gesture
        bool sentDuring;           // an upload went while it was open
        bool dueAfter;
    };
    const Case cases[] = {
        {"a drag", false, {510, 540, 580, 620}, false, true},
        {"a drag heard while it moves", false, {510, 540, 580, 620}, true, true},
        {"a drag taken back", false, {510, 540, 500}, false, false},
        {"a drag taken back after it was heard", false, {510, 540, 500}, true, true},
        {"taken back after a change not yet sent", true, {510, 500}, false, true},
        {"a press without a move", false, {}, false, false},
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
        for (size_t i = 0; i < c.bendings.size(); ++i) {
            change(c.bendings[i]);
            if (c.sentDuring && i == 1) {
                ASSERT_TRUE(session->Upload().sent());
            }
        }
        EXPECT_EQ(due + int(c.bendings.size()), reports.uploadsDue)
            << "every change of the gesture asks for its upload";
        EXPECT_EQ(settingsTold + int(c.bendings.size()), reports.settings)
            << "the window follows every change";
        session->EndGesture();
        EXPECT_FALSE(session->GestureOpen());
        EXPECT_EQ(c.dueAfter, session->UploadDue());
        EXPECT_EQ(c.dueAfter ? ControllerHolds::Sending : ControllerHolds::WindowSettings,
                  session->Holds());
    }
}

// When uploads go, on the session's own clock, with the window's timer played by the test: it is
// started again at every change for the moment UploadWait names, and its expiry sends. A change
// after a quiet spell goes at once; a burst goes at the pace, one upload at a time, and the last
// upload carries the last change.
class PacedUploadTest : public SessionTest, public SessionListener
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session->SetClock([this] { return now; });
        session->AddListener(this);
        ASSERT_TRUE(session->Upload().sent());
        // Long after it: a quiet spell.
        now += std::chrono::seconds(10);
        timer.reset();
        midi.sessions.clear();
    }
    void TearDown() override { session->RemoveListener(this); }
    void OnSessionUploadDue() override { timer = now + session->UploadWait(); }

    // Changes the first Bending at each of the times given (ms from now), firing the timer on
    // the way whenever its moment comes, and then until nothing is due. The times uploads went.
    std::vector<long> play(const std::vector<std::pair<long, int>>& changes)
    {
        const auto start = now;
        std::vector<long> uploads;
        auto fire = [&](std::chrono::steady_clock::time_point until) {
            while (timer && *timer <= until) {
                now = *timer;
                timer.reset();
                const size_t before = midi.allSent().size();
                if (!session->UploadDue() || !session->Upload().sent())
                    continue;
                EXPECT_GT(midi.allSent().size(), before);
                uploads.push_back(long((now - start) / std::chrono::milliseconds(1)));
            }
        };
        for (const auto& [at, bending] : changes) {
            fire(start + std::chrono::milliseconds(at));
            now = start + std::chrono::milliseconds(at);
            change(bending);
        }
        fire(std::chrono::steady_clock::time_point::max());
        return uploads;
    }
    // The bending that the controller holds after the last upload, as the wire carried it: the
    // table the last upload sent equals that of a session showing this bending.
    bool lastUploadCarries(int bending)
    {
        PresetData data = session->Data();
        data.settings[0][SETTING_BENDING] = bending;
        FakeMidiSystem other;
        other.outputs = PORTS;
        Session reference(*config, other);
        reference.UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        reference.ControllerIdentified(true);
        reference.SetData(data);
        if (!reference.Upload().sent())
            return false;
        const auto expected = other.allSent();
        const auto sent = midi.allSent();
        return sent.size() >= expected.size() &&
               std::equal(expected.begin(), expected.end(), sent.end() - expected.size());
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> timer;
};

TEST_F(PacedUploadTest, AChangeAfterAQuietSpellGoesAtOnce)
{
    EXPECT_EQ(std::vector<long>({0}), play({{0, 640}}));
    EXPECT_TRUE(lastUploadCarries(640));
    // After another quiet spell, two changes further apart than the pace: each at once.
    now += std::chrono::seconds(1);
    EXPECT_EQ(std::vector<long>({0, 150}), play({{0, 650}, {150, 660}}));
}

TEST_F(PacedUploadTest, AHeldKeyIsHeardAtThePaceAndEndsOnItsLastStep)
{
    // Auto-repeat: a step every 33 ms for two seconds.
    std::vector<std::pair<long, int>> held;
    for (long t = 0, bending = 500; t <= 2000; t += 33, bending += 5)
        held.push_back({t, int(bending)});
    const std::vector<long> uploads = play(held);
    ASSERT_GE(uploads.size(), 3u);
    EXPECT_EQ(0, uploads.front()) << "the first step goes at once";
    for (size_t i = 1; i < uploads.size(); ++i)
        EXPECT_GE(uploads[i] - uploads[i - 1], UPLOAD_PACE.count()) << "upload " << i;
    // At the pace, not slower: about one upload per pace through the hold.
    EXPECT_GE(long(uploads.size()), 2000 / (UPLOAD_PACE.count() + 34));
    EXPECT_LE(uploads.back(), 2000 + UPLOAD_PACE.count()) << "the last step waits one pace at most";
    EXPECT_TRUE(lastUploadCarries(held.back().second));
    EXPECT_FALSE(session->UploadDue());
}

TEST_F(PacedUploadTest, NoUploadGoesWhileTheLastIsOnItsWay)
{
    // A server whose periods carry an upload for longer than the pace.
    midi.carry = std::chrono::milliseconds(180);
    std::vector<std::pair<long, int>> held;
    for (long t = 0, bending = 500; t <= 1000; t += 20, bending += 3)
        held.push_back({t, int(bending)});
    const std::vector<long> uploads = play(held);
    ASSERT_GE(uploads.size(), 3u);
    for (size_t i = 1; i < uploads.size(); ++i)
        EXPECT_GE(uploads[i] - uploads[i - 1], 180) << "upload " << i;
    EXPECT_TRUE(lastUploadCarries(held.back().second));
}

// The controller's lock is held while what was sent is on its way, then let go while the output
// client is kept for the next change; the client goes after LINK_IDLE_MS.
TEST_F(PacedUploadTest, TheLockGoesOnceWhatWasSentArrived)
{
    const std::string lockFile = ControllerLock::PathFor(NAME, PATH);
    ASSERT_FALSE(lockFile.empty());
    // Another program's attempt, through a descriptor of its own.
    auto otherCanLock = [&] {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return locked;
    };
    session->ReleaseLink();
    midi.carry = std::chrono::milliseconds(75);
    change(700);
    ASSERT_TRUE(session->Upload().sent());
    EXPECT_TRUE(session->HoldsControllerLock());
    EXPECT_FALSE(otherCanLock()) << "messages on their way";
    ASSERT_TRUE(session->LinkWait());
    EXPECT_EQ(75, session->LinkWait()->count());

    now += std::chrono::milliseconds(74);
    session->LinkTimeout();
    EXPECT_FALSE(otherCanLock()) << "let go a millisecond early";
    now += std::chrono::milliseconds(1);
    session->LinkTimeout();
    EXPECT_FALSE(session->HoldsControllerLock());
    EXPECT_TRUE(otherCanLock()) << "another program waits for an idle window";
    EXPECT_EQ(1, midi.outputsAlive.load()) << "the client is kept for the next change";
    ASSERT_TRUE(session->LinkWait());
    EXPECT_EQ(LINK_IDLE_MS - 75, session->LinkWait()->count());

    // The next change takes it again.
    change(710);
    ASSERT_TRUE(session->Upload().sent());
    EXPECT_FALSE(otherCanLock());
    now += std::chrono::milliseconds(LINK_IDLE_MS);
    session->LinkTimeout();
    EXPECT_TRUE(otherCanLock());
    EXPECT_FALSE(session->LinkWait()) << "nothing left to let go";

    // Make permanent waits for its messages itself and lets the lock go at once.
    ASSERT_TRUE(session->MakePermanent().stored());
    EXPECT_TRUE(otherCanLock());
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

// Make permanent while another program holds the configuration's lock: a program that may wait
// sends nothing at all and says which file is locked; the window, which must not wait, sends the
// store command, says where the settings are kept and where they will be, and writes them once
// the lock is free.
TEST_F(SessionTest, MakePermanentWithTheConfigurationLockedElsewhere)
{
    using namespace std::chrono_literals;
    for (const bool mayWait : {true, false}) {
        SCOPED_TRACE(mayWait ? "may wait" : "must not wait");
        const std::string dir = MakeTestSubdirectory("permanent-locked");
        const std::string file = dir + "/MVLMidiBreathCtrl.conf";
        const ScopedEnv configHome("XDG_CONFIG_HOME", dir);
        std::unique_ptr<wxConfigBase> store = OpenConfigStore(wxString::FromUTF8(file), "");
        int heldBack = 0;
        if (mayWait)
            SetConfigLockWait(*store, 200ms);
        else
            SetConfigLockWait(*store, 0ms, [&heldBack] { ++heldBack; });
        Session permanent(*store, midi);
        permanent.UseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        permanent.ControllerIdentified(true);
        PresetData data = permanent.Data();
        data.settings[0][SETTING_BENDING] = 910;
        permanent.SetData(data);
        midi.sessions.clear();
        log.lines.clear();

        ForeignLockHolder other(file + ".lock");
        ASSERT_TRUE(other.held);
        const std::string held = "\"" + file + ".lock\" is held by another program";
        const PermanentResult result = permanent.MakePermanent();
        EXPECT_EQ(held, result.configLocked);
        EXPECT_FALSE(result.configWritten);
        EXPECT_FALSE(wxFileExists(wxString::FromUTF8(file)));
        const auto sent = midi.allSent();
        if (mayWait) {
            EXPECT_TRUE(sent.empty()) << sent.size() << " messages sent";
            EXPECT_EQ(std::vector<std::string>{"Error: nothing was made permanent: " + held},
                      log.lines);
            continue;
        }
        EXPECT_TRUE(result.stored());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(StoreCommand(), sent.back());
        EXPECT_TRUE(Contains(log.lines, "Permanent changes successful"));
        EXPECT_TRUE(Contains(log.lines, "The controller keeps these settings; " + held +
                                            ", so they are saved in \"" + file +
                                            "\" once it lets go"))
            << log.lines.back();
        EXPECT_GE(heldBack, 1);
        other.Release();
        EXPECT_TRUE(store->Flush());
        wxFileConfig written(wxEmptyString, wxEmptyString, wxString::FromUTF8(file), wxEmptyString,
                             wxCONFIG_USE_LOCAL_FILE);
        EXPECT_EQ(910, ReadStoredSetting(written, 0, SETTING_BENDING));
    }
}

// The routing rule for a whole set, as mvlctl asks it: which routings clash, in the window's
// words, and none while the bite sensor is absent.
TEST(RoutingRefusal, NamesBothSensorsRoutingsWhenTheyClash)
{
    struct Case
    {
        Routing breath, bite;
        bool bitePresent;
        std::string refusal; // empty: accepted
    };
    const std::string rule =
        "The Breath and Bite sensors clash. No two sensors must be set to the same combination "
        "of MIDI Channel, Message or CCs. ";
    const Case cases[] = {
        {{0, 2, MSG_CONTROL_CHANGE, 9},
         {0, 2, MSG_CONTROL_CHANGE, 9},
         true,
         rule + "The Breath sensor is set to MIDI Channel 1, Control Change, MIDI CC 2, the Bite "
                "sensor to MIDI Channel 1, Control Change, MIDI CC 2"},
        {{4, 2, MSG_PITCH_BEND_UP, 9},
         {4, 1, MSG_PITCH_BEND_BOTH, 9},
         true,
         rule + "The Breath sensor is set to MIDI Channel 5, Pitch Bend Up, the Bite sensor to "
                "MIDI Channel 5, Pitch Bend Both"},
        {{0, 2, MSG_CONTROL_CHANGE, 9}, {0, 2, MSG_CONTROL_CHANGE, 9}, false, ""},
        {{0, 2, MSG_CONTROL_CHANGE, 9}, {0, 1, MSG_CONTROL_CHANGE, 9}, true, ""},
        {{0, 2, MSG_AFTERTOUCH, 9}, {1, 2, MSG_AFTERTOUCH, 9}, true, ""},
        {{0, 2, MSG_CONTROL_CHANGE, 9}, {0, 2, MSG_AFTERTOUCH, 9}, true, ""},
    };
    for (const Case& c : cases) {
        PresetData set = PresetData::Defaults();
        set.routing[0] = c.breath;
        set.routing[1] = c.bite;
        const bool present[SENSOR_COUNT] = {true, c.bitePresent};
        EXPECT_EQ(c.refusal, RoutingRefusal(set, present));
    }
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
