// What the program knows and decides, without a display: the settings and routing of both
// sensors and what follows from them (curves, output tables, filter values, firmware notices),
// the chosen controller, the undo history, whether an upload is due, the way to the controller
// and what the controller holds as far as the program knows. The window and mvlctl both drive a
// session; the window registers as a listener and shows what the session reports.
#pragma once

#include "link/ControllerLink.h"
#include "link/LogTexts.h"
#include "link/MidiSystem.h"
#include "link/MonitorInput.h"
#include "link/WireFormat.h"
#include "model/ControllerStatus.h"
#include "model/ResponseCurve.h"
#include "model/Routing.h"
#include "model/Sensors.h"
#include "presets/PresetRecord.h"
#include "presets/SettingsHistory.h"
#include "session/Calibration.h"
#include "session/ControllerRecord.h"
#include "session/UploadPacer.h"

#include <wx/string.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxConfigBase;

// The configuration key of "Send settings when plugged in".
extern const char* const SEND_WHEN_PLUGGED_IN_KEY; // "Send Settings When Plugged In"

// How long the output client stays open after an upload (the controller's lock goes as soon as
// what was sent has been carried).
constexpr int LINK_IDLE_MS = 3000;

class Session;

// Told of every change, whoever made it (a control, undo, a preset, a plug-in).
class SessionListener
{
public:
    virtual ~SessionListener() = default;
    // The settings or routing, or what follows from them, changed.
    virtual void OnSessionSettingsChanged() {}
    // A change made an upload due: it may go Session::UploadWait() from now (at once after a
    // quiet spell, at the pace of a burst otherwise). A later change asks again.
    virtual void OnSessionUploadDue() {}
    // What the controller holds changed, or another controller was chosen.
    virtual void OnSessionControllerChanged() {}
    // The link to the controller was used: Session::LinkTimeout() lets go what is due
    // Session::LinkWait() from now.
    virtual void OnSessionLinkUsed() {}
    // The undo history changed.
    virtual void OnSessionHistoryChanged() {}
};

// The stored controller among the devices: the first whose name begins with the stored name;
// failing that, the one at the stored path (its firmware, and so its name, may have changed).
// -1 when neither is there.
int FindStoredController(const std::vector<std::string>& names,
                         const std::vector<std::string>& paths, const std::string& name,
                         const std::string& path);

// What the log says when the controller's readings match no sensor's routing: "Breath
// Controller 3.1 sends Control Change 2 on channel 1; this window sends breath on channel 3. It
// holds other settings: Controller › Send settings to controller". The breath sensor's message is
// named too when it differs in kind or controller number. mvlctl speaks of the settings it read
// against and of its own command instead.
enum class HintWords
{
    Window,
    Terminal,
};
std::string ForeignReadingsHint(const std::string& deviceName, const unsigned char* bytes,
                                size_t length, const Routing& breath,
                                HintWords words = HintWords::Window);

// What the controller with this identity plays with as far as its record knows (what was last
// sent to it by any program of the user; during a calibration, what it gets back at the end):
// mvlctl's monitor reads readings against it. False when nothing is known.
bool ReadLastSent(const std::string& deviceName, const std::string& devicePath, PresetData& data);


// The routing rule for a whole set, for every program: empty when `set` may go to a controller
// with these sensors, otherwise the refusal (RoutingClashMessage).
std::string RoutingRefusal(const PresetData& set, const bool (&present)[SENSOR_COUNT]);

// What one attempt at Make permanent came to.
struct PermanentResult
{
    LinkResult settings;        // the upload of the settings
    LinkResult store;           // the store command, tried only once the settings reached it
    bool configWritten = false; // the configuration was written and flushed
    // Another program held the configuration's lock: its words, naming the lock file. A program
    // that may wait sent no store command then; the window sent it, and saves the file later.
    std::string configLocked;

    bool stored() const { return settings.sent() && store.sent(); }
};

class Session : public RoutingJudge
{
public:
    // `config` and `midi` must outlive the session.
    Session(wxConfigBase& config, MidiSystem& midi);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void AddListener(SessionListener* listener);
    void RemoveListener(SessionListener* listener);

    wxConfigBase& Config() { return config; }
    MidiSystem& Midi() { return midi; }

