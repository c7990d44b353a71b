/*
 * Runs a controller program as a child process and turns its standard output into a growing list
 * of parsed lines. Commands go down one pipe; the child's output comes back through readSome,
 * which the waiting methods call in a loop until a line they want, a deadline or the end of
 * output. Those loops share received, which keeps the lines in order of arrival, and cursor, which
 * marks how far waitReady and waitFor have looked. Shutdown escalates from closing the child's
 * input to SIGTERM and then SIGKILL. A separate function probes for a JACK server.
 */
#include "VirtualController.h"

#include <jack/jack.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever". Fractions are dropped,
// so 0.9 ms left gives 0 and poll returns at once.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

std::string VirtualControllerProcess::BinaryPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("MVL_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/tools/virtual-controller/mvl-virtual-controller";
    return MVL_VIRTUAL_CONTROLLER_PATH;
}

VirtualControllerProcess::VirtualControllerProcess(const std::vector<std::string>& arguments)
{
    int in[2];
    int out[2];
    // Without close-on-exec the child would inherit the write end of its own input, and closing
    // toChild in finish() would never give it end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::string binary = BinaryPath();
    std::vector<std::string> args = {binary};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child gets the pipe ends as stdin and stdout; stderr stays the test's, so that its
    // diagnostics appear in the test log. dup2 clears close-on-exec on the copies.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn returns the error number instead of setting errno, hence strerror(err) below.
    int err = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    if (err != 0) {
        pid = -1;
        endOfOutput = true;
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(err));
    }
    // A dead child must not kill the test with SIGPIPE when a command is written.
    std::signal(SIGPIPE, SIG_IGN);
}

VirtualControllerProcess::~VirtualControllerProcess()
{
    // Must come before the closes: finish() still drains fromChild while the child exits. It also
    // sets toChild to -1 once closed, which the test below relies on.
    terminate();
    if (toChild >= 0)
        ::close(toChild);
    if (fromChild >= 0)
        ::close(fromChild);
}

// Does at most one poll and one read. True means bytes arrived, perhaps without completing a line;
// false can also come from an interrupted poll, so callers check endOfOutput and the clock
// themselves.
bool VirtualControllerProcess::readSome(Clock::time_point deadline)
{
    if (endOfOutput)
        return false;
    pollfd fd{fromChild, POLLIN, 0};
    int ready = ::poll(&fd, 1, RemainingMs(deadline));
    if (ready <= 0)
        return false;
    char buffer[65536];
    ssize_t n = ::read(fromChild, buffer, sizeof buffer);
    if (n <= 0) {
        endOfOutput = true;
        return false;
    }
    partial.append(buffer, static_cast<size_t>(n));
    size_t newline;
    // One read can hold several lines or part of one: after {"a":1}, a newline and {"b" the first
    // becomes a line and {"b" stays in partial for the next read.
    while ((newline = partial.find('\n')) != std::string::npos) {
        ControllerLine line;
        line.text = partial.substr(0, newline);
        partial.erase(0, newline + 1);
        std::string error;
        if (!vctrl::ParseJson(line.text, line.json, error)) {
            // Kept as a line of its own, so that bad output still shows up in lines() with its
            // text.
            line.event = "unparsable";
        } else if (const vctrl::JsonValue* event = line.json.find("event")) {
            line.event = event->string;
        }
        received.push_back(std::move(line));
    }
    return true;
}

bool VirtualControllerProcess::waitReady(std::string& error, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        for (; cursor < received.size(); ++cursor) {
            const ControllerLine& line = received[cursor];
            if (line.event == "ready") {
                readyLine = line.json;
                ++cursor;
                return true;
            }
            // The cursor stays on the error line here, while a ready line is stepped over.
            if (line.event == "error") {
                error = "the virtual controller failed to start: " + line.text;
                return false;
            }
        }
        if (!readSome(deadline) && (endOfOutput || Clock::now() >= deadline)) {
            error = endOfOutput ? "the virtual controller exited without a ready line"
                                : "no ready line from the virtual controller within " +
                                      std::to_string(timeout.count()) + " ms";
            return false;
        }
    }
}

void VirtualControllerProcess::command(const std::string& line)
{
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from done.
        ssize_t n = ::write(toChild, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the virtual controller no longer reads commands");
        done += static_cast<size_t>(n);
    }
}

std::optional<ControllerLine> VirtualControllerProcess::waitFor(const std::string& event,
                                                                std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Lines passed over are not offered to later waits. With upload, store, upload received,
        // waiting for store leaves the cursor at 2, so the next wait for upload returns the third
        // line, not the first.
        for (; cursor < received.size(); ++cursor) {
            if (received[cursor].event == event)
                return received[cursor++];
        }
        if (!readSome(deadline) && (endOfOutput || Clock::now() >= deadline))
            return std::nullopt;
    }
}

// Counts from the first line received and neither uses nor moves the cursor.
bool VirtualControllerProcess::waitForLines(const std::string& event, size_t count,
                                            std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (linesOf(event).size() >= count)
            return true;
        if (!readSome(deadline) && (endOfOutput || Clock::now() >= deadline))
            return linesOf(event).size() >= count;
    }
}

void VirtualControllerProcess::collectFor(std::chrono::milliseconds duration)
{
    // The cursor stays put, so a later waitFor still finds what arrives here.
    auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline)
        if (!readSome(deadline) && endOfOutput)
            return;
}

std::vector<ControllerLine> VirtualControllerProcess::linesOf(const std::string& event) const
{
    std::vector<ControllerLine> out;
    for (const ControllerLine& line : received)
        if (line.event == event)
            out.push_back(line);
    return out;
}

int VirtualControllerProcess::finish(std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return -1;
    if (toChild >= 0) {
        ::close(toChild); // end of input: the controller quits
        toChild = -1;
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Keep its stdout drained, so that it never blocks on a full pipe while exiting.
        if (!readSome(Clock::now() + 10ms) && endOfOutput)
            std::this_thread::sleep_for(5ms);
        int status = 0;
        // WNOHANG keeps the loop turning, so output is drained between checks and the deadline
        // holds.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Once reaped, the number may be given to another process; -1 keeps terminate() from
            // signalling it.
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline)
            return -1;
    }
}

void VirtualControllerProcess::terminate()
{
    if (pid <= 0)
        return;
    // finish() returns -1 both on time-out and when a signal ended the child; only the time-out
    // leaves pid positive.
    if (finish(2s) >= 0 || pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // 100 rounds of 10 ms give the child about a second to act on SIGTERM. SIGKILL cannot be
    // caught, so the wait after it may block.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace e2e

bool JackServerAnswers(std::string& why)
{
    const std::string probe = "mvl-test-probe-" + std::to_string(::getpid());
    // A signal (a child of the test ending) can break the client's first exchange; try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // JackNoStartServer keeps the probe from launching a server itself, which would make the
        // answer meaningless.
        jack_status_t status{};
        if (jack_client_t* client = jack_client_open(probe.c_str(), JackNoStartServer, &status)) {
            jack_client_close(client);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    why = std::string("no JACK server answers") +
          (server ? " under the name '" + std::string(server) + "' (JACK_DEFAULT_SERVER)"
                  : " (JACK_DEFAULT_SERVER is not set)") +
          ". Run the end-to-end tests through scripts/test.sh, or start a server with "
          "scripts/jack-server.sh start DIR and export the name it prints.";
    return false;
}
