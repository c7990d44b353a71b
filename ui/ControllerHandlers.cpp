// Choosing the controller, applying its type (HID interface, bite sensor, firmware notices) and
// finding it again at start-up.
#include "link/PortDiscovery.h"
#include "ui/SelCtrlDialog.h"
#include "model/ControllerStatus.h"
#include "model/FirmwareVersion.h"
#include "ui/MidiMainFrame.h"

#include <wx/config.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>

namespace {
wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}
} // namespace

void MidiMainFrame::OnSelectController(wxCommandEvent&)
{
    if (ChooseController())
        ApplyControllerType();
}

bool MidiMainFrame::ChooseController()
{
    std::vector<std::string> names, paths;
    ListControllers(*midiSystem, names, paths);
    if (names.empty()) {
        wxLogMessage("Error: no MIDI devices found in this computer");
        return false;
    }
    wxArrayString shown, details;
    for (size_t k = 0; k < names.size(); ++k) {
        shown.Add(FromUtf8(names[k]));
        details.Add(FromUtf8(ControllerDetails(names[k], k < paths.size() ? paths[k] : "")));
    }
    SelCtrlDialog dialog(this, "Select controller", shown, details);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    const int k = dialog.GetSelectedIndex();
    if (k < 0 || k >= static_cast<int>(names.size()))
        return false;
    session->ChooseController(FromUtf8(names[k]), FromUtf8(paths[k]));
    return true;
}

void MidiMainFrame::ApplyControllerType()
{
    // The chosen controller's HID interface, when it has one; a new controller, so the hint
    // about readings it sends is due again.
    const bool monitorWasOn = monitor->Enabled();
    monitor->UseController();
    KeepWatching();
    if (monitorWasOn) {
        monitorTimer.Stop();
        ScrollHistory();
        wxLogMessage("Monitor disabled");
        SetStatusText("Ready", 0);
    }

    const std::string name = DeviceNameUtf8();
    const BiteSensorDecision decision = DecideBiteSensor(name);
    bool bitePresent = decision == BiteSensorDecision::Present;
    if (decision == BiteSensorDecision::AskUser) {
        const int answer = wxMessageBox("Does " + session->DeviceName() + " have a bite sensor?",
                                        "Select breath controller type", wxYES_NO, this);
        bitePresent = answer == wxYES;
    }

    wxPanel* bitePage = sensorPages[1];
    const bool wasShown = bitePage->IsEnabled();
    bitePage->Disable();
    if (wasShown) {
        notebook->SetSelection(0);
        notebook->RemovePage(1);
    }
    if (bitePresent) {
        bitePage->Enable();
        notebook->AddPage(bitePage, SENSOR_WORDS[1], false, 1);
    }
    // Arms the firmware notices and asks for an upload.
    session->ControllerIdentified(bitePresent);
}

void MidiMainFrame::RestoreController()
{
    monitor->ForgetController();
    if (session->RestoreStoredController()) {
        if (session->HasController())
            ApplyControllerType();
    } else if (ChooseController()) {
        ApplyControllerType();
    }
}

// ---- The Controller menu ---------------------------------------------------------------------

void MidiMainFrame::OnSendSettings(wxCommandEvent&)
{
    uploadTimer.Stop();
    UploadSettings();
}

void MidiMainFrame::OnTakeControllerSettings(wxCommandEvent&)
{
    // A change of the window's own is a step of its own; taking the controller's is one more.
    RecordStep();
    const wxString what = wxString::FromUTF8(session->OtherSettingsText());
    if (!session->TakeControllerSettings())
        return;
    uploadTimer.Stop();
    RecordStep("Take the controller's settings");
    wxLogMessage("This window now shows the controller's settings: %s", what);
}

void MidiMainFrame::OnUpdateTakeControllerSettings(wxUpdateUIEvent& event)
{
    event.Enable(session && session->Holds() == ControllerHolds::OtherSettings);
}

void MidiMainFrame::OnSendWhenPluggedIn(wxCommandEvent& event)
{
    session->SetSendWhenPluggedIn(event.IsChecked());
}