    // ---- Settings and routing
    const PresetData& Data() const { return data; }
    int Setting(int sensor, int setting) const { return data.settings[sensor][setting]; }
    const Routing& RoutingOf(int sensor) const { return data.routing[sensor]; }
    // The value a routing box is bound to (its selection index).
    int* RoutingValue(int sensor, RoutingField field);
    // The settings and routing made permanent, from the configuration (no upload asked for).
    void ReadStoredSettings();
    // The settings as the controls now show them: everything that follows is computed again, and
    // an upload is asked for.
    void SetSettings(const int settings[SENSOR_COUNT][SETTING_COUNT]);
    // A whole set (a preset, an undo step): settings and routing.
    void SetData(const PresetData& set);
    // What the settings are, as the controller's record names them once sent: the window's
    // settings (after every change), a named preset file, the settings made permanent.
    void SetOrigin(SentKind kind, const std::string& presetName = std::string());
    const SentSettings& Origin() const { return origin; }
    // The routing values changed (through RoutingValue): the message-type notices and an upload.
    void RoutingChanged();
    // The routing rule for a whole set on the controller in use (see RoutingRefusal).
    std::string RoutingRefusal(const PresetData& set) const
    {
        return ::RoutingRefusal(set, sensorPresent);
    }
    // The routing rule: whether `sensor`'s `field` may become `value` (logs the refusal).
    bool AcceptRouting(int sensor, RoutingField field, int value) override;

    // ---- What follows from the settings
    const ResponseCurve& Curve(int sensor) const { return curves[sensor]; }
    const int* OutputTable(int sensor) const { return outputTable[sensor]; }
    int AttackFilterValue(int sensor) const { return attackFilterValue[sensor]; }
    int DecayFilterValue(int sensor) const { return decayFilterValue[sensor]; }
    bool SensorPresent(int sensor) const { return sensorPresent[sensor]; }
    // The routing the monitor reads readings by.
    MonitorRouting MonitorRoutingOf(int sensor) const;

    // ---- The controller
    const wxString& DeviceName() const { return deviceName; }
    const wxString& DevicePath() const { return devicePath; }
    std::string DeviceNameUtf8() const { return deviceName.utf8_string(); }
    std::string DevicePathUtf8() const { return devicePath.utf8_string(); }
    bool HasController() const;
    // The controller's name as the log and the status bar give it: told apart from the other
    // controllers plugged in or known here (ControllerShownName), as last looked at.
    std::string ShownDeviceName() const;
    // The user chose this controller: it is stored in the configuration.
    void ChooseController(const wxString& name, const wxString& path);
    // Works on this controller without storing it (mvlctl's --device).
    void UseController(const wxString& name, const wxString& path);
    // The controllers plugged in, as the caller has just listed them (ListControllers): a
    // short-lived session looks at these instead of asking the MIDI system again.
    void UseListedControllers(std::vector<std::string> names, std::vector<std::string> paths);
    // Start-up: the stored controller, looked up among the devices (and stored again under the
    // name and path it has now). False when none was chosen.
    bool RestoreStoredController();
    // The controller's type is known: whether it has a bite sensor. Arms the firmware notices.
    void ControllerIdentified(bool bitePresent);

    // ---- Programming
    bool UploadDue() const { return uploadDue; }
    // How long from now the upload that is due may go.
    std::chrono::milliseconds UploadWait() const { return pacer.Wait(); }
    // Sends the window's settings now (logs the outcome).
    LinkResult Upload();
    // Sends the window's settings, then the store command; only when both went through is
    // "Permanent changes successful" logged and the configuration written (and when it cannot
    // be, the log says the controller keeps them all the same).
    PermanentResult MakePermanent();
    // Lets the output client and the controller's lock go now.
    void ReleaseLink();
    // How long from now the link has something to let go, nothing when it holds nothing: the
    // controller's lock once what was sent has been carried to it (so that another program
    // never waits for an idle window), the output client LINK_IDLE_MS after its last use.
    std::optional<std::chrono::milliseconds> LinkWait();
    // Lets go what LinkWait said was due by now.
    void LinkTimeout();
    bool HoldsControllerLock() const { return bool(sendLock); }
    // Tests and benchmarks give the session's timing a clock of their own.
    void SetClock(UploadPacer::Clock clock) { pacer.SetClock(std::move(clock)); }

    // ---- Gestures
    // A gesture (a drag on the plot) changes the settings many times; its changes are sent at
    // the pace of any burst, so the drag is heard while it moves.
    void BeginGesture();
    // Asks for the upload the gesture's changes made due; none when the settings are back where
    // they were at its beginning, nothing was sent during it and no upload was due then.
    void EndGesture();
    bool GestureOpen() const { return gestureOpen; }

