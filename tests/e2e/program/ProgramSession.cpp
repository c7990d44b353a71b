/*
 * Runs the program under test in an environment of its own and gives tests the means to drive and
 * observe it. Long-lived processes are held by pid in objects whose destructors end them, while
 * short commands go through RunCommand, which collects their output under a deadline. The private
 * home and the bus addresses reach later children only through this process's environment
 * variables, so both must be in place before the program starts. Screenshots are plain RGB
 * buffers, compared pixel by pixel to tell when the screen has settled. Waiting is done by polling
 * against steady-clock deadlines, so changes to the wall clock do not matter.
 */
#include "ProgramSession.h"

#include "support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawnp, this makes a child inherit every setenv made here before it starts.
extern char** environ;

namespace e2e {

namespace {
using Clock = std::chrono::steady_clock;

// A test process that starts the program needs no accessibility bridge itself. Without this, its
// toolkit would start a session bus of its own (X11 autolaunch) that outlives the test. Runs
// before main; a test that wants the program in the accessibility tree unsets it for that start.
const bool noBridgeForTheTestProcess = [] {
    // The final 0 keeps a value that is already set, so whoever starts the tests can still choose
    // another one.
    setenv("NO_AT_BRIDGE", "1", 0);
    return true;
}();

// The pointers lead into the strings of `args`, so that vector must stay alive and unchanged until
// the spawn has returned. This is why callers first make a copy of their own: posix_spawnp wants
// non-const pointers.
std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The null pointer marks the end of the list for exec; an empty `args` gives a list with
    // nothing but this mark.
    argv.push_back(nullptr);
    return argv;
}

// Waits for the child with a deadline; returns true when it has ended (status in `status`).
bool Reap(pid_t pid, int& status, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int raw = 0;
        // The child is asked before the clock is, so a timeout of 0 ms still makes one full check.
        // ChildProcess::running relies on that.
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        // ECHILD means there is no such child left to wait for. It counts as ended, since further
        // polling could never give another answer.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            // Only a normal exit has a code: exit(3) gives 3, while a child killed by a signal, or
            // one whose status is no longer available, gives -1. On a timeout `status` is left
            // untouched.
            status = done == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Asks politely first, so that the child can clean up, and kills it only when the grace period has
// passed. Reaping matters in both cases, as an ended child stays a zombie until it is waited for.
// The pid must not be used afterwards, because the system may give it to another process.
void Terminate(pid_t pid, std::chrono::milliseconds grace)
{
    int status = 0;
    ::kill(pid, SIGTERM);
    if (!Reap(pid, status, grace)) {
        ::kill(pid, SIGKILL);
        Reap(pid, status, 5s);
    }
}
} // namespace

// ---- ChildProcess -------------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath)
{
    std::vector<std::string> args = argv;
    std::vector<char*> raw = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier starts when a test runs the program several times with
    // the same file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so standard error is copied from the already
    // redirected standard output. The other way round it would go to wherever the test's own
    // output goes.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int err = posix_spawnp(&id, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        id = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(err));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::running()
{
    // An id of -1 stands for a child that has ended and been reaped, so it is not waited for
    // again.
    if (id <= 0)
        return false;
    // This check also reaps the child and keeps its exit code in `status`. A later wait() then
    // returns that code at once: a child that exited with 3 gives false here and 3 there.
    if (Reap(id, status, 0ms)) {
        id = -1;
        return false;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (id > 0 && Reap(id, status, timeout))
        id = -1;
    // An id that is still positive means the time ran out; the child goes on running and may be
    // waited for again. As -1 is also the status of a child killed by a signal, running() is
    // needed to tell the two apart.
    return id > 0 ? -1 : status;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    // The guard makes a second stop harmless, such as the destructor's after an explicit one. It
    // also keeps -1 away from kill, where it would address every process this user may signal.
    if (id <= 0)
        return;
    Terminate(id, grace);
    id = -1;
}

// ---- RunCommand ---------------------------------------------------------------------------------

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::vector<std::string>* environment)
{
    CommandResult result;
    int out[2], err[2];
    // Close-on-exec keeps the original descriptors out of the child, which gets only the copies
    // made by dup2 below. Those copies do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> raw = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // A null `environment` means that the child inherits ours; a vector that is given but empty
    // starts the child with no variables at all.
    std::vector<std::string> envCopy = environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp = Argv(envCopy);
    pid_t pid = -1;
    const int spawnError = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(),
                                        environment ? envp.data() : environ);
    // The parent's write ends are closed right after this, whether or not the spawn worked. While
    // one of them stayed open here, the read loop would never see the end of that pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawnError != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.err = "cannot start " + argv[0] + ": " + std::strerror(spawnError);
        return result;
    }

