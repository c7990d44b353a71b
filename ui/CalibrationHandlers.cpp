// Controller > Calibrate… and File > Keep my calibration when loading: the dialog runs while the
// controller holds the session's calibration table and the monitor delivers its readings; however
// it ends, the session sends the window's settings back.
#include "ui/CalibrationDialog.h"
#include "ui/MidiMainFrame.h"

#include <wx/log.h>
#include <wx/notebook.h>

void MidiMainFrame::OnCalibrate(wxCommandEvent&)
{
    if (calibrationDialog)
        return;
    // The page shown says which sensor the player means.
    int sensor = notebook ? notebook->GetSelection() : 0;
    if (sensor < 0 || sensor >= SENSOR_COUNT || !session->SensorPresent(sensor))
        sensor = 0;

    // A change not yet sent goes with the settings sent back at the end; any change before this
    // is its own undo step.
    RecordStep();
    uploadTimer.Stop();
    const bool monitorWasOn = monitor->Enabled();
    if (!monitorWasOn) {
        wxCommandEvent toggle;
        OnToggleMonitor(toggle);
        if (!monitor->Enabled())
            return; // the monitor said why
    }
    if (session->BeginCalibration(sensor).sent()) {
        CalibrationDialog dialog(this, *session, sensor);
        calibrationDialog = &dialog;
        const int answer = dialog.ShowModal();
        calibrationDialog = nullptr;
        const int calibrated = dialog.GetCalibration().Sensor();
        if (!dialog.EndedBecause().empty())
            wxLogMessage("Calibration cancelled: %s", dialog.EndedBecause());
        else if (answer == wxID_OK && session->AcceptCalibration(dialog.GetCalibration()))
            wxLogMessage("Calibrated %s: %s", wxString(SENSOR_WORDS[calibrated]).Lower(),
                         wxString::FromUTF8(dialog.GetCalibration().Proposal().text));
    }
    session->EndCalibration();
    // The readings of the calibration's straight table end with it: the history of readings does
    // not hold the last of them as the breath's level.
    monitor->EndReadings();
    ScrollHistory();
    // The settings just went out with the calibration's end; the timer a change started has
    // nothing left to send.
    if (!session->UploadDue())
        uploadTimer.Stop();
    if (!monitorWasOn && monitor->Enabled()) {
        wxCommandEvent toggle;
        OnToggleMonitor(toggle);
    }
}

void MidiMainFrame::OnKeepCalibration(wxCommandEvent& event)
{
    session->SetKeepCalibration(event.IsChecked());
}
