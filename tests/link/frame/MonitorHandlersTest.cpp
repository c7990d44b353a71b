// Monitor mode and the connection watch, run by the main window against the fake MIDI system and
// the fake HID library. Readings arrive on a thread of their own, as the MIDI library's do.
#include "FrameFixture.h"


#include "plot/HistoryStrip.h"
#include "plot/PlotScale.h"
#include "plot/tfPlot.h"
#include "support/GuiTestUtil.h"
#include "support/ModalAnswer.h"
#include "ui/CalibrationDialog.h"
#include "support/TestClock.h"
#include "ui/GtkAccess.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <wx/dcclient.h>

namespace {
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string MIDI_ENABLED =
    "Monitor enabled. Other programs can read the breath controller at the same time: the ALSA "
    "sequencer gives its readings to every program that connects to it";
const std::string ENABLE_FAILED = "Error: failed to enable monitor";
const std::string ANOTHER_PROGRAM = "Another program may be already using the controller. If "
                                    "this is the case, please close it and try again ";
const std::string MIDI_LOST = "Controller disconnected. Monitor mode disabled";

// Delivers the messages from a thread of its own, as the MIDI library's input thread would,
// retrying while the port is momentarily closed (the watch reopens it).
void DeliverFromThread(FakeMidiSystem& midi, const std::vector<std::vector<unsigned char>>& all)
{
    std::thread sender([&] {
        for (const auto& message : all) {
            const auto end = std::chrono::steady_clock::now() + 2s;
            while (!midi.deliver(message) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
        }
    });
    sender.join();
}

// Marker position of a series in steps of 1/127.
int MarkerX(tfPlot* plot, int series)
{
    return int(std::lround(plot->GetMarkerX(series) * 127));
}
int MarkerY(tfPlot* plot, int series)
{
    return int(std::lround(plot->GetMarkerY(series) * 127));
}
} // namespace

class MonitorTest : public FrameTest
{
protected:
    void EnableMidiMonitor()
    {
        probe().click(ID_MONITOR);
        ASSERT_TRUE(probe().monitorEnabled());
    }
};

TEST_F(MonitorTest, EnablingAndDisablingWithAMidiController)
{
    BuildWith(BITE_CONTROLLER);
    EXPECT_EQ("Enable Monitor", MonitorLabel());
    EXPECT_FALSE(midi.inputOpen());
    // No input client while monitor mode is off: nothing to wake an idle program.
    EXPECT_FALSE(probe().hasMidiIn());

    size_t mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_TRUE(probe().monitorEnabled());
    EXPECT_EQ(1, midi.inputsMade);
    EXPECT_EQ((Lines{MIDI_ENABLED}), LogSince(mark));
    EXPECT_EQ("Monitor enabled", Status());
    EXPECT_EQ("Disable Monitor", MonitorLabel());
    // The open sequence: open, close, open.
    EXPECT_TRUE(midi.inputOpen());
    EXPECT_EQ(2, midi.inputOpens);
    EXPECT_EQ(1, midi.inputCloses);
    // Readings wake the window as they come: no poll runs for a MIDI controller.
    EXPECT_FALSE(probe().monitorTimer().IsRunning());

    mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_FALSE(probe().monitorEnabled());
    EXPECT_EQ((Lines{"Monitor disabled"}), LogSince(mark));
    EXPECT_EQ("Ready", Status());
    EXPECT_EQ("Enable Monitor", MonitorLabel());
    EXPECT_FALSE(midi.inputOpen());
    EXPECT_FALSE(probe().monitorTimer().IsRunning());
    EXPECT_FALSE(probe().hasMidiIn());
}

// Each sensor's Control Change, sent from another thread, shows on that sensor's curve at the
// next poll.
TEST_F(MonitorTest, ReadingsFromTheInputThreadReachThePlot)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    tfPlot* plot = probe().plot();

    DeliverFromThread(midi, {{0xB0, 2, 64}});
    ASSERT_TRUE(PumpUntil([&] { return plot->IsMarkerShown(0); }));
    EXPECT_EQ(64, MarkerX(plot, 0)); // the straight default curve: point 64
    EXPECT_EQ(64, MarkerY(plot, 0));
    EXPECT_FALSE(plot->IsMarkerShown(1));
    // A screen reader hears the reading as the plot's name.
    EXPECT_EQ("Response curves: Breath: in 64, out 64", GetAccessibleName(plot));

    DeliverFromThread(midi, {{0xB0, 1, 127}});
    ASSERT_TRUE(PumpUntil([&] { return plot->IsMarkerShown(1); }));
    EXPECT_EQ(127, MarkerX(plot, 1));
    EXPECT_EQ(127, MarkerY(plot, 1));
    EXPECT_EQ("Response curves: Breath: in 64, out 64; Bite: in 127, out 127",
              GetAccessibleName(plot));

    // Not a reading of either sensor: another controller number, another channel.
    DeliverFromThread(midi, {{0xB0, 3, 10}, {0xB1, 2, 10}});
    PumpFor(50ms);
    EXPECT_EQ(64, MarkerY(plot, 0));
    EXPECT_EQ(127, MarkerY(plot, 1));
}

// A System Exclusive message that never ends, and a value above 127, hold up no reading after
// them: the marker moves on, and the log says once that the controller sent malformed data.
TEST_F(MonitorTest, HostileInputHoldsUpNoReading)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    tfPlot* plot = probe().plot();
    const size_t mark = LogMark();
    DeliverFromThread(midi, {{0xF0, 0x01, 0x02}, {0xB0, 2, 0xC0}, {0xB0, 2, 30}});
    ASSERT_TRUE(PumpUntil([&] { return plot->IsMarkerShown(0) && MarkerY(plot, 0) == 30; }));
    for (unsigned char value = 31; value <= 40; ++value)
        DeliverFromThread(midi, {{0xF0, 0x7E}, {0xB0, 2, value}});
    ASSERT_TRUE(PumpUntil([&] { return MarkerY(plot, 0) == 40; }));
    EXPECT_EQ((Lines{ControllerShortName(BITE_CONTROLLER) +
                     " sent malformed MIDI data (a System Exclusive message that does not end, or "
                     "a value above 127); it is left out and the readings after it are shown"}),
              LogSince(mark));
}

