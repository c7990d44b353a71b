// Choosing, applying and restoring the controller in the main window: the first-start dialog,
// "Select Controller", the stored identity, the bite-sensor decision and page, the firmware
// warnings and the HID interface.
#include "ui/FrameTestSupport.h"

#include "plot/tfPlot.h"

#include <wx/checkbox.h>
#include <wx/notebook.h>

namespace {

// The two names cover both sides of the bite decision: this one, firmware 3.1 with build 17000001,
// gets a bite page without a question, while BC20, firmware 2.0 with build 0, gets none. Switching
// between them therefore makes the page come and go.
const char* const BC31 = "Breath Controller 3.1-17000001";
const char* const BC20 = "Breath Controller 2.0-0";
// Compared with the log as a message, so a change to the wording in the window has to be repeated
// here.
const char* const NO_DEVICES = "Error: no MIDI devices found in this computer";

class ControllerHandlersTest : public FrameTest
{
protected:
    // Reads the three flags through a new probe each time, so it sees the frame as it is now.
    // Start-up with a stored controller already arms them, so a test of a later selection has to
    // call DisarmWarnings() first or a check for true would prove nothing.
    void ExpectWarningsArmed(bool armed)
    {
        FrameProbe p = Probe();
        EXPECT_EQ(p.aftertouchWarningArmed(), armed);
        EXPECT_EQ(p.pitchBendWarningArmed(), armed);
        EXPECT_EQ(p.filterWarningArmed(), armed);
    }

    // The probe's accessors give references, so these assignments change the frame's own flags and
    // not a copy; that is why the probe can be a local that ends here.
    void DisarmWarnings()
    {
        FrameProbe p = Probe();
        p.aftertouchWarningArmed() = false;
        p.pitchBendWarningArmed() = false;
        p.filterWarningArmed() = false;
    }

    // The decision shows in several places that must agree: the presence flag, the page's enabled
    // state, the notebook's pages and the number of plot series. An absent bite page is out of the
    // notebook but still exists, disabled, so it can be asked about in both cases. The breath page
    // has to stay at index 0 throughout.
    void ExpectBitePage(bool present)
    {
        FrameProbe p = Probe();
        wxNotebook* notebook = p.notebook();
        EXPECT_EQ(p.sensorPresent(1), present);
        EXPECT_EQ(p.sensorPage(1)->IsEnabled(), present);
        EXPECT_EQ(notebook->GetPageText(0), "Breath");
        EXPECT_EQ(notebook->GetPage(0), p.sensorPage(0));
        if (present) {
            // Stops before page 1 is asked for when the notebook doesn't have it. The assertion
            // leaves only this helper, skipping the series check below; the calling test carries
            // on.
            ASSERT_EQ(notebook->GetPageCount(), 2u);
            EXPECT_EQ(notebook->GetPage(1), p.sensorPage(1));
            EXPECT_EQ(notebook->GetPageText(1), "Bite");
            EXPECT_EQ(notebook->GetPageImage(1), 1);
        } else {
            EXPECT_EQ(notebook->GetPageCount(), 1u);
        }
        EXPECT_EQ(p.plot()->GetSeriesCount(), present ? 2 : 1);
    }
};

TEST_F(ControllerHandlersTest, FirstStartAsksAndStoresTheChoice)
{
    AddDevice("USB MIDI Interface", "/dev/fake/usb");
    AddDevice(BC20, "/dev/fake/bc20");
    AddDevice(BC31, "/dev/fake/bc31");
    wxArrayString rows;
    // The dialog is modal and opens inside MakeFrame(), so its answer has to be prepared around
    // the call. Rows count from 0 and leave out the USB interface, which makes row 1 the third
    // device added.
    wxTEST_DIALOG(MakeFrame(), ChooseRow(1, &rows));
    FrameProbe p = Probe();

    // Each row says what tells the controllers apart.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].utf8_string(), std::string(BC20) +
                                         " \u2014 firmware 2.0, build 00000000 \u00b7 bite sensor: "
                                         "no \u00b7 place /dev/fake/bc20");
    EXPECT_EQ(rows[1].utf8_string(), std::string(BC31) +
                                         " \u2014 firmware 3.1, build 17000001 \u00b7 bite sensor: "
                                         "yes \u00b7 place /dev/fake/bc31");
    EXPECT_EQ(p.deviceName(), BC31);
    EXPECT_EQ(p.devicePath(), "/dev/fake/bc31");
    EXPECT_EQ(StoredString("MIDI Device"), BC31);
    EXPECT_EQ(StoredString("MIDI Device Path"), "/dev/fake/bc31");
    ExpectBitePage(true);
    ExpectWarningsArmed(true);

