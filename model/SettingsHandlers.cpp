// The settings-change handling of the main window: curves, tables, filter values, the plot, the
// upload timer, the "Make permanent" button and the title's change mark.
#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "plot/tfPlot.h"
#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/slider.h>

namespace {
// The curves differ in line as well as in colour: breath solid, bite dashed; the selected page's
// sensor is drawn on top and stronger.
constexpr wxPenStyle SENSOR_LINE_STYLES[SENSOR_COUNT] = {wxPENSTYLE_SOLID, wxPENSTYLE_LONG_DASH};
constexpr int CURVE_WIDTH = 2;
constexpr int SELECTED_CURVE_WIDTH = 3;
} // namespace

std::vector<PlotCurve> SensorCurves(const ResponseCurve (&curves)[SENSOR_COUNT],
                                    const bool (&present)[SENSOR_COUNT], int selected, int& top)
{
    // With both sensors present the breath curve is series 0 and the bite curve series 1; with
    // the bite sensor absent the plot holds the breath curve alone.
    std::vector<PlotCurve> series;
    top = 0;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!present[s])
            continue;
        if (s == selected)
            top = int(series.size());
        PlotCurve plotted;
        plotted.x = curves[s].x;
        plotted.y = curves[s].y;
        plotted.n = CURVE_POINTS;
        plotted.colour = SENSOR_COLOURS[s];
        plotted.width = s == selected ? SELECTED_CURVE_WIDTH : CURVE_WIDTH;
        plotted.style = SENSOR_LINE_STYLES[s];
        plotted.label = SENSOR_WORDS[s];
        series.push_back(plotted);
    }
    return series;
}

void MidiMainFrame::PlotCurves()
{
    // The sensor of the selected page: its title is the sensor word.
    int selected = 0;
    const int page = notebook ? notebook->GetSelection() : wxNOT_FOUND;
    if (page != wxNOT_FOUND)
        for (int s = 0; s < SENSOR_COUNT; ++s)
            if (notebook->GetPage(size_t(page)) == sensorPages[s])
                selected = s;

    int top = 0;
    const std::vector<PlotCurve> series = SensorCurves(curves, sensorPresent, selected, top);
    plot->PlotAll(series, top, PLOT_REFRESH);
}

void MidiMainFrame::OnSettingChanged(wxCommandEvent&)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        int p[SETTING_COUNT];
        for (int k = 0; k < SETTING_COUNT; ++k)
            p[k] = sliders[s][k]->GetValue();
        ResponseCurve& curve = curves[s];
        curve =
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
    }
    // Both curves in one render.
    PlotCurves();
    ShowSettingValues();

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
