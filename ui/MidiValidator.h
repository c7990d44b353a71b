// The validator of the routing combo boxes: the toolkit's generic validator bound to one int (the
// box's selection index), plus the routing rule, which a RoutingJudge (the session) decides.
#pragma once

#include "model/Routing.h"

#include <wx/valgen.h>

class wxMidiValidator : public wxGenericValidator
{
public:
    // Without a judge every selection is accepted.
    explicit wxMidiValidator(int* value, RoutingJudge* judge = nullptr, int sensor = 0,
                             RoutingField field = RoutingField::Cc);
    wxMidiValidator(const wxMidiValidator& other);

    wxObject* Clone() const override;
    // Asks the judge about the box's new selection; a box that still shows its value has nothing
    // to judge.
    bool Validate(wxWindow* parent) override;

private:
    int* bound;
    RoutingJudge* judge;
    int sensor;
    RoutingField field;

    wxDECLARE_CLASS(wxMidiValidator);
};