    // The upload goes to the chosen controller once the window is seen.
    frame->Show();
    // An assertion, since the next line indexes the first session and there is none if the wait
    // runs out.
    ASSERT_TRUE(PumpUntil([&] { return !midi.sessions.empty(); }));
    // The port is the place among all the devices, not the row in the dialog: USB interface 0,
    // BC20 1, BC31 2, although BC31 was chosen as row 1.
    EXPECT_EQ(midi.sessions[0].port, 2);
}

TEST_F(ControllerHandlersTest, FirstStartCancelledRunsWithoutController)
{
    AddDevice(BC31, "/dev/fake/bc31");
    wxTEST_DIALOG(MakeFrame(), CancelSelection());
    FrameProbe p = Probe();
    EXPECT_EQ(p.deviceName(), "Null");
    EXPECT_EQ(p.devicePath(), "");
    EXPECT_EQ(StoredString("MIDI Device"), "<missing>");
    // With no controller the bite page stays, so both sensors' settings can be seen; only the
    // warnings remain unarmed.
    ExpectBitePage(true);
    ExpectWarningsArmed(false);
    EXPECT_FALSE(p.hidOpen());
}

TEST_F(ControllerHandlersTest, FirstStartConfirmedWithoutSelectionChoosesNothing)
{
    AddDevice("Synth", "/dev/fake/synth");
    wxArrayString rows;
    // The synth is not offered by default, so the list is empty and -1 confirms the dialog with no
    // row selected. The result must be the same as cancelling: no name in the window and no key in
    // the settings.
    wxTEST_DIALOG(MakeFrame(), ChooseRow(-1, &rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(Probe().deviceName(), "Null");
    EXPECT_EQ(StoredString("MIDI Device"), "<missing>");
    ExpectWarningsArmed(false);
}

TEST_F(ControllerHandlersTest, FirstStartWithoutDevicesShowsNoDialog)
{
    MakeFrame(); // the guard fails the test if any dialog appears
    EXPECT_EQ(CountMessage(NO_DEVICES), 1);
    EXPECT_EQ(Probe().deviceName(), "Null");
    EXPECT_EQ(StoredString("MIDI Device"), "<missing>");
}

TEST_F(ControllerHandlersTest, SelectingFromTheMenuStoresAndAppliesTheController)
{
    AddDevice(BC20, "/dev/fake/bc20");
    AddDevice(BC31, "/dev/fake/bc31");
    // A stored controller keeps the first-start dialog away, so the selection below is the only
    // one made.
    WriteConfigText(std::string("MIDI Device=") + BC20 + "\nMIDI Device Path=/dev/fake/bc20\n");
    MakeFrame();
    FrameProbe p = Probe();
    ExpectBitePage(false);

    // The bite page comes back with its title and image.
    wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), ChooseRow(1));
    EXPECT_EQ(p.deviceName(), BC31);
    EXPECT_EQ(p.devicePath(), "/dev/fake/bc31");
    EXPECT_EQ(StoredString("MIDI Device"), BC31);
    EXPECT_EQ(StoredString("MIDI Device Path"), "/dev/fake/bc31");
    ExpectBitePage(true);
    // Putting the page back must not turn the notebook to it.
    EXPECT_EQ(p.notebook()->GetSelection(), 0);

    // And goes again, leaving the breath page current.
    p.notebook()->SetSelection(1);
    wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), ChooseRow(0));
    EXPECT_EQ(p.deviceName(), BC20);
    ExpectBitePage(false);
    EXPECT_EQ(p.notebook()->GetSelection(), 0);
}

TEST_F(ControllerHandlersTest, ChoosingTheSameControllerAgainRearmsAndUploads)
{
    AddDevice(BC31, "/dev/fake/bc31");
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    // Start-up has armed the warnings, so they are cleared and the timer is stopped; whatever is
    // armed or running afterwards comes from the selection, even though the controller is the
    // same.
    DisarmWarnings();
    p.uploadTimer().Stop();

    wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), ChooseRow(0));
    ExpectWarningsArmed(true);
    EXPECT_TRUE(p.uploadTimer().IsRunning());
    ExpectBitePage(true);
}

