// The main window: construction, layout, the message log, About, Exit and destruction.
#include "ui/MidiMainFrame.h"

#include "app/BuildConfig.h"
#include "link/LogTexts.h"
#include "link/MonitorInput.h"
#include "link/StoredSettings.h"
#include "model/Routing.h"
#include "model/SettingUnits.h"
#include "plot/HistoryStrip.h"
#include "plot/tfPlot.h"
#include "presets/PresetLibrary.h"
#include "session/FollowInputs.h"
#include "session/SetListFollower.h"
#include "store/ConfigStore.h"
#include "ui/AppIcon.h"
#include "ui/GtkAccess.h"
#include "ui/GtkWindowing.h"
#include "ui/MidiValidator.h"
#include "ui/WhenMapped.h"

#include <RtMidi.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/gbsizer.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

const char* const APP_TITLE = "Morvaline MIDI Breath Controller";
const char* const APP_INTERNAL_NAME = "MVLMidiBreathCtrl";

namespace {
// The notice published with RtMidi, whole: its licence asks for it in every copy.
const char* const RTMIDI_NOTICE =
    "RtMidi: realtime MIDI i/o C++ classes\n"
    "Copyright (c) 2003-2021 Gary P. Scavone\n\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
    "software and associated documentation files (the \"Software\"), to deal in the Software "
    "without restriction, including without limitation the rights to use, copy, modify, merge, "
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
    "to whom the Software is furnished to do so, subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\n\n"
    "Any person wishing to distribute modifications to the Software is asked to send the "
    "modifications to the original developer so that they can be incorporated into the "
    "canonical version. This is, however, not a binding provision of this license.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

constexpr int CONTROL_WIDTH = 150;
constexpr int GAP = 5;
constexpr int LOG_HEIGHT = 80; // where the font cannot be measured
constexpr int LOG_LINES = 4;

// What the toolkit reports while the configuration file is read (a malformed line, a character
// it cannot decode), kept until the message log exists.
class PendingLog : public wxLog
{
public:
    struct Record
    {
        wxLogLevel level;
        wxString text;
    };
    std::vector<Record> records;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        records.push_back({level, text});
    }
};

// The message log's target: each message a line at the end of the log, and that line brought
// into view. The text control scrolls along by itself only while its view is exactly at the end;
// once the user has scrolled, or a line arrived while the view was catching up, new lines landed
// below the visible part and the user saw nothing happen.
// The log keeps its last LOG_KEEP_LINES lines, so that a flood of messages cannot make every
// later line slower to add; the oldest go in batches, not one at every new line.
class LogToTextCtrl : public wxLogTextCtrl
{
public:
    static constexpr long LOG_KEEP_LINES = 4000;
    static constexpr long LOG_TRIM_BATCH = 500;

    explicit LogToTextCtrl(wxTextCtrl* text) : wxLogTextCtrl(text), text(text) {}

protected:
    void DoLogText(const wxString& message) override
    {
        wxLogTextCtrl::DoLogText(message);
        lines += 1 + static_cast<long>(message.Freq('\n'));
        if (lines > LOG_KEEP_LINES + LOG_TRIM_BATCH) {
            const long excess = lines - LOG_KEEP_LINES;
            const long end = text->XYToPosition(0, excess);
            if (end > 0) {
                text->Remove(0, end);
                lines -= excess;
            }
        }
        // While the window is frozen the control remembers this and scrolls when it thaws.
        text->ShowPosition(text->GetLastPosition());
    }

private:
    wxTextCtrl* text;
    long lines = 0; // in the control, counted as they are added
};

