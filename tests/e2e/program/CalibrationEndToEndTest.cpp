// The calibration dialog of the built program, driven through the accessibility tree against the
// virtual controller: OK leaves Sensor Min/Max as proposed and the controller holding the
// window's settings; Cancel, and the controller going away in the middle, leave it holding the
// window's settings too. Beside mvlctl, the controller's record: the window follows an upload of
// mvlctl's and can take its settings; a calibration of either program ended by a signal sends
// the settings back, and one whose program was killed is repaired by the other; Make permanent
// on a full disk says the configuration was not written, while the record keeps what was stored.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "model/ResponseCurve.h"
#include "model/SettingUnits.h"
#include "presets/PresetFile.h"
#include "support/FullFolder.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace e2e;
using vctrl::JsonValue;

namespace {

// The window's settings in these tests: a bent breath curve with a filter, on channel 3.
constexpr int BREATH[SETTING_COUNT] = {650, 500, 100, 900, 0, 1000, 200, 0};
constexpr int BREATH_CHANNEL = 2;

std::vector<int> TableOf(const int settings[SETTING_COUNT])
{
    int table[CURVE_POINTS];
    FillOutputTable(ComputeResponseCurve(settings[0], settings[1], settings[2], settings[3],
                                         settings[4], settings[5]),
                    table);
    return std::vector<int>(table, table + CURVE_POINTS);
}

std::vector<int> TableIn(const JsonValue& json)
{
    std::vector<int> table;
    if (const JsonValue* items = json.find("table"))
        for (const JsonValue& item : items->items)
            table.push_back(item.asInt());
    return table;
}

class CalibrationEndToEnd : public ProgramTest
{
protected:
    CalibrationEndToEnd() : ProgramTest("calibration") {}

    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string why;
        ASSERT_TRUE(ProgramDriver::Available(why)) << why;
        name = ControllerName("calibrate");
        StartController();
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        file.Write("MIDI Device", wxString::FromUTF8(name));
        for (int k = 0; k < SETTING_COUNT; ++k)
            file.Write(wxString("Breath ") + SETTING_WORDS[k], long(BREATH[k]));
        file.Write("Breath MIDI Channel", long(BREATH_CHANNEL));
        ASSERT_TRUE(file.Flush());

        unsetenv("NO_AT_BRIDGE");
        program = std::make_unique<ChildProcess>(std::vector<std::string>{ProgramPath()},
                                                 dir + "/program.log");
        setenv("NO_AT_BRIDGE", "1", 1);
        driver = std::make_unique<ProgramDriver>(program->pid());
        ASSERT_TRUE(waitForBreathUpload(TableOf(BREATH))) << "no start-up upload";
    }

    void TearDown() override
    {
        StopProgram();
        ProgramTest::TearDown();
    }

    void StartController()
    {
        controller = std::make_unique<VirtualControllerProcess>(
            std::vector<std::string>{"--api", "jack", "--name", name});
        std::string error;
        ASSERT_TRUE(controller->waitReady(error)) << error;
    }

