// mvlctl as a separate process against the virtual controller over the test command's JACK
// server, without a display: what it sends (compared with the window program's upload of the
// same preset), the store command and the configuration, live readings, the device list, and the
// one line and exit status of every failure. Every test has its own home, configuration and
// controller names. mvlctl calibrate is fed its Enter presses through a named pipe.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "model/SettingUnits.h"
#include "presets/PresetFile.h"
#include "support/FullFolder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <nlohmann/json.hpp>
#include <wx/fileconf.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace e2e;
using vctrl::JsonValue;

namespace {

std::string MvlctlPath()
{
    if (const char* dir = std::getenv("MVL_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/tools/mvlctl/mvlctl";
    return MVL_MVLCTL_PATH;
}

// This process's environment without a display: mvlctl must need none.
std::vector<std::string> HeadlessEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back(text);
    }
    return environment;
}

// Unsets DISPLAY for the processes started while it lives.
class WithoutDisplay
{
public:
    WithoutDisplay()
    {
        if (const char* display = std::getenv("DISPLAY"))
            previous = display;
        unsetenv("DISPLAY");
    }
    ~WithoutDisplay()
    {
        if (!previous.empty())
            setenv("DISPLAY", previous.c_str(), 1);
    }

private:
    std::string previous;
};

// A preset unlike the defaults in every field, different per sensor.
PresetData SamplePreset()
{
    PresetData data = PresetData::Defaults();
    const int breath[SETTING_COUNT] = {720, 350, 80, 900, 30, 960, 10, 420};
    const int bite[SETTING_COUNT] = {260, 640, 0, 750, 120, 1000, 600, 9};
    std::copy(std::begin(breath), std::end(breath), data.settings[0]);
    std::copy(std::begin(bite), std::end(bite), data.settings[1]);
    data.routing[0] = {15, 11, MSG_CONTROL_CHANGE, 100};
    data.routing[1] = {4, 1, MSG_PITCH_BEND_DOWN, 9};
    return data;
}

// The breath sensor's output table for these settings, and the table an upload line carries.
std::vector<int> BreathTable(const PresetData& data)
{
    const int* p = data.settings[0];
    int table[CURVE_POINTS];
    FillOutputTable(ComputeResponseCurve(p[0], p[1], p[2], p[3], p[4], p[5]), table);
    return std::vector<int>(table, table + CURVE_POINTS);
}

std::vector<int> TableIn(const JsonValue& json)
{
    std::vector<int> table;
    for (const JsonValue& item : json.find("table")->items)
        table.push_back(item.asInt());
    return table;
}

// Exactly one line on standard error, which contains `part`.
void ExpectOneLine(const CommandResult& result, const std::string& part)
{
    EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
    EXPECT_EQ(0u, result.err.rfind("mvlctl: ", 0)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(part)) << result.err;
}

} // namespace

class MvlctlEndToEnd : public testing::Test
{
protected:
    std::string dir;
    std::vector<std::unique_ptr<VirtualControllerProcess>> controllers;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(JackServerAnswers(why)) << why;
        dir = MakeTestSubdirectory("mvlctl");
        UsePrivateHome(dir);
    }

    void TearDown() override
    {
        controllers.clear();
        if (HasFailure())
            std::fprintf(stderr, "--- the configuration:\n%s\n", ReadFile(ConfigPath()).c_str());
    }

    VirtualControllerProcess& StartController(const std::string& name, const std::string& bite = "")
    {
        std::vector<std::string> args = {"--api", "jack", "--name", name};
        if (!bite.empty())
            args.insert(args.end(), {"--bite", bite});
        controllers.push_back(std::make_unique<VirtualControllerProcess>(args));
        std::string error;
        EXPECT_TRUE(controllers.back()->waitReady(error)) << error;
        return *controllers.back();
    }

    std::string ConfigPath() const { return dir + "/config/MVLMidiBreathCtrl.conf"; }

    // The settings made permanent and the chosen controller, as the window program stores them.
    void WriteConfig(const std::string& controllerName, const PresetData& data)
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        if (!controllerName.empty())
            file.Write("MIDI Device", wxString::FromUTF8(controllerName));
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            const wxString word = SENSOR_WORDS[s];
            for (int k = 0; k < SETTING_COUNT; ++k)
                file.Write(word + " " + SETTING_WORDS[k], long(data.settings[s][k]));
            file.Write(word + " MIDI Channel", long(data.routing[s].channel));
            file.Write(word + " MIDI CC", long(data.routing[s].cc));
            file.Write(word + " MIDI Message", long(data.routing[s].message));
            file.Write(word + " MIDI TS", long(data.routing[s].ts));
        }
        ASSERT_TRUE(file.Flush());
    }

    wxString ReadConfig(const wxString& key)
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        return file.Read(key, "(missing)");
    }

    std::string SavePreset(const std::string& stem, const PresetData& data)
    {
        const std::string path = dir + "/" + stem + ".mvl";
        EXPECT_TRUE(SavePresetFile(wxString::FromUTF8(path), data));
        return path;
    }

    CommandResult Mvlctl(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), MvlctlPath());
        const std::vector<std::string> environment = HeadlessEnvironment();
        return RunCommand(arguments, 20s, &environment);
    }

    // The upload lines that arrive until the controller has been quiet for a while.
    static std::vector<std::string> Uploads(VirtualControllerProcess& controller, size_t from,
                                            size_t expected)
    {
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = controller.linesOf("upload");
            if (lines.size() >= from + expected) {
                controller.collectFor(500ms); // anything more is a fault the caller sees
                for (size_t k = from; k < controller.linesOf("upload").size(); ++k)
                    texts.push_back(controller.linesOf("upload")[k].text);
                return texts;
            }
            controller.collectFor(100ms);
        }
        for (size_t k = from; k < controller.linesOf("upload").size(); ++k)
            texts.push_back(controller.linesOf("upload")[k].text);
        return texts;
    }
};

// The same preset gives the same messages from mvlctl as from the window program, with the bite
// sensor (both sensors' data, bite first) and without (the breath sensor's only), while the window
// program runs. The controller reports every message out of place, so equal uploads and no
// violations mean equal bytes.
class MvlctlUploadMatchesWindow : public MvlctlEndToEnd,
                                  public testing::WithParamInterface<const char*>
{
};

TEST_P(MvlctlUploadMatchesWindow, SameMessagesAsTheWindowProgram)
{
    const std::string name = ControllerName("same", GetParam());
    VirtualControllerProcess& controller = StartController(name);
    const bool bite = controller.ready().find("bite")->boolean;
    const size_t sensors = bite ? 2 : 1;
    // The window program starts with the defaults stored and then loads the preset: its last
    // upload is the preset's.
    WriteConfig(name, PresetData::Defaults());
    const std::string preset = SavePreset("sample", SamplePreset());
    std::vector<std::string> window;
    // The window program keeps running while mvlctl sends: both may use the controller.
    ChildProcess program({ProgramPath(), preset}, dir + "/program.log");
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Wait until an upload carries the preset's breath settings (the last of an upload).
        while (std::chrono::steady_clock::now() < deadline) {
            const auto upload = controller.waitFor("upload", 1s);
            if (upload && upload->json.find("sensor")->asInt() == 0 &&
                upload->json.find("channel")->asInt() == 15)
                break;
        }
        controller.collectFor(800ms);
        const auto uploads = controller.linesOf("upload");
        ASSERT_GE(uploads.size(), sensors) << ReadFile(dir + "/program.log");
        for (size_t k = uploads.size() - sensors; k < uploads.size(); ++k)
            window.push_back(uploads[k].text);
        ASSERT_EQ(15, uploads.back().json.find("channel")->asInt()) << uploads.back().text;
    }

    const size_t before = controller.linesOf("upload").size();
    const CommandResult sent = Mvlctl({"upload", preset, "--device", name});
    ASSERT_EQ(0, sent.status) << sent.err;
    // Firmware 2.0 has no filters, which the preset uses: the window program's notice, as a
    // warning.
    EXPECT_EQ(bite ? "" : "mvlctl: " + FirmwareNoticeText(FirmwareNotice::Filters) + "\n",
              sent.err);
    EXPECT_EQ("Settings sent to " + name + "\n", sent.out);
    const std::vector<std::string> cli = Uploads(controller, before, sensors);
    EXPECT_EQ(window, cli);
    EXPECT_EQ(sensors, cli.size());
    EXPECT_EQ("", Problems(controller));
    EXPECT_TRUE(controller.linesOf("store").empty()) << "a store command without --permanent";
    EXPECT_TRUE(program.running()) << ReadFile(dir + "/program.log");
}

INSTANTIATE_TEST_SUITE_P(Firmware, MvlctlUploadMatchesWindow,
                         testing::Values("3.1-17000001", "2.0-18000001"));

