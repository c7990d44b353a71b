// The controller selection dialog, driven through its handlers without being shown modally:
// which rows it offers, which row stays selected, and what OK reports.
#include "ui/SelCtrlDialog.h"
#include "ui/Identifiers.h"

#include "support/GuiTestUtil.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>

#include <initializer_list>

namespace {

// Builds the dialog from a plain list of names, works its list box and check box through events,
// and compares the rows, the selection and the index reported on OK. Make stores the dialog in the
// fixture and the helpers read that pointer, so a test calls Make before anything else. Rows are
// positions in the list as it is displayed at the moment, whereas GetSelectedIndex counts in the
// full list of names, and the tests check the step from one to the other.
class SelCtrlDialogTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The pointer is still null if a test ended before it called Make.
        if (dialog)
            dialog->Destroy();
        // Destroy only queues a top-level window for deletion; idle processing carries it out, so
        // the dialog does not live on into the next test.
        wxTheApp->ProcessIdle();
    }

    // Overwrites the stored pointer without destroying what it pointed to, so a test that calls
    // this twice must destroy the first dialog itself.
    SelCtrlDialog& Make(std::initializer_list<const char*> names)
    {
        wxArrayString list;
        for (const char* name : names)
            list.Add(name);
        dialog = new SelCtrlDialog(nullptr, "Select controller", list);
        return *dialog;
    }

    wxArrayString Rows() { return dialog->GetListBox()->GetStrings(); }
    int Selected() { return dialog->GetListBox()->GetSelection(); }

    // Ticks or unticks the check box as a click would.
    void Tick(bool on)
    {
        wxCheckBox* box = dialog->GetCheckBox();
        box->SetValue(on);
        // SetValue changes the box without sending an event, so the event that a click would cause
        // is built by hand.
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetEventObject(box);
        // wxCommandEvent::IsChecked reads this integer, so it has to agree with the value just set
        // on the box.
        event.SetInt(on ? 1 : 0);
        box->GetEventHandler()->ProcessEvent(event);
    }

    // SetSelection sends no list box event, so the dialog gets no notice of the change.
    void Select(int row) { dialog->GetListBox()->SetSelection(row); }

    // Presses OK and returns the chosen index into the names.
    int PressOk()
    {
        // The event goes straight to the dialog with the OK id, and the dialog stays usable
        // afterwards: a test may select another row and press again.
        wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
        dialog->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
        return dialog->GetSelectedIndex();
    }

    static wxArrayString Strings(std::initializer_list<const char*> items)
    {
        wxArrayString out;
        for (const char* item : items)
            out.Add(item);
        return out;
    }

    SelCtrlDialog* dialog = nullptr;
};

TEST_F(SelCtrlDialogTest, OffersOnlyBreathControllersAndSelectsTheFirst)
{
    // Names 1 and 4 carry the exact prefix, so they become rows 0 and 1, and OK on row 0 reports
    // 1.
    Make({"USB MIDI Interface", "Breath Controller 3.1-17000001", "breath controller 2.0-0",
          "Synth", "Breath Controller 2.0-0"});
    EXPECT_EQ(dialog->GetTitle(), "Select controller");
    EXPECT_EQ(dialog->GetCheckBox()->GetLabel(), "Include all MIDI devices in this computer");
    EXPECT_EQ(dialog->GetCheckBox()->GetId(), ID_INCLUDE_ALL_DEVICES);
    EXPECT_FALSE(dialog->GetCheckBox()->IsChecked());
    // A row is already selected at this point, but the index stays -1 until OK is handled.
    EXPECT_EQ(dialog->GetSelectedIndex(), -1);

    // The prefix test is case-sensitive.
    EXPECT_EQ(Rows(), Strings({"Breath Controller 3.1-17000001", "Breath Controller 2.0-0"}));
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(PressOk(), 1);
}

