// The main window: the hub every subsystem works on. It owns the configuration store, the
// controls, the per-sensor routing and results, the controller identity, the monitor objects and
// the timers. Its handlers are defined beside their subsystems:
//   ui/MidiMainFrame.cpp          construction, layout, log, About, Exit, destruction
//   model/SettingsHandlers.cpp    OnSettingChanged, OnResetSensitivity
//   model/RoutingHandlers.cpp     OnRoutingChanged, OnCcComboUpdateUI, CheckRouting
//   link/ControllerHandlers.cpp   OnSelectController, ChooseController, ApplyControllerType,
//                                 RestoreController
//   link/ProgrammingHandlers.cpp  UploadSettings, OnMakePermanent
//   link/MonitorHandlers.cpp      OnToggleMonitor, OnUpdateMonitorButton, OnMidiInput, OnTimer,
//                                 ShowMonitorValue
//   presets/PresetCommands.cpp    OnSavePreset, OnLoadPreset, LoadPreset
#pragma once

#include "link/ControllerLink.h"
#include "link/HidApi.h"
#include "link/MidiSystem.h"
#include "model/Sensors.h"
#include "presets/PresetRecord.h"
#include "ui/Identifiers.h"

#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <vector>

class wxButton;
class wxConfigBase;
class wxNotebook;
class wxPanel;
class wxSlider;
class wxTextCtrl;
class wxLog;
class wxMidiValidator;
class tfPlot;

extern const char* const APP_TITLE;         // "Morvaline MIDI Breath Controller"
extern const char* const APP_INTERNAL_NAME; // "MVLMidiBreathCtrl"
extern const char* const CONTROLLER_NOT_FOUND_MESSAGE;

// The pens of the sensors' curves and their tab images: breath red, bite green.
extern const wxColour SENSOR_COLOURS[SENSOR_COUNT];
// Every change restarts the upload timer, so a burst of changes gives one upload this long after
// the last.
constexpr int UPLOAD_DELAY_MS = 250;
// How long the output client stays open after an upload.
constexpr int LINK_IDLE_MS = 3000;

class MidiMainFrame : public wxFrame
{
public:
    // Builds the members only, no controls (creation by class name).
    MidiMainFrame();
    // Builds the whole window, hidden. `midi` and `hid` stay owned by the caller and must outlive
    // the frame.
    explicit MidiMainFrame(const wxString& title, MidiSystem& midi = DefaultMidiSystem(),
                           HidApi& hid = DefaultHidApi());
    ~MidiMainFrame() override;

    // Operations other parts of the program use.
    void LoadPreset(const wxString& path);
    void UploadSettings();
    bool CheckRouting(wxMidiValidator& validator);
    void ShowMonitorValue(int sensor, unsigned value);
    bool ChooseController();
    void ApplyControllerType();
    void RestoreController();