// --permanent: the store command after the upload, and the twelve keys of each present sensor in
// the configuration, as "Make permanent". Without it nothing is stored anywhere.
TEST_F(MvlctlEndToEnd, UploadPermanentStoresInTheControllerAndTheConfiguration)
{
    const std::string name = ControllerName("permanent");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const std::string before = ReadFile(ConfigPath());
    const PresetData sample = SamplePreset();
    const std::string preset = SavePreset("sample", sample);

    CommandResult result = Mvlctl({"upload", preset});
    ASSERT_EQ(0, result.status) << result.err;
    ASSERT_EQ(2u, Uploads(controller, 0, 2).size()) << Problems(controller);
    EXPECT_EQ(before, ReadFile(ConfigPath())) << "the configuration changed without --permanent";
    EXPECT_TRUE(controller.linesOf("store").empty());

    result = Mvlctl({"upload", preset, "--permanent"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("Settings sent to " + name + "\nPermanent changes successful\n", result.out);
    const auto store = controller.waitFor("store", 10s);
    ASSERT_TRUE(store) << Problems(controller);
    // The store came after the second upload: what the controller keeps is the preset.
    const JsonValue* kept = store->json.find("sensors");
    ASSERT_NE(nullptr, kept);
    ASSERT_EQ(2u, kept->items.size());
    for (const JsonValue& sensor : kept->items) {
        const int s = sensor.find("sensor")->asInt();
        EXPECT_EQ(sample.routing[s].channel, sensor.find("channel")->asInt());
        EXPECT_EQ(sample.routing[s].message, sensor.find("message")->asInt());
    }
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const wxString word = SENSOR_WORDS[s];
        for (int k = 0; k < SETTING_COUNT; ++k)
            EXPECT_EQ(wxString::Format("%d", sample.settings[s][k]),
                      ReadConfig(word + " " + SETTING_WORDS[k]));
        EXPECT_EQ(wxString::Format("%d", sample.routing[s].channel),
                  ReadConfig(word + " MIDI Channel"));
        EXPECT_EQ(wxString::Format("%d", sample.routing[s].cc), ReadConfig(word + " MIDI CC"));
        EXPECT_EQ(wxString::Format("%d", sample.routing[s].message),
                  ReadConfig(word + " MIDI Message"));
        EXPECT_EQ(wxString::Format("%d", sample.routing[s].ts), ReadConfig(word + " MIDI TS"));
    }
    EXPECT_EQ(wxString::FromUTF8(name), ReadConfig("MIDI Device"));
    EXPECT_EQ("", Problems(controller));
}

// Another program holds the configuration's lock: --permanent waits its time, then gives up
// naming the lock file, with no store command sent and the configuration as it was. Once the
// lock is free it goes through.
TEST_F(MvlctlEndToEnd, PermanentSendsNoStoreCommandWhileTheConfigurationIsLocked)
{
    const std::string name = ControllerName("conflock");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const std::string before = ReadFile(ConfigPath());
    const std::string preset = SavePreset("sample", SamplePreset());
    {
        ForeignLockHolder other(ConfigPath() + ".lock");
        ASSERT_TRUE(other.held);
        const auto start = std::chrono::steady_clock::now();
        const CommandResult result = Mvlctl({"upload", preset, "--permanent"});
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(1, result.status) << result.err;
        ExpectOneLine(result, "mvlctl: nothing was made permanent: \"" + ConfigPath() +
                                  ".lock\" is held by another program");
        EXPECT_EQ("", result.out);
        EXPECT_GE(waited, 9s);
        controller.collectFor(500ms);
        EXPECT_TRUE(controller.linesOf("store").empty())
            << "a store command the file cannot follow";
        EXPECT_EQ(before, ReadFile(ConfigPath()));
    }
    const CommandResult result = Mvlctl({"upload", preset, "--permanent"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_TRUE(controller.waitFor("store", 10s)) << Problems(controller);
    EXPECT_EQ("720", ReadConfig("Breath Bending"));
}

// Both sensors on one channel and controller number: import, upload and apply refuse it with
// the window's words and send nothing; on a controller without a bite sensor nothing clashes.
TEST_F(MvlctlEndToEnd, ClashingRoutingIsRefusedWithTheWindowsWords)
{
    const std::string name = ControllerName("clash");
    const std::string single = ControllerName("clashsingle", "2.0-18000001");
    VirtualControllerProcess& controller = StartController(name);
    VirtualControllerProcess& breathOnly = StartController(single);
    PresetData clashing = PresetData::Defaults();
    clashing.routing[0] = {0, 7, MSG_CONTROL_CHANGE, 9};
    clashing.routing[1] = {0, 7, MSG_CONTROL_CHANGE, 9};
    WriteConfig(name, clashing);
    const std::string preset = SavePreset("clash", clashing);
    const std::string json = dir + "/clash.json";
    std::ofstream(json) << R"({"Breath": {"MIDI Channel": 1, "MIDI CC": 7},
                              "Bite": {"MIDI Channel": 1, "MIDI CC": 7}})";
    const std::string words =
        "The Breath and Bite sensors clash. No two sensors must be set to the same combination "
        "of MIDI Channel, Message or CCs. The Breath sensor is set to MIDI Channel 1, Control "
        "Change, MIDI CC 7, the Bite sensor to MIDI Channel 1, Control Change, MIDI CC 7";
    const struct
    {
        std::vector<std::string> arguments;
        std::string refusal;
    } cases[] = {
        {{"import", json, dir + "/clash-copy.mvl"}, json + ": " + words},
        {{"upload", preset}, preset + ": " + words},
        {{"upload", preset, "--permanent"}, preset + ": " + words},
        {{"apply"}, "the settings made permanent (" + ConfigPath() + "): " + words},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const CommandResult result = Mvlctl(c.arguments);
        EXPECT_EQ(1, result.status) << result.err;
        EXPECT_EQ("mvlctl: " + c.refusal + "\n", result.err);
        EXPECT_EQ("", result.out);
    }
    EXPECT_FALSE(wxFileExists(dir + "/clash-copy.mvl"));
    controller.collectFor(500ms);
    EXPECT_TRUE(controller.linesOf("upload").empty()) << "a clash was sent";
    EXPECT_TRUE(controller.linesOf("store").empty());

    // Without a bite sensor the bite sensor's routing is not sent and clashes with nothing.
    const CommandResult alone = Mvlctl({"upload", preset, "--device", single});
    EXPECT_EQ(0, alone.status) << alone.err;
    EXPECT_EQ(1u, Uploads(breathOnly, 0, 1).size()) << Problems(breathOnly);
}

// Without the bite sensor, --permanent writes only the breath sensor's keys.
TEST_F(MvlctlEndToEnd, PermanentKeepsTheAbsentBiteSensorsKeys)
{
    const std::string name = ControllerName("breathonly", "2.0-18000001");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const std::string preset = SavePreset("sample", SamplePreset());
    const CommandResult result = Mvlctl({"upload", preset, "--permanent"});
    ASSERT_EQ(0, result.status) << result.err;
    ASSERT_TRUE(controller.waitFor("store", 10s)) << Problems(controller);
    EXPECT_EQ("720", ReadConfig("Breath Bending"));
    EXPECT_EQ("500", ReadConfig("Bite Bending"));
    EXPECT_EQ("0", ReadConfig("Bite MIDI Channel"));
}

// apply sends the settings made permanent to the stored controller.
TEST_F(MvlctlEndToEnd, ApplySendsTheStoredSettings)
{
    const std::string name = ControllerName("apply");
    VirtualControllerProcess& controller = StartController(name);
    const PresetData sample = SamplePreset();
    WriteConfig(name, sample);
    const CommandResult result = Mvlctl({"apply"});
    ASSERT_EQ(0, result.status) << result.err;
    const std::vector<std::string> uploads = Uploads(controller, 0, 2);
    ASSERT_EQ(2u, uploads.size()) << Problems(controller);
    const auto lines = controller.linesOf("upload");
    for (const ControllerLine& line : lines) {
        const int s = line.json.find("sensor")->asInt();
        EXPECT_EQ(sample.routing[s].channel, line.json.find("channel")->asInt());
        EXPECT_EQ(sample.routing[s].cc, line.json.find("cc")->asInt());
        EXPECT_EQ(sample.routing[s].ts, line.json.find("ts")->asInt());
    }
    EXPECT_EQ(1, lines[0].json.find("sensor")->asInt());
    EXPECT_EQ("", Problems(controller));
}

// The controllers, not the other device; every device with --all; the stored one marked.
TEST_F(MvlctlEndToEnd, ListShowsControllersAndMarksTheStoredOne)
{
    const std::string first = ControllerName("listone");
    const std::string second = ControllerName("listtwo", "2.0-18000001");
    const std::string synth = "Software Synth " + std::to_string(::getpid());
    StartController(first);
    StartController(second);
    StartController(synth, "no");
    WriteConfig(second, PresetData::Defaults());

    CommandResult result = Mvlctl({"list"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos,
              result.out.find("  " + first + "\n    path: jack:" + first +
                              "\n    firmware: 3.1, build 17000001\n    bite sensor: yes\n"))
        << result.out;
    EXPECT_NE(std::string::npos,
              result.out.find("* " + second + "\n    path: jack:" + second +
                              "\n    firmware: 2.0, build 18000001\n    bite sensor: no\n"))
        << result.out;
    EXPECT_EQ(std::string::npos, result.out.find(synth)) << result.out;

    result = Mvlctl({"list", "--all"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos,
              result.out.find("  " + synth + "\n    path: jack:" + synth +
                              "\n    firmware: unknown\n    bite sensor: unknown"))
        << result.out;
    EXPECT_NE(std::string::npos, result.out.find("* " + second)) << result.out;
}

// Live readings as they arrive, on the stored routing, until Ctrl+C (status 0) or until the
// controller goes away (status 3).
TEST_F(MvlctlEndToEnd, MonitorPrintsReadingsUntilInterruptedOrDisconnected)
{
    const std::string name = ControllerName("monitor");
    VirtualControllerProcess& controller = StartController(name);
    // The breath sensor on aftertouch, channel 3; the bite sensor on controller 1. A straight
    // curve for the breath sensor and a steep one for the bite sensor.
    PresetData stored = PresetData::Defaults();
    stored.routing[0] = {2, 2, MSG_AFTERTOUCH, 9};
    stored.settings[1][SETTING_MIDI_MAX] = 500;
    WriteConfig(name, stored);
    ASSERT_EQ(0, Mvlctl({"apply"}).status);
    ASSERT_EQ(2u, Uploads(controller, 0, 2).size()) << Problems(controller);

    struct Run
    {
        std::vector<std::string> arguments;
        const char* breath; // the raw values the controller sends
        const char* bite;
        bool interrupt; // Ctrl+C; otherwise the controller quits
        std::string expected[2];
        int status;
    };
    const Run runs[] = {
        {{"monitor"},
         "breath 64",
         "bite 80",
         true,
         {"Breath 64 at curve point 64.00", "Bite 40 at curve point 80.00"},
         0},
        {{"monitor", "--json"},
         "breath 100",
         "bite 127",
         false,
         {R"({"sensor":"Breath","value":100,"point":100,"fraction":0.0})",
          R"({"sensor":"Bite","value":63,"point":126,"fraction":0.0})"},
         3},
    };
    const WithoutDisplay headless;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.arguments.back());
        const std::string output = dir + "/monitor-" + std::to_string(run.status) + ".txt";
        std::vector<std::string> argv = {MvlctlPath()};
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        ChildProcess monitor(argv, output);
        // Readings sent before the port is open are lost: repeat the first until it is printed.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ReadFile(output).empty() && std::chrono::steady_clock::now() < deadline) {
            controller.command(run.breath);
            controller.collectFor(200ms);
        }
        ASSERT_FALSE(ReadFile(output).empty()) << "no reading printed";
        controller.command(run.bite);
        const auto second = std::chrono::steady_clock::now() + 5s;
        while (ReadFile(output).find(run.expected[1]) == std::string::npos &&
               std::chrono::steady_clock::now() < second)
            std::this_thread::sleep_for(50ms);
        std::istringstream lines(ReadFile(output));
        std::string line, last;
        std::getline(lines, line);
        EXPECT_EQ(run.expected[0], line);
        while (std::getline(lines, line))
            if (line != run.expected[0]) // the first reading may have been sent more than once
                last = line;
        EXPECT_EQ(run.expected[1], last) << ReadFile(output);

        if (run.interrupt) {
            ASSERT_EQ(0, ::kill(monitor.pid(), SIGINT));
            EXPECT_EQ(0, monitor.wait(5s)) << ReadFile(output);
        } else {
            controller.command("quit");
            EXPECT_EQ(0, controller.finish(5s));
            EXPECT_EQ(3, monitor.wait(10s)) << ReadFile(output);
            EXPECT_NE(std::string::npos,
                      ReadFile(output).find("\nmvlctl: controller disconnected\n"))
                << ReadFile(output);
        }
    }
}

