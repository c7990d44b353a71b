// The main window: a view of the session (session/Session.h), which holds the settings, the
// routing, what follows from them, the controller and what it holds, and the undo history. The
// window owns the configuration store, the controls, the monitor objects and the timers; each
// handler turns an event into a session call, and the session's reports (SessionListener) into
// what the controls show. The handlers, all in ui/:
//   MidiMainFrame.cpp          construction, layout, log, About, Exit, destruction
//   SettingsHandlers.cpp       OnSettingChanged, OnResetSensitivity, MarkPresetTitleChanged, the
//                              session's reports
//   RoutingHandlers.cpp        OnRoutingChanged, OnCcComboUpdateUI
//   ControllerHandlers.cpp     OnSelectController, ChooseController, ApplyControllerType,
//                              RestoreController, the Controller menu
//   ProgrammingHandlers.cpp    UploadSettings, OnMakePermanent
//   MonitorHandlers.cpp        OnToggleMonitor, OnUpdateMonitorButton, OnTimer,
//                              ShowMonitorValue: the view of the monitor (session/Monitor)
//   PresetCommands.cpp         OnSavePreset, OnLoadPreset, LoadPreset
//   EditCommands.cpp           OnUndo, OnRedo, RecordStep, OnRecentPreset, OnStarterPreset
//   CurveDragHandlers.cpp      the curve's handles on the plot: drag, double click, hover text
//   CalibrationHandlers.cpp    OnCalibrate, OnKeepCalibration
//   ViewMenu.cpp               the View menu, the history of readings, the input axis's unit
//   SetListHandlers.cpp        File > Set list… and Follow set list
#pragma once

#include "link/ControllerLink.h"
#include "link/HidApi.h"
#include "link/MidiSystem.h"
#include "model/ReadingHistory.h"
#include "model/ResponseCurve.h"
#include "model/Sensors.h"
#include "plot/CurveHandles.h"
#include "presets/PresetRecord.h"
#include "presets/SettingsHistory.h"
#include "session/ControllerRecordWatch.h"
#include "session/Monitor.h"
#include "session/Session.h"
#include "ui/Identifiers.h"

#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/longlong.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CalibrationDialog;
class FollowInputs;
class SetListDialog;
class SetListFollower;
struct SetListSwitch;
class wxBookCtrlEvent;
class wxButton;
class wxComboBox;
class wxConfigBase;
class wxNotebook;
class wxPanel;
class wxBoxSizer;
class wxSlider;
class wxTextCtrl;
class wxLog;
class wxStaticText;
class wxMenu;
class wxMidiValidator;
class tfPlot;
class HistoryStrip;
struct PlotCurve;

extern const char* const APP_TITLE;         // "Morvaline MIDI Breath Controller"
extern const char* const APP_INTERNAL_NAME; // "MVLMidiBreathCtrl"

// The pens of the sensors' curves and their tab images: breath red, bite green.
inline const auto SENSOR_COLOURS = SensorTable<wxColour>(wxColour(255, 0, 0), wxColour(0, 191, 0));
static_assert(PerSensor<decltype(SENSOR_COLOURS)>, "SENSOR_COLOURS: one colour per sensor");
// The plot's series for the sensors present, as the window draws them: breath solid, bite
// dashed, each labelled, the `selected` sensor's stronger. `top` becomes the selected sensor's
// series.
std::vector<PlotCurve> SensorCurves(const ResponseCurve (&curves)[SENSOR_COUNT],
                                    const bool (&present)[SENSOR_COUNT], int selected, int& top);
class MidiMainFrame : public wxFrame, private SessionListener, private MonitorWaker
{
public:
    // Builds the members only, no controls (creation by class name).
    MidiMainFrame();
    // Builds the whole window, hidden. `midi`, `hid` and `clock` (the monitor's) stay owned by
    // the caller and must outlive the frame.
    explicit MidiMainFrame(const wxString& title, MidiSystem& midi = DefaultMidiSystem(),
                           HidApi& hid = DefaultHidApi(),
                           MonitorClock& clock = SteadyMonitorClock());
    ~MidiMainFrame() override;

