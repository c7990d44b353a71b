// What an end-to-end test of the built program needs around it: child processes with their
// output in files, a private session bus (for the accessibility tree), a private X display when a
// test takes screenshots, the AT-SPI driver that presses the program's buttons and reads its log,
// and screenshots as raw pixels. A process that links this sets NO_AT_BRIDGE=1 for itself (when
// it is not set) before main.
#pragma once

#include "VirtualController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// A child process whose standard output and error go to a file. The destructor ends it.
class ChildProcess
{
public:
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return id; }
    // True while it runs (reaps it when it has ended).
    bool running();
    // Waits up to `timeout` for the exit; returns the exit status, or -1 when it was killed by a
    // signal or is still running.
    int wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it does not end within `grace`.
    void stop(std::chrono::milliseconds grace = 3s);

private:
    pid_t id = -1;
    int status = -1;
};

struct CommandResult
{
    int status = -1; // exit status; -1 when it could not run, was killed or timed out
    std::string out;
    std::string err;
};
// Runs a command to its end, killing it after `timeout`. Without `environment` it gets this
// process's environment.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::vector<std::string>* environment = nullptr);

// A private session bus with its own accessibility bus. While it lives, DBUS_SESSION_BUS_ADDRESS
// and AT_SPI_BUS_ADDRESS name them, so that the program's accessibility bridge and the driver
// meet there and nowhere else: an accessibility bus that another program announced on the shared
// display (its root window property, possibly stale) plays no part.
class SessionBus
{
public:
    explicit SessionBus(const std::string& directory);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    pid_t id = -1;
};

// A private X server, for screenshots that no other window may spoil.
class PrivateDisplay
{
public:
    PrivateDisplay(int width, int height, const std::string& logPath);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return displayName; } // ":N"
    int width() const { return w; }
    int height() const { return h; }

private:
    pid_t id = -1;
    std::string displayName;
    int w;
    int h;
};

// The whole screen of `display` as 8-bit RGB, row by row.
struct Screenshot
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};
// Takes it with ImageMagick's import; throws std::runtime_error on failure.
Screenshot TakeScreenshot(const PrivateDisplay& display, const std::string& scratchPath);

// The part of `shot` from (left, top), `width` by `height` pixels.
Screenshot Crop(const Screenshot& shot, int left, int top, int width, int height);
// Writes it as a PPM file (for a look at what a failed test saw).
void WriteScreenshot(const Screenshot& shot, const std::string& path);

// Where two screenshots differ: the number of pixels and their bounding box and centre.
struct Difference
{
    int pixels = 0;
    int left = 0, top = 0, right = -1, bottom = -1;
    double centreX = 0, centreY = 0;
};
Difference Compare(const Screenshot& a, const Screenshot& b);
// The same within the rectangle from (left, top) to (right, bottom), inclusive.
Difference Compare(const Screenshot& a, const Screenshot& b, int left, int top, int right,
                   int bottom);

// Waiting for what the screen shows, instead of for a guessed time. `take` takes one screenshot
// (of an X display, of a Wayland compositor).
using TakeShot = std::function<Screenshot()>;
using ShotCondition = std::function<bool(const Screenshot&)>;
// Takes screenshots until one satisfies `done`, for at most `timeout`. Returns that one, or
// nothing on time-out; `last` (when given) receives the last one taken either way.
std::optional<Screenshot> ScreenshotUntil(const TakeShot& take, const ShotCondition& done,
                                          std::chrono::milliseconds timeout,
                                          Screenshot* last = nullptr);
// The same, for a picture that has settled: one that satisfies `done` and is alike with the one
// taken just before it (what was being drawn has been drawn).
std::optional<Screenshot> SettledScreenshot(const TakeShot& take, const ShotCondition& done,
                                            std::chrono::milliseconds timeout,
                                            Screenshot* last = nullptr);
std::optional<Screenshot> SettledScreenshot(const TakeShot& take,
                                            std::chrono::milliseconds timeout = 10s);
// Has the controller run `command` (a reading) every 50 ms, as a player's readings come, until a
// screenshot has settled that satisfies `done`; returns it, or nothing on time-out. `sent`
// counts the commands sent.
std::optional<Screenshot> SettledWhileSending(VirtualControllerProcess& controller,
                                              const std::string& command, const TakeShot& take,
                                              const ShotCondition& done, int& sent,
                                              std::chrono::milliseconds timeout = 10s);

// The AT-SPI driver (atspi_driver.py) for the program with this process id.
class ProgramDriver
{
public:
    explicit ProgramDriver(pid_t programPid) : pid(programPid) {}

    CommandResult click(const std::string& label);
    // Presses the menu item labelled `label` as a screen reader does, with its menu closed.
    CommandResult pressMenuItem(const std::string& label);
    CommandResult sensitive(const std::string& label);
    CommandResult log();
    CommandResult waitLog(const std::string& text, std::chrono::seconds timeout = 10s);
    // Waits until a label of the program (a dialog's text) contains `text`.
    CommandResult waitText(const std::string& text, std::chrono::seconds timeout = 10s);
    CommandResult chooseController(const std::string& name);
    // What a screen reader hears of the window, once it contains `text`: one line per slider
    // ("slider<TAB>Bending<TAB>+30.4 %"), status bar, chart and log ("log<TAB>Messages").
    CommandResult describe(const std::string& text, std::chrono::seconds timeout = 10s);
    // Where the first shown control whose name begins with `name` lies on the screen: "X Y W H".
    CommandResult extents(const std::string& name);

    // Whether the driver can run at all (python3 with pyatspi); `why` says what is missing.
    static bool Available(std::string& why);

private:
    pid_t pid;
    CommandResult run(const std::vector<std::string>& arguments, std::chrono::seconds timeout);
};

// Paths of the built program and of the driver script.
// Makes `dir` the program's home for the rest of the process: home, configuration and runtime
// folders inside it, settings in memory, and the MIDI system the test JACK server.
void UsePrivateHome(const std::string& dir);

std::string ProgramPath();
std::string DriverPath();

// The contents of a text file, or an empty string.
std::string ReadFile(const std::string& path);

// "Breath Controller <version> <word>-<pid>": a name no other test process uses. The default
// version, "3.1-17000001", has a bite sensor (firmware 3, model 0x17); "2.0-18000001" has none.
std::string ControllerName(const std::string& word, const std::string& version = "3.1-17000001");

// What the controller reported as violations and errors, a line each.
std::string Problems(const VirtualControllerProcess& controller);

// A test of the built program: a private home in a new folder named after `folder` (see
// UsePrivateHome) and a session bus of its own. Stops the program, the controller and the bus
// when it ends; on failure prints the program's output and its configuration file.
class ProgramTest : public testing::Test
{
protected:
    explicit ProgramTest(std::string folder) : folder(std::move(folder)) {}

    void SetUp() override;
    void TearDown() override;

    // Ends the program, waiting for it (SIGTERM, then SIGKILL).
    void StopProgram();
    // Where the program keeps its settings.
    std::string ConfigPath() const { return dir + "/config/MVLMidiBreathCtrl.conf"; }

    std::string dir;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<VirtualControllerProcess> controller;
    std::unique_ptr<ChildProcess> program; // its output goes to dir + "/program.log"

private:
    std::string folder;
};

} // namespace e2e