// Export then import gives a file that loads to the settings the window would give the exported
// values, and the JSON again; also through a pipe.
TEST_F(MvlctlEndToEnd, ExportThenImportGivesTheSamePreset)
{
    const PresetData original = SamplePreset();
    // A range setting comes back at the lowest position of its step, as a typed step would.
    PresetData sample = original;
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            sample.settings[s][k] = *ParseSetting(k, FormatSetting(k, original.settings[s][k]));
    ASSERT_FALSE(sample == original) << "the sample has no position between steps";
    const std::string preset = SavePreset("sample", original);
    const CommandResult exported = Mvlctl({"export", preset});
    ASSERT_EQ(0, exported.status) << exported.err;
    const std::string json = dir + "/sample.json";
    std::ofstream(json) << exported.out;
    const std::string copy = dir + "/copy.mvl";
    const CommandResult imported = Mvlctl({"import", json, copy});
    ASSERT_EQ(0, imported.status) << imported.err;
    EXPECT_EQ("Preset copy.mvl saved\n", imported.out);
    PresetData loaded;
    wxString unreadable;
    ASSERT_EQ(PresetReadResult::Ok, ReadPresetFile(wxString::FromUTF8(copy), loaded, unreadable));
    EXPECT_TRUE(loaded == sample);
    EXPECT_EQ(exported.out, Mvlctl({"export", copy}).out);

    // "-" reads the JSON from standard input, as in a pipe.
    const std::string piped = dir + "/piped.mvl";
    const std::vector<std::string> environment = HeadlessEnvironment();
    const CommandResult fromPipe =
        RunCommand({"/bin/sh", "-c", "\"$0\" export \"$1\" | \"$0\" import - \"$2\"", MvlctlPath(),
                    preset, piped},
                   20s, &environment);
    ASSERT_EQ(0, fromPipe.status) << fromPipe.err;
    ASSERT_EQ(PresetReadResult::Ok, ReadPresetFile(wxString::FromUTF8(piped), loaded, unreadable));
    EXPECT_TRUE(loaded == sample);
}

// Every failure: one plain line on standard error, nothing on standard output, and the status
// that says what kind of failure it was.
TEST_F(MvlctlEndToEnd, FailuresGiveOneLineAndAStatus)
{
    const std::string name = ControllerName("failures");
    const std::string synth = "Software Synth F" + std::to_string(::getpid());
    StartController(name);
    StartController(ControllerName("failures-twin"));
    StartController(synth, "yes");
    const std::string preset = SavePreset("good", SamplePreset());
    const std::string corrupt = dir + "/corrupt.mvl";
    std::ofstream(corrupt) << std::string(177, 'x');
    const std::string badJson = dir + "/bad.json";
    std::ofstream(badJson) << R"({"Bite": {"MIDI Channel": 17}})";
    // Hostile texts: nested 100 000 deep (the program crashed on its stack), a 1 MiB value (it
    // was quoted whole in the message).
    const std::string deepJson = dir + "/deep.json";
    std::ofstream(deepJson) << std::string(100000, '[') << std::string(100000, ']');
    const std::string hugeJson = dir + "/huge.json";
    std::ofstream(hugeJson) << R"({"Bite": {"MIDI Message": ")" << std::string(1 << 20, 'x')
                            << "\"}}";
    const std::string unwritable = dir + "/no/such/directory/out.mvl";
    // Texts the library's reader let through or reported in its own words.
    const std::string twice = dir + "/twice.json";
    std::ofstream(twice) << "{\"Breath\": {\"Bending\": 10,\n           \"Bending\": 20}}";
    const std::string trailing = dir + "/trailing.json";
    std::ofstream(trailing, std::ios::binary) << std::string("{\"Bite\": {}}\0garbage", 20);
    const std::string overflow = dir + "/overflow.json";
    std::ofstream(overflow) << "{\"Breath\": {\"Bending\": 1e400}}";
    // No files to read: a named pipe without a writer (it stalled the reader), a device, a folder.
    const std::string fifo = dir + "/fifo.json";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string folder = dir + "/folder.json";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));

    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, "Usage: mvlctl COMMAND"},
        {{"frob"}, 2, "unknown command \"frob\""},
        {{"upload"}, 2, "'PRESET.mvl' was not specified"},
        {{"export", preset, "extra"}, 2, "Unexpected parameter 'extra'"},
        {{"upload", preset, "--bite", "maybe"}, 2, "--bite takes yes or no"},
        {{"upload", preset}, 3, "no controller chosen"},
        {{"upload", dir + "/missing.mvl"}, 1, "missing.mvl: no such file"},
        {{"export", corrupt}, 1, "corrupt.mvl: corrupt or invalid preset file"},
        {{"upload", corrupt, "--device", name}, 1, "corrupt or invalid preset file"},
        {{"upload", preset, "--device", "Nobody"}, 3, "controller \"Nobody\" not found"},
        {{"upload", preset, "--device", "Breath Controller 3.1-17000001 failures"},
         2,
         "names several devices"},
        {{"upload", preset, "--device", synth}, 2, "add --bite yes or --bite no"},
        {{"upload", preset, "--device", name, "--bite", "no"}, 2, "leave out --bite"},
        {{"monitor", "--device", "Nobody"}, 3, "controller \"Nobody\" not found"},
        {{"import", badJson, dir + "/x.mvl"}, 1, "Bite.MIDI Channel: 17 is out of range 1..16"},
        {{"import", deepJson, dir + "/x.mvl"}, 1, "deep.json: not a preset: nested deeper than 16"},
        {{"import", hugeJson, dir + "/x.mvl"},
         1,
         "huge.json: not a preset: longer than the 256 KiB"},
        {{"import", dir + "/missing.json", dir + "/x.mvl"}, 1, "missing.json: no such file"},
        {{"import", badJson + "x", dir + "/x.mvl"}, 1, "no such file"},
        {{"import", twice, dir + "/x.mvl"},
         1,
         "twice.json: line 2, column 12: Breath.Bending is given twice"},
        {{"import", trailing, dir + "/x.mvl"},
         1,
         "trailing.json: line 1, column 13: not JSON: more after the JSON value (a NUL byte)"},
        {{"import", overflow, dir + "/x.mvl"},
         1,
         "overflow.json: line 1, column 28: not JSON: 1e400 is too large a number"},
        {{"import", fifo, dir + "/x.mvl"}, 1, "fifo.json: not a regular file"},
        {{"import", "/dev/zero", dir + "/x.mvl"}, 1, "/dev/zero: not a regular file"},
        {{"import", folder, dir + "/x.mvl"}, 1, "folder.json: not a regular file"},
        {{"upload", fifo, "--device", name}, 1, "fifo.json: not a regular file"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        const CommandResult result = Mvlctl(c.arguments);
        EXPECT_EQ(c.status, result.status) << result.err;
        if (c.arguments.empty()) {
            EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
            continue;
        }
        ExpectOneLine(result, c.message);
        if (c.arguments[0] == "import") {
            EXPECT_LT(result.err.size(), 300u) << "a line, not an echo";
        }
        EXPECT_EQ("", result.out);
    }
    EXPECT_FALSE(wxFileExists(dir + "/x.mvl")) << "a refused import wrote the preset";

    // Settings the controller keeps but the configuration cannot: its file is a folder.
    const std::string blocked = dir + "/blocked";
    ASSERT_EQ(0, std::system(("mkdir -p '" + blocked + "/MVLMidiBreathCtrl.conf'").c_str()));
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    const CommandResult unsaved = Mvlctl({"upload", preset, "--device", name, "--permanent"});
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    EXPECT_EQ(1, unsaved.status);
    ExpectOneLine(unsaved, "the controller keeps the settings, but Cannot read the settings in");
    EXPECT_NE(std::string::npos, unsaved.err.find("MVLMidiBreathCtrl.conf")) << unsaved.err;

    // A preset that cannot be written, and a MIDI system that is not there.
    std::ofstream(dir + "/good.json") << "{}";
    ExpectOneLine(Mvlctl({"import", dir + "/good.json", unwritable}), "out.mvl: cannot be written");
    const std::string server = std::getenv("JACK_DEFAULT_SERVER");
    setenv("JACK_DEFAULT_SERVER", ("no-such-server-" + std::to_string(::getpid())).c_str(), 1);
    const CommandResult noMidi = Mvlctl({"list"});
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    EXPECT_EQ(1, noMidi.status);
    ExpectOneLine(noMidi, "no MIDI system");
    EXPECT_EQ("", noMidi.out);
}

