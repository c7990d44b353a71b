// The single-instance hand-off between real processes of the built program on the test display:
// a start with a preset, a second start that hands its preset over or brings the first window to
// the front, and a first instance killed without a chance to clean up. Every test has its own
// home, configuration and runtime directory; the presets go to a virtual controller over the
// test command's JACK server, so the uploads show what each instance loaded.
#include "InstanceTestUtil.h"
#include "ProgramSession.h"
#include "VirtualController.h"

#include "model/ResponseCurve.h"
#include "presets/PresetRecord.h"
#include "support/GuiTestUtil.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ChildProcess;
using e2e::CommandResult;
using e2e::ProgramDriver;
using e2e::RunCommand;
using e2e::SessionBus;
using e2e::VirtualControllerProcess;

namespace {

// A second start that handed its file (or its wish to see the window) over has done its work.
constexpr int HANDED_OVER_STATUS = 0;

// A top-level window on the display, in stacking order (0 is the topmost).
struct TopWindow
{
    std::string id;
    std::string name;
    long pid = -1;
    size_t depth = 0;
};

// Runs one of the X tools the window lookup needs; a tool that is not installed fails the test
// with its own name rather than as a window that never showed.
CommandResult RunXTool(const std::vector<std::string>& argv)
{
    CommandResult result = RunCommand(argv, 5s);
    if (result.status == -1 && result.err.rfind("cannot start ", 0) == 0)
        throw std::runtime_error(result.err + " (Debian package x11-utils)");
    return result;
}

std::vector<TopWindow> TopWindows(const std::string& nameContains)
{
    std::vector<TopWindow> windows;
    const CommandResult tree = RunXTool({"xwininfo", "-root", "-children"});
    std::istringstream lines(tree.out);
    std::string line;
    size_t depth = 0;
    while (std::getline(lines, line)) {
        const auto idAt = line.find("0x");
        const auto open = line.find('"');
        const auto close = line.find("\":", open == std::string::npos ? 0 : open + 1);
        if (idAt == std::string::npos || open == std::string::npos || close == std::string::npos)
            continue;
        TopWindow window;
        window.id = line.substr(idAt, line.find(' ', idAt) - idAt);
        window.name = line.substr(open + 1, close - open - 1);
        window.depth = depth++;
        if (window.name.find(nameContains) == std::string::npos)
            continue;
        const CommandResult prop = RunXTool({"xprop", "-id", window.id, "_NET_WM_PID"});
        const auto equals = prop.out.find("= ");
        if (equals != std::string::npos)
            window.pid = std::strtol(prop.out.c_str() + equals + 2, nullptr, 10);
        windows.push_back(window);
    }
    return windows;
}

std::optional<TopWindow> WindowOf(pid_t pid)
{
    for (const TopWindow& window : TopWindows("Morvaline MIDI Breath Controller"))
        if (window.pid == pid)
            return window;
    return std::nullopt;
}

template <typename Condition> bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The virtual size of a process in kB, from /proc; -1 when it cannot be read.
long VirtualSizeKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::strtol(line.c_str() + 7, nullptr, 10);
    return -1;
}