    // Read both pipes to their ends so that the child never blocks on a full one.
    const auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    // The loop ends when both pipes have ended, not when the child exits. A descendant that keeps
    // one of them open therefore holds it up until the deadline.
    while (open > 0) {
        // The rest is worked out anew on each pass, so a child that keeps writing cannot stretch
        // the limit: with a timeout of 10 s, a pass that begins after 4 s polls for at most 6000
        // ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR must lead to a read as well. A closed pipe may report nothing
            // else, and only the read returning 0 or an error takes it out of the loop.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[8192];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe stays in the array while
                // the other is read on. The cleanup after the loop skips it too, which avoids
                // closing it twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    if (timedOut) {
        // What was read before the deadline stays in the result, and the note is added to the
        // error text, so a failing test can show how far the command got.
        Terminate(pid, 1s);
        result.status = -1;
        result.err += "\n(killed after " + std::to_string(timeout.count()) + " ms)";
        return result;
    }
    // With both pipes at their end the child is normally about to exit. If it has not done so
    // within 5 s it is terminated, and the status stays -1.
    int status = -1;
    if (!Reap(pid, status, 5s))
        Terminate(pid, 1s);
    result.status = status;
    return result;
}

// ---- SessionBus ---------------------------------------------------------------------------------

SessionBus::SessionBus(const std::string& directory)
{
    // The bus, and the accessibility bus launcher it starts, know no display: the launcher would
    // otherwise announce its bus on the shared display's root window for everyone.
    std::vector<std::string> environment;
    // A search from position 0 only is a prefix test. With the equals sign included, it drops
    // DISPLAY itself but keeps a variable whose name merely starts that way.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back(text);
    }
    // The socket lies in the test's directory, whose path must be short: a Unix socket address on
    // Linux holds 108 bytes at most.
    const std::string address = "unix:path=" + directory + "/bus";
    // With --fork the command itself ends while the bus lives on, so RunCommand can return. The
    // daemon is then a different process from the one spawned, hence the request to print its pid.
    const CommandResult started =
        RunCommand({"dbus-daemon", "--session", "--address=" + address, "--fork", "--print-pid"},
                   10s, &environment);
    if (started.status != 0)
        throw std::runtime_error("cannot start a session bus: " + started.err);
    // atol gives 0 for text without a leading number, which the check below turns into an error.
    id = static_cast<pid_t>(std::atol(started.out.c_str()));
    if (id <= 0)
        throw std::runtime_error("dbus-daemon did not tell its process id: " + started.out);
    // This must come before dbus-send, which is started with our environment and finds the bus
    // through this variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // Asking for the address also makes the session bus start the accessibility service if it is
    // not yet running, which explains the longer timeout.
    const CommandResult a11y =
        RunCommand({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                   20s);
    const size_t start = a11y.out.find_first_not_of(" \t\n");
    const size_t end = a11y.out.find_last_not_of(" \t\n");
    // An answer of nothing but white space leaves `start` at npos and counts as a failure.
    // Otherwise the address is cut out between its first and last visible characters: three
    // spaces, "abc" and a newline give start 3, end 5 and a length of 3.
    if (a11y.status != 0 || start == std::string::npos)
        throw std::runtime_error("no accessibility bus on the session bus: " + a11y.err);
    setenv("AT_SPI_BUS_ADDRESS", a11y.out.substr(start, end - start + 1).c_str(), 1);
}

SessionBus::~SessionBus()
{
    // Children started later must not look for a bus that is about to go.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AT_SPI_BUS_ADDRESS");
    // The bus was forked away from us, so it cannot be reaped here; the accessibility bus
    // launcher it started ends when it goes.
    if (id > 0)
        ::kill(id, SIGTERM);
}

// ---- PrivateDisplay -----------------------------------------------------------------------------

