// The built program as a separate process, talking over a real JACK server to the virtual
// controller, and driven through the accessibility tree as a person would drive it. Every test
// has its own home and configuration, its own session bus and its own controller name.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "model/ControllerStatus.h"
#include "model/ResponseCurve.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <wx/fileconf.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace e2e;
using vctrl::JsonValue;

namespace {

const char* const MIDI_LOST = "Controller disconnected. Monitor mode disabled";

// What a sensor's settings and routing must arrive as.
struct SensorSetup
{
    int settings[SETTING_COUNT];
    Routing routing;
};

void ExpectArrived(const JsonValue& json, const SensorSetup& sent)
{
    const ResponseCurve curve =
        ComputeResponseCurve(sent.settings[0], sent.settings[1], sent.settings[2], sent.settings[3],
                             sent.settings[4], sent.settings[5]);
    int table[CURVE_POINTS];
    FillOutputTable(curve, table);
    const JsonValue* got = json.find("table");
    ASSERT_NE(nullptr, got) << json.find("event")->string;
    ASSERT_EQ(size_t(CURVE_POINTS), got->items.size());
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(table[i], got->items[i].asInt()) << "table entry " << i;
    EXPECT_EQ(FilterValue(sent.settings[SETTING_ATTACK_FILTER]), json.find("attack")->asInt());
    EXPECT_EQ(FilterValue(sent.settings[SETTING_DECAY_FILTER]), json.find("decay")->asInt());
    EXPECT_EQ(sent.routing.channel, json.find("channel")->asInt());
    EXPECT_EQ(sent.routing.cc, json.find("cc")->asInt());
    EXPECT_EQ(sent.routing.ts, json.find("ts")->asInt());
    EXPECT_EQ(sent.routing.message, json.find("message")->asInt());
}

SensorSetup Defaults(int sensor)
{
    SensorSetup setup{{500, 500, 0, 1000, 0, 1000, 0, 0}, Routing()};
    setup.routing.cc = DEFAULT_MIDI_CC[sensor];
    return setup;
}

// Sets DISPLAY for the processes started while it lives; the test process keeps its own display.
class DisplayForChildren
{
public:
    explicit DisplayForChildren(const std::string& display)
    {
        if (const char* old = std::getenv("DISPLAY"))
            previous = old;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayForChildren()
    {
        if (previous.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", previous.c_str(), 1);
    }

private:
    std::string previous;
};

// Where a control lies on the screen, in pixels.
struct ScreenBox
{
    int x = 0, y = 0, width = 0, height = 0;
};

// How many of the lines in `rows` read exactly `text`.
// Rows of the selection dialog that name the device `name` (each row is the name, then what
// tells the device apart after " — ").
int RowsReading(const std::string& rows, const std::string& name)
{
    std::istringstream lines(rows);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line == name || line.rfind(name + " \u2014 ", 0) == 0;
    return count;
}

} // namespace

class ProgramEndToEnd : public ProgramTest
{
protected:
    std::unique_ptr<VirtualControllerProcess> other;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<DisplayForChildren> onDisplay;

    ProgramEndToEnd() : ProgramTest("program") {}

    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        // No blinking caret, fading scroll bars or animations: two screenshots of an unchanged
        // window must be equal.
        std::ofstream(dir + "/config/gtk-3.0/settings.ini")
            << "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n"
               "gtk-overlay-scrolling=false\n";
    }

    void TearDown() override
    {
        StopProgram();
        other.reset();
        onDisplay.reset();
        display.reset();
        ProgramTest::TearDown();
    }

    std::unique_ptr<VirtualControllerProcess> StartController(const std::string& name,
                                                              const std::string& bite = "",
                                                              std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--api", "jack", "--name", name};
        if (!bite.empty())
            args.insert(args.end(), {"--bite", bite});
        args.insert(args.end(), extra.begin(), extra.end());
        auto process = std::make_unique<VirtualControllerProcess>(args);
        std::string error;
        if (!process->waitReady(error))
            ADD_FAILURE() << error;
        return process;
    }

