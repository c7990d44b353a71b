// Help › "Diagnose connection…": the connection diagnosis (session/Diagnosis) in a dialog, one
// row per check with its verdict, what was found and what to do, and a button that copies the
// whole as text for a bug report. "Diagnose again" looks afresh (after a replug, say).
#pragma once

#include "session/Diagnosis.h"

#include <wx/dialog.h>

#include <functional>

class wxBoxSizer;
class wxScrolledWindow;
class wxStaticText;

class DiagnosisDialog : public wxDialog
{
public:
    // `diagnose` runs the diagnosis; it is called now and for each "Diagnose again".
    DiagnosisDialog(wxWindow* parent, std::function<Diagnosis()> diagnose);

    const Diagnosis& GetDiagnosis() const { return diagnosis; }
    // What "Copy as text" puts on the clipboard.
    wxString CopiedText() const;

    // The rows' controls are named so that tests find them: for check n
    // "diagnosis-check-n", "diagnosis-verdict-n", "diagnosis-detail-n" and "diagnosis-fix-n"
    // (the last only when there is something to do).
    static wxString RowName(const char* part, size_t n);

private:
    void Run();
    void ShowChecks();
    void OnCopy(wxCommandEvent& event);
    void OnAgain(wxCommandEvent& event);

    std::function<Diagnosis()> diagnose;
    Diagnosis diagnosis;
    wxStaticText* summary = nullptr;
    wxScrolledWindow* rows = nullptr;
};
