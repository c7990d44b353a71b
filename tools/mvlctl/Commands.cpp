#include "Commands.h"

#include "model/ControllerStatus.h"

#include "Output.h"
#include "PresetJson.h"

#include "link/ControllerLink.h"
#include "link/MonitorInput.h"
#include "link/PortDiscovery.h"
#include "link/StoredSettings.h"
#include "session/Monitor.h"
#include "link/UploadMessages.h"
#include "model/ControllerStatus.h"
#include "model/FirmwareVersion.h"
#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "presets/PresetFile.h"
#include "presets/SetList.h"
#include "session/Calibration.h"
#include "session/FollowInputs.h"
#include "session/Session.h"
#include "session/SetListFollower.h"
#include "store/ConfigStore.h"
#include "store/SafeFile.h"

#include <nlohmann/json.hpp>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto HID_POLL = std::chrono::milliseconds(50);
constexpr auto WATCH_PERIOD = std::chrono::seconds(1);

struct Device
{
    std::string name;
    std::string path;
};

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What went wrong with standard output, as the command's failure.
void RequireOutputWritten(std::ostream& out)
{
    if (const int error = OutputError(out))
        throw CommandFailure(EXIT_FAILED, OutputFailure(error));
}

// Every MIDI device that has both an input and an output port. A MIDI system that cannot be
// reached at all is an error of its own, not an empty list.
std::vector<Device> ListDevices(MidiSystem& midi)
{
    std::vector<std::string> names, paths;
    try {
        ListControllersOrFail(midi, names, paths);
    } catch (const std::exception& e) {
        throw CommandFailure(EXIT_FAILED, std::string("no MIDI system: ") + e.what());
    }
    std::vector<Device> devices;
    for (size_t k = 0; k < names.size(); ++k)
        devices.push_back({names[k], paths[k]});
    return devices;
}

std::vector<std::string> DeviceNames(const std::vector<Device>& devices)
{
    std::vector<std::string> names;
    for (const Device& device : devices)
        names.push_back(device.name);
    return names;
}

std::vector<std::string> DevicePaths(const std::vector<Device>& devices)
{
    std::vector<std::string> paths;
    for (const Device& device : devices)
        paths.push_back(device.path);
    return paths;
}

// The stored controller among the devices, found as the window program finds it at start-up.
const Device* FindStored(const std::vector<Device>& devices, const std::string& name,
                         const std::string& path)
{
    const int k = FindStoredController(DeviceNames(devices), DevicePaths(devices), name, path);
    return k < 0 ? nullptr : &devices[size_t(k)];
}

// The chosen controller among the devices plugged in.
Device FindDevice(CommandContext& context, const DeviceChoice& choice,
                  const std::vector<Device>& devices)
{
    if (!choice.device.empty()) {
        const std::string wanted = Utf8(choice.device);
        for (const Device& device : devices)
            if (device.name == wanted || (!device.path.empty() && device.path == wanted))
                return device;
        std::vector<const Device*> matches;
        for (const Device& device : devices)
            if (BeginsWith(device.name, wanted))
                matches.push_back(&device);
        if (matches.size() == 1)
            return *matches.front();
        if (matches.size() > 1) {
            std::string names;
            for (const Device* device : matches)
                names += (names.empty() ? "" : ", ") + device->name;
            throw CommandFailure(EXIT_USAGE, "\"" + wanted + "\" names several devices (" + names +
                                                 "); give the whole name");
        }
        throw CommandFailure(EXIT_NO_DEVICE, "controller \"" + wanted + "\" not found");
    }
    std::string name, path;
    if (!ReadStoredController(context.config, name, path))
        throw CommandFailure(EXIT_NO_DEVICE,
                             "no controller chosen: name one with --device, or choose one under "
                             "\"Select Controller\" in the window program");
    if (const Device* device = FindStored(devices, name, path))
        return *device;
    throw CommandFailure(EXIT_NO_DEVICE, "controller \"" + name + "\" not found");
}

// The controller a command works on. One that a calibrating program left on the calibration's
// table (the program is gone) first gets back what it held before, and mvlctl says so.
Device ChooseDevice(CommandContext& context, const DeviceChoice& choice,
                    const std::vector<Device>& devices)
{
    const Device device = FindDevice(context, choice, devices);
    Session repair(context.config, context.midi);
    repair.UseListedControllers(DeviceNames(devices), DevicePaths(devices));
    repair.UseController(wxString::FromUTF8(device.name), wxString::FromUTF8(device.path));
    const std::string repaired = repair.RepairInterruptedCalibration();
    if (!repaired.empty())
        context.errors << "mvlctl: " << Shown(repaired) << std::endl;
    return device;
}

Device ChooseDevice(CommandContext& context, const DeviceChoice& choice)
{
    return ChooseDevice(context, choice, ListDevices(context.midi));
}

// Which sensors the controller has, as the window program decides it; where it would ask, the
// --bite option answers.
void DecideSensors(const Device& device, const wxString& bite, bool present[SENSOR_COUNT])
{
    present[0] = true;
    const BiteSensorDecision decision = DecideBiteSensor(device.name);
    if (decision == BiteSensorDecision::AskUser) {
        if (bite.empty())
            throw CommandFailure(EXIT_USAGE, "\"" + device.name +
                                                 "\" does not say whether it has a bite sensor: "
                                                 "add --bite yes or --bite no");
        present[1] = bite == "yes";
        return;
    }
    if (!bite.empty())
        throw CommandFailure(EXIT_USAGE, "\"" + device.name +
                                             "\" tells by its name whether it has a bite "
                                             "sensor: leave out --bite");
    present[1] = decision == BiteSensorDecision::Present;
}