    // Waits for an upload of the breath sensor with this table; the one found, or nothing.
    std::optional<ControllerLine> waitForBreathUpload(const std::vector<int>& table)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto upload = controller->waitFor("upload", 1s);
            if (upload && upload->json.find("sensor")->asInt() == 0 &&
                TableIn(upload->json) == table)
                return upload;
        }
        return std::nullopt;
    }

    // Opens the dialog and waits until the controller holds the straight table.
    void OpenDialog()
    {
        const CommandResult clicked = driver->click("Calibrate\u2026");
        ASSERT_EQ(0, clicked.status) << clicked.err;
        std::vector<int> straight(CURVE_POINTS);
        for (int i = 0; i < CURVE_POINTS; ++i)
            straight[size_t(i)] = i;
        const auto upload = waitForBreathUpload(straight);
        ASSERT_TRUE(upload) << "no straight table\n" << Problems(*controller);
        EXPECT_EQ(16383, upload->json.find("attack")->asInt()) << "filters left on";
        EXPECT_EQ(BREATH_CHANNEL, upload->json.find("channel")->asInt());
        const CommandResult shown = driver->waitText("Step 1 of 3");
        ASSERT_EQ(0, shown.status) << shown.err;
    }

    // Plays these raw breath values, one per monitor tick, until the dialog shows the range.
    void Play(std::initializer_list<int> values, int lowest, int highest)
    {
        for (int value : values) {
            controller->command("breath " + std::to_string(value));
            std::this_thread::sleep_for(120ms);
        }
        const std::string range = "Lowest so far: " + std::to_string(lowest) +
                                  ", highest so far: " + std::to_string(highest);
        const CommandResult seen = driver->waitText(range);
        ASSERT_EQ(0, seen.status) << seen.err;
    }

    void Press(const std::string& label, const std::string& then)
    {
        const CommandResult clicked = driver->click(label);
        ASSERT_EQ(0, clicked.status) << clicked.err;
        const CommandResult shown = driver->waitText(then);
        ASSERT_EQ(0, shown.status) << shown.err;
    }

    // The controller's working breath table, asked with `state`.
    std::vector<int> WorkingBreathTable()
    {
        controller->command("state");
        const auto state = controller->waitFor("state", 5s);
        if (!state)
            return {};
        for (const JsonValue& sensor : state->json.find("working")->items)
            if (sensor.find("sensor")->asInt() == 0)
                return TableIn(sensor);
        return {};
    }

    wxString ReadConfig(const wxString& key)
    {
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        return file.Read(key, "(missing)");
    }

    // A preset file in the test's folder.
    std::string SavePreset(const std::string& stem, const PresetData& data)
    {
        const std::string path = dir + "/" + stem + ".mvl";
        EXPECT_TRUE(SavePresetFile(wxString::FromUTF8(path), data));
        return path;
    }

    CommandResult Mvlctl(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), MVL_MVLCTL_PATH);
        return RunCommand(arguments, 20s);
    }

    // mvlctl calibrate on the controller, its Enter presses to come through a named pipe (kept
    // open, so that its input never ends by itself), once the controller holds the straight
    // table.
    std::unique_ptr<ChildProcess> StartMvlctlCalibration()
    {
        const std::string fifo = dir + "/enter";
        EXPECT_EQ(0, mkfifo(fifo.c_str(), 0600));
        enterFd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(enterFd, 0);
        auto calibrate = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh",
                                     fifo, MVL_MVLCTL_PATH, "calibrate", "--device", name},
            dir + "/calibrate.txt");
        EXPECT_TRUE(waitForBreathUpload(Straight())) << ReadFile(dir + "/calibrate.txt");
        return calibrate;
    }

    static std::vector<int> Straight()
    {
        std::vector<int> straight(CURVE_POINTS);
        for (int i = 0; i < CURVE_POINTS; ++i)
            straight[size_t(i)] = i;
        return straight;
    }

    std::string name;
    std::unique_ptr<ProgramDriver> driver;
    int enterFd = -1;
};

// A preset unlike the window's: another curve, breath on channel 6.
PresetData SoftStart()
{
    PresetData data = PresetData::Defaults();
    data.settings[0][SETTING_BENDING] = 300;
    data.settings[0][SETTING_SENSOR_MAX] = 700;
    data.routing[0].channel = 5;
    return data;
}

} // namespace

