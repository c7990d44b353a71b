// The settings upload and the store command, run by the main window against the fake MIDI system.
#include "FrameFixture.h"

#include "support/GuiTestUtil.h"

#include <algorithm>
#include <chrono>

namespace {
using Messages = std::vector<std::vector<unsigned char>>;
using Bytes = std::vector<unsigned char>;

const std::string SEND_FAILED = "Error: failed sending data to controller";

Messages Concat(Messages a, const Messages& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

class ProgrammingTest : public FrameTest
{
protected:
    // Writes a sensor's eight settings and routing to the configuration.
    void Store(int s, const int settings[SETTING_COUNT], const Routing& routing)
    {
        const wxString word = SENSOR_WORDS[s];
        for (int k = 0; k < SETTING_COUNT; ++k)
            SetConfig(word + " " + SETTING_WORDS[k], long(settings[k]));
        SetConfig(word + " MIDI Channel", long(routing.channel));
        SetConfig(word + " MIDI CC", long(routing.cc));
        SetConfig(word + " MIDI Message", long(routing.message));
        SetConfig(word + " MIDI TS", long(routing.ts));
    }

    void CheckMakePermanent(const char* controller, bool bite);
};

// Both sensors with settings and routing away from their defaults: the bite sensor's 265
// messages come first, then the breath sensor's, all to the controller's own port.
TEST_F(ProgrammingTest, UploadSendsBiteThenBreathFromTheStoredSettings)
{
    const int breath[SETTING_COUNT] = {700, 400, 100, 800, 50, 900, 10, 500};
    Routing breathRouting;
    breathRouting.channel = 15;
    breathRouting.cc = 7;
    breathRouting.message = MSG_CONTROL_CHANGE;
    breathRouting.ts = 100;
    const int bite[SETTING_COUNT] = {250, 300, 0, 1000, 200, 1000, 0, 9};
    Routing biteRouting;
    biteRouting.channel = 3;
    biteRouting.cc = 1;
    biteRouting.message = MSG_AFTERTOUCH;
    Store(0, breath, breathRouting);
    Store(1, bite, biteRouting);
    // Another device first, so that the controller's port is not port 0.
    midi.inputs.push_back({"Midi Through:0", "alsa-client:Midi Through"});
    midi.outputs.push_back({"Midi Through:0", "alsa-client:Midi Through"});
    BuildWith(BITE_CONTROLLER);

    const size_t mark = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);

    ASSERT_EQ(1u, midi.sessions.size());
    EXPECT_EQ(1, midi.sessions[0].port);
    const Messages& sent = midi.sessions[0].messages;
    ASSERT_EQ(530u, sent.size());
    EXPECT_EQ(Concat(ExpectedSensorMessages(1, bite, biteRouting),
                     ExpectedSensorMessages(0, breath, breathRouting)),
              sent);
    // The same, in the protocol's own bytes.
    EXPECT_EQ((Bytes{0xB0, 0x53, 0x05}), sent[0]);
    EXPECT_EQ((Bytes{0xB0, 0x53, 0x0D}), sent[264]); // bite: Aftertouch
    EXPECT_EQ((Bytes{0xB0, 0x53, 0x04}), sent[265]);
    EXPECT_EQ((Bytes{0xB0, 0x11, 0x03}), sent[265 + 257]); // attack slider 10: 492
    EXPECT_EQ((Bytes{0xB0, 0x31, 0x6C}), sent[265 + 258]);
    EXPECT_EQ((Bytes{0xB0, 0x12, 0x00}), sent[265 + 259]); // decay slider 500: 73
    EXPECT_EQ((Bytes{0xB0, 0x32, 0x49}), sent[265 + 260]);
    EXPECT_EQ((Bytes{0xB0, 0x50, 0x0F}), sent[265 + 261]); // channel 16
    EXPECT_EQ((Bytes{0xB0, 0x51, 0x07}), sent[265 + 262]);
    EXPECT_EQ((Bytes{0xB0, 0x52, 0x64}), sent[265 + 263]); // TS 100
    EXPECT_EQ((Bytes{0xB0, 0x53, 0x0B}), sent[529]);
    EXPECT_EQ((Bytes{0xB0, 0x11, 0x7F}), sent[257]); // bite attack below 10: filter off
    EXPECT_EQ((Bytes{0xB0, 0x31, 0x7F}), sent[258]);
    // The first upload that reaches the controller says so; later ones log nothing.
    EXPECT_EQ((std::vector<std::string>{"Settings sent to Breath Controller 3.1"}), LogSince(mark));
    const size_t second = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_TRUE(LogSince(second).empty());
}

// A held key (auto-repeat) and a slider drag are heard while they move, through the window's own
// upload timer: uploads arrive during the burst, each a whole upload, at most one more comes after
// it, and the last carries the position the burst ended on.
TEST_F(ProgrammingTest, ABurstOfChangesIsHeardWhileItGoesOn)
{
    struct Case
    {
        const char* what;
        int stepMs;
        int lastsMs;
    };
    BuildWith(BITE_CONTROLLER);
    probe().fireTimer(ID_TIMER_UPLOAD); // the start-up upload
    probe().uploadTimer().Stop();
    const auto uploads = [&] { return midi.allSent().size() / 530; };
    int bending = 500;
    for (const Case& c : {Case{"a held key", 33, 1500}, Case{"a slider drag", 12, 800}}) {
        SCOPED_TRACE(c.what);
        PumpFor(2 * UPLOAD_PACE); // a quiet spell
        midi.sessions.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.lastsMs);
        while (std::chrono::steady_clock::now() < end) {
            probe().moveSlider(0, SETTING_BENDING, ++bending);
            PumpFor(std::chrono::milliseconds(c.stepMs));
        }
        const size_t duringBurst = uploads();
        EXPECT_GE(duringBurst, 3u) << "not heard while it went on";
        ASSERT_TRUE(
            PumpUntil([&] { return !probe().session().UploadDue(); }, std::chrono::seconds(3)));
        PumpFor(2 * UPLOAD_PACE);
        EXPECT_LE(uploads(), duringBurst + 1) << "more than the last step was owed after it";
        EXPECT_EQ(midi.allSent().size() % 530, 0u) << "a partial upload";

        // The last upload is what the window shows: sending now sends the same bytes.
        const Messages sent = midi.allSent();
        ASSERT_GE(sent.size(), 530u);
        const Messages last(sent.end() - 530, sent.end());
        midi.sessions.clear();
        ASSERT_TRUE(frame->UploadSettings());
        EXPECT_EQ(last, midi.allSent());
        EXPECT_EQ(bending, probe().session().Setting(0, SETTING_BENDING));
    }
}

