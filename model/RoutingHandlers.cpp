// The routing boxes of the main window: the rule that no two present sensors send the same
// thing, the refusal that puts the boxes back, and the firmware notices for message types.
#include "model/MidiValidator.h"
#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/log.h>
#include <wx/panel.h>

#include <string>
#include <utility>

void MidiMainFrame::OnRoutingChanged(wxCommandEvent&)
{
    if (!mainPanel->Validate() || !mainPanel->TransferDataFromWindow()) {
        mainPanel->TransferDataToWindow();
        return;
    }
    PublishMonitorRouting();
    uploadTimer.Start(UPLOAD_DELAY_MS, wxTIMER_ONE_SHOT);
    permanentButton->Enable();
    // The routing is part of a preset as much as the sliders are.
    MarkPresetTitleChanged();

    // The notices look only at the breath sensor's message type.
    const int message = midiMessage[0];
    const std::string name = DeviceNameUtf8();
    const std::pair<FirmwareNotice, bool*> gates[] = {
        {FirmwareNotice::AftertouchAndPitchBend, &aftertouchWarningArmed},
        {FirmwareNotice::PitchBendDownAndBoth, &pitchBendWarningArmed},
    };
    for (const auto& [notice, armed] : gates) {
        if (*armed && FirmwareGateTriggered(notice, message, FILTER_OFF, FILTER_OFF)) {
            if (FirmwareTooOld(notice, name))
                wxLogMessage("%s", wxString::FromUTF8(FirmwareNoticeText(notice)));
            *armed = false;
        }
    }
    RecordStep();
}

bool MidiMainFrame::CheckRouting(wxMidiValidator& validator)
{
    auto* box = dynamic_cast<wxComboBox*>(validator.GetWindow());
    if (!box)
        return true;
    Routing routing[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        routing[s].channel = midiChannel[s];
        routing[s].cc = midiCc[s];
        routing[s].message = midiMessage[s];
    }
    if (!sensorPresent[0] || !sensorPresent[1])
        return true;

    const int id = box->GetId();
    const int sensor = id >= ID_MIDI_CC + SENSOR_ID_STRIDE ? 1 : 0;
    const int selection = box->GetSelection();
    RoutingField field;
    int* value;
    switch (id - SENSOR_ID_STRIDE * sensor) {
    case ID_MIDI_CC:
        field = RoutingField::Cc;
        value = &routing[sensor].cc;
        break;
    case ID_MIDI_MESSAGE:
        field = RoutingField::Message;
        value = &routing[sensor].message;
        break;
    case ID_MIDI_CHANNEL:
        field = RoutingField::Channel;
        value = &routing[sensor].channel;
        break;
    default:
        return true;
    }
    // Only the box the user changed is judged, by the routing its change leads to. A box that
    // still shows its stored value has nothing to judge: were it to refuse because the stored
    // routing already conflicts (an older configuration, a preset, a controller that had no bite
    // sensor), no change could ever be made, not even the one that ends the conflict.
    if (selection == *value)
        return true;
    *value = selection;
    if (!RoutingConflicts(routing[0], routing[1]))
        return true;
    wxLogMessage("%s",
                 wxString::FromUTF8(RoutingFailureMessage(field, sensor, routing[1 - sensor])));
    return false;
}

void MidiMainFrame::OnCcComboUpdateUI(wxUpdateUIEvent& event)
{
    const int s = (event.GetId() - ID_MIDI_CC) / SENSOR_ID_STRIDE;
    if (s < 0 || s >= SENSOR_COUNT)
        return;
    event.Enable(sensorPresent[s] && midiMessage[s] == MSG_CONTROL_CHANGE);
}
