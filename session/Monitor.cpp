#include "session/Monitor.h"

#include "link/PortDiscovery.h"
#include "session/Session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {
class SteadyClock : public MonitorClock
{
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

bool IsStatus(unsigned char byte)
{
    return byte >= 0x80;
}
// Real-time messages (clock, active sensing…) may come in the middle of any other, SysEx too.
bool IsRealTime(unsigned char byte)
{
    return byte >= 0xF8;
}
} // namespace

MonitorClock& SteadyMonitorClock()
{
    static SteadyClock clock;
    return clock;
}

bool MonitorTake::any() const
{
    return !events.empty();
}

Monitor::Monitor(Session& owner, MidiSystem& midiSystem, HidApi& hid, MonitorClock& monitorClock)
    : session(owner), midi(midiSystem), hidApi(hid), clock(monitorClock),
      waiting(WAITING_LIMIT)
{
    for (auto& word : routing)
        word = 0;
    PublishRouting();
}

Monitor::~Monitor()
{
    // The input thread must stop calling in before any member goes.
    enabled = false;
    presenceWatch.reset();
    ReleaseInput();
}

void Monitor::SetWaker(MonitorWaker* newWaker)
{
    waker = newWaker;
}

void Monitor::PublishRouting()
{
    for (int s = 0; s < SENSOR_COUNT; ++s)
        routing[size_t(s)] = session.MonitorRoutingOf(s).pack();
}

// ---- The controller ----------------------------------------------------------------------------

void Monitor::UseController()
{
    if (enabled)
        Disable();
    resumeWhenBack = false;
    foreignHintGiven = false;
    presenceWatch.reset();
    hidDevice.reset();
    hidPath.clear();
    const std::string path = session.DevicePathUtf8();
    if (!path.empty())
        hidPath = midi.hidPath(path);
    if (!hidPath.empty())
        hidDevice = hidApi.open(hidPath);
}

void Monitor::ForgetController()
{
    if (enabled)
        Disable();
    resumeWhenBack = false;
    presenceWatch.reset();
    hidDevice.reset();
    hidPath.clear();
}

// ---- Monitor mode ------------------------------------------------------------------------------

void Monitor::OpenSequence(unsigned port)
{
    // Opening, closing and opening again is what makes some drivers deliver reliably after a
    // port was used by another client.
    openPortName.clear();
    const std::string name = input->ports().name(port);
    input->openPort(port, INPUT_PORT_NAME);
    input->closePort();
    input->openPort(port, INPUT_PORT_NAME);
    openPortName = name;
}

MonitorStart Monitor::OpenInput(bool stopWhenMissing, bool& threw)
{
    threw = false;
    bool found = false;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // Through the input object's own port list: no client of its own, and the number is the
        // one that object opens.
        int port = -1;
        try {
            port = LookupPort(midi, input->ports(), session.DeviceNameUtf8(),
                              session.DevicePathUtf8());
        } catch (const std::exception&) {
            port = -1;
        }
        if (port < 0) {
            threw = false;
            if (stopWhenMissing)
                break;
            continue;
        }
        found = true;
        try {
            OpenSequence(unsigned(port));
        } catch (const std::exception&) {
            threw = true;
            continue;
        }
        threw = false;
        return MonitorStart::Enabled;
    }
    return found ? MonitorStart::OpenFailed : MonitorStart::NotFound;
}

void Monitor::BeginSummary()
{
    tallies = {};
    summaryBegan = clock.Now();
    summaryRunning = true;
}

MonitorStart Monitor::Enable(std::string& error)
{
    error.clear();
    if (enabled)
        return MonitorStart::Enabled;
    {
        std::lock_guard<std::mutex> lock(readingLock);
        waitingCount = 0;
        droppedCount = 0;
        wakePending = false;
        inSysEx = false;
        malformedSeen = false;
        malformedReported = false;
    }
    foreignRunning = false;
    if (!hidPath.empty()) {
        SensorQueryReply reply;
        if (!hidDevice || !QuerySensors(*hidDevice, reply)) {
            hidDevice.reset();
            return MonitorStart::NotFound;
        }
        resumeWhenBack = false;
        BeginSummary();
        enabled = true;
        return MonitorStart::Enabled;
    }
    // The input client exists only while monitor mode is on: an idle program has no MIDI
    // thread to wake. The input hears the announcements itself.
    presenceWatch.reset();
    if (!input) {
        try {
            input = midi.makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE);
            input->setCallback(&Monitor::OnMidiInput, this);
            input->setPortsChanged(&Monitor::OnPortsChanged, this);
        } catch (const std::exception& e) {
            input.reset();
            error = e.what();
            return MonitorStart::NoMidiSystem;
        }
    }
    // A controller that is not there is reported at once: finding it is not retried.
    bool threw = false;
    const MonitorStart opened = OpenInput(true, threw);
    if (opened != MonitorStart::Enabled) {
        ReleaseInput();
        return opened;
    }
    resumeWhenBack = false;
    BeginSummary();
    enabled = true;
    return MonitorStart::Enabled;
}

