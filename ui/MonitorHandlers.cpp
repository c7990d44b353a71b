// Monitor mode and the connection watch as the window shows them: the monitor (session/Monitor)
// takes the readings and decides; the window says what happened in its words, places the newest
// reading of each sensor as a marker on its curve and runs the timers.
#include "link/LogTexts.h"
#include "plot/tfPlot.h"
#include "ui/CalibrationDialog.h"
#include "ui/GtkAccess.h"
#include "ui/MidiMainFrame.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>

namespace {
// A HID controller is asked for its readings this often while monitor mode is on.
constexpr int HID_POLL_MS = 50;
constexpr int WATCH_MS = 1000;
} // namespace

void MidiMainFrame::OnToggleMonitor(wxCommandEvent&)
{
    if (monitor->Enabled()) {
        monitor->Disable();
        monitorTimer.Stop();
        KeepWatching();
        ScrollHistory();
        ShowSummary(true);
        wxLogMessage("Monitor disabled");
        SetStatusText("Ready", 0);
        return;
    }

    std::string error;
    switch (monitor->Enable(error)) {
    case MonitorStart::Enabled:
        KeepWatching();
        ShowSummary(true);
        if (monitor->Polled())
            monitorTimer.Start(HID_POLL_MS, wxTIMER_CONTINUOUS);
        SetStatusText("Monitor enabled", 0);
        if (monitor->Polled())
            wxLogMessage("Monitor enabled");
        else
            wxLogMessage("%s", wxString::FromUTF8(MonitorEnabledText(monitor->Backend())));
        return;
    case MonitorStart::NoMidiSystem:
        wxLogMessage("Error: failed to enable monitor");
        wxLogMessage("%s", wxString::FromUTF8(error));
        return;
    case MonitorStart::NotFound:
        if (!error.empty())
            wxLogMessage("%s", wxString::FromUTF8(error));
        LogControllerNotFound();
        return;
    case MonitorStart::OpenFailed:
        wxLogMessage("Error: failed to enable monitor");
        wxLogMessage("Another program may be already using the controller. If this is "
                     "the case, please close it and try again ");
        return;
    }
}

void MidiMainFrame::OnUpdateMonitorButton(wxUpdateUIEvent& event)
{
    event.SetText(monitor->Enabled() ? "Disable &Monitor" : "Enable &Monitor");
}

void MidiMainFrame::WakeMonitor()
{
    // On the MIDI thread; the monitor asks once until the readings are taken. They are taken
    // when the event loop has drawn and handled what was waiting, so that a flood of readings
    // costs one take per turn of the loop and never keeps the window from drawing.
    monitorWake = true;
    wxWakeUpIdle();
}

void MidiMainFrame::OnMonitorIdle(wxIdleEvent& event)
{
    event.Skip();
    if (monitorWake.exchange(false))
        TakeReadings();
}

void MidiMainFrame::TakeReadings()
{
    monitor->Take(monitorTake);
    if (monitorTake.portsChanged) {
        // The MIDI system said that ports came or went: the watch looks now, not in a second.
        monitor->Watch();
        KeepWatching();
    }
    if (monitorTake.malformed)
        wxLogMessage("%s", wxString::FromUTF8(MalformedInputText(DeviceNameUtf8())));
    if (monitorTake.foreignHint)
        ReportForeignReadings(monitorTake.foreignMessage);
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (monitorTake.latestReading[size_t(s)] >= 0)
            ShowMonitorValue(s, unsigned(monitorTake.latestReading[size_t(s)]));
    if (monitorTake.any()) {
        UpdateHistoryStrip();
        ScrollHistory();
        ShowSummary();
    }
}

void MidiMainFrame::KeepWatching()
{
    if (monitor->WatchesByClock())
        watchTimer.Start(WATCH_MS, wxTIMER_ONE_SHOT);
    else
        watchTimer.Stop();
}

void MidiMainFrame::ShowMonitorLost(const char* line)
{
    monitorTimer.Stop();
    ScrollHistory();
    ShowSummary(true);
    wxLogMessage("%s", line);
    SetStatusText("Ready", 0);
}

void MidiMainFrame::ShowWatchOutcome(WatchOutcome outcome)
{
    switch (outcome) {
    case WatchOutcome::Nothing:
    case WatchOutcome::Reopened:
        break;
    case WatchOutcome::LostAfterError:
        wxLogMessage("Error communicating with controller");
        ShowMonitorLost("Controller disconnected. Monitor mode disabled");
        break;
    case WatchOutcome::Lost:
        ShowMonitorLost("Controller disconnected. Monitor mode disabled");
        break;
    case WatchOutcome::HidGone:
        wxLogMessage("Controller disconnected");
        SetStatusText("Ready", 0);
        break;
    case WatchOutcome::HidGoneMonitoring:
        wxLogMessage("Controller disconnected");
        ShowMonitorLost("Monitor mode disabled");
        break;
    case WatchOutcome::HidBack:
        wxLogMessage("Controller connected");
        break;
    case WatchOutcome::Resumed:
        if (monitor->Polled())
            monitorTimer.Start(HID_POLL_MS, wxTIMER_CONTINUOUS);
        SetStatusText("Monitor enabled", 0);
        wxLogMessage("Controller back. Monitor enabled");
        break;
    }
}

void MidiMainFrame::OnTimer(wxTimerEvent& event)
{
    const int id = event.GetId();
    if (id == ID_TIMER_UPLOAD) {
        UploadSettings();
    } else if (id == ID_TIMER_MONITOR) {
        // Only a HID controller is polled; a failed query is the watch's to judge.
        monitor->PollHid();
        TakeReadings();
    } else if (id == ID_TIMER_WATCH) {
        monitor->Watch(); // its findings come to ShowWatchOutcome
        KeepWatching();
    } else if (id >= ID_TIMER_MARKER0 && id <= ID_TIMER_MARKER3) {
        plot->HideMarker(id - ID_TIMER_MARKER0);
        SetAccessibleName(plot, PlotAccessibleName(*plot));
    }
}

void MidiMainFrame::ShowMonitorValue(int sensor, unsigned value)
{
    if (sensor < 0 || sensor >= SENSOR_COUNT || !session->SensorPresent(sensor))
        return;
    if (calibrationDialog) {
        // Raw readings of the calibration's table: not a place on the window's curves.
        calibrationDialog->AddReading(sensor, value);
        KeepWatching();
        return;
    }
    int series = 0;
    for (int s = 0; s < sensor; ++s)
        if (session->SensorPresent(s))
            ++series;
    const MarkerLocation where = LocateReading(session->OutputTable(sensor), value);
    plot->SetMarker(where.point, where.fraction, series);
    SetAccessibleName(plot, PlotAccessibleName(*plot));
    markerTimer[sensor].Start(where.hideAfterMs, wxTIMER_ONE_SHOT);
    KeepWatching();
}

void MidiMainFrame::ReportForeignReadings(const MonitorEvent& message)
{
    wxLogMessage("%s", wxString::FromUTF8(ForeignReadingsHint(session->DeviceNameUtf8(),
                                                              message.bytes.data(), message.length,
                                                              session->RoutingOf(0))));
}