// Choosing a controller changes no setting: the preset's title keeps its state and there is
// nothing new to make permanent, whether the controller is the same or another kind.
TEST_F(ControllerHandlersTest, SelectingChangesNeitherTheTitleNorMakePermanent)
{
    AddDevice(BC31, "/dev/fake/bc31");
    AddDevice(BC20, "/dev/fake/bc20");
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    const wxString title = "Morvaline MIDI Breath Controller - ballad.mvl";
    // Row 0 is the controller already in use, row 1 changes to the kind without a bite sensor, and
    // the last 0 changes back. Title, button and timer are reset in each round so that one round
    // can't hide the effect of another.
    for (const int row : {0, 1, 0}) {
        SCOPED_TRACE(row);
        frame->SetTitle(title);
        p.permanentButton()->Disable();
        p.uploadTimer().Stop();
        wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), ChooseRow(row));
        EXPECT_EQ(frame->GetTitle(), title);
        EXPECT_FALSE(p.permanentButton()->IsEnabled());
        // The controller still gets the settings shown.
        EXPECT_TRUE(p.uploadTimer().IsRunning());
    }
    ASSERT_EQ(p.deviceName(), BC31);
    // A change of a setting still marks both.
    p.moveSlider(0, SETTING_BENDING, 700);
    EXPECT_EQ(frame->GetTitle(), title + "*");
    EXPECT_TRUE(p.permanentButton()->IsEnabled());
}

TEST_F(ControllerHandlersTest, CancelledSelectionChangesNothing)
{
    AddDevice(BC20, "/dev/fake/bc20");
    AddDevice(BC31, "/dev/fake/bc31");
    WriteConfigText(std::string("MIDI Device=") + BC20 + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    // Applying a controller would arm the warnings and start the timer, so with both off
    // beforehand a cancelled dialog that still applied something would be noticed.
    DisarmWarnings();
    p.uploadTimer().Stop();

    wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), CancelSelection());
    EXPECT_EQ(p.deviceName(), BC20);
    EXPECT_EQ(StoredString("MIDI Device"), BC20);
    ExpectWarningsArmed(false);
    EXPECT_FALSE(p.uploadTimer().IsRunning());
    ExpectBitePage(false);
}

TEST_F(ControllerHandlersTest, SelectingWithoutDevicesLogsTheError)
{
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    // Start-up with a stored name doesn't report the empty device list, so the one message counted
    // below belongs to the menu command.
    ASSERT_EQ(CountMessage(NO_DEVICES), 0);
    DisarmWarnings();
    // No dialog is prepared here: with nothing to list, the command must return after logging,
    // leaving the current controller and the unarmed warnings as they were.
    p.menu(ID_SELECT_CONTROLLER);
    EXPECT_EQ(CountMessage(NO_DEVICES), 1);
    EXPECT_EQ(p.deviceName(), BC31);
    ExpectWarningsArmed(false);
}

TEST_F(ControllerHandlersTest, LibraryErrorWhileListingIsLoggedThenNoDevices)
{
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\n");
    MakeFrame();
    // Set only after the window is built, so that the failure meets the menu's listing and not the
    // one at start-up.
    midi.scanError = "fake: the sequencer went away";
    Probe().menu(ID_SELECT_CONTROLLER);
    const int error = LogIndexOf("fake: the sequencer went away");
    ASSERT_NE(error, -1);
    // The library's reason comes first and the general message directly after it, with no other
    // log entry between.
    EXPECT_EQ(LogIndexOf(NO_DEVICES), error + 1);
}

// The bite-sensor decision, taken when the stored controller is applied at start-up.
struct BiteCase
{
    // Serves both as the stored device name and, through TestNameOf(), as part of the test's name.
    const char* name;
    bool asks;
    int answer; // wxID_YES or wxID_NO when it asks
    bool bite;
};

class BiteDecisionTest : public ControllerHandlersTest,
                         public ::testing::WithParamInterface<BiteCase>
{
};