TEST_F(ProgrammingTest, UploadWithoutBiteSensorSendsTheBreathSensorOnly)
{
    BuildWith(BREATH_CONTROLLER);
    ASSERT_FALSE(probe().sensorPresent(1));

    probe().fireTimer(ID_TIMER_UPLOAD);

    ASSERT_EQ(1u, midi.sessions.size());
    const Messages& sent = midi.sessions[0].messages;
    ASSERT_EQ(265u, sent.size());
    const int defaults[SETTING_COUNT] = {500, 500, 0, 1000, 0, 1000, 0, 0};
    Routing routing;
    routing.cc = 2;
    EXPECT_EQ(ExpectedSensorMessages(0, defaults, routing), sent);
    EXPECT_EQ((Bytes{0xB0, 0x53, 0x04}), sent.front());
    EXPECT_EQ((Bytes{0xB0, 0x52, 0x09}), sent[263]); // default TS
    EXPECT_EQ((Bytes{0xB0, 0x53, 0x0B}), sent.back());
}

TEST_F(ProgrammingTest, LastMessageOfASensorCarriesItsMessageTypeCode)
{
    const struct
    {
        int message;
        unsigned char code;
    } cases[] = {{MSG_CONTROL_CHANGE, 0x0B},
                 {MSG_AFTERTOUCH, 0x0D},
                 {MSG_PITCH_BEND_UP, 0x0E},
                 {MSG_PITCH_BEND_DOWN, 0x2E},
                 {MSG_PITCH_BEND_BOTH, 0x3E}};
    BuildWith(BITE_CONTROLLER);
    for (const auto& c : cases) {
        midi.sessions.clear();
        // The bite sensor keeps Control Change 1, so no routing clashes with it.
        probe().choose(0, ID_MIDI_MESSAGE, c.message);
        ASSERT_EQ(c.message, probe().midiMessage(0));
        probe().uploadTimer().Stop();
        probe().fireTimer(ID_TIMER_UPLOAD);
        ASSERT_EQ(1u, midi.sessions.size());
        ASSERT_EQ(530u, midi.sessions[0].messages.size());
        EXPECT_EQ((Bytes{0xB0, 0x53, 0x0B}), midi.sessions[0].messages[264]);
        EXPECT_EQ((Bytes{0xB0, 0x53, c.code}), midi.sessions[0].messages[529])
            << "message type " << c.message;
    }
}