// A 15 x 10 tab image: a 2-pixel line across the middle in the sensor's colour, black masked.
wxBitmap TabImage(const wxColour& colour)
{
    wxBitmap bitmap(15, 10);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(colour, 2));
    dc.DrawLine(0, 5, 15, 5);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(MidiMainFrame, wxFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(MidiMainFrame, wxFrame)
    EVT_CHAR_HOOK(MidiMainFrame::OnCharHook)
    EVT_NOTEBOOK_PAGE_CHANGED(ID_NOTEBOOK, MidiMainFrame::OnPageChanged)
    EVT_CLOSE(MidiMainFrame::OnClose)
    EVT_MENU(wxID_OPEN, MidiMainFrame::OnLoadPreset)
    EVT_BUTTON(wxID_OPEN, MidiMainFrame::OnLoadPreset)
    EVT_MENU(wxID_SAVE, MidiMainFrame::OnSavePreset)
    EVT_BUTTON(wxID_SAVE, MidiMainFrame::OnSavePreset)
    EVT_MENU(ID_SELECT_CONTROLLER, MidiMainFrame::OnSelectController)
    EVT_MENU(ID_SEND_SETTINGS, MidiMainFrame::OnSendSettings)
    EVT_MENU(ID_TAKE_CONTROLLER_SETTINGS, MidiMainFrame::OnTakeControllerSettings)
    EVT_UPDATE_UI(ID_TAKE_CONTROLLER_SETTINGS, MidiMainFrame::OnUpdateTakeControllerSettings)
    EVT_MENU(ID_SEND_WHEN_PLUGGED_IN, MidiMainFrame::OnSendWhenPluggedIn)
    EVT_MENU(ID_CALIBRATE, MidiMainFrame::OnCalibrate)
    EVT_MENU(ID_KEEP_CALIBRATION, MidiMainFrame::OnKeepCalibration)
    EVT_MENU(ID_SET_LIST, MidiMainFrame::OnSetList)
    EVT_MENU(ID_FOLLOW_SET_LIST, MidiMainFrame::OnFollowSetList)
    EVT_MENU(wxID_EXIT, MidiMainFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, MidiMainFrame::OnAbout)
    EVT_MENU(ID_DIAGNOSE_CONNECTION, MidiMainFrame::OnDiagnoseConnection)
    EVT_BUTTON(ID_MAKE_PERMANENT, MidiMainFrame::OnMakePermanent)
    EVT_BUTTON(ID_RESET_SENSITIVITY, MidiMainFrame::OnResetSensitivity)
    EVT_BUTTON(ID_RESET_SENSITIVITY + SENSOR_ID_STRIDE, MidiMainFrame::OnResetSensitivity)
    EVT_BUTTON(ID_MONITOR, MidiMainFrame::OnToggleMonitor)
    EVT_UPDATE_UI(ID_MONITOR, MidiMainFrame::OnUpdateMonitorButton)
    EVT_TIMER(ID_TIMER_UPLOAD, MidiMainFrame::OnTimer)
    EVT_TIMER(ID_TIMER_MONITOR, MidiMainFrame::OnTimer)
    EVT_TIMER(ID_TIMER_WATCH, MidiMainFrame::OnTimer)
    EVT_TIMER(ID_TIMER_MARKER0, MidiMainFrame::OnTimer)
    EVT_TIMER(ID_TIMER_MARKER1, MidiMainFrame::OnTimer)
    EVT_TIMER(ID_TIMER_MARKER2, MidiMainFrame::OnTimer)
    EVT_TIMER(ID_TIMER_MARKER3, MidiMainFrame::OnTimer)
    EVT_COMMAND_RANGE(ID_SLIDER_FIRST, ID_SLIDER_FIRST + SETTING_COUNT - 1, wxEVT_SLIDER,
                      MidiMainFrame::OnSettingChanged)
    EVT_COMMAND_RANGE(ID_SLIDER_FIRST + SENSOR_ID_STRIDE,
                      ID_SLIDER_FIRST + SENSOR_ID_STRIDE + SETTING_COUNT - 1, wxEVT_SLIDER,
                      MidiMainFrame::OnSettingChanged)
    EVT_COMBOBOX(ID_MIDI_CC, MidiMainFrame::OnRoutingChanged)
    EVT_COMBOBOX(ID_MIDI_MESSAGE, MidiMainFrame::OnRoutingChanged)
    EVT_COMBOBOX(ID_MIDI_CHANNEL, MidiMainFrame::OnRoutingChanged)
    EVT_COMBOBOX(ID_MIDI_CC + SENSOR_ID_STRIDE, MidiMainFrame::OnRoutingChanged)
    EVT_COMBOBOX(ID_MIDI_MESSAGE + SENSOR_ID_STRIDE, MidiMainFrame::OnRoutingChanged)
    EVT_COMBOBOX(ID_MIDI_CHANNEL + SENSOR_ID_STRIDE, MidiMainFrame::OnRoutingChanged)
    EVT_UPDATE_UI(ID_MIDI_CC, MidiMainFrame::OnCcComboUpdateUI)
    EVT_UPDATE_UI(ID_MIDI_CC + SENSOR_ID_STRIDE, MidiMainFrame::OnCcComboUpdateUI)
    EVT_MENU(wxID_UNDO, MidiMainFrame::OnUndo)
    EVT_MENU(wxID_REDO, MidiMainFrame::OnRedo)
    EVT_UPDATE_UI(wxID_UNDO, MidiMainFrame::OnUpdateUndoRedo)
    EVT_UPDATE_UI(wxID_REDO, MidiMainFrame::OnUpdateUndoRedo)
    EVT_MENU_RANGE(wxID_FILE1, wxID_FILE1 + RECENT_PRESET_LIMIT - 1, MidiMainFrame::OnRecentPreset)
    EVT_MENU_RANGE(ID_STARTER_PRESET_FIRST, ID_STARTER_PRESET_FIRST + STARTER_PRESET_MAX - 1,
                   MidiMainFrame::OnStarterPreset)
wxEND_EVENT_TABLE()
    // clang-format on

    MidiMainFrame::MidiMainFrame()
    : midiSystem(&DefaultMidiSystem()), hidApi(&DefaultHidApi()),
      monitorClock(&SteadyMonitorClock())
{
}

MidiMainFrame::MidiMainFrame(const wxString& title, MidiSystem& midi, HidApi& hid,
                             MonitorClock& clock)
    : midiSystem(&midi), hidApi(&hid), monitorClock(&clock)
{
    Build(title);
}

void MidiMainFrame::Build(const wxString& title)
{
    // 1. The frame window.
    Create(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE);
    // The toolkit would realise the window and hold back showing it until the window manager
    // tells the size of its frame. Under a window manager GTK then lays the controls out once at
    // a size of one pixel (criticals on standard error) and the manager no longer takes the place
    // the window asks for. The frame is measured once the window is on the screen instead.
    m_deferShow = false;

    // 2. Members: the configuration store (the user's file under the XDG configuration
    //    directory, the machine-wide file as a read-only fallback) and the timers. The monitor's
    //    input object is made when monitor mode is switched on.
    PendingLog configMessages;
    {
        wxLog* previous = wxLog::SetActiveTarget(&configMessages);
        config = OpenConfigStore();
        wxLog::SetActiveTarget(previous);
    }
    // The store's writes never wait on this thread for another program that holds the file's
    // lock: a write held back is tried again a little later.
    SetConfigLockWait(*config, std::chrono::milliseconds(0), [this] { RetryConfigWrite(); });
    session = std::make_unique<Session>(*config, *midiSystem);
    session->AddListener(this);
    monitor = std::make_unique<Monitor>(*session, *midiSystem, *hidApi, *monitorClock);
    monitor->SetWaker(this);
    Bind(wxEVT_IDLE, &MidiMainFrame::OnMonitorIdle, this);
    monitor->SetReporter([this](WatchOutcome outcome) { ShowWatchOutcome(outcome); });
    uploadTimer.SetOwner(this, ID_TIMER_UPLOAD);
    monitorTimer.SetOwner(this, ID_TIMER_MONITOR);
    watchTimer.SetOwner(this, ID_TIMER_WATCH);
    for (int i = 0; i < MARKER_TIMER_COUNT; ++i)
        markerTimer[i].SetOwner(this, ID_TIMER_MARKER0 + i);
    midiSystem->prepare(); // the controller is looked up once the controls are built

    // 3. Icon: set once the window is seen (OnFirstMapped).

    // 4. Menus and status bar.
    auto* fileMenu = new wxMenu;
    fileMenu->Append(wxID_OPEN, "&Load Preset", "Load preset");
    fileMenu->Append(wxID_SAVE, "&Save Preset", "Save preset");
    AddPresetLibraryMenus(fileMenu, 2);
    fileMenu->AppendCheckItem(ID_KEEP_CALIBRATION, "&Keep my calibration when loading",
                              "A loaded preset keeps the Sensor Min and Max you calibrated");
    fileMenu->Check(ID_KEEP_CALIBRATION, session->KeepCalibration());
    fileMenu->Append(ID_SET_LIST, wxString::FromUTF8("Se&t list\u2026"),
                     "The presets of a show, each chosen by a program change or a footswitch");
    fileMenu->AppendCheckItem(ID_FOLLOW_SET_LIST, "&Follow set list",
                              "Send each song's preset as the set list's messages arrive");
    fileMenu->Append(ID_SELECT_CONTROLLER, "S&elect Controller", "Select controller");
    fileMenu->Append(wxID_EXIT, "E&xit", "Quit this program");
    auto* controllerMenu = new wxMenu;
    controllerMenu->Append(ID_SEND_SETTINGS, "&Send settings to controller\tCtrl+U",
                           "Send the settings shown to the controller now");
    controllerMenu->Append(ID_TAKE_CONTROLLER_SETTINGS, "&Take the controller's settings",
                           "Show the settings another program sent to the controller, as one "
                           "undo step");
    controllerMenu->AppendCheckItem(
        ID_SEND_WHEN_PLUGGED_IN, "Send settings when &plugged in",
        "Send the settings shown whenever the controller is plugged in");
    controllerMenu->Check(ID_SEND_WHEN_PLUGGED_IN, session->SendWhenPluggedIn());
    controllerMenu->Append(ID_CALIBRATE, wxString::FromUTF8("&Calibrate\u2026"),
                           "Set Sensor Min and Max from how you rest, play and blow or bite");
    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_DIAGNOSE_CONNECTION, wxString::FromUTF8("&Diagnose connection\u2026"),
                     "Look at why the controller is or is not found, and what to do");
    helpMenu->Append(wxID_ABOUT, "&About...", "Show about dialog");
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    menuBar->Append(BuildEditMenu(), "&Edit");
    menuBar->Append(BuildViewMenu(), "&View");
    menuBar->Append(controllerMenu, "&Controller");
    menuBar->Append(helpMenu, "&Help");
    SetMenuBar(menuBar);
    PressClosedMenuItemsAfterTheCall();
    CreateStatusBar(2);
    SetAccessibleRole(GetStatusBar(), AccessibleRole::StatusBar);

    // 5. The panel validates and transfers data recursively, so that the routing boxes on the
    //    notebook pages take part; children inherit the style.
    mainPanel = new wxPanel;
    mainPanel->SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    mainPanel->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                      wxTAB_TRAVERSAL | wxNO_BORDER);

    // 6. Plot.
    plot = new tfPlot(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Sensitivity");
    SetAccessibleRole(plot, AccessibleRole::Chart);
    SetAccessibleName(plot, PlotAccessibleName(*plot));
    BindCurveHandles();
    // Below it the history of readings, made when the View menu first shows it.

    // 7. Message log. Every message from here on is a time-stamped line in it.
    logText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(-1, LOG_HEIGHT),
                             wxTE_MULTILINE | wxTE_READONLY);
    // Whole lines in the desktop's font: the log keeps its newest line at the bottom, and a
    // height between two lines would cut the top one.
    if (const int height = WholeLinesHeight(logText, LOG_LINES); height > 0)
        logText->SetInitialSize(wxSize(-1, height));
    SetAccessibleName(logText, "Messages");
    logTarget = new LogToTextCtrl(logText);
    delete wxLog::SetActiveTarget(logTarget);
    for (const PendingLog::Record& record : configMessages.records)
        wxLogGeneric(record.level, "%s", record.text);

    // 8. Notebook with the two tab images.
    notebook = new wxNotebook(mainPanel, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize,
                              wxCLIP_CHILDREN | wxTAB_TRAVERSAL);
    auto* images = new wxImageList(15, 10, true);
    for (const wxColour& colour : SENSOR_COLOURS)
        images->Add(TabImage(colour), *wxBLACK);
    notebook->AssignImageList(images);

    // 9. The sensor pages.
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        sensorPages[s] = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxNO_BORDER);
        notebook->AddPage(sensorPages[s], SENSOR_WORDS[s], false, s);
    }

    // 10. Sizers: the frame stacks the panel over the log; the panel puts the plot beside a
    //     column holding the notebook and the command buttons.
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(mainPanel, 1, wxEXPAND);
    frameSizer->Add(logText, 0, wxEXPAND);
    auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    plotColumn = new wxBoxSizer(wxVERTICAL);
    plotColumn->Add(plot, 1, wxEXPAND);
    panelSizer->Add(plotColumn, 1, wxEXPAND);
    panelSizer->AddSpacer(GAP);
    panelSizer->Add(column, 0, wxEXPAND);
    column->Add(notebook, 0, wxEXPAND);
    mainPanel->SetSizer(panelSizer);

    // 11. Page contents, with the slider positions and the routing from the configuration
    //     store. Values out of range would make the controls and the wire misbehave, so the
    //     reader brings them into range or gives them their defaults.
    session->ReadStoredSettings();
    for (int s = 0; s < SENSOR_COUNT; ++s)
        BuildSensorPage(s);

    // 12. Command buttons.
    // Mnemonics (Alt + the underlined letter) reach every button from the keyboard.
    permanentButton = new wxButton(mainPanel, ID_MAKE_PERMANENT, "Make &permanent",
                                   wxDefaultPosition, wxSize(CONTROL_WIDTH, -1));
    auto* saveButton = new wxButton(mainPanel, wxID_SAVE, "&Save preset", wxDefaultPosition,
                                    wxSize(CONTROL_WIDTH, -1));
    auto* loadButton = new wxButton(mainPanel, wxID_OPEN, "&Load preset", wxDefaultPosition,
                                    wxSize(CONTROL_WIDTH, -1));
    monitorButton = new wxButton(mainPanel, ID_MONITOR, "Enable &monitor", wxDefaultPosition,
                                 wxSize(CONTROL_WIDTH, -1));
    // Two by two, in the order they read, so that the window fits a 768-pixel-high screen.
    auto* buttons = new wxGridSizer(2, 2, GAP, GAP);
    for (wxButton* button : {permanentButton, saveButton, loadButton, monitorButton})
        buttons->Add(button, 0, wxEXPAND);
    column->AddSpacer(GAP);
    column->Add(buttons, 0, wxEXPAND);
    column->AddSpacer(GAP);

    // 13. Fit; the fitted size is the smallest the window may get. The place and size of the
    //     last session come back over it.
    SetSizer(frameSizer);
    frameSizer->SetSizeHints(this);
    SetMinSize(GetSize());
    RestoreGeometry();
    Bind(wxEVT_MOVE, &MidiMainFrame::OnMoveOrSize, this);
    Bind(wxEVT_SIZE, &MidiMainFrame::OnMoveOrSize, this);
    Bind(wxEVT_UPDATE_UI, &MidiMainFrame::OnUpdateConnectionStatus, this, ID_MONITOR);

    // 15. The boxes show the routing.
    mainPanel->TransferDataToWindow();
    PublishMonitorRouting();

    // 16. Plot ranges.
    plot->SetXRange(0, 1);
    plot->SetYRange(0, 1);
    plot->SetGridSteps(0.1f, 0.1f);
    // Scale numbers in MIDI steps, the units of the curve's input and output (the input in
    // percent where the View menu says so).
    ShowInputAxis();
    plot->SetMarkerReadout(127);

    // 17. The controller, and its record: what other programs of the user send to it.
    RestoreController();
    // A file watch needs the running event loop.
    CallAfter([this] { recordWatch = std::make_unique<ControllerRecordWatch>(*session); });

    // 18. Curves, tables and the first upload, which goes as soon as the window is seen, so
    //     that making its output client does not hold the window back.
    wxCommandEvent empty;
    OnSettingChanged(empty);
    if (session->UploadDue()) {
        uploadTimer.Stop();
        startupUploadWaits = true;
    }

    // 19-21. Monitor input and the connection watch.
    watchTimer.Start(1000, wxTIMER_ONE_SHOT);

    // 22-23. Greeting.
    wxLogMessage("Welcome to Ventalis version %s", MVL_VERSION_TEXT);
    wxLogMessage("%s", MVL_LEGAL_NOTICE);
    SetStatusText("Ready", 0);
    StartHistory();
    ApplyViewChoices();
    building = false;
    WhenMapped(this, [this] { OnFirstMapped(); });
}

