// The calibration dialog of the built program, driven through the accessibility tree against the
// virtual controller: OK leaves Sensor Min/Max as proposed and the controller holding the
// window's settings; Cancel, and the controller going away in the middle, leave it holding the
// window's settings too.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "model/ResponseCurve.h"
#include "model/SettingUnits.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <cstdlib>
#include <thread>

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

    std::string name;
    std::unique_ptr<ProgramDriver> driver;
};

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