    void WriteConfig(const std::string& controllerName, const SensorSetup sensors[SENSOR_COUNT])
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        file.Write("MIDI Device", wxString::FromUTF8(controllerName));
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            const wxString word = SENSOR_WORDS[s];
            for (int k = 0; k < SETTING_COUNT; ++k)
                file.Write(word + " " + SETTING_WORDS[k], long(sensors[s].settings[k]));
            file.Write(word + " MIDI Channel", long(sensors[s].routing.channel));
            file.Write(word + " MIDI CC", long(sensors[s].routing.cc));
            file.Write(word + " MIDI Message", long(sensors[s].routing.message));
            file.Write(word + " MIDI TS", long(sensors[s].routing.ts));
        }
        ASSERT_TRUE(file.Flush());
    }

    wxString ReadConfig(const wxString& key)
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        return file.Read(key, "(missing)");
    }

    void StartProgram()
    {
        // The program is to be seen in the accessibility tree.
        unsetenv("NO_AT_BRIDGE");
        program = std::make_unique<ChildProcess>(std::vector<std::string>{ProgramPath()},
                                                 dir + "/program.log");
        setenv("NO_AT_BRIDGE", "1", 1);
    }

    // The controller's store event: it kept exactly `sensors`.
    void ExpectStored(VirtualControllerProcess& vc, const SensorSetup sensors[2])
    {
        const auto store = vc.waitFor("store", 10s);
        ASSERT_TRUE(store) << Problems(vc);
        const JsonValue* stored = store->json.find("sensors");
        ASSERT_NE(nullptr, stored);
        ASSERT_EQ(2u, stored->items.size()) << store->text;
        for (const JsonValue& sensor : stored->items)
            ExpectArrived(sensor, sensors[sensor.find("sensor")->asInt()]);
    }

    // The start-up upload: the bite sensor's data, then the breath sensor's.
    void ExpectStartupUpload(VirtualControllerProcess& vc, const SensorSetup sensors[2])
    {
        for (int s : {1, 0}) {
            const auto upload = vc.waitFor("upload", 10s);
            ASSERT_TRUE(upload) << "no upload of sensor " << s << "\n" << Problems(vc);
            ASSERT_EQ(s, upload->json.find("sensor")->asInt()) << upload->text;
            ExpectArrived(upload->json, sensors[s]);
        }
    }

    // Keeps the breath sensor reading `raw` until a marker has settled on the screen, where the
    // screenshot `away` (the quiet window, or an earlier reading's marker) has none; returns
    // that screenshot (or `quiet` after a failure). `sent` counts the readings sent.
    Screenshot MarkerOfReading(const TakeShot& take, int raw, const Screenshot& quiet,
                               const Screenshot& away, int& sent)
    {
        const std::optional<Screenshot> shot = SettledWhileSending(
            *controller, "breath " + std::to_string(raw), take,
            [&](const Screenshot& s) {
                return Compare(quiet, s).pixels > 20 && Compare(away, s).pixels > 20;
            },
            sent);
        EXPECT_TRUE(shot) << "no marker settled for the reading " << raw;
        return shot.value_or(quiet);
    }

    void RequireDriver()
    {
        std::string why;
        ASSERT_TRUE(ProgramDriver::Available(why)) << why;
    }

    // The program on a display of its own (screenshots that no other test's window can spoil),
    // its settings sent to a controller `name`d after `word`, in monitor mode; with `history`,
    // the history of readings and the summary of playing shown.
    void StartMonitoring(const std::string& word, bool history, std::string& name)
    {
        RequireDriver();
        if (HasFatalFailure())
            return;
        display = std::make_unique<PrivateDisplay>(1024, 768, dir + "/xvfb.log");
        onDisplay = std::make_unique<DisplayForChildren>(display->name());
        name = ControllerName(word);
        controller = StartController(name);
        const SensorSetup defaults[SENSOR_COUNT] = {Defaults(0), Defaults(1)};
        WriteConfig(name, defaults);
        if (history) {
            wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE);
            file.Write("Show History Of Readings", true);
            ASSERT_TRUE(file.Flush());
        }
        StartProgram();
        ExpectStartupUpload(*controller, defaults);
        if (HasFatalFailure())
            return;
        ProgramDriver driver(program->pid());
        const CommandResult clicked = driver.click("Enable monitor");
        ASSERT_EQ(0, clicked.status) << clicked.err;
        const CommandResult enabled = driver.waitLog("Monitor enabled");
        ASSERT_EQ(0, enabled.status) << enabled.err;
    }

    // Screenshots of the display StartMonitoring made.
    TakeShot Screen()
    {
        return [this] { return TakeScreenshot(*display, dir + "/screen.rgb"); };
    }

    // Where the control whose name begins with `name` lies on the screen.
    void ExtentsOf(ProgramDriver& driver, const std::string& name, ScreenBox& box)
    {
        const CommandResult found = driver.extents(name);
        ASSERT_EQ(0, found.status) << found.err;
        ASSERT_EQ(4, std::sscanf(found.out.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width,
                                 &box.height))
            << found.out;
    }
};

