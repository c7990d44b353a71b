// The built program under a real window manager (openbox) on a display of its own, with a
// session and accessibility bus: where the window comes back, what GTK says on standard error at
// start and around dialogs, and the layout with a larger desktop font. A window manager places,
// frames and sizes windows, and GTK allocates differently under one, so none of this shows
// without one.
#include "ProgramSession.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/dcscreen.h>
#include <wx/font.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

const int SCREEN_WIDTH = 1920;
const int SCREEN_HEIGHT = 1200;

// The main window as the X server and the window manager see it.
struct Seen
{
    bool found = false;
    std::string id;
    int x = 0, y = 0, width = 0, height = 0; // the program's own window (menu bar to status bar)
    int left = 0, right = 0, top = 0, bottom = 0; // the frame the window manager drew
    int frameX() const { return x - left; }
    int frameY() const { return y - top; }
    int frameRight() const { return x + width + right; }
    int frameBottom() const { return y + height + bottom; }
};

// Lines of GTK's (and GLib's, GDK's, ATK's) criticals and warnings in `output`.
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

class WindowManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTestSubdirectory("window-manager");
        UsePrivateHome(dir);
        display = std::make_unique<PrivateDisplay>(SCREEN_WIDTH, SCREEN_HEIGHT, dir + "/xvfb.log");
        if (const char* old = std::getenv("DISPLAY"))
            previousDisplay = old;
        // For the processes started from here on; this process keeps its own display.
        setenv("DISPLAY", display->name().c_str(), 1);
        windowManager = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"},
                                                       dir + "/openbox.log");
        ASSERT_TRUE(Wait(10s, [] {
            return RunCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5s).out.find(
                       "window id") != std::string::npos;
        })) << "openbox did not start: "
            << ReadFile(dir + "/openbox.log");
        bus = std::make_unique<SessionBus>(dir);
    }

    void TearDown() override
    {
        if (program)
            program->stop();
        if (HasFailure())
            std::fprintf(stderr, "--- the program's output:\n%s\n--- its configuration:\n%s\n",
                         ReadFile(dir + "/program.log").c_str(), ReadFile(ConfigPath()).c_str());
        program.reset();
        bus.reset();
        windowManager.reset();
        display.reset();
        if (previousDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", previousDisplay.c_str(), 1);
    }

    std::string ConfigPath() const { return dir + "/config/MVLMidiBreathCtrl.conf"; }

    void WriteConfig(const std::string& lines)
    {
        std::ofstream(ConfigPath()) << "MIDI Device=Null\n" << lines;
    }

    // Starts the program with its accessibility bridge (screen readers see it) and waits until
    // the window manager has framed its window and the place has settled.
    Seen StartProgram()
    {
        unsetenv("NO_AT_BRIDGE");
        program = std::make_unique<ChildProcess>(std::vector<std::string>{ProgramPath()},
                                                 dir + "/program.log");
        setenv("NO_AT_BRIDGE", "1", 1);
        Seen seen;
        Seen last;
        int steady = 0;
        const bool settled = Wait(20s, [&] {
            seen = Look();
            steady = seen.found && seen.left + seen.top > 0 && seen.x == last.x &&
                             seen.y == last.y && seen.width == last.width &&
                             seen.height == last.height
                         ? steady + 1
                         : 0;
            last = seen;
            return steady >= 3;
        });
        EXPECT_TRUE(settled) << "the window did not settle under the window manager";
        return seen;
    }

    // Closes the window as its close box does, and waits for the program to end.
    void CloseProgram(const Seen& seen)
    {
        // The key goes to the window that has the focus: a loaded machine may take a while to
        // give it to ours.
        const unsigned long window = std::stoul(seen.id, nullptr, 0);
        EXPECT_TRUE(Wait(10s, [&] {
            RunCommand({"xdotool", "windowactivate", "--sync", seen.id}, 5s);
            const CommandResult active = RunCommand({"xdotool", "getactivewindow"}, 5s);
            return active.status == 0 && std::strtoul(active.out.c_str(), nullptr, 10) == window;
        })) << "the window never got the focus";
        RunCommand({"xdotool", "key", "alt+F4"}, 5s);
        // Ended by itself (a sanitizer's build may end with its own status).
        EXPECT_NE(-1, program->wait(20s)) << "the program did not end on alt+F4";
        program.reset();
    }

    static Seen Look()
    {
        Seen seen;
        const CommandResult tree = RunCommand({"xwininfo", "-root", "-tree"}, 5s);
        // 0x400006 "Morvaline MIDI Breath Controller": ("MVLMidiBreathCtrl" ...)  998x675+1+20  +1+20
        static const std::regex line(
            R"((0x[0-9a-f]+) "Morvaline MIDI Breath Controller": \([^)]*\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))");
        std::smatch m;
        if (!std::regex_search(tree.out, m, line))
            return seen;
        seen.found = true;
        seen.id = m[1];
        seen.width = std::stoi(m[2]);
        seen.height = std::stoi(m[3]);
        seen.x = std::stoi(m[4]);
        seen.y = std::stoi(m[5]);
        const CommandResult extents =
            RunCommand({"xprop", "-id", seen.id, "_NET_FRAME_EXTENTS"}, 5s);
        static const std::regex four(R"(= (\d+), (\d+), (\d+), (\d+))");
        if (std::regex_search(extents.out, m, four)) {
            seen.left = std::stoi(m[1]);
            seen.right = std::stoi(m[2]);
            seen.top = std::stoi(m[3]);
            seen.bottom = std::stoi(m[4]);
        }
        return seen;
    }

    long Stored(const std::string& key) const
    {
        std::istringstream lines(ReadFile(ConfigPath()));
        for (std::string line; std::getline(lines, line);) {
            // The configuration file escapes the spaces of some keys.
            std::string unescaped;
            for (char c : line)
                if (c != '\\')
                    unescaped += c;
            if (unescaped.rfind(key + "=", 0) == 0)
                return std::atol(unescaped.c_str() + key.size() + 1);
        }
        return -1;
    }

    // Waits until a window whose title contains `title` is on the screen, or none is.
    static bool WaitForWindow(const std::string& title, bool shown)
    {
        return Wait(10s, [&] {
            return shown == (RunCommand({"xwininfo", "-root", "-tree"}, 5s).out.find(title) !=
                             std::string::npos);
        });
    }

    template <typename Condition> static bool Wait(std::chrono::milliseconds limit, Condition done)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return done();
    }

    std::string dir;
    std::string previousDisplay;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<ChildProcess> windowManager;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<ChildProcess> program;
};

