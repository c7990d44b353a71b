// Monitor mode, without a display: the controller's input (MIDI or HID) opened one way, the
// readings taken on the MIDI library's thread without allocating and stamped by a monotonic
// clock, classified by the session's routing, the readings that match no sensor and the hint they
// lead to, malformed input, the history of readings, the summary of playing, and the connection
// watch's decisions (including monitor mode coming back with the controller). The window and
// mvlctl are views of it: they say in their own words what it reports.
#pragma once

#include "link/HidApi.h"
#include "link/MidiSystem.h"
#include "link/MonitorInput.h"
#include "model/ReadingHistory.h"
#include "model/Sensors.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Session;

// The monitor's time: monotonic, so that setting the clock moves nothing; tests give their own.
// Read on the MIDI library's thread too.
class MonitorClock
{
public:
    using TimePoint = ReadingHistory::TimePoint;
    virtual ~MonitorClock() = default;
    virtual TimePoint Now() const = 0;
};
// std::chrono::steady_clock.
MonitorClock& SteadyMonitorClock();

// Told, on the MIDI library's thread, that readings wait to be taken. Told once until the next
// Take, so that a flood costs one wake-up however many readings it brings.
class MonitorWaker
{
public:
    virtual ~MonitorWaker() = default;
    virtual void WakeMonitor() = 0;
};

// What arrived: a reading of a sensor, or (sensor -1) a message of a kind readings come as that
// matches no sensor's routing, kept whole.
struct MonitorEvent
{
    int sensor = -1;
    int value = 0;
    ReadingHistory::TimePoint when;
    std::array<unsigned char, 3> bytes = {};
    std::size_t length = 0;
};

// Per sensor, since monitor mode began: what a player needs to see whether the curve lets them
// reach the top and how steadily the controller sends.
struct SensorSummary
{
    std::size_t readings = 0;
    double perSecond = 0.0;
    // The longest time between two readings in a row.
    std::chrono::milliseconds longestGap{0};
    int lowest = -1; // -1: no reading
    int highest = -1;
    // Readings at the highest output the sensor's table gives (MIDI Max).
    std::size_t reachedMax = 0;
};

// A sensor's summary in words, as two halves that a view puts on one line or two: "Breath: 412
// readings, 38.2 a second, longest gap 1200 ms" and "lowest 3, highest 127, at MIDI Max 12
// times"; "Breath: no readings" and an empty second half before the first.
struct SummaryWords
{
    std::string readings;
    std::string range;
};
SummaryWords DescribeSummary(const char* sensorWord, const SensorSummary& summary);

// Everything taken since the last Take.
struct MonitorTake
{
    std::vector<MonitorEvent> events; // oldest first
    // The newest reading of each sensor among them, -1 for none.
    std::array<int, SENSOR_COUNT> latestReading{};
    // Left out because the taker did not keep up.
    std::size_t dropped = 0;
    // Readings for no sensor, and none for ours, for about a second: the controller holds other
    // settings. Given once per plug-in; `foreignMessage` is the last such message.
    bool foreignHint = false;
    MonitorEvent foreignMessage;
    // The MIDI system announced ports coming or going: the watch is worth running now.
    bool portsChanged = false;
    // The controller sent something that is not MIDI (a System Exclusive message that never
    // ends, a data byte above 0x7F): said once per monitor mode.
    bool malformed = false;
    bool any() const;
};

enum class MonitorStart
{
    Enabled,
    NoMidiSystem, // the input object cannot be made; `error` says why
    NotFound,     // the controller's port (or its HID interface) is not there
    OpenFailed,   // the port is there but three attempts at opening it failed
};

// What the connection watch found and did.
enum class WatchOutcome
{
    Nothing,
    Reopened,       // the port had moved; monitor mode goes on there
    Lost,           // monitor mode ended: the controller went away
    LostAfterError, // the same, and the last attempt at reopening failed with an error
    HidGone,        // the HID interface stopped answering
    HidGoneMonitoring, // the same, and monitor mode ended with it
    HidBack,        // the HID interface is there again
    Resumed,        // the controller came back, and monitor mode with it
};

class Monitor
{
public:
    // The routing and the controller come from `session`; all must outlive the monitor.
    Monitor(Session& session, MidiSystem& midi, HidApi& hid,
            MonitorClock& clock = SteadyMonitorClock());
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void SetWaker(MonitorWaker* waker);
    MonitorClock& Clock() const { return clock; }

    // ---- The controller
    // The session's controller was chosen or restored: its HID interface, when it has one, is
    // opened (monitor mode keeps it open for the watch). Monitor mode, and any wish to see it
    // come back, ends.
    void UseController();
    // Lets the HID interface go.
    void ForgetController();
    const std::string& HidPath() const { return hidPath; }
    bool HidOpen() const { return hidDevice != nullptr; }
    // The routing the MIDI thread classifies by: published again after every change.
    void PublishRouting();