// mvlctl sends other settings while the window monitors the controller: its readings then match
// none of the window's sensors, and the window says what it receives and what it expected.
TEST_F(MvlctlEndToEnd, UploadBesideTheMonitoringWindowGivesTheWindowsHint)
{
    std::string why;
    ASSERT_TRUE(ProgramDriver::Available(why)) << why;
    const std::string name = ControllerName("hint");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    // A bus of its own: the shared display may still name the accessibility bus of a program
    // that has ended.
    const SessionBus bus(dir);
    // The program is to be seen in the accessibility tree.
    unsetenv("NO_AT_BRIDGE");
    ChildProcess program({ProgramPath()}, dir + "/program.log");
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(controller.waitFor("upload", 20s)) << ReadFile(dir + "/program.log");
    ProgramDriver driver(program.pid());
    const CommandResult clicked = driver.click("Enable monitor");
    ASSERT_EQ(0, clicked.status) << clicked.err;
    const CommandResult enabled = driver.waitLog("Monitor enabled");
    ASSERT_EQ(0, enabled.status) << enabled.err;

    PresetData other = PresetData::Defaults();
    other.routing[0].channel = 4;
    const CommandResult sent = Mvlctl({"upload", SavePreset("other", other), "--device", name});
    ASSERT_EQ(0, sent.status) << sent.err;

    // The player blows for a while.
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            controller.command("breath 60");
            std::this_thread::sleep_for(50ms);
        }
    });
    const CommandResult hint =
        driver.waitLog("sends Control Change 2 on channel 5; this window sends breath on channel "
                       "1. It holds other settings",
                       10s);
    done = true;
    feeder.join();
    EXPECT_EQ(0, hint.status) << hint.err << ReadFile(dir + "/program.log");
}

// The window keeps its output client for a while after an upload, but not the controller's lock:
// once what it sent has arrived, mvlctl (or any program of the user) takes the lock without
// waiting, and its upload reaches the controller.
TEST_F(MvlctlEndToEnd, UploadBesideAWindowThatJustUploadedTakesTheLockAtOnce)
{
    const std::string name = ControllerName("beside");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    ChildProcess program({ProgramPath()}, dir + "/program.log");
    ASSERT_TRUE(controller.waitFor("upload", 20s)) << ReadFile(dir + "/program.log");
    const size_t before = controller.linesOf("upload").size();

    // Every controller lock in the user's runtime folder, tried as another program would.
    const std::string runtime = dir + "/run";
    auto allFree = [&](bool& found) {
        found = false;
        for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("mvl-controller-", 0) != 0)
                continue;
            found = true;
            const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free)
                return false;
        }
        return true;
    };
    // The window lets its client go three seconds after its last upload; the lock must be free
    // well before that.
    bool found = false;
    bool free = false;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!(free = allFree(found)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(found) << "the window took no controller lock";
    EXPECT_TRUE(free) << "the window holds the controller's lock while it is idle";

    PresetData other = PresetData::Defaults();
    other.settings[0][SETTING_BENDING] = 800;
    const CommandResult sent = Mvlctl({"upload", SavePreset("beside", other), "--device", name});
    ASSERT_EQ(0, sent.status) << sent.err;
    EXPECT_EQ(std::string::npos, sent.err.find("another program")) << sent.err;
    const std::vector<std::string> uploads = Uploads(controller, before, 1);
    ASSERT_GE(uploads.size(), 1u) << "mvlctl's upload never arrived";
}

// ---- Output that cannot be written ---------------------------------------------------------