// The stored settings and routing of both sensors reach the controller, bite sensor first, with
// every message where the protocol wants it (the controller reports any that is not).
TEST_F(ProgramEndToEnd, StartupUploadReproducesTheStoredSettings)
{
    const std::string name = ControllerName("startup");
    controller = StartController(name);
    SensorSetup sensors[SENSOR_COUNT] = {{{720, 350, 80, 900, 30, 960, 10, 420}, Routing()},
                                         {{260, 640, 0, 750, 120, 1000, 600, 9}, Routing()}};
    sensors[0].routing.channel = 15;
    sensors[0].routing.cc = 11;
    sensors[0].routing.message = MSG_CONTROL_CHANGE;
    sensors[0].routing.ts = 100;
    sensors[1].routing.channel = 4;
    sensors[1].routing.message = MSG_PITCH_BEND_DOWN;
    sensors[1].routing.cc = 1;
    WriteConfig(name, sensors);
    StartProgram();

    ExpectStartupUpload(*controller, sensors);
    // One upload only, and nothing out of order.
    controller->collectFor(1500ms);
    EXPECT_EQ(2u, controller->linesOf("upload").size());
    EXPECT_EQ("", Problems(*controller));
    EXPECT_TRUE(program->running());
}

// A first start: the selection dialog offers the controllers, not the other device; the chosen
// one is stored and receives the settings.
TEST_F(ProgramEndToEnd, FirstStartAsksWhichControllerToUse)
{
    RequireDriver();
    const std::string name = ControllerName("first");
    const std::string synth = "Software Synth " + std::to_string(::getpid());
    controller = StartController(name);
    other = StartController(synth, "no");
    StartProgram();

    ProgramDriver driver(program->pid());
    const CommandResult chosen = driver.chooseController(name);
    ASSERT_EQ(0, chosen.status) << chosen.err << "\nrows:\n" << chosen.out;
    // The row says what tells this controller from another of its kind.
    EXPECT_NE(std::string::npos,
              chosen.out.find(name + " \u2014 firmware 3.1, build 17000001 \u00b7 bite sensor: "
                                     "yes \u00b7 place jack:" +
                              name + "\n"))
        << chosen.out;
    EXPECT_EQ(std::string::npos, chosen.out.find(synth)) << chosen.out;

    const SensorSetup defaults[SENSOR_COUNT] = {Defaults(0), Defaults(1)};
    ExpectStartupUpload(*controller, defaults);
    EXPECT_EQ(wxString::FromUTF8(name), ReadConfig("MIDI Device"));
    EXPECT_EQ(wxString::FromUTF8("jack:" + name), ReadConfig("MIDI Device Path"));

    other->collectFor(300ms);
    EXPECT_TRUE(other->linesOf("upload").empty()) << "the other device was programmed";
    EXPECT_EQ("", Problems(*other));
    EXPECT_EQ("", Problems(*controller));
}

