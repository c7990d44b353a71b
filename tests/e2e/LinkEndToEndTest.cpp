// The program's real MIDI link against the virtual controller over a JACK server: port discovery
// by name and path, settings uploads and the store command as the controller receives them, and
// readings as the monitor classifies them. Every test starts its own controller with a name of
// its own, so that tests never see each other's ports.
#include "VirtualController.h"

#include "link/ControllerLink.h"
#include "link/MidiSystem.h"
#include "link/MonitorInput.h"
#include "link/PortDiscovery.h"
#include "link/WireFormat.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace e2e;
using vctrl::JsonValue;

namespace {

constexpr auto TEST_WATCHDOG = std::chrono::seconds(60);

// Ends the process when a test hangs (a MIDI call that never returns, say), with the test's name,
// instead of leaving it to the CTest time-out without one.
class Watchdog
{
public:
    Watchdog()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, TEST_WATCHDOG, [this] { return finished; })) {
                std::fprintf(stderr, "watchdog: %s did not finish within %lld s; aborting\n",
                             name.c_str(), static_cast<long long>(TEST_WATCHDOG.count()));
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::string name;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// Keeps what the link logs, so that a failure can show it and no message box pops up.
class CollectingLog : public wxLog
{
public:
    std::string text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& message) override
    {
        text += message.utf8_string() + "\n";
    }
};

// Messages arriving at the program's monitor input, on RtMidi's thread.
class InputCollector
{
public:
    static void Callback(double, std::vector<unsigned char>* message, void* self)
    {
        auto* collector = static_cast<InputCollector*>(self);
        std::lock_guard<std::mutex> lock(collector->mutex);
        collector->messages.push_back(*message);
        collector->arrived.notify_all();
    }

    // Waits until at least `count` messages arrived; returns a copy of all of them.
    std::vector<std::vector<unsigned char>> waitFor(size_t count,
                                                    std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, timeout, [&] { return messages.size() >= count; });
        return messages;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<unsigned char>> messages;
};

SensorUpload MakeUpload(int sensor, const Routing& routing, int seed)
{
    SensorUpload upload;
    upload.sensor = sensor;
    for (int i = 0; i < CURVE_POINTS; ++i)
        upload.table[i] = seed % 2 ? 127 - i : (i * 5 + seed) % 128;
    upload.attack = 492 + seed;
    upload.decay = 16383 - seed;
    upload.routing = routing;
    return upload;
}

// Compares a settings object of the controller's output with what was uploaded.
void ExpectSettings(const JsonValue& json, const SensorUpload& upload)
{
    const JsonValue* table = json.find("table");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->items.size(), static_cast<size_t>(CURVE_POINTS));
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(table->items[i].asInt(), upload.table[i]) << "table entry " << i;
    EXPECT_EQ(json.find("attack")->asInt(), upload.attack);
    EXPECT_EQ(json.find("decay")->asInt(), upload.decay);
    EXPECT_EQ(json.find("channel")->asInt(), upload.routing.channel);
    EXPECT_EQ(json.find("cc")->asInt(), upload.routing.cc);
    EXPECT_EQ(json.find("ts")->asInt(), upload.routing.ts);
    EXPECT_EQ(json.find("message")->asInt(), upload.routing.message);
}

std::string Violations(const VirtualControllerProcess& vc)
{
    std::string text;
    for (const ControllerLine& line : vc.linesOf("violation"))
        text += line.text + "\n";
    for (const ControllerLine& line : vc.linesOf("error"))
        text += line.text + "\n";
    return text;
}

class LinkEndToEnd : public testing::Test
{
protected:
    Watchdog watchdog;
    CollectingLog log;
    wxLog* previousLog = nullptr;
    MidiSystem* midi = nullptr;

    void SetUp() override
    {
        // The same MIDI system on both sides; ALSA would be tried first where it exists.
        setenv("MVL_MIDI_API", "jack", 1);
        previousLog = wxLog::SetActiveTarget(&log);
        std::string why;
        ASSERT_TRUE(JackServerAnswers(why)) << why;
        midi = &DefaultMidiSystem();
    }

    void TearDown() override
    {
        wxLog::SetActiveTarget(previousLog);
        if (HasFailure() && !log.text.empty())
            std::fprintf(stderr, "link log:\n%s", log.text.c_str());
    }