TEST_P(BiteDecisionTest, DecidesFromTheNameOrAsks)
{
    const BiteCase& c = GetParam();
    // No device is added, so the decision can rest only on the stored name and, where asked, on
    // the answer.
    WriteConfigText(std::string("MIDI Device=") + c.name + "\n");
    SeenMessageBox seen;
    if (c.asks) {
        wxTEST_DIALOG(MakeFrame(), ExpectMessageBox(c.answer, &seen));
        EXPECT_EQ(seen.caption, "Select breath controller type");
        EXPECT_EQ(seen.message, wxString("Does ") + c.name + " have a bite sensor?");
        EXPECT_TRUE(seen.style & wxYES_NO);
    } else {
        MakeFrame(); // the guard fails the test on any question
    }
    EXPECT_EQ(Probe().deviceName(), c.name);
    ExpectBitePage(c.bite);
    ExpectWarningsArmed(true);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BiteDecisionTest,
    ::testing::Values(BiteCase{"Breath Controller 3.1-17000000", false, 0, true},
                      BiteCase{"Breath Controller 3.0-18abcdef", false, 0, true},
                      BiteCase{"Breath Controller 4.2-0x17000000", false, 0, true},
                      BiteCase{"Breath Controller 3.1-16000000", false, 0, false},
                      BiteCase{"Breath Controller 3.1-19000000", false, 0, false},
                      BiteCase{"Breath Controller 2.1-18000000", false, 0, false},
                      BiteCase{"Breath Controller 2.1-1a", false, 0, false},
                      BiteCase{"Breath Controller 3.1", false, 0, false},
                      BiteCase{"Breath Controller", false, 0, false},
                      BiteCase{"USB Breath Sensor", true, wxID_YES, true},
                      BiteCase{"USB Breath Sensor", true, wxID_NO, false},
                      BiteCase{"breath controller 3.1-17000000", true, wxID_NO, false}),
    [](const ::testing::TestParamInfo<BiteCase>& info) {
        const BiteCase& c = info.param;
        // The answer is added because "USB Breath Sensor" occurs twice and GoogleTest needs a
        // different name for each case of a suite.
        return TestNameOf(c.name) + (c.asks ? (c.answer == wxID_YES ? "_Yes" : "_No") : "");
    });

TEST_F(ControllerHandlersTest, QuestionIsAskedAgainAtEveryApplication)
{
    AddDevice("USB Breath Sensor", "/dev/fake/usb");
    WriteConfigText("MIDI Device=USB Breath Sensor\n");
    wxTEST_DIALOG(MakeFrame(), ExpectMessageBox(wxID_YES, nullptr));
    ExpectBitePage(true);
    // The two expectations are met in order: the selection dialog first, then the question raised
    // by applying the choice. The answer differs from the one at start-up, so the page disappears
    // only if the new answer is used and not a remembered one.
    wxTEST_DIALOG(Probe().menu(ID_SELECT_CONTROLLER),
                  wxExpectModal<SelCtrlDialog>([](SelCtrlDialog& dialog) {
                      // Not a "Breath Controller": only listed with the box ticked.
                      dialog.GetCheckBox()->SetValue(true);
                      // SetValue() sends no event in wxWidgets, so the tick is sent by hand.
                      // ProcessEvent() runs the handler at once, which lets the list change before
                      // OK is handled.
                      wxCommandEvent tick(wxEVT_CHECKBOX, ID_INCLUDE_ALL_DEVICES);
                      dialog.GetEventHandler()->ProcessEvent(tick);
                      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                      dialog.GetEventHandler()->ProcessEvent(ok);
                      // The dialog is never really shown under the test hook, so the code its OK
                      // handler left is passed on as the result of ShowModal().
                      return dialog.GetReturnCode();
                  }),
                  ExpectMessageBox(wxID_NO, nullptr));
    ExpectBitePage(false);
}

TEST_F(ControllerHandlersTest, OpensTheHidInterfaceOfTheController)
{
    AddDevice(BC31, "/dev/fake/bc31", "/dev/hidraw3");
    AddDevice(BC20, "/dev/fake/bc20");
    // The fake device has to exist before MakeFrame(), because the stored controller's HID
    // interface is opened during start-up.
    auto hidState = hid.add("/dev/hidraw3");
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    EXPECT_EQ(p.hidPath(), "/dev/hidraw3");
    EXPECT_TRUE(p.hidOpen());
    // `opens` adds up over the whole test while `openDevices` is the number open now. Through the
    // two selections below, the first goes 1, 1, 2 and the second 1, 0, 1, so a handle left open
    // would show.
    EXPECT_EQ(hidState->opens, 1);
    EXPECT_EQ(hidState->openDevices, 1);

    // A controller without one closes the old device and forgets its path.
    wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), ChooseRow(1));
    EXPECT_EQ(p.deviceName(), BC20);
    EXPECT_FALSE(p.hidOpen());
    EXPECT_EQ(p.hidPath(), "");
    EXPECT_EQ(hidState->openDevices, 0);

    wxTEST_DIALOG(p.menu(ID_SELECT_CONTROLLER), ChooseRow(0));
    EXPECT_TRUE(p.hidOpen());
    EXPECT_EQ(hidState->opens, 2);
    EXPECT_EQ(hidState->openDevices, 1);
}