// Output lost on a full disk or in a pipe nobody reads is a failure with its one line; a monitor
// whose reader went away (a pipe into "head -1") ends by itself, successfully.
TEST_F(MvlctlEndToEnd, OutputThatIsLostIsAFailure)
{
    const std::string name = ControllerName("output");
    StartController(name);
    const std::string preset = SavePreset("sample", SamplePreset());
    const std::vector<std::string> environment = HeadlessEnvironment();
    const std::string mvlctl = MvlctlPath();

    struct Case
    {
        const char* name;
        std::string script; // $0 is mvlctl; prints "status=N" on standard error at its end
    };
    const Case cases[] = {
        {"export into /dev/full", "\"$0\" export '" + preset + "' > /dev/full; echo status=$? >&2"},
        {"list into /dev/full", "\"$0\" list --all > /dev/full; echo status=$? >&2"},
        // The reader is gone long before the first byte is written.
        {"list into a closed pipe",
         "{ sleep 1; \"$0\" list --all; echo status=$? >&2; } | true; sleep 0.5"},
        {"export into a closed pipe",
         "{ sleep 1; \"$0\" export '" + preset + "'; echo status=$? >&2; } | true; sleep 0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result =
            RunCommand({"/bin/sh", "-c", c.script, mvlctl}, 20s, &environment);
        const std::string err = result.err;
        const std::string::size_type status = err.find("status=");
        ASSERT_NE(std::string::npos, status) << err;
        EXPECT_EQ("status=1\n", err.substr(status)) << err;
        const std::string line = err.substr(0, status);
        EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << err;
        EXPECT_EQ(0u, line.rfind("mvlctl: cannot write to standard output: ", 0)) << err;
    }
}

// Waits until mvlctl's monitor input is connected to `port` and the server has run two periods
// since (a new JACK connection carries data only from the next graph change on), so that what
// the controller sends from now on reaches the monitor.
bool MonitorReadsFrom(const std::string& port, std::chrono::milliseconds timeout)
{
    jack_client_t* client = jack_client_open("mvlctl test probe", JackNoStartServer, nullptr);
    if (client == nullptr)
        return false;
    std::atomic<unsigned> periods{0};
    jack_set_process_callback(
        client,
        [](jack_nframes_t, void* count) {
            ++*static_cast<std::atomic<unsigned>*>(count);
            return 0;
        },
        &periods);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    if (jack_activate(client) == 0) {
        jack_port_t* source = jack_port_by_name(client, port.c_str());
        while (source && !found && std::chrono::steady_clock::now() < deadline) {
            if (const char** peers = jack_port_get_all_connections(client, source)) {
                for (const char** peer = peers; *peer != nullptr; ++peer)
                    found = found || std::string(*peer).rfind("RtMidi Input Client", 0) == 0;
                jack_free(peers);
            }
            if (!found)
                std::this_thread::sleep_for(10ms);
        }
        const unsigned seen = periods;
        while (found && periods < seen + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        found = found && periods >= seen + 2;
    }
    jack_client_close(client);
    return found;
}

// A System Exclusive message that never ends, and data bytes above 0x7F, block no reading after
// them; mvlctl says once that the controller sent malformed data.
TEST_F(MvlctlEndToEnd, MonitorReadsOnAfterAnUnterminatedSysEx)
{
    const std::string name = ControllerName("sysex");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const WithoutDisplay headless;
    const std::string output = dir + "/sysex.txt";
    ChildProcess monitor({MvlctlPath(), "monitor"}, output);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ReadFile(output).empty() && std::chrono::steady_clock::now() < deadline) {
        controller.command("breath 10");
        controller.collectFor(200ms);
    }
    ASSERT_FALSE(ReadFile(output).empty()) << "no reading printed";
    // Ten readings straight after the message that never ends; then a data byte above 0x7F and
    // one reading more.
    controller.command("raw f0 01 02");
    for (int k = 0; k < 10; ++k)
        controller.command("breath " + std::to_string(20 + k));
    controller.command("raw b0 02 c0");
    controller.command("breath 30");
    const auto printed = std::chrono::steady_clock::now() + 5s;
    while (ReadFile(output).find("Breath 30 at") == std::string::npos &&
           std::chrono::steady_clock::now() < printed)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(0, ::kill(monitor.pid(), SIGINT));
    EXPECT_EQ(0, monitor.wait(5s));
    const std::string text = ReadFile(output);
    for (int k = 0; k <= 10; ++k)
        EXPECT_NE(std::string::npos, text.find("Breath " + std::to_string(20 + k) +
                                               " at curve "
                                               "point " +
                                               std::to_string(20 + k) + ".00\n"))
            << k << "\n"
            << text;
    const size_t said = text.find("sent malformed MIDI data");
    EXPECT_NE(std::string::npos, said) << text;
    EXPECT_EQ(std::string::npos, text.find("sent malformed MIDI data", said + 1)) << "once\n"
                                                                                  << text;
    EXPECT_EQ(std::string::npos, text.find("Breath 192")) << text;
}

// monitor --seconds N --summary --json ends by itself and counts exactly what was played.
TEST_F(MvlctlEndToEnd, MonitorSummaryCountsWhatWasPlayed)
{
    const std::string name = ControllerName("summary");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const WithoutDisplay headless;
    const std::string output = dir + "/summary.txt";
    const auto began = std::chrono::steady_clock::now();
    ChildProcess monitor({MvlctlPath(), "monitor", "--seconds", "3", "--summary", "--json"},
                         output);
    const std::string port = controller.ready().find("output")->string;
    ASSERT_TRUE(MonitorReadsFrom(port, 2s)) << "the monitor never read the controller";
    const int values[] = {3, 90, 127, 40, 127, 7, 64, 100};
    for (int value : values)
        controller.command("breath " + std::to_string(value));
    controller.command("bite 50");
    EXPECT_EQ(0, monitor.wait(10s)) << ReadFile(output);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
    const std::string text = ReadFile(output);
    std::istringstream lines(text);
    std::string breath, bite;
    std::getline(lines, breath);
    std::getline(lines, bite);
    const nlohmann::json b = nlohmann::json::parse(breath, nullptr, false);
    const nlohmann::json i = nlohmann::json::parse(bite, nullptr, false);
    ASSERT_TRUE(b.is_object() && i.is_object()) << text;
    EXPECT_EQ("Breath", b.value("sensor", "")) << text;
    EXPECT_EQ(8, b.value("readings", -1)) << text;
    EXPECT_EQ(3, b.value("lowest", -1)) << text;
    EXPECT_EQ(127, b.value("highest", -1)) << text;
    EXPECT_EQ(2, b.value("reached_max", -1)) << text;
    EXPECT_TRUE(b.contains("per_second") && b["per_second"].is_number()) << text;
    EXPECT_TRUE(b.contains("longest_gap_ms") && b["longest_gap_ms"].is_number()) << text;
    EXPECT_EQ("Bite", i.value("sensor", "")) << text;
    EXPECT_EQ(1, i.value("readings", -1)) << text;
    EXPECT_EQ(text.size(), breath.size() + bite.size() + 2) << "nothing else: " << text;
}

TEST_F(MvlctlEndToEnd, MonitorEndsWhenItsReaderGoes)
{
    const std::string name = ControllerName("head");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const WithoutDisplay headless;
    const std::string output = dir + "/head.txt";
    ChildProcess pipeline(
        {"/bin/bash", "-c", "\"$0\" monitor --json | head -1; exit ${PIPESTATUS[0]}", MvlctlPath()},
        output);
    // Readings until head has its line; then none: the monitor must notice by itself.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ReadFile(output).empty() && std::chrono::steady_clock::now() < deadline) {
        controller.command("breath 64");
        controller.collectFor(200ms);
    }
    ASSERT_NE(std::string::npos, ReadFile(output).find("\"sensor\":\"Breath\""))
        << ReadFile(output);
    EXPECT_EQ(0, pipeline.wait(5s)) << ReadFile(output);
    const std::string printed = ReadFile(output);
    EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
}

// The voluntary context switches of a process's main thread so far (-1: unknown).
long MainThreadSwitches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// With nothing played the monitor sleeps: its main thread is woken by readings, a signal, its
// reader going or the connection watch, not by a clock of its own; and Ctrl+C still ends it at
// once. (JACK's periods run on the monitor's client thread, not counted here.)
TEST_F(MvlctlEndToEnd, MonitorSleepsWhileNothingIsPlayed)
{
    const std::string name = ControllerName("asleep");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const WithoutDisplay headless;
    const std::string output = dir + "/asleep.txt";
    ChildProcess monitor({MvlctlPath(), "monitor"}, output);
    const std::string port = controller.ready().find("output")->string;
    ASSERT_TRUE(MonitorReadsFrom(port, 5s)) << "the monitor never read the controller";
    // One reading through, so that the monitor is in its loop before counting.
    controller.command("breath 64");
    const auto printed = std::chrono::steady_clock::now() + 5s;
    while (ReadFile(output).find("Breath 64 at") == std::string::npos &&
           std::chrono::steady_clock::now() < printed)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(std::string::npos, ReadFile(output).find("Breath 64 at")) << ReadFile(output);

    const long before = MainThreadSwitches(monitor.pid());
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s); // the span counted, with nothing played
    const long after = MainThreadSwitches(monitor.pid());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_GE(before, 0);
    ASSERT_GE(after, before);
    // The watch looks once a second where the MIDI system does not announce; each look asks
    // the server a few things. A loop of its own would wake it ten times a second.
    RecordProperty("main_thread_wakeups_per_second", std::to_string(double(after - before) / seconds));
    EXPECT_LT(double(after - before) / seconds, 5.0) << after - before << " in " << seconds << " s";

    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(0, ::kill(monitor.pid(), SIGINT));
    EXPECT_EQ(0, monitor.wait(5s)) << ReadFile(output);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 2s);
}

// ---- Names from outside ---------------------------------------------------------------------

// A device whose name carries terminal escapes is listed with them shown, not acted on; so is a
// preset file's name.
TEST_F(MvlctlEndToEnd, NamesFromOutsideAreShownEscaped)
{
    const std::string name = ControllerName("esc") + "\x1b]0;owned\x07\x1b[2J";
    StartController(name);
    const CommandResult list = Mvlctl({"list", "--all"});
    ASSERT_EQ(0, list.status) << list.err;
    EXPECT_EQ(std::string::npos, list.out.find('\x1b')) << list.out;
    EXPECT_EQ(std::string::npos, list.out.find('\x07')) << list.out;
    EXPECT_NE(std::string::npos,
              list.out.find("esc-" + std::to_string(::getpid()) + "\\x1b]0;owned\\x07\\x1b[2J"))
        << list.out;

    std::ofstream(dir + "/good.json") << "{}";
    const CommandResult imported =
        Mvlctl({"import", dir + "/good.json", dir + "/two\nlines\x1b[1m.mvl"});
    ASSERT_EQ(0, imported.status) << imported.err;
    EXPECT_EQ("Preset two\\nlines\\x1b[1m.mvl saved\n", imported.out);

    const CommandResult refused = Mvlctl({"upload", dir + "/gone\n\x1b[31m.mvl"});
    ExpectOneLine(refused, "gone\\n\\x1b[31m.mvl: no such file");
}

// ---- Only regular files are replaced --------------------------------------------------------

