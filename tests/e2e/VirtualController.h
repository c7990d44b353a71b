// The virtual controller as a child process for end-to-end tests: spawned with pipes on its
// standard input and output, driven with its stdin commands, observed through its JSON lines.
// The destructor ends it.
#pragma once

#include "Json.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

struct ControllerLine
{
    std::string event; // the "event" member
    vctrl::JsonValue json;
    std::string text;
};

class VirtualControllerProcess
{
public:
    // Starts the binary with these arguments. Call waitReady before anything else.
    explicit VirtualControllerProcess(const std::vector<std::string>& arguments);
    ~VirtualControllerProcess();
    VirtualControllerProcess(const VirtualControllerProcess&) = delete;
    VirtualControllerProcess& operator=(const VirtualControllerProcess&) = delete;

    // Path of mvl-virtual-controller: $MVL_BINARY_DIR/tools/virtual-controller/... when CTest
    // sets it, else the path the build compiled in.
    static std::string BinaryPath();

    // Waits for the "ready" line. False, with the controller's own error line or the reason,
    // when it failed to start, exited, or said nothing in time.
    bool waitReady(std::string& error, std::chrono::milliseconds timeout = 5s);
    const vctrl::JsonValue& ready() const { return readyLine; }

    void command(const std::string& line);

    // The next line of the given event after the previous wait's position, or nothing on time-out.
    // Lines of other events are kept and can be seen with lines().
    std::optional<ControllerLine> waitFor(const std::string& event,
                                          std::chrono::milliseconds timeout = 5s);
    // Reads until `count` lines of `event` have arrived in all, for at most `timeout`; true when
    // they have.
    bool waitForLines(const std::string& event, size_t count,
                      std::chrono::milliseconds timeout = 5s);
    // Reads whatever arrives during `duration`.
    void collectFor(std::chrono::milliseconds duration);
    // Every line read so far, in order.
    const std::vector<ControllerLine>& lines() const { return received; }
    std::vector<ControllerLine> linesOf(const std::string& event) const;

    // Closes stdin and waits for the exit; returns the exit status (-1 on time-out or signal).
    int finish(std::chrono::milliseconds timeout = 3s);
    bool running() const { return pid > 0; }

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string partial;
    bool endOfOutput = false;
    std::vector<ControllerLine> received;
    size_t cursor = 0;
    vctrl::JsonValue readyLine;

    // Reads available output until `deadline`; returns false at the deadline or end of output.
    bool readSome(std::chrono::steady_clock::time_point deadline);
    void terminate();
};

} // namespace e2e

// True when the JACK server the tests use (JACK_DEFAULT_SERVER) accepts clients; otherwise `why`
// says what is missing and how the test command provides it.
bool JackServerAnswers(std::string& why);
