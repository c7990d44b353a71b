// mvl-virtual-controller: a stand-in for the USB breath controller, for tests and for trying the
// utility without hardware. See USAGE below and docs/virtual-controller.md.
#include "Commands.h"
#include "ControllerState.h"
#include "Json.h"
#include "MidiTransport.h"
#include "SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vctrl;

namespace {

const char* const DEFAULT_NAME = "Breath Controller 3.1-17000001";

const char* const USAGE =
    "Usage: mvl-virtual-controller [OPTION]...\n"
    "A virtual USB breath controller: one MIDI client with one input and one output port that\n"
    "understands the controller's programming protocol and sends sensor readings.\n"
    "\n"
    "Options:\n"
    "  --name NAME         client name, also the controller's name and firmware version\n"
    "                      (default \"Breath Controller 3.1-17000001\")\n"
    "  --api jack|alsa     MIDI system (default: JACK when a server answers, else ALSA)\n"
    "  --bite yes|no       whether there is a bite sensor (default: from the name: firmware 3\n"
    "                      or later on the models 0x17 and 0x18)\n"
    "  --store-file FILE   keep the permanent settings in FILE, loaded at start and written\n"
    "                      on every store command\n"
    "  --sweep             play a slow breath sweep 0..127..0, about every six seconds\n"
    "  --bridge DEVICE     appear behind the ALSA-to-JACK bridge (JACK only): the ports belong\n"
    "                      to the client a2j and are named as a2jmidid names them, after the\n"
    "                      ports of a second device named DEVICE; what that device receives\n"
    "                      is reported as other-device events\n"
    "  --gadget DIR        be the device side of the USB gadget DIR (a configfs gadget with a\n"
    "                      MIDI and maybe a HID function): its rawmidi card and /dev/hidgN;\n"
    "                      the name defaults to the gadget's product string\n"
    "  --help              show this text\n"
    "\n"
    "Commands on standard input, one per line:\n"
    "  breath N, bite N    raw sensor value N (0..127): sent through the sensor's output table\n"
    "                      as its routing says (Control Change, channel pressure, pitch bend)\n"
    "  raw HH HH ...       send these bytes (hexadecimal) unchanged\n"
    "  flood SENSOR RATE SECONDS\n"
    "                      send RATE readings a second of SENSOR (breath or bite) for SECONDS,\n"
    "                      sweeping 0..127..0 a step a reading; one flooded event at the end\n"
    "  state               print the working and permanent settings\n"
    "  quit                exit (so does the end of input, once a flood has ended, unless\n"
    "                      --sweep is given)\n"
    "\n"
    "Standard output carries one JSON object per line: ready, upload, store, violation, sent,\n"
    "state, flooded, other-device and error events. Diagnostics go to standard error.\n";

// With 128 curve points a sweep has 254 steps of 20 ms, 5.08 s, and with the pause after it one
// round takes about 6.1 s.
constexpr auto SWEEP_STEP = std::chrono::milliseconds(20);
constexpr auto SWEEP_PAUSE = std::chrono::milliseconds(1000);
// How often a flood looks which of its readings are due.
constexpr int FLOOD_STEP_MS = 1;

// What the command line asked for. Empty strings and an unset `bite` mean "not given", and the
// choice is then made later, in main() or OpenTransport().
struct Options
{
    std::string name = DEFAULT_NAME;
    std::string api; // empty: automatic
    std::optional<bool> bite;
    std::string storeFile;
    std::string bridge; // the second device behind the bridge; empty: no bridge
    std::string gadget; // configfs gadget folder; empty: a MIDI client
    // Tells a typed --name from the default, even when both have the same text: only a name that
    // was not given is replaced by the gadget's product string.
    bool nameGiven = false;
    bool sweep = false;
    bool help = false;
};

// Accepts values as "--name X" and as "--name=X". It stops at the first error with the reason in
// `error`; when an option is repeated, the last value wins.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=' only, so a value may contain more of them: "--name=a=b" gives
        // the option --name and the value "a=b".
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Fetches the value for the option at hand: the part after '=' if there was one, otherwise
        // the next argument. Advancing `i` keeps the loop from reading that argument as an option
        // of its own.
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // A value that may not be empty, `what` saying what it names.
        auto takeName = [&](const char* what) -> bool {
            if (!takeValue())
                return false;
            if (value.empty()) {
                error = arg + " needs " + what;
                return false;
            }
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--sweep") {
            options.sweep = true;
        } else if (arg == "--name") {
            if (!takeValue())
                return false;
            options.name = value;
            options.nameGiven = true;
        } else if (arg == "--api") {
            if (!takeValue())
                return false;
            if (value != "jack" && value != "alsa") {
                error = "--api takes jack or alsa";
                return false;
            }
            options.api = value;
        } else if (arg == "--bite") {
            if (!takeValue())
                return false;
            if (value != "yes" && value != "no") {
                error = "--bite takes yes or no";
                return false;
            }
            options.bite = value == "yes";
        } else if (arg == "--store-file") {
            if (!takeValue())
                return false;
            options.storeFile = value;
        } else if (arg == "--bridge") {
            if (!takeName("the second device's name"))
                return false;
            options.bridge = value;
        } else if (arg == "--gadget") {
            if (!takeName("the gadget's configfs folder"))
                return false;
            options.gadget = value;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Checks on the finished set of options come after the loop, so that the order on the command
    // line does not matter.
    if (options.name.empty()) {
        error = "--name must not be empty";
        return false;
    }
    if (!options.gadget.empty() && (!options.api.empty() || !options.bridge.empty())) {
        error = "--gadget is a MIDI system of its own: no --api or --bridge with it";
        return false;
    }
    // An empty `api` passes here, because OpenTransport() goes straight to JACK when a bridge is
    // named.
    if (!options.bridge.empty() && options.api == "alsa") {
        error = "--bridge needs JACK";
        return false;
    }
    return true;
}

// Standard output as a stream of JSON lines, flushed one by one so that a reader on a pipe sees
// every event at once.
class EventOutput
{
public:
    // Once false it stays false: after the first failed write nothing more is printed, and run()
    // ends with exit code 0 at the end of its turn.
    bool ok() const { return !broken; }