void MidiMainFrame::OnFirstMapped()
{
    SetIcons(AppIconBundle());
    if (startupUploadWaits) {
        startupUploadWaits = false;
        if (session->UploadDue())
            OnSessionUploadDue();
    }
    FillStarterMenu();
}

// The history of readings below the plot (ui/ViewMenu.cpp): made the first time it is shown.
void MidiMainFrame::ShowHistoryStrip(bool show)
{
    if (!historyStrip) {
        if (!show)
            return;
        historyStrip =
            new HistoryStrip(mainPanel, ID_HISTORY_STRIP,
                             std::chrono::duration<double>(monitor->History().Span()).count());
        // Beside it the summary of playing since monitor mode began.
        summaryText = new wxStaticText(mainPanel, ID_PLAYING_SUMMARY, wxEmptyString,
                                       wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        summaryText->SetName("Summary of playing");
        // The room of the longest summary from the start, so that the strip and the plot keep
        // their size while the numbers change.
        wxString widest = "Summary of playing";
        for (int s = 0; s < SENSOR_COUNT; ++s)
            widest += wxString("\n") + SENSOR_WORDS[s] + ": 88888, 888.8 a second" +
                      "\n  longest gap 88888 ms\n  128 to 128, MIDI Max 88888" +
                      wxString::FromUTF8("\u00d7");
        summaryText->SetLabel(widest);
        // Without its own resizing a static text keeps the best size of its first label.
        summaryText->InvalidateBestSize();
        summaryText->SetMinSize(summaryText->GetBestSize());
        summaryText->SetLabel(wxEmptyString);
        auto* historyRow = new wxBoxSizer(wxHORIZONTAL);
        historyRow->Add(historyStrip, 1, wxEXPAND);
        historyRow->Add(summaryText, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, GAP);
        plotColumn->Add(historyRow, 0, wxEXPAND | wxTOP, GAP);
    }
    historyStrip->Show(show);
    summaryText->Show(show);
    if (show)
        ShowSummary(true);
}

void MidiMainFrame::BuildSensorPage(int s)
{
    wxPanel* page = sensorPages[s];
    const int idOffset = SENSOR_ID_STRIDE * s;
    auto* grid = new wxGridBagSizer(0, 0);
    grid->SetEmptyCellSize(wxSize(GAP, GAP));

    for (int k = 0; k < SETTING_COUNT; ++k) {
        grid->Add(new wxStaticText(page, wxID_ANY, SETTING_WORDS[k]), wxGBPosition(k, 0),
                  wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
        // The slider holds positions 0..1000 only; a stored value outside is brought to the
        // nearest end by the reader, as the toolkit's slider does not do that for a value below
        // its range when it is created.
        const int position = session->Setting(s, k);
        sliders[s][k] =
            new wxSlider(page, ID_SLIDER_FIRST + idOffset + k, position, SETTING_MIN, SETTING_MAX,
                         wxDefaultPosition, wxSize(CONTROL_WIDTH, -1), wxSL_HORIZONTAL);
        grid->Add(sliders[s][k], wxGBPosition(k, 1), wxDefaultSpan, wxEXPAND);
        SetAccessibleName(sliders[s][k], SETTING_WORDS[k]);
        SetAccessibleValueText(sliders[s][k], wxString::FromUTF8(FormatSetting(k, position)));

        // Beside the slider, its value in the player's units; a typed value moves the slider.
        settingFields[s][k] =
            new wxTextCtrl(page, wxID_ANY, wxString::FromUTF8(FormatSetting(k, position)),
                           wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER | wxTE_RIGHT);
        settingFields[s][k]->SetMaxLength(12);
        settingFields[s][k]->SetInitialSize(settingFields[s][k]->GetSizeFromTextSize(
            settingFields[s][k]->GetTextExtent("+100.0 %")));
        SetAccessibleName(settingFields[s][k], wxString(SETTING_WORDS[k]) + " value");
        grid->Add(settingFields[s][k], wxGBPosition(k, 2), wxDefaultSpan,
                  wxALIGN_CENTER_VERTICAL | wxLEFT, GAP);
        settingFields[s][k]->Bind(wxEVT_TEXT_ENTER, &MidiMainFrame::OnSettingFieldEnter, this);
        settingFields[s][k]->Bind(wxEVT_KILL_FOCUS, &MidiMainFrame::OnSettingFieldFocusLost, this);
        settingFields[s][k]->Bind(wxEVT_KEY_DOWN, &MidiMainFrame::OnSettingKey, this);
        sliders[s][k]->Bind(wxEVT_KEY_DOWN, &MidiMainFrame::OnSettingKey, this);
    }

    auto* reset = new wxButton(page, ID_RESET_SENSITIVITY + idOffset, "&Reset sensitivity",
                               wxDefaultPosition, wxSize(CONTROL_WIDTH, -1));
    grid->Add(reset, wxGBPosition(9, 0), wxGBSpan(1, 3), wxEXPAND);

    wxArrayString channels;
    for (int c = 1; c <= MIDI_CHANNEL_COUNT; ++c)
        channels.Add(wxString::Format("%d", c));
    wxArrayString messages;
    for (const char* name : MESSAGE_TYPE_NAMES)
        messages.Add(name);
    wxArrayString controllers;
    for (int n = 0; n < MIDI_CC_COUNT; ++n)
        controllers.Add(wxString::FromUTF8(MidiCcItemText(n)));

    struct RoutingRow
    {
        const char* label;
        int id;
        const wxArrayString& items;
        RoutingField field;
    };
    const RoutingRow rows[] = {
        {"MIDI Channel", ID_MIDI_CHANNEL + idOffset, channels, RoutingField::Channel},
        {"MIDI Message", ID_MIDI_MESSAGE + idOffset, messages, RoutingField::Message},
        {"MIDI CC", ID_MIDI_CC + idOffset, controllers, RoutingField::Cc},
    };
    int row = 11;
    for (const RoutingRow& r : rows) {
        grid->Add(new wxStaticText(page, wxID_ANY, r.label), wxGBPosition(row, 0), wxDefaultSpan,
                  wxALIGN_CENTER_VERTICAL);
        auto* box = new wxComboBox(
            page, r.id, wxEmptyString, wxDefaultPosition, wxSize(CONTROL_WIDTH, -1), r.items,
            wxCB_READONLY,
            wxMidiValidator(session->RoutingValue(s, r.field), session.get(), s, r.field));
        // 150 pixels show every item where the drop-down button is narrow; where the theme's
        // button is wide, the box grows to its longest item rather than cut "Control Change"
        // or the controller names. The sliders above line up with the widest box.
        box->SetMinSize(wxSize(std::max(CONTROL_WIDTH, box->GetBestSize().x), -1));
        grid->Add(box, wxGBPosition(row, 1), wxDefaultSpan, wxEXPAND);
        SetAccessibleName(box, r.label);
        MakePlainDropDown(box);
        routingBoxes[s][&r - rows] = box;
        ++row;
    }
    page->SetSizer(grid);
}

void MidiMainFrame::PublishMonitorRouting()
{
    monitor->PublishRouting();
}

void MidiMainFrame::LogControllerNotFound()
{
    // Asked for by the player (monitor): always answered. The session says it once for uploads.
    wxLogMessage("%s", wxString::FromUTF8(
                           ControllerAbsentText(DeviceNameUtf8(), session->ShownDeviceName())));
    session->NotePresence(false);
}

MidiMainFrame::~MidiMainFrame()
{
    // The controls go after this object, in the base class's destructor, and GTK takes the
    // keyboard from them as they go: a focus loss then must not call into a frame that is gone.
    for (auto& fields : settingFields)
        for (wxTextCtrl* field : fields)
            if (field)
                field->Unbind(wxEVT_KILL_FOCUS, &MidiMainFrame::OnSettingFieldFocusLost, this);
    if (plot)
        plot->Unbind(wxEVT_KILL_FOCUS, &MidiMainFrame::OnPlotFocusLost, this);
    // The set list's inputs stop waking the frame, and the follower leaves the session.
    StopFollowing();
    // The input thread must stop calling into the frame before any member goes away.
    if (monitor) {
        monitor->SetWaker(nullptr);
        monitor.reset();
    }
    recordWatch.reset();
    if (session)
        session->RemoveListener(this);
    // A write another program's lock still holds back waits for it, bounded, when the store
    // goes: the window is not left standing meanwhile.
    if (config && ConfigWriteDue(*config))
        Hide();
    // The log text control dies with the window; later messages go to standard error.
    if (logTarget && wxLog::GetActiveTarget() == logTarget)
        delete wxLog::SetActiveTarget(new wxLogStderr);
}

void MidiMainFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void MidiMainFrame::OnAbout(wxCommandEvent&)
{
    wxString text;
    text << APP_TITLE << "\n"
         << "Ventalis version " << MVL_VERSION_TEXT << "\n\n"
         << MVL_LEGAL_NOTICE << "\n\n"
         << "MIDI input and output by RtMidi " << RtMidi::getVersion() << ".\n\n"
         << RTMIDI_NOTICE;
    wxMessageDialog dialog(this, text, wxString("About ") + APP_TITLE, wxOK | wxICON_INFORMATION);
    dialog.ShowModal();
}
