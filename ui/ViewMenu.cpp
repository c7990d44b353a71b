// The View menu: the history of readings below the plot, and the input axis in steps or in
// percent of the breath. Both choices are remembered in the configuration.
#include "plot/HistoryStrip.h"
#include "plot/tfPlot.h"
#include "ui/MidiMainFrame.h"

#include <wx/config.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <chrono>
#include <cmath>

namespace {
const char* const KEY_SHOW_HISTORY = "Show History Of Readings";
const char* const KEY_INPUT_IN_PERCENT = "Input Axis In Percent";
// As often as the monitor polls: the strip moves by a few pixels a step.
constexpr int HISTORY_STEP_MS = 50;
constexpr int SUMMARY_STEP_MS = 500;

double Seconds(ReadingHistory::Duration d)
{
    return std::chrono::duration<double>(d).count();
}
} // namespace

wxMenu* MidiMainFrame::BuildViewMenu()
{
    auto* menu = new wxMenu;
    menu->AppendCheckItem(ID_VIEW_HISTORY, "&History of readings",
                          "Show the last ten seconds of readings below the plot");
    menu->AppendCheckItem(ID_VIEW_PERCENT, "Input in % of &breath",
                          "Number the input axis in percent instead of 0..127");
    bool inPercent = false;
    config->Read(KEY_INPUT_IN_PERCENT, &inPercent, false);
    percentAxis = inPercent;
    menu->Check(ID_VIEW_PERCENT, percentAxis);
    Bind(wxEVT_MENU, &MidiMainFrame::OnViewHistory, this, ID_VIEW_HISTORY);
    Bind(wxEVT_MENU, &MidiMainFrame::OnViewPercent, this, ID_VIEW_PERCENT);
    Bind(wxEVT_HISTORY_PAUSE, &MidiMainFrame::OnHistoryPause, this, ID_HISTORY_STRIP);
    historyTimer.SetOwner(this, ID_TIMER_HISTORY);
    Bind(wxEVT_TIMER, &MidiMainFrame::OnHistoryTimer, this, ID_TIMER_HISTORY);
    return menu;
}

void MidiMainFrame::ApplyViewChoices()
{
    // Off until asked for: the window's first size fits a 768-pixel screen, and the strip takes
    // its height from the plot while it has nothing to show without monitor mode.
    bool show = false;
    config->Read(KEY_SHOW_HISTORY, &show, false);
    GetMenuBar()->Check(ID_VIEW_HISTORY, show);
    if (show) {
        ShowHistoryStrip(true);
        mainPanel->Layout();
        UpdateHistoryStrip(true);
    }
}

void MidiMainFrame::OnViewHistory(wxCommandEvent& event)
{
    const bool show = event.IsChecked();
    config->Write(KEY_SHOW_HISTORY, show);
    config->Flush();
    ShowHistoryStrip(show);
    mainPanel->Layout();
    if (show) {
        UpdateHistoryStrip(true);
        ScrollHistory();
    } else
        historyTimer.Stop();
}

void MidiMainFrame::OnViewPercent(wxCommandEvent& event)
{
    percentAxis = event.IsChecked();
    config->Write(KEY_INPUT_IN_PERCENT, percentAxis);
    config->Flush();
    ShowInputAxis();
    PlotCurves();
}

void MidiMainFrame::ShowInputAxis()
{
    // The curve is the same either way; only the numbers and the title of the input axis change.
    // Grid lines through every number and half-way between: every 16 MIDI steps, every 12.5 %.
    std::vector<PlotTick> steps;
    for (int step : {0, 32, 64, 96, 127})
        steps.push_back({float(step) / 127.0f, wxString::Format("%d", step)});
    const float midiGrid = 16.0f / 127.0f;
    if (!percentAxis) {
        plot->SetAxisTitles("Sensor Input", "MIDI Output");
        plot->SetTicks(steps, steps);
        plot->SetGridSteps(midiGrid, midiGrid);
        return;
    }
    std::vector<PlotTick> percent;
    for (int p : {0, 25, 50, 75, 100})
        percent.push_back({float(p) / 100.0f, wxString::Format("%d %%", p)});
    plot->SetAxisTitles("% of breath", "MIDI Output");
    plot->SetTicks(percent, steps);
    plot->SetGridSteps(0.125f, midiGrid);
}