// Rest, soft, hardest, OK: Sensor Min just above the rest noise and Sensor Max at the hardest
// reading, sent with the rest of the window's settings, kept for the controller, one undo step.
TEST_F(CalibrationEndToEnd, OkSetsTheProposalAndSendsTheWindowsSettings)
{
    OpenDialog();
    if (HasFatalFailure())
        return;
    Play({1, 2, 1}, 1, 2);
    Press("Next", "Step 2 of 3");
    Play({20, 35}, 1, 35);
    Press("Next", "Step 3 of 3");
    Play({90, 117, 100}, 1, 117);
    Press("Next", "Proposal: Sensor Min 4, Sensor Max 117");
    const CommandResult ok = driver->click("OK");
    ASSERT_EQ(0, ok.status) << ok.err;

    int calibrated[SETTING_COUNT];
    std::copy(std::begin(BREATH), std::end(BREATH), calibrated);
    calibrated[SETTING_SENSOR_MIN] = PositionOfValue(SETTING_SENSOR_MIN, 4);
    calibrated[SETTING_SENSOR_MAX] = PositionOfValue(SETTING_SENSOR_MAX, 117);
    const auto back = waitForBreathUpload(TableOf(calibrated));
    ASSERT_TRUE(back) << "the calibrated settings were not sent\n" << Problems(*controller);
    EXPECT_EQ(FilterValue(BREATH[SETTING_ATTACK_FILTER]), back->json.find("attack")->asInt());
    EXPECT_EQ(TableOf(calibrated), WorkingBreathTable());
    const CommandResult logged = driver->waitLog("Calibrated breath: Sensor Min 4, Sensor Max 117");
    EXPECT_EQ(0, logged.status) << logged.err;
    EXPECT_EQ(wxString::FromUTF8(name), ReadConfig("Calibration/Controller 1/MIDI Device"));
    EXPECT_EQ(wxString::Format("%d", calibrated[SETTING_SENSOR_MIN]),
              ReadConfig("Calibration/Controller 1/Breath Sensor Min"));
    EXPECT_EQ(wxString::Format("%d", calibrated[SETTING_SENSOR_MAX]),
              ReadConfig("Calibration/Controller 1/Breath Sensor Max"));
    EXPECT_EQ("", Problems(*controller));
}

// Cancel in the middle: the controller holds the window's settings again, nothing is kept.
TEST_F(CalibrationEndToEnd, CancelSendsTheWindowsSettingsBack)
{
    OpenDialog();
    if (HasFatalFailure())
        return;
    Play({3, 5}, 3, 5);
    Press("Next", "Step 2 of 3");
    const CommandResult cancel = driver->click("Cancel");
    ASSERT_EQ(0, cancel.status) << cancel.err;
    ASSERT_TRUE(waitForBreathUpload(TableOf(BREATH))) << Problems(*controller);
    EXPECT_EQ(TableOf(BREATH), WorkingBreathTable());
    EXPECT_EQ("(missing)", ReadConfig("Calibration/Controller 1/Breath Sensor Min"));
    EXPECT_EQ("", Problems(*controller));
}

// The controller goes away in the middle: the dialog ends by itself, and when the controller is
// back the window's settings go to it, though "Send settings when plugged in" is off.
TEST_F(CalibrationEndToEnd, UnplugInTheMiddleSendsTheWindowsSettingsOnReturn)
{
    OpenDialog();
    if (HasFatalFailure())
        return;
    Play({2, 4}, 2, 4);
    EXPECT_EQ(0, controller->finish());
    const CommandResult ended =
        driver->waitLog("Calibration cancelled: the controller went away", 20s);
    ASSERT_EQ(0, ended.status) << ended.err;

    StartController();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForBreathUpload(TableOf(BREATH))) << Problems(*controller);
    const CommandResult sent = driver->waitLog("plugged in; sending this window's settings");
    EXPECT_EQ(0, sent.status) << sent.err;
    EXPECT_EQ(TableOf(BREATH), WorkingBreathTable());
    EXPECT_EQ("", Problems(*controller));
}

// ---- The controller's record beside mvlctl -----------------------------------------------------