TEST_F(SelCtrlDialogTest, OkReportsTheIndexAmongAllNames)
{
    Make({"USB MIDI Interface", "Breath Controller 3.1-17000001", "Synth",
          "Breath Controller 2.0-0"});
    // Row 1 of the short list is name 3 of the full list.
    Select(1);
    EXPECT_EQ(PressOk(), 3);

    // With every device listed, rows and names have the same numbers, so row 2 reports 2.
    Tick(true);
    Select(2);
    EXPECT_EQ(PressOk(), 2);
}

TEST_F(SelCtrlDialogTest, OnlyOtherDevicesOpensEmptyAndTheBoxShowsThem)
{
    Make({"USB MIDI Interface", "Synth"});
    EXPECT_TRUE(dialog->GetListBox()->IsEmpty());
    EXPECT_EQ(Selected(), wxNOT_FOUND);

    Tick(true);
    EXPECT_EQ(Rows(), Strings({"USB MIDI Interface", "Synth"}));
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(PressOk(), 0);
}

TEST_F(SelCtrlDialogTest, OtherDeviceDisappearsWhenTheBoxIsUnticked)
{
    Make({"Breath Controller 3.1-17000001", "Synth"});
    Tick(true);
    // Row 1 is "Synth", which the short list lacks; the selection is dropped and does not move to
    // the remaining row.
    Select(1);
    Tick(false);
    EXPECT_EQ(Rows(), Strings({"Breath Controller 3.1-17000001"}));
    EXPECT_EQ(Selected(), wxNOT_FOUND);
    // OK with nothing selected chooses nothing.
    EXPECT_EQ(PressOk(), -1);
}

TEST_F(SelCtrlDialogTest, SelectedControllerStaysSelectedInTheLongerList)
{
    Make({"USB MIDI Interface", "Breath Controller 3.1-17000001", "Synth",
          "Breath Controller 2.0-0"});
    // Row 1 is name 3, so it moves to row 3 in the long list and back to row 1 in the short one.
    Select(1);
    Tick(true);
    EXPECT_EQ(Rows().size(), 4u);
    EXPECT_EQ(Selected(), 3);
    Tick(false);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(PressOk(), 3);
}

TEST_F(SelCtrlDialogTest, OfTwoEqualNamesTheFirstIsSelectedAfterAToggle)
{
    // Names 0 and 2 read the same, so row 1 of the short list is the second copy, yet ticking the
    // box selects row 0.
    Make({"Breath Controller 3.1-17000001", "Synth", "Breath Controller 3.1-17000001"});
    ASSERT_EQ(Rows().size(), 2u);
    Select(1);
    Tick(true);
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(PressOk(), 0);

    Select(2);
    Tick(false);
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(PressOk(), 0);
}

TEST_F(SelCtrlDialogTest, NoNamesAtAll)
{
    Make({});
    EXPECT_TRUE(dialog->GetListBox()->IsEmpty());
    Tick(true);
    EXPECT_TRUE(dialog->GetListBox()->IsEmpty());
    EXPECT_EQ(PressOk(), -1);
}

// The real modal run, ended by the buttons as a user would press them.
TEST_F(SelCtrlDialogTest, ModalRunEndsWithOkOrCancel)
{
    Make({"Synth", "Breath Controller 3.1-17000001", "Breath Controller 2.0-0"});
    // Queued before ShowModal blocks and run by its event loop; without it nothing would end the
    // modal run.
    dialog->CallAfter([this] {
        Select(1);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    });
    EXPECT_EQ(dialog->ShowModal(), wxID_OK);
    EXPECT_EQ(dialog->GetSelectedIndex(), 2);
    // The second Make replaces the pointer, and TearDown destroys only the dialog stored last.
    dialog->Destroy();

    Make({"Breath Controller 3.1-17000001"});
    dialog->CallAfter([this] {
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(cancel);
    });
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog->GetSelectedIndex(), -1);
}

} // namespace