// Behind the ALSA-to-JACK bridge every device is a few ports of the one client "a2j", and a
// synthesizer's ports come before the controller's. The selection dialog offers the controller
// by its own name, and its settings reach its ports and not the synthesizer's.
TEST_F(ProgramEndToEnd, BehindABridgeOnlyTheControllerIsProgrammed)
{
    RequireDriver();
    const std::string name = ControllerName("bridged");
    const std::string synth = "Synth XL " + std::to_string(::getpid());
    controller = StartController(name, "", {"--bridge", synth});
    ASSERT_FALSE(HasFailure());
    const JsonValue* synthPorts = controller->ready().find("other");
    ASSERT_NE(nullptr, synthPorts) << "the virtual controller is not behind the bridge";
    StartProgram();

    ProgramDriver driver(program->pid());
    const CommandResult chosen = driver.chooseController(name);
    ASSERT_EQ(0, chosen.status) << chosen.err << "\nrows:\n" << chosen.out;
    // Other tests' controllers may be listed too; this one is there once, by its own name.
    EXPECT_EQ(1, RowsReading(chosen.out, name)) << chosen.out;

    const SensorSetup defaults[SENSOR_COUNT] = {Defaults(0), Defaults(1)};
    ExpectStartupUpload(*controller, defaults);
    EXPECT_EQ(wxString::FromUTF8(name), ReadConfig("MIDI Device"));
    EXPECT_EQ(wxString::FromUTF8("jack:a2j:" + name), ReadConfig("MIDI Device Path"));
    controller->collectFor(500ms);
    EXPECT_EQ(2u, controller->linesOf("upload").size());
    EXPECT_TRUE(controller->linesOf("other-device").empty())
        << controller->linesOf("other-device").size() << " messages reached " << synth;
    EXPECT_EQ("", Problems(*controller));

    // The synthesizer does count what reaches it: wired to the controller's output, a reading
    // arrives there.
    jack_status_t status{};
    jack_client_t* patchbay = jack_client_open(
        ("mvl-test-patch-" + std::to_string(::getpid())).c_str(), JackNoStartServer, &status);
    ASSERT_NE(nullptr, patchbay);
    const int connected = jack_connect(patchbay, controller->ready().find("output")->string.c_str(),
                                       synthPorts->find("input")->string.c_str());
    jack_client_close(patchbay);
    ASSERT_EQ(0, connected);
    std::optional<ControllerLine> reached;
    // A new connection carries data from the server's next graph change on.
    for (int attempt = 0; attempt < 30 && !reached; ++attempt) {
        controller->command("breath 64");
        ASSERT_TRUE(controller->waitFor("sent"));
        reached = controller->waitFor("other-device", 100ms);
    }
    ASSERT_TRUE(reached) << "no reading reached " << synth << " within 3 s";
    const JsonValue* bytes = reached->json.find("bytes");
    ASSERT_NE(nullptr, bytes);
    ASSERT_EQ(3u, bytes->items.size()) << reached->text;
    EXPECT_EQ(0xB0, bytes->items[0].asInt()) << reached->text; // Control Change, channel 1
    EXPECT_EQ(2, bytes->items[1].asInt()) << reached->text;    // breath
}

// "Make permanent" sends the store command: the controller keeps what it received last.
TEST_F(ProgramEndToEnd, MakePermanentSendsTheStoreCommand)
{
    RequireDriver();
    const std::string name = ControllerName("store");
    controller = StartController(name);
    SensorSetup sensors[SENSOR_COUNT] = {{{600, 500, 0, 1000, 0, 800, 0, 0}, Routing()},
                                         Defaults(1)};
    sensors[0].routing.cc = 2;
    WriteConfig(name, sensors);
    StartProgram();
    ExpectStartupUpload(*controller, sensors);

    ProgramDriver driver(program->pid());
    CommandResult state = driver.sensitive("Make permanent");
    ASSERT_EQ(0, state.status) << state.err;
    EXPECT_EQ("yes\n", state.out);

    const CommandResult clicked = driver.click("Make permanent");
    ASSERT_EQ(0, clicked.status) << clicked.err;
    ExpectStored(*controller, sensors);
    if (HasFatalFailure())
        return;

    const CommandResult log = driver.waitLog("Permanent changes successful");
    EXPECT_EQ(0, log.status) << log.err;
    state = driver.sensitive("Make permanent");
    EXPECT_EQ("no\n", state.out) << state.err;
    EXPECT_EQ("800", ReadConfig("Breath MIDI Max"));
    EXPECT_EQ("600", ReadConfig("Breath Bending"));
    EXPECT_EQ("", Problems(*controller));
}

