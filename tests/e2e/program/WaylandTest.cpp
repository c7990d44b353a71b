// The built program as a Wayland client of a headless compositor (sway, without Xwayland, so
// nothing can fall back to X11): it starts without GTK's complaints, draws its curve, takes a
// hand-off, comes forward for a second start that a launcher gave an activation token, and shows
// the controller's readings as a marker on the curve. Screenshots come from grim.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "presets/PresetRecord.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/wfstream.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

std::string ToolkitComplaints(const std::string& output)
{
    std::istringstream lines(output);
    std::string found;
    static const std::regex complaint("(Gtk|Gdk|GLib|GLib-GObject|Atk|atk-bridge)-(CRITICAL|WARNING)");
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, complaint))
            found += line + "\n";
    return found;
}

template <typename Condition> bool Wait(std::chrono::milliseconds limit, Condition done)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// A grim screenshot as 8-bit RGB.
Screenshot ReadPpm(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    file >> magic >> width >> height >> depth;
    file.get();
    Screenshot shot;
    if (magic != "P6" || depth != 255 || width <= 0 || height <= 0)
        return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(size_t(width) * height * 3);
    file.read(reinterpret_cast<char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
    if (!file)
        shot = Screenshot();
    return shot;
}

int RedPixels(const Screenshot& shot)
{
    int n = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        n += shot.rgb[i] > 200 && shot.rgb[i + 1] < 60 && shot.rgb[i + 2] < 60;
    return n;
}

class WaylandTest : public ProgramTest
{
protected:
    WaylandTest() : ProgramTest("wayland") {}

    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string why;
        ASSERT_TRUE(ProgramDriver::Available(why)) << why;
        StartCompositor();
    }

    void TearDown() override
    {
        StopProgram();
        compositor.reset();
        if (!swayFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(swayFolder, ignored);
        }
        for (const auto& [name, value] : savedEnvironment) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        if (HasFailure())
            std::fprintf(stderr, "--- the compositor's output:\n%s\n",
                         ReadFile(dir + "/sway.log").c_str());
        ProgramTest::TearDown();
    }

    // sway refuses to run as root: then it runs as "nobody", in a runtime folder of its own.
    // Its sockets are reached by absolute path, so the program keeps its own runtime folder.
    void StartCompositor()
    {
        // A short path: a socket's path has room for about a hundred characters only.
        char folder[] = "/tmp/mvl-sway-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(folder));
        swayFolder = folder;
        swayRuntime = swayFolder + "/run";
        std::filesystem::create_directories(swayRuntime);
        std::filesystem::create_directories(swayFolder + "/home");
        ::chmod(swayFolder.c_str(), 0755);
        ::chmod(swayRuntime.c_str(), 0700);
        std::vector<std::string> prefix;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            ASSERT_NE(nullptr, nobody) << "no unprivileged user to run sway as";
            for (const std::string& path : {swayRuntime, swayFolder + "/home"})
                ASSERT_EQ(0, ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid));
            prefix = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                      "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
        }
        const std::string config = swayFolder + "/sway.conf";
        // Activation brings the window forward (sway's default only marks it urgent); no
        // borders, so that the window's pixels are the screenshot's; the window floats, so that
        // it takes the size it asks for instead of the tiling's.
        std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\n"
                                 "focus_on_window_activation focus\n"
                                 "default_border none\n"
                                 "for_window [app_id=\"MVLMidiBreathCtrl\"] floating enable\n";
        ::chmod(config.c_str(), 0644);
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {"env", "-i", "HOME=" + swayFolder + "/home",
                                 "XDG_RUNTIME_DIR=" + swayRuntime, "WLR_BACKENDS=headless",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                 "PATH=/usr/bin:/bin", "sway", "-c", config});
        compositor = std::make_unique<ChildProcess>(argv, dir + "/sway.log");
        ASSERT_TRUE(Wait(15s, [&] {
            ipcSocket.clear();
            for (const auto& entry : std::filesystem::directory_iterator(swayRuntime))
                if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
                    ipcSocket = entry.path().string();
            return !ipcSocket.empty() &&
                   std::filesystem::exists(swayRuntime + "/wayland-1");
        })) << "sway did not start";

        // Everything started from here on is a Wayland client of it, and of nothing else.
        for (const char* name : {"WAYLAND_DISPLAY", "GDK_BACKEND", "DISPLAY"}) {
            const char* value = std::getenv(name);
            savedEnvironment.emplace_back(name, value ? std::optional<std::string>(value)
                                                      : std::nullopt);
        }
        setenv("WAYLAND_DISPLAY", (swayRuntime + "/wayland-1").c_str(), 1);
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
    }

    void WriteConfig(const std::string& controllerName)
    {
        std::ofstream(dir + "/config/MVLMidiBreathCtrl.conf")
            << "MIDI Device=" << controllerName << "\n";
    }

    void StartProgram(const std::vector<std::string>& arguments = {})
    {
        unsetenv("NO_AT_BRIDGE");
        std::vector<std::string> argv = {ProgramPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        program = std::make_unique<ChildProcess>(argv, dir + "/program.log");
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(Wait(20s, [&] { return Window().found; }))
            << "no window of the program in sway's tree";
    }

    // A second start, as a launcher starts it: with `token` in XDG_ACTIVATION_TOKEN.
    void SecondStart(const std::vector<std::string>& arguments, const std::string& token)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            environment.push_back(*entry);
        if (!token.empty())
            environment.push_back("XDG_ACTIVATION_TOKEN=" + token);
        std::vector<std::string> argv = {ProgramPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const CommandResult second = RunCommand(argv, 20s, &environment);
        EXPECT_EQ(0, second.status) << second.err;
    }

    struct SwayWindow
    {
        bool found = false;
        bool focused = false;
        int width = 0;
        int height = 0;
        std::string title;
    };

    // The program's window as sway sees it.
    SwayWindow Window()
    {
        // The window's node in sway's tree: "focused<TAB>width<TAB>height<TAB>title".
        static const char* const script =
            "import json, subprocess, sys\n"
            "tree = json.loads(subprocess.run(['swaymsg', '-s', sys.argv[1], '-t', 'get_tree',"
            " '-r'], capture_output=True, text=True).stdout)\n"
            "def walk(node):\n"
            "    if node.get('app_id') == 'MVLMidiBreathCtrl':\n"
            "        r = node.get('window_rect') or node['rect']\n"
            "        print('%s\\t%d\\t%d\\t%s' % (node.get('focused'), r['width'], r['height'],"
            " node.get('name')))\n"
            "    for child in node.get('nodes', []) + node.get('floating_nodes', []):\n"
            "        walk(child)\n"
            "walk(tree)\n";
        const CommandResult found = RunCommand({"/usr/bin/python3", "-c", script, ipcSocket}, 5s);
        SwayWindow window;
        std::istringstream fields(found.out);
        std::string focused;
        if (found.status == 0 && std::getline(fields, focused, '\t') &&
            fields >> window.width >> window.height) {
            fields.get();
            std::getline(fields, window.title);
            window.found = true;
            window.focused = focused == "True";
        }
        return window;
    }

    Screenshot Shot()
    {
        const std::string path = dir + "/screen.ppm";
        const CommandResult taken = RunCommand({"grim", "-t", "ppm", path}, 10s);
        EXPECT_EQ(0, taken.status) << taken.err;
        return ReadPpm(path);
    }

    std::string Swaymsg(const std::string& command)
    {
        return RunCommand({"swaymsg", "-s", ipcSocket, command}, 5s).out;
    }

    std::string swayFolder;
    std::string swayRuntime;
    std::string ipcSocket;
    std::unique_ptr<ChildProcess> compositor;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
};