PrivateDisplay::PrivateDisplay(int width, int height, const std::string& logPath)
    : w(width), h(height)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Xvfb picks a free display number itself and writes it to descriptor 3.
    std::vector<std::string> args = {
        "Xvfb",      "-displayfd", "3",
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp"};
    std::vector<char*> raw = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The child keeps only this copy of the write end, as both original descriptors close on exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const int err = posix_spawnp(&id, raw[0], &actions, nullptr, raw.data(), environ);
    // Closing our write end next lets the read below return 0 if Xvfb dies early, instead of
    // waiting out the full time.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        id = -1;
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(err));
    }
    std::string number;
    const auto deadline = Clock::now() + 10s;
    // The number may arrive in pieces, so reading goes on until the newline. Each poll lasts at
    // most 100 ms, which lets the loop notice the deadline while nothing arrives.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd fd{fds[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Digits without a newline are refused, since they could be the start of a longer number: "1"
    // might be the first part of "12".
    if (number.empty() || number.find('\n') == std::string::npos) {
        Terminate(id, 1s);
        id = -1;
        throw std::runtime_error("Xvfb did not start; see " + logPath);
    }
    // The line "99" becomes the display name ":99".
    displayName = ":" + number.substr(0, number.find('\n'));
}

PrivateDisplay::~PrivateDisplay()
{
    if (id > 0)
        Terminate(id, 3s);
}

// ---- Screenshots --------------------------------------------------------------------------------

Screenshot TakeScreenshot(const PrivateDisplay& display, const std::string& scratchPath)
{
    // This writes bare samples without a header: three bytes per pixel, row by row. The dimensions
    // therefore have to come from the display object.
    const CommandResult taken = RunCommand({"import", "-display", display.name(), "-silent",
                                            "-window", "root", "-depth", "8", "RGB:" + scratchPath},
                                           15s);
    if (taken.status != 0)
        throw std::runtime_error("import failed: " + taken.err);
    Screenshot shot;
    shot.width = display.width();
    shot.height = display.height();
    const std::string bytes = ReadFile(scratchPath);
    // A 1280x720 screen must give 1280 * 720 * 3 = 2764800 bytes. A file that cannot be read comes
    // back from ReadFile as an empty string and fails here as well.
    if (bytes.size() != size_t(shot.width) * size_t(shot.height) * 3)
        throw std::runtime_error("a screenshot of " + std::to_string(bytes.size()) +
                                 " bytes, not the screen's size");
    shot.rgb.assign(bytes.begin(), bytes.end());
    return shot;
}

Screenshot Crop(const Screenshot& shot, int left, int top, int width, int height)
{
    // The whole area must lie inside the picture, because the row copies below do no checks of
    // their own. Nothing is clamped, unlike in Compare.
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > shot.width ||
        top + height > shot.height)
        throw std::runtime_error("a crop outside the screenshot");
    Screenshot part;
    part.width = width;
    part.height = height;
    part.rgb.reserve(size_t(width) * size_t(height) * 3);
    for (int y = top; y < top + height; ++y) {
        // Offset of the row's first byte: in a picture 100 pixels wide, left 10 and y 2 give (2 *
        // 100 + 10) * 3 = 630.
        const auto row =
            shot.rgb.begin() + std::ptrdiff_t((size_t(y) * size_t(shot.width) + size_t(left)) * 3);
        part.rgb.insert(part.rgb.end(), row, row + std::ptrdiff_t(size_t(width) * 3));
    }
    return part;
}

void WriteScreenshot(const Screenshot& shot, const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    // This is the header of a binary PPM: width, height and the highest sample value. The samples
    // follow directly, so `rgb` must hold exactly width * height * 3 bytes.
    file << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
}

Difference Compare(const Screenshot& a, const Screenshot& b)
{
    // The bounds are inclusive, hence the -1 for the last column and row.
    return Compare(a, b, 0, 0, a.width - 1, a.height - 1);
}

Difference Compare(const Screenshot& a, const Screenshot& b, int left, int top, int right,
                   int bottom)
{
    Difference d;
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        throw std::runtime_error("screenshots of different sizes");
    // An area that reaches beyond the picture is cut to it. One that lies wholly outside leaves
    // right < left or bottom < top, so no pixel is compared and the result shows no difference.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, a.width - 1);
    bottom = std::min(bottom, a.height - 1);
    double sumX = 0, sumY = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const size_t i = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
            if (a.rgb[i] == b.rgb[i] && a.rgb[i + 1] == b.rgb[i + 1] &&
                a.rgb[i + 2] == b.rgb[i + 2])
                continue;
            // The first differing pixel sets all four edges, so that the minimum and maximum below
            // start from a real position and not from the initial values.
            if (d.pixels == 0) {
                d.left = d.right = x;
                d.top = d.bottom = y;
            }
            d.left = std::min(d.left, x);
            d.right = std::max(d.right, x);
            d.top = std::min(d.top, y);
            d.bottom = std::max(d.bottom, y);
            sumX += x;
            sumY += y;
            ++d.pixels;
        }
    }
    // The centre is the mean position of the differing pixels, not the middle of their box:
    // differences at x = 10, 10 and 40 give 20, while the box's middle is 25. Without differences
    // there is nothing to divide by.
    if (d.pixels) {
        d.centreX = sumX / d.pixels;
        d.centreY = sumY / d.pixels;
    }
    return d;
}