// The port cannot be opened: attempts 0 and 1 fail silently, the third failure is reported once,
// with the library's text. The output client is kept only once a port opened, so each case
// starts without one.
TEST_F(ProgrammingTest, OpenFailuresAreRetriedAndOnlyTheThirdIsReported)
{
    BuildWith(BITE_CONTROLLER);
    const struct
    {
        int failures;
        size_t sessions;
        int errorPairs;
    } cases[] = {{3, 0, 1}, {2, 1, 0}};
    for (const auto& c : cases) {
        midi.sessions.clear();
        midi.outputOpenFailures = c.failures;
        const int made = midi.outputsMade;
        const size_t mark = LogMark();
        EXPECT_EQ(c.sessions > 0, frame->UploadSettings()) << c.failures << " failures";
        const auto lines = LogSince(mark);
        EXPECT_EQ(0, midi.outputOpenFailures) << "attempts made: fewer than " << c.failures;
        // A failed attempt lets its client go; the next one starts with a new client.
        EXPECT_EQ(made + std::min(c.failures + 1, 3), midi.outputsMade);
        ASSERT_EQ(c.sessions, midi.sessions.size()) << c.failures << " failures";
        if (c.sessions) {
            EXPECT_EQ(530u, midi.sessions[0].messages.size());
        }
        EXPECT_EQ(c.errorPairs, Count(lines, SEND_FAILED)) << c.failures << " failures";
        EXPECT_EQ(c.errorPairs, Count(lines, "fake: error opening output port"));
        // Besides the errors, only the first upload that reaches the controller says so.
        EXPECT_EQ(size_t(2 * c.errorPairs) + (c.sessions > 0 ? 1 : 0), lines.size());
        if (c.errorPairs) {
            EXPECT_EQ((std::vector<std::string>{SEND_FAILED, "fake: error opening output port"}),
                      lines);
        }
    }
}