    void line(const std::string& json)
    {
        if (broken)
            return;
        if (std::fputs(json.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
            std::fflush(stdout) == EOF)
            broken = true; // the reader went away; the main loop ends
    }

    void error(const std::string& reason)
    {
        line("{\"event\":\"error\",\"reason\":" + JsonQuote(reason) + "}");
    }

private:
    bool broken = false;
};

std::string SensorObject(int sensor, const SensorSettings& settings)
{
    return "{\"sensor\":" + std::to_string(sensor) + "," + SettingsMembers(settings) + "}";
}

// Carries a signal into the poll loop: the handler writes to [1], run() polls [0]. It is global
// because a signal handler gets no pointer to an object.
int signalPipe[2] = {-1, -1};

// Does nothing but write(), which is allowed in a signal handler, unlike printing or allocating.
// The result can be ignored: if the pipe is full, a wake-up is already waiting in it.
void OnSignal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// The running controller: one thread and one poll loop that serves signals, incoming MIDI,
// commands, the sweep and the flood in turn. It owns the sensor state but only refers to the
// options, transport and output, which must outlive it.
class VirtualController
{
public:
    VirtualController(const Options& options, bool hasBite, MidiTransport& transport,
                      EventOutput& out)
        : options(options), state(hasBite), transport(transport), out(out)
    {
    }

    ControllerState& controllerState() { return state; }

