// The settings-change handling of the main window, driven through its sliders and "Reset
// sensitivity" buttons: tables, filter values, plot, upload timer, "Make permanent", the title's
// change mark and the filter firmware notice.
#include "ui/FrameTestSupport.h"

#include "app/BuildConfig.h"
#include "model/ResponseCurve.h"
#include "plot/tfPlot.h"

namespace {

// Each test builds the main frame, moves sliders or clicks buttons through the probe, and reads
// back what the handlers left in the curve tables, filter values, plot, timer, title and message
// log. Configuration text has to be written before MakeFrame, because the stored settings and the
// controller's name take effect while the frame is built. SettingsHandlersTest holds the shared
// helpers, and FilterGateTest adds a controller name and the expected outcome as parameters. The
// tests count and locate the notice in the log by this text.
const wxString FILTER_NOTICE =
    wxString("IMPORTANT: Attack and Decay Filters require firmware version 3.0 or later and either "
             "your breath controller has an earlier version, or it was impossible to determine "
             "the version. If required it is possible to update your breath controller firmware. "
             "To do so please contact ") +
    MVL_SUPPORT_EMAIL;

class SettingsHandlersTest : public FrameTest
{
protected:
    // Stops the upload timer and disables "Make permanent", so that a test sees what the next
    // change does to them.
    void QuietenUploadState()
    {
        // Earlier slider moves and resets start the timer and enable the button, so without this
        // the checks that follow could pass on what those left behind.
        Probe().uploadTimer().Stop();
        Probe().permanentButton()->Disable();
    }