TEST_F(MvlctlEndToEnd, ImportReplacesOnlyRegularFilesAndReadOnlyOnesWhenForced)
{
    std::ofstream(dir + "/good.json") << "{}";
    const std::string json = dir + "/good.json";
    const std::string fifo = dir + "/pipe.mvl";
    const std::string folder = dir + "/folder.mvl";
    const std::string kept = SavePreset("kept", SamplePreset());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, chmod(kept.c_str(), 0444));
    const std::string keptBytes = ReadFile(kept);

    ExpectOneLine(Mvlctl({"import", json, fifo}), "not a regular file");
    ExpectOneLine(Mvlctl({"import", json, folder}), "not a regular file");
    const CommandResult readOnly = Mvlctl({"import", json, kept});
    EXPECT_EQ(1, readOnly.status);
    ExpectOneLine(readOnly, "kept.mvl: the file is read-only (--force replaces it)");
    EXPECT_EQ(keptBytes, ReadFile(kept));
    struct stat st;
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    const CommandResult forced = Mvlctl({"import", json, kept, "--force"});
    EXPECT_EQ(0, forced.status) << forced.err;
    EXPECT_NE(keptBytes, ReadFile(kept));
    ASSERT_EQ(0, stat(kept.c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
}

// ---- One programmer at a time ---------------------------------------------------------------

bool StoreCarries(const vctrl::JsonValue& json, const PresetData& data)
{
    const JsonValue* kept = json.find("sensors");
    if (!kept || kept->items.size() != 2)
        return false;
    for (const JsonValue& sensor : kept->items) {
        const int s = sensor.find("sensor")->asInt();
        if (sensor.find("channel")->asInt() != data.routing[s].channel ||
            sensor.find("message")->asInt() != data.routing[s].message)
            return false;
    }
    return true;
}

// While one mvlctl makes preset A permanent again and again, another keeps sending preset B: the
// controller stores A every time, since nothing comes between an upload and its store command.
TEST_F(MvlctlEndToEnd, ACompetingUploaderNeverComesBetweenUploadAndStore)
{
    const std::string name = ControllerName("compete");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const PresetData a = SamplePreset();
    PresetData b = PresetData::Defaults();
    b.routing[0] = {7, 20, MSG_PITCH_BEND_UP, 0};
    b.routing[1] = {9, 30, MSG_AFTERTOUCH, 0};
    const std::string presetA = SavePreset("a", a);
    const std::string presetB = SavePreset("b", b);

    constexpr int RUNS = 8;
    std::atomic<bool> done{false};
    std::atomic<int> competing{0};
    std::thread competitor([&] {
        while (!done) {
            if (Mvlctl({"upload", presetB}).status == 0)
                ++competing;
        }
    });
    int succeeded = 0;
    for (int i = 0; i < RUNS; ++i) {
        const CommandResult result = Mvlctl({"upload", presetA, "--permanent"});
        EXPECT_EQ(0, result.status) << result.err;
        succeeded += result.status == 0 ? 1 : 0;
    }
    done = true;
    competitor.join();
    EXPECT_GT(competing.load(), 0) << "the competitor never got a turn";

    int stores = 0, storesOfA = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stores < succeeded && std::chrono::steady_clock::now() < deadline) {
        controller.collectFor(200ms);
        stores = static_cast<int>(controller.linesOf("store").size());
    }
    for (const auto& store : controller.linesOf("store"))
        storesOfA += StoreCarries(store.json, a) ? 1 : 0;
    EXPECT_EQ(succeeded, stores) << Problems(controller);
    EXPECT_EQ(stores, storesOfA) << "the controller stored another program's settings";
}

// On a JACK server with long periods (8192 frames, 171 ms) every store command that was reported
// successful arrives: the port is closed only once the periods it takes have passed.
TEST_F(MvlctlEndToEnd, EveryStoreArrivesOnAServerWithLongPeriods)
{
    const char* source = std::getenv("MVL_SOURCE_DIR");
    ASSERT_TRUE(source && *source) << "MVL_SOURCE_DIR names the source tree";
    const std::string script = std::string(source) + "/scripts/jack-server.sh";
    const std::string serverDir = dir + "/jack-8192";
    ASSERT_EQ(0, mkdir(serverDir.c_str(), 0700));
    const std::string serverName = "mvl-long-" + std::to_string(::getpid());
    const std::vector<std::string> serverEnv = [&] {
        std::vector<std::string> environment = HeadlessEnvironment();
        environment.push_back("MVL_JACK_PERIOD=8192");
        environment.push_back("JACK_DEFAULT_SERVER=" + serverName);
        return environment;
    }();
    const CommandResult started =
        RunCommand({"/bin/sh", script, "start", serverDir}, 30s, &serverEnv);
    ASSERT_EQ(0, started.status) << started.err;
    struct StopServer
    {
        std::string script, dir;
        const std::vector<std::string>* environment;
        ~StopServer() { RunCommand({"/bin/sh", script, "stop", dir}, 30s, environment); }
    } stop{script, serverDir, &serverEnv};
    const std::string previous = std::getenv("JACK_DEFAULT_SERVER");
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    struct RestoreServer
    {
        std::string name;
        ~RestoreServer() { setenv("JACK_DEFAULT_SERVER", name.c_str(), 1); }
    } restore{previous};

    const std::string name = ControllerName("long");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const std::string preset = SavePreset("sample", SamplePreset());
    constexpr int RUNS = 6;
    for (int i = 0; i < RUNS; ++i) {
        const CommandResult result = Mvlctl({"upload", preset, "--permanent"});
        ASSERT_EQ(0, result.status) << result.err;
        ASSERT_NE(std::string::npos, result.out.find("Permanent changes successful"));
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (controller.linesOf("store").size() < size_t(RUNS) &&
           std::chrono::steady_clock::now() < deadline)
        controller.collectFor(200ms);
    EXPECT_EQ(size_t(RUNS), controller.linesOf("store").size()) << Problems(controller);
    controllers.clear(); // before its server goes
}

// mvlctl calibrate with its standard input fed as a player presses Enter: the straight table
// while it runs; at the end the settings the controller held before (the preset last sent, not
// those made permanent) with the proposed Sensor Min/Max, and the calibration kept. Ctrl+C and
// the end of the input in the middle send those settings back unchanged.
TEST_F(MvlctlEndToEnd, CalibrateStepByStep)
{
    const std::string name = ControllerName("calibrate");
    VirtualControllerProcess& controller = StartController(name);
    PresetData stored = PresetData::Defaults();
    stored.settings[0][SETTING_BENDING] = 700;
    WriteConfig(name, stored);
    PresetData held = stored;
    held.settings[0][SETTING_MIDI_MAX] = 800;
    held.settings[0][SETTING_ATTACK_FILTER] = 300;
    held.routing[0].channel = 4;
    ASSERT_EQ(0, Mvlctl({"upload", SavePreset("held", held), "--device", name}).status);
    size_t seen = Uploads(controller, 0, 2).size();
    ASSERT_EQ(2u, seen) << Problems(controller);

    std::vector<int> straight(CURVE_POINTS);
    for (int i = 0; i < CURVE_POINTS; ++i)
        straight[size_t(i)] = i;
    // The breath uploads from the `seen`th on, until one with `table` arrives.
    auto waitForBreath = [&](const std::vector<int>& table) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto uploads = controller.linesOf("upload");
            for (; seen < uploads.size(); ++seen)
                if (uploads[seen].json.find("sensor")->asInt() == 0 &&
                    TableIn(uploads[seen].json) == table) {
                    ++seen;
                    return uploads[seen - 1].json.find("channel")->asInt();
                }
            controller.collectFor(100ms);
        }
        return -1;
    };

    PresetData calibrated = held;
    calibrated.settings[0][SETTING_SENSOR_MIN] = PositionOfValue(SETTING_SENSOR_MIN, 5);
    calibrated.settings[0][SETTING_SENSOR_MAX] = PositionOfValue(SETTING_SENSOR_MAX, 110);

    enum class End
    {
        Enter,
        Interrupt,
        EndOfInput
    };
    struct Run
    {
        const char* what;
        End end;
        const PresetData& expected; // what the controller holds afterwards
        int status;
    };
    const Run runs[] = {
        {"three steps", End::Enter, calibrated, 0},
        {"Ctrl+C", End::Interrupt, calibrated, 1},
        {"input ends", End::EndOfInput, calibrated, 1},
    };
    const WithoutDisplay headless;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        const std::string fifo = dir + "/enter-" + std::to_string(int(run.end));
        const std::string output = fifo + ".txt";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        // Read and write: the open does not wait for the reader, and the input ends only when
        // this side closes it.
        int enter = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(enter, 0);
        ChildProcess calibrate({"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", fifo,
                                MvlctlPath(), "calibrate", "--device", name},
                               output);
        ASSERT_EQ(held.routing[0].channel, waitForBreath(straight))
            << "no straight table with the routing kept\n"
            << ReadFile(output) << Problems(controller);
        auto waitOutput = [&](const std::string& text) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (ReadFile(output).find(text) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            return ReadFile(output).find(text) != std::string::npos;
        };
        auto step = [&](std::initializer_list<int> raw, const std::string& live,
                        const std::string& next) {
            for (int value : raw)
                controller.command("breath " + std::to_string(value));
            ASSERT_TRUE(waitOutput(live)) << ReadFile(output);
            ASSERT_EQ(1, write(enter, "\n", 1));
            ASSERT_TRUE(waitOutput(next)) << ReadFile(output);
        };
        ASSERT_TRUE(waitOutput("1. Rest")) << ReadFile(output);
        step({1, 3}, "reading   3   lowest   1   highest   3", "2. Play softly");
        if (run.end == End::Enter) {
            step({20, 40}, "highest  40", "3. Blow as hard");
            step({80, 110, 95}, "lowest   1   highest 110", "Settings sent");
        } else if (run.end == End::Interrupt) {
            ASSERT_EQ(0, ::kill(calibrate.pid(), SIGINT));
        }
        close(enter);
        EXPECT_EQ(run.status, calibrate.wait(10s)) << ReadFile(output);
        EXPECT_EQ(held.routing[0].channel, waitForBreath(BreathTable(run.expected)))
            << "not sent back\n"
            << ReadFile(output) << Problems(controller);
        // The output is a file: a line for each new lowest or highest reading, and nothing
        // that only a terminal reads (carriage returns, erase codes).
        EXPECT_EQ(std::string::npos, ReadFile(output).find_first_of("\r\033")) << ReadFile(output);
        EXPECT_NE(std::string::npos,
                  ReadFile(output).find("\n  reading   3   lowest   1   highest   3\n"))
            << ReadFile(output);
        if (run.end == End::Enter)
            EXPECT_NE(std::string::npos,
                      ReadFile(output).find("Proposed: Sensor Min 5, Sensor Max 110\n"))
                << ReadFile(output);
        else
            EXPECT_NE(std::string::npos, ReadFile(output).find("nothing was changed"))
                << ReadFile(output);
    }
    EXPECT_EQ(wxString::Format("%d", calibrated.settings[0][SETTING_SENSOR_MIN]),
              ReadConfig("Calibration/Controller 1/Breath Sensor Min"));
    EXPECT_EQ(wxString::Format("%d", calibrated.settings[0][SETTING_SENSOR_MAX]),
              ReadConfig("Calibration/Controller 1/Breath Sensor Max"));
    EXPECT_EQ(wxString::FromUTF8(name), ReadConfig("Calibration/Controller 1/MIDI Device"));
    EXPECT_EQ("", Problems(controller));
}