// It starts under Wayland without complaints and draws the breath curve (red); a second start
// with a preset has it loaded, the title names it, and the second start leaves no window behind.
TEST_F(WaylandTest, StartsDrawsAndTakesAPresetHandOff)
{
    WriteConfig("Null");
    StartProgram();
    ASSERT_TRUE(Wait(10s, [&] { return RedPixels(Shot()) > 300; }))
        << "no curve on the screen: " << RedPixels(Shot()) << " red pixels";

    const std::string preset = dir + "/home/wayland.mvl";
    {
        ProgramDriver driver(program->pid());
        const CommandResult ready = driver.waitLog("Welcome to Ventalis");
        ASSERT_EQ(0, ready.status) << ready.err;
    }
    {
        PresetData data = PresetData::Defaults();
        data.settings[0][SETTING_BENDING] = 800;
        wxFileOutputStream file(preset);
        ASSERT_TRUE(WritePreset(file, data));
        ASSERT_TRUE(file.Close());
    }
    SecondStart({preset}, "");
    ProgramDriver driver(program->pid());
    const CommandResult loaded = driver.waitLog("Preset wayland.mvl loaded");
    EXPECT_EQ(0, loaded.status) << loaded.err;
    EXPECT_TRUE(Wait(5s, [&] { return Window().title.find("wayland.mvl") != std::string::npos; }))
        << Window().title;
    EXPECT_EQ("", ToolkitComplaints(ReadFile(dir + "/program.log")));
}