// A send's result as mvlctl reports it: nothing when it went through, a failure otherwise.
void RequireSent(const LinkResult& result, const Device& device)
{
    switch (result.status) {
    case LinkResult::Status::Sent:
        return;
    case LinkResult::Status::NotFound:
        throw CommandFailure(EXIT_NO_DEVICE, "controller \"" + device.name + "\" not found" +
                                                 (result.error.empty() ? "" : ": " + result.error));
    case LinkResult::Status::SendFailed:
        break;
    }
    throw CommandFailure(EXIT_FAILED, "failed sending data to controller: " + result.error);
}

// The firmware notices the window program would log for these breath settings on this
// controller; mvlctl prints them as warnings.
void WarnAboutFirmware(std::ostream& errors, const Device& device,
                       const int settings[SETTING_COUNT], const Routing& routing)
{
    const int attack = FilterValue(settings[SETTING_ATTACK_FILTER]);
    const int decay = FilterValue(settings[SETTING_DECAY_FILTER]);
    for (FirmwareNotice notice : {FirmwareNotice::AftertouchAndPitchBend,
                                  FirmwareNotice::PitchBendDownAndBoth, FirmwareNotice::Filters})
        if (FirmwareGateTriggered(notice, routing.message, attack, decay) &&
            FirmwareTooOld(notice, device.name))
            errors << "mvlctl: " << FirmwareNoticeText(notice) << std::endl;
}

// Sends settings through a session, as the window program's upload does; when asked, Make
// permanent as the window's: the settings, then the store command and the same configuration
// keys, only once both went through. `source` names where the preset came from, in a refusal.
// A preset file (`presetName` given) is loaded as the window loads one, with the calibration kept
// for the controller; otherwise the settings are the ones made permanent.
void SendSettings(CommandContext& context, const DeviceChoice& choice, const PresetData& preset,
                  bool permanent, const std::string& source,
                  const std::string& presetName = std::string())
{
    const std::vector<Device> devices = ListDevices(context.midi);
    const Device device = ChooseDevice(context, choice, devices);
    bool present[SENSOR_COUNT];
    DecideSensors(device, choice.bite, present);
    WarnAboutFirmware(context.errors, device, preset.settings[0], preset.routing[0]);
    Session session(context.config, context.midi);
    // The controllers were listed a moment ago, by this same command.
    session.UseListedControllers(DeviceNames(devices), DevicePaths(devices));
    session.UseController(wxString::FromUTF8(device.name), wxString::FromUTF8(device.path));
    session.ControllerIdentified(present[1]);
    // The window refuses such routing in its boxes; nothing of it is sent from here either.
    if (const std::string refusal = session.RoutingRefusal(preset); !refusal.empty())
        throw CommandFailure(EXIT_FAILED, source + ": " + refusal);
    if (presetName.empty()) {
        session.SetData(preset);
        session.SetOrigin(SentKind::StoredSettings);
    } else {
        for (const std::string& note : session.LoadPresetData(preset, presetName))
            context.out << note << std::endl;
    }
    if (!permanent) {
        RequireSent(session.Upload(), device);
        context.out << "Settings sent to " << Shown(device.name) << std::endl;
        return;
    }
    const PermanentResult result = session.MakePermanent();
    // Nothing was sent: the configuration could not have followed the store command.
    if (!result.configLocked.empty() && !result.settings.sent())
        throw CommandFailure(EXIT_FAILED, "nothing was made permanent: " + result.configLocked);
    RequireSent(result.settings, device);
    context.out << "Settings sent to " << Shown(device.name) << std::endl;
    RequireSent(result.store, device);
    context.out << "Permanent changes successful" << std::endl;
    if (!result.configWritten) {
        const std::string why = LastStoreMessage();
        throw CommandFailure(EXIT_FAILED, "the controller keeps the settings, but " +
                                              (why.empty() ? "the configuration could not be "
                                                             "written"
                                                           : why));
    }
}