void Monitor::EndMonitor()
{
    enabled = false;
    if (hidPath.empty())
        ReleaseInput();
    {
        // Nothing that arrived before the end is taken after it.
        std::lock_guard<std::mutex> lock(readingLock);
        waitingCount = 0;
        wakePending = false;
    }
    if (summaryRunning) {
        summaryEnded = clock.Now();
        summaryRunning = false;
    }
    EndReadings();
}

void Monitor::Disable()
{
    resumeWhenBack = false;
    if (enabled)
        EndMonitor();
}

MidiBackend Monitor::Backend() const
{
    return input ? input->backend() : MidiBackend::Other;
}

void Monitor::ReleaseInput()
{
    openPortName.clear();
    if (!input)
        return;
    input->cancelCallback();
    input->setPortsChanged(nullptr, nullptr);
    input->closePort();
    input.reset();
}

bool Monitor::PortPresent()
{
    // The port list only: the open port, and whatever is on its way through it, stay as they are.
    return input && InputPortStillThere(midi, *input, session.DeviceNameUtf8(),
                                        session.DevicePathUtf8(), openPortName);
}

// ---- Readings ----------------------------------------------------------------------------------

void Monitor::OnMidiInput(double, std::vector<unsigned char>* message, void* self)
{
    auto* monitor = static_cast<Monitor*>(self);
    if (monitor == nullptr || message == nullptr)
        return;
    monitor->Receive(message->data(), message->size());
}

void Monitor::OnPortsChanged(void* self)
{
    auto* monitor = static_cast<Monitor*>(self);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(monitor->readingLock);
        monitor->portsChangedSeen = true;
        wake = !monitor->wakePending;
        monitor->wakePending = true;
    }
    MonitorWaker* w = monitor->waker.load();
    if (wake && w != nullptr)
        w->WakeMonitor();
}

void Monitor::Receive(const unsigned char* bytes, std::size_t length)
{
    if (!enabled || bytes == nullptr || length == 0)
        return;
    const MonitorClock::TimePoint when = clock.Now();
    bool malformed = false;
    {
        // The stream as the MIDI system hands it over: a System Exclusive message may come in
        // pieces, and one that never ends is ended by the next status byte. Nothing of a SysEx
        // is a reading.
        std::lock_guard<std::mutex> lock(readingLock);
        const unsigned char first = bytes[0];
        if (first == 0xF0) {
            inSysEx = bytes[length - 1] != 0xF7;
            return;
        }
        if (!IsStatus(first)) {
            if (inSysEx) {
                inSysEx = bytes[length - 1] != 0xF7;
                return;
            }
            malformed = true; // data without a status
        } else if (!IsRealTime(first) && inSysEx) {
            inSysEx = false;
            if (first == 0xF7)
                return;
            malformed = true; // the SysEx never ended; this message stands on its own
        }
        malformedSeen = malformedSeen || malformed;
    }
    if (!IsStatus(bytes[0]))
        return;
    for (std::size_t i = 1; i < length; ++i)
        if (IsStatus(bytes[i])) {
            // A data byte above 0x7F is never a reading.
            std::lock_guard<std::mutex> lock(readingLock);
            malformedSeen = true;
            return;
        }

    MonitorRouting sensors[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        sensors[s] = MonitorRouting::unpack(routing[size_t(s)]);
    MonitorEvent event;
    event.when = when;
    const MonitorReading reading = ClassifyMidiInput(bytes, length, sensors);
    if (reading.sensor >= 0) {
        event.sensor = reading.sensor;
        event.value = reading.value;
    } else if (IsForeignReading(bytes, length, sensors)) {
        event.length = std::min<std::size_t>(length, event.bytes.size());
        std::copy(bytes, bytes + event.length, event.bytes.begin());
    } else {
        return;
    }
    Push(event);
}

void Monitor::Push(const MonitorEvent& event)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(readingLock);
        if (waitingCount == waiting.size()) {
            // A taker that does not keep up must not make the memory grow: the oldest go.
            waitingFirst = (waitingFirst + 1) % waiting.size();
            --waitingCount;
            ++droppedCount;
        }
        waiting[(waitingFirst + waitingCount) % waiting.size()] = event;
        ++waitingCount;
        wake = !wakePending;
        wakePending = true;
    }
    MonitorWaker* w = waker.load();
    if (wake && w != nullptr)
        w->WakeMonitor();
}