    // ---- What the controller holds
    ControllerHolds Holds() const;
    // Whether the controller's ports are there now, as the connection watch found. An arrival is
    // logged, or answered with an upload when "Send settings when plugged in" is on.
    void NotePresence(bool pluggedIn);
    // Asks the MIDI system whether the controller's ports are there, and notes the answer.
    bool CheckPresence();
    // Readings came that match no sensor's routing: another program sent settings to it.
    void NoteForeignReadings();
    bool SendWhenPluggedIn() const { return sendWhenPluggedIn; }
    void SetSendWhenPluggedIn(bool on);

    // ---- Undo history
    const SettingsHistory& History() const { return history; }
    // The state the next step starts from; the history is emptied.
    void StartHistory(const PresetData& start);
    // Ends a step at `now`: recorded under `name`, or under a name made from what changed. Does
    // nothing when nothing changed. Returns whether a step was recorded.
    bool RecordStep(const PresetData& now, const std::string& name = std::string());
    // One step back or forward: the state to show (SetData is the caller's).
    bool CanUndo() const { return history.CanUndo(); }
    bool CanRedo() const { return history.CanRedo(); }
    PresetData Undo();
    PresetData Redo();
    // After a state from Undo/Redo was shown: it is where the next step starts.
    void StepShown(const PresetData& now) { stepStart = now; }

    // ---- Calibration (session/Calibration.h)
    // Sends `sensor` a straight table (input = output) with its filters off and its routing kept,
    // so that its readings are the raw sensor values; the other sensor keeps the window's
    // settings. Until EndCalibration the window's uploads wait. Calling it again changes the
    // sensor.
    LinkResult BeginCalibration(int sensor);
    // Sends the window's settings back (logged as any upload); does nothing unless calibrating.
    // When they do not arrive, they are sent when the controller is seen again.
    LinkResult EndCalibration();
    bool Calibrating() const { return calibratingSensor >= 0; }
    int CalibratingSensor() const { return calibratingSensor; }
    // Whether the controller may hold a calibration's table: from its first send until the
    // window's settings reached the controller again.
    bool HoldsTemporaryTable() const { return temporaryTable; }
    // The proposal becomes the sensor's Sensor Min/Max: one undo step named "Calibrate breath"
    // (or "bite"), kept for the controller in the configuration. False (nothing changed) when
    // no proposal was made.
    bool AcceptCalibration(const Calibration& calibration);
    // The calibration kept for the controller in use.
    StoredCalibration ControllerCalibration() const;
    // "Keep my calibration when loading": a preset loaded from a file keeps the Sensor Min/Max
    // kept for this controller.
    bool KeepCalibration() const { return keepCalibration; }
    void SetKeepCalibration(bool on);
    // A preset read from a file (the window's Load, recent and starter presets, mvlctl's upload),
    // shown as SetData shows a set, with the calibration kept for this controller when "Keep my
    // calibration when loading" is on; `presetName` names it in the controller's record. Returns
    // what the player is told of a range the kept calibration replaced (KeptCalibrationNotes).
    std::vector<std::string> LoadPresetData(const PresetData& loaded,
                                            const std::string& presetName = std::string());

    // ---- The controller's record (session/ControllerRecord.h)
    // The chosen controller's record as it is now; false when there is none.
    bool ReadRecord(ControllerRecord& record) const;
    // A controller left on a calibration's table by a program that is gone (its mark is free):
    // what it held before is sent back and logged. Returns the logged line, empty when nothing
    // was owed or nothing could be sent.
    std::string RepairInterruptedCalibration();
    // The record changed (or may have): what another program sent to the controller becomes what
    // it holds (logged once per send), and a calibration whose program is gone is repaired.
    void FollowRecord();
    // Whether the record says another program calibrates the controller: its end (or its death)
    // is waited for.
    bool AwaitsOtherCalibration() const { return awaitingCalibration; }
    // What the controller holds when another program sent it ("soft-start.mvl, sent by mvlctl");
    // empty otherwise.
    std::string OtherSettingsText() const;
    // The settings another program sent become the window's (no upload: the controller holds
    // them). False when the controller holds no such settings.
    bool TakeControllerSettings();