// A named pipe, a device or a folder is there, but no file to read a preset from.
void RequireReadableFile(const wxString& path)
{
    const std::string name(path.fn_str());
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw CommandFailure(EXIT_FAILED, Utf8(path) + ": no such file");
        throw CommandFailure(EXIT_FAILED, Utf8(path) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        throw CommandFailure(EXIT_FAILED, Utf8(path) + ": not a regular file");
    if (access(name.c_str(), R_OK) != 0)
        throw CommandFailure(EXIT_FAILED, Utf8(path) + ": not readable");
}

PresetData PresetFromFile(const wxString& path)
{
    RequireReadableFile(path);
    PresetData data;
    wxString unreadable;
    switch (ReadPresetFile(path, data, unreadable)) {
    case PresetReadResult::Ok:
        return data;
    case PresetReadResult::NewerVersion:
        throw CommandFailure(EXIT_FAILED, Utf8(path) + ": saved by a newer version");
    case PresetReadResult::Corrupt:
        break;
    }
    if (!unreadable.empty())
        throw CommandFailure(EXIT_FAILED, Utf8(path) + ": cannot be read: " + Utf8(unreadable));
    throw CommandFailure(EXIT_FAILED, Utf8(path) + ": corrupt or invalid preset file");
}

// ---- monitor -----------------------------------------------------------------------------------

volatile std::sig_atomic_t stopRequested = 0;
// The write end of the waiting loop's pipe, for the stop signals to wake it (-1: none).
std::atomic<int> stopWakeFd{-1};

extern "C" void RequestStop(int)
{
    stopRequested = 1;
    const int fd = stopWakeFd.load();
    if (fd >= 0) {
        const int saved = errno;
        [[maybe_unused]] const ssize_t written = write(fd, "s", 1);
        errno = saved;
    }
}

class ReadingPrinter
{
public:
    ReadingPrinter(std::ostream& out, bool json, const Session& session) : out(out), json(json)
    {
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            sensorPresent[s] = session.SensorPresent(s);
            std::copy(session.OutputTable(s), session.OutputTable(s) + CURVE_POINTS, tables[s]);
        }
    }

    void print(int sensor, unsigned value)
    {
        if (sensor < 0 || sensor >= SENSOR_COUNT || !sensorPresent[sensor])
            return;
        MarkerLocation where = LocateReading(tables[sensor], value);
        // A reading at the far end of a step is at the next point.
        if (where.fraction >= 1.0f && where.point < CURVE_POINTS - 1) {
            ++where.point;
            where.fraction = 0.0f;
        }
        if (json) {
            nlohmann::ordered_json line = {
                {"sensor", SENSOR_WORDS[sensor]},
                {"value", value},
                {"point", where.point},
                {"fraction", std::round(where.fraction * 1000.0) / 1000.0}};
            out << line.dump() << std::endl;
            return;
        }
        // Hundredths of a point, without the locale's decimal sign.
        const int hundredths = static_cast<int>(where.fraction * 100.0f + 0.5f);
        char text[96];
        std::snprintf(text, sizeof text, "%s %u at curve point %d.%02d", SENSOR_WORDS[sensor],
                      value, where.point + hundredths / 100, hundredths % 100);
        out << text << std::endl;
    }

    // A message that matches no sensor: its channel, message and controller number.
    void printForeign(const MonitorEvent& event)
    {
        const std::vector<unsigned char> message(event.bytes.begin(),
                                                 event.bytes.begin() + long(event.length));
        const int status = message[0] & 0xF0;
        const int channel = (message[0] & 0x0F) + 1;
        int value = message.size() > 1 ? message[1] : 0;
        if (status == 0xB0)
            value = message[2];
        else if (status == 0xE0)
            value = message[2] << 7 | message[1];
        if (json) {
            nlohmann::ordered_json line = {{"sensor", nullptr}, {"channel", channel}};
            line["message"] = status == 0xB0   ? "Control Change"
                              : status == 0xD0 ? "Aftertouch"
                                               : "Pitch Bend";
            if (status == 0xB0)
                line["controller"] = message[1];
            line["value"] = value;
            out << line.dump() << std::endl;
            return;
        }
        out << DescribeReadingMessage(message.data(), message.size()) << ": " << value
            << " (no sensor)" << std::endl;
    }

private:
    std::ostream& out;
    bool json;
    bool sensorPresent[SENSOR_COUNT] = {};
    int tables[SENSOR_COUNT][CURVE_POINTS] = {};
};

struct StopHandlers
{
    StopHandlers()
    {
        stopRequested = 0;
        struct sigaction action = {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
        // A closed terminal ends the command as Ctrl+C does (a calibration sends back).
        sigaction(SIGHUP, &action, &previousHup);
    }
    ~StopHandlers()
    {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGHUP, &previousHup, nullptr);
    }
    struct sigaction previousInt = {};
    struct sigaction previousTerm = {};
    struct sigaction previousHup = {};
};

// Wakes the command's loop when the monitor has readings waiting or the ports changed (the MIDI
// thread writes a byte), or a stop signal came (its handler writes one). The loop sleeps in poll()
// until then, or until the reader of its output goes, or its time-out: nothing wakes it otherwise.
class ReadingsWaiting : public MonitorWaker
{
public:
    ReadingsWaiting()
    {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            readFd = fds[0];
            writeFd = fds[1];
            stopWakeFd.store(writeFd);
        }
    }
    ~ReadingsWaiting()
    {
        int mine = writeFd;
        stopWakeFd.compare_exchange_strong(mine, -1);
        if (readFd >= 0) {
            close(readFd);
            close(writeFd);
        }
    }
    ReadingsWaiting(const ReadingsWaiting&) = delete;
    ReadingsWaiting& operator=(const ReadingsWaiting&) = delete;

    void WakeMonitor() override
    {
        if (writeFd >= 0) {
            [[maybe_unused]] const ssize_t written = write(writeFd, "r", 1);
        }
    }
    // Also wakes when the reader of `fd` goes, where it is a pipe or a socket.
    void watchReader(int fd)
    {
        struct stat status = {};
        if (fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
            readerFd = fd;
    }
    // Sleeps until woken or `timeout` (none: no time-out).
    void wait(std::optional<std::chrono::milliseconds> timeout)
    {
        if (readFd < 0) // no pipe: looks again now and then
            timeout = std::min(timeout.value_or(FALLBACK_WAIT), FALLBACK_WAIT);
        pollfd watched[2] = {{readFd, POLLIN, 0}, {readerFd, 0, 0}};
        const int count = readerFd >= 0 ? 2 : 1;
        const int ms = timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
        if (!stopRequested)
            poll(watched, static_cast<nfds_t>(count), ms);
        char drained[64];
        while (readFd >= 0 && read(readFd, drained, sizeof drained) > 0) {
        }
    }

private:
    static constexpr std::chrono::milliseconds FALLBACK_WAIT{100};
    int readFd = -1;
    int writeFd = -1;
    int readerFd = -1;
};