    // Runs until quit, a signal, a failed transport or a vanished reader. Returns the exit code.
    int run()
    {
        // After the end of input the descriptor leaves the poll set; it would otherwise report
        // ready on each turn and the loop would spin.
        bool stdinOpen = true;
        auto nextSweep = Clock::now();
        // Input that has no newline yet. A read may end in the middle of a command, and the rest
        // is appended on a later turn.
        std::string pending;

        for (;;) {
            // Rebuilt each turn, as both standard input and the transport's descriptors can
            // change. The signal pipe is always entry 0; entry 1 is standard input only while
            // `stdinOpen`, so fds[1] must not be read without that check.
            std::vector<pollfd> fds;
            fds.push_back({signalPipe[0], POLLIN, 0});
            if (stdinOpen)
                fds.push_back({STDIN_FILENO, POLLIN, 0});
            size_t transportFirst = fds.size();
            for (const pollfd& fd : transport.pollDescriptors())
                fds.push_back(fd);

            // The shortest of the waits wins. A negative value means no time limit, so it has to
            // be replaced rather than compared: std::min(-1, 20) would wait forever.
            int timeout = transport.wakeAfterMs();
            if (flood)
                timeout = timeout < 0 ? FLOOD_STEP_MS : std::min(timeout, FLOOD_STEP_MS);
            if (options.sweep) {
                // The cast drops fractions, so a remaining 0.6 ms becomes a timeout of 0 and the
                // loop turns again until the step is due.
                auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - Clock::now());
                int sweepWait = wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
                timeout = timeout < 0 ? sweepWait : std::min(timeout, sweepWait);
            }
            // An interrupted poll is no failure: the entries were set up with revents 0, so the
            // turn goes on without input, and the next poll finds the byte the handler wrote.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                std::fprintf(stderr, "mvl-virtual-controller: poll: %s\n", std::strerror(errno));
                return 1;
            }
            // The byte is not read out, since a single one ends the run.
            if (fds[0].revents)
                return 0; // SIGINT or SIGTERM

            bool transportReady = false;
            for (size_t i = transportFirst; i < fds.size(); ++i)
                transportReady = transportReady || fds[i].revents;
            // A transport that asked for a timed wake-up is also served when none of its
            // descriptors is ready, because what it waits for may not show on a descriptor.
            if ((transportReady || transport.wakeAfterMs() >= 0) && !receiveMessages())
                return 1;

            if (stdinOpen && fds[1].revents) {
                char buffer[4096];
                ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                // A real read error counts as the end of input. After EINTR or EAGAIN `n` stays
                // negative, both branches below are passed over, and the next turn tries again.
                if (n < 0 && errno != EINTR && errno != EAGAIN)
                    n = 0;
                if (n == 0) {
                    stdinOpen = false;
                    // A last line without a newline is still a command. It runs before the test
                    // for a flood, so a flood started by that line is played to its end.
                    if (!pending.empty() && runCommand(pending))
                        return 0;
                    if (!options.sweep && !flood)
                        return 0;
                } else if (n > 0) {
                    pending.append(buffer, static_cast<size_t>(n));
                    size_t newline;
                    // One read can bring several commands; they run in order, and those after a
                    // quit are dropped.
                    while ((newline = pending.find('\n')) != std::string::npos) {
                        std::string lineText = pending.substr(0, newline);
                        pending.erase(0, newline + 1);
                        if (runCommand(lineText))
                            return 0;
                    }
                }
            }

            // The next step is timed from now, not from when this one was due, so a delay shifts
            // the sweep and causes no burst of late readings.
            if (options.sweep && Clock::now() >= nextSweep)
                nextSweep = Clock::now() + sweepStep();
            // floodStep() must run before the other conditions are looked at, as it does the
            // sending. Its false marks the end of the flood, which is the moment to exit if
            // standard input closed in the meantime.
            if (flood && !floodStep() && !stdinOpen && !options.sweep)
                return 0;
            if (!out.ok())
                return 0;
        }
    }

private:
    const Options& options;
    ControllerState state;
    MidiTransport& transport;
    EventOutput& out;
    int sweepPosition = 0; // 0..253 going up then down, then a pause

    using Clock = std::chrono::steady_clock;
    // A flood in progress. How many readings are due follows from `start` and `rate`, not from
    // counted timer ticks, so late wake-ups do not lower the rate.
    struct Flood
    {
        int sensor;
        double rate; // readings a second
        long total;  // readings to send in all
        Clock::time_point start;
        long sent = 0;
        int position = 0; // as sweepPosition, without the pause
    };
    // Empty when no flood runs. There is at most one: a new flood command replaces the running
    // one, which then gets no flooded event.
    std::optional<Flood> flood;