// A connection to `path` that sends `bytes` and stays open; -1 when it cannot connect.
int SendAndStay(const std::string& path, const std::string& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Settings that differ per preset, so that an upload tells which preset was loaded.
PresetData PresetNumbered(int n)
{
    PresetData data = PresetData::Defaults();
    data.routing[0].channel = n;
    data.routing[0].cc = 10 + n;
    data.routing[1].channel = 8 + n;
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            data.settings[s][k] = 100 * s + 37 * n + 11 * k;
    return data;
}

// Whether an upload line of the virtual controller carries `data`'s sensor.
bool UploadCarries(const vctrl::JsonValue& json, const PresetData& data)
{
    const int s = json.find("sensor")->asInt();
    const int* v = data.settings[s];
    const ResponseCurve curve = ComputeResponseCurve(v[0], v[1], v[2], v[3], v[4], v[5]);
    int table[CURVE_POINTS];
    FillOutputTable(curve, table);
    const vctrl::JsonValue* got = json.find("table");
    if (!got || got->items.size() != size_t(CURVE_POINTS))
        return false;
    for (int i = 0; i < CURVE_POINTS; ++i)
        if (got->items[i].asInt() != table[i])
            return false;
    const Routing& r = data.routing[s];
    return json.find("attack")->asInt() == FilterValue(v[SETTING_ATTACK_FILTER]) &&
           json.find("decay")->asInt() == FilterValue(v[SETTING_DECAY_FILTER]) &&
           json.find("channel")->asInt() == r.channel && json.find("cc")->asInt() == r.cc &&
           json.find("ts")->asInt() == r.ts && json.find("message")->asInt() == r.message;
}

class InstanceProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTestSubdirectory("instance");
        for (const char* sub : {"home", "config", "run", "presets"})
            fs::create_directories(dir + "/" + sub);
        chmod((dir + "/run").c_str(), 0700);
        env.emplace_back(std::make_unique<ScopedEnv>("HOME", dir + "/home"));
        env.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir + "/config"));
        env.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir + "/run"));
        env.emplace_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
        // The program needs no accessibility bus here; without this it would start a session
        // bus of its own that outlives the test.
        env.emplace_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1"));
        service = dir + "/run/MVLMidiBreathCtrl-" + std::string(wxGetUserId().utf8_str());
        // No controller chosen yet, and no selection dialog either: the key exists.
        WriteConfig("Null");
        // Tests without a controller keep away from the JACK server; those with one say so.
        midiApi.emplace("MVL_MIDI_API", "alsa");
    }

    void TearDown() override
    {
        programs.clear();
        controller.reset();
        if (HasFailure())
            for (size_t i = 0; i < logs.size(); ++i)
                std::fprintf(stderr, "--- output of start %zu:\n%s\n", i,
                             e2e::ReadFile(logs[i]).c_str());
    }

    void WriteConfig(const std::string& device)
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        file.Write("MIDI Device", wxString::FromUTF8(device));
        ASSERT_TRUE(file.Flush());
    }

    std::string ConfigPath() const { return dir + "/config/MVLMidiBreathCtrl.conf"; }

    std::string LastPreset() const
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        return std::string(file.Read("LastPreset", wxString()).utf8_str());
    }

    std::string WritePresetFile(const std::string& name, const PresetData& data)
    {
        const std::string path = dir + "/presets/" + name;
        wxFileOutputStream file(path);
        EXPECT_TRUE(WritePreset(file, data));
        EXPECT_TRUE(file.Close());
        return path;
    }

    // A virtual controller that the program finds under the stored name.
    void UseController(const std::string& word)
    {
        std::string why;
        ASSERT_TRUE(JackServerAnswers(why)) << why;
        const std::string name = e2e::ControllerName(word);
        controller = std::make_unique<VirtualControllerProcess>(
            std::vector<std::string>{"--api", "jack", "--name", name});
        std::string error;
        ASSERT_TRUE(controller->waitReady(error)) << error;
        WriteConfig(name);
        midiApi.reset();
        midiApi.emplace("MVL_MIDI_API", "jack");
    }

    ChildProcess& Start(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {e2e::ProgramPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        logs.push_back(dir + "/start-" + std::to_string(logs.size()) + ".log");
        programs.push_back(std::make_unique<ChildProcess>(argv, logs.back()));
        return *programs.back();
    }

    // Starts the first instance and waits until its service answers and its window is up.
    ChildProcess& StartFirst(const std::vector<std::string>& arguments = {})
    {
        ChildProcess& first = Start(arguments);
        EXPECT_TRUE(WaitFor([&] { return SomebodyListens(service); }, 15s))
            << "the first instance's service never answered";
        EXPECT_TRUE(WaitFor([&] { return WindowOf(first.pid()).has_value(); }, 15s))
            << "the first instance never showed its window";
        return first;
    }

    // A second start, run to its end from `workingDirectory`.
    int RunSecond(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  std::chrono::milliseconds& took)
    {
        const fs::path previous = fs::current_path();
        fs::current_path(workingDirectory);
        const auto started = std::chrono::steady_clock::now();
        ChildProcess& second = Start(arguments);
        fs::current_path(previous);
        const int status = second.wait(10s);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        EXPECT_FALSE(WindowOf(second.pid()));
        return status;
    }

    // Waits for uploads until both sensors have arrived with `data`.
    bool ControllerReceives(const PresetData& data)
    {
        if (!controller)
            return false;
        bool arrived[SENSOR_COUNT] = {false, false};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(arrived[0] && arrived[1]) && std::chrono::steady_clock::now() < deadline) {
            const auto upload = controller->waitFor("upload", 1s);
            if (upload)
                arrived[upload->json.find("sensor")->asInt()] = UploadCarries(upload->json, data);
        }
        return arrived[0] && arrived[1];
    }

    std::string dir, service;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::optional<ScopedEnv> midiApi;
    std::vector<std::string> logs;
    std::vector<std::unique_ptr<ChildProcess>> programs;
    std::unique_ptr<VirtualControllerProcess> controller;
};