// A reading is located among the output table: here the breath curve reaches the top at a third of
// the input range (Sensor Max 500), so the table climbs in steps of two or three and then stays
// at 127.
TEST_F(MonitorTest, ReadingsAreLocatedOnTheCurve)
{
    SetConfig("Breath Sensor Max", 500L);
    BuildWith(BITE_CONTROLLER);
    ASSERT_EQ(62, probe().outputTable(0)[31]);
    ASSERT_EQ(65, probe().outputTable(0)[32]);
    ASSERT_EQ(127, probe().outputTable(0)[63]);
    ASSERT_EQ(127, probe().outputTable(0)[64]);
    tfPlot* plot = probe().plot();

    const struct
    {
        unsigned value;
        int x, y; // in steps of 1/127
        int hideMs;
    } cases[] = {
        {0, 0, 0, 400},    // at the low end
        {63, 31, 63, 800}, // a third of the way from point 31 to 32
        {64, 32, 64, 800}, // two thirds
        {65, 32, 65, 800}, // on point 32
        {127, 63, 127, 400}, // the high end: where the flat run starts, not point 127
    };
    for (const auto& c : cases) {
        probe().markerTimer(0).Stop();
        probe().watchTimer().Stop();
        frame->ShowMonitorValue(0, c.value);
        EXPECT_TRUE(plot->IsMarkerShown(0)) << c.value;
        EXPECT_EQ(c.x, MarkerX(plot, 0)) << c.value;
        EXPECT_EQ(c.y, MarkerY(plot, 0)) << c.value;
        EXPECT_EQ(c.hideMs, probe().markerTimer(0).GetInterval()) << c.value;
        EXPECT_TRUE(probe().markerTimer(0).IsOneShot());
        EXPECT_TRUE(probe().watchTimer().IsRunning()) << "every shown reading re-arms the watch";
    }
}

TEST_F(MonitorTest, MarkerHidesAfterItsTime)
{
    BuildWith(BITE_CONTROLLER);
    tfPlot* plot = probe().plot();
    const struct
    {
        unsigned value;
        int hideMs;
    } cases[] = {{127, 400}, {50, 800}};
    for (const auto& c : cases) {
        const auto shown = std::chrono::steady_clock::now();
        frame->ShowMonitorValue(0, c.value);
        ASSERT_TRUE(plot->IsMarkerShown(0));
        ASSERT_TRUE(PumpUntil([&] { return !plot->IsMarkerShown(0); }, 5s)) << c.value;
        EXPECT_EQ("Response curves", GetAccessibleName(plot)) << "the hidden reading is still read";
        const auto after = std::chrono::steady_clock::now() - shown;
        EXPECT_GE(after, std::chrono::milliseconds(c.hideMs - 15)) << c.value;
    }
}

// Readings that come together wake the window once: only the newest of each sensor is shown, and
// once.
TEST_F(MonitorTest, ReadingsCoalesceToTheNewest)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    tfPlot* plot = probe().plot();

    DeliverFromThread(midi, {{0xB0, 2, 10}, {0xB0, 2, 90}, {0xB0, 1, 20}});
    EXPECT_EQ(3u, probe().monitor().Waiting());
    EXPECT_FALSE(plot->IsMarkerShown(0)) << "shown before the GUI thread's turn";

    ASSERT_TRUE(PumpUntil([&] { return plot->IsMarkerShown(1); }));
    EXPECT_EQ(90, MarkerY(plot, 0));
    EXPECT_EQ(20, MarkerY(plot, 1));
    EXPECT_EQ(0u, probe().monitor().Waiting());

    // Nothing new: the next turns show nothing (the marker stays hidden once hidden).
    plot->HideMarker(0);
    PumpFor(50ms);
    EXPECT_FALSE(plot->IsMarkerShown(0));
}

// A reading that arrived before monitor mode was switched off never shows after it is on again.
TEST_F(MonitorTest, NoStaleReadingAfterDisableAndEnable)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    DeliverFromThread(midi, {{0xB0, 2, 77}}); // waits: the GUI thread has not had its turn
    ASSERT_EQ(1u, probe().monitor().Waiting());

    probe().click(ID_MONITOR);
    EXPECT_EQ(0u, probe().monitor().Waiting());
    // While off, the port is closed and nothing is stored.
    EXPECT_FALSE(midi.deliver({0xB0, 2, 33}));

    probe().click(ID_MONITOR);
    ASSERT_TRUE(probe().monitorEnabled());
    PumpFor(200ms);
    EXPECT_FALSE(probe().plot()->IsMarkerShown(0));
}

// The bite sensor's readings on a controller without one: nothing is shown, and the watch is not
// re-armed by them.
TEST_F(MonitorTest, BiteReadingWithoutBiteSensorShowsNothing)
{
    BuildWith(BREATH_CONTROLLER);
    ASSERT_FALSE(probe().sensorPresent(1));
    frame->ShowMonitorValue(1, 50);
    EXPECT_FALSE(probe().plot()->IsMarkerShown(1));
    EXPECT_FALSE(probe().plot()->IsMarkerShown(0));
    EXPECT_FALSE(probe().watchTimer().IsRunning());
    EXPECT_FALSE(probe().markerTimer(1).IsRunning());

    frame->ShowMonitorValue(0, 50);
    EXPECT_TRUE(probe().plot()->IsMarkerShown(0));
    EXPECT_TRUE(probe().watchTimer().IsRunning());
}