// A controller unplugged and plugged back while the window is open comes back with its own
// settings: the log says so and nothing is sent; Make permanent then sends the window's settings
// before the store command, so that the controller keeps exactly what the window shows.
TEST_F(ProgramEndToEnd, ControllerPluggedBackKeepsTheWindowsSettingsOnlyWhenSent)
{
    RequireDriver();
    const std::string name = ControllerName("replug");
    controller = StartController(name);
    SensorSetup sensors[SENSOR_COUNT] = {{{600, 500, 0, 1000, 160, 930, 0, 0}, Routing()},
                                         Defaults(1)};
    sensors[0].routing.channel = 2;
    sensors[0].routing.cc = 2;
    WriteConfig(name, sensors);
    StartProgram();
    ExpectStartupUpload(*controller, sensors);

    // Unplugged: its ports go, and the window says so; back again.
    controller.reset();
    ProgramDriver driver(program->pid());
    const CommandResult gone =
        driver.describe(ControllerShortName(name) + " \u2014 not plugged in", 15s);
    ASSERT_EQ(0, gone.status) << gone.err;
    controller = StartController(name);
    const CommandResult arrived = driver.waitLog(
        ControllerShortName(name) + " plugged in; it holds its own settings until you send yours");
    ASSERT_EQ(0, arrived.status) << arrived.err;
    controller->collectFor(500ms);
    EXPECT_TRUE(controller->linesOf("upload").empty()) << "sent without being asked";

    const CommandResult clicked = driver.click("Make permanent");
    ASSERT_EQ(0, clicked.status) << clicked.err;
    ExpectStartupUpload(*controller, sensors);
    ExpectStored(*controller, sensors);
    if (HasFatalFailure())
        return;
    const CommandResult log = driver.waitLog("Permanent changes successful");
    EXPECT_EQ(0, log.status) << log.err;
    EXPECT_EQ("2", ReadConfig("Breath MIDI Channel"));
    EXPECT_EQ("", Problems(*controller));
}

// Monitor mode: the controller's readings show as a marker on the curve, which moves with the
// reading and goes when the readings stop; when the controller goes away, monitor mode ends.
// Screenshots need a display that no other test's window can cover, so this test brings its
// own.
TEST_F(ProgramEndToEnd, MonitorShowsReadingsUntilTheControllerGoes)
{
    std::string name;
    StartMonitoring("monitor", false, name);
    if (HasFatalFailure())
        return;
    ProgramDriver driver(program->pid());

    const TakeShot take = Screen();
    int readingsSent = 0;
    const std::optional<Screenshot> quiet = SettledScreenshot(take);
    ASSERT_TRUE(quiet) << "the window never stopped changing";

    const Screenshot low = MarkerOfReading(take, 20, *quiet, *quiet, readingsSent);
    const Screenshot high = MarkerOfReading(take, 100, *quiet, low, readingsSent);
    // The marker hides 800 ms after the last reading.
    const auto stopped = std::chrono::steady_clock::now();
    const std::optional<Screenshot> after = ScreenshotUntil(
        take, [&](const Screenshot& s) { return Compare(*quiet, s).pixels == 0; }, 5s);
    EXPECT_TRUE(after) << "the marker stayed";

    const Difference lowMarker = Compare(*quiet, low);
    const Difference highMarker = Compare(*quiet, high);
    // Each marker is one small spot with its reading in a line of text beside it ...
    EXPECT_LT(lowMarker.right - lowMarker.left, 250);
    EXPECT_LT(lowMarker.bottom - lowMarker.top, 40);
    EXPECT_LT(highMarker.right - highMarker.left, 250);
    EXPECT_LT(highMarker.bottom - highMarker.top, 40);
    // ... further right and higher up on the rising default curve for the higher reading.
    EXPECT_GT(highMarker.centreX - lowMarker.centreX, 50);
    EXPECT_GT(lowMarker.centreY - highMarker.centreY, 50);

    // A pause in playing is not a lost controller: a reading played after the watch has run, more
    // than a second after the last one was shown, shows, and monitor mode stays on. Nothing the
    // window shows tells that the watch ran, so the pause is real time, measured from the last
    // reading sent, not from whenever the marker went.
    std::this_thread::sleep_until(stopped + 1100ms);
    controller->command("breath 60");
    readingsSent += 1;
    const std::optional<Screenshot> resumed = ScreenshotUntil(
        take, [&](const Screenshot& s) { return Compare(*quiet, s).pixels > 20; }, 5s);
    EXPECT_TRUE(resumed) << "the reading after the pause was not shown";
    const CommandResult stillOn = driver.log();
    ASSERT_EQ(0, stillOn.status) << stillOn.err;
    EXPECT_EQ(std::string::npos, stillOn.out.find(MIDI_LOST))
        << "a pause was taken for an unplugged controller:\n"
        << stillOn.out;
    EXPECT_TRUE(controller->waitForLines("sent", size_t(readingsSent))) << Problems(*controller);
    EXPECT_EQ(size_t(readingsSent), controller->linesOf("sent").size()) << Problems(*controller);

    // The controller goes away: within the watch's time monitor mode ends, once.
    EXPECT_EQ(0, controller->finish());
    const CommandResult lost = driver.waitLog(MIDI_LOST, 15s);
    ASSERT_EQ(0, lost.status) << lost.err;
    EXPECT_EQ(lost.out.find(MIDI_LOST), lost.out.rfind(MIDI_LOST)) << lost.out;
}