    // Takes in what the transport has and turns it into events. A failure is reported last, so
    // messages that arrived before it still count; false ends the run with exit code 1.
    bool receiveMessages()
    {
        std::vector<Bytes> messages;
        std::vector<std::string> warnings;
        std::string error;
        bool alive = transport.receive(messages, warnings, error);
        for (const std::string& warning : warnings)
            out.error(warning);
        // One message can yield several events, and a violation among them is printed with the
        // bytes of the whole message.
        for (const Bytes& message : messages)
            for (const ControllerEvent& event : state.feed(message))
                report(event, message);
        for (const Bytes& message : transport.takeOtherDeviceMessages())
            out.line("{\"event\":\"other-device\",\"device\":" + JsonQuote(options.bridge) +
                     ",\"bytes\":" + JsonIntArray(message) + "}");
        if (!alive) {
            out.error(error);
            std::fprintf(stderr, "mvl-virtual-controller: %s\n", error.c_str());
        }
        return alive;
    }

    void report(const ControllerEvent& event, const Bytes& message)
    {
        switch (event.kind) {
        case ControllerEvent::Kind::Upload:
            out.line("{\"event\":\"upload\",\"sensor\":" + std::to_string(event.sensor) + "," +
                     SettingsMembers(event.settings) + "}");
            break;
        case ControllerEvent::Kind::Store: {
            std::string line = "{\"event\":\"store\",\"sensors\":[";
            // `n` counts the sensors written, not the loop index, so the comma is right even if
            // the first sensor were absent.
            for (int s = 0, n = 0; s < SENSOR_COUNT; ++s)
                if (state.hasSensor(s))
                    line += (n++ ? "," : "") + SensorObject(s, event.stored[s]);
            line += "]";
            // The file is written before the event is printed, so whoever reads "persisted":true
            // finds the new settings in the file. Without a store file the member is left out. A
            // failed save is an error event and does not stop the controller.
            if (!options.storeFile.empty()) {
                std::string error;
                bool saved = SaveStoreFile(options.storeFile, options.name, event.stored, error);
                if (!saved)
                    out.error("store file not written: " + error);
                line += std::string(",\"persisted\":") + (saved ? "true" : "false");
            }
            out.line(line + "}");
            break;
        }
        case ControllerEvent::Kind::Violation:
            out.line("{\"event\":\"violation\",\"reason\":" + JsonQuote(event.reason) +
                     ",\"bytes\":" + JsonIntArray(message) + "}");
            break;
        }
    }

    // Returns true when the command asks to quit.
    bool runCommand(const std::string& text)
    {
        Command command = ParseCommand(text);
        switch (command.kind) {
        case Command::Kind::None:
            return false;
        case Command::Kind::Quit:
            return true;
        case Command::Kind::Error:
            out.error(command.error);
            return false;
        case Command::Kind::Reading:
            sendReading(command.sensor, command.value);
            return false;
        case Command::Kind::Raw: {
            std::string error;
            // Raw bytes go past the output table and are not passed to noteReading(), so they do
            // not count as a sensor reading.
            if (transport.send(command.bytes, error))
                out.line("{\"event\":\"sent\",\"bytes\":" + JsonIntArray(command.bytes) + "}");
            else
                out.error("raw message not sent: " + error);
            return false;
        }
        case Command::Kind::Flood:
            if (!state.hasSensor(command.sensor)) {
                out.error("this controller has no bite sensor");
                return false;
            }
            // A rate of 100 for 2 seconds makes 200 readings. A product that rounds to 0 still
            // sends one, so a flood has at least one reading.
            flood = Flood{command.sensor, double(command.rate),
                          std::max(1L, std::lround(command.rate * command.seconds)), Clock::now()};
            // Sends the first reading at once instead of waiting for the next turn. The result can
            // be ignored: a flood that is already over has reset `flood`, which is what run()
            // looks at.
            floodStep();
            return false;
        case Command::Kind::State: {
            std::string line = "{\"event\":\"state\",\"working\":[";
            for (int s = 0, n = 0; s < SENSOR_COUNT; ++s)
                if (state.hasSensor(s))
                    line += (n++ ? "," : "") + SensorObject(s, state.working(s));
            line += "],\"permanent\":[";
            for (int s = 0, n = 0; s < SENSOR_COUNT; ++s)
                if (state.hasSensor(s))
                    line += (n++ ? "," : "") + SensorObject(s, state.permanent(s));
            out.line(line + "]}");
            return false;
        }
        }
        return false;
    }