    // Event handlers.
    void OnLoadPreset(wxCommandEvent& event);
    void OnSavePreset(wxCommandEvent& event);
    void OnSelectController(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnMakePermanent(wxCommandEvent& event);
    void OnResetSensitivity(wxCommandEvent& event);
    void OnToggleMonitor(wxCommandEvent& event);
    void OnUpdateMonitorButton(wxUpdateUIEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSettingChanged(wxCommandEvent& event);
    void OnRoutingChanged(wxCommandEvent& event);
    void OnCcComboUpdateUI(wxUpdateUIEvent& event);

    // The MIDI library's input callback; runs on the library's thread.
    static void OnMidiInput(double timeStamp, std::vector<unsigned char>* message, void* userData);

    // Tests look inside through this.
    friend struct FrameProbe;

private:
    void Build(const wxString& title);
    void BuildSensorPage(int sensor);
    void ReadRouting();
    // Copies the routing the MIDI thread classifies against into its atomic words.
    void PublishMonitorRouting();
    void LogControllerNotFound();
    // The settings and routing shown in the window, and applying a loaded set.
    PresetData CollectPresetData() const;
    void ApplyPresetData(const PresetData& data);
    bool SavePresetTo(const wxString& path);
    void SetPresetTitle(const wxString& path);
    // Sends messages to the controller's output port in up to three attempts, each from the
    // beginning; false when the controller was not found or every attempt failed (logged).
    enum class RetryPause
    {
        None,
        After10ms
    };
    bool SendToController(const std::vector<std::vector<unsigned char>>& messages,
                          RetryPause pause);
    // Runs the monitor port open sequence on port p (may throw).
    void OpenMonitorPort(unsigned port);
    void StopMonitorOnDisconnect();
    // The controller's input port through midiIn's own port list; -1 when it is not there (a
    // library error is logged).
    int FindMonitorPort();
    // Whether the port the monitor opened is still there, asked without touching it.
    bool MonitorPortPresent();
    // Closes the monitor port and lets the input client go.
    void ReleaseMonitorInput();

    MidiSystem* midiSystem;
    HidApi* hidApi;

    // Members in the order the window's data model lists them.
    std::unique_ptr<wxConfigBase> config;
    wxPanel* mainPanel = nullptr;
    wxNotebook* notebook = nullptr;
    wxPanel* sensorPages[SENSOR_COUNT] = {};
    wxTextCtrl* logText = nullptr;
    wxSlider* sliders[SENSOR_COUNT][SETTING_COUNT] = {};
    wxButton* permanentButton = nullptr;
    wxButton* monitorButton = nullptr;
    tfPlot* plot = nullptr;
    int outputTable[SENSOR_COUNT][CURVE_POINTS] = {};
    int attackFilterValue[SENSOR_COUNT] = {};
    int decayFilterValue[SENSOR_COUNT] = {};
    // Written on the GUI thread, read by the MIDI input thread.
    std::atomic<bool> monitorEnabled{false};
    // Unarmed until a controller is identified.
    bool aftertouchWarningArmed = false;
    bool pitchBendWarningArmed = false;
    bool filterWarningArmed = false;
    bool sensorPresent[SENSOR_COUNT] = {true, true};
    int latestReading[SENSOR_COUNT] = {-1, -1};
    wxMutex readingLock[SENSOR_COUNT];
    wxTimer uploadTimer;
    wxTimer monitorTimer;
    wxTimer watchTimer;
    wxTimer markerTimer[MARKER_TIMER_COUNT];
    int midiChannel[SENSOR_COUNT] = {DEFAULT_MIDI_CHANNEL, DEFAULT_MIDI_CHANNEL};
    int midiCc[SENSOR_COUNT] = {DEFAULT_MIDI_CC[0], DEFAULT_MIDI_CC[1]};
    int midiMessage[SENSOR_COUNT] = {DEFAULT_MIDI_MESSAGE, DEFAULT_MIDI_MESSAGE};
    int midiTs[SENSOR_COUNT] = {DEFAULT_MIDI_TS, DEFAULT_MIDI_TS};
    wxString deviceName;
    wxString devicePath;
    // The monitor's input object: made when monitor mode is switched on, gone while it is off.
    std::unique_ptr<MidiInput> midiIn;
    // Library name of the port the monitor opened.
    std::string monitorPortName;
    // The way to the controller's output port, made at the first upload. Its client is kept
    // while uploads follow each other and let go LINK_IDLE_MS after the last.
    std::unique_ptr<ControllerLink> controllerLink;
    std::unique_ptr<wxTimer> linkIdleTimer;
    wxString hidPath;
    std::unique_ptr<HidDevice> hidDevice;
    // The routing the MIDI thread reads (MonitorRouting::pack of each sensor).
    std::atomic<unsigned> monitorRouting[SENSOR_COUNT];
    // The error text when midiIn could not be created, for the monitor's report.
    wxString midiInError;
    // The log target writing into logText; replaced again when the window goes.
    wxLog* logTarget = nullptr;

    wxDECLARE_DYNAMIC_CLASS(MidiMainFrame);
    wxDECLARE_EVENT_TABLE();
};