void MidiMainFrame::ShowSummary(bool now)
{
    if (!summaryText || !summaryText->IsShown())
        return;
    // A few times a second is as fast as anyone reads it; the end of monitor mode shows at once.
    const MonitorClock::TimePoint at = monitor->Clock().Now();
    if (!now && at - summaryShownAt < std::chrono::milliseconds(SUMMARY_STEP_MS))
        return;
    summaryShownAt = at;
    wxString text = "Summary of playing";
    if (!monitor->HasSummary()) {
        text += "\nshown while the monitor is on";
    } else {
        // Short lines: the strip beside it keeps its room.
        const std::array<SensorSummary, SENSOR_COUNT> summary = monitor->Summary();
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            if (!session->SensorPresent(s))
                continue;
            const SensorSummary& sensor = summary[size_t(s)];
            if (sensor.readings == 0) {
                text += wxString::Format("\n%s: no readings", SENSOR_WORDS[s]);
                continue;
            }
            const long tenths = std::lround(sensor.perSecond * 10.0);
            text += wxString::Format("\n%s: %zu, %ld.%ld a second", SENSOR_WORDS[s],
                                     sensor.readings, tenths / 10, tenths % 10);
            text += wxString::Format("\n  longest gap %lld ms",
                                     static_cast<long long>(sensor.longestGap.count()));
            text += wxString::Format("\n  %d to %d, MIDI Max %zu", sensor.lowest, sensor.highest,
                                     sensor.reachedMax) +
                    wxString::FromUTF8("\u00d7"); // the times it was reached
        }
    }
    if (summaryText->GetLabel() == text)
        return;
    summaryText->SetLabel(text);
    mainPanel->Layout();
}

void MidiMainFrame::ScrollHistory()
{
    // Readings wake the window only when they come: between them, and after they ended, the
    // strip scrolls on its own until the last has scrolled out.
    if (historyStrip && historyStrip->IsShown() && !historyTimer.IsRunning() &&
        monitor->History().Moving(monitor->Clock().Now()))
        historyTimer.Start(HISTORY_STEP_MS, wxTIMER_CONTINUOUS);
}

void MidiMainFrame::UpdateHistoryStrip(bool force)
{
    if (!historyStrip || !historyStrip->IsShown())
        return;
    const ReadingHistory& readingHistory = monitor->History();
    const ReadingHistory::TimePoint now = monitor->Clock().Now();
    if (!force && !readingHistory.Moving(now))
        return;
    // The traces with the pens of the curves: the same colour, width and dash.
    ResponseCurve curves[SENSOR_COUNT];
    bool present[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        curves[s] = session->Curve(s);
        present[s] = session->SensorPresent(s);
    }
    int top = 0;
    const std::vector<PlotCurve> pens = SensorCurves(curves, present, -1, top);
    std::vector<HistoryTrace> traces;
    size_t pen = 0;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!present[s])
            continue;
        HistoryTrace trace;
        trace.colour = pens[pen].colour;
        trace.width = pens[pen].width;
        trace.style = pens[pen].style;
        ++pen;
        for (const ReadingHistory::Point& p : readingHistory.Window(s, now))
            trace.points.push_back({Seconds(p.age), p.value});
        traces.push_back(std::move(trace));
    }
    historyStrip->SetTraces(std::move(traces));
}

void MidiMainFrame::OnHistoryPause(wxCommandEvent& event)
{
    // Resumed: the present at once, even when nothing moves any more.
    if (!event.IsChecked())
        UpdateHistoryStrip(true);
}

void MidiMainFrame::OnHistoryTimer(wxTimerEvent&)
{
    if (!monitor->History().Moving(monitor->Clock().Now())) {
        historyTimer.Stop();
        // The last picture: the end has scrolled out.
        UpdateHistoryStrip(true);
        return;
    }
    UpdateHistoryStrip();
    // The summary is shown a few times a second at most; the strip's steps catch it up with the
    // last readings once they stop coming.
    ShowSummary();
}
