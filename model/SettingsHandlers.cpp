// The settings-change handling of the main window: curves, tables, filter values, the plot, the
// upload timer, the "Make permanent" button and the title's change mark.
#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "plot/tfPlot.h"
#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/slider.h>

void MidiMainFrame::OnSettingChanged(wxCommandEvent&)
{
    bool first = true;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        int p[SETTING_COUNT];
        for (int k = 0; k < SETTING_COUNT; ++k)
            p[k] = sliders[s][k]->GetValue();
        const ResponseCurve curve =
            ComputeResponseCurve(p[SETTING_BENDING], p[SETTING_SYMMETRY], p[SETTING_SENSOR_MIN],
                                 p[SETTING_SENSOR_MAX], p[SETTING_MIDI_MIN], p[SETTING_MIDI_MAX]);
        FillOutputTable(curve, outputTable[s]);
        attackFilterValue[s] = FilterValue(p[SETTING_ATTACK_FILTER]);
        decayFilterValue[s] = FilterValue(p[SETTING_DECAY_FILTER]);

        // Only the breath sensor's filters decide whether the firmware notice is due.
        if (filterWarningArmed &&
            FirmwareGateTriggered(FirmwareNotice::Filters, midiMessage[0], attackFilterValue[0],
                                  decayFilterValue[0])) {
            if (FirmwareTooOld(FirmwareNotice::Filters, DeviceNameUtf8()))
                wxLogMessage("%s", wxString::FromUTF8(FirmwareNoticeText(FirmwareNotice::Filters)));
            filterWarningArmed = false;
        }

        if (sensorPresent[s]) {
            const int flags = first ? PLOT_REFRESH : PLOT_REFRESH | PLOT_APPEND;
            plot->Plot(curve.x, curve.y, CURVE_POINTS, flags, SENSOR_COLOURS[s], 2,
                       wxPENSTYLE_SOLID);
            first = false;
        }
    }

    uploadTimer.Start(UPLOAD_DELAY_MS, wxTIMER_ONE_SHOT);
    permanentButton->Enable();
    MarkPresetTitleChanged();
}

void MidiMainFrame::MarkPresetTitleChanged()
{
    // Only a title that names a preset has something to be changed from; it gets one mark.
    const wxString title = GetTitle();
    if (title != APP_TITLE && !title.EndsWith("*"))
        SetTitle(title + "*");
}

void MidiMainFrame::OnResetSensitivity(wxCommandEvent& event)
{
    const int offset = event.GetId() - ID_RESET_SENSITIVITY;
    if (offset < 0 || offset % SENSOR_ID_STRIDE != 0 || offset / SENSOR_ID_STRIDE >= SENSOR_COUNT)
        return;
    const int s = offset / SENSOR_ID_STRIDE;
    for (int k = 0; k < SETTING_COUNT; ++k)
        sliders[s][k]->SetValue(SETTING_DEFAULTS[k]);
    wxCommandEvent empty;
    OnSettingChanged(empty);
    RecordStep(wxString::Format("Reset sensitivity (%s)", SENSOR_WORDS[s]));
}
