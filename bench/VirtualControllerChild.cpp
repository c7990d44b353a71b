/*
 * Runs the virtual controller as a child process over two pipes: command lines go to its standard
 * input, and a reader thread turns its output lines into counters and flags. One mutex guards
 * those, and one condition variable wakes whoever waits for them. Construction spawns the child,
 * starts the reader and blocks until the ready line, the end of output or a timeout. Destruction
 * closes the child's input, reaps it, and only then joins the reader. MakeBenchHome changes this
 * process's own environment, which a child started afterwards inherits.
 */
#include "VirtualControllerChild.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

std::string VirtualControllerBinary()
{
    // An empty variable counts as unset.
    if (const char* path = std::getenv("MVL_VCTRL"); path && *path)
        return path;
    return MVL_VCTRL_PATH;
}

std::string MakeBenchHome(const std::string& tag, const std::string& name)
{
    // The process id keeps concurrent runs apart: tag "window" in process 4321 gives
    // mvl-bench-window-4321 under the temporary directory.
    const std::string home = std::filesystem::temp_directory_path() /
                             ("mvl-bench-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home + "/config");
    std::filesystem::create_directories(home + "/run");
    // Replaces whatever mode the umask left with 0700, which the XDG specification demands of a
    // runtime directory.
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    std::FILE* config = std::fopen((home + "/config/MVLMidiBreathCtrl.conf").c_str(), "w");
    if (!config)
        return {};
    std::fprintf(config, "MIDI Device=%s\n", name.c_str());
    std::fclose(config);
    return home;
}

std::unique_ptr<VirtualControllerChild> StartVirtualController(const char* program,
                                                               const std::string& name)
{
    try {
        return std::make_unique<VirtualControllerChild>(VirtualControllerBinary(), name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\nA JACK server must run.\n", program, e.what());
        return nullptr;
    }
}

extern char** environ;

namespace {
// The value of a string member in one JSON line, e.g. "input":"x:in". Enough for the ready line,
// whose port names never contain quotes.
std::string Member(const std::string& line, const std::string& key)
{
    // The match is on raw text, so a space after the colon would defeat it. In {"input":"x:in"}
    // the nine-character marker starts at 1, the value at 10 and the closing quote is at 14,
    // giving x:in.
    const std::string marker = "\"" + key + "\":\"";
    const size_t start = line.find(marker);
    if (start == std::string::npos)
        return {};
    const size_t from = start + marker.size();
    const size_t end = line.find('"', from);
    return end == std::string::npos ? std::string() : line.substr(from, end - from);
}
} // namespace

VirtualControllerChild::VirtualControllerChild(const std::string& binary, const std::string& name)
{
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. Holding a write end of
    // its own input, it would never see end of input. The dup2 copies on descriptors 0 and 1 stay
    // open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> args = {binary, "--api", "jack", "--name", name};
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The error comes back as the return value, not through errno.
    const int err = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here next: while this process held out[1], the reader would
    // never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    if (err != 0) {
        pid = -1;
        ::close(toChild);
        ::close(fromChild);
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(err));
    }
    reader = std::thread([this] { read(); });

    std::unique_lock<std::mutex> lock(mutex);
    // Checking ended as well means a child that quits early cuts the ten seconds short.
    changed.wait_for(lock, std::chrono::seconds(10), [this] { return ready || ended; });
    if (!ready) {
        lock.unlock();
        throw std::runtime_error("the virtual controller did not come up: " +
                                 (readyLine.empty() ? std::string("no output") : readyLine));
    }
    input = Member(readyLine, "input");
    output = Member(readyLine, "output");
}

bool VirtualControllerChild::command(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take only part of the line, so each round continues after the bytes already
    // written.
    while (done < text.size()) {
        const ssize_t n = ::write(toChild, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

VirtualControllerChild::~VirtualControllerChild()
{
    if (toChild >= 0)
        ::close(toChild); // end of input: it quits
    if (pid > 0) {
        int status = 0;
        bool gone = false;
        // Polls for about three seconds (300 times 10 ms) before killing the child.
        for (int i = 0; i < 300 && !gone; ++i) {
            gone = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    // The child's exit gives the reader its end of file. The descriptor is closed only after the
    // join, because the reader uses it until then.
    if (reader.joinable())
        reader.join();
    if (fromChild >= 0)
        ::close(fromChild);
}

void VirtualControllerChild::read()
{
    std::string partial;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        partial.append(buffer, static_cast<size_t>(n));
        size_t newline;
        // One read can bring several lines or a fragment; the text after the last newline waits
        // for the next read.
        while ((newline = partial.find('\n')) != std::string::npos) {
            const std::string line = partial.substr(0, newline);
            partial.erase(0, newline + 1);
            std::lock_guard<std::mutex> lock(mutex);
            if (line.find("\"event\":\"upload\"") != std::string::npos) {
                ++uploadCount;
            } else if (line.find("\"event\":\"ready\"") != std::string::npos) {
                ready = true;
                readyLine = line;
            } else if (line.find("\"event\":\"violation\"") != std::string::npos ||
                       line.find("\"event\":\"error\"") != std::string::npos) {
                ++problemCount;
                // Until the ready line replaces it, this holds the latest violation or error.
                if (!ready)
                    readyLine = line;
            }
            changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
}

long VirtualControllerChild::uploads()
{
    std::lock_guard<std::mutex> lock(mutex);
    return uploadCount;
}

bool VirtualControllerChild::waitForUploads(long count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The count is a running total since the start, not an increment. The second test matters when
    // the child ends early: waiting for 4 with 3 received returns false.
    return changed.wait_for(lock, timeout, [&] { return uploadCount >= count || ended; }) &&
           uploadCount >= count;
}

long VirtualControllerChild::problems()
{
    std::lock_guard<std::mutex> lock(mutex);
    return problemCount;
}