// A session for one controller, read against `preset`, and its monitor in monitor mode: the
// same rules as the window's, said in mvlctl's words.
class MonitoredController
{
public:
    MonitoredController(CommandContext& context, const Device& device,
                        const bool present[SENSOR_COUNT], const PresetData& preset)
        : session(context.config, context.midi),
          monitor(session, context.midi, context.hid, context.clock)
    {
        session.UseController(wxString::FromUTF8(device.name), wxString::FromUTF8(device.path));
        session.ControllerIdentified(present[1]);
        session.SetData(preset);
        monitor.PublishRouting();
        monitor.UseController();
        monitor.SetWaker(&waiting);
        std::string error;
        switch (monitor.Enable(error)) {
        case MonitorStart::Enabled:
            break;
        case MonitorStart::NoMidiSystem:
            throw CommandFailure(EXIT_FAILED, "no MIDI system: " + error);
        case MonitorStart::NotFound:
            if (!monitor.HidPath().empty())
                throw CommandFailure(EXIT_NO_DEVICE, "controller \"" + device.name +
                                                         "\" not found at " + monitor.HidPath() +
                                                         " (is the udev rule installed?)");
            throw CommandFailure(EXIT_NO_DEVICE, "controller \"" + device.name + "\" not found");
        case MonitorStart::OpenFailed:
            throw CommandFailure(EXIT_FAILED, "cannot read the controller (another program may "
                                              "be using it)");
        }
        quietSince = monitor.Clock().Now();
    }
    ~MonitoredController() { monitor.SetWaker(nullptr); }
    MonitoredController(const MonitoredController&) = delete;
    MonitoredController& operator=(const MonitoredController&) = delete;

    // Waits up to `timeout` (none: as long as nothing happens) for readings (a HID controller is
    // asked once) and takes them; throws when the controller went away.
    void next(MonitorTake& take, std::optional<std::chrono::milliseconds> timeout)
    {
        if (monitor.Polled()) {
            std::this_thread::sleep_for(std::min(timeout.value_or(HID_POLL), HID_POLL));
            if (!monitor.PollHid())
                Watch();
        } else {
            if (monitor.WatchesByClock()) {
                // Awake for the watch's next look where no announcement would say.
                const auto due = std::chrono::ceil<std::chrono::milliseconds>(
                    quietSince + WATCH_PERIOD - monitor.Clock().Now());
                timeout = std::min(timeout.value_or(due), due);
            }
            waiting.wait(timeout);
        }
        monitor.Take(take);
        if (take.portsChanged)
            Watch();
        const auto now = monitor.Clock().Now();
        if (take.any() || take.dropped > 0) {
            quietSince = now;
        } else if (now - quietSince >= WATCH_PERIOD && monitor.WatchesByClock()) {
            // A quiet second: the controller may have gone (where no announcement would say).
            quietSince = now;
            Watch();
        }
    }

    // Also wakes the wait when the reader of `fd` goes.
    void watchReader(int fd) { waiting.watchReader(fd); }

    Session session;
    Monitor monitor;

private:
    void Watch()
    {
        switch (monitor.Watch()) {
        case WatchOutcome::Lost:
        case WatchOutcome::LostAfterError:
        case WatchOutcome::HidGone:
        case WatchOutcome::HidGoneMonitoring:
            throw CommandFailure(EXIT_NO_DEVICE, "controller disconnected");
        default:
            break;
        }
    }

    ReadingsWaiting waiting;
    MonitorClock::TimePoint quietSince;
};

// The summary of playing, per sensor present: in words, or one JSON object per sensor.
void PrintSummary(std::ostream& out, bool json, const Session& session,
                  const std::array<SensorSummary, SENSOR_COUNT>& summary)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!session.SensorPresent(s))
            continue;
        const SensorSummary& sensor = summary[size_t(s)];
        if (json) {
            nlohmann::ordered_json line = {
                {"sensor", SENSOR_WORDS[s]},
                {"readings", sensor.readings},
                {"per_second", std::round(sensor.perSecond * 10.0) / 10.0},
                {"longest_gap_ms", sensor.longestGap.count()}};
            line["lowest"] = sensor.lowest < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(sensor.lowest);
            line["highest"] =
                sensor.highest < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(sensor.highest);
            line["reached_max"] = sensor.reachedMax;
            out << line.dump() << std::endl;
            continue;
        }
        const SummaryWords words = DescribeSummary(SENSOR_WORDS[s], sensor);
        out << words.readings << (words.range.empty() ? "" : ", " + words.range) << std::endl;
    }
}

// ---- calibrate ---------------------------------------------------------------------------------