std::size_t Monitor::Waiting() const
{
    std::lock_guard<std::mutex> lock(readingLock);
    return waitingCount;
}

bool Monitor::PollHid()
{
    if (!enabled || !hidDevice)
        return false;
    SensorQueryReply reply;
    if (!QuerySensors(*hidDevice, reply))
        return false;
    const MonitorClock::TimePoint now = clock.Now();
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (reply.hasReading(s)) {
            MonitorEvent event;
            event.sensor = s;
            event.value = int(reply.reading(s));
            event.when = now;
            Push(event);
        }
    return true;
}

void Monitor::Take(MonitorTake& take)
{
    take.events.clear();
    take.latestReading.fill(-1);
    take.dropped = 0;
    take.foreignHint = false;
    take.malformed = false;
    take.portsChanged = false;
    {
        std::lock_guard<std::mutex> lock(readingLock);
        for (std::size_t i = 0; i < waitingCount; ++i)
            take.events.push_back(waiting[(waitingFirst + i) % waiting.size()]);
        waitingFirst = 0;
        waitingCount = 0;
        take.dropped = droppedCount;
        droppedCount = 0;
        wakePending = false;
        take.portsChanged = portsChangedSeen;
        portsChangedSeen = false;
        if (malformedSeen && !malformedReported) {
            malformedReported = true;
            take.malformed = true;
        }
    }
    for (const MonitorEvent& event : take.events) {
        if (event.sensor < 0) {
            // Readings for no sensor, and none for ours, for about a second: the controller holds
            // other settings than the session's.
            take.foreignMessage = event;
            if (!foreignRunning) {
                foreignRunning = true;
                foreignSince = event.when;
            } else if (event.when - foreignSince >= FOREIGN_READINGS_TIME) {
                foreignRunning = false;
                session.NoteForeignReadings();
                if (!foreignHintGiven) {
                    foreignHintGiven = true;
                    take.foreignHint = true;
                }
            }
            continue;
        }
        foreignRunning = false;
        take.latestReading[size_t(event.sensor)] = event.value;
        history.Add(event.sensor, event.value, event.when);
        if (!session.SensorPresent(event.sensor))
            continue;
        Tally& tally = tallies[size_t(event.sensor)];
        if (tally.readings > 0)
            tally.longestGap = std::max(tally.longestGap, event.when - tally.last);
        tally.last = event.when;
        ++tally.readings;
        tally.lowest = tally.lowest < 0 ? event.value : std::min(tally.lowest, event.value);
        tally.highest = std::max(tally.highest, event.value);
        const int* table = session.OutputTable(event.sensor);
        const int top = *std::max_element(table, table + CURVE_POINTS);
        if (event.value >= top)
            ++tally.reachedMax;
    }
}

void Monitor::EndReadings()
{
    history.End(clock.Now());
}

std::array<SensorSummary, SENSOR_COUNT> Monitor::Summary() const
{
    std::array<SensorSummary, SENSOR_COUNT> summary{};
    const MonitorClock::TimePoint end = summaryRunning ? clock.Now() : summaryEnded;
    const double seconds = std::chrono::duration<double>(end - summaryBegan).count();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Tally& tally = tallies[size_t(s)];
        SensorSummary& out = summary[size_t(s)];
        out.readings = tally.readings;
        out.perSecond = seconds > 0.0 ? double(tally.readings) / seconds : 0.0;
        out.longestGap = std::chrono::duration_cast<std::chrono::milliseconds>(tally.longestGap);
        out.lowest = tally.lowest;
        out.highest = tally.highest;
        out.reachedMax = tally.reachedMax;
    }
    return summary;
}