// The port is found but cannot be opened: only the third failure is reported, with exactly one
// pair of lines.
TEST_F(MonitorTest, OpenFailuresAreReportedAfterTheThirdAttemptOnly)
{
    BuildWith(BITE_CONTROLLER);
    const struct
    {
        int failures;
        bool enabled;
    } cases[] = {{1, true}, {2, true}, {3, false}};
    for (const auto& c : cases) {
        if (probe().monitorEnabled())
            probe().click(ID_MONITOR);
        midi.inputOpenFailures = c.failures;
        const size_t mark = LogMark();
        probe().click(ID_MONITOR);
        EXPECT_EQ(0, midi.inputOpenFailures);
        EXPECT_EQ(c.enabled, probe().monitorEnabled()) << c.failures;
        EXPECT_EQ(c.enabled, midi.inputOpen()) << c.failures;
        if (c.enabled) {
            EXPECT_EQ((Lines{MIDI_ENABLED}), LogSince(mark)) << c.failures;
        } else {
            EXPECT_EQ((Lines{ENABLE_FAILED, ANOTHER_PROGRAM}), LogSince(mark));
        }
    }
    EXPECT_EQ("Enable Monitor", MonitorLabel());
    EXPECT_FALSE(probe().monitorTimer().IsRunning());
}

TEST_F(MonitorTest, EnablingWithoutTheControllerReportsItOnce)
{
    BuildWith(BITE_CONTROLLER);
    UnplugController();
    const size_t mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_EQ((Lines{BITE_UNPLUGGED}), LogSince(mark));
    EXPECT_FALSE(probe().monitorEnabled());
    EXPECT_EQ(0, midi.inputOpens);
}

// A second without readings: the watch closes the port and opens it again, saying nothing.
// A player who pauses: the watch finds the controller's port still there through the input
// object's own port list and leaves the open port alone, so nothing that arrives meanwhile is lost
// and the window is not held up.
TEST_F(MonitorTest, PauseInPlayingKeepsThePortAndLosesNoReading)
{
    BuildWith(BITE_CONTROLLER);

    // Monitor off: the watch only re-arms itself, and there is no input client at all.
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(0, midi.inputOpens);
    EXPECT_EQ(0, midi.inputsMade);
    EXPECT_TRUE(probe().watchTimer().IsRunning());

    EnableMidiMonitor();
    const int opens = midi.inputOpens, closes = midi.inputCloses, scans = midi.scansMade;
    // A reading that arrived just before the quiet second ended, not yet polled.
    DeliverFromThread(midi, {{0xB0, 2, 40}});
    const size_t mark = LogMark();
    const auto before = std::chrono::steady_clock::now();
    probe().fireTimer(ID_TIMER_WATCH);
    const auto blocked = std::chrono::steady_clock::now() - before;
    EXPECT_TRUE(LogSince(mark).empty());
    EXPECT_TRUE(probe().monitorEnabled());
    EXPECT_TRUE(midi.inputOpen());
    EXPECT_EQ(opens, midi.inputOpens) << "the port was reopened";
    EXPECT_EQ(closes, midi.inputCloses) << "the port was closed";
    EXPECT_EQ(scans, midi.scansMade) << "a client of its own for the check";
    EXPECT_EQ(1, midi.inputReconnects);
    EXPECT_LT(blocked, 16ms);
    EXPECT_TRUE(probe().watchTimer().IsRunning());

    // The reading from before the check is shown, and so is the next one.
    ASSERT_TRUE(PumpUntil([&] { return probe().plot()->IsMarkerShown(0); }));
    EXPECT_EQ(40, MarkerY(probe().plot(), 0));
    DeliverFromThread(midi, {{0xB0, 2, 90}});
    ASSERT_TRUE(PumpUntil([&] { return MarkerY(probe().plot(), 0) == 90; }));
}

// The controller came back under another port name (replaced, or the system renamed it): the
// watch opens the port where it is now, silently.
TEST_F(MonitorTest, WatchReopensARenamedPortSilently)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    midi.inputs[0].name += " (2)";
    const int opens = midi.inputOpens, closes = midi.inputCloses;
    const size_t mark = LogMark();
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_TRUE(LogSince(mark).empty());
    EXPECT_TRUE(probe().monitorEnabled());
    EXPECT_TRUE(midi.inputOpen());
    EXPECT_EQ(opens + 2, midi.inputOpens);
    EXPECT_EQ(closes + 2, midi.inputCloses);
    EXPECT_TRUE(probe().watchTimer().IsRunning());

    // The reopened port delivers again, and a later pause leaves it alone.
    DeliverFromThread(midi, {{0xB0, 2, 40}});
    ASSERT_TRUE(PumpUntil([&] { return probe().plot()->IsMarkerShown(0); }));
    EXPECT_EQ(40, MarkerY(probe().plot(), 0));
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(opens + 2, midi.inputOpens);
}

TEST_F(MonitorTest, WatchEndsMonitorModeWhenTheControllerIsLost)
{
    const struct
    {
        const char* what;
        bool unplug;
        int openFailures;
        Lines lines;
    } cases[] = {
        {"unplugged", true, 0, {MIDI_LOST}},
        {"renamed port cannot be opened", false, 3,
         {"Error communicating with controller", MIDI_LOST}},
    };
    BuildWith(BITE_CONTROLLER);
    const auto ports = std::make_pair(midi.inputs, midi.outputs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        midi.inputs = ports.first;
        midi.outputs = ports.second;
        EnableMidiMonitor();
        if (c.unplug)
            UnplugController();
        else
            midi.inputs[0].name += " (2)";
        midi.inputOpenFailures = c.openFailures;
        const size_t mark = LogMark();
        probe().fireTimer(ID_TIMER_WATCH);
        EXPECT_EQ(c.lines, LogSince(mark));
        EXPECT_FALSE(probe().monitorEnabled());
        EXPECT_FALSE(midi.inputOpen());
        EXPECT_FALSE(probe().hasMidiIn()) << "the input client outlived monitor mode";
        EXPECT_FALSE(probe().monitorTimer().IsRunning());
        EXPECT_EQ("Ready", Status());
        EXPECT_EQ("Enable Monitor", MonitorLabel());
        EXPECT_EQ(0, midi.inputOpenFailures);
    }
}

