// The routing boxes of the main window: a change goes to the session, whose routing rule the
// boxes' validators ask first; a refused change puts the boxes back.
#include "model/Routing.h"
#include "ui/MidiMainFrame.h"

#include <wx/panel.h>

void MidiMainFrame::OnRoutingChanged(wxCommandEvent&)
{
    if (!mainPanel->Validate() || !mainPanel->TransferDataFromWindow()) {
        mainPanel->TransferDataToWindow();
        return;
    }
    // The routing is part of a preset as much as the sliders are: the title is marked.
    session->RoutingChanged();
    RecordStep();
}

void MidiMainFrame::OnCcComboUpdateUI(wxUpdateUIEvent& event)
{
    const int s = (event.GetId() - ID_MIDI_CC) / SENSOR_ID_STRIDE;
    if (s < 0 || s >= SENSOR_COUNT)
        return;
    event.Enable(session->SensorPresent(s) &&
                 session->RoutingOf(s).message == MSG_CONTROL_CHANGE);
}