// Whether a line (Enter) came on `fd`, waiting up to `timeout`; throws at the end of the input,
// which ends the calibration as Ctrl+C does.
bool LineEntered(int fd, std::chrono::milliseconds timeout)
{
    pollfd watched = {fd, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char c = 0;
    for (;;) {
        const ssize_t got = read(fd, &c, 1);
        if (got == 0)
            throw CommandFailure(EXIT_FAILED, "the input ended before the calibration did; "
                                              "nothing was changed");
        if (got < 0)
            return false;
        if (c == '\n')
            return true;
    }
}

// Shows the readings of a step: on a terminal one line kept up to date; anywhere else (a file, a
// pipe, a script's log) a plain line each time the lowest or highest reading changes, with no
// carriage returns or terminal codes.
class LiveLine
{
public:
    LiveLine(std::ostream& out, bool terminal) : out(out), terminal(terminal) {}
    void show(const Calibration& calibration)
    {
        int lowest = 0, highest = 0;
        if (!calibration.Range(lowest, highest))
            return;
        char text[96];
        std::snprintf(text, sizeof text, "  reading %3d   lowest %3d   highest %3d",
                      calibration.Latest(), lowest, highest);
        if (!terminal) {
            if (open && lowest == shownLowest && highest == shownHighest)
                return;
            shownLowest = lowest;
            shownHighest = highest;
            open = true;
            out << text << std::endl;
            return;
        }
        if (text == shown)
            return;
        shown = text;
        out << "\r" << text << "\033[K" << std::flush;
        open = true;
    }
    void end()
    {
        if (open && terminal)
            out << "\n";
        open = false;
        shown.clear();
    }

private:
    std::ostream& out;
    const bool terminal;
    std::string shown;
    int shownLowest = -1;
    int shownHighest = -1;
    bool open = false;
};

// Keeps the last message the core libraries logged; they report through wxLog, and mvlctl says
// everything in its one line.
class LastMessageLog : public wxLog
{
public:
    std::string last;
    // The configuration store says why it cannot be written when it finds out, which may be
    // when it is opened, long before the write that fails.
    std::string store;

protected:
    // The record itself, without the time stamp a log target would put before it.
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        last = message.utf8_string();
        if (last.rfind("Cannot ", 0) == 0 || last.rfind("The settings in ", 0) == 0)
            store = last;
    }
};

LastMessageLog* commandLog = nullptr;

} // namespace

void InstallCommandLog()
{
    commandLog = new LastMessageLog;
    delete wxLog::SetActiveTarget(commandLog);
}

std::string LastLogMessage()
{
    return commandLog ? commandLog->last : std::string();
}

std::string LastStoreMessage()
{
    return commandLog ? commandLog->store : std::string();
}

// ---- the commands
// --------------------------------------------------------------------------------

int ListCommand(CommandContext& context, bool all)
{
    const std::vector<Device> devices = ListDevices(context.midi);
    std::string storedName, storedPath;
    const Device* stored = nullptr;
    if (ReadStoredController(context.config, storedName, storedPath))
        stored = FindStored(devices, storedName, storedPath);

    int shown = 0;
    for (const Device& device : devices) {
        if (!all && !HasControllerPrefix(device.name))
            continue;
        ++shown;
        context.out << (&device == stored ? "* " : "  ") << Shown(device.name) << "\n"
                    << "    path: " << (device.path.empty() ? "(none)" : Shown(device.path)) << "\n"
                    << "    firmware: " << ControllerFirmwareText(device.name) << "\n"
                    << "    bite sensor: " << ControllerBiteText(device.name) << "\n";
    }
    RequireOutputWritten(context.out);
    if (shown == 0)
        throw CommandFailure(EXIT_NO_DEVICE,
                             all ? "no MIDI devices found"
                                 : "no controllers found (--all lists every MIDI device)");
    return EXIT_OK;
}

int UploadCommand(CommandContext& context, const wxString& presetPath, const DeviceChoice& choice,
                  bool permanent)
{
    SendSettings(context, choice, PresetFromFile(presetPath), permanent, Utf8(presetPath),
                 Utf8(wxFileName(presetPath).GetFullName()));
    return EXIT_OK;
}

int ApplyCommand(CommandContext& context, const DeviceChoice& choice)
{
    Session stored(context.config, context.midi);
    stored.ReadStoredSettings();
    SendSettings(context, choice, stored.Data(), false,
                 "the settings made permanent (" + Utf8(ConfigFilePath()) + ")");
    return EXIT_OK;
}