// A System Exclusive message that never ends (F0 without F7) blocks no reading after it: the
// marker moves to the ten readings that follow it, every one of them counts, and the log says
// once that the controller sent malformed data.
TEST_F(ProgramEndToEnd, MonitorReadsOnAfterAnUnterminatedSysEx)
{
    std::string name;
    StartMonitoring("sysex", true, name);
    if (HasFatalFailure())
        return;
    ProgramDriver driver(program->pid());
    // Only the plot counts here: the history and the summary below it move on their own.
    ScreenBox plot;
    ExtentsOf(driver, "Response curves", plot);
    if (HasFatalFailure())
        return;
    const TakeShot take = [&, screen = Screen()] {
        return Crop(screen(), plot.x, plot.y, plot.width, plot.height);
    };
    const std::optional<Screenshot> quiet = SettledScreenshot(take);
    ASSERT_TRUE(quiet) << "the plot never stopped changing";
    const auto marker = [&](const Screenshot& a, const Screenshot& b) { return Compare(a, b); };

    int readingsSent = 0;
    const Screenshot high = MarkerOfReading(take, 100, *quiet, *quiet, readingsSent);
    ASSERT_GT(marker(*quiet, high).pixels, 20) << "the marker is not on the plot";

    // The unterminated message, then ten readings as a player's come, while the screen is
    // watched for the marker to leave the place of the reading 100 and settle at the last.
    std::thread player([&] {
        controller->command("raw f0 01 02");
        for (int k = 0; k < 10; ++k) {
            controller->command("breath " + std::to_string(20 + k));
            std::this_thread::sleep_for(100ms);
        }
    });
    std::optional<Screenshot> moved;
    std::string error;
    try {
        moved = SettledScreenshot(
            take,
            [&](const Screenshot& s) {
                // Lower down the curve, at the readings 20 to 29.
                return marker(*quiet, s).pixels > 20 && marker(high, s).pixels > 20 &&
                       marker(*quiet, s).centreY > marker(*quiet, high).centreY + 50;
            },
            5s);
    } catch (const std::exception& e) {
        error = e.what();
    }
    player.join();
    readingsSent += 10;
    EXPECT_EQ("", error);
    ASSERT_TRUE(moved) << "the marker did not move to the readings after the System Exclusive";
    const Difference low = marker(*quiet, *moved);

    // More malformed data (a value above 127, another message that never ends), and a reading
    // higher up the curve: once it shows, every reading before it has arrived.
    controller->command("raw b0 02 c0");
    controller->command("raw f0 03 04");
    controller->command("breath 64");
    readingsSent += 1;
    const std::optional<Screenshot> middle = ScreenshotUntil(
        take,
        [&](const Screenshot& s) {
            const Difference d = marker(*quiet, s);
            return d.pixels > 20 && d.centreY < low.centreY - 50;
        },
        5s);
    EXPECT_TRUE(middle) << "the reading after the value above 127 did not show";
    ASSERT_TRUE(controller->waitForLines("sent", size_t(readingsSent + 3)))
        << Problems(*controller);

    // Monitor mode off shows the summary as it ends: exactly the readings sent, none lost to
    // the System Exclusive and none made of it.
    ASSERT_EQ(0, driver.click("Disable monitor").status);
    const std::string counted = "Breath: " + std::to_string(readingsSent) + ", ";
    const CommandResult summary = driver.waitText(counted);
    EXPECT_EQ(0, summary.status) << summary.err;
    const CommandResult log = driver.waitLog("Monitor disabled");
    ASSERT_EQ(0, log.status) << log.err;
    const std::string said = ControllerShortName(name) + " sent malformed MIDI data";
    const size_t first = log.out.find(said);
    EXPECT_NE(std::string::npos, first) << log.out;
    EXPECT_EQ(first, log.out.rfind(said)) << "said more than once:\n" << log.out;
}