struct PlaceCase
{
    const char* what;
    int x, y, width, height;
};

// The window comes back with its frame's corner where it was left, and wholly on the screen: one
// left with its bottom at the screen's edge keeps its place as far as its frame lets it. Closing
// it stores the place it came back at, without the frame added to its size.
TEST_F(WindowManagerTest, ComesBackWhereItWasLeftWhollyOnTheScreen)
{
    const PlaceCase cases[] = {
        {"in the middle", 300, 200, 1000, 700},
        {"its bottom at the screen's edge", 660, 607, 1000, 593},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteConfig("Window X=" + std::to_string(c.x) + "\nWindow Y=" + std::to_string(c.y) +
                    "\nWindow Width=" + std::to_string(c.width) + "\nWindow Height=" +
                    std::to_string(c.height) + "\nWindow Maximized=0\n");
        const Seen first = StartProgram();
        ASSERT_TRUE(first.found);
        EXPECT_EQ(first.frameX(), c.x);
        EXPECT_GE(first.frameX(), 0);
        EXPECT_GE(first.frameY(), 0);
        EXPECT_LE(first.frameRight(), SCREEN_WIDTH);
        EXPECT_LE(first.frameBottom(), SCREEN_HEIGHT);
        // Moved no further than it had to.
        EXPECT_EQ(first.frameY(), std::min(c.y, SCREEN_HEIGHT - (first.frameBottom() -
                                                                 first.frameY())));
        CloseProgram(first);

        // The next start finds the window where it was, the same size.
        const long storedWidth = Stored("Window Width");
        const long storedHeight = Stored("Window Height");
        EXPECT_EQ(Stored("Window X"), first.frameX());
        EXPECT_EQ(Stored("Window Y"), first.frameY());
        const Seen again = StartProgram();
        EXPECT_EQ(again.frameX(), first.frameX());
        EXPECT_EQ(again.frameY(), first.frameY());
        EXPECT_EQ(again.width, first.width);
        EXPECT_EQ(again.height, first.height);
        CloseProgram(again);
        EXPECT_EQ(Stored("Window Width"), storedWidth);
        EXPECT_EQ(Stored("Window Height"), storedHeight);
    }
}