    // ---- Monitor mode
    MonitorStart Enable(std::string& error);
    // Switched off by the player: nothing brings it back by itself.
    void Disable();
    bool Enabled() const { return enabled.load(); }
    bool Polled() const { return enabled.load() && hidDevice != nullptr; }
    // The MIDI system the input reads through (for the words of "Monitor enabled").
    MidiBackend Backend() const;
    bool HasInput() const { return input != nullptr; }
    // Whether presence, with monitor mode off, is heard from the MIDI system's announcements.
    bool HearsPresence() const { return presenceWatch && presenceWatch->listening(); }

    // The MIDI library's callback (user data: the monitor), and what it does with one message.
    static void OnMidiInput(double timeStamp, std::vector<unsigned char>* message, void* self);
    static void OnPortsChanged(void* self);
    void Receive(const unsigned char* bytes, std::size_t length);
    // A HID controller in monitor mode: one sensor query; its readings wait to be taken. False
    // when the query failed (the watch finds out why).
    bool PollHid();

    // Takes what arrived since the last call: into the history and the summary, and through the
    // foreign-readings rule. `take` keeps its room from one call to the next.
    void Take(MonitorTake& take);

    // ---- The connection watch, about once a second without readings
    // Whether the watch must look by the clock. Not where the MIDI system announces ports coming
    // and going: to the input monitor mode reads, or, with monitor mode off and a MIDI
    // controller chosen, to a listener the first watch opens. Then an announcement brings the
    // watch (MonitorTake::portsChanged), and a quiet controller costs no wake-up. A HID
    // controller, a system without announcements and a listener that did not open are looked
    // at by the clock.
    bool WatchesByClock() const;
    // Returns the last of what it found; each is also told to the reporter as it is found, before
    // the session hears of it, so that a view's words come in the order things happened.
    WatchOutcome Watch();
    void SetReporter(std::function<void(WatchOutcome)> reporter);

    // ---- What was read
    const ReadingHistory& History() const { return history; }
    // The readings end now (monitor mode off, the controller gone): the history holds nothing
    // after this.
    void EndReadings();
    // Per sensor since monitor mode began, up to now (or up to its end).
    std::array<SensorSummary, SENSOR_COUNT> Summary() const;
    // Whether monitor mode was on at all, so that there is something to sum up.
    bool HasSummary() const { return summaryRunning || summaryEnded != ReadingHistory::TimePoint(); }

    // Readings waiting beyond this many are left out, the oldest first, and counted.
    static constexpr std::size_t WAITING_LIMIT = 4096;
    // How long readings for no sensor must come without one for ours before the hint.
    static constexpr std::chrono::milliseconds FOREIGN_READINGS_TIME{1000};
    static constexpr int ATTEMPTS = 3;

    // How many readings wait to be taken.
    std::size_t Waiting() const;

    friend struct FrameProbe;

private:
    // Opens the input port where the controller is now: three attempts, or (`stopWhenMissing`)
    // none more once the port is not there. `threw` tells whether the last attempt failed with
    // an error rather than by not finding the port.
    MonitorStart OpenInput(bool stopWhenMissing, bool& threw);
    void OpenSequence(unsigned port);
    void ReleaseInput();
    bool PortPresent();
    void Push(const MonitorEvent& event);
    void BeginSummary();
    void EndMonitor();

    Session& session;
    MidiSystem& midi;
    HidApi& hidApi;
    MonitorClock& clock;
    std::atomic<MonitorWaker*> waker{nullptr};
    std::function<void(WatchOutcome)> reporter;
    WatchOutcome Tell(WatchOutcome outcome);

    std::atomic<bool> enabled{false};
    // Monitor mode ended with the controller's going: it comes back when the controller does.
    bool resumeWhenBack = false;
    std::unique_ptr<MidiInput> input;
    std::string openPortName;
    std::string hidPath;
    std::unique_ptr<HidDevice> hidDevice;

    // Shared with the MIDI thread.
    std::array<std::atomic<unsigned>, SENSOR_COUNT> routing;
    mutable std::mutex readingLock;
    // A ring of WAITING_LIMIT events, made once: the MIDI thread never allocates.
    std::vector<MonitorEvent> waiting;
    std::size_t waitingFirst = 0;
    std::size_t waitingCount = 0;
    std::size_t droppedCount = 0;
    bool wakePending = false;
    bool portsChangedSeen = false;
    // The MIDI thread's view of the stream: inside a System Exclusive message, and whether
    // malformed data came (reported once).
    bool inSysEx = false;
    bool malformedSeen = false;
    bool malformedReported = false;

    // The consumer's side.
    bool foreignRunning = false;
    ReadingHistory::TimePoint foreignSince;
    bool foreignHintGiven = false;
    ReadingHistory history;
    struct Tally
    {
        std::size_t readings = 0;
        ReadingHistory::TimePoint last;
        ReadingHistory::Duration longestGap{0};
        int lowest = -1;
        int highest = -1;
        std::size_t reachedMax = 0;
    };
    std::array<Tally, SENSOR_COUNT> tallies{};
    ReadingHistory::TimePoint summaryBegan;
    ReadingHistory::TimePoint summaryEnded;
    bool summaryRunning = false;

    // Monitor mode off: the MIDI system's announcements of ports, heard through OnPortsChanged.
    // Last, so that its thread stops calling in before anything it reaches goes.
    void HearPresence();
    std::unique_ptr<PortWatch> presenceWatch;
};