// mvlctl sends a preset beside the window: the window's status names it at once and the log says
// so once; taking the controller's settings shows them without sending anything, as one undo
// step.
TEST_F(CalibrationEndToEnd, UploadOfMvlctlBesideTheWindowIsFollowed)
{
    const std::string preset = SavePreset("soft-start", SoftStart());
    const CommandResult sent = Mvlctl({"upload", preset, "--device", name});
    ASSERT_EQ(0, sent.status) << sent.err;
    const auto sentAt = std::chrono::steady_clock::now();
    const CommandResult status =
        driver->describe("Breath Controller 3.1 \u2014 holds soft-start.mvl, sent by mvlctl", 5s);
    ASSERT_EQ(0, status.status) << status.err;
    std::fprintf(stderr, "the window's status followed in %lld ms (with the driver's round trip)\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - sentAt)
                                            .count()));
    const std::string line = "now holds soft-start.mvl, sent by mvlctl";
    const CommandResult logged = driver->waitLog(line);
    ASSERT_EQ(0, logged.status) << logged.err;
    const std::string log = driver->log().out;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once\n" << log;

    controller->collectFor(300ms);
    const size_t uploadsBefore = controller->linesOf("upload").size();
    const CommandResult taken = driver->click("Take the controller's settings");
    ASSERT_EQ(0, taken.status) << taken.err;
    const CommandResult shown =
        driver->describe("Breath Controller 3.1 \u2014 holds these settings", 5s);
    ASSERT_EQ(0, shown.status) << shown.err;
    EXPECT_NE(std::string::npos, shown.out.find("slider\tBending\t-40")) << shown.out;
    const CommandResult undo = driver->sensitive("Undo Take the controller's settings");
    EXPECT_EQ(0, undo.status) << undo.err;
    controller->collectFor(1s);
    EXPECT_EQ(uploadsBefore, controller->linesOf("upload").size()) << "the window sent again";
    EXPECT_EQ(TableOf(SoftStart().settings[0]), WorkingBreathTable());
}

// Make permanent while the configuration's folder is full (a small tmpfs filled to the last
// block; the tests run as root): the controller gets the store command, the log says that it
// keeps the settings but the configuration could not be written, and the record still says the
// settings were made permanent.
TEST_F(CalibrationEndToEnd, MakePermanentOnAFullDiskSaysTheConfigurationWasNotWritten)
{
    ASSERT_EQ(0, driver->waitLog("Welcome", 15s).status);
    const std::string folder = dir + "/config";
    const std::string before = ReadFile(ConfigPath());
    const FullFolder full(folder, ConfigPath(), before);
    ASSERT_EQ("", full.Problem());

    const CommandResult earlier = Mvlctl({"status", "--device", name, "--json"});
    ASSERT_EQ(0, earlier.status) << earlier.err;
    ASSERT_EQ(std::string::npos, earlier.out.find("\"permanent\":{")) << earlier.out;
    const CommandResult clicked = driver->click("Make permanent");
    ASSERT_EQ(0, clicked.status) << clicked.err;
    ASSERT_TRUE(controller->waitFor("store", 10s)) << Problems(*controller);
    const CommandResult log = driver->waitLog("keeps these settings, but the configuration could "
                                              "not be written: the next start sends the settings "
                                              "stored before");
    ASSERT_EQ(0, log.status) << log.err;
    EXPECT_NE(std::string::npos, log.out.find("Error: Breath Controller 3.1 keeps these settings"))
        << log.out;
    EXPECT_EQ(before, ReadFile(ConfigPath()));

    const CommandResult status = Mvlctl({"status", "--device", name, "--json"});
    ASSERT_EQ(0, status.status) << status.err;
    EXPECT_NE(std::string::npos, status.out.find("\"permanent\":{")) << status.out;
    EXPECT_EQ("", Problems(*controller));
}