// Wayland lets a window come forward only with a token from the compositor. A second start
// without a file, given one by its launcher, brings the window forward from another workspace.
TEST_F(WaylandTest, ASecondStartWithTheLaunchersTokenBringsTheWindowForward)
{
    WriteConfig("Null");
    StartProgram();
    ASSERT_TRUE(Wait(10s, [&] { return Window().focused; }));
    Swaymsg("workspace 2");
    ASSERT_TRUE(Wait(5s, [&] { return !Window().focused; })) << "the window kept the focus";

    const CommandResult token = RunCommand({MVL_ACTIVATION_TOKEN_PATH}, 10s);
    ASSERT_EQ(0, token.status) << token.err;
    std::string value = token.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    ASSERT_FALSE(value.empty());
    SecondStart({}, value);
    EXPECT_TRUE(Wait(10s, [&] { return Window().focused; }))
        << "the window did not come forward";
    EXPECT_EQ("", ToolkitComplaints(ReadFile(dir + "/program.log")));
}

// Wayland lets no program choose its window's place: the window comes back with its size, and
// the place stored under X11 stays as it was instead of being overwritten with a place nobody
// told the program.
TEST_F(WaylandTest, KeepsItsSizeAndLeavesThePlaceAlone)
{
    std::ofstream(dir + "/config/MVLMidiBreathCtrl.conf")
        << "MIDI Device=Null\nWindow X=50\nWindow Y=40\nWindow Width=1000\nWindow Height=660\n"
           "Window Maximized=0\n";
    StartProgram();
    ASSERT_TRUE(Wait(10s, [&] { return Window().width == 1000; })) << Window().width;
    EXPECT_GT(Window().height, 660) << "the menu and status bars come on top of its own height";
    ProgramDriver driver(program->pid());
    const CommandResult quit = driver.click("Exit");
    ASSERT_EQ(0, quit.status) << quit.err;
    EXPECT_EQ(0, program->wait(10s));
    program.reset();
    const std::string config = ReadFile(dir + "/config/MVLMidiBreathCtrl.conf");
    EXPECT_NE(std::string::npos, config.find("Window X=50")) << config;
    EXPECT_NE(std::string::npos, config.find("Window Y=40")) << config;
    EXPECT_NE(std::string::npos, config.find("Width=1000")) << config;
    EXPECT_NE(std::string::npos, config.find("Height=660")) << config;
}

// In monitor mode the controller's breath readings show as a marker on the curve, further right
// and higher for a stronger breath.
TEST_F(WaylandTest, TheMonitorsMarkerFollowsTheReadings)
{
    const std::string name = ControllerName("wayland");
    controller = std::make_unique<VirtualControllerProcess>(
        std::vector<std::string>{"--api", "jack", "--name", name});
    std::string error;
    ASSERT_TRUE(controller->waitReady(error)) << error;
    WriteConfig(name);
    StartProgram();
    ProgramDriver driver(program->pid());
    const CommandResult clicked = driver.click("Enable monitor");
    ASSERT_EQ(0, clicked.status) << clicked.err;
    const CommandResult enabled = driver.waitLog("Monitor enabled");
    ASSERT_EQ(0, enabled.status) << enabled.err;
    const TakeShot take = [&] { return Shot(); };
    const std::optional<Screenshot> quiet = SettledScreenshot(take);
    ASSERT_TRUE(quiet) << "the window never stopped changing";

    // Keeps the breath sensor reading `raw` until a marker has settled where `away` has none.
    auto whileReading = [&](int raw, const Screenshot& away) {
        int sent = 0;
        const std::optional<Screenshot> shot = SettledWhileSending(
            *controller, "breath " + std::to_string(raw), take,
            [&](const Screenshot& s) {
                return Compare(*quiet, s).pixels > 20 && Compare(away, s).pixels > 20;
            },
            sent);
        EXPECT_TRUE(shot) << "no marker settled for the reading " << raw;
        return shot.value_or(*quiet);
    };
    const Screenshot lowShot = whileReading(20, *quiet);
    const Difference low = Compare(*quiet, lowShot);
    const Difference high = Compare(*quiet, whileReading(100, lowShot));
    EXPECT_GT(high.centreX - low.centreX, 50);
    EXPECT_GT(low.centreY - high.centreY, 50);
}

} // namespace