int MonitorCommand(CommandContext& context, const DeviceChoice& choice, bool json,
                   const wxString& presetPath, const MonitorOptions& options)
{
    // The readings are located on the curves, and classified by the routing, of the settings the
    // controller plays with: the preset named, or what was last sent to it, or else those made
    // permanent (what the window program starts with).
    PresetData readAgainst;
    {
        Session stored(context.config, context.midi);
        stored.ReadStoredSettings();
        readAgainst = stored.Data();
    }
    if (!presetPath.empty())
        readAgainst = PresetFromFile(presetPath);
    const Device device = ChooseDevice(context, choice);
    // Without a preset: what the window or mvlctl last sent to it, when that is known.
    if (presetPath.empty())
        ReadLastSent(device.name, device.path, readAgainst);
    bool present[SENSOR_COUNT];
    DecideSensors(device, choice.bite, present);
    MonitoredController controller(context, device, present, readAgainst);
    ReadingPrinter printer(context.out, json, controller.session);
    StopHandlers handlers;
    controller.watchReader(STDOUT_FILENO);

    MonitorClock& clock = controller.monitor.Clock();
    const auto deadline = clock.Now() + std::chrono::seconds(options.seconds);
    MonitorTake take;
    auto summarise = [&] {
        if (options.summary)
            PrintSummary(context.out, json, controller.session, controller.monitor.Summary());
    };
    try {
        while (!stopRequested) {
            std::optional<std::chrono::milliseconds> timeout;
            if (options.seconds > 0) {
                const auto left = deadline - clock.Now();
                if (left <= MonitorClock::TimePoint::duration::zero())
                    break;
                timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
            }
            controller.next(take, timeout);
            if (take.dropped > 0)
                context.errors << "mvlctl: " << take.dropped
                               << " readings dropped: the output did not take them fast enough"
                               << std::endl;
            if (take.malformed)
                context.errors << "mvlctl: " << MalformedInputText(device.name) << std::endl;
            if (!options.summary)
                for (const MonitorEvent& event : take.events) {
                    if (event.sensor >= 0)
                        printer.print(event.sensor, static_cast<unsigned>(event.value));
                    else
                        printer.printForeign(event);
                }
            if (take.foreignHint)
                context.errors << "mvlctl: "
                               << ForeignReadingsHint(device.name, take.foreignMessage.bytes.data(),
                                                      take.foreignMessage.length,
                                                      controller.session.RoutingOf(0),
                                                      HintWords::Terminal)
                               << std::endl;
            // A reader that went away ends the monitor (main tells a closed pipe from a failure).
            if (OutputError(context.out) || ReaderGone(STDOUT_FILENO))
                break;
        }
    } catch (const CommandFailure&) {
        // What was played before the controller went is still worth the summary.
        controller.monitor.Disable();
        summarise();
        throw;
    }
    controller.monitor.Disable();
    summarise();
    return EXIT_OK;
}

int CalibrateCommand(CommandContext& context, const DeviceChoice& choice,
                     const wxString& sensorWord, int inputFd)
{
    int sensor = -1;
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (sensorWord.IsSameAs(SENSOR_WORDS[s], false))
            sensor = s;
    if (sensor < 0)
        throw CommandFailure(EXIT_USAGE,
                             "--sensor takes breath or bite, not \"" + Utf8(sensorWord) + "\"");
    const Device device = ChooseDevice(context, choice);
    bool present[SENSOR_COUNT];
    DecideSensors(device, choice.bite, present);
    if (!present[sensor])
        throw CommandFailure(EXIT_USAGE, "\"" + device.name + "\" has no bite sensor");

    // What the controller played with before: what was last sent to it, else the settings made
    // permanent. They go back to it at the end, with the calibration when one was made.
    Session session(context.config, context.midi);
    session.ReadStoredSettings();
    SentSettings held;
    held.kind = SentKind::StoredSettings;
    held.data = session.Data();
    if (ControllerRecord record; ReadControllerRecord(device.name, device.path, record))
        held = record.sent.kind == SentKind::CalibrationTable ? record.before : record.sent;
    const PresetData before = held.data;
    session.UseController(wxString::FromUTF8(device.name), wxString::FromUTF8(device.path));
    session.ControllerIdentified(present[1]);
    session.SetData(before);
    session.SetOrigin(held.kind, held.preset);

    // The readings come through a monitor of their own, classified by the same routing.
    MonitoredController readings(context, device, present, before);
    MonitorTake take;
    StopHandlers handlers;
    RequireSent(session.BeginCalibration(sensor), device);
    context.out << "Calibrating the " << Utf8(wxString(SENSOR_WORDS[sensor]).Lower())
                << " sensor of " << Shown(device.name)
                << ". Press Enter after each step; Ctrl+C stops and changes nothing." << std::endl;

    // Whatever ends the calibration from here (Ctrl+C, an error) sends the settings back: an
    // exception through the session's end, a stop here.
    Calibration calibration(sensor);
    LiveLine live(context.out, context.terminal);
    for (int step = 0; step < 3; ++step) {
        std::string instruction = Calibration::Instruction(sensor, calibration.Step());
        const size_t press = instruction.find(" Press Next");
        if (press != std::string::npos)
            instruction.erase(press);
        context.out << step + 1 << ". " << instruction << " Then press Enter." << std::endl;
        while (!stopRequested) {
            readings.next(take, std::chrono::milliseconds(50));
            for (const MonitorEvent& event : take.events)
                if (event.sensor == sensor)
                    calibration.AddReading(event.value);
            live.show(calibration);
            if (LineEntered(inputFd, std::chrono::milliseconds(0)))
                break;
        }
        live.end();
        if (stopRequested)
            break;
        calibration.NextStep();
    }

    const CalibrationProposal proposal = calibration.Proposal();
    if (stopRequested || !proposal.made) {
        const LinkResult back = session.EndCalibration();
        RequireSent(back, device);
        context.out << "Settings sent back to " << Shown(device.name) << std::endl;
        throw CommandFailure(EXIT_FAILED, stopRequested ? "calibration stopped; nothing was changed"
                                                        : proposal.text);
    }
    context.out << "Proposed: " << proposal.text << std::endl;
    if (!proposal.note.empty())
        context.out << proposal.note << std::endl;
    const PresetData calibrated = WithProposal(before, sensor, proposal);
    if (!WriteStoredCalibration(context.config, device.name, device.path, sensor,
                                calibrated.settings[sensor][SETTING_SENSOR_MIN],
                                calibrated.settings[sensor][SETTING_SENSOR_MAX]))
        context.errors << "mvlctl: the calibration could not be kept: " << LastStoreMessage()
                       << std::endl;
    else
        context.out << "Calibration kept for " << Shown(device.name) << std::endl;
    session.SetData(calibrated);
    session.SetOrigin(held.kind, held.preset);
    RequireSent(session.EndCalibration(), device);
    context.out << "Settings sent to " << Shown(device.name) << " with the new calibration"
                << std::endl;
    return EXIT_OK;
}

