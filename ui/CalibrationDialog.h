// The calibration dialog: guides the player through one sensor's calibration (rest, play softly,
// as hard as they ever do), shows the readings live and the proposal for Sensor Min/Max. The
// session sends the temporary table and takes the proposal; the window opens the dialog from the
// Controller menu, feeds it the monitor's readings and ends the calibration however it closes.
#pragma once

#include "session/Calibration.h"
#include "session/Session.h"

#include <wx/dialog.h>

#include <vector>

class wxButton;
class wxChoice;
class wxGauge;
class wxStaticText;

class CalibrationDialog : public wxDialog, private SessionListener
{
public:
    // `sensor` is calibrated first; the session already holds its table (BeginCalibration).
    CalibrationDialog(wxWindow* parent, Session& session, int sensor);
    ~CalibrationDialog() override;

    // A reading from the monitor; readings of another sensor are ignored.
    void AddReading(int sensor, unsigned value);
    const Calibration& GetCalibration() const { return calibration; }
    // Why the dialog ended by itself (the controller went away, its table could not be sent);
    // empty when the player closed it.
    const wxString& EndedBecause() const { return endedBecause; }

private:
    void OnSensorChosen(wxCommandEvent& event);
    void OnNext(wxCommandEvent& event);
    void OnStartOver(wxCommandEvent& event);
    void OnSessionControllerChanged() override;
    // The controls show the calibration's step, readings and proposal.
    void ShowState();
    void EndBecause(const wxString& why);

    Session& session;
    Calibration calibration;
    // The sensor each entry of the sensor choice stands for.
    std::vector<int> choiceSensors;
    wxString endedBecause;

    wxChoice* sensorChoice = nullptr;
    wxStaticText* stepText = nullptr;
    wxStaticText* instructionText = nullptr;
    wxGauge* gauge = nullptr;
    wxStaticText* readingText = nullptr;
    wxStaticText* rangeText = nullptr;
    wxStaticText* proposalText = nullptr;
    wxButton* nextButton = nullptr;
    wxButton* startOverButton = nullptr;
    wxButton* okButton = nullptr;
};
