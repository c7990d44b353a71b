// The validator of the routing combo boxes: the toolkit's generic validator bound to one int (the
// box's selection index), plus the routing rule, which the main window decides.
#pragma once

#include <wx/valgen.h>

class wxMidiValidator : public wxGenericValidator
{
public:
    explicit wxMidiValidator(int* value);
    wxMidiValidator(const wxMidiValidator& other);

    wxObject* Clone() const override;
    // Accepts unless the top-level window is a MidiMainFrame whose CheckRouting refuses.
    bool Validate(wxWindow* parent) override;

private:
    wxDECLARE_CLASS(wxMidiValidator);
};