SummaryWords DescribeSummary(const char* sensorWord, const SensorSummary& summary)
{
    SummaryWords words;
    if (summary.readings == 0) {
        words.readings = std::string(sensorWord) + ": no readings";
        return words;
    }
    // Tenths without the locale's decimal sign.
    const long tenths = std::lround(summary.perSecond * 10.0);
    char text[160];
    std::snprintf(text, sizeof text, "%s: %zu %s, %ld.%ld a second, longest gap %lld ms",
                  sensorWord, summary.readings, summary.readings == 1 ? "reading" : "readings",
                  tenths / 10, tenths % 10, static_cast<long long>(summary.longestGap.count()));
    words.readings = text;
    std::snprintf(text, sizeof text, "lowest %d, highest %d, at MIDI Max %zu %s", summary.lowest,
                  summary.highest, summary.reachedMax, summary.reachedMax == 1 ? "time" : "times");
    words.range = text;
    return words;
}

// ---- The connection watch ----------------------------------------------------------------------

void Monitor::SetReporter(std::function<void(WatchOutcome)> newReporter)
{
    reporter = std::move(newReporter);
}

WatchOutcome Monitor::Tell(WatchOutcome outcome)
{
    if (reporter && outcome != WatchOutcome::Nothing)
        reporter(outcome);
    return outcome;
}

bool Monitor::WatchesByClock() const
{
    if (!enabled)
        return !(hidPath.empty() && session.HasController() && HearsPresence());
    return !(input && !hidDevice && input->announcesPorts());
}

void Monitor::HearPresence()
{
    if (presenceWatch && !presenceWatch->listening())
        presenceWatch.reset(); // tried again at the next look by the clock
    if (!presenceWatch)
        presenceWatch = midi.watchPorts(&Monitor::OnPortsChanged, this);
}

WatchOutcome Monitor::Watch()
{
    if (hidDevice) {
        SensorQueryReply reply;
        if (!QuerySensors(*hidDevice, reply)) {
            hidDevice.reset();
            const bool wasOn = enabled;
            if (wasOn) {
                EndMonitor();
                resumeWhenBack = true;
            }
            const WatchOutcome gone =
                Tell(wasOn ? WatchOutcome::HidGoneMonitoring : WatchOutcome::HidGone);
            // The controller went with its HID interface: what it held went with it.
            session.NotePresence(false);
            return gone;
        }
        if (session.Holds() == ControllerHolds::NotPluggedIn) {
            // Its MIDI ports may show up a little after the HID interface.
            if (session.CheckPresence())
                foreignHintGiven = false;
        }
        return WatchOutcome::Nothing;
    }
    if (!hidPath.empty()) {
        hidDevice = hidApi.open(hidPath);
        if (!hidDevice)
            return WatchOutcome::Nothing;
        WatchOutcome outcome = Tell(WatchOutcome::HidBack);
        if (session.CheckPresence())
            foreignHintGiven = false; // a new plug-in
        if (resumeWhenBack) {
            std::string error;
            if (Enable(error) == MonitorStart::Enabled)
                outcome = Tell(WatchOutcome::Resumed);
            else
                resumeWhenBack = true;
        }
        return outcome;
    }
    if (enabled && input) {
        // A second without readings: a player who pauses, or a controller that went away. Only a
        // port that is gone is worth the reconnection.
        if (PortPresent()) {
            session.NotePresence(true);
            return WatchOutcome::Nothing;
        }
        input->closePort();
        bool threw = false;
        if (OpenInput(false, threw) == MonitorStart::Enabled)
            return Tell(WatchOutcome::Reopened);
        EndMonitor();
        resumeWhenBack = true;
        const WatchOutcome lost = Tell(threw ? WatchOutcome::LostAfterError : WatchOutcome::Lost);
        session.NotePresence(false);
        return lost;
    }
    if (!session.HasController())
        return WatchOutcome::Nothing;
    // Presence follows the controller with monitor mode off too: heard from here on where the
    // MIDI system announces ports (a listener opened before the look misses nothing between).
    HearPresence();
    const bool wasAway = session.Holds() == ControllerHolds::NotPluggedIn;
    const bool there = session.CheckPresence();
    if (there && wasAway)
        foreignHintGiven = false; // a new plug-in
    if (there && resumeWhenBack) {
        std::string error;
        if (Enable(error) == MonitorStart::Enabled)
            return Tell(WatchOutcome::Resumed);
        // Not yet readable: tried again at the next watch.
        resumeWhenBack = true;
    }
    return WatchOutcome::Nothing;
}