namespace {
// "2026-12-18 05:01:02 UTC", whatever the locale.
std::string UtcTime(std::int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts = {};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

const char* KindWord(SentKind kind)
{
    switch (kind) {
    case SentKind::WindowSettings:
        return "window";
    case SentKind::PresetFile:
        return "preset";
    case SentKind::StoredSettings:
        return "stored";
    case SentKind::CalibrationTable:
        break;
    }
    return "calibration";
}

nlohmann::ordered_json SentJson(const SentSettings& sent)
{
    nlohmann::ordered_json json = {{"kind", KindWord(sent.kind)}, {"what", DescribeSent(sent)}};
    if (!sent.preset.empty())
        json["preset"] = sent.preset;
    return json;
}
} // namespace

int StatusCommand(CommandContext& context, const DeviceChoice& choice, bool json)
{
    std::vector<Device> devices;
    if (!choice.device.empty()) {
        devices.push_back(FindDevice(context, choice, ListDevices(context.midi)));
    } else {
        for (const Device& device : ListDevices(context.midi))
            if (HasControllerPrefix(device.name))
                devices.push_back(device);
    }
    if (devices.empty())
        throw CommandFailure(EXIT_NO_DEVICE, "no controllers found");
    for (const Device& device : devices) {
        ControllerRecord record;
        const bool known = ReadControllerRecord(device.name, device.path, record);
        const bool calibrating = known && record.sent.kind == SentKind::CalibrationTable;
        const bool calibratorGone = calibrating && !CalibrationMark::Held(device.name, device.path);
        if (json) {
            nlohmann::ordered_json line = {{"name", device.name}, {"path", device.path}};
            line["state"] = !known ? "unknown"
                            : record.state == SentState::Holds ? "holds"
                                                               : "being sent";
            if (known) {
                line["holds"] = SentJson(record.sent);
                line["program"] = record.program;
                line["pid"] = record.pid;
                line["since"] = UtcTime(record.when);
                if (calibrating) {
                    line["sensor"] = wxString(SENSOR_WORDS[record.calibratingSensor]).Lower().utf8_string();
                    line["before"] = SentJson(record.before);
                    line["calibrating"] = !calibratorGone;
                }
                if (record.permanentKnown) {
                    line["permanent"] = SentJson(record.permanent);
                    line["permanentSince"] = UtcTime(record.permanentWhen);
                }
            }
            context.out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                        << std::endl;
            continue;
        }
        context.out << Shown(device.name) << "\n";
        if (!known) {
            context.out << "    holds: nothing sent from this account since the user's session "
                           "began (its permanent settings, or what another account sent)\n";
            continue;
        }
        std::string holds = DescribeSent(record.sent);
        if (calibrating)
            holds += " (" + wxString(SENSOR_WORDS[record.calibratingSensor]).Lower().utf8_string() +
                     "), then " + DescribeSent(record.before) + " again";
        if (record.state == SentState::BeingSent)
            holds = "perhaps part of " + holds + ": the send did not finish";
        context.out << "    holds: " << Shown(holds) << "\n"
                    << "    sent by: " << Shown(ProgramShownName(record.program)) << " (process "
                    << record.pid << ")\n"
                    << "    since: " << UtcTime(record.when) << "\n";
        if (calibratorGone)
            context.out << "    the calibrating program is gone: the next command sends back "
                        << Shown(DescribeSent(record.before)) << "\n";
        if (record.permanentKnown)
            context.out << "    made permanent: " << Shown(DescribeSent(record.permanent)) << ", "
                        << UtcTime(record.permanentWhen) << "\n";
    }
    RequireOutputWritten(context.out);
    return EXIT_OK;
}

int FollowCommand(CommandContext& context, const wxString& setListPath, const DeviceChoice& choice,
                  const wxString& from, const wxString& nextWord, const wxString& previousWord)
{
    SelectMessage step[2];
    const wxString words[2] = {nextWord, previousWord};
    for (int k = 0; k < 2; ++k) {
        std::string error;
        if (!words[k].empty() && !ParseSelectMessage(Utf8(words[k]), step[k], error))
            throw CommandFailure(EXIT_USAGE, (k == 0 ? "--next " : "--previous ") + error);
    }
    // Everything that can be refused is, before anything is sent: the set list, its presets
    // (read here once), the step messages, the controller and the inputs.
    SetList list;
    std::vector<PresetData> presets;
    try {
        list = ReadSetListFile(std::string(setListPath.fn_str()));
        presets = ReadSetListPresets(list);
    } catch (const SetListError& e) {
        throw CommandFailure(EXIT_FAILED, e.what());
    }
    if (list.entries.empty())
        throw CommandFailure(EXIT_FAILED, Utf8(setListPath) + ": the set list has no entries");
    const Device device = ChooseDevice(context, choice);
    bool present[SENSOR_COUNT];
    DecideSensors(device, choice.bite, present);
    Session session(context.config, context.midi);
    session.UseController(wxString::FromUTF8(device.name), wxString::FromUTF8(device.path));
    session.ControllerIdentified(present[1]);
    SetListFollower follower(session, list, presets);
    try {
        follower.SetStepMessages(nextWord.empty() ? nullptr : &step[0],
                                 previousWord.empty() ? nullptr : &step[1]);
    } catch (const SetListError& e) {
        throw CommandFailure(EXIT_USAGE, e.what());
    }
    FollowInputs inputs(context.midi, device.name, device.path, Utf8(from));
    try {
        inputs.Open();
    } catch (const FollowInputError& e) {
        const FollowInputError::Reason why = e.reason();
        throw CommandFailure(why == FollowInputError::Reason::NotFound ? EXIT_NO_DEVICE
                             : why == FollowInputError::Reason::Ambiguous ||
                                     why == FollowInputError::Reason::Controller
                                 ? EXIT_USAGE
                                 : EXIT_FAILED,
                             e.what());
    }
    context.errors << "mvlctl: following " << Shown(Utf8(setListPath)) << " ("
                   << list.entries.size() << " entries) for " << Shown(device.name) << " on "
                   << inputs.OpenPorts().size() << " MIDI inputs; Ctrl+C ends" << std::endl;

    StopHandlers handlers;
    auto report = [&](const SetListSwitch& done) {
        if (done.result.sent())
            context.out << Shown(follower.Line(done)) << std::endl;
        else
            context.errors << "mvlctl: " << Shown(follower.Line(done)) << std::endl;
    };
    auto lastLook = std::chrono::steady_clock::now();
    bool away = false;
    while (!stopRequested) {
        // Waits no longer than until the link has something to let go: the controller's lock
        // goes once what was sent was carried, so that another program may program it between
        // switches, and the output client after a while without use.
        auto wait = std::chrono::milliseconds(100);
        if (const std::optional<std::chrono::milliseconds> due = session.LinkWait())
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, *due));
        for (const std::vector<unsigned char>& message : inputs.Take(wait)) {
            SetListSwitch done;
            if (stopRequested || !follower.Handle(message.data(), message.size(), done))
                continue;
            report(done);
        }
        if (const std::optional<std::chrono::milliseconds> due = session.LinkWait();
            due && due->count() <= 0)
            session.LinkTimeout();
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook < WATCH_PERIOD)
            continue;
        lastLook = now;
        inputs.Refresh();
        SetListSwitch again;
        if (follower.CheckController(again))
            report(again);
        // Said once per departure, so that the log of the show tells why a switch was late.
        const bool gone = session.Holds() == ControllerHolds::NotPluggedIn;
        if (gone && !away && follower.Current() >= 0)
            context.errors << "mvlctl: " << Shown(session.ShownDeviceName())
                           << " is not plugged in; "
                           << Shown(list.Label(size_t(follower.Current())))
                           << " goes to it when it is back" << std::endl;
        away = gone;
    }
    session.ReleaseLink();
    return EXIT_OK;
}