std::optional<Screenshot> ScreenshotUntil(const TakeShot& take, const ShotCondition& done,
                                          std::chrono::milliseconds timeout, Screenshot* last)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // At least one picture is taken and judged even with a timeout of zero, and one taken just
        // past the deadline still counts if it meets the condition.
        Screenshot shot = take();
        const bool met = done(shot);
        // The copy is made for failed pictures too, so after a timeout the caller can save what
        // was last on the screen.
        if (last)
            *last = shot;
        if (met)
            return shot;
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
}

std::optional<Screenshot> SettledScreenshot(const TakeShot& take, const ShotCondition& done,
                                            std::chrono::milliseconds timeout, Screenshot* last)
{
    std::optional<Screenshot> before;
    return ScreenshotUntil(
        take,
        [&](const Screenshot& shot) {
            // The first picture has no predecessor and never counts as settled, so success takes
            // at least two. `done` is asked only about a picture identical to the one before it,
            // which keeps half-drawn frames away from it.
            const bool settled = before && Compare(*before, shot).pixels == 0;
            before = shot;
            return settled && done(shot);
        },
        timeout, last);
}

std::optional<Screenshot> SettledScreenshot(const TakeShot& take, std::chrono::milliseconds timeout)
{
    return SettledScreenshot(
        take, [](const Screenshot&) { return true; }, timeout);
}

std::optional<Screenshot> SettledWhileSending(VirtualControllerProcess& controller,
                                              const std::string& command, const TakeShot& take,
                                              const ShotCondition& done, int& sent,
                                              std::chrono::milliseconds timeout)
{
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    // Commands are sent from a second thread while `take` and `done` run on the calling one. Those
    // two must therefore not use the controller themselves unless it allows concurrent use.
    std::thread feeder([&] {
        while (!stop) {
            controller.command(command);
            ++count;
            std::this_thread::sleep_for(50ms);
        }
    });
    std::optional<Screenshot> shot;
    std::exception_ptr failure;
    try {
        shot = SettledScreenshot(take, done, timeout);
    } catch (...) {
        // The exception is held back until the thread has been joined. Letting it pass here would
        // destroy a joinable std::thread, which ends the whole process.
        failure = std::current_exception();
    }
    stop = true;
    feeder.join();
    // Read after the join, so a command that was still under way is counted. The number is added
    // to what the caller already has, and that happens on failure too.
    sent += count;
    if (failure)
        std::rethrow_exception(failure);
    return shot;
}

// ---- ProgramDriver ------------------------------------------------------------------------------

namespace {
std::string Python()
{
    // A variable that is set but empty counts as unset, here and in the path functions below; the
    // value fixed at build time then applies.
    if (const char* python = std::getenv("MVL_ATSPI_PYTHON"); python && *python)
        return python;
    return MVL_ATSPI_PYTHON;
}
} // namespace