    // "Breath Controller 3.1-MMppppnn": model byte MM, this process and a per-test number, so
    // that parallel test processes never share a name.
    static std::string UniqueName(unsigned model = 0x17)
    {
        static unsigned counter = 0;
        char name[64];
        std::snprintf(name, sizeof name, "Breath Controller 3.1-%02X%04X%02X", model,
                      static_cast<unsigned>(::getpid()) & 0xFFFF, ++counter & 0xFF);
        return name;
    }

    std::unique_ptr<VirtualControllerProcess> StartController(const std::string& name,
                                                              std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--api", "jack", "--name", name};
        args.insert(args.end(), extra.begin(), extra.end());
        auto vc = std::make_unique<VirtualControllerProcess>(args);
        std::string error;
        EXPECT_TRUE(vc->waitReady(error)) << error;
        return vc;
    }

    // The program's upload path: the link, which keeps its client between uploads and finds the
    // controller by the stored identity before every send.
    void SendToController(const std::string& name, const std::string& path,
                          const std::vector<MidiMessage>& messages)
    {
        if (!link)
            link = std::make_unique<ControllerLink>(*midi);
        const LinkResult result = link->send(name, path, messages);
        ASSERT_TRUE(result.sent()) << name << ": "
                                   << (result.error.empty() ? "not found" : result.error);
    }
    std::unique_ptr<ControllerLink> link;