// Under a flood of 10 000 readings a second the history keeps its ten seconds: after more than
// ten seconds of it the trace reaches from the strip's left edge to "0 s".
TEST_F(ProgramEndToEnd, HistoryKeepsTenSecondsUnderAFlood)
{
    std::string name;
    StartMonitoring("flood", true, name);
    if (HasFatalFailure())
        return;
    ProgramDriver driver(program->pid());
    const TakeShot take = Screen();
    const std::optional<Screenshot> quiet = SettledScreenshot(take);
    ASSERT_TRUE(quiet) << "the window never stopped changing";

    // The strip lies between the plot and the message log, as wide as the plot.
    ScreenBox plot, log;
    ExtentsOf(driver, "Response curves", plot);
    ExtentsOf(driver, "Messages", log);
    if (HasFatalFailure())
        return;
    const int plotX = plot.x;
    const int top = plot.y + plot.height;
    const int bottom = log.y - 1;
    const int stripWidth = plot.width;
    ASSERT_GT(bottom - top, 40) << "no room for the strip between the plot and the log";

    // Eleven seconds of a sweep 0..127..0, a step a reading: more than the strip's ten.
    controller->command("flood breath 10000 11");
    const std::optional<ControllerLine> flooded = controller->waitFor("flooded", 40s);
    ASSERT_TRUE(flooded) << Problems(*controller);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(110000, flooded->json.find("readings")->asInt()) << flooded->text;
    // At the rate asked for, give or take a loaded machine.
    EXPECT_LT(flooded->json.find("seconds")->number, 16.0) << flooded->text;
    const Screenshot shot = take();
    // The flood fills the strip for nine seconds after its end: a strip that kept only its last
    // readings would show them from a little before the end to now.
    const auto late = std::chrono::steady_clock::now() - ended;
    ASSERT_LT(late, 4s) << "the screenshot came too late to tell";

    const Difference trace = Compare(*quiet, shot, plotX, top, plot.x + plot.width - 1, bottom);
    struct ShowWhatWasSeen
    {
        const Screenshot& shot;
        const std::string path;
        ~ShowWhatWasSeen()
        {
            if (!testing::Test::HasFailure())
                return;
            WriteScreenshot(shot, path);
            std::fprintf(stderr,
                         "the screen as the test saw it: %s (kept with MVL_KEEP_TEST_DIR=1)\n",
                         path.c_str());
        }
    } showOnFailure{shot, dir + "/flood.ppm"};
    ASSERT_GT(trace.pixels, 100) << "no trace in the strip";
    // From the left edge of the strip (where its value scale ends) ...
    EXPECT_LT(trace.left - plotX, stripWidth / 8)
        << "the trace starts " << trace.left - plotX << " pixels into a strip of " << stripWidth;
    // ... to its right edge, "0 s".
    EXPECT_GT(trace.right - plotX, stripWidth * 3 / 4);
    // A band, not a line: the sweep's lowest and highest readings both stay in every part.
    const int quarter = (trace.right - trace.left) / 4;
    for (int part = 0; part < 4; ++part) {
        const Difference band = Compare(*quiet, shot, trace.left + part * quarter, top,
                                        trace.left + (part + 1) * quarter - 1, bottom);
        EXPECT_GT(band.bottom - band.top, (trace.bottom - trace.top) * 3 / 4)
            << "part " << part << " of the trace";
    }
}

