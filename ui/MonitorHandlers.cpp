// Monitor mode and the connection watch: live readings from the controller, shown as markers on
// the curves, and noticing when the controller goes away or comes back.
#include "link/LogTexts.h"
#include "link/MonitorInput.h"
#include "link/PortDiscovery.h"
#include "plot/tfPlot.h"
#include "ui/CalibrationDialog.h"
#include "ui/GtkAccess.h"
#include "ui/MidiMainFrame.h"

#include <wx/log.h>

#include <wx/time.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace {
constexpr int ATTEMPTS = 3;
constexpr int MONITOR_POLL_MS = 50;
constexpr int WATCH_MS = 1000;
constexpr int FOREIGN_READINGS_MS = 1000;
// Readings kept for the history between two polls, per sensor: far more than a controller sends
// in 50 ms; beyond it the newest reading still reaches the marker.
constexpr size_t PENDING_READINGS_MAX = 512;

void Sleep100ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
} // namespace

void MidiMainFrame::OpenMonitorPort(unsigned port)
{
    // Opening, closing and opening again is what makes some drivers deliver reliably after a
    // port was used by another client.
    monitorPortName.clear();
    const std::string name = midiIn->ports().name(port);
    midiIn->openPort(port, INPUT_PORT_NAME);
    Sleep100ms();
    midiIn->closePort();
    Sleep100ms();
    midiIn->openPort(port, INPUT_PORT_NAME);
    monitorPortName = name;
}

int MidiMainFrame::FindMonitorPort()
{
    // Through the input object's own port list: no client of its own, and the number is the one
    // that object opens.
    try {
        return LookupPort(*midiSystem, midiIn->ports(), session->DeviceNameUtf8(),
                          session->DevicePathUtf8());
    } catch (const std::exception& e) {
        wxLogMessage("%s", wxString::FromUTF8(e.what()));
    }
    return -1;
}

bool MidiMainFrame::MonitorPortPresent()
{
    // The port list only: the open port, and whatever is on its way through it, stay as they are.
    return InputPortStillThere(*midiSystem, *midiIn, session->DeviceNameUtf8(),
                               session->DevicePathUtf8(), monitorPortName);
}

void MidiMainFrame::ReleaseMonitorInput()
{
    monitorPortName.clear();
    if (!midiIn)
        return;
    midiIn->cancelCallback();
    midiIn->closePort();
    midiIn.reset();
}

void MidiMainFrame::OnToggleMonitor(wxCommandEvent&)
{
    if (monitorEnabled) {
        monitorEnabled = false;
        if (hidPath.empty())
            ReleaseMonitorInput();
        monitorTimer.Stop();
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            wxMutexLocker lock(readingLock[s]);
            latestReading[s] = -1;
            pendingReadings[s].clear();
        }
        EndReadings();
        wxLogMessage("Monitor disabled");
        SetStatusText("Ready", 0);
        return;
    }

    if (!hidPath.empty()) {
        SensorQueryReply reply;
        if (hidDevice && QuerySensors(*hidDevice, reply)) {
            monitorEnabled = true;
            monitorTimer.Start(MONITOR_POLL_MS, wxTIMER_CONTINUOUS);
            SetStatusText("Monitor enabled", 0);
            wxLogMessage("Monitor enabled");
        } else {
            hidDevice.reset();
            LogControllerNotFound();
        }
        return;
    }

    // The input client exists only while monitor mode is on: an idle program has no MIDI
    // thread to wake.
    if (!midiIn) {
        try {
            midiIn = midiSystem->makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE);
            midiIn->setCallback(&MidiMainFrame::OnMidiInput, this);
            midiInError.clear();
        } catch (const std::exception& e) {
            midiInError = wxString::FromUTF8(e.what());
        }
    }
    if (!midiIn) {
        // No MIDI system can be reached.
        wxLogMessage("Error: failed to enable monitor");
        wxLogMessage("%s", midiInError);
        return;
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const int port = FindMonitorPort();
        if (port < 0) {
            LogControllerNotFound();
            ReleaseMonitorInput();
            return;
        }
        try {
            OpenMonitorPort(static_cast<unsigned>(port));
        } catch (const std::exception&) {
            if (attempt == ATTEMPTS - 1) {
                wxLogMessage("Error: failed to enable monitor");
                wxLogMessage("Another program may be already using the controller. If this is "
                             "the case, please close it and try again ");
                ReleaseMonitorInput();
            }
            continue;
        }
        monitorEnabled = true;
        monitorTimer.Start(MONITOR_POLL_MS, wxTIMER_CONTINUOUS);
        SetStatusText("Monitor enabled", 0);
        wxLogMessage("%s", wxString::FromUTF8(MonitorEnabledText(midiIn->backend())));
        return;
    }
}

