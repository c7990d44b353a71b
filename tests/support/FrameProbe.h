// Lets tests look inside the main window and its session: their members are private to
// everything but their own code.
#pragma once

#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

struct FrameProbe
{
    MidiMainFrame& f;

    wxConfigBase& config() { return *f.config; }
    wxPanel* mainPanel() { return f.mainPanel; }
    wxNotebook* notebook() { return f.notebook; }
    wxPanel* sensorPage(int s) { return f.sensorPages[s]; }
    wxTextCtrl* logText() { return f.logText; }
    wxString log() { return f.logText->GetValue(); }
    wxSlider* slider(int s, int k) { return f.sliders[s][k]; }
    wxTextCtrl* field(int s, int k) { return f.settingFields[s][k]; }
    wxButton* permanentButton() { return f.permanentButton; }
    wxButton* monitorButton() { return f.monitorButton; }
    tfPlot* plot() { return f.plot; }
    HistoryStrip* historyStrip() { return f.historyStrip; }
    wxStaticText* summaryText() { return f.summaryText; }
    ReadingHistory& readingHistory() { return f.monitor->history; }
    Monitor& monitor() { return *f.monitor; }
    wxTimer& historyTimer() { return f.historyTimer; }
    Session& session() { return *f.session; }
    const int* outputTable(int s) { return f.session->outputTable[s]; }
    int attackFilterValue(int s) { return f.session->attackFilterValue[s]; }
    int decayFilterValue(int s) { return f.session->decayFilterValue[s]; }
    bool monitorEnabled() { return f.monitor->Enabled(); }
    bool& aftertouchWarningArmed() { return f.session->aftertouchWarningArmed; }
    bool& pitchBendWarningArmed() { return f.session->pitchBendWarningArmed; }
    bool& filterWarningArmed() { return f.session->filterWarningArmed; }
    bool& sensorPresent(int s) { return f.session->sensorPresent[s]; }
    wxTimer& uploadTimer() { return f.uploadTimer; }
    // The start-up upload, which waits for the window to be mapped, does not go by itself.
    void holdStartupUpload() { f.startupUploadWaits = false; }
    wxTimer& monitorTimer() { return f.monitorTimer; }
    wxTimer& watchTimer() { return f.watchTimer; }
    wxTimer& markerTimer(int i) { return f.markerTimer[i]; }
    int& midiChannel(int s) { return f.session->data.routing[s].channel; }
    int& midiCc(int s) { return f.session->data.routing[s].cc; }
    int& midiMessage(int s) { return f.session->data.routing[s].message; }
    int& midiTs(int s) { return f.session->data.routing[s].ts; }
    wxString& deviceName() { return f.session->deviceName; }
    wxString& devicePath() { return f.session->devicePath; }
    wxString hidPath() { return wxString::FromUTF8(f.monitor->HidPath()); }
    bool hidOpen() { return f.monitor->HidOpen(); }
    bool hasMidiIn() { return f.monitor->HasInput(); }
    void publishRouting() { f.PublishMonitorRouting(); }
    // After routing values were set through midiChannel() and the others: the boxes show them.
    void showRouting() { f.OnSessionSettingsChanged(); }
    // The save command after its dialog.
    bool savePresetTo(const wxString& path) { return f.SavePresetTo(path); }

    wxComboBox* combo(int s, int baseId)
    {
        return dynamic_cast<wxComboBox*>(f.FindWindow(baseId + SENSOR_ID_STRIDE * s));
    }

    // Moves a slider as the user would: sets the value and sends the slider event.
    void moveSlider(int s, int k, int value)
    {
        wxSlider* sl = f.sliders[s][k];
        sl->SetValue(value);
        wxCommandEvent event(wxEVT_SLIDER, sl->GetId());
        event.SetEventObject(sl);
        event.SetInt(value);
        sl->GetEventHandler()->ProcessEvent(event);
    }

    // Chooses an item of a routing box as the user would.
    void choose(int s, int baseId, int item)
    {
        wxComboBox* box = combo(s, baseId);
        box->SetSelection(item);
        wxCommandEvent event(wxEVT_COMBOBOX, box->GetId());
        event.SetEventObject(box);
        event.SetInt(item);
        box->GetEventHandler()->ProcessEvent(event);
    }

    void click(int id)
    {
        wxCommandEvent event(wxEVT_BUTTON, id);
        f.GetEventHandler()->ProcessEvent(event);
    }
    void menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        f.GetEventHandler()->ProcessEvent(event);
    }
    // A check item of a menu chosen as the user would: its check mark turns to `checked`.
    void checkMenu(int id, bool checked)
    {
        f.GetMenuBar()->Check(id, checked);
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetInt(checked ? 1 : 0);
        f.GetEventHandler()->ProcessEvent(event);
    }
    void fireHistoryTimer()
    {
        wxTimerEvent timerEvent(f.historyTimer);
        f.OnHistoryTimer(timerEvent);
    }
    void fireTimer(int id)
    {
        if (id == ID_TIMER_HISTORY) {
            wxTimerEvent timerEvent(f.historyTimer);
            f.OnHistoryTimer(timerEvent);
            return;
        }
        wxTimer* timer = nullptr;
        if (id == ID_TIMER_UPLOAD)
            timer = &f.uploadTimer;
        else if (id == ID_TIMER_MONITOR)
            timer = &f.monitorTimer;
        else if (id == ID_TIMER_WATCH)
            timer = &f.watchTimer;
        else
            timer = &f.markerTimer[id - ID_TIMER_MARKER0];
        wxTimerEvent timerEvent(*timer);
        f.OnTimer(timerEvent);
    }
};