// mvlctl calibrate killed beside the window: the window sends back what the controller held
// before, within two seconds, and says so.
TEST_F(CalibrationEndToEnd, KilledMvlctlCalibrationIsRepairedByTheWindow)
{
    std::unique_ptr<ChildProcess> calibrate = StartMvlctlCalibration();
    if (HasFailure())
        return;
    ASSERT_EQ(0, ::kill(calibrate->pid(), SIGKILL));
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForBreathUpload(TableOf(BREATH)))
        << Problems(*controller) << driver->log().out << ReadFile(dir + "/calibrate.txt");
    const auto took = std::chrono::steady_clock::now() - killedAt;
    std::fprintf(stderr, "sent back %lld ms after the kill\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 2s + 500ms);
    const CommandResult logged =
        driver->waitLog("was left on a calibration's table by mvlctl; sent back");
    EXPECT_EQ(0, logged.status) << logged.err;
    EXPECT_EQ(TableOf(BREATH), WorkingBreathTable());
    close(enterFd);
}

// The window killed during its calibration: the next mvlctl command first sends back the window's
// settings, then does its own work.
TEST_F(CalibrationEndToEnd, KilledWindowCalibrationIsRepairedByTheNextMvlctlCommand)
{
    OpenDialog();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(0, ::kill(program->pid(), SIGKILL));
    program->wait(5s);
    controller->collectFor(300ms);
    const size_t from = controller->linesOf("upload").size();
    const CommandResult sent =
        Mvlctl({"upload", SavePreset("soft-start", SoftStart()), "--device", name});
    ASSERT_EQ(0, sent.status) << sent.err;
    EXPECT_NE(std::string::npos,
              sent.err.find("was left on a calibration's table by the window; sent back the "
                            "window's settings"))
        << sent.err;
    controller->collectFor(500ms);
    std::vector<std::vector<int>> breath;
    const auto uploads = controller->linesOf("upload");
    for (size_t k = from; k < uploads.size(); ++k)
        if (uploads[k].json.find("sensor")->asInt() == 0)
            breath.push_back(TableIn(uploads[k].json));
    ASSERT_EQ(2u, breath.size());
    EXPECT_EQ(TableOf(BREATH), breath[0]);
    EXPECT_EQ(TableOf(SoftStart().settings[0]), breath[1]);
}

// SIGTERM and SIGHUP end either program's calibration as Cancel and Ctrl+C do: the settings are
// sent back, and the program ends.
TEST_F(CalibrationEndToEnd, SignalsEndACalibrationWithTheSettingsSentBack)
{
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        if (!program->running()) {
            unsetenv("NO_AT_BRIDGE");
            program = std::make_unique<ChildProcess>(std::vector<std::string>{ProgramPath()},
                                                     dir + "/program.log");
            setenv("NO_AT_BRIDGE", "1", 1);
            driver = std::make_unique<ProgramDriver>(program->pid());
            ASSERT_TRUE(waitForBreathUpload(TableOf(BREATH))) << "no start-up upload";
        }
        // The window's.
        OpenDialog();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0, ::kill(program->pid(), signal));
        EXPECT_TRUE(waitForBreathUpload(TableOf(BREATH))) << Problems(*controller);
        EXPECT_EQ(0, program->wait(10s)) << ReadFile(dir + "/program.log");

        // mvlctl's, with the window gone.
        if (enterFd >= 0)
            close(enterFd);
        std::remove((dir + "/enter").c_str());
        std::unique_ptr<ChildProcess> calibrate = StartMvlctlCalibration();
        if (HasFailure())
            return;
        ASSERT_EQ(0, ::kill(calibrate->pid(), signal));
        EXPECT_TRUE(waitForBreathUpload(TableOf(BREATH))) << ReadFile(dir + "/calibrate.txt");
        EXPECT_EQ(1, calibrate->wait(10s)) << ReadFile(dir + "/calibrate.txt");
        EXPECT_NE(
            std::string::npos,
            ReadFile(dir + "/calibrate.txt").find("calibration stopped; nothing was changed"));
        close(enterFd);
        enterFd = -1;
        std::remove((dir + "/enter").c_str());
    }
    EXPECT_EQ("", Problems(*controller));
}