// An upload that breaks off is sent again from its first message, never resumed.
TEST_F(ProgrammingTest, BrokenUploadIsResentFromTheBeginning)
{
    BuildWith(BITE_CONTROLLER);
    const struct
    {
        int breakages;
        size_t sessions;
        bool reported;
    } cases[] = {{1, 2, false}, {2, 3, false}, {3, 3, true}};
    frame->UploadSettings(); // the first upload that reaches the controller logs so
    for (const auto& c : cases) {
        midi.sessions.clear();
        midi.breakSends(100, c.breakages);
        const size_t mark = LogMark();
        EXPECT_EQ(!c.reported, frame->UploadSettings()) << c.breakages << " breakages";
        const auto lines = LogSince(mark);
        ASSERT_EQ(c.sessions, midi.sessions.size()) << c.breakages << " breakages";
        for (size_t i = 0; i < midi.sessions.size(); ++i) {
            const Messages& sent = midi.sessions[i].messages;
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ((Bytes{0xB0, 0x53, 0x05}), sent.front()) << "attempt " << i;
            const bool broken = int(i) < c.breakages;
            EXPECT_EQ(broken ? 100u : 530u, sent.size()) << "attempt " << i;
        }
        if (c.reported) {
            EXPECT_EQ((std::vector<std::string>{SEND_FAILED, "fake: the port went away"}), lines);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// A controller that is not there is reported at once, once while changes go on, and nothing is
// retried or sent; a press of Make permanent is answered; once it is back, the next change
// reaches it.
TEST_F(ProgrammingTest, MissingControllerIsReportedOnceAndNotRetried)
{
    SetConfig("Bite Bending", 123L);
    BuildWith(BITE_CONTROLLER);
    const auto ports = std::make_pair(midi.inputs, midi.outputs);
    UnplugController();
    midi.outputOpenFailures = 5; // a retry would use some of them up

    size_t mark = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ((std::vector<std::string>{BITE_UNPLUGGED}), LogSince(mark));
    mark = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);
    probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ((std::vector<std::string>{}), LogSince(mark)) << "said at every change";

    mark = LogMark();
    probe().click(ID_MAKE_PERMANENT);
    EXPECT_EQ((std::vector<std::string>{BITE_UNPLUGGED}), LogSince(mark));

    EXPECT_TRUE(midi.sessions.empty());
    EXPECT_EQ(5, midi.outputOpenFailures);
    EXPECT_TRUE(probe().permanentButton()->IsEnabled());
    const auto entries = ConfigFileEntries();
    EXPECT_EQ(0u, entries.count("Breath Bending"));
    EXPECT_EQ("123", entries.at("Bite Bending"));

    // Plugged in again: the next change reaches it and says so; unplugged once more, said again.
    midi.inputs = ports.first;
    midi.outputs = ports.second;
    midi.outputOpenFailures = 0;
    mark = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ((std::vector<std::string>{"Settings sent to Breath Controller 3.1"}), LogSince(mark));
    UnplugController();
    mark = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);
    probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ((std::vector<std::string>{BITE_UNPLUGGED}), LogSince(mark));
}

// Changes made while the controller was unplugged never reached it: once it is back, Make
// permanent sends them before the store command, or the controller would keep its own.
TEST_F(ProgrammingTest, MakePermanentAfterTheControllerIsBackSendsTheSettingsFirst)
{
    BuildWith(BREATH_CONTROLLER);
    probe().fireTimer(ID_TIMER_UPLOAD);
    const auto ports = std::make_pair(midi.inputs, midi.outputs);
    UnplugController();
    probe().moveSlider(0, SETTING_BENDING, 777);
    probe().fireTimer(ID_TIMER_UPLOAD);
    probe().uploadTimer().Stop(); // it fired: nothing is pending any more
    midi.inputs = ports.first;
    midi.outputs = ports.second;
    midi.sessions.clear();

    const size_t mark = LogMark();
    probe().click(ID_MAKE_PERMANENT);
    EXPECT_EQ((std::vector<std::string>{"Settings sent to Breath Controller 2.0",
                                        "Permanent changes successful"}),
              LogSince(mark));
    Messages sent;
    for (const FakeOutputSession& session : midi.sessions)
        sent.insert(sent.end(), session.messages.begin(), session.messages.end());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ((std::vector<unsigned char>{0xB0, 0x53, 0x01}), sent.back());
    // Before it, the breath sensor's settings with the change made while it was away.
    int settings[SETTING_COUNT];
    std::copy(std::begin(SETTING_DEFAULTS), std::end(SETTING_DEFAULTS), settings);
    settings[SETTING_BENDING] = 777;
    Routing routing;
    routing.cc = DEFAULT_MIDI_CC[0];
    const Messages breath = ExpectedSensorMessages(0, settings, routing);
    EXPECT_NE(sent.end() - 1,
              std::search(sent.begin(), sent.end() - 1, breath.begin(), breath.end()))
        << "the settings were not sent before the store command";
    EXPECT_EQ("777", ConfigFileEntries().at("Breath Bending"));
}

// Without a stored controller an upload says so, as always, without creating a MIDI client to
// find that out.
TEST_F(ProgrammingTest, NoStoredControllerCreatesNoClient)
{
    Build(); // first start, no devices: the window runs without a controller
    size_t mark = LogMark();
    probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ((std::vector<std::string>{NOT_FOUND}), LogSince(mark));
    mark = LogMark();
    probe().click(ID_MAKE_PERMANENT);
    EXPECT_EQ((std::vector<std::string>{NOT_FOUND}), LogSince(mark));
    EXPECT_EQ(0, midi.outputsMade);
}

// Uploads in a row share one client and one open port; once they stop, the client is let go
// (off the window's thread), and the next upload makes a new one.
TEST_F(ProgrammingTest, OutputClientIsKeptBetweenUploadsAndLetGoWhenIdle)
{
    BuildWith(BREATH_CONTROLLER);
    for (int upload = 0; upload < 3; ++upload)
        frame->UploadSettings();
    EXPECT_EQ(1, midi.outputsMade);
    EXPECT_EQ(1, midi.outputsAlive);
    EXPECT_EQ(1u, midi.sessions.size());
    EXPECT_EQ(3u * 265u, midi.allSent().size());

    ASSERT_TRUE(PumpUntil([&] { return midi.outputsAlive == 0; },
                          std::chrono::milliseconds(LINK_IDLE_MS + 3000)))
        << "the idle output client was kept";
    frame->UploadSettings();
    EXPECT_EQ(2, midi.outputsMade);
    EXPECT_EQ(2u, midi.sessions.size());
}

// ---- Make permanent ----------------------------------------------------------------------------

namespace {
// The twelve keys of a sensor with the values the window shows now.
std::map<std::string, std::string> SensorKeys(FrameProbe p, int s)
{
    std::map<std::string, std::string> keys;
    const std::string word = SENSOR_WORDS[s];
    for (int k = 0; k < SETTING_COUNT; ++k)
        keys[word + " " + SETTING_WORDS[k]] = std::to_string(p.slider(s, k)->GetValue());
    keys[word + " MIDI Channel"] = std::to_string(p.midiChannel(s));
    keys[word + " MIDI CC"] = std::to_string(p.midiCc(s));
    keys[word + " MIDI Message"] = std::to_string(p.midiMessage(s));
    keys[word + " MIDI TS"] = std::to_string(p.midiTs(s));
    return keys;
}
} // namespace

void ProgrammingTest::CheckMakePermanent(const char* controller, bool bite)
{
    // Earlier values of the bite sensor, which a breath-only store must leave alone.
    SetConfig("Bite Bending", 123L);
    SetConfig("Bite MIDI CC", 5L);
    SetConfig("Breath MIDI TS", 44L);
    BuildWith(controller);
    probe().moveSlider(0, SETTING_SYMMETRY, 640);
    probe().moveSlider(0, SETTING_DECAY_FILTER, 30);
    probe().moveSlider(1, SETTING_MIDI_MAX, 870);
    probe().uploadTimer().Stop();
    ASSERT_TRUE(probe().permanentButton()->IsEnabled());

    const size_t mark = LogMark();
    midi.sessions.clear();
    probe().click(ID_MAKE_PERMANENT);

    // The window's settings first, whatever the controller held, then the store command.
    Messages upload;
    for (int s = SENSOR_COUNT - 1; s >= 0; --s) {
        if (s == 1 && !bite)
            continue;
        int settings[SETTING_COUNT];
        for (int k = 0; k < SETTING_COUNT; ++k)
            settings[k] = probe().slider(s, k)->GetValue();
        Routing routing;
        routing.channel = probe().midiChannel(s);
        routing.cc = probe().midiCc(s);
        routing.message = probe().midiMessage(s);
        routing.ts = probe().midiTs(s);
        upload = Concat(upload, ExpectedSensorMessages(s, settings, routing));
    }
    EXPECT_EQ(Concat(upload, Messages{{0xB0, 0x53, 0x01}}), midi.allSent());
    EXPECT_EQ("Permanent changes successful", LogSince(mark).back());
    EXPECT_FALSE(probe().permanentButton()->IsEnabled());

    std::map<std::string, std::string> expected = SensorKeys(probe(), 0);
    EXPECT_EQ("640", expected.at("Breath Symmetry"));
    EXPECT_EQ("30", expected.at("Breath Decay Filter"));
    EXPECT_EQ("44", expected.at("Breath MIDI TS"));
    if (bite) {
        const auto biteKeys = SensorKeys(probe(), 1);
        expected.insert(biteKeys.begin(), biteKeys.end());
        EXPECT_EQ("870", expected.at("Bite MIDI Max"));
    } else {
        expected["Bite Bending"] = "123";
        expected["Bite MIDI CC"] = "5";
    }
    expected["MIDI Device"] = controller;
    expected["MIDI Device Path"] = "usb:1-2";
    EXPECT_EQ(expected, ConfigFileEntries());
}

// A change less than 250 ms old has not reached the controller yet: the store command must not
// make the previous settings permanent, so the pending upload goes first.
TEST_F(ProgrammingTest, MakePermanentRightAfterAChangeSendsThePendingUploadFirst)
{
    BuildWith(BREATH_CONTROLLER);
    probe().uploadTimer().Stop();
    midi.sessions.clear();
    probe().moveSlider(0, SETTING_BENDING, 800);
    ASSERT_TRUE(probe().uploadTimer().IsRunning());

    probe().click(ID_MAKE_PERMANENT);

    // Both over the one open port: the settings, then the store command.
    const int settings[SETTING_COUNT] = {800, 500, 0, 1000, 0, 1000, 0, 0};
    Routing routing;
    routing.cc = 2;
    const Messages expected =
        Concat(ExpectedSensorMessages(0, settings, routing), Messages{{0xB0, 0x53, 0x01}});
    EXPECT_EQ(expected, midi.allSent());
    EXPECT_FALSE(probe().uploadTimer().IsRunning());
    PumpFor(std::chrono::milliseconds(350));
    EXPECT_EQ(expected, midi.allSent()) << "the change was uploaded twice";
}

// The pending upload that "Make permanent" sends first can fail. The controller then does not
// hold the new settings: no store command, no success line, nothing written, the button stays
// enabled, and the failure is reported once.
struct FailedUploadCase
{
    const char* name;
    bool unplugged;
    int openFailures; // of the output port
    int breakages;    // uploads broken off after 100 messages
    size_t sessions;  // output sessions the failed upload leaves
    std::vector<std::string> lines;
    friend void PrintTo(const FailedUploadCase& c, std::ostream* os) { *os << c.name; }
};

class MakePermanentAfterFailedUploadTest : public ProgrammingTest,
                                           public testing::WithParamInterface<FailedUploadCase>
{
};

TEST_P(MakePermanentAfterFailedUploadTest, StoresNothing)
{
    const FailedUploadCase& c = GetParam();
    SetConfig("Breath Bending", 222L);
    BuildWith(BREATH_CONTROLLER);
    probe().moveSlider(0, SETTING_BENDING, 800);
    ASSERT_TRUE(probe().uploadTimer().IsRunning());
    if (c.unplugged)
        UnplugController();
    midi.outputOpenFailures = c.openFailures;
    midi.failOnSend = 100;
    midi.sendBreakages = c.breakages;

    const size_t mark = LogMark();
    probe().click(ID_MAKE_PERMANENT);

    EXPECT_EQ(c.lines, LogSince(mark));
    ASSERT_EQ(c.sessions, midi.sessions.size());
    for (const FakeOutputSession& session : midi.sessions)
        EXPECT_EQ(100u, session.messages.size()) << "not the broken upload";
    EXPECT_TRUE(probe().permanentButton()->IsEnabled());
    EXPECT_FALSE(probe().uploadTimer().IsRunning());
    EXPECT_EQ("222", ConfigFileEntries().at("Breath Bending"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakePermanentAfterFailedUploadTest,
    testing::Values(
        FailedUploadCase{"Unplugged", true, 0, 0, 0, {BREATH_UNPLUGGED}},
        FailedUploadCase{
            "PortCannotBeOpened", false, 3, 0, 0, {SEND_FAILED, "fake: error opening output port"}},
        FailedUploadCase{
            "ThreeBrokenUploads", false, 0, 3, 3, {SEND_FAILED, "fake: the port went away"}}),
    [](const testing::TestParamInfo<FailedUploadCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(ProgrammingTest, MakePermanentWithoutBiteSensorStoresTheBreathKeysOnly)
{
    CheckMakePermanent(BREATH_CONTROLLER, false);
}

TEST_F(ProgrammingTest, MakePermanentStoresTheKeysOfBothSensors)
{
    CheckMakePermanent(BITE_CONTROLLER, true);
}

// Settings that cannot be sent save nothing and leave the button enabled; a store command that
// gets through on its second attempt saves everything.
TEST_F(ProgrammingTest, FailedStoreCommandSavesNothing)
{
    BuildWith(BREATH_CONTROLLER);
    probe().moveSlider(0, SETTING_BENDING, 321);
    probe().uploadTimer().Stop();

    midi.outputOpenFailures = 3;
    size_t mark = LogMark();
    probe().click(ID_MAKE_PERMANENT);
    EXPECT_EQ((std::vector<std::string>{SEND_FAILED, "fake: error opening output port"}),
              LogSince(mark));
    EXPECT_TRUE(midi.sessions.empty());
    EXPECT_TRUE(probe().permanentButton()->IsEnabled());
    EXPECT_EQ(0u, ConfigFileEntries().count("Breath Bending"));

    // The settings (265 messages of the breath sensor) go through; the store command's first
    // attempt fails, the second arrives.
    midi.sessions.clear();
    midi.breakSends(265, 1);
    mark = LogMark();
    probe().click(ID_MAKE_PERMANENT);
    EXPECT_EQ(0, midi.sendBreakages);
    EXPECT_EQ("Permanent changes successful", LogSince(mark).back());
    EXPECT_EQ((std::vector<unsigned char>{0xB0, 0x53, 0x01}), midi.allSent().back());
    EXPECT_FALSE(probe().permanentButton()->IsEnabled());
    EXPECT_EQ("321", ConfigFileEntries().at("Breath Bending"));
}