TEST_F(ControllerHandlersTest, HidInterfaceThatCannotBeOpenedIsNoError)
{
    AddDevice(BC31, "/dev/fake/bc31", "/dev/hidraw7"); // nothing answers at that path
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\n");
    MakeFrame();
    FrameProbe p = Probe();
    // The path is kept although opening failed; only the open state tells whether the interface
    // can be used.
    EXPECT_EQ(p.hidPath(), "/dev/hidraw7");
    EXPECT_FALSE(p.hidOpen());
    // Without its first letter the word matches both "Error" and "error".
    EXPECT_EQ(CountInLog("rror"), 0) << p.log().utf8_str();
}

TEST_F(ControllerHandlersTest, HidIsReopenedBeforeTheQuestion)
{
    AddDevice("USB Breath Sensor", "/dev/fake/usb", "/dev/hidraw1");
    auto hidState = hid.add("/dev/hidraw1");
    WriteConfigText("MIDI Device=USB Breath Sensor\n");
    // Starts at a value no count can have, so a callback that never ran is told apart from a
    // device that was closed.
    int openWhileAsking = -1;
    wxTEST_DIALOG(MakeFrame(), ExpectMessageBox(wxID_NO, nullptr,
                                                [&] { openWhileAsking = hidState->openDevices; }));
    EXPECT_EQ(openWhileAsking, 1);
}

TEST_F(ControllerHandlersTest, StartUpRefreshesThePathOfAMovedController)
{
    AddDevice(BC31, "/sys/devices/usb1/1-4");
    // The name is the same but the place differs: the listed path replaces the stored one, both in
    // the window and in the settings.
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\nMIDI Device Path=/sys/devices/usb1/1-2\n");
    MakeFrame();
    EXPECT_EQ(Probe().devicePath(), "/sys/devices/usb1/1-4");
    EXPECT_EQ(StoredString("MIDI Device Path"), "/sys/devices/usb1/1-4");
    EXPECT_EQ(StoredString("MIDI Device"), BC31);
}

TEST_F(ControllerHandlersTest, StartUpTakesTheFirstListedNameThatBeginsWithTheStoredOne)
{
    AddDevice("Synth", "/dev/fake/synth");
    AddDevice(BC20, "/dev/fake/bc20");
    AddDevice(BC31, "/dev/fake/bc31");
    // The stored text is only the beginning of a name. The synth doesn't match, BC20 is listed
    // before BC31 and so wins, and its full name replaces the short one in the settings.
    WriteConfigText("MIDI Device=Breath Controller\n");
    MakeFrame();
    EXPECT_EQ(Probe().deviceName(), BC20);
    EXPECT_EQ(Probe().devicePath(), "/dev/fake/bc20");
    EXPECT_EQ(StoredString("MIDI Device"), BC20);
    ExpectBitePage(false);
}

TEST_F(ControllerHandlersTest, StartUpWithAnAbsentControllerKeepsItsIdentity)
{
    // Another controller is connected, but its name doesn't begin with the stored one, so it must
    // not be taken as a substitute.
    AddDevice(BC20, "/dev/fake/bc20");
    WriteConfigText(std::string("MIDI Device=") + BC31 + "\nMIDI Device Path=/dev/fake/gone\n");
    MakeFrame();
    FrameProbe p = Probe();
    EXPECT_EQ(p.deviceName(), BC31);
    EXPECT_EQ(p.devicePath(), "/dev/fake/gone");
    EXPECT_EQ(StoredString("MIDI Device Path"), "/dev/fake/gone");
    // Applied from the name all the same.
    ExpectBitePage(true);
    ExpectWarningsArmed(true);
}

TEST_F(ControllerHandlersTest, StoredNullIsNoController)
{
    AddDevice(BC31, "/dev/fake/bc31");
    // The key being there is enough to keep the first-start dialog away, even with a controller
    // connected; the window then behaves as after a cancelled choice.
    WriteConfigText("MIDI Device=Null\n");
    MakeFrame();
    EXPECT_EQ(Probe().deviceName(), "Null");
    ExpectWarningsArmed(false);
    ExpectBitePage(true);
}

} // namespace