// Monitor mode that ended because the controller was unplugged comes back when it is plugged in
// again, and readings flow at once; monitor mode the player switched off stays off.
TEST_F(MonitorTest, MonitorModeComesBackWithTheController)
{
    BuildWith(BITE_CONTROLLER);
    const auto ports = std::make_pair(midi.inputs, midi.outputs);
    EnableMidiMonitor();
    UnplugController();
    probe().fireTimer(ID_TIMER_WATCH);
    ASSERT_FALSE(probe().monitorEnabled());

    // Still away: nothing happens, silently.
    size_t mark = LogMark();
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_TRUE(LogSince(mark).empty());
    EXPECT_FALSE(probe().monitorEnabled());

    midi.inputs = ports.first;
    midi.outputs = ports.second;
    mark = LogMark();
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ((Lines{"Breath Controller 3.1 plugged in; it holds its own settings until you send "
                     "yours",
                     "Controller back. Monitor enabled"}),
              LogSince(mark));
    EXPECT_TRUE(probe().monitorEnabled());
    EXPECT_EQ("Monitor enabled", Status());
    EXPECT_EQ("Disable Monitor", MonitorLabel());
    DeliverFromThread(midi, {{0xB0, 2, 50}});
    ASSERT_TRUE(PumpUntil([&] { return probe().plot()->IsMarkerShown(0); }));
    EXPECT_EQ(50, MarkerY(probe().plot(), 0));

    // Switched off by the player, then unplugged and back: it stays off.
    probe().click(ID_MONITOR);
    UnplugController();
    probe().fireTimer(ID_TIMER_WATCH);
    midi.inputs = ports.first;
    midi.outputs = ports.second;
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_FALSE(probe().monitorEnabled());
    EXPECT_FALSE(midi.inputOpen());
}

// Where the MIDI system announces ports coming and going, monitor mode runs no watch by the
// clock: a quiet controller wakes nothing, and its going is heard from the announcement. With
// monitor mode off, presence is looked at by the clock again.
TEST_F(MonitorTest, AnnouncedPortsReplaceTheWatchByTheClock)
{
    midi.inputAnnouncesPorts = true;
    BuildWith(BITE_CONTROLLER);
    const auto ports = std::make_pair(midi.inputs, midi.outputs);
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_TRUE(probe().watchTimer().IsRunning()) << "presence, monitor mode off";

    EnableMidiMonitor();
    EXPECT_FALSE(probe().watchTimer().IsRunning());
    DeliverFromThread(midi, {{0xB0, 2, 40}});
    ASSERT_TRUE(PumpUntil([&] { return probe().plot()->IsMarkerShown(0); }));
    EXPECT_FALSE(probe().watchTimer().IsRunning()) << "a reading re-armed the watch";

    size_t mark = LogMark();
    UnplugController();
    ASSERT_TRUE(midi.announcePorts());
    ASSERT_TRUE(PumpUntil([&] { return !probe().monitorEnabled(); }));
    EXPECT_EQ((Lines{MIDI_LOST}), LogSince(mark));
    EXPECT_TRUE(probe().watchTimer().IsRunning()) << "nothing would see the controller come back";

    midi.inputs = ports.first;
    midi.outputs = ports.second;
    probe().fireTimer(ID_TIMER_WATCH);
    ASSERT_TRUE(probe().monitorEnabled());
    EXPECT_FALSE(probe().watchTimer().IsRunning());

    probe().click(ID_MONITOR);
    EXPECT_TRUE(probe().watchTimer().IsRunning());
}

// With monitor mode off, where the MIDI system announces ports coming and going, presence is
// heard: after the first look opens the listener nothing is looked at by the clock, and an
// unplug or a replug is noted as soon as it is announced (on the MIDI system's thread). A HID controller is still looked at by the clock.
TEST_F(MonitorTest, PresenceIsHeardWithMonitorModeOff)
{
    midi.watchAnnouncesPorts = true;
    BuildWith(BITE_CONTROLLER);
    const auto ports = std::make_pair(midi.inputs, midi.outputs);
    const auto announce = [&] {
        bool heard = false;
        std::thread system([&] { heard = midi.announcePorts(); });
        system.join();
        return heard;
    };
    const auto holds = [&] {
        return frame->GetStatusBar()->GetStatusText(1).ToStdString(wxConvUTF8);
    };
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(1, midi.watchesMade);
    EXPECT_FALSE(probe().watchTimer().IsRunning());

    UnplugController();
    ASSERT_TRUE(announce());
    ASSERT_TRUE(PumpUntil([&] { return holds() == "Breath Controller 3.1 \u2014 not plugged in"; }));
    EXPECT_FALSE(probe().watchTimer().IsRunning());

    midi.inputs = ports.first;
    midi.outputs = ports.second;
    const size_t mark = LogMark();
    ASSERT_TRUE(announce());
    ASSERT_TRUE(PumpUntil([&] { return !LogSince(mark).empty(); }));
    EXPECT_EQ((Lines{"Breath Controller 3.1 plugged in; it holds its own settings until you send "
                     "yours"}),
              LogSince(mark));
    EXPECT_FALSE(probe().watchTimer().IsRunning());
    EXPECT_FALSE(probe().monitorEnabled());

    // Monitor mode reads through an input that hears nothing here: the clock again, until it
    // ends and the next look listens once more.
    EnableMidiMonitor();
    EXPECT_TRUE(probe().watchTimer().IsRunning());
    probe().click(ID_MONITOR);
    ASSERT_FALSE(probe().monitorEnabled());
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(2, midi.watchesMade);
    EXPECT_FALSE(probe().watchTimer().IsRunning());

    // The MIDI server went away with the listener: the clock again.
    midi.watchListening = false;
    ASSERT_TRUE(announce());
    ASSERT_TRUE(PumpUntil([&] { return probe().watchTimer().IsRunning(); }));
}