// The history of readings shows a held tone: the controller sends nothing while the player holds
// a note, yet seconds after the last reading the trace still runs up to "0 s", while the swell
// before it scrolls to the left.
TEST_F(ProgramEndToEnd, HistoryShowsAHeldTone)
{
    std::string name;
    StartMonitoring("history", true, name);
    if (HasFatalFailure())
        return;
    const TakeShot take = Screen();
    const std::optional<Screenshot> quiet = SettledScreenshot(take);
    ASSERT_TRUE(quiet) << "the window never stopped changing";

    // A swell to a held tone, then nothing more from the controller.
    for (int value : {30, 60, 90, 100}) {
        controller->command("breath " + std::to_string(value));
        std::this_thread::sleep_for(60ms);
    }
    // Once the marker has gone (it hides within a second), what differs lies below the plot:
    // the history.
    Screenshot last;
    const std::optional<Screenshot> held = ScreenshotUntil(
        take,
        [&](const Screenshot& s) {
            const Difference d = Compare(*quiet, s);
            return d.pixels > 100 && d.top > display->height() / 3;
        },
        10s, &last);
    ASSERT_TRUE(held) << "no trace below the plot; the last picture differs at "
                      << Compare(*quiet, last).top << " to " << Compare(*quiet, last).bottom;
    const Difference first = Compare(*quiet, *held);
    // As the tone is held, the swell at its start scrolls left (two seconds are over 50 pixels
    // on this screen).
    const std::optional<Screenshot> later = ScreenshotUntil(
        take, [&](const Screenshot& s) { return Compare(*quiet, s).left < first.left - 20; }, 10s,
        &last);
    EXPECT_TRUE(later) << "the swell stayed at " << Compare(*quiet, last).left << " (from "
                       << first.left << ")";
    const Difference second = Compare(*quiet, later.value_or(last));
    EXPECT_GT(second.pixels, first.pixels) << "the held tone did not grow towards now";
    // The held line ends at "0 s" both times.
    EXPECT_NEAR(first.right, second.right, 3);
    // One strip high, below the plot: not the marker on the curve.
    EXPECT_LT(second.bottom - second.top, 200);
    EXPECT_GT(second.top, display->height() / 3);
    EXPECT_TRUE(controller->waitForLines("sent", 4));
    EXPECT_EQ(4u, controller->linesOf("sent").size()) << Problems(*controller);
}

// A screen reader hears what a sighted player reads: each slider's shown value, the status bar's
// fields, the plot by name and, while monitoring, with the reading, and the log by name.
TEST_F(ProgramEndToEnd, ScreenReaderHearsTheShownValues)
{
    RequireDriver();
    PrivateDisplay display(1024, 768, dir + "/xvfb.log");
    const DisplayForChildren onPrivateDisplay(display.name());
    const std::string name = ControllerName("reader");
    controller = StartController(name);
    SensorSetup sensors[SENSOR_COUNT] = {Defaults(0), Defaults(1)};
    sensors[0].settings[SETTING_DECAY_FILTER] = 250; // the breath curve stays straight
    sensors[1].settings[SETTING_BENDING] = 652;
    sensors[1].settings[SETTING_SENSOR_MAX] = 804;
    sensors[1].settings[SETTING_MIDI_MAX] = 945;
    WriteConfig(name, sensors);
    StartProgram();
    ExpectStartupUpload(*controller, sensors);

    ProgramDriver driver(program->pid());
    const CommandResult heard =
        driver.describe("Breath Controller 3.1 \u2014 holds these settings");
    ASSERT_EQ(0, heard.status) << heard.err;
    std::vector<std::string> sliders;
    std::istringstream lines(heard.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("slider\t", 0) == 0)
            sliders.push_back(line.substr(7));
    // Both pages, in the sliders' order.
    EXPECT_EQ(sliders,
              (std::vector<std::string>{
                  "Bending\t0 %", "Symmetry\t50 %", "Sensor Min\t0", "Sensor Max\t127",
                  "MIDI Min\t0", "MIDI Max\t127", "Attack Filter\tOff", "Decay Filter\t250",
                  "Bending\t+30.4 %", "Symmetry\t50 %", "Sensor Min\t0", "Sensor Max\t102",
                  "MIDI Min\t0", "MIDI Max\t120", "Attack Filter\tOff", "Decay Filter\tOff"}))
        << heard.out;
    EXPECT_NE(
        std::string::npos,
        heard.out.find("status bar\tReady, Breath Controller 3.1 \u2014 holds these settings\n"))
        << heard.out;
    EXPECT_NE(std::string::npos, heard.out.find("chart\tResponse curves\n")) << heard.out;
    EXPECT_NE(std::string::npos, heard.out.find("log\tMessages\n")) << heard.out;

    // Monitoring: the plot's name carries the reading while its marker shows.
    const CommandResult clicked = driver.click("Enable monitor");
    ASSERT_EQ(0, clicked.status) << clicked.err;
    ASSERT_EQ(0, driver.waitLog("Monitor enabled").status);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            controller->command("breath 84");
            std::this_thread::sleep_for(100ms);
        }
    });
    const CommandResult reading = driver.describe("chart\tResponse curves: Breath: in 84, out 84");
    done = true;
    feeder.join();
    EXPECT_EQ(0, reading.status) << reading.err;
    EXPECT_NE(std::string::npos,
              reading.out.find(
                  "status bar\tMonitor enabled, Breath Controller 3.1 \u2014 holds these settings"))
        << reading.out;
}
