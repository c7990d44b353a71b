/*
 * Runs the connection diagnosis and shows its result as rows of verdict and text that can be
 * copied or produced again. The constructor builds the fixed frame of summary, scrolled area and
 * buttons, then runs the first diagnosis itself, so the dialog is filled before it is shown. Each
 * run replaces the stored result whole and rebuilds the rows from it; the copied text comes from
 * that same result and so matches what is on screen. The menu handler at the end supplies the
 * function that does the diagnosing and shows the dialog modally.
 */
#include "ui/DiagnosisDialog.h"

#include "ui/Identifiers.h"
#include "ui/MidiMainFrame.h"

#include "link/AlsaClientInfo.h"
#include "link/DeviceProbe.h"
#include "link/MidiApi.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/log.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdlib>

namespace {
constexpr int TEXT_WIDTH = 520;
constexpr int BORDER = 12;
constexpr int ROWS_HEIGHT = 440;
// Room for the verdict column and the scroll bar beside the wrapped texts.
constexpr int VERDICT_WIDTH = 110;

wxString Summary(const Diagnosis& diagnosis)
{
    // A status other than 0 and 3 counts as a problem, so a new status would never read as all
    // well.
    switch (diagnosis.ExitStatus()) {
    case 0:
        return "All is well.";
    case 3:
        return "No controller is attached.";
    default:
        return "Something is wrong: see the problems below.";
    }
}
} // namespace

DiagnosisDialog::DiagnosisDialog(wxWindow* parent, std::function<Diagnosis()> diagnose)
    : wxDialog(parent, wxID_ANY, "Diagnose connection", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      diagnose(std::move(diagnose))
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    summary = new wxStaticText(this, wxID_ANY, wxEmptyString);
    summary->SetFont(summary->GetFont().Bold());
    sizer->Add(summary, 0, wxALL, BORDER);

    // 520 for the texts, 110 for the verdicts and twice 12 for borders make the area 654 wide.
    rows = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition,
                                wxSize(TEXT_WIDTH + VERDICT_WIDTH + 2 * BORDER, ROWS_HEIGHT),
                                wxVSCROLL);
    // A horizontal rate of 0 means no sideways scrolling, which is why the texts are wrapped to a
    // fixed width.
    rows->SetScrollRate(0, 10);
    sizer->Add(rows, 1, wxEXPAND | wxLEFT | wxRIGHT, BORDER);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* copy = new wxButton(this, wxID_ANY, "&Copy as text");
    auto* again = new wxButton(this, wxID_ANY, "&Diagnose again");
    auto* close = new wxButton(this, wxID_CLOSE, "Close");
    buttons->Add(copy, 0, wxRIGHT, BORDER / 2);
    buttons->Add(again, 0);
    buttons->AddStretchSpacer();
    buttons->Add(close, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, BORDER);
    // Close has no handler bound here: with these ids wxDialog itself ends the modal loop, for the
    // button and for Escape.
    SetEscapeId(wxID_CLOSE);
    SetAffirmativeId(wxID_CLOSE);

    copy->Bind(wxEVT_BUTTON, &DiagnosisDialog::OnCopy, this);
    again->Bind(wxEVT_BUTTON, &DiagnosisDialog::OnAgain, this);

    SetSizer(sizer);
    Run();
    // Comes after the first run so that the size is measured with the rows in place.
    sizer->SetSizeHints(this);
    close->SetFocus();
}

wxString DiagnosisDialog::RowName(const char* part, size_t n)
{
    return wxString::Format("diagnosis-%s-%zu", part, n);
}

void DiagnosisDialog::Run()
{
    wxBusyCursor busy;
    diagnosis = diagnose();
    ShowChecks();
}

void DiagnosisDialog::ShowChecks()
{
    summary->SetLabel(Summary(diagnosis));
    // The buttons belong to the dialog, not to this area, so "Diagnose again" does not destroy the
    // button whose event is being handled.
    rows->DestroyChildren();
    auto* grid = new wxFlexGridSizer(2, BORDER / 2, BORDER);
    grid->AddGrowableCol(1);
    const wxColour problem(0xB0, 0x00, 0x20);
    for (size_t n = 0; n < diagnosis.checks.size(); ++n) {
        const DiagnosisCheck& check = diagnosis.checks[n];
        auto* verdict =
            new wxStaticText(rows, wxID_ANY, check.ok ? "OK" : "Problem", wxDefaultPosition,
                             wxDefaultSize, 0, RowName("verdict", n));
        verdict->SetFont(verdict->GetFont().Bold());
        if (!check.ok)
            verdict->SetForegroundColour(problem);
        grid->Add(verdict, 0, wxALIGN_TOP);

        auto* text = new wxBoxSizer(wxVERTICAL);
        auto* name = new wxStaticText(rows, wxID_ANY, wxString::FromUTF8(check.check),
                                      wxDefaultPosition, wxDefaultSize, 0, RowName("check", n));
        name->SetFont(name->GetFont().Bold());
        text->Add(name);
        // Texts from devices (a product string) are shown as text, never as mnemonics.
        auto* detail = new wxStaticText(rows, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                        wxDefaultSize, 0, RowName("detail", n));
        detail->SetLabelText(wxString::FromUTF8(check.detail));
        // Wrap breaks the label as it stands, so the text has to be set first.
        detail->Wrap(TEXT_WIDTH);
        text->Add(detail, 0, wxTOP, 2);
        if (!check.fix.empty()) {
            auto* fix = new wxStaticText(rows, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                         wxDefaultSize, 0, RowName("fix", n));
            fix->SetLabelText(wxString::FromUTF8("To fix: " + check.fix));
            // Set before wrapping, because the line breaks are measured in the current font.
            fix->SetFont(fix->GetFont().Italic());
            fix->Wrap(TEXT_WIDTH);
            text->Add(fix, 0, wxTOP, 2);
        }
        grid->Add(text, 1, wxEXPAND);
    }
    // Passing true deletes the grid of the previous run; FitInside then recomputes the scrollable
    // height for the new rows.
    rows->SetSizer(grid, true);
    rows->FitInside();
    rows->Layout();
    Layout();
}

wxString DiagnosisDialog::CopiedText() const
{
    return wxString::FromUTF8(DiagnosisText(diagnosis));
}

void DiagnosisDialog::OnCopy(wxCommandEvent&)
{
    wxClipboardLocker clipboard;
    if (!clipboard) {
        wxLogMessage("Error: the clipboard cannot be opened");
        return;
    }
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(CopiedText()));
    wxTheClipboard->Flush(); // stays there after the program ends
}

void DiagnosisDialog::OnAgain(wxCommandEvent&)
{
    Run();
}

// Help › "Diagnose connection…": the diagnosis of this computer, of the controller the window has
// chosen, on the window's own MIDI system and configuration.
void MidiMainFrame::OnDiagnoseConnection(wxCommandEvent&)
{
    Session& session = GetSession();
    // The session is captured by reference, which holds because the dialog is modal and ends
    // within this function.
    DiagnosisDialog dialog(this, [&session] {
        // The probe and the ALSA client are made inside the function, so each run gets new ones;
        // they last until Diagnose has returned its result.
        DeviceProbe probe;
        const std::unique_ptr<AlsaClientInfo> alsa = OpenAlsaClientInfo();
        const char* api = std::getenv(MIDI_API_VARIABLE);
        DiagnosisSources sources{probe, *alsa, session.Midi(), session.Config(), api ? api : ""};
        return Diagnose(sources);
    });
    dialog.ShowModal();
}