    // Operations other parts of the program use.
    void LoadPreset(const wxString& path);
    // True when the controller received every message.
    bool UploadSettings();
    void ShowMonitorValue(int sensor, unsigned value);
    bool ChooseController();
    void ApplyControllerType();
    void RestoreController();
    // The window's keyboard, value fields, connection status and place on the screen are in
    // ui/FrameInteraction.cpp: SetSettingPosition and parts of the private part below.
    //
    // Sets a setting's slider to `position` and runs the normal settings-change handling, as a
    // move of the slider does. Typed values and key steps come through here.
    void SetSettingPosition(int sensor, int setting, int position);
    Session& GetSession() { return *session; }

    // Event handlers.
    void OnLoadPreset(wxCommandEvent& event);
    void OnSavePreset(wxCommandEvent& event);
    void OnSelectController(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnMakePermanent(wxCommandEvent& event);
    void OnTakeControllerSettings(wxCommandEvent& event);
    void OnUpdateTakeControllerSettings(wxUpdateUIEvent& event);
    void OnResetSensitivity(wxCommandEvent& event);
    void OnToggleMonitor(wxCommandEvent& event);
    void OnUpdateMonitorButton(wxUpdateUIEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSettingChanged(wxCommandEvent& event);
    void OnRoutingChanged(wxCommandEvent& event);
    void OnCcComboUpdateUI(wxUpdateUIEvent& event);
    void OnUndo(wxCommandEvent& event);
    void OnRedo(wxCommandEvent& event);
    void OnUpdateUndoRedo(wxUpdateUIEvent& event);
    void OnRecentPreset(wxCommandEvent& event);
    void OnStarterPreset(wxCommandEvent& event);
    void OnSendSettings(wxCommandEvent& event);
    void OnSendWhenPluggedIn(wxCommandEvent& event);
    // Controller > Calibrate… and File > Keep my calibration when loading
    // (ui/CalibrationHandlers.cpp).
    void OnCalibrate(wxCommandEvent& event);
    void OnKeepCalibration(wxCommandEvent& event);
    // File > Set list… and Follow set list (ui/SetListHandlers.cpp).
    void OnSetList(wxCommandEvent& event);
    void OnFollowSetList(wxCommandEvent& event);
    // Follows the set list at `path` as mvlctl follow does; false (logged) when it is refused.
    bool StartFollowing(const wxString& path);
    void StopFollowing();
    bool Following() const { return follower != nullptr; }
    // Help > Diagnose connection… (ui/DiagnosisDialog.cpp).
    void OnDiagnoseConnection(wxCommandEvent& event);

    // Ends the player's step: the change since the last step joins the undo history, under
    // `name` or, when that is empty, under a name made from what changed. Every handler that
    // completes a change of the settings or routing calls it; without a change it does nothing.
    void RecordStep(const wxString& name = wxString());

    // Tests look inside through this.
    friend struct FrameProbe;

private:
    // The session's reports.
    void OnSessionSettingsChanged() override;
    void OnSessionUploadDue() override;
    void OnSessionControllerChanged() override;
    void OnSessionLinkUsed() override;
    void OnSessionHistoryChanged() override;
    // The status bar's controller field says what the session knows.
    void ShowControllerStatus();

    void Build(const wxString& title);
    // The fields beside the sliders show what the sliders hold.
    void ShowSettingValues();
    // Draws the present sensors' curves, the selected page's sensor on top.
    void PlotCurves();
    bool FindSetting(const wxObject* control, int& sensor, int& setting) const;
    void CommitSettingField(int sensor, int setting);
    void OnSettingFieldEnter(wxCommandEvent& event);
    void OnSettingFieldFocusLost(wxFocusEvent& event);
    void OnSettingKey(wxKeyEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Ctrl+U with the keyboard in a value field: the typed value, then the settings sent. False
    // when the focus is not in a value field.
    bool SendFromField();
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnUpdateConnectionStatus(wxUpdateUIEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnMoveOrSize(wxEvent& event);
    void RestoreGeometry();
    // Once the window manager has placed and framed the window: where it was left, wholly on
    // the screen.
    void KeepPlacedOnScreen();
    void SaveGeometry();
    void BuildSensorPage(int sensor);
    // Copies the routing the MIDI thread classifies against into the monitor.
    void PublishMonitorRouting();
    // The monitor (session/Monitor) tells, from the MIDI thread, that readings wait; the GUI
    // thread takes them at its next turn and shows the newest per sensor.
    void WakeMonitor() override;
    void OnMonitorIdle(wxIdleEvent& event);
    void TakeReadings();
    // Readings are waiting: set on the MIDI thread, taken when the event loop next goes idle.
    std::atomic<bool> monitorWake{false};
    // What the connection watch found, in the window's words.
    void ShowWatchOutcome(WatchOutcome outcome);
    // The watch's next look in a second, where the monitor needs it looked by the clock.
    void KeepWatching();
    void ShowMonitorLost(const char* line);
    void LogControllerNotFound();
    // A digit typed while a MIDI CC box has the focus; false when it is not for such a box.
    bool TypeOnControllerBox(wxChar key);
    // The controller's name as the MIDI library and the firmware spell it: UTF-8 whatever the
    // user's locale, which may not be able to represent every letter of it.
    std::string DeviceNameUtf8() const { return session->DeviceNameUtf8(); }
    // The settings and routing shown in the window, and applying a loaded set.
    PresetData CollectPresetData() const;
    void ApplyPresetData(const PresetData& data);
    bool SavePresetTo(const wxString& path, bool replaceReadOnly = false);
    // Readings the monitor took that match no sensor's routing: the hint, once per plug-in.
    void ReportForeignReadings(const MonitorEvent& message);
    void SetPresetTitle(const wxString& path);
    // Marks a title that names a preset with "*": the window no longer matches the file.
    void MarkPresetTitleChanged();
    // The Edit menu and the preset library's submenus (ui/EditCommands.cpp).
    wxMenu* BuildEditMenu();
    void AddPresetLibraryMenus(wxMenu* fileMenu, size_t position);
    // File > Starter presets, from the starter folder (read once).
    void FillStarterMenu();
    // What waits until the window is seen: its icons, the starter presets, the start-up upload.
    void OnFirstMapped();
    void StartHistory();
    void OnSliderScroll(wxScrollEvent& event);
    void OnSliderMoved(wxCommandEvent& event);
    void RestoreSettings(const PresetData& data);
    void RefreshEditMenu();
    void RefreshRecentMenu();
    // A preset file was loaded or saved: the history's step, the title's reference state and the
    // recent list.
    void PresetFileUsed(const wxString& path, bool loaded);
    // The curve's handles on the plot (ui/CurveDragHandlers.cpp).
    int SelectedSensor() const;
    void BindCurveHandles();
    // The selected sensor's handles where its settings put them, and the text at the pointer.
    void ShowCurveHandles();
    void ShowCurveHover(const wxPoint& pointer);
    void OnPlotPointer(wxMouseEvent& event);
    void OnPlotFocusLost(wxFocusEvent& event);
    void OnPlotPress(wxMouseEvent& event);
    void OnPlotRelease(wxMouseEvent& event);
    void OnPlotDoubleClick(wxMouseEvent& event);
    // Ends the drag under way: its settings kept as one undo step, or put back.
    void EndCurveDrag(bool keep);

    MidiSystem* midiSystem;
    HidApi* hidApi;
    MonitorClock* monitorClock;

    // Members in the order the window's data model lists them.
    std::unique_ptr<wxConfigBase> config;
    std::unique_ptr<Session> session;
    // Follows the controller's record; goes before the session.
    std::unique_ptr<ControllerRecordWatch> recordWatch;
    wxPanel* mainPanel = nullptr;
    wxNotebook* notebook = nullptr;
    wxPanel* sensorPages[SENSOR_COUNT] = {};
    wxTextCtrl* logText = nullptr;
    wxSlider* sliders[SENSOR_COUNT][SETTING_COUNT] = {};
    wxButton* permanentButton = nullptr;
    wxButton* monitorButton = nullptr;
    tfPlot* plot = nullptr;
    // Monitor mode: the readings, their rules and the connection watch's decisions.
    std::unique_ptr<Monitor> monitor;
    MonitorTake monitorTake;
    wxTimer uploadTimer;
    wxTimer monitorTimer;
    wxTimer watchTimer;
    wxTimer markerTimer[MARKER_TIMER_COUNT];
    // The session's link keeps its output client while uploads follow each other; this lets the
    // controller's lock go once what was sent has arrived, and the client LINK_IDLE_MS after the
    // last upload.
    std::unique_ptr<wxTimer> linkIdleTimer;
    // Writes the configuration again after another program's hold on its lock kept it back.
    std::unique_ptr<wxTimer> configRetryTimer;
    void RetryConfigWrite();
    // The log target writing into logText; replaced again when the window goes.
    wxLog* logTarget = nullptr;
    // The field beside each slider: its value in the player's units, typed values.
    wxTextCtrl* settingFields[SENSOR_COUNT][SETTING_COUNT] = {};
    // The routing boxes of each sensor: channel, message, controller.
    wxComboBox* routingBoxes[SENSOR_COUNT][3] = {};
    // Digits typed on a MIDI CC box, and when the last one came.
    std::string typedController;
    wxLongLong lastControllerDigit = 0;
    static constexpr int CONTROLLER_DIGIT_PAUSE_MS = 1000;
    // The window's place (its frame's corner) and its own size (without the frame) when it is
    // neither maximised nor minimised.
    wxRect normalRect;
    // The window's own size as the layout fits it, the smallest it may get; and the place it was
    // left at, to come back to once the window manager has framed it (empty when none).
    wxSize fittedClientSize;
    wxRect storedPlace;

    // Undo and redo (the history is the session's): the slider being dragged (a drag is one step,
    // from press to release), and the settings of the preset the title names, which decide its
    // change mark after an undo.
    wxWindow* draggedSlider = nullptr;
    std::optional<PresetData> presetState;
    // The settings and routing the controls last showed.
    std::optional<PresetData> shownData;
    // The drag of a curve handle under way, and its sensor.
    std::optional<CurveDrag> curveDrag;
    int curveDragSensor = 0;
    wxMenu* recentMenu = nullptr;
    wxMenu* starterMenu = nullptr;
    std::vector<wxString> recentPresets;
    std::vector<wxString> starterPresets;
    // Where the starter presets are; a preset there goes by its menu title.
    wxString starterFolder;
    bool starterMenuFilled = false;
    // While the window is built, what it shows is shown once, at the end.
    bool building = true;
    // The start-up upload waits for the window to be seen.
    bool startupUploadWaits = false;
    // The calibration dialog while it is open: it takes the monitor's readings.
    CalibrationDialog* calibrationDialog = nullptr;

    // The View menu and the history of readings (ui/ViewMenu.cpp).
    wxMenu* BuildViewMenu();
    // After the window is fitted: the strip and the axis as the configuration says.
    void ApplyViewChoices();
    void OnViewHistory(wxCommandEvent& event);
    // Made the first time it is shown.
    void ShowHistoryStrip(bool show);
    void OnViewPercent(wxCommandEvent& event);
    void ShowInputAxis();
    // The strip scrolls while its picture moves: after readings, and after their end (monitor
    // off, the controller gone) until that has scrolled out.
    void ScrollHistory();
    // The summary of playing beside the strip, at most every half second unless `now`.
    void ShowSummary(bool now = false);
    wxStaticText* summaryText = nullptr;
    MonitorClock::TimePoint summaryShownAt;
    // Gives the strip the present while its picture moves (or at once with `force`).
    void UpdateHistoryStrip(bool force = false);
    void OnHistoryPause(wxCommandEvent& event);
    void OnHistoryTimer(wxTimerEvent& event);
    HistoryStrip* historyStrip = nullptr;
    wxBoxSizer* plotColumn = nullptr;
    // Scrolls the strip after the readings ended, while the monitor's poll no longer runs.
    wxTimer historyTimer;
    bool percentAxis = false;

    // Following a set list (ui/SetListHandlers.cpp): the follower, the inputs it listens on and
    // the watch that opens inputs that came; the set list dialog while it is open (it learns
    // from the inputs, and nothing is followed meanwhile).
    std::unique_ptr<SetListFollower> follower;
    std::unique_ptr<FollowInputs> followInputs;
    wxTimer followWatch;
    SetListDialog* setListDialog = nullptr;
    void TakeFollowMessages();
    void FollowControllerBack();
    void ShowFollowSwitch(const SetListSwitch& done);

    wxDECLARE_DYNAMIC_CLASS(MidiMainFrame);
    wxDECLARE_EVENT_TABLE();
};
