#include "ui/MidiValidator.h"

#include <wx/combobox.h>

// Registered without a factory: a validator needs the int it is bound to.
wxIMPLEMENT_CLASS(wxMidiValidator, wxGenericValidator);

wxMidiValidator::wxMidiValidator(int* value, RoutingJudge* judge, int sensor, RoutingField field)
    : wxGenericValidator(value), bound(value), judge(judge), sensor(sensor), field(field)
{
}

wxMidiValidator::wxMidiValidator(const wxMidiValidator& other)
    : wxGenericValidator(other), bound(other.bound), judge(other.judge), sensor(other.sensor),
      field(other.field)
{
}

wxObject* wxMidiValidator::Clone() const
{
    return new wxMidiValidator(*this);
}

bool wxMidiValidator::Validate(wxWindow*)
{
    auto* box = dynamic_cast<wxComboBox*>(GetWindow());
    if (!judge || !box || !bound)
        return true;
    // Only the box the user changed is judged, by the routing its change leads to. A box that
    // still shows its stored value has nothing to judge: were it to refuse because the stored
    // routing already conflicts (an older configuration, a preset, a controller that had no bite
    // sensor), no change could ever be made, not even the one that ends the conflict.
    const int selection = box->GetSelection();
    if (selection == *bound)
        return true;
    return judge->AcceptRouting(sensor, field, selection);
}