    // Default settings give the identity curve, where entry 40 yields 40. A failed ASSERT_EQ
    // returns from this helper only, so the calling test goes on with its next check.
    void ExpectIdentityTable(int sensor)
    {
        const int* table = Probe().outputTable(sensor);
        for (int i = 0; i < CURVE_POINTS; ++i)
            ASSERT_EQ(table[i], i) << SENSOR_WORDS[sensor] << " entry " << i;
    }
};

TEST_F(SettingsHandlersTest, ConstructionComputesBothTables)
{
    WriteConfigText("Bite MIDI Min=1000\nBite MIDI Max=0\n");
    MakeFrame();
    ExpectIdentityTable(0);
    // Swapped MIDI limits turn the curve round: entry 0 gives 127 and entry 27 gives 100. Breath
    // is not mentioned in the text and keeps its default curve.
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(Probe().outputTable(1)[i], 127 - i) << i;
    EXPECT_EQ(Probe().plot()->GetSeriesCount(), 2);
}

TEST_F(SettingsHandlersTest, SliderChangeRecomputesBothSensorsAndReplots)
{
    MakeFrame();
    FrameProbe p = Probe();
    QuietenUploadState();

    p.moveSlider(0, SETTING_BENDING, 750);
    // The pointer is read again after the bite moves further down, so the table has to stay at the
    // same address when curves are recomputed.
    const int* breath = p.outputTable(0);
    // Bending 750 flattens both ends and steepens the middle: entries 63 and 64 give 60 and 67, a
    // step of 7 where the identity has 1. The two add up to 127 because the curve is symmetric
    // about its centre.
    EXPECT_EQ(breath[32], 0);
    EXPECT_EQ(breath[48], 8);
    EXPECT_EQ(breath[63], 60);
    EXPECT_EQ(breath[64], 67);
    EXPECT_EQ(breath[80], 120);
    EXPECT_EQ(breath[96], 127);
    ExpectIdentityTable(1);
    EXPECT_TRUE(p.uploadTimer().IsRunning());
    EXPECT_TRUE(p.permanentButton()->IsEnabled());
    // The title names no preset file here, so the change leaves it unmarked.
    EXPECT_EQ(frame->GetTitle(), APP_TITLE);

    // Both curves are drawn: breath in red as series 0, bite in green as series 1. They differ
    // in line as well: breath solid, bite dashed, the selected page's sensor (breath) stronger
    // and on top.
    tfPlot* plot = p.plot();
    ASSERT_EQ(plot->GetSeriesCount(), 2);
    // An ASSERT, because the lines below index both pens.
    ASSERT_EQ(plot->GetPens().GetCount(), 2u);
    const wxPen* breathPen = plot->GetPens()[0];
    const wxPen* bitePen = plot->GetPens()[1];
    EXPECT_EQ(breathPen->GetColour(), wxColour(255, 0, 0));
    EXPECT_EQ(bitePen->GetColour(), wxColour(0, 191, 0));
    EXPECT_EQ(breathPen->GetWidth(), 3);
    EXPECT_EQ(bitePen->GetWidth(), 2);
    EXPECT_EQ(breathPen->GetStyle(), wxPENSTYLE_SOLID);
    EXPECT_EQ(bitePen->GetStyle(), wxPENSTYLE_LONG_DASH);
    EXPECT_EQ(plot->GetTopSeries(), 0);

    // A bite slider recomputes the bite table and leaves the breath one as it was.
    p.moveSlider(1, SETTING_SENSOR_MIN, 200);
    p.moveSlider(1, SETTING_SENSOR_MAX, 800);
    const int* bite = p.outputTable(1);
    // The limits 200 and 800 lie at about entries 25 and 102. Entry 16 is below the range and
    // gives 0, entry 112 is above it and gives 127, and between them the curve is steeper than the
    // identity: entries 32 to 96 rise by 107.
    EXPECT_EQ(bite[16], 0);
    EXPECT_EQ(bite[32], 12);
    EXPECT_EQ(bite[63], 64);
    EXPECT_EQ(bite[96], 119);
    EXPECT_EQ(bite[112], 127);
    EXPECT_EQ(breath[48], 8);
    EXPECT_EQ(plot->GetSeriesCount(), 2);

    p.moveSlider(1, SETTING_ATTACK_FILTER, 100);
    p.moveSlider(1, SETTING_DECAY_FILTER, 500);
    // The value falls as the slider rises: position 100 gives 347 and 500 gives 73. Breath's
    // filter stays off, so each sensor keeps its own values.
    EXPECT_EQ(p.attackFilterValue(1), 347);
    EXPECT_EQ(p.decayFilterValue(1), 73);
    EXPECT_EQ(p.attackFilterValue(0), FILTER_OFF);
}

TEST_F(SettingsHandlersTest, WithoutBiteSensorOnlyTheBreathCurveIsDrawn)
{
    WriteConfigText("MIDI Device=Breath Controller 2.1-1a\n");
    MakeFrame();
    FrameProbe p = Probe();
    // The rest of the test depends on this controller name being taken as one without a bite
    // sensor.
    ASSERT_FALSE(p.sensorPresent(1));
    EXPECT_EQ(p.plot()->GetSeriesCount(), 1);

    // The bite sensor's table and filters are still computed.
    p.moveSlider(1, SETTING_MIDI_MIN, 1000);
    p.moveSlider(1, SETTING_MIDI_MAX, 0);
    p.moveSlider(1, SETTING_DECAY_FILTER, 1000);
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(p.outputTable(1)[i], 127 - i) << i;
    EXPECT_EQ(p.decayFilterValue(1), 10);
    ASSERT_EQ(p.plot()->GetSeriesCount(), 1);
    ASSERT_EQ(p.plot()->GetPens().GetCount(), 1u);
    EXPECT_EQ(p.plot()->GetPens()[0]->GetColour(), wxColour(255, 0, 0));
}

TEST_F(SettingsHandlersTest, APresetTitleGainsOneChangeMark)
{
    struct Case
    {
        const char* before;
        const char* after;
    };
    // The mark goes only on a title that names a preset file, and a title that already ends in it
    // stays as it is.
    const Case cases[] = {
        {"Morvaline MIDI Breath Controller - x.mvl", "Morvaline MIDI Breath Controller - x.mvl*"},
        {"Morvaline MIDI Breath Controller - x.mvl*", "Morvaline MIDI Breath Controller - x.mvl*"},
        {"Morvaline MIDI Breath Controller", "Morvaline MIDI Breath Controller"},
    };
    MakeFrame();
    for (const Case& c : cases) {
        frame->SetTitle(c.before);
        // Two changes per title, one from each sensor: a handler that appended blindly would end
        // the first case in two asterisks.
        Probe().moveSlider(0, SETTING_SYMMETRY, 400);
        Probe().moveSlider(1, SETTING_SYMMETRY, 600);
        EXPECT_EQ(frame->GetTitle(), c.after) << c.before;
    }
}

TEST_F(SettingsHandlersTest, ResetRestoresOneSensorOnly)
{
    MakeFrame();
    FrameProbe p = Probe();
    // All eight values differ, so a mix-up between settings shows. The attack filter's entry is
    // 400, which the FilterValue(400) check below relies on.
    const int changed[SETTING_COUNT] = {900, 100, 300, 700, 200, 800, 400, 600};
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            p.moveSlider(s, k, changed[k]);
    QuietenUploadState();

    // A reset button's identifier is the base plus the sensor number times the stride, so this one
    // is bite's and the bare base is breath's.
    p.click(ID_RESET_SENSITIVITY + SENSOR_ID_STRIDE);
    for (int k = 0; k < SETTING_COUNT; ++k) {
        EXPECT_EQ(p.slider(1, k)->GetValue(), SETTING_DEFAULTS[k]) << SETTING_WORDS[k];
        EXPECT_EQ(p.slider(0, k)->GetValue(), changed[k]) << SETTING_WORDS[k];
    }
    ExpectIdentityTable(1);
    EXPECT_EQ(p.attackFilterValue(1), FILTER_OFF);
    EXPECT_EQ(p.decayFilterValue(1), FILTER_OFF);
    EXPECT_EQ(p.attackFilterValue(0), FilterValue(400));
    EXPECT_TRUE(p.uploadTimer().IsRunning());
    EXPECT_TRUE(p.permanentButton()->IsEnabled());

    // The first reset started the timer and enabled the button, so both are cleared before the
    // second.
    QuietenUploadState();
    p.click(ID_RESET_SENSITIVITY);
    for (int k = 0; k < SETTING_COUNT; ++k)
        EXPECT_EQ(p.slider(0, k)->GetValue(), SETTING_DEFAULTS[k]) << SETTING_WORDS[k];
    ExpectIdentityTable(0);
    EXPECT_TRUE(p.uploadTimer().IsRunning());
}

TEST_F(SettingsHandlersTest, ResetFromAnyOtherIdentifierDoesNothing)
{
    MakeFrame();
    FrameProbe p = Probe();
    p.moveSlider(0, SETTING_BENDING, 900);
    p.moveSlider(1, SETTING_BENDING, 900);
    QuietenUploadState();
    // These stand for sensor -1, two identifiers between the buttons, and sensor 2. Dividing the
    // offset by the stride without checking the remainder would take the two in between for
    // breath.
    for (int id : {ID_RESET_SENSITIVITY - SENSOR_ID_STRIDE, ID_RESET_SENSITIVITY + 1,
                   ID_RESET_SENSITIVITY + SENSOR_ID_STRIDE / 2,
                   ID_RESET_SENSITIVITY + 2 * SENSOR_ID_STRIDE}) {
        // The handler is called directly, so it receives these identifiers without any button
        // carrying them.
        wxCommandEvent event(wxEVT_BUTTON, id);
        frame->OnResetSensitivity(event);
        EXPECT_EQ(p.slider(0, SETTING_BENDING)->GetValue(), 900) << id;
        EXPECT_EQ(p.slider(1, SETTING_BENDING)->GetValue(), 900) << id;
        EXPECT_FALSE(p.uploadTimer().IsRunning()) << id;
    }
}

// The notice is due once per identified controller, when the breath sensor's attack or decay
// filter is first switched on, and only when the firmware may be older than 3.0.
struct FilterGateCase
{
    // Follows "MIDI Device=" in the configuration and also supplies the test's name.
    const char* controller;
    bool notice;
};

// The fixture already derives from testing::Test through its base, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second testing::Test.
class FilterGateTest : public SettingsHandlersTest,
                       public ::testing::WithParamInterface<FilterGateCase>
{
};

TEST_P(FilterGateTest, NoticeOnceForTheBreathFilters)
{
    const FilterGateCase& c = GetParam();
    WriteConfigText(std::string("MIDI Device=") + c.controller + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    ASSERT_TRUE(p.filterWarningArmed()); // the filters are off

    // The bite sensor's filters never open the gate; a breath position below 10 is still off.
    p.moveSlider(1, SETTING_ATTACK_FILTER, 500);
    p.moveSlider(0, SETTING_ATTACK_FILTER, 9);
    EXPECT_TRUE(p.filterWarningArmed());
    EXPECT_EQ(CountMessage(FILTER_NOTICE), 0);

    // Position 10 is the lowest that counts as on. The gate closes here for every controller,
    // including those that get no notice.
    p.moveSlider(0, SETTING_ATTACK_FILTER, 10);
    EXPECT_FALSE(p.filterWarningArmed());
    EXPECT_EQ(CountMessage(FILTER_NOTICE), c.notice ? 1 : 0);

    // Decay stays at 300 while attack goes off and on again, and neither step may bring a second
    // notice.
    p.moveSlider(0, SETTING_DECAY_FILTER, 300);
    p.moveSlider(0, SETTING_ATTACK_FILTER, 0);
    p.moveSlider(0, SETTING_ATTACK_FILTER, 700);
    EXPECT_EQ(CountMessage(FILTER_NOTICE), c.notice ? 1 : 0);
}

// "3.1" without a hyphenated part after it counts as an undetermined version, as does the bare
// name, so both expect the notice although 3.1 is above 3.0.
INSTANTIATE_TEST_SUITE_P(Controllers, FilterGateTest,
                         ::testing::Values(FilterGateCase{"Breath Controller 2.1-1a", true},
                                           FilterGateCase{"Breath Controller 1.0-0", true},
                                           FilterGateCase{"Breath Controller 3.0-0", false},
                                           FilterGateCase{"Breath Controller 4.2-18000000", false},
                                           FilterGateCase{"Breath Controller 3.1", true},
                                           FilterGateCase{"Breath Controller", true}),
                         [](const ::testing::TestParamInfo<FilterGateCase>& info) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so the controller strings, with their spaces, dots and hyphens,
                             // cannot serve as they stand.
                             return TestNameOf(info.param.controller);
                         });

TEST_F(SettingsHandlersTest, FilterNoticeMayComeWithTheIdentification)
{
    // The stored decay filter is already on when the controller is identified, so the notice comes
    // without any slider being moved.
    WriteConfigText("MIDI Device=Breath Controller 2.1-1a\nBreath Decay Filter=100\n");
    MakeFrame();
    EXPECT_EQ(CountMessage(FILTER_NOTICE), 1);
    EXPECT_LT(LogIndexOf(FILTER_NOTICE), LogIndexOf("Welcome to Ventalis version 4.1"));
    EXPECT_FALSE(Probe().filterWarningArmed());
    Probe().moveSlider(0, SETTING_ATTACK_FILTER, 200);
    EXPECT_EQ(CountMessage(FILTER_NOTICE), 1);
}

TEST_F(SettingsHandlersTest, NoFilterNoticeBeforeAControllerIsIdentified)
{
    // With no stored controller name there is no version to judge, so switching the filter on logs
    // nothing.
    MakeFrame();
    Probe().moveSlider(0, SETTING_ATTACK_FILTER, 500);
    EXPECT_EQ(CountMessage(FILTER_NOTICE), 0);
}

} // namespace