TEST_F(MonitorTest, PresenceOfAHidControllerIsLookedAtByTheClock)
{
    midi.watchAnnouncesPorts = true;
    BuildWith(BITE_CONTROLLER, "usb:1-2", "/dev/hidraw7");
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_TRUE(probe().watchTimer().IsRunning());
    EXPECT_EQ(0, midi.watchesMade);
}

// The watch also tolerates a port that fails once and opens at the next attempt.
TEST_F(MonitorTest, WatchRetriesWithinOneRun)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    midi.inputs[0].name += " (2)";
    midi.inputOpenFailures = 2;
    const size_t mark = LogMark();
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_TRUE(LogSince(mark).empty());
    EXPECT_TRUE(probe().monitorEnabled());
    EXPECT_TRUE(midi.inputOpen());
}

// ---- A controller with a HID interface ---------------------------------------------------------

class HidMonitorTest : public MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        BuildWith(BITE_CONTROLLER, "usb:1-2", "/dev/hidraw3");
        device = hid.devices.at("/dev/hidraw3");
        ASSERT_EQ(wxString("/dev/hidraw3"), probe().hidPath());
        ASSERT_TRUE(probe().hidOpen());
    }
    void Reply(std::initializer_list<unsigned char> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), device->reply);
    }
    std::shared_ptr<FakeHidState> device;
};

TEST_F(HidMonitorTest, QueriesTheDeviceInsteadOfOpeningTheMidiPort)
{
    size_t mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_TRUE(probe().monitorEnabled());
    EXPECT_EQ((Lines{"Monitor enabled"}), LogSince(mark));
    EXPECT_EQ("Monitor enabled", Status());
    EXPECT_EQ("Disable Monitor", MonitorLabel());
    EXPECT_EQ(0, midi.inputOpens);
    EXPECT_EQ(1, device->queries);

    // Only the sensors whose flag byte is set have a new reading.
    Reply({40, 99, 0, 0, 1, 0, 0, 0});
    probe().fireTimer(ID_TIMER_MONITOR);
    EXPECT_EQ(40, MarkerY(probe().plot(), 0));
    EXPECT_FALSE(probe().plot()->IsMarkerShown(1));
    Reply({41, 99, 0, 0, 0, 7, 0, 0});
    probe().fireTimer(ID_TIMER_MONITOR);
    EXPECT_EQ(40, MarkerY(probe().plot(), 0));
    EXPECT_EQ(99, MarkerY(probe().plot(), 1));

    // A poll that times out is ignored; the watch deals with lost devices.
    device->timeOut = true;
    mark = LogMark();
    probe().fireTimer(ID_TIMER_MONITOR);
    EXPECT_TRUE(LogSince(mark).empty());
    EXPECT_TRUE(probe().monitorEnabled());
    device->timeOut = false;

    mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_FALSE(probe().monitorEnabled());
    EXPECT_EQ((Lines{"Monitor disabled"}), LogSince(mark));
    EXPECT_TRUE(probe().hidOpen()) << "the device stays open for the watch";
    EXPECT_EQ(0, midi.inputOpens);
}

TEST_F(HidMonitorTest, DeviceThatDoesNotAnswerIsNotFound)
{
    device->timeOut = true;
    const size_t mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_EQ((Lines{BITE_UNPLUGGED}), LogSince(mark));
    EXPECT_FALSE(probe().monitorEnabled());
    EXPECT_FALSE(probe().hidOpen());
    EXPECT_EQ(0, device->openDevices);

    // Closed: the button reports the same without asking anything.
    const int queries = device->queries;
    probe().click(ID_MONITOR);
    EXPECT_EQ(queries, device->queries);
    EXPECT_EQ(2, Count(LogSince(mark), BITE_UNPLUGGED)) << "each press is answered";
}