void MidiMainFrame::OnUpdateMonitorButton(wxUpdateUIEvent& event)
{
    event.SetText(monitorEnabled ? "Disable &Monitor" : "Enable &Monitor");
}

void MidiMainFrame::OnMidiInput(double, std::vector<unsigned char>* message, void* userData)
{
    auto* frame = static_cast<MidiMainFrame*>(userData);
    if (!frame || !message || !frame->monitorEnabled)
        return;
    MonitorRouting routing[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        routing[s] = MonitorRouting::unpack(frame->monitorRouting[s]);
    const MonitorReading reading = ClassifyMidiInput(message->data(), message->size(), routing);
    if (reading.sensor < 0) {
        if (IsForeignReading(message->data(), message->size(), routing)) {
            unsigned packed = 0;
            for (size_t i = 0; i < message->size() && i < 3; ++i)
                packed |= unsigned((*message)[i]) << (8 * i);
            frame->lastForeignMessage = packed | unsigned(message->size()) << 24;
            ++frame->foreignReadings;
        }
        return;
    }
    // Stamped here, as it arrives: the poll would put up to 50 ms between readings that came
    // together.
    const ReadingHistory::TimePoint when = ReadingHistory::Clock::now();
    wxMutexLocker lock(frame->readingLock[reading.sensor]);
    frame->latestReading[reading.sensor] = reading.value;
    std::vector<TimedReading>& pending = frame->pendingReadings[reading.sensor];
    if (pending.size() < PENDING_READINGS_MAX)
        pending.push_back({when, reading.value});
}

void MidiMainFrame::OnTimer(wxTimerEvent& event)
{
    const int id = event.GetId();
    if (id == ID_TIMER_UPLOAD) {
        UploadSettings();
    } else if (id == ID_TIMER_MONITOR) {
        if (hidDevice) {
            SensorQueryReply reply;
            if (QuerySensors(*hidDevice, reply)) {
                const ReadingHistory::TimePoint now = ReadingHistory::Clock::now();
                for (int s = 0; s < SENSOR_COUNT; ++s)
                    if (reply.hasReading(s)) {
                        RecordReading(s, int(reply.reading(s)), now);
                        ShowMonitorValue(s, reply.reading(s));
                    }
            }
            UpdateHistoryStrip();
            return;
        }
        bool matched = false;
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            int value;
            // The readings since the last poll leave through a buffer that keeps its room, so
            // that the MIDI thread does not allocate.
            std::vector<TimedReading> taken;
            taken.reserve(PENDING_READINGS_MAX);
            {
                wxMutexLocker lock(readingLock[s]);
                value = latestReading[s];
                latestReading[s] = -1;
                taken.swap(pendingReadings[s]);
            }
            for (const TimedReading& r : taken)
                RecordReading(s, r.value, r.when);
            if (value >= 0) {
                matched = true;
                ShowMonitorValue(s, static_cast<unsigned>(value));
            }
        }
        // Readings for no sensor, and none for ours, for about a second: the controller holds
        // other settings than the window's.
        const unsigned foreign = foreignReadings.exchange(0);
        const wxLongLong now = wxGetLocalTimeMillis();
        if (matched || foreign == 0) {
            if (matched)
                foreignSince = -1;
        } else if (foreignSince < 0) {
            foreignSince = now;
        } else if (now - foreignSince >= FOREIGN_READINGS_MS) {
            foreignSince = -1;
            ReportForeignReadings();
        }
        UpdateHistoryStrip();
    } else if (id == ID_TIMER_WATCH) {
        watchTimer.Start(WATCH_MS, wxTIMER_ONE_SHOT);
        if (hidDevice) {
            SensorQueryReply reply;
            if (!QuerySensors(*hidDevice, reply)) {
                hidDevice.reset();
                wxLogMessage("Controller disconnected");
                SetStatusText("Ready", 0);
                if (monitorEnabled) {
                    monitorTimer.Stop();
                    monitorEnabled = false;
                    EndReadings();
                    wxLogMessage("Monitor mode disabled");
                }
                // The controller went with its HID interface: what it held went with it.
                session->NotePresence(false);
            } else if (session->Holds() == ControllerHolds::NotPluggedIn) {
                // Its MIDI ports may show up a little after the HID interface.
                if (session->CheckPresence())
                    foreignHintGiven = false;
            }
        } else if (!hidPath.empty()) {
            hidDevice = hidApi->open(hidPath.ToStdString(wxConvUTF8));
            if (hidDevice) {
                wxLogMessage("Controller connected");
                if (session->CheckPresence())
                    foreignHintGiven = false; // a new plug-in
            }
        } else if (monitorEnabled && midiIn) {
            // A second without readings: a player who pauses, or a controller that went away.
            // Only a port that is gone is worth the reconnection.
            if (!MonitorPortPresent())
                StopMonitorOnDisconnect();
            else
                session->NotePresence(true);
        } else if (session->HasController()) {
            // Presence follows the controller with monitor mode off too.
            const bool wasAway = session->Holds() == ControllerHolds::NotPluggedIn;
            if (session->CheckPresence() && wasAway)
                foreignHintGiven = false; // a new plug-in
        }
    } else if (id >= ID_TIMER_MARKER0 && id <= ID_TIMER_MARKER3) {
        plot->HideMarker(id - ID_TIMER_MARKER0);
        SetAccessibleName(plot, PlotAccessibleName(*plot));
    }
}