    // Sends one reading through the working settings and reports it. `raw` indexes the table
    // unchecked, so callers must keep it within 0 to CURVE_POINTS - 1.
    void sendReading(int sensor, int raw)
    {
        if (!state.hasSensor(sensor)) {
            out.error("this controller has no bite sensor");
            return;
        }
        const SensorSettings& settings = state.working(sensor);
        Bytes message = EncodeReading(settings, raw);
        // Set beforehand for an empty message: send() is then not called and could not give a
        // reason.
        std::string error = "the reading cannot be encoded";
        if (message.empty() || !transport.send(message, error)) {
            out.error("reading not sent: " + error);
            return;
        }
        // Only a reading that went out is noted, with its value after the table, not the raw one.
        transport.noteReading(sensor, settings.table[raw]);
        out.line("{\"event\":\"sent\",\"sensor\":" + std::to_string(sensor) + ",\"raw\":" +
                 std::to_string(raw) + ",\"value\":" + std::to_string(settings.table[raw]) +
                 ",\"bytes\":" + JsonIntArray(message) + "}");
    }

    // Sends the flood's readings that are due by now, as many as the output takes. Returns
    // false once the flood is over.
    bool floodStep()
    {
        constexpr int up = CURVE_POINTS - 1;
        // `flood` must be set here; both callers see to that.
        const double elapsed = std::chrono::duration<double>(Clock::now() - flood->start).count();
        // The + 1 makes the first reading due at time 0. At 1000 a second, 2.5 ms after the start,
        // 2 + 1 = 3 readings are due. The cap keeps a late call from sending more than the total.
        const long due = std::min(flood->total, long(elapsed * flood->rate) + 1);
        // Looked up on each call, so settings uploaded during a flood apply from the next step on.
        const SensorSettings& settings = state.working(flood->sensor);
        while (flood->sent < due) {
            // Folds the position into a triangle: with `up` 127, position 127 gives 127, 128 gives
            // 126 and 253 gives 1. The position then wraps to 0, so neither end is sent twice in a
            // row.
            const int raw = flood->position <= up ? flood->position : 2 * up - flood->position;
            const Bytes message = EncodeReading(settings, raw);
            std::string error;
            if (message.empty()) {
                out.error("flood ended: the reading cannot be encoded");
                flood.reset();
                return false;
            }
            // Neither `sent` nor `position` has moved, so the same reading is tried again on the
            // next call and none is skipped.
            if (!transport.send(message, error))
                break; // the output is full until its next period: the rest follows then
            transport.noteReading(flood->sensor, settings.table[raw]);
            ++flood->sent;
            flood->position = (flood->position + 1) % (2 * up);
        }
        if (flood->sent < flood->total)
            return true;
        // The time really taken, including waits for a full output, so it can be longer than the
        // seconds asked for.
        const double took = std::chrono::duration<double>(Clock::now() - flood->start).count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", took);
        out.line("{\"event\":\"flooded\",\"sensor\":" + std::to_string(flood->sensor) +
                 ",\"readings\":" + std::to_string(flood->sent) + ",\"seconds\":" + seconds + "}");
        flood.reset();
        return false;
    }

    // One step of the sweep; returns the time until the next.
    std::chrono::milliseconds sweepStep()
    {
        constexpr int up = CURVE_POINTS - 1;
        // The same triangle as in floodStep(), but position 254 is sent too: each round starts and
        // ends with raw 0, and the pause falls between those two zeros.
        int raw = sweepPosition <= up ? sweepPosition : 2 * up - sweepPosition;
        sendReading(0, raw);
        if (++sweepPosition > 2 * up) {
            sweepPosition = 0;
            return SWEEP_PAUSE;
        }
        return SWEEP_STEP;
    }
};

