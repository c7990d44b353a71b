// The monitor without a display: what it takes from the MIDI stream (hostile input too), the
// rules it keeps in time (through a clock the test moves), the summary of playing, and the
// connection watch's decisions. Messages come in through the MIDI library's callback as the fake
// MIDI system delivers them.
#include "session/Monitor.h"

#include "link/LogCapture.h"
#include "session/Session.h"
#include "support/FakeHid.h"
#include "support/FakeMidiSystem.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <memory>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

const std::string PATH = "/sys/devices/usb1/1-2";
const std::string NAME = "Breath Controller 3.1-17000001";
const std::vector<FakePort> PORTS = {{"Breath Controller:Breath Controller MIDI 1 24:0", PATH}};

struct CountingWaker : MonitorWaker
{
    std::atomic<int> wakes{0};
    void WakeMonitor() override { ++wakes; }
};

class MonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        plugIn();
        midi.friendlyNames[PATH] = NAME;
        wxStringInputStream empty("");
        config = std::make_unique<wxFileConfig>(empty);
        session = std::make_unique<Session>(*config, midi);
        session->ChooseController(wxString::FromUTF8(NAME), wxString::FromUTF8(PATH));
        session->ControllerIdentified(true);
        monitor = std::make_unique<Monitor>(*session, midi, hid, clock);
        monitor->SetWaker(&waker);
        monitor->SetReporter([this](WatchOutcome outcome) { told.push_back(outcome); });
        monitor->UseController();
    }

    void plugIn() { midi.inputs = midi.outputs = PORTS; }
    void unplug() { midi.inputs.clear(), midi.outputs.clear(); }
    void enable()
    {
        std::string error;
        ASSERT_EQ(MonitorStart::Enabled, monitor->Enable(error)) << error;
    }
    void deliver(const std::vector<Bytes>& messages)
    {
        for (const Bytes& message : messages)
            ASSERT_TRUE(midi.deliver(message));
    }
    // The sensors' readings taken, in order: "breath 10", "bite 20", "none" for a message that
    // matches no sensor.
    std::vector<std::string> take()
    {
        monitor->Take(taken);
        std::vector<std::string> readings;
        for (const MonitorEvent& event : taken.events)
            readings.push_back(event.sensor < 0 ? "none"
                                                : std::string(event.sensor == 0 ? "breath "
                                                                                : "bite ") +
                                                      std::to_string(event.value));
        return readings;
    }

    FakeMidiSystem midi;
    FakeHidApi hid;
    TestClock clock;
    CountingWaker waker;
    std::vector<WatchOutcome> told;
    std::unique_ptr<wxFileConfig> config;
    std::unique_ptr<Session> session;
    std::unique_ptr<Monitor> monitor;
    MonitorTake taken;
    LogCapture log;
};