    // Tests look inside through these.
    friend struct FrameProbe;
    friend struct SessionProbe;

private:
    void Recompute();
    void AskForUpload();
    // What an upload of the window's settings sends, sensor by sensor.
    void FillUploads(SensorUpload (&uploads)[SENSOR_COUNT]) const;
    void SetHolds(ControllerHolds now);
    void CheckFilterNotice();
    void CheckMessageNotices();
    // Waits for any other program of this project that is programming the controller, and
    // holds its lock until what was sent has been carried; false (logged, `refused` saying why)
    // when the other does not finish in time.
    bool LockController(LinkResult& refused);
    LinkResult Send(const std::vector<MidiMessage>& messages, ControllerLink::RetryPause pause);
    // Send with the controller's record around it: "being sent" before, "holds" once through,
    // and the record as it was when nothing reached the controller.
    LinkResult SendRecorded(const std::vector<MidiMessage>& messages, const SentSettings& sent,
                            bool bitePresent, const SentSettings* before = nullptr);
    void WriteRecord(SentState state, const SentSettings& sent, bool bitePresent,
                     const SentSettings* before, bool madePermanent = false);
    // The same over the record as it was read already (under the controller's lock, so that
    // nobody has written it since).
    void WriteRecordOver(ControllerRecord record, SentState state, const SentSettings& sent,
                         bool bitePresent, const SentSettings* before, bool madePermanent);
    template <class F> void Tell(F call)
    {
        // A copy: a listener may go while it is told.
        const std::vector<SessionListener*> told = listeners;
        for (SessionListener* listener : told)
            (listener->*call)();
    }

    wxConfigBase& config;
    MidiSystem& midi;
    std::vector<SessionListener*> listeners;

    PresetData data = PresetData::Defaults();
    bool sensorPresent[SENSOR_COUNT] = {};
    ResponseCurve curves[SENSOR_COUNT] = {};
    int outputTable[SENSOR_COUNT][CURVE_POINTS] = {};
    int attackFilterValue[SENSOR_COUNT] = {};
    int decayFilterValue[SENSOR_COUNT] = {};
    // Unarmed until a controller is identified.
    bool aftertouchWarningArmed = false;
    bool pitchBendWarningArmed = false;
    bool filterWarningArmed = false;

    wxString deviceName;
    wxString devicePath;
    // The controller's lock, taken at a send and held until what was sent has been carried
    // through the MIDI system's queue: another program's messages must not come between.
    // Declared before the link, so that the link (which waits for its queue when it goes) goes
    // first.
    std::unique_ptr<ControllerLock> sendLock;
    std::string sendLockFor;
    std::unique_ptr<ControllerLink> link;
    bool uploadDue = false;
    // When uploads may go, and when what was sent has arrived.
    UploadPacer pacer;
    ControllerHolds holds = ControllerHolds::NoController;
    // The controller the last "Settings sent to" line named.
    wxString reachedName;
    // The other controllers plugged in or calibrated here, looked at when a controller is chosen,
    // comes back or is first reached.
    std::vector<ControllerIdentity> otherControllers;
    void LookAroundControllers();
    bool controllersListed = false;
    std::vector<std::string> listedNames, listedPaths;
    // Whether the log already said that the chosen controller is not plugged in.
    bool absenceReported = false;
    bool sendWhenPluggedIn = false;
    // What the settings are, for the controller's record.
    SentSettings origin;
    // Held from a calibration's first send until the window's settings reached the controller
    // again: while it is held, no other program repairs the controller.
    std::unique_ptr<CalibrationMark> calibrationMark;
    // What another program sent, as the record last said (OtherSettings), and the record's
    // stamp last followed.
    ControllerRecord others;
    std::int64_t followedWhen = 0;
    long followedPid = 0;
    bool awaitingCalibration = false;
    // A controller that came back holds its permanent settings: its record says so.
    void RecordArrival(std::string& known);

    SettingsHistory history;
    PresetData stepStart = PresetData::Defaults();

    // The gesture under way: the settings and whether an upload was due when it began.
    bool gestureOpen = false;
    PresetData gestureStart;
    bool dueAtGestureStart = false;
    bool sentDuringGesture = false;
    // Calibration: the sensor being calibrated (-1: none), whether the controller may hold its
    // table, and "Keep my calibration when loading".
    int calibratingSensor = -1;
    bool temporaryTable = false;
    bool keepCalibration = true;
};
