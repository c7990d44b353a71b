/*
 * Leads the user through three calibration steps for one sensor and enables OK once they have led
 * to a proposal. Readings come in through AddReading and collect in the Calibration object;
 * ShowState draws all texts and buttons from that object, so handlers change it first and redraw
 * afterwards. Choosing another sensor replaces the object and has the session begin a calibration
 * for that sensor, which the constructor does not do for the first one. The dialog listens to the
 * session until it is destroyed and ends itself when the controller goes away.
 */
#include "ui/CalibrationDialog.h"

#include "ui/GtkAccess.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
constexpr int TEXT_WIDTH = 380;
constexpr int BORDER = 12;

wxString LowerWord(const char* word)
{
    return wxString(word).Lower();
}
} // namespace

CalibrationDialog::CalibrationDialog(wxWindow* parent, Session& session, int sensor)
    : wxDialog(parent, wxID_ANY, "Calibrate", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      session(session), calibration(sensor)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    // The sensor, first in the tab order: changing it starts again with that sensor.
    auto* sensorRow = new wxBoxSizer(wxHORIZONTAL);
    auto* sensorLabel = new wxStaticText(this, wxID_ANY, "&Sensor:");
    sensorChoice = new wxChoice(this, wxID_ANY);
    // Absent sensors are left out, so a position in the list is not a sensor number.
    // `choiceSensors` translates: if only sensor 1 is present, entry 0 stands for sensor 1.
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!session.SensorPresent(s))
            continue;
        sensorChoice->Append(SENSOR_WORDS[s]);
        choiceSensors.push_back(s);
        if (s == sensor)
            sensorChoice->SetSelection(sensorChoice->GetCount() - 1);
    }
    SetAccessibleName(sensorChoice, "Sensor");
    sensorRow->Add(sensorLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, BORDER / 2);
    sensorRow->Add(sensorChoice, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(sensorRow, 0, wxALL, BORDER);

    stepText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    stepText->SetFont(stepText->GetFont().Bold());
    sizer->Add(stepText, 0, wxLEFT | wxRIGHT, BORDER);
    instructionText =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(TEXT_WIDTH, -1));
    sizer->Add(instructionText, 0, wxEXPAND | wxALL, BORDER);

    gauge = new wxGauge(this, wxID_ANY, CURVE_POINTS - 1, wxDefaultPosition, wxSize(TEXT_WIDTH, -1),
                        wxGA_HORIZONTAL | wxGA_SMOOTH);
    SetAccessibleName(gauge, "Reading");
    sizer->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT, BORDER);
    readingText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(readingText, 0, wxLEFT | wxRIGHT | wxTOP, BORDER);
    rangeText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(rangeText, 0, wxLEFT | wxRIGHT | wxTOP, BORDER);
    proposalText =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(TEXT_WIDTH, -1));
    sizer->Add(proposalText, 0, wxEXPAND | wxALL, BORDER);

    // Next walks the steps; OK takes the proposal; Cancel, Escape or closing changes nothing.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    startOverButton = new wxButton(this, wxID_ANY, "Start &over");
    nextButton = new wxButton(this, wxID_ANY, "&Next");
    okButton = new wxButton(this, wxID_OK, "OK");
    auto* cancelButton = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(startOverButton, 0, wxRIGHT, BORDER / 2);
    buttons->Add(nextButton, 0, wxRIGHT, BORDER / 2);
    buttons->AddStretchSpacer();
    buttons->Add(cancelButton, 0, wxRIGHT, BORDER / 2);
    buttons->Add(okButton, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, BORDER);
    SetEscapeId(wxID_CANCEL);

    sensorChoice->Bind(wxEVT_CHOICE, &CalibrationDialog::OnSensorChosen, this);
    nextButton->Bind(wxEVT_BUTTON, &CalibrationDialog::OnNext, this);
    startOverButton->Bind(wxEVT_BUTTON, &CalibrationDialog::OnStartOver, this);

    // Uses nearly all the controls, so it must follow their creation, and it comes before the fit
    // so that the first texts count towards the dialog's size.
    ShowState();
    SetSizerAndFit(sizer);
    Centre();
    nextButton->SetDefault();
    nextButton->SetFocus();
    // Last, so that no notification reaches a half-built dialog.
    session.AddListener(this);
}

CalibrationDialog::~CalibrationDialog()
{
    // Without this the session would go on notifying a destroyed dialog.
    session.RemoveListener(this);
}

// Readings of the other sensor are dropped, and so are those after the last step, so the proposal
// cannot change while the user decides on OK.
void CalibrationDialog::AddReading(int sensor, unsigned value)
{
    if (sensor != calibration.Sensor() || calibration.Step() == CalibrationStep::Finished)
        return;
    calibration.AddReading(static_cast<int>(value));
    ShowState();
}