// Two controllers calibrated at the same time by two mvlctl processes, their last Enter pressed
// together: the configuration keeps both calibrations, each under its own controller with its own
// values, and what each program said it kept is what the configuration holds.
TEST_F(MvlctlEndToEnd, TwoCalibrationsAtOnceKeepBoth)
{
    struct Calibrating
    {
        std::string name;
        VirtualControllerProcess* controller;
        std::vector<std::vector<int>> readings; // rest, softly, hard
        std::vector<std::string> live;          // what shows the step's readings arrived
        std::string output;
        int enter = -1;
        std::unique_ptr<ChildProcess> process;
    };
    Calibrating runs[2] = {
        {ControllerName("first"),
         nullptr,
         {{1, 3}, {20, 40}, {80, 110, 95}},
         {"highest   3", "highest  40", "highest 110"},
         "",
         -1,
         nullptr},
        {ControllerName("second"),
         nullptr,
         {{9, 14}, {30, 60}, {70, 90, 85}},
         {"highest  14", "highest  60", "highest  90"},
         "",
         -1,
         nullptr},
    };
    WriteConfig(runs[0].name, PresetData::Defaults());
    const std::string preset = SavePreset("held", SamplePreset());
    for (Calibrating& run : runs) {
        run.controller = &StartController(run.name);
        ASSERT_EQ(0, Mvlctl({"upload", preset, "--device", run.name}).status);
        ASSERT_EQ(2u, Uploads(*run.controller, 0, 2).size()) << Problems(*run.controller);
    }
    auto waitOutput = [](const Calibrating& run, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (ReadFile(run.output).find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return ReadFile(run.output).find(text) != std::string::npos;
    };
    {
        const WithoutDisplay headless;
        for (size_t r = 0; r < 2; ++r) {
            Calibrating& run = runs[r];
            const std::string fifo = dir + "/enter-" + std::to_string(r);
            run.output = fifo + ".txt";
            ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
            run.enter = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(run.enter, 0);
            run.process = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh",
                                         fifo, MvlctlPath(), "calibrate", "--device", run.name},
                run.output);
        }
        for (const Calibrating& run : runs)
            ASSERT_TRUE(waitOutput(run, "1. Rest")) << ReadFile(run.output);
        // Each step of both before the next: the two calibrations run side by side throughout.
        for (size_t step = 0; step < 3; ++step) {
            for (const Calibrating& run : runs) {
                for (int value : run.readings[step])
                    run.controller->command("breath " + std::to_string(value));
                ASSERT_TRUE(waitOutput(run, run.live[step])) << ReadFile(run.output);
            }
            for (const Calibrating& run : runs)
                ASSERT_EQ(1, write(run.enter, "\n", 1));
            if (step == 2)
                break;
            for (const Calibrating& run : runs) {
                ASSERT_TRUE(waitOutput(run, step == 0 ? "2. Play softly" : "3. Blow as hard"))
                    << ReadFile(run.output);
            }
        }
        for (Calibrating& run : runs) {
            EXPECT_EQ(0, run.process->wait(15s)) << ReadFile(run.output);
            close(run.enter);
        }
    }
    int proposed[2][2] = {};
    for (size_t r = 0; r < 2; ++r) {
        const Calibrating& run = runs[r];
        SCOPED_TRACE(run.name);
        const std::string text = ReadFile(run.output);
        EXPECT_NE(std::string::npos, text.find("Calibration kept for " + run.name + "\n")) << text;
        EXPECT_EQ(std::string::npos, text.find("could not be kept")) << text;
        const std::string::size_type at = text.find("Proposed: Sensor Min ");
        ASSERT_NE(std::string::npos, at) << text;
        ASSERT_EQ(2, std::sscanf(text.c_str() + at, "Proposed: Sensor Min %d, Sensor Max %d",
                                 &proposed[r][0], &proposed[r][1]))
            << text;
    }
    ASSERT_NE(proposed[0][0], proposed[1][0]) << "the two calibrations cannot be told apart";
    ASSERT_NE(proposed[0][1], proposed[1][1]) << "the two calibrations cannot be told apart";

    // The entries, by the controller each names, whatever their numbers.
    wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
    std::map<std::string, std::pair<long, long>> kept;
    for (int n = 1; n <= 4; ++n) {
        const wxString group = wxString::Format("Calibration/Controller %d/", n);
        wxString device;
        if (!file.Read(group + "MIDI Device", &device))
            continue;
        EXPECT_EQ(0u, kept.count(device.utf8_string())) << "kept twice: " << device;
        kept[device.utf8_string()] = {file.ReadLong(group + "Breath Sensor Min", -1),
                                      file.ReadLong(group + "Breath Sensor Max", -1)};
    }
    ASSERT_EQ(2u, kept.size()) << ReadFile(ConfigPath());
    for (size_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(runs[r].name);
        ASSERT_EQ(1u, kept.count(runs[r].name)) << ReadFile(ConfigPath());
        EXPECT_EQ(PositionOfValue(SETTING_SENSOR_MIN, proposed[r][0]), kept[runs[r].name].first);
        EXPECT_EQ(PositionOfValue(SETTING_SENSOR_MAX, proposed[r][1]), kept[runs[r].name].second);
        EXPECT_EQ("", Problems(*runs[r].controller));
    }
}

// ---- The controller's record -------------------------------------------------------------------

// What the record says of a controller, in words and as JSON: nothing before a send, the preset
// and mvlctl after one, what was made permanent; a controller not there is exit status 3.
TEST_F(MvlctlEndToEnd, StatusSaysWhatTheRecordKnows)
{
    const std::string name = ControllerName("status");
    StartController(name);
    const CommandResult before = Mvlctl({"status", "--device", name});
    ASSERT_EQ(0, before.status) << before.err;
    EXPECT_NE(std::string::npos, before.out.find(name + "\n    holds: nothing sent")) << before.out;

    ASSERT_EQ(0, Mvlctl({"upload", SavePreset("soft-start", SamplePreset()), "--device", name,
                         "--permanent"})
                     .status);
    const CommandResult after = Mvlctl({"status", "--device", name});
    ASSERT_EQ(0, after.status) << after.err;
    for (const char* line : {"    holds: soft-start.mvl\n", "    sent by: mvlctl (process ",
                             "    since: 20", "    made permanent: soft-start.mvl, 20"})
        EXPECT_NE(std::string::npos, after.out.find(line)) << line << "\n" << after.out;

    const CommandResult json = Mvlctl({"status", "--device", name, "--json"});
    ASSERT_EQ(0, json.status) << json.err;
    EXPECT_EQ(1, std::count(json.out.begin(), json.out.end(), '\n')) << json.out;
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(name, parsed.value("name", ""));
    EXPECT_EQ("holds", parsed.value("state", ""));
    EXPECT_EQ("soft-start.mvl", parsed["holds"].value("preset", ""));
    EXPECT_EQ("mvlctl", parsed.value("program", ""));
    EXPECT_EQ("soft-start.mvl", parsed["permanent"].value("preset", ""));

    const CommandResult absent = Mvlctl({"status", "--device", name + " gone"});
    EXPECT_EQ(3, absent.status);
    ExpectOneLine(absent, "not found");
}