// Picks the MIDI system: gadget first, then bridge, then --api. Returns null with `error` set when
// it cannot be opened; a system that was asked for has no fallback.
std::unique_ptr<MidiTransport> OpenTransport(const Options& options, std::string& error)
{
    if (!options.gadget.empty())
        return OpenGadgetTransport(options.gadget, error);
    if (!options.bridge.empty())
        return OpenBridgedJackTransport(options.name, options.bridge, error);
    if (options.api == "jack")
        return OpenJackTransport(options.name, error);
    if (options.api == "alsa")
        return OpenAlsaTransport(options.name, error);
    // Each attempt keeps its own reason, so that if both fail the user sees why for JACK as well
    // as for ALSA.
    std::string jackError;
    if (auto transport = OpenJackTransport(options.name, jackError))
        return transport;
    std::string alsaError;
    if (auto transport = OpenAlsaTransport(options.name, alsaError))
        return transport;
    error = "JACK: " + jackError + "; ALSA: " + alsaError;
    return nullptr;
}

// Ends a start that failed after the options were accepted. Its exit code 1 differs from the 2 for
// a wrong command line.
int Fail(EventOutput& out, const std::string& reason)
{
    std::fprintf(stderr, "mvl-virtual-controller: %s\n", reason.c_str());
    out.error(reason); // a harness waiting for "ready" learns why at once
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "mvl-virtual-controller: %s\nTry --help.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }

    EventOutput out;
    // Writing to a closed pipe would otherwise kill the process; ignored, it becomes a failed
    // write that EventOutput notices.
    std::signal(SIGPIPE, SIG_IGN);
    if (!options.gadget.empty() && !options.nameGiven) {
        // Like the hardware, whose name the host reads from the USB product string.
        std::ifstream product(options.gadget + "/strings/0x409/product");
        if (!std::getline(product, options.name) || options.name.empty())
            return Fail(out, "cannot read the product string of the gadget " + options.gadget);
    }
    // Must come before the handlers are installed, which write to this pipe. Non-blocking, so that
    // a handler cannot hang on a full pipe.
    if (::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return Fail(out, std::string("cannot create a pipe: ") + std::strerror(errno));
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Needs the final name, so it stands after the gadget's product string has been read. An
    // explicit --bite overrides what the name says.
    bool hasBite = options.bite ? *options.bite : NameHasBiteSensor(options.name);
    // The factory settings stay in force when there is no store file or it does not exist yet.
    SensorArray saved = {SensorSettings::Factory(0), SensorSettings::Factory(1)};
    bool existed = false;
    // Loaded before the transport is opened, so a damaged file ends the program before any port
    // appears.
    if (!options.storeFile.empty() && !LoadStoreFile(options.storeFile, saved, existed, error))
        return Fail(out, "cannot load the store file: " + error);

    std::unique_ptr<MidiTransport> transport = OpenTransport(options, error);
    if (!transport)
        return Fail(out, error);

    VirtualController controller(options, hasBite, *transport, out);
    // Comes before run(), the only place that receives messages, so no upload can be overwritten
    // by the restored settings.
    for (int s = 0; s < SENSOR_COUNT; ++s)
        controller.controllerState().restore(s, saved[s]);

    std::string bridge;
    if (!options.bridge.empty())
        bridge = ",\"other\":{\"device\":" + JsonQuote(options.bridge) +
                 ",\"input\":" + JsonQuote(transport->otherInputPortName()) +
                 ",\"output\":" + JsonQuote(transport->otherOutputPortName()) + "}";
    // Printed once the ports are open and the settings restored, so a harness can start sending
    // when it reads this line. "other" and "hid" appear only where there is a bridge or a HID
    // node.
    out.line("{\"event\":\"ready\",\"name\":" + JsonQuote(options.name) + ",\"api\":\"" +
             transport->api() + "\",\"input\":" + JsonQuote(transport->inputPortName()) +
             ",\"output\":" + JsonQuote(transport->outputPortName()) +
             ",\"bite\":" + (hasBite ? "true" : "false") + bridge +
             (transport->hidNode().empty() ? "" : ",\"hid\":" + JsonQuote(transport->hidNode())) +
             "}");
    return controller.run();
}