TEST_F(HidMonitorTest, WatchNoticesTheDeviceGoingAndComing)
{
    const struct
    {
        bool monitoring;
        Lines lost;
    } cases[] = {{true, {"Controller disconnected", "Monitor mode disabled"}},
                 {false, {"Controller disconnected"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitoring ? "monitoring" : "not monitoring");
        if (c.monitoring)
            probe().click(ID_MONITOR);
        ASSERT_EQ(c.monitoring, probe().monitorEnabled());

        // An answering device: the watch leaves everything as it is.
        size_t mark = LogMark();
        probe().fireTimer(ID_TIMER_WATCH);
        EXPECT_TRUE(LogSince(mark).empty());
        EXPECT_EQ(c.monitoring, probe().monitorEnabled());

        device->present = false;
        mark = LogMark();
        probe().fireTimer(ID_TIMER_WATCH);
        EXPECT_EQ(c.lost, LogSince(mark));
        EXPECT_EQ("Ready", Status());
        EXPECT_FALSE(probe().monitorEnabled());
        EXPECT_FALSE(probe().monitorTimer().IsRunning());
        EXPECT_FALSE(probe().hidOpen());
        EXPECT_EQ(0, device->openDevices);
        // What it held went with it.
        EXPECT_EQ(ControllerHolds::NotPluggedIn, probe().session().Holds());

        // Still gone: trying to open it again is silent.
        mark = LogMark();
        probe().fireTimer(ID_TIMER_WATCH);
        EXPECT_TRUE(LogSince(mark).empty());

        device->present = true;
        probe().fireTimer(ID_TIMER_WATCH);
        // Back, it holds the settings it powered up with; monitor mode, which ended with its
        // going, comes back with it.
        Lines back = {"Controller connected", "Breath Controller 3.1 plugged in; it holds its own "
                                              "settings until you send yours"};
        if (c.monitoring)
            back.push_back("Controller back. Monitor enabled");
        EXPECT_EQ(back, LogSince(mark));
        EXPECT_EQ(ControllerHolds::OwnSettings, probe().session().Holds());
        EXPECT_TRUE(probe().hidOpen());
        EXPECT_TRUE(probe().watchTimer().IsRunning());
        EXPECT_EQ(c.monitoring, probe().monitorEnabled());
        EXPECT_EQ(c.monitoring, probe().monitorTimer().IsRunning());
        if (c.monitoring)
            probe().click(ID_MONITOR); // off by the player: the next case starts from there
    }
}

// ---- Without any MIDI system -------------------------------------------------------------------

TEST_F(MonitorTest, StartWithoutMidiSystemReportsWhenMonitorIsAsked)
{
    midi.inputCreateError = "no MIDI system available";
    BuildWith(BITE_CONTROLLER);
    ASSERT_FALSE(probe().hasMidiIn());
    // The input client is only made when monitor mode is asked for.
    EXPECT_EQ(0, midi.inputsMade);

    const size_t mark = LogMark();
    probe().click(ID_MONITOR);
    EXPECT_EQ((Lines{ENABLE_FAILED, "no MIDI system available"}), LogSince(mark));
    EXPECT_FALSE(probe().monitorEnabled());
    EXPECT_EQ("Enable Monitor", MonitorLabel());
    // The watch has nothing to watch and says nothing.
    probe().fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(2u, LogSince(mark).size());
}

// ---- Threads -----------------------------------------------------------------------------------

// The input thread keeps delivering while the window switches monitor mode on and off and polls.
// Under ThreadSanitizer this shows any access outside the atomics and the reading locks; in any
// build, no reading may be left over once monitor mode is off.
TEST_F(MonitorTest, InputThreadRunsAgainstTogglingAndPolling)
{
    BuildWith(BITE_CONTROLLER);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread sender([&] {
        unsigned char v = 0;
        while (!stop) {
            v = static_cast<unsigned char>((v + 1) & 0x7F);
            if (midi.deliver({0xB0, static_cast<unsigned char>(v & 1 ? 2 : 1), v}))
                ++delivered;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 4; ++round) {
        probe().click(ID_MONITOR); // on
        PumpFor(150ms);
        // Routing changes reach the input thread as well.
        probe().choose(0, ID_MIDI_CC, round % 2 ? 2 : 4);
        PumpFor(100ms);
        probe().click(ID_MONITOR); // off
        EXPECT_EQ(0u, probe().monitor().Waiting());
    }
    stop = true;
    sender.join();
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(0u, probe().monitor().Waiting());
}

// Readings that match no sensor's routing for about a second: the controller holds other
// settings (another program sent them). The log says what comes and what the window sends, once
// per plug-in, and the status bar no longer claims the window's settings.
TEST_F(MonitorTest, ReadingsForNoSensorGiveTheHintOnce)
{
    TestClock& clock = testClock;
    monitorClock = &clock;
    BuildWith(BITE_CONTROLLER);
    probe().midiChannel(0) = 2; // breath on channel 3; the controller still sends on channel 1
    probe().showRouting();
    probe().fireTimer(ID_TIMER_UPLOAD);
    ASSERT_EQ(ControllerHolds::WindowSettings, probe().session().Holds());
    EnableMidiMonitor();
    probe().monitorTimer().Stop();

    const std::string hint =
        ControllerShortName(BITE_CONTROLLER) +
        " sends Control Change 2 on channel 1; this window sends breath on channel 3. It holds "
        "other settings: Controller \u203a Send settings to controller";
    const size_t mark = LogMark();
    for (int poll = 0; poll < 3; ++poll) {
        DeliverFromThread(midi, {{0xB0, 2, 64}});
        probe().fireTimer(ID_TIMER_MONITOR);
        if (poll == 0) {
            EXPECT_TRUE(LogSince(mark).empty()) << "not at the first one";
            clock.Advance(1100ms);
        }
    }
    EXPECT_EQ((Lines{hint}), LogSince(mark));
    EXPECT_EQ(ControllerHolds::OwnSettings, probe().session().Holds());
    EXPECT_FALSE(probe().plot()->IsMarkerShown(0));
}

// ---- The history of readings ----------------------------------------------------------------

// Every reading between two polls reaches the history with the time it arrived, not only the
// newest one the marker shows; the strip, when shown, draws them with the curves' pens.
TEST_F(MonitorTest, EveryReadingReachesTheHistory)
{
    BuildWith(BITE_CONTROLLER);
    probe().checkMenu(ID_VIEW_HISTORY, true);
    EnableMidiMonitor();
    probe().monitorTimer().Stop();
    const auto before = ReadingHistory::Clock::now();
    DeliverFromThread(midi, {{0xB0, 2, 10}, {0xB0, 2, 90}, {0xB0, 1, 20}});
    probe().fireTimer(ID_TIMER_MONITOR);
    const auto now = ReadingHistory::Clock::now();
    EXPECT_EQ(90, MarkerY(probe().plot(), 0));

    const std::vector<ReadingHistory::Point> breath = probe().readingHistory().Window(0, now);
    ASSERT_GE(breath.size(), 2u);
    EXPECT_EQ(10, breath[0].value);
    EXPECT_EQ(90, breath[1].value);
    EXPECT_LE(breath[1].age, breath[0].age);
    EXPECT_LE(breath[0].age, now - before) << "stamped before the readings were played";
    EXPECT_EQ(20, probe().readingHistory().Window(1, now).front().value);

    const std::vector<HistoryTrace>& traces = probe().historyStrip()->GetShownTraces();
    ASSERT_EQ(2u, traces.size());
    EXPECT_EQ(SENSOR_COLOURS[0], traces[0].colour);
    EXPECT_EQ(SENSOR_COLOURS[1], traces[1].colour);
    EXPECT_EQ(wxPENSTYLE_SOLID, traces[0].style);
    EXPECT_EQ(wxPENSTYLE_LONG_DASH, traces[1].style);
    EXPECT_EQ(90, traces[0].points.back().value);
}

// Under a flood of 10 000 readings a second the strip still spans its ten seconds, with the
// newest reading at its right end.
TEST_F(MonitorTest, HistoryStripSpansTenSecondsUnderAFlood)
{
    TestClock& clock = testClock;
    monitorClock = &clock;
    BuildWith(BITE_CONTROLLER);
    probe().checkMenu(ID_VIEW_HISTORY, true);
    EnableMidiMonitor();
    unsigned char value = 0;
    for (int batch = 0; batch < 120; ++batch) {
        for (int k = 0; k < 1000; ++k) {
            value = static_cast<unsigned char>((value + 1) % 128);
            ASSERT_TRUE(midi.deliver({0xB0, 2, value}));
            clock.Advance(100us);
        }
        probe().fireTimer(ID_TIMER_MONITOR); // the GUI thread's turn
    }
    const std::vector<HistoryTrace>& traces = probe().historyStrip()->GetShownTraces();
    ASSERT_FALSE(traces.empty());
    const std::vector<HistoryPoint>& points = traces[0].points;
    ASSERT_GE(points.size(), 2u);
    EXPECT_GE(points.front().secondsAgo, 9.99) << "the span shrank to " << points.front().secondsAgo << " s";
    EXPECT_LE(points.back().secondsAgo, 0.001);
    EXPECT_EQ(value, points.back().value);
}

// Beside the strip, the summary of playing since monitor mode began: here a second of playing,
// the breath reaching MIDI Max once.
TEST_F(MonitorTest, SummaryOfPlayingBesideTheStrip)
{
    TestClock& clock = testClock;
    monitorClock = &clock;
    BuildWith(BITE_CONTROLLER);
    probe().checkMenu(ID_VIEW_HISTORY, true);
    ASSERT_TRUE(probe().summaryText()->IsShown());
    EXPECT_EQ("Summary of playing\nshown while the monitor is on",
              probe().summaryText()->GetLabel());
    EnableMidiMonitor();
    const std::vector<std::vector<unsigned char>> played = {
        {0xB0, 2, 20}, {0xB0, 2, 127}, {0xB0, 2, 60}, {0xB0, 1, 30}};
    for (const auto& message : played) {
        ASSERT_TRUE(midi.deliver(message));
        probe().fireTimer(ID_TIMER_MONITOR);
        clock.Advance(250ms);
    }
    // Shown a few times a second at most: once the readings stop, the strip's next step shows
    // the last of them.
    probe().fireTimer(ID_TIMER_HISTORY);
    EXPECT_NE(wxNOT_FOUND, probe().summaryText()->GetLabel().Find("Bite: 1, "))
        << probe().summaryText()->GetLabel();
    probe().click(ID_MONITOR); // off: the summary stands as it was at the end
    clock.Advance(5s);
    const wxString summary = wxString::FromUTF8("Summary of playing\n"
                                                "Breath: 3, 3.0 a second\n"
                                                "  longest gap 250 ms\n"
                                                "  20 to 127, MIDI Max 1\u00d7\n"
                                                "Bite: 1, 1.0 a second\n"
                                                "  longest gap 0 ms\n"
                                                "  30 to 30, MIDI Max 0\u00d7");
    EXPECT_EQ(summary, probe().summaryText()->GetLabel());
    // It has the room of its text, between the strip and the controls.
    wxStaticText& text = *probe().summaryText();
    text.GetParent()->Layout();
    wxClientDC dc(&text);
    dc.SetFont(text.GetFont());
    const wxSize needed = dc.GetMultiLineTextExtent(summary);
    EXPECT_GE(text.GetSize().x, needed.x);
    EXPECT_GE(text.GetSize().y, needed.y);
    probe().checkMenu(ID_VIEW_HISTORY, false);
    EXPECT_FALSE(probe().summaryText()->IsShown());
}

// The strip moves only while something in it moves: with monitor mode off it scrolls on its own
// until the end of the readings has scrolled out, then no timer runs; hidden, it never runs one.
TEST_F(MonitorTest, HistoryEndsWithMonitorModeAndIdleStaysIdle)
{
    BuildWith(BITE_CONTROLLER);
    EnableMidiMonitor();
    probe().monitorTimer().Stop();
    DeliverFromThread(midi, {{0xB0, 2, 64}});
    probe().fireTimer(ID_TIMER_MONITOR);

    // Hidden strip: monitor off ends the readings and starts nothing.
    probe().click(ID_MONITOR);
    EXPECT_FALSE(probe().historyTimer().IsRunning());
    const auto now = ReadingHistory::Clock::now();
    EXPECT_EQ(ReadingHistory::NO_VALUE, probe().readingHistory().Window(0, now).back().value);
    EXPECT_TRUE(probe().readingHistory().Window(1, now).empty());

    // Shown: monitor on and off again, the strip scrolls the end out on its own timer.
    probe().checkMenu(ID_VIEW_HISTORY, true);
    EXPECT_TRUE(probe().historyStrip()->IsShown());
    EnableMidiMonitor();
    probe().monitorTimer().Stop();
    DeliverFromThread(midi, {{0xB0, 2, 70}});
    probe().fireTimer(ID_TIMER_MONITOR);
    probe().click(ID_MONITOR);
    EXPECT_TRUE(probe().historyTimer().IsRunning());
    probe().fireHistoryTimer();
    EXPECT_TRUE(probe().historyTimer().IsRunning()) << "stopped while the end is in the window";
    // Once nothing moves (the history cleared stands for ten seconds gone by), it stops.
    probe().readingHistory().Clear();
    probe().fireHistoryTimer();
    EXPECT_FALSE(probe().historyTimer().IsRunning());

    // Hiding the strip stops its timer at once.
    EnableMidiMonitor();
    probe().monitorTimer().Stop();
    DeliverFromThread(midi, {{0xB0, 2, 80}});
    probe().fireTimer(ID_TIMER_MONITOR);
    probe().click(ID_MONITOR);
    ASSERT_TRUE(probe().historyTimer().IsRunning());
    probe().checkMenu(ID_VIEW_HISTORY, false);
    EXPECT_FALSE(probe().historyTimer().IsRunning());
    EXPECT_FALSE(probe().historyStrip()->IsShown());
}

// The grid runs through the numbers on both axes, in MIDI steps and in percent of the breath:
// a line at every number's place (and more between).
TEST_F(MonitorTest, GridLinesStandWhereTheAxisNumbersStand)
{
    BuildWith(BITE_CONTROLLER);
    tfPlot* plot = probe().plot();
    ASSERT_GT(plot->GetPlotWidth(), 100);
    auto hasLineAt = [](const std::vector<PlotScale::GridLine>& lines, int offset) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const PlotScale::GridLine& l) { return std::abs(l.offset - offset) <= 1; });
    };
    for (const bool percent : {false, true}) {
        SCOPED_TRACE(percent ? "percent" : "MIDI steps");
        probe().checkMenu(ID_VIEW_PERCENT, percent);
        const auto vertical = PlotScale::VerticalGridLines(plot->GetXMin(), plot->GetXMax(),
                                                           plot->GetXStep(), false,
                                                           plot->GetPlotWidth());
        const auto horizontal = PlotScale::HorizontalGridLines(plot->GetYMin(), plot->GetYMax(),
                                                               plot->GetYStep(), false,
                                                               plot->GetPlotHeight());
        const std::vector<float> inputs = percent ? std::vector<float>{0.25f, 0.5f, 0.75f}
                                                  : std::vector<float>{32 / 127.0f, 64 / 127.0f,
                                                                       96 / 127.0f};
        for (const float x : inputs)
            EXPECT_TRUE(hasLineAt(vertical, plot->ToPixel(x, 0).x - plot->GetMarginX())) << x;
        for (const int step : {32, 64, 96})
            EXPECT_TRUE(hasLineAt(horizontal, plot->ToPixel(0, step / 127.0f).y - plot->GetMarginY()))
                << step;
    }
}