void CalibrationDialog::ShowState()
{
    const CalibrationStep step = calibration.Step();
    const bool finished = step == CalibrationStep::Finished;
    stepText->SetLabel(finished ? wxString("Done")
                                : wxString::Format("Step %d of 3", static_cast<int>(step) + 1));
    wxString instruction = Calibration::Instruction(calibration.Sensor(), step);
    if (finished)
        instruction = wxString::Format("Press OK to set the %s sensor's Sensor Min and Sensor "
                                       "Max, or Start over.",
                                       LowerWord(SENSOR_WORDS[calibration.Sensor()]));
    instructionText->SetLabel(instruction);
    // Setting a label discards the earlier line breaks, so the text is wrapped again each time.
    instructionText->Wrap(TEXT_WIDTH);

    // Negative means no reading yet. The gauge cannot show that and stands at 0, so the texts say
    // it in words.
    const int latest = calibration.Latest();
    gauge->SetValue(latest < 0 ? 0 : latest);
    const wxString reading =
        latest < 0 ? wxString("Reading: none yet") : wxString::Format("Reading: %d", latest);
    readingText->SetLabel(reading);
    SetAccessibleValueText(gauge,
                           latest < 0 ? wxString("none yet") : wxString::Format("%d", latest));
    int lowest = 0, highest = 0;
    rangeText->SetLabel(
        calibration.Range(lowest, highest)
            ? wxString::Format("Lowest so far: %d, highest so far: %d", lowest, highest)
            : wxString::FromUTF8("Lowest so far: \u2013, highest so far: \u2013"));

    const CalibrationProposal proposal = calibration.Proposal();
    wxString shown;
    if (step == CalibrationStep::Rest || step == CalibrationStep::Soft)
        shown = "The proposal follows from the hardest step.";
    else if (proposal.made)
        shown = "Proposal: " + wxString::FromUTF8(proposal.text) +
                (proposal.note.empty() ? wxString() : "\n" + wxString::FromUTF8(proposal.note));
    else
        shown = wxString::FromUTF8(proposal.text);
    // This runs on each reading, while the proposal text seldom changes; comparing first avoids
    // needless updates.
    if (proposalText->GetLabel() != shown) {
        proposalText->SetLabel(shown);
        proposalText->Wrap(TEXT_WIDTH);
    }
    nextButton->Enable(!finished);
    // Finishing is not enough: the readings may not yield a proposal, and then there is nothing
    // for OK to take.
    okButton->Enable(finished && proposal.made);
    if (finished && proposal.made && nextButton->HasFocus())
        okButton->SetFocus();
    Layout();
}

void CalibrationDialog::OnNext(wxCommandEvent&)
{
    calibration.NextStep();
    ShowState();
    // Next is disabled now, so the focus moves on: to OK if there is a proposal, otherwise to
    // Start over, the way to try again.
    if (calibration.Step() == CalibrationStep::Finished) {
        if (okButton->IsEnabled()) {
            okButton->SetDefault();
            okButton->SetFocus();
        } else {
            startOverButton->SetFocus();
        }
    }
    // The new texts may need more or fewer lines than the step before.
    GetSizer()->Fit(this);
}

void CalibrationDialog::OnStartOver(wxCommandEvent&)
{
    calibration.Restart();
    nextButton->SetDefault();
    // Enables Next again, which has to happen before it can take the focus below.
    ShowState();
    nextButton->SetFocus();
}

void CalibrationDialog::OnSensorChosen(wxCommandEvent&)
{
    // Negative when nothing is selected. Choosing the current sensor again returns early and keeps
    // the readings collected so far.
    const int k = sensorChoice->GetSelection();
    if (k < 0 || k >= static_cast<int>(choiceSensors.size()) ||
        choiceSensors[size_t(k)] == calibration.Sensor())
        return;
    const int sensor = choiceSensors[size_t(k)];
    calibration = Calibration(sensor);
    // The calibration depends on a table in the controller, so the dialog ends if that could not
    // be sent.
    if (!session.BeginCalibration(sensor).sent()) {
        EndBecause("the controller could not be given the calibration's table");
        return;
    }
    ShowState();
}

void CalibrationDialog::OnSessionControllerChanged()
{
    if (session.Holds() == ControllerHolds::NotPluggedIn)
        EndBecause("the controller went away");
}

void CalibrationDialog::EndBecause(const wxString& why)
{
    // The first reason is kept, and EndModal is not called a second time.
    if (!endedBecause.empty())
        return;
    endedBecause = why;
    // Shown without ShowModal, the dialog has no modal loop to end and is only hidden.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}