// Breath on Control Change 2, bite on Control Change 1, both on channel 1 (the defaults).
TEST_F(MonitorTest, HostileInputNeverBlocksLaterReadings)
{
    const struct
    {
        const char* what;
        std::vector<Bytes> stream;
        std::vector<std::string> readings;
        bool malformed;
    } cases[] = {
        {"a SysEx that never ends", {{0xF0, 0x01, 0x02}, {0xB0, 2, 10}, {0xB0, 1, 20}},
         {"breath 10", "bite 20"}, true},
        {"a SysEx that ends", {{0xF0, 0x01, 0x02, 0xF7}, {0xB0, 2, 10}}, {"breath 10"}, false},
        {"a SysEx in pieces, a clock inside",
         {{0xF0, 0x01}, {0x02, 0x03}, {0xF8}, {0x04, 0xF7}, {0xB0, 2, 11}},
         {"breath 11"},
         false},
        {"a SysEx ended by a lone F7", {{0xF0, 0x01}, {0xF7}, {0xB0, 2, 12}}, {"breath 12"}, false},
        {"a data byte above 0x7F", {{0xB0, 2, 0x82}, {0xB0, 0x82, 5}, {0xB0, 2, 13}},
         {"breath 13"},
         true},
        {"data without a status", {{0x40, 0x41}, {0xB0, 1, 14}}, {"bite 14"}, true},
        {"pitch bend with a data byte above 0x7F", {{0xE0, 0x90, 0x40}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        enable();
        deliver(c.stream);
        EXPECT_EQ(c.readings, take());
        EXPECT_EQ(c.malformed, taken.malformed);
        // Said once per monitor mode: more of the same is quietly left out.
        deliver(c.stream);
        EXPECT_EQ(c.readings, take());
        EXPECT_FALSE(taken.malformed);
        monitor->Disable();
    }
}

TEST_F(MonitorTest, ReadingsWakeTheTakerOnceAndWaitInBoundedMemory)
{
    enable();
    deliver({{0xB0, 2, 1}, {0xB0, 2, 2}, {0xB0, 1, 3}});
    EXPECT_EQ(1, waker.wakes.load()) << "a burst is one wake-up";
    EXPECT_EQ((std::vector<std::string>{"breath 1", "breath 2", "bite 3"}), take());
    EXPECT_EQ(2, taken.latestReading[0]);
    EXPECT_EQ(3, taken.latestReading[1]);
    deliver({{0xB0, 2, 4}});
    EXPECT_EQ(2, waker.wakes.load()) << "taken: the next reading wakes again";

    // A taker that does not keep up: the oldest go, counted; the newest are kept.
    take();
    const size_t flood = Monitor::WAITING_LIMIT + 10;
    for (size_t i = 0; i < flood; ++i)
        ASSERT_TRUE(midi.deliver({0xB0, 2, static_cast<unsigned char>(i % 128)}));
    take();
    EXPECT_EQ(Monitor::WAITING_LIMIT, taken.events.size());
    EXPECT_EQ(10u, taken.dropped);
    EXPECT_EQ(int((flood - 1) % 128), taken.latestReading[0]);

    // Off: nothing that came before is taken later, and nothing comes while off.
    deliver({{0xB0, 2, 5}});
    monitor->Disable();
    EXPECT_FALSE(midi.deliver({0xB0, 2, 6}));
    enable();
    EXPECT_TRUE(take().empty());
}

// Readings for no sensor, and none for ours, for about a second mean the controller holds other
// settings: the session hears of it each time, the hint is given once per plug-in.
TEST_F(MonitorTest, ForeignReadingsForASecondGiveTheHintOnce)
{
    session->Upload();
    ASSERT_EQ(ControllerHolds::WindowSettings, session->Holds());
    enable();
    const Bytes foreign = {0xB0, 7, 64};
    deliver({foreign});
    take();
    clock.Advance(900ms);
    deliver({foreign});
    take();
    EXPECT_FALSE(taken.foreignHint) << "before the second is up";
    // One of ours between: the second starts again.
    deliver({{0xB0, 2, 30}});
    clock.Advance(200ms);
    deliver({foreign});
    take();
    EXPECT_FALSE(taken.foreignHint);
    EXPECT_EQ(ControllerHolds::WindowSettings, session->Holds());

    clock.Advance(1000ms);
    deliver({foreign});
    take();
    EXPECT_TRUE(taken.foreignHint);
    EXPECT_EQ(ControllerHolds::OwnSettings, session->Holds());
    EXPECT_EQ(3u, taken.foreignMessage.length);
    EXPECT_EQ(7, taken.foreignMessage.bytes[1]);

    clock.Advance(1000ms);
    deliver({foreign});
    clock.Advance(1000ms);
    deliver({foreign});
    take();
    EXPECT_FALSE(taken.foreignHint) << "given once";

    // A new plug-in: due again.
    monitor->UseController();
    enable();
    deliver({foreign});
    clock.Advance(1000ms);
    deliver({foreign});
    take();
    EXPECT_TRUE(taken.foreignHint);
}

TEST_F(MonitorTest, SummaryOfPlayingSinceMonitorModeBegan)
{
    // Breath reaches the top of its table (MIDI Max 127 on the straight default curve).
    enable();
    const struct
    {
        std::chrono::milliseconds after;
        Bytes message;
    } played[] = {
        {100ms, {0xB0, 2, 20}}, {10ms, {0xB0, 2, 127}}, {400ms, {0xB0, 2, 5}},
        {20ms, {0xB0, 2, 127}}, {0ms, {0xB0, 7, 99}}, // for no sensor: not counted
        {470ms, {0xB0, 1, 60}},
    };
    for (const auto& p : played) {
        clock.Advance(p.after);
        deliver({p.message});
        take();
    }
    clock.Advance(1000ms); // two seconds in all
    const std::array<SensorSummary, SENSOR_COUNT> summary = monitor->Summary();
    EXPECT_EQ(4u, summary[0].readings);
    EXPECT_DOUBLE_EQ(2.0, summary[0].perSecond);
    EXPECT_EQ(400ms, summary[0].longestGap);
    EXPECT_EQ(5, summary[0].lowest);
    EXPECT_EQ(127, summary[0].highest);
    EXPECT_EQ(2u, summary[0].reachedMax);
    EXPECT_EQ(1u, summary[1].readings);
    EXPECT_EQ(0ms, summary[1].longestGap);
    EXPECT_EQ(60, summary[1].lowest);
    EXPECT_EQ(0u, summary[1].reachedMax);

    EXPECT_EQ("Breath: 4 readings, 2.0 a second, longest gap 400 ms",
              DescribeSummary("Breath", summary[0]).readings);
    EXPECT_EQ("lowest 5, highest 127, at MIDI Max 2 times", DescribeSummary("Breath", summary[0]).range);
    EXPECT_EQ("Bite: no readings", DescribeSummary("Bite", SensorSummary()).readings);
    EXPECT_EQ("", DescribeSummary("Bite", SensorSummary()).range);

    // It stops with monitor mode and starts again with it.
    monitor->Disable();
    clock.Advance(2000ms);
    EXPECT_DOUBLE_EQ(2.0, monitor->Summary()[0].perSecond);
    enable();
    EXPECT_EQ(0u, monitor->Summary()[0].readings);
    EXPECT_EQ(-1, monitor->Summary()[0].lowest);
}

// Enabling over MIDI: a controller that is not there is said at once; a port that cannot be
// opened is tried three times; no input client outlives a failure.
TEST_F(MonitorTest, EnablingFindsThePortOrSaysWhy)
{
    std::string error;
    unplug();
    EXPECT_EQ(MonitorStart::NotFound, monitor->Enable(error));
    EXPECT_EQ(0, midi.inputOpens);
    EXPECT_FALSE(monitor->HasInput());

    plugIn();
    midi.inputOpenFailures = 3;
    EXPECT_EQ(MonitorStart::OpenFailed, monitor->Enable(error));
    EXPECT_EQ(0, midi.inputOpenFailures);
    EXPECT_FALSE(monitor->HasInput());

    midi.inputOpenFailures = 2;
    EXPECT_EQ(MonitorStart::Enabled, monitor->Enable(error));
    EXPECT_TRUE(monitor->Enabled());
    EXPECT_FALSE(monitor->Polled());

    monitor->Disable();
    midi.inputCreateError = "no sequencer";
    EXPECT_EQ(MonitorStart::NoMidiSystem, monitor->Enable(error));
    EXPECT_EQ("no sequencer", error);
}

// The watch looks by the clock only where nothing else would tell it that the controller went:
// monitor mode off (presence), an input whose MIDI system announces no ports, a HID controller.
TEST_F(MonitorTest, WatchesByTheClockOnlyWhereNoAnnouncementTells)
{
    EXPECT_TRUE(monitor->WatchesByClock()) << "monitor mode off";
    enable();
    EXPECT_TRUE(monitor->WatchesByClock()) << "an input that hears no announcements";
    monitor->Disable();

    midi.inputAnnouncesPorts = true;
    enable();
    EXPECT_FALSE(monitor->WatchesByClock());
    const int wakes = waker.wakes;
    unplug();
    ASSERT_TRUE(midi.announcePorts());
    EXPECT_EQ(wakes + 1, waker.wakes);
    monitor->Take(taken);
    EXPECT_TRUE(taken.portsChanged);
    EXPECT_EQ(WatchOutcome::Lost, monitor->Watch());
    EXPECT_TRUE(monitor->WatchesByClock()) << "monitor mode ended with the controller's going";
    plugIn();
    EXPECT_EQ(WatchOutcome::Resumed, monitor->Watch());
    EXPECT_FALSE(monitor->WatchesByClock());
    monitor->Disable();

    // Over HID the controller is queried, which no announcement replaces.
    midi.hidPaths[PATH] = "/dev/hidraw3";
    hid.add("/dev/hidraw3");
    monitor->UseController();
    enable();
    ASSERT_TRUE(monitor->Polled());
    EXPECT_TRUE(monitor->WatchesByClock());
}

// Monitor mode that the controller's going ended comes back with it, over MIDI and over HID;
// switched off by the player, it does not.
TEST_F(MonitorTest, MonitorModeComesBackWithTheController)
{
    enable();
    unplug();
    EXPECT_EQ(WatchOutcome::Lost, monitor->Watch());
    EXPECT_FALSE(monitor->Enabled());
    EXPECT_EQ(ControllerHolds::NotPluggedIn, session->Holds());
    EXPECT_EQ(WatchOutcome::Nothing, monitor->Watch()) << "still away";
    plugIn();
    EXPECT_EQ(WatchOutcome::Resumed, monitor->Watch());
    EXPECT_TRUE(monitor->Enabled());
    EXPECT_EQ((std::vector<WatchOutcome>{WatchOutcome::Lost, WatchOutcome::Resumed}), told);
    deliver({{0xB0, 2, 9}});
    EXPECT_EQ((std::vector<std::string>{"breath 9"}), take());

    monitor->Disable();
    unplug();
    EXPECT_EQ(WatchOutcome::Nothing, monitor->Watch());
    plugIn();
    EXPECT_EQ(WatchOutcome::Nothing, monitor->Watch());
    EXPECT_FALSE(monitor->Enabled());

    // Over HID: the interface stops answering, then opens and answers again.
    const std::string hidPath = "/dev/hidraw3";
    midi.hidPaths[PATH] = hidPath;
    const std::shared_ptr<FakeHidState> device = hid.add(hidPath);
    monitor->UseController();
    enable();
    EXPECT_TRUE(monitor->Polled());
    device->present = false;
    EXPECT_EQ(WatchOutcome::HidGoneMonitoring, monitor->Watch());
    EXPECT_FALSE(monitor->Enabled());
    EXPECT_EQ(WatchOutcome::Nothing, monitor->Watch());
    device->present = true;
    EXPECT_EQ(WatchOutcome::Resumed, monitor->Watch());
    EXPECT_TRUE(monitor->Polled());
    device->reply[0] = 77;
    device->reply[4] = 1;
    EXPECT_TRUE(monitor->PollHid());
    EXPECT_EQ((std::vector<std::string>{"breath 77"}), take());
}
} // namespace