TEST_F(InstanceProcessTest, StartWithAPresetUploadsItsSettings)
{
    ASSERT_NO_FATAL_FAILURE(UseController("start"));
    const PresetData preset = PresetNumbered(1);
    const std::string path = WritePresetFile("start.mvl", preset);

    ChildProcess& program = StartFirst({path});

    EXPECT_TRUE(ControllerReceives(preset));
    EXPECT_EQ(LastPreset(), path);
    const auto window = WindowOf(program.pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->name, "Morvaline MIDI Breath Controller - start.mvl");
    EXPECT_TRUE(program.running());
}

TEST_F(InstanceProcessTest, SecondStartWithAPresetHasTheFirstLoadIt)
{
    ASSERT_NO_FATAL_FAILURE(UseController("handoff"));
    ChildProcess& first = StartFirst();
    ASSERT_TRUE(ControllerReceives(PresetData::Defaults()));
    const PresetData preset = PresetNumbered(2);
    const std::string path = WritePresetFile("handed.mvl", preset);

    // Named relative to the second start's own working directory.
    std::chrono::milliseconds took{};
    EXPECT_EQ(RunSecond({"handed.mvl"}, dir + "/presets", took), HANDED_OVER_STATUS);
    EXPECT_LT(took, 5s);

    EXPECT_TRUE(ControllerReceives(preset));
    EXPECT_TRUE(WaitFor([&] { return LastPreset() == path; }, 5s)) << LastPreset();
    const auto window = WindowOf(first.pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->name, "Morvaline MIDI Breath Controller - handed.mvl");
    EXPECT_TRUE(first.running());
}

TEST_F(InstanceProcessTest, SecondStartWithoutAFileBringsTheFirstWindowToTheFront)
{
    // A preset of a name of its own, so that its title tells the window apart.
    const std::string name = "front-" + std::to_string(getpid()) + ".mvl";
    ChildProcess& first = StartFirst({WritePresetFile(name, PresetNumbered(3))});

    // Another window over it.
    const std::string coverTitle = "Cover " + std::to_string(getpid());
    auto* cover = new wxFrame(nullptr, wxID_ANY, coverTitle);
    cover->Show();
    cover->Raise();
    const auto depthOf = [&](const std::string& title) -> size_t {
        for (const TopWindow& window : TopWindows(title))
            return window.depth;
        return SIZE_MAX;
    };
    ASSERT_TRUE(PumpUntil([&] { return depthOf(coverTitle) < depthOf(name); }, 5000ms))
        << "the cover window did not get above the program's";

    std::chrono::milliseconds took{};
    EXPECT_EQ(RunSecond({}, dir, took), HANDED_OVER_STATUS);
    EXPECT_LT(took, 5s);

    EXPECT_TRUE(PumpUntil([&] { return depthOf(name) < depthOf(coverTitle); }, 5000ms))
        << "the first instance's window did not come to the front";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(LastPreset(), dir + "/presets/" + name) << "nothing else was loaded";
    cover->Destroy();
    PumpFor(50ms);
}

TEST_F(InstanceProcessTest, KilledFirstInstanceDoesNotBlockTheNextStart)
{
    ChildProcess& crashed = StartFirst();
    ASSERT_EQ(kill(crashed.pid(), SIGKILL), 0);
    crashed.wait(5s);
    // What it leaves behind: its socket, nobody listening, and its lock file.
    ASSERT_TRUE(fs::exists(service));
    ASSERT_TRUE(fs::exists(service + ".lock"));
    ASSERT_FALSE(SomebodyListens(service));

    const std::string firstPreset = WritePresetFile("after-crash.mvl", PresetNumbered(4));
    ChildProcess& next = StartFirst({firstPreset});
    EXPECT_TRUE(WaitFor([&] { return LastPreset() == firstPreset; }, 10s)) << LastPreset();
    EXPECT_TRUE(next.running()) << "the new start must become the first instance";

    // It serves the hand-off as well.
    const std::string handed = WritePresetFile("handed-after-crash.mvl", PresetNumbered(5));
    std::chrono::milliseconds took{};
    EXPECT_EQ(RunSecond({handed}, dir, took), HANDED_OVER_STATUS);
    EXPECT_TRUE(WaitFor([&] { return LastPreset() == handed; }, 10s)) << LastPreset();
    EXPECT_TRUE(next.running());
}

