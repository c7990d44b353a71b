#include "model/MidiValidator.h"

#include "ui/MidiMainFrame.h"

// Registered without a factory: a validator needs the int it is bound to.
wxIMPLEMENT_CLASS(wxMidiValidator, wxGenericValidator);

wxMidiValidator::wxMidiValidator(int* value) : wxGenericValidator(value) {}

wxMidiValidator::wxMidiValidator(const wxMidiValidator& other) : wxGenericValidator(other) {}

wxObject* wxMidiValidator::Clone() const
{
    return new wxMidiValidator(*this);
}

bool wxMidiValidator::Validate(wxWindow* parent)
{
    wxWindow* top = parent;
    while (top && !top->IsTopLevel())
        top = top->GetParent();
    auto* frame = dynamic_cast<MidiMainFrame*>(top);
    if (!frame)
        return true;
    return frame->CheckRouting(*this);
}