// The calibration's readings are raw steps of its straight table: when it ends, the history
// of readings does not go on showing the last of them as the breath's level.
TEST_F(MonitorTest, HistoryDoesNotHoldTheCalibrationsLastReading)
{
    BuildWith(BITE_CONTROLLER);
    probe().checkMenu(ID_VIEW_HISTORY, true);
    EnableMidiMonitor();
    probe().monitorTimer().Stop();
    DeliverFromThread(midi, {{0xB0, 2, 40}});
    probe().fireTimer(ID_TIMER_MONITOR);

    wxTEST_DIALOG(probe().menu(ID_CALIBRATE),
                  ModalAnswer<CalibrationDialog>([&](CalibrationDialog&) {
                      // The player blows as hard as they can: the reading is the sensor's own.
                      DeliverFromThread(midi, {{0xB0, 2, 120}});
                      probe().fireTimer(ID_TIMER_MONITOR);
                      EXPECT_EQ(120, probe()
                                         .readingHistory()
                                         .Window(0, ReadingHistory::Clock::now())
                                         .back()
                                         .value);
                      return int(wxID_CANCEL);
                  }));
    EXPECT_TRUE(probe().monitorEnabled()) << "the monitor was on before";
    const auto now = ReadingHistory::Clock::now();
    EXPECT_EQ(ReadingHistory::NO_VALUE, probe().readingHistory().Window(0, now).back().value)
        << "the table's last reading is held as the breath's level";
}