// A file manager that opens many presets at once starts the program once for each, all at the
// same moment: every one of them must reach the first instance, which loads them one after the
// other, and no start may end with the busy message (it would wait for its OK and never end).
TEST_F(InstanceProcessTest, BurstOfSecondStartsAllReachTheFirst)
{
    std::string why;
    ASSERT_TRUE(ProgramDriver::Available(why)) << why;
    SessionBus bus(dir);
    ChildProcess* first = nullptr;
    {
        // The first instance's log is read through the accessibility tree.
        ScopedEnv bridge("NO_AT_BRIDGE", std::nullopt);
        first = &StartFirst();
    }
    ProgramDriver driver(first->pid());
    ASSERT_TRUE(WaitFor([&] { return driver.log().status == 0; }, 15s))
        << "the first instance's log cannot be read";

    constexpr int STARTS = 30;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    for (int i = 0; i < STARTS; ++i) {
        names.push_back("burst-" + std::to_string(i) + ".mvl");
        paths.push_back(WritePresetFile(names.back(), PresetNumbered(1 + i % 7)));
    }
    std::vector<ChildProcess*> starts;
    for (const std::string& path : paths)
        starts.push_back(&Start({path}));

    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (size_t i = 0; i < starts.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        EXPECT_EQ(starts[i]->wait(std::max(left, 0ms)), HANDED_OVER_STATUS)
            << names[i] << ": the start did not end as a second instance (busy message?)";
    }

    std::string log;
    std::vector<std::string> missing;
    WaitFor(
        [&] {
            log = driver.log().out;
            missing.clear();
            for (const std::string& name : names)
                if (log.find("Preset " + name + " loaded") == std::string::npos)
                    missing.push_back(name);
            return missing.empty();
        },
        20s);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << STARTS
                                 << " presets never loaded, the first: " << missing.front() << "\n"
                                 << log;
    EXPECT_TRUE(first->running());
}

// Any process of the user can write to the service. What it writes must neither make the first
// instance allocate what a length claims nor stop it answering the next start.
TEST_F(InstanceProcessTest, HostileMessagesLeaveTheFirstInstanceServing)
{
    ChildProcess& first = StartFirst();
    const long sizeBefore = VirtualSizeKb(first.pid());
    ASSERT_GT(sizeBefore, 0);

    const std::string connect = std::string("\x0a\x11\0\0\0", 5) + "MVLMidiBreathCtrl";
    const std::vector<std::string> hostile = {
        // 21 bytes that claim a topic of 2 GB.
        std::string("\x0a\0\0\0\x80", 5) + "MVLMidiBreathCtr",
        // A data format the toolkit does not define.
        connect + std::string("\x01\xff\x06\0\0\0/x.mvl", 12),
        // Data of 2 GB announced.
        connect + std::string("\x01\x11\xff\xff\xff\x7f/x.mvl", 12),
        // A message that stops halfway, its connection left open.
        connect + std::string("\x01\x11\x40\0\0\0/tmp", 10),
    };
    std::vector<int> peers;
    for (const std::string& bytes : hostile) {
        peers.push_back(SendAndStay(service, bytes));
        EXPECT_GE(peers.back(), 0);
    }

    const std::string handed = WritePresetFile("after-hostile.mvl", PresetNumbered(6));
    std::chrono::milliseconds took{};
    EXPECT_EQ(RunSecond({handed}, dir, took), HANDED_OVER_STATUS);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(WaitFor([&] { return LastPreset() == handed; }, 10s)) << LastPreset();
    EXPECT_LT(VirtualSizeKb(first.pid()) - sizeBefore, 256 * 1024)
        << "kB more than before the messages";
    EXPECT_TRUE(first.running());
    for (const int fd : peers)
        if (fd >= 0)
            close(fd);
}

} // namespace
