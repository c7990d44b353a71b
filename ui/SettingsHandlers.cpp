// The settings-change handling of the main window: the sliders' values to the session, and what
// the session reports to the controls: the plot, the value fields, the upload timer, the "Make
// permanent" button and the title's change mark.
#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "plot/tfPlot.h"
#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/slider.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {
// The curves differ in line as well as in colour: breath solid, bite dashed; the selected page's
// sensor is drawn on top and stronger.
constexpr auto SENSOR_LINE_STYLES = SensorTable<wxPenStyle>(wxPENSTYLE_SOLID, wxPENSTYLE_LONG_DASH);
static_assert(PerSensor<decltype(SENSOR_LINE_STYLES)>, "SENSOR_LINE_STYLES: one line per sensor");
constexpr int CURVE_WIDTH = 2;
constexpr int SELECTED_CURVE_WIDTH = 3;
// How soon a configuration write that another program's lock held back is tried again.
constexpr int CONFIG_RETRY_MS = 500;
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
    const int selected = SelectedSensor();

    ResponseCurve curves[SENSOR_COUNT];
    bool present[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        curves[s] = session->Curve(s);
        present[s] = session->SensorPresent(s);
    }
    int top = 0;
    const std::vector<PlotCurve> series = SensorCurves(curves, present, selected, top);
    plot->PlotAll(series, top, PLOT_REFRESH);
    ShowCurveHandles();
}

void MidiMainFrame::OnSettingChanged(wxCommandEvent&)
{
    int settings[SENSOR_COUNT][SETTING_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            settings[s][k] = sliders[s][k] ? sliders[s][k]->GetValue() : session->Setting(s, k);
    session->SetSettings(settings);
}

// ---- The session's reports -----------------------------------------------------------------

void MidiMainFrame::OnSessionSettingsChanged()
{
    if (!plot)
        return; // not built yet
    // The controls show the session's settings, whoever changed them.
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            if (sliders[s][k] && sliders[s][k]->GetValue() != session->Setting(s, k))
                sliders[s][k]->SetValue(session->Setting(s, k));
    // The boxes are set only when they show something else: a change of the settings alone
    // leaves them be.
    bool routingShown = true;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& now = session->RoutingOf(s);
        const int values[3] = {now.channel, now.message, now.cc};
        for (int r = 0; r < 3; ++r)
            if (routingBoxes[s][r] && routingBoxes[s][r]->GetSelection() != values[r])
                routingShown = false;
    }
    if (!routingShown)
        mainPanel->TransferDataToWindow();
    PublishMonitorRouting();
    // Both curves in one render.
    PlotCurves();
    ShowSettingValues();
    // What follows may change without a setting changing (a controller chosen or identified):
    // only a change of the settings or routing is something to make permanent or a change of
    // the preset.
    if (!shownData || !(*shownData == session->Data())) {
        shownData = session->Data();
        permanentButton->Enable();
        MarkPresetTitleChanged();
    }
}

void MidiMainFrame::OnSessionUploadDue()
{
    // The session says when; the timer is started again for the same moment by every change of
    // a burst, so it never slips behind a held key or a drag.
    uploadTimer.StartOnce(std::max(1, int(session->UploadWait().count())));
}

void MidiMainFrame::OnSessionControllerChanged()
{
    ShowControllerStatus();
    // A controller back while a set list is followed gets the current entry, once the session
    // is done noting its return.
    if (follower)
        CallAfter(&MidiMainFrame::FollowControllerBack);
}

void MidiMainFrame::OnSessionLinkUsed()
{
    if (!linkIdleTimer) {
        // The controller's lock goes once what was sent has arrived; a kept JACK client wakes
        // the program every period, so it goes once uploads stop.
        linkIdleTimer = std::make_unique<wxTimer>(this);
        Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&) {
                session->LinkTimeout();
                OnSessionLinkUsed();
            },
            linkIdleTimer->GetId());
    }
    if (const std::optional<std::chrono::milliseconds> wait = session->LinkWait())
        linkIdleTimer->StartOnce(std::max(1, int(wait->count())));
    else
        linkIdleTimer->Stop();
}

void MidiMainFrame::RetryConfigWrite()
{
    if (!configRetryTimer) {
        configRetryTimer = std::make_unique<wxTimer>(this);
        Bind(
            wxEVT_TIMER, [this](wxTimerEvent&) { config->Flush(); }, configRetryTimer->GetId());
    }
    if (!configRetryTimer->IsRunning())
        configRetryTimer->StartOnce(CONFIG_RETRY_MS);
}

void MidiMainFrame::OnSessionHistoryChanged()
{
    RefreshEditMenu();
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
    PresetData data = session->Data();
    for (int k = 0; k < SETTING_COUNT; ++k)
        data.settings[s][k] = SETTING_DEFAULTS[k];
    session->SetSettings(data.settings);
    RecordStep(wxString::Format("Reset sensitivity (%s)", SENSOR_WORDS[s]));
}