// GTK complains on standard error when the window is laid out at a size it cannot take; with a
// screen reader reading the window, opening and closing the About box and the file selector
// from the keyboard must leave nothing there either.
TEST_F(WindowManagerTest, NoToolkitComplaintsAtStartOrAroundDialogs)
{
    const Seen seen = StartProgram();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ("", ToolkitComplaints(ReadFile(dir + "/program.log"))) << "at start";

    ProgramDriver driver(program->pid());
    const CommandResult heard = driver.describe("Response curves");
    ASSERT_EQ(0, heard.status) << heard.err;
    RunCommand({"xdotool", "windowactivate", "--sync", seen.id}, 5s);
    // Help > About..., then its OK; File > Load Preset, then Escape. Each dialog is seen
    // on the screen before it is closed.
    struct Step
    {
        const char* keys;
        const char* shows; // a window title that must be on the screen afterwards, or none
        const char* hides;
    };
    const Step steps[] = {
        {"alt+h a", "About Morvaline MIDI Breath Controller", nullptr},
        {"Return", nullptr, "About Morvaline MIDI Breath Controller"},
        {"alt+f l", "\"Load presets\"", nullptr},
        {"Escape", nullptr, "\"Load presets\""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        std::vector<std::string> command = {"xdotool", "key", "--delay", "150"};
        std::istringstream words(step.keys);
        for (std::string word; words >> word;)
            command.push_back(word);
        RunCommand(command, 5s);
        if (step.shows)
            EXPECT_TRUE(WaitForWindow(step.shows, true)) << step.shows;
        else
            EXPECT_TRUE(WaitForWindow(step.hides, false)) << step.hides;
    }
    EXPECT_TRUE(program->running());
    EXPECT_EQ("", ToolkitComplaints(ReadFile(dir + "/program.log"))) << "around the dialogs";
}

// A screen reader presses menu items with their menus closed (it needs no menu open to find an
// item), and the buttons of the dialogs they open: each dialog comes and goes, a check item turns
// its setting off, and from the first press on nothing at all reaches standard error.
TEST_F(WindowManagerTest, MenuItemsPressedByAScreenReaderLeaveNothingOnStandardError)
{
    const Seen seen = StartProgram();
    ASSERT_TRUE(seen.found);
    ProgramDriver driver(program->pid());
    const CommandResult heard = driver.describe("Response curves");
    ASSERT_EQ(0, heard.status) << heard.err;
    const size_t atStart = ReadFile(dir + "/program.log").size();
    const char* const about = "About Morvaline MIDI Breath Controller";
    const char* const fileSelector = "\"Load presets\"";
    struct Press
    {
        const char* menuItem; // pressed through the menu item's action, or
        const char* button; // a button of the dialog shown
        const char* shows; // a window title that must be on the screen afterwards, or none
        const char* hides;
    };
    const Press presses[] = {
        {"About...", nullptr, about, nullptr},
        {nullptr, "OK", nullptr, about},
        {"Load Preset", nullptr, fileSelector, nullptr},
        {nullptr, "Cancel", nullptr, fileSelector},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.menuItem ? press.menuItem : press.button);
        const CommandResult pressed =
            press.menuItem ? driver.pressMenuItem(press.menuItem) : driver.click(press.button);
        ASSERT_EQ(0, pressed.status) << pressed.err;
        if (press.shows)
            EXPECT_TRUE(WaitForWindow(press.shows, true)) << press.shows;
        else
            EXPECT_TRUE(WaitForWindow(press.hides, false)) << press.hides;
    }
    const std::string keep = "Keep Calibration When Loading";
    ASSERT_EQ(-1, Stored(keep)); // on, as it is at first
    const CommandResult unchecked = driver.pressMenuItem("Keep my calibration when loading");
    ASSERT_EQ(0, unchecked.status) << unchecked.err;
    EXPECT_TRUE(Wait(10s, [&] { return Stored(keep) == 0; })) << "the check item did not turn off";

    // Once more through the program's event loop, so that whatever the presses printed is out.
    ASSERT_EQ(0, driver.describe("Response curves").status);
    EXPECT_TRUE(program->running());
    EXPECT_EQ("", ReadFile(dir + "/program.log").substr(atStart));
}

// With a 14-point desktop font a size stored under the default font grows to fit the layout,
// and the plot keeps room for its curves, the history strip shown below it: at least 20 lines of
// the font wide and 16 high.
TEST_F(WindowManagerTest, ALargerFontGrowsAStoredSizeToFitTheLayout)
{
    std::ofstream(dir + "/config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-font-name=Sans 14\ngtk-enable-animations=false\n";
    WriteConfig("Window X=100\nWindow Y=100\nWindow Width=900\nWindow Height=640\n"
                "Window Maximized=0\nShow History Of Readings=1\n");
    const Seen seen = StartProgram();
    ASSERT_TRUE(seen.found);
    EXPECT_GT(seen.width, 900);
    EXPECT_LE(seen.frameRight(), SCREEN_WIDTH);
    EXPECT_LE(seen.frameBottom(), SCREEN_HEIGHT);

    // A line of the same font, as this process measures it.
    wxScreenDC dc;
    dc.SetFont(wxFont(wxFontInfo(14).FaceName("Sans")));
    const int line = dc.GetTextExtent("0000").y;
    ProgramDriver driver(program->pid());
    const CommandResult plot = driver.extents("Response curves");
    ASSERT_EQ(0, plot.status) << plot.err;
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(plot.out) >> x >> y >> width >> height;
    EXPECT_GE(width, 20 * line) << plot.out;
    EXPECT_GE(height, 16 * line) << plot.out;
    EXPECT_EQ("", ToolkitComplaints(ReadFile(dir + "/program.log")));
}

} // namespace