// Both View choices are remembered: a window built later shows the strip and the percent axis,
// and turning them off brings back the plain window.
TEST_F(MonitorTest, ViewChoicesAreRemembered)
{
    BuildWith(BITE_CONTROLLER);
    EXPECT_EQ(probe().historyStrip(), nullptr) << "made before it was asked for";
    EXPECT_EQ("Sensor Input", probe().plot()->GetXTitle());
    const int plotHeight = probe().plot()->GetSize().y;
    probe().checkMenu(ID_VIEW_HISTORY, true);
    probe().checkMenu(ID_VIEW_PERCENT, true);
    EXPECT_LT(probe().plot()->GetSize().y, plotHeight) << "the strip takes its room from the plot";
    EXPECT_EQ("% of breath", probe().plot()->GetXTitle());
    EXPECT_EQ("1", ConfigFileEntries()["Show History Of Readings"]);
    EXPECT_EQ("1", ConfigFileEntries()["Input Axis In Percent"]);

    frame->Destroy();
    PumpFor(10ms);
    Build();
    EXPECT_TRUE(probe().historyStrip()->IsShown());
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_VIEW_HISTORY));
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_VIEW_PERCENT));
    EXPECT_EQ("% of breath", probe().plot()->GetXTitle());

    probe().checkMenu(ID_VIEW_PERCENT, false);
    EXPECT_EQ("Sensor Input", probe().plot()->GetXTitle());
    EXPECT_EQ("0", ConfigFileEntries()["Input Axis In Percent"]);
}