int ExportCommand(CommandContext& context, const wxString& presetPath)
{
    context.out << PresetToJson(PresetFromFile(presetPath));
    RequireOutputWritten(context.out);
    return EXIT_OK;
}

int ImportCommand(CommandContext& context, const wxString& jsonPath, const wxString& presetPath,
                  bool force)
{
    // One byte more than a preset may have is enough to refuse a longer text without holding it.
    std::string text(PRESET_JSON_MAX_BYTES + 1, '\0');
    const std::string source = jsonPath == "-" ? "standard input" : Utf8(jsonPath);
    if (jsonPath == "-") {
        std::cin.read(&text[0], std::streamsize(text.size()));
        text.resize(size_t(std::cin.gcount()));
    } else {
        RequireReadableFile(jsonPath);
        // Opened so that what was swapped in after the look above cannot stall or pass.
        RegularFileInputStream file{std::string(jsonPath.fn_str())};
        file.Read(&text[0], text.size());
        text.resize(file.LastRead());
        if (!file.Failure().empty())
            throw CommandFailure(EXIT_FAILED, source + ": " + file.Failure());
    }
    PresetData data;
    try {
        data = PresetFromJson(text);
    } catch (const PresetJsonError& e) {
        throw CommandFailure(EXIT_FAILED, source + ": " + e.Located());
    }
    // The routing rule as for a controller with both sensors: the preset may meet one.
    bool bothSensors[SENSOR_COUNT];
    std::fill(std::begin(bothSensors), std::end(bothSensors), true);
    if (const std::string refusal = RoutingRefusal(data, bothSensors); !refusal.empty())
        throw CommandFailure(EXIT_FAILED, source + ": " + refusal);
    // A read-only preset is the user's way of keeping it; replacing one must be asked for.
    std::string refused;
    if (!force &&
        CheckReplaceTarget(std::string(presetPath.fn_str()), refused) == ReplaceTarget::ReadOnly)
        throw CommandFailure(EXIT_FAILED, Utf8(presetPath) + ": the file is read-only (--force "
                                                             "replaces it)");
    // The record's random prefix comes from the C library generator, as in the window program.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (!SavePresetFile(presetPath, data, force)) {
        const std::string why = LastLogMessage();
        throw CommandFailure(EXIT_FAILED, Utf8(presetPath) + ": cannot be written" +
                                              (why.empty() ? "" : " (" + why + ")"));
    }
    context.out << "Preset " << Shown(Utf8(wxFileName(presetPath).GetFullName())) << " saved"
                << std::endl;
    return EXIT_OK;
}