// upload loads a preset as the window does: the calibration kept for the controller replaces the
// preset's Sensor Min/Max, and it says so.
TEST_F(MvlctlEndToEnd, UploadSendsTheKeptCalibration)
{
    const std::string name = ControllerName("keep");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        file.Write("Calibration/Controller 1/MIDI Device", wxString::FromUTF8(name));
        file.Write("Calibration/Controller 1/Breath Sensor Min", 120L);
        file.Write("Calibration/Controller 1/Breath Sensor Max", 640L);
        ASSERT_TRUE(file.Flush());
    }
    const PresetData preset = SamplePreset();
    const CommandResult sent = Mvlctl({"upload", SavePreset("ballad", preset), "--device", name});
    ASSERT_EQ(0, sent.status) << sent.err;
    EXPECT_NE(std::string::npos,
              sent.out.find("Kept your calibration of the breath sensor: Sensor Min "))
        << sent.out;
    PresetData calibrated = preset;
    calibrated.settings[0][SETTING_SENSOR_MIN] = 120;
    calibrated.settings[0][SETTING_SENSOR_MAX] = 640;
    const std::vector<std::string> uploads = Uploads(controller, 0, 2);
    ASSERT_EQ(2u, uploads.size()) << Problems(controller);
    bool found = false;
    for (const ControllerLine& line : controller.linesOf("upload")) {
        if (line.json.find("sensor")->asInt() == 0) {
            found = true;
            EXPECT_EQ(BreathTable(calibrated), TableIn(line.json));
        }
    }
    EXPECT_TRUE(found);
}

// --permanent on a full disk: the controller gets the store command, mvlctl says that it keeps
// the settings but the configuration could not be written, fails, and the record still says the
// settings were made permanent. The configuration's folder is a small tmpfs filled to the last
// block (the tests run as root).
TEST_F(MvlctlEndToEnd, PermanentOnAFullDiskTellsTheWholeTruth)
{
    const std::string name = ControllerName("full");
    VirtualControllerProcess& controller = StartController(name);
    WriteConfig(name, PresetData::Defaults());
    const std::string before = ReadFile(ConfigPath());
    const std::string preset = SavePreset("sample", SamplePreset());

    const std::string folder = dir + "/config";
    const FullFolder full(folder, ConfigPath(), before);
    ASSERT_EQ("", full.Problem());
    {
        ASSERT_EQ(before, ReadFile(ConfigPath()));
        // Not even one more byte fits.
        const int probe = open((folder + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(-1, write(probe, "x", 1));
        close(probe);
        unlink((folder + "/probe").c_str());
    }

    const CommandResult result = Mvlctl({"upload", preset, "--device", name, "--permanent"});
    EXPECT_EQ(1, result.status) << result.err;
    EXPECT_EQ("Settings sent to " + name + "\nPermanent changes successful\n", result.out);
    ExpectOneLine(result, "mvlctl: the controller keeps the settings, but ");
    EXPECT_NE(std::string::npos, result.err.find("No space left on device")) << result.err;
    ASSERT_TRUE(controller.waitFor("store", 10s)) << Problems(controller);
    EXPECT_EQ(before, ReadFile(ConfigPath())) << "the configuration is not what it was";

    const CommandResult status = Mvlctl({"status", "--device", name, "--json"});
    ASSERT_EQ(0, status.status) << status.err;
    const nlohmann::json record = nlohmann::json::parse(status.out);
    EXPECT_EQ("holds", record.value("state", ""));
    EXPECT_EQ("sample.mvl", record["holds"].value("preset", ""));
    ASSERT_TRUE(record.contains("permanent")) << status.out;
    EXPECT_EQ("sample.mvl", record["permanent"].value("preset", "")) << status.out;
    EXPECT_EQ("", Problems(controller));
}

// A runtime folder others may write to is not where the record goes, nor through a link that
// another user left there: mvlctl keeps it in a folder of its own and finds it there again.
TEST_F(MvlctlEndToEnd, RecordStaysOutOfASharedRuntimeFolder)
{
    const std::string name = ControllerName("shared");
    StartController(name);
    const std::string shared = dir + "/shared-run";
    const std::string theirs = dir + "/theirs";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0777));
    ASSERT_EQ(0, symlink(theirs.c_str(), (shared + "/mvl-records").c_str()));
    // The link belongs to another user (root may give it away).
    if (geteuid() == 0) {
        ASSERT_EQ(0, lchown((shared + "/mvl-records").c_str(), 65534, 65534));
    }
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    const CommandResult sent =
        Mvlctl({"upload", SavePreset("mine", SamplePreset()), "--device", name});
    const CommandResult status = Mvlctl({"status", "--device", name});
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("TMPDIR");
    ASSERT_EQ(0, sent.status) << sent.err;
    EXPECT_TRUE(std::filesystem::is_empty(theirs)) << "written through the other user's link";
    ASSERT_EQ(0, status.status) << status.err;
    EXPECT_NE(std::string::npos, status.out.find("holds: mine.mvl")) << status.out;
}

// mvlctl calibrate killed: nothing sends the settings back until the next command, which does so
// first and says so.
TEST_F(MvlctlEndToEnd, KilledCalibrationIsRepairedByTheNextCommand)
{
    const std::string name = ControllerName("killed");
    VirtualControllerProcess& controller = StartController(name);
    PresetData stored = PresetData::Defaults();
    stored.settings[0][SETTING_BENDING] = 650;
    WriteConfig(name, stored);
    const PresetData held = SamplePreset();
    ASSERT_EQ(0, Mvlctl({"upload", SavePreset("held", held), "--device", name}).status);
    ASSERT_EQ(2u, Uploads(controller, 0, 2).size()) << Problems(controller);

    const std::string fifo = dir + "/enter";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int enter = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(enter, 0);
    std::vector<int> straight(CURVE_POINTS);
    for (int i = 0; i < CURVE_POINTS; ++i)
        straight[size_t(i)] = i;
    {
        const WithoutDisplay headless;
        ChildProcess calibrate({"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", fifo,
                                MvlctlPath(), "calibrate", "--device", name},
                               dir + "/calibrate.txt");
        const std::vector<std::string> table = Uploads(controller, 2, 2);
        ASSERT_EQ(2u, table.size()) << ReadFile(dir + "/calibrate.txt");
        ASSERT_EQ(0, ::kill(calibrate.pid(), SIGKILL));
        calibrate.wait(5s);
    }
    close(enter);
    const auto uploads = controller.linesOf("upload");
    ASSERT_EQ(4u, uploads.size());
    EXPECT_EQ(straight,
              TableIn(uploads[uploads[2].json.find("sensor")->asInt() == 0 ? 2 : 3].json));

    const CommandResult status = Mvlctl({"status", "--device", name});
    EXPECT_NE(std::string::npos, status.out.find("the calibrating program is gone: the next "
                                                 "command sends back held.mvl"))
        << status.out;
    const CommandResult applied = Mvlctl({"apply", "--device", name});
    ASSERT_EQ(0, applied.status) << applied.err;
    EXPECT_EQ("mvlctl: Breath Controller 3.1 was left on a calibration's table by mvlctl; sent "
              "back held.mvl, which it held before\n",
              applied.err);
    const std::vector<std::string> after = Uploads(controller, 4, 4);
    ASSERT_EQ(4u, after.size()) << Problems(controller);
    std::vector<std::vector<int>> breath;
    for (size_t k = 4; k < controller.linesOf("upload").size(); ++k)
        if (controller.linesOf("upload")[k].json.find("sensor")->asInt() == 0)
            breath.push_back(TableIn(controller.linesOf("upload")[k].json));
    ASSERT_EQ(2u, breath.size());
    EXPECT_EQ(BreathTable(held), breath[0]) << "what it held before, first";
    EXPECT_EQ(BreathTable(stored), breath[1]);
}

// mvlctl doctor as a process against a controller that is a JACK client: it is seen on JACK
// directly, by the JACK server that runs, and needs neither a USB device nor the sequencer.
TEST_F(MvlctlEndToEnd, DoctorSeesAControllerOnJackDirectly)
{
    const std::string name = ControllerName("doctor");
    StartController(name);
    std::vector<std::string> environment = HeadlessEnvironment();
    environment.push_back("MVL_MIDI_API=jack");
    const CommandResult result =
        RunCommand({MvlctlPath(), "doctor", "--json", "--device", name}, 20s, &environment);
    EXPECT_EQ(0, result.status) << result.out << result.err;
    for (const std::string& line :
         {"{\"check\":\"USB device\",\"ok\":true,\"detail\":\"" + name +
              " is not a USB device of this computer: it is reached as jack:" + name,
          "{\"check\":\"JACK and PipeWire\",\"ok\":true,\"detail\":\"jackd's JACK server runs; "
          "the controller is on JACK directly, as a JACK client as \\\"" +
              name + "\\\"; this program uses JACK: MVL_MIDI_API=jack chooses it\",\"fix\":\"\"}\n",
          std::string("{\"check\":\"HID\",\"ok\":true,")})
        EXPECT_NE(std::string::npos, result.out.find(line)) << line << "\n" << result.out;
}