// The controller's input port went away while monitoring: reopen it where it is now, or give up.
void MidiMainFrame::StopMonitorOnDisconnect()
{
    midiIn->closePort();
    monitorTimer.Stop();
    monitorEnabled = false;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const int port = FindMonitorPort();
        if (port < 0)
            continue;
        try {
            OpenMonitorPort(static_cast<unsigned>(port));
        } catch (const std::exception&) {
            if (attempt == ATTEMPTS - 1)
                wxLogMessage("Error communicating with controller");
            continue;
        }
        monitorEnabled = true;
        monitorTimer.Start(MONITOR_POLL_MS, wxTIMER_CONTINUOUS);
        return;
    }
    ReleaseMonitorInput();
    EndReadings();
    wxLogMessage("Controller disconnected. Monitor mode disabled");
    SetStatusText("Ready", 0);
    session->NotePresence(false);
}

void MidiMainFrame::ShowMonitorValue(int sensor, unsigned value)
{
    if (sensor < 0 || sensor >= SENSOR_COUNT || !session->SensorPresent(sensor))
        return;
    if (calibrationDialog) {
        // Raw readings of the calibration's table: not a place on the window's curves.
        calibrationDialog->AddReading(sensor, value);
        watchTimer.Start(WATCH_MS, wxTIMER_ONE_SHOT);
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
    watchTimer.Start(WATCH_MS, wxTIMER_ONE_SHOT);
}

void MidiMainFrame::ReportForeignReadings()
{
    session->NoteForeignReadings();
    if (foreignHintGiven)
        return;
    foreignHintGiven = true;
    const unsigned packed = lastForeignMessage;
    const unsigned char bytes[3] = {static_cast<unsigned char>(packed & 0xFF),
                                    static_cast<unsigned char>(packed >> 8 & 0xFF),
                                    static_cast<unsigned char>(packed >> 16 & 0xFF)};
    const size_t length = std::min<size_t>(packed >> 24, 3);
    wxLogMessage("%s", wxString::FromUTF8(ForeignReadingsHint(session->DeviceNameUtf8(), bytes,
                                                              length, session->RoutingOf(0))));
}