    static std::vector<MidiMessage> Upload(const std::vector<SensorUpload>& sensors)
    {
        std::vector<MidiMessage> all;
        for (const SensorUpload& s : sensors) {
            auto part = EncodeSensorUpload(s);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
};

TEST_F(LinkEndToEnd, DiscoveryFindsTheControllerByPathAndByName)
{
    std::string name = UniqueName();
    auto vc = StartController(name);
    ASSERT_TRUE(vc->running());

    std::vector<std::string> names, paths;
    ListControllers(*midi, names, paths);
    ASSERT_EQ(names.size(), paths.size());
    auto it = std::find(names.begin(), names.end(), name);
    ASSERT_NE(it, names.end()) << "not listed; log:\n" << log.text;
    EXPECT_EQ(paths[it - names.begin()], "jack:" + name) << "one device: one path for both ports";
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);

    EXPECT_GE(FindOutputPort(*midi, name, "jack:" + name), 0);
    EXPECT_GE(FindInputPort(*midi, name, "jack:" + name), 0);
    EXPECT_GE(FindOutputPort(*midi, name, ""), 0) << "by name when no path is stored";
    EXPECT_EQ(FindOutputPort(*midi, name, "jack:" + name + "x"), -1);

    vc.reset(); // unplugged
    EXPECT_EQ(FindOutputPort(*midi, name, "jack:" + name), -1);
    EXPECT_EQ(FindInputPort(*midi, name, ""), -1);
}

TEST_F(LinkEndToEnd, UploadOfBothSensorsArrivesExactly)
{
    std::string name = UniqueName();
    auto vc = StartController(name);
    ASSERT_TRUE(vc->ready().find("bite")->boolean);

    SensorUpload bite = MakeUpload(1, {3, 1, MSG_AFTERTOUCH, 9}, 1);
    SensorUpload breath = MakeUpload(0, {15, 74, MSG_PITCH_BEND_DOWN, 100}, 2);
    SendToController(name, "jack:" + name, Upload({bite, breath}));

    auto first = vc->waitFor("upload");
    ASSERT_TRUE(first) << "no upload reported; " << Violations(*vc);
    auto second = vc->waitFor("upload");
    ASSERT_TRUE(second) << "one upload reported; " << Violations(*vc);
    EXPECT_EQ(first->json.find("sensor")->asInt(), 1);
    ExpectSettings(first->json, bite);
    EXPECT_EQ(second->json.find("sensor")->asInt(), 0);
    ExpectSettings(second->json, breath);
    vc->collectFor(100ms);
    EXPECT_EQ(Violations(*vc), "");
    EXPECT_EQ(vc->linesOf("upload").size(), 2u);
}

TEST_F(LinkEndToEnd, RepeatedUploadsAllArrive)
{
    // The settings timer uploads after every burst of changes: ten uploads in a row, through the
    // one output client the link keeps, must all arrive whole.
    std::string name = UniqueName();
    auto vc = StartController(name);
    for (int round = 0; round < 10; ++round)
        SendToController(name, "jack:" + name,
                         Upload({MakeUpload(1, {0, 1, MSG_CONTROL_CHANGE, 9}, round),
                                 MakeUpload(0, {0, 2, MSG_CONTROL_CHANGE, 9}, round + 1)}));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(vc->waitFor("upload"))
            << "upload " << i << " of 20 missing; the controller reported "
            << (Violations(*vc).empty() ? "no violation, so no part of it arrived"
                                        : "these violations:\n" + Violations(*vc));
    EXPECT_EQ(Violations(*vc), "");
    auto uploads = vc->linesOf("upload");
    ExpectSettings(uploads.back().json, MakeUpload(0, {0, 2, MSG_CONTROL_CHANGE, 9}, 10));
}

// The kept link meets a controller that went away and came back under the same name (its JACK
// client restarted, as a replugged device behind a bridge would): the connection its port had is
// gone, and the next upload must still arrive.
TEST_F(LinkEndToEnd, KeptLinkReachesAControllerReplacedUnderTheSameName)
{
    std::string name = UniqueName();
    const auto upload = Upload({MakeUpload(1, {0, 1, MSG_CONTROL_CHANGE, 9}, 5),
                                MakeUpload(0, {0, 2, MSG_CONTROL_CHANGE, 9}, 6)});
    auto vc = StartController(name);
    SendToController(name, "jack:" + name, upload);
    ASSERT_TRUE(vc->waitFor("upload"));
    ASSERT_TRUE(vc->waitFor("upload"));
    ASSERT_EQ(vc->finish(), 0);
    vc.reset();

    vc = StartController(name);
    SendToController(name, "jack:" + name, upload);
    ASSERT_TRUE(vc->waitFor("upload")) << "the replaced controller got nothing; "
                                       << Violations(*vc);
    ASSERT_TRUE(vc->waitFor("upload")) << Violations(*vc);
    EXPECT_EQ(Violations(*vc), "");
}

// Uploads through the kept client, with nothing waiting for JACK to take them, on a machine whose
// cores are all kept busy: every upload and the store command arrive whole.
TEST_F(LinkEndToEnd, KeptLinkLosesNoUploadOnABusyMachine)
{
    std::string name = UniqueName();
    auto vc = StartController(name);
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        spinners.emplace_back([&stop] {
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    constexpr int ROUNDS = 20;
    for (int round = 0; round < ROUNDS; ++round) {
        SendToController(name, "jack:" + name,
                         Upload({MakeUpload(1, {0, 1, MSG_CONTROL_CHANGE, 9}, round),
                                 MakeUpload(0, {0, 2, MSG_CONTROL_CHANGE, 9}, round + 1)}));
        std::this_thread::sleep_for(round % 2 ? 250ms : 20ms);
    }
    // Make permanent right after a change: the upload, then at once the store command.
    SendToController(name, "jack:" + name, {StoreCommand()});
    stop = true;
    for (auto& t : spinners)
        t.join();

    for (int i = 0; i < 2 * ROUNDS; ++i)
        ASSERT_TRUE(vc->waitFor("upload", 10s))
            << "sensor upload " << i << " of " << 2 * ROUNDS << " missing; " << Violations(*vc);
    ASSERT_TRUE(vc->waitFor("store", 10s)) << Violations(*vc);
    EXPECT_EQ(Violations(*vc), "");
}

TEST_F(LinkEndToEnd, StoreCommandKeepsTheUploadAcrossARestart)
{
    std::string name = UniqueName();
    std::string storeFile = MakeTestSubdirectory("store") + "/controller.json";
    SensorUpload bite = MakeUpload(1, {4, 1, MSG_CONTROL_CHANGE, 9}, 3);
    SensorUpload breath = MakeUpload(0, {4, 2, MSG_PITCH_BEND_BOTH, 9}, 4);
    {
        auto vc = StartController(name, {"--store-file", storeFile});
        SendToController(name, "jack:" + name, Upload({bite, breath}));
        ASSERT_TRUE(vc->waitFor("upload"));
        ASSERT_TRUE(vc->waitFor("upload"));
        SendToController(name, "jack:" + name, {StoreCommand()});
        auto store = vc->waitFor("store");
        ASSERT_TRUE(store) << Violations(*vc);
        EXPECT_TRUE(store->json.find("persisted")->boolean);
        const JsonValue* sensors = store->json.find("sensors");
        ASSERT_EQ(sensors->items.size(), 2u);
        ExpectSettings(sensors->items[0], breath);
        ExpectSettings(sensors->items[1], bite);
        EXPECT_EQ(Violations(*vc), "");
        ASSERT_EQ(vc->finish(), 0);
    }
    // Powered up again: the stored settings are its working settings.
    auto vc = StartController(name, {"--store-file", storeFile});
    vc->command("state");
    auto state = vc->waitFor("state");
    ASSERT_TRUE(state);
    const JsonValue* working = state->json.find("working");
    ASSERT_EQ(working->items.size(), 2u);
    ExpectSettings(working->items[0], breath);
    ExpectSettings(working->items[1], bite);
}

TEST_F(LinkEndToEnd, BiteDataForABreathOnlyControllerIsAViolation)
{
    std::string name = UniqueName(0x16); // a model without bite sensor
    auto vc = StartController(name);
    ASSERT_FALSE(vc->ready().find("bite")->boolean);
    SensorUpload breath = MakeUpload(0, {0, 2, MSG_CONTROL_CHANGE, 9}, 5);
    SendToController(name, "jack:" + name,
                     Upload({MakeUpload(1, {0, 1, MSG_CONTROL_CHANGE, 9}, 6), breath}));
    auto upload = vc->waitFor("upload");
    ASSERT_TRUE(upload);
    ExpectSettings(upload->json, breath);
    auto violations = vc->linesOf("violation");
    ASSERT_EQ(violations.size(), 1u) << Violations(*vc);
    EXPECT_NE(violations[0].text.find("does not have"), std::string::npos);
}

// Routing of both sensors, and the raw values to send for each.
struct ReadingCase
{
    const char* label;
    Routing breath;
    Routing bite;
};

void PrintTo(const ReadingCase& c, std::ostream* os)
{
    *os << c.label;
}

class LinkReadings : public LinkEndToEnd, public testing::WithParamInterface<ReadingCase>
{
};

TEST_P(LinkReadings, ReadingsClassifyToTheTableValues)
{
    const ReadingCase& c = GetParam();
    std::string name = UniqueName();
    auto vc = StartController(name);
    std::string path = "jack:" + name;

    SensorUpload breath = MakeUpload(0, c.breath, 1); // falling table: 127..0
    SensorUpload bite = MakeUpload(1, c.bite, 0);     // table[i] = 5i mod 128
    SendToController(name, path, Upload({bite, breath}));
    ASSERT_TRUE(vc->waitFor("upload"));
    ASSERT_TRUE(vc->waitFor("upload")) << Violations(*vc);

    // The monitor's input, opened the way the program opens it.
    InputCollector collector;
    std::unique_ptr<MidiInput> in = midi->makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE);
    in->setCallback(&InputCollector::Callback, &collector);
    int port = FindInputPort(*midi, name, path);
    ASSERT_GE(port, 0) << log.text;
    in->openPort(static_cast<unsigned>(port), INPUT_PORT_NAME);
    // A new JACK connection carries data only from the server's next graph change on; the
    // program's open sequence sleeps for it, here a probe that arrives shows it is live. The
    // probe is a message no sensor sends (controller 119 on channel 6), so that probes still
    // under way are told apart from the readings below.
    const std::vector<unsigned char> probe = {0xB5, 0x77, 0x01};
    bool live = false;
    for (int attempt = 0; attempt < 30 && !live; ++attempt) {
        vc->command("raw b5 77 01");
        ASSERT_TRUE(vc->waitFor("sent")) << Violations(*vc);
        live = !collector.waitFor(1, 100ms).empty();
    }
    ASSERT_TRUE(live) << "no probe reached the monitor input within 3 s";

    struct Sent
    {
        int sensor;
        int raw;
    };
    const Sent sent[] = {{0, 0}, {0, 93}, {0, 127}, {1, 0}, {1, 40}, {1, 127}, {0, 64}};
    for (const Sent& s : sent) {
        vc->command((s.sensor ? "bite " : "breath ") + std::to_string(s.raw));
        ASSERT_TRUE(vc->waitFor("sent")) << Violations(*vc);
    }
    std::vector<std::vector<unsigned char>> messages;
    for (size_t n = std::size(sent);; ++n) {
        const auto all = collector.waitFor(n);
        messages.clear();
        std::copy_if(all.begin(), all.end(), std::back_inserter(messages),
                     [&](const std::vector<unsigned char>& m) { return m != probe; });
        if (messages.size() >= std::size(sent) || all.size() < n)
            break;
    }
    in->cancelCallback();
    ASSERT_EQ(messages.size(), std::size(sent));

    MonitorRouting routing[SENSOR_COUNT] = {{c.breath.channel, c.breath.message, c.breath.cc},
                                            {c.bite.channel, c.bite.message, c.bite.cc}};
    for (size_t k = 0; k < std::size(sent); ++k) {
        const SensorUpload& upload = sent[k].sensor ? bite : breath;
        MonitorReading reading = ClassifyMidiInput(messages[k].data(), messages[k].size(), routing);
        EXPECT_EQ(reading.sensor, sent[k].sensor) << "message " << k;
        EXPECT_EQ(reading.value, upload.table[sent[k].raw])
            << "message " << k << ": raw " << sent[k].raw;
    }
}

INSTANTIATE_TEST_SUITE_P(MessageTypes, LinkReadings,
                         testing::Values(ReadingCase{"ControlChangeAndAftertouch",
                                                     {0, 2, MSG_CONTROL_CHANGE, 9},
                                                     {0, 1, MSG_AFTERTOUCH, 9}},
                                         ReadingCase{"PitchBendUpAndControlChange",
                                                     {3, 2, MSG_PITCH_BEND_UP, 9},
                                                     {3, 1, MSG_CONTROL_CHANGE, 9}},
                                         ReadingCase{"PitchBendDownAndControlChange",
                                                     {15, 2, MSG_PITCH_BEND_DOWN, 9},
                                                     {15, 74, MSG_CONTROL_CHANGE, 9}},
                                         ReadingCase{"PitchBendBothAndAftertouch",
                                                     {9, 2, MSG_PITCH_BEND_BOTH, 9},
                                                     {10, 1, MSG_AFTERTOUCH, 9}},
                                         ReadingCase{"AftertouchAndPitchBendDown",
                                                     {0, 2, MSG_AFTERTOUCH, 9},
                                                     {0, 1, MSG_PITCH_BEND_DOWN, 9}}),
                         [](const testing::TestParamInfo<ReadingCase>& info) {
                             return info.param.label;
                         });

TEST_F(LinkEndToEnd, SweepPlaysRisingAndFallingBreathReadings)
{
    std::string name = UniqueName();
    auto vc = StartController(name, {"--sweep"});
    InputCollector collector;
    std::unique_ptr<MidiInput> in = midi->makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE);
    in->setCallback(&InputCollector::Callback, &collector);
    int port = FindInputPort(*midi, name, "jack:" + name);
    ASSERT_GE(port, 0);
    in->openPort(static_cast<unsigned>(port), INPUT_PORT_NAME);

    // Factory settings: straight table, Control Change 2 on channel 1.
    MonitorRouting routing[SENSOR_COUNT] = {{0, MSG_CONTROL_CHANGE, 2}, {0, MSG_CONTROL_CHANGE, 1}};
    auto messages = collector.waitFor(20);
    in->cancelCallback();
    ASSERT_GE(messages.size(), 20u);
    int rises = 0;
    int previous = -1;
    for (const auto& m : messages) {
        MonitorReading reading = ClassifyMidiInput(m.data(), m.size(), routing);
        ASSERT_EQ(reading.sensor, 0);
        if (previous >= 0 && reading.value == previous + 1)
            ++rises;
        previous = reading.value;
    }
    EXPECT_GE(rises, 15) << "a sweep rises one step at a time";
}

TEST_F(LinkEndToEnd, SecondControllerWithTheSameNameIsRefused)
{
    std::string name = UniqueName();
    auto first = StartController(name);
    VirtualControllerProcess second({"--api", "jack", "--name", name});
    std::string error;
    EXPECT_FALSE(second.waitReady(error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(second.finish(), 1);
}

} // namespace