CommandResult ProgramDriver::run(const std::vector<std::string>& arguments,
                                 std::chrono::seconds timeout)
{
    std::vector<std::string> argv = {Python(),    DriverPath(),
                                     "--pid",     std::to_string(pid),
                                     "--timeout", std::to_string(timeout.count())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The driver is told the shorter limit, so it can give up by itself and report why. With 10 s
    // it is killed only after 25 s.
    return RunCommand(argv, timeout + 15s);
}

CommandResult ProgramDriver::click(const std::string& label)
{
    // Like the other driver commands, this throws nothing when the driver fails; callers must look
    // at the returned status and error text.
    return run({"click", label}, 10s);
}

CommandResult ProgramDriver::pressMenuItem(const std::string& label)
{
    return run({"menu", label}, 10s);
}

CommandResult ProgramDriver::sensitive(const std::string& label)
{
    return run({"sensitive", label}, 10s);
}

CommandResult ProgramDriver::extents(const std::string& name)
{
    return run({"extents", name}, 10s);
}

CommandResult ProgramDriver::log()
{
    return run({"log"}, 10s);
}

CommandResult ProgramDriver::waitLog(const std::string& text, std::chrono::seconds timeout)
{
    return run({"wait-log", text}, timeout);
}

CommandResult ProgramDriver::waitText(const std::string& text, std::chrono::seconds timeout)
{
    return run({"wait-text", text}, timeout);
}

CommandResult ProgramDriver::chooseController(const std::string& name)
{
    return run({"choose-controller", name}, 15s);
}

CommandResult ProgramDriver::describe(const std::string& text, std::chrono::seconds timeout)
{
    return run({"describe", text}, timeout);
}

bool ProgramDriver::Available(std::string& why)
{
    // The probe uses the same interpreter as run(), so a success here holds for the driver's own
    // import too. `why` is written only on failure.
    const CommandResult probe = RunCommand({Python(), "-c", "import pyatspi"}, 20s);
    if (probe.status == 0)
        return true;
    why = "the AT-SPI driver needs " + Python() +
          " with the pyatspi module (Debian package python3-pyatspi): " + probe.err;
    return false;
}

// ---- Paths and files ----------------------------------------------------------------------------

std::string ProgramPath()
{
    if (const char* dir = std::getenv("MVL_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/app/MVLMidiBreathCtrl";
    return MVL_PROGRAM_PATH;
}

std::string DriverPath()
{
    if (const char* dir = std::getenv("MVL_SOURCE_DIR"); dir && *dir)
        return std::string(dir) + "/tests/e2e/program/atspi_driver.py";
    return MVL_ATSPI_DRIVER_PATH;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string and no error. ProgramTest::TearDown can
    // thus print files that may not exist.
    text << in.rdbuf();
    return text.str();
}

void UsePrivateHome(const std::string& dir)
{
    for (const char* sub : {"/home", "/config/gtk-3.0", "/run"})
        std::filesystem::create_directories(dir + sub);
    ::chmod((dir + "/run").c_str(), 0700);
    // The variables change this whole process and are not put back, so everything started from now
    // on inherits them. The runtime directory was closed to other users above, as its users expect
    // of it.
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    // Settings are kept in memory only, so neither the user's stored settings nor an earlier test
    // can influence the program.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("MVL_MIDI_API", "jack", 1);
}

// ---- Controllers and the program's test -------------------------------------------------------

std::string ControllerName(const std::string& word, const std::string& version)
{
    // The process id keeps names apart when several test processes run at once: version "2", word
    // "main" and process 4321 give "Breath Controller 2 main-4321".
    return "Breath Controller " + version + " " + word + "-" + std::to_string(::getpid());
}

std::string Problems(const VirtualControllerProcess& controller)
{
    std::string text;
    // Violations come before errors whatever their order in time; an empty result means there were
    // none of either.
    for (const char* kind : {"violation", "error"})
        for (const ControllerLine& line : controller.linesOf(kind))
            text += line.text + "\n";
    return text;
}

void ProgramTest::SetUp()
{
    std::string why;
    // A failed assertion leaves SetUp at once, but TearDown still runs. It must therefore cope
    // with a bus and a program that were never created.
    ASSERT_TRUE(JackServerAnswers(why)) << why;
    dir = MakeTestSubdirectory(folder);
    // This comes before the bus, so that the daemon and the services it starts get the private
    // directories as well.
    UsePrivateHome(dir);
    bus = std::make_unique<SessionBus>(dir);
}

void ProgramTest::StopProgram()
{
    // The check allows calls without a running program, so a test may stop it midway and TearDown
    // can call this again.
    if (program)
        program->stop();
    program.reset();
}

void ProgramTest::TearDown()
{
    // The program goes first, while the controller and bus it may be using still exist. Its log
    // and configuration are read only after that, so they include what it wrote while shutting
    // down.
    StopProgram();
    controller.reset();
    bus.reset();
    if (HasFailure()) {
        std::fprintf(stderr, "--- the program's output:\n%s\n",
                     ReadFile(dir + "/program.log").c_str());
        std::fprintf(stderr, "--- its configuration:\n%s\n", ReadFile(ConfigPath()).c_str());
    }
}

} // namespace e2e
