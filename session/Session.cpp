#include "session/Session.h"

#include "link/LogTexts.h"
#include "link/PortDiscovery.h"
#include "link/StoredSettings.h"
#include "link/UploadMessages.h"
#include "model/ControllerStatus.h"
#include "model/FirmwareVersion.h"
#include "presets/PresetFile.h"
#include "store/ConfigStore.h"
#include "store/SafeFile.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <utility>

#include <unistd.h>

const char* const SEND_WHEN_PLUGGED_IN_KEY = "Send Settings When Plugged In";

namespace {
wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

constexpr size_t LIBRARY_TEXT_LIMIT = 1024;

// The library's error text, with the port and device names inside it (UTF-8, from anybody)
// escaped and cut as a logged name is, at a length no message of its own reaches.
void LogLibraryText(const std::string& text)
{
    wxString message = wxString::FromUTF8(text);
    if (message.empty())
        message = wxString::From8BitData(text.c_str());
    wxLogMessage("%s", EscapedForLog(message, LIBRARY_TEXT_LIMIT));
}

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

int FindStoredController(const std::vector<std::string>& names,
                         const std::vector<std::string>& paths, const std::string& name,
                         const std::string& path)
{
    for (size_t k = 0; k < names.size(); ++k)
        if (BeginsWith(names[k], name))
            return int(k);
    if (!path.empty())
        for (size_t k = 0; k < paths.size() && k < names.size(); ++k)
            if (paths[k] == path)
                return int(k);
    return -1;
}

std::string ForeignReadingsHint(const std::string& deviceName, const unsigned char* bytes,
                                size_t length, const Routing& breath, HintWords words)
{
    const std::string received = DescribeReadingMessage(bytes, length);
    std::string ours;
    switch (breath.message) {
    case MSG_CONTROL_CHANGE:
        ours = "Control Change " + std::to_string(breath.cc);
        break;
    case MSG_AFTERTOUCH:
        ours = "Aftertouch";
        break;
    default:
        ours = "Pitch Bend";
        break;
    }
    const std::string receivedKind = received.substr(0, received.find(" on channel"));
    const bool window = words == HintWords::Window;
    std::string text = ControllerShortName(deviceName) + " sends " + received +
                       (window ? "; this window sends breath" : "; the settings it was sent have breath");
    if (receivedKind != ours)
        text += " as " + ours;
    text += " on channel " + std::to_string(breath.channel + 1) + ". It holds other settings: " +
            (window ? "Controller \u203a Send settings to controller"
                    : "run `mvlctl upload` (or `mvlctl apply`) to send them");
    return text;
}

std::string RoutingRefusal(const PresetData& set, const bool (&present)[SENSOR_COUNT])
{
    // With one sensor there is nothing to clash with.
    if (!present[0] || !present[1] || !RoutingConflicts(set.routing[0], set.routing[1]))
        return std::string();
    return RoutingClashMessage(set.routing[0], set.routing[1]);
}

bool ReadLastSent(const std::string& deviceName, const std::string& devicePath, PresetData& data)
{
    ControllerRecord record;
    if (!ReadControllerRecord(deviceName, devicePath, record))
        return false;
    data = record.sent.kind == SentKind::CalibrationTable ? record.before.data : record.sent.data;
    return true;
}

Session::Session(wxConfigBase& config, MidiSystem& midi) : config(config), midi(midi)
{
    // Every sensor until the controller says otherwise.
    std::fill(std::begin(sensorPresent), std::end(sensorPresent), true);
    config.Read(SEND_WHEN_PLUGGED_IN_KEY, &sendWhenPluggedIn, false);
    config.Read(KEEP_CALIBRATION_KEY, &keepCalibration, true);
    Recompute();
}

Session::~Session()
{
    // Whoever ends without ending a calibration (an error, a signal handled by unwinding), the
    // controller does not keep the calibration's table.
    if (Calibrating()) {
        try {
            EndCalibration();
        } catch (...) {
        }
    }
}

void Session::AddListener(SessionListener* listener)
{
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void Session::RemoveListener(SessionListener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

// ---- Settings and routing ----------------------------------------------------------------------

int* Session::RoutingValue(int sensor, RoutingField field)
{
    Routing& routing = data.routing[sensor];
    switch (field) {
    case RoutingField::Cc:
        return &routing.cc;
    case RoutingField::Message:
        return &routing.message;
    case RoutingField::Channel:
        break;
    }
    return &routing.channel;
}

void Session::ReadStoredSettings()
{
    const StoredSettings stored = ::ReadStoredSettings(config);
    std::copy(&stored.settings[0][0], &stored.settings[0][0] + SENSOR_COUNT * SETTING_COUNT,
              &data.settings[0][0]);
    std::copy(std::begin(stored.routing), std::end(stored.routing), data.routing);
    Recompute();
}

void Session::Recompute()
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const int* p = data.settings[s];
        curves[s] =
            ComputeResponseCurve(p[SETTING_BENDING], p[SETTING_SYMMETRY], p[SETTING_SENSOR_MIN],
                                 p[SETTING_SENSOR_MAX], p[SETTING_MIDI_MIN], p[SETTING_MIDI_MAX]);
        FillOutputTable(curves[s], outputTable[s]);
        attackFilterValue[s] = FilterValue(p[SETTING_ATTACK_FILTER]);
        decayFilterValue[s] = FilterValue(p[SETTING_DECAY_FILTER]);
    }
}

void Session::CheckFilterNotice()
{
    // Only the breath sensor's filters decide whether the firmware notice is due.
    if (filterWarningArmed &&
        FirmwareGateTriggered(FirmwareNotice::Filters, data.routing[0].message,
                              attackFilterValue[0], decayFilterValue[0])) {
        if (FirmwareTooOld(FirmwareNotice::Filters, DeviceNameUtf8()))
            wxLogMessage("%s", FromUtf8(FirmwareNoticeText(FirmwareNotice::Filters)));
        filterWarningArmed = false;
    }
}

void Session::CheckMessageNotices()
{
    // The notices look only at the breath sensor's message type.
    const int message = data.routing[0].message;
    const std::string name = DeviceNameUtf8();
    const std::pair<FirmwareNotice, bool*> gates[] = {
        {FirmwareNotice::AftertouchAndPitchBend, &aftertouchWarningArmed},
        {FirmwareNotice::PitchBendDownAndBoth, &pitchBendWarningArmed},
    };
    for (const auto& [notice, armed] : gates) {
        if (*armed && FirmwareGateTriggered(notice, message, FILTER_OFF, FILTER_OFF)) {
            if (FirmwareTooOld(notice, name))
                wxLogMessage("%s", FromUtf8(FirmwareNoticeText(notice)));
            *armed = false;
        }
    }
}

void Session::AskForUpload()
{
    const ControllerHolds before = Holds();
    uploadDue = true;
    Tell(&SessionListener::OnSessionUploadDue);
    if (Holds() != before)
        Tell(&SessionListener::OnSessionControllerChanged);
}

void Session::BeginGesture()
{
    gestureOpen = true;
    gestureStart = data;
    dueAtGestureStart = uploadDue;
    sentDuringGesture = false;
}

void Session::EndGesture()
{
    if (!gestureOpen)
        return;
    gestureOpen = false;
    if (!uploadDue)
        return;
    if (data == gestureStart && !dueAtGestureStart && !sentDuringGesture) {
        // Taken back (Escape): the controller still holds what it held.
        const ControllerHolds before = Holds();
        uploadDue = false;
        if (Holds() != before)
            Tell(&SessionListener::OnSessionControllerChanged);
        return;
    }
    Tell(&SessionListener::OnSessionUploadDue);
}

void Session::SetSettings(const int settings[SENSOR_COUNT][SETTING_COUNT])
{
    std::copy(&settings[0][0], &settings[0][0] + SENSOR_COUNT * SETTING_COUNT,
              &data.settings[0][0]);
    origin = SentSettings();
    Recompute();
    CheckFilterNotice();
    Tell(&SessionListener::OnSessionSettingsChanged);
    AskForUpload();
}

void Session::SetData(const PresetData& set)
{
    data = set;
    origin = SentSettings();
    Recompute();
    CheckFilterNotice();
    Tell(&SessionListener::OnSessionSettingsChanged);
    AskForUpload();
}

void Session::SetOrigin(SentKind kind, const std::string& presetName)
{
    origin.kind = kind;
    origin.preset = presetName;
}

void Session::RoutingChanged()
{
    origin = SentSettings();
    Recompute();
    Tell(&SessionListener::OnSessionSettingsChanged);
    AskForUpload();
    CheckMessageNotices();
}

bool Session::AcceptRouting(int sensor, RoutingField field, int value)
{
    // With one sensor there is nothing to clash with.
    if (!sensorPresent[0] || !sensorPresent[1] || sensor < 0 || sensor >= SENSOR_COUNT)
        return true;
    Routing routing[SENSOR_COUNT];
    std::copy(std::begin(data.routing), std::end(data.routing), routing);
    switch (field) {
    case RoutingField::Cc:
        routing[sensor].cc = value;
        break;
    case RoutingField::Message:
        routing[sensor].message = value;
        break;
    case RoutingField::Channel:
        routing[sensor].channel = value;
        break;
    }
    if (!RoutingConflicts(routing[0], routing[1]))
        return true;
    wxLogMessage("%s", FromUtf8(RoutingFailureMessage(field, sensor, routing[1 - sensor])));
    return false;
}

MonitorRouting Session::MonitorRoutingOf(int sensor) const
{
    MonitorRouting routing;
    routing.channel = data.routing[sensor].channel;
    routing.message = data.routing[sensor].message;
    routing.cc = data.routing[sensor].cc;
    return routing;
}

// ---- The controller ----------------------------------------------------------------------------

bool Session::HasController() const
{
    return !IsNoController(DeviceNameUtf8(), DevicePathUtf8());
}

std::string Session::ShownDeviceName() const
{
    return ControllerShownName({DeviceNameUtf8(), DevicePathUtf8()}, otherControllers);
}

void Session::LookAroundControllers()
{
    otherControllers = CalibratedControllers(config);
    std::vector<std::string> names = listedNames, paths = listedPaths;
    if (!controllersListed)
        ListControllers(midi, names, paths);
    for (size_t k = 0; k < names.size() && k < paths.size(); ++k)
        otherControllers.push_back({names[k], paths[k]});
}

void Session::UseListedControllers(std::vector<std::string> names, std::vector<std::string> paths)
{
    listedNames = std::move(names);
    listedPaths = std::move(paths);
    controllersListed = true;
}

void Session::UseController(const wxString& name, const wxString& path)
{
    calibrationMark.reset();
    deviceName = name;
    devicePath = path;
    reachedName.clear();
    if (link)
        link->drop();
    if (HasController())
        LookAroundControllers();
    SetHolds(HasController() ? ControllerHolds::OwnSettings : ControllerHolds::NoController);
}

void Session::ChooseController(const wxString& name, const wxString& path)
{
    config.Write(DEVICE_NAME_KEY, name);
    config.Write(DEVICE_PATH_KEY, path);
    config.Flush();
    UseController(name, path);
}

bool Session::RestoreStoredController()
{
    std::string name, path;
    if (!ReadStoredController(config, name, path)) {
        // "Null" or nothing: no controller chosen.
        wxString stored;
        config.Read(DEVICE_NAME_KEY, &stored, "Null");
        deviceName = stored;
        devicePath.clear();
        SetHolds(ControllerHolds::NoController);
        return config.HasEntry(DEVICE_NAME_KEY);
    }
    std::vector<std::string> names, paths;
    ListControllers(midi, names, paths);
    const int k = FindStoredController(names, paths, name, path);
    if (k < 0) {
        UseController(FromUtf8(name), FromUtf8(path));
        SetHolds(ControllerHolds::NotPluggedIn);
        return true;
    }
    ChooseController(FromUtf8(names[size_t(k)]), FromUtf8(paths[size_t(k)]));
    return true;
}

void Session::ControllerIdentified(bool bitePresent)
{
    sensorPresent[1] = bitePresent;
    aftertouchWarningArmed = true;
    pitchBendWarningArmed = true;
    filterWarningArmed = true;
    Tell(&SessionListener::OnSessionControllerChanged);
    // As after a change of the settings: the notices are looked at, and an upload is asked for.
    SetSettings(data.settings);
}

// ---- Programming -------------------------------------------------------------------------------

bool Session::LockController(LinkResult& refused)
{
    // Another program of this project programming the same controller finishes first.
    if (IsNoController(DeviceNameUtf8(), DevicePathUtf8()))
        return true;
    const std::string identity = DeviceNameUtf8() + '\n' + DevicePathUtf8();
    if (sendLock && sendLockFor == identity)
        return true;
    sendLock.reset();
    std::string busy;
    sendLock = ControllerLock::Take(DeviceNameUtf8(), DevicePathUtf8(), busy);
    if (sendLock) {
        sendLockFor = identity;
        return true;
    }
    wxLogMessage("Error: %s", wxString::FromUTF8(busy));
    refused.status = LinkResult::Status::SendFailed;
    refused.error = busy;
    return false;
}

LinkResult Session::Send(const std::vector<MidiMessage>& messages, ControllerLink::RetryPause pause)
{
    // The link keeps its output client between uploads and finds the controller by identity
    // before every send; every attempt starts from the beginning.
    if (!link)
        link = std::make_unique<ControllerLink>(midi);
    LinkResult refused;
    if (!LockController(refused))
        return refused;
    const LinkResult result = link->send(DeviceNameUtf8(), DevicePathUtf8(), messages, pause);
    // A lookup that found nothing is paced as a send is: an absent controller is not looked for
    // at every change.
    pacer.Sent(link->carryTime());
    if (gestureOpen)
        sentDuringGesture = true;
    Tell(&SessionListener::OnSessionLinkUsed);
    switch (result.status) {
    case LinkResult::Status::Sent:
        absenceReported = false;
        break;
    case LinkResult::Status::NotFound:
        if (!result.error.empty())
            LogLibraryText(result.error);
        // An unplugged controller is reported once, not at every change while it is away.
        if (!absenceReported || !ControllerChosen(DeviceNameUtf8())) {
            // A spare of the same firmware may be the one plugged in: the line tells them apart.
            if (HasController())
                LookAroundControllers();
            wxLogMessage("%s", FromUtf8(ControllerAbsentText(DeviceNameUtf8(), ShownDeviceName())));
        }
        absenceReported = true;
        SetHolds(HasController() ? ControllerHolds::NotPluggedIn : ControllerHolds::NoController);
        break;
    case LinkResult::Status::SendFailed:
        wxLogMessage("Error: failed sending data to controller");
        LogLibraryText(result.error);
        // Some messages may have reached it: it holds neither set for sure.
        SetHolds(ControllerHolds::OwnSettings);
        break;
    }
    return result;
}

void Session::FillUploads(SensorUpload (&uploads)[SENSOR_COUNT]) const
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        uploads[s].sensor = s;
        std::copy(std::begin(outputTable[s]), std::end(outputTable[s]), uploads[s].table);
        uploads[s].attack = attackFilterValue[s];
        uploads[s].decay = decayFilterValue[s];
        uploads[s].routing = data.routing[s];
    }
}

LinkResult Session::Upload()
{
    if (Calibrating()) {
        // The calibration's table stays until the calibration ends, which sends these.
        uploadDue = true;
        LinkResult waiting;
        waiting.status = LinkResult::Status::SendFailed;
        waiting.error = "the controller is being calibrated";
        return waiting;
    }
    uploadDue = false;
    const ControllerHolds before = holds;
    SetHolds(ControllerHolds::Sending);
    SensorUpload uploads[SENSOR_COUNT];
    FillUploads(uploads);
    SentSettings sent = origin;
    sent.data = data;
    const LinkResult result =
        SendRecorded(EncodeUpload(uploads, sensorPresent), sent, sensorPresent[1]);
    if (result.sent()) {
        // The first upload after a controller was chosen or came back says so in the log.
        if (before != ControllerHolds::WindowSettings || reachedName != deviceName) {
            LookAroundControllers();
            wxLogMessage("Settings sent to %s", EscapedForLog(FromUtf8(ShownDeviceName())));
            reachedName = deviceName;
        }
        SetHolds(ControllerHolds::WindowSettings);
        temporaryTable = false;
        calibrationMark.reset();
    } else if (holds == ControllerHolds::Sending) {
        SetHolds(before);
    }
    return result;
}

PermanentResult Session::MakePermanent()
{
    // The store command makes permanent whatever the controller holds, which need not be what
    // the window shows (it may have been plugged in since, or another program sent to it): the
    // window's settings go first, and the store command only once they arrived.
    // No other program sends anything between the two, and success is claimed only once the
    // store command has left.
    PermanentResult result;
    // The configuration must follow what the controller keeps. A program that may wait for the
    // configuration's lock takes it before anything is sent, and without it sends no store
    // command; one that must not wait (the window) sends it anyway and saves the settings in the
    // file once the lock is free, and says so.
    const std::chrono::milliseconds configWait = ConfigLockWait(config);
    FileLock::Failure lockFailure = FileLock::Failure::None;
    std::string configBusy;
    const std::unique_ptr<FileLock> configLock =
        LockConfigStore(config, configWait, configBusy, &lockFailure);
    if (lockFailure == FileLock::Failure::HeldElsewhere && configWait.count() > 0) {
        wxLogMessage("Error: nothing was made permanent: %s", wxString::FromUTF8(configBusy));
        result.configLocked = configBusy;
        return result;
    }
    if (!LockController(result.settings))
        return result;
    // Asked for: a controller that is away is named again.
    absenceReported = false;
    result.settings = Upload();
    if (!result.settings.sent())
        return result;
    result.store = Send({StoreCommand()}, ControllerLink::RetryPause::None);
    if (!result.store.sent())
        return result;
    link->waitUntilSent();
    SentSettings stored = origin;
    stored.data = data;
    WriteRecord(SentState::Holds, stored, sensorPresent[1], nullptr, true);
    // Everything sent has been carried: another program may program the controller now.
    sendLock.reset();
    wxLogMessage("Permanent changes successful");
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (sensorPresent[s])
            WriteStoredSensor(config, s, data.settings[s], data.routing[s]);
    result.configWritten = config.Flush();
    if (!result.configWritten && lockFailure == FileLock::Failure::HeldElsewhere) {
        result.configLocked = configBusy;
        wxLogMessage("The controller keeps these settings; %s, so they are saved in \"%s\" "
                     "once it lets go",
                     wxString::FromUTF8(configBusy), EscapedForLog(ConfigFilePath()));
    } else if (!result.configWritten) {
        wxLogMessage("Error: %s keeps these settings, but the configuration could not be "
                     "written: the next start sends the settings stored before",
                     EscapedForLog(FromUtf8(ControllerShortName(DeviceNameUtf8()))));
    }
    return result;
}

void Session::ReleaseLink()
{
    if (link)
        link->release();
    // Everything sent has left: another program may program the controller now.
    sendLock.reset();
}

// ---- The controller's record -------------------------------------------------------------------

bool Session::ReadRecord(ControllerRecord& record) const
{
    return HasController() && ReadControllerRecord(DeviceNameUtf8(), DevicePathUtf8(), record);
}

void Session::WriteRecord(SentState state, const SentSettings& sent, bool bitePresent,
                          const SentSettings* before, bool madePermanent)
{
    if (!HasController())
        return;
    ControllerRecord record;
    // What was made permanent stays known across sends.
    ReadRecord(record);
    WriteRecordOver(record, state, sent, bitePresent, before, madePermanent);
}

void Session::WriteRecordOver(ControllerRecord record, SentState state, const SentSettings& sent,
                              bool bitePresent, const SentSettings* before, bool madePermanent)
{
    if (!HasController())
        return;
    record.name = DeviceNameUtf8();
    record.path = DevicePathUtf8();
    record.state = state;
    record.sent = sent;
    record.bitePresent = bitePresent;
    record.program = ThisProgramName();
    record.pid = long(getpid());
    record.when = NowMilliseconds();
    record.calibratingSensor = -1;
    if (before) {
        record.calibratingSensor = calibratingSensor;
        record.before = *before;
    }
    if (madePermanent) {
        record.permanentKnown = true;
        record.permanent = sent;
        record.permanentWhen = record.when;
    }
    std::string why;
    // The record only helps other programs: a folder that cannot take it is no upload's failure.
    WriteControllerRecord(record, why);
}

LinkResult Session::SendRecorded(const std::vector<MidiMessage>& messages,
                                 const SentSettings& sent, bool bitePresent,
                                 const SentSettings* before)
{
    // Under the controller's lock, so that records are written by one program at a time.
    LinkResult refused;
    if (!LockController(refused))
        return refused;
    ControllerRecord prior;
    const bool hadPrior = ReadRecord(prior);
    // Both writes keep what the record held before (what was made permanent, say): nobody else
    // writes it while the lock is held.
    WriteRecordOver(prior, SentState::BeingSent, sent, bitePresent, before, false);
    const LinkResult result = Send(messages, ControllerLink::RetryPause::After10ms);
    if (result.sent()) {
        WriteRecordOver(prior, SentState::Holds, sent, bitePresent, before, false);
    } else if (result.status == LinkResult::Status::NotFound && HasController()) {
        // Nothing reached it: it holds what it held.
        std::string why;
        if (hadPrior)
            WriteControllerRecord(prior, why);
        else if (const std::string file = ControllerRecordPath(DeviceNameUtf8(), DevicePathUtf8());
                 !file.empty())
            unlink(file.c_str());
    }
    return result;
}

std::string Session::OtherSettingsText() const
{
    if (holds != ControllerHolds::OtherSettings)
        return std::string();
    return DescribeSent(others.sent) + ", sent by " + ProgramShownName(others.program);
}

void Session::FollowRecord()
{
    ControllerRecord record;
    if (!ReadRecord(record))
        return;
    const bool same = record.when == followedWhen && record.pid == followedPid;
    followedWhen = record.when;
    followedPid = record.pid;
    awaitingCalibration = false;
    if (record.pid == long(getpid()) && record.program == ThisProgramName())
        return; // this program's own send
    if (record.sent.kind == SentKind::CalibrationTable) {
        if (calibrationMark)
            return;
        if (!CalibrationMark::Held(DeviceNameUtf8(), DevicePathUtf8())) {
            RepairInterruptedCalibration();
            return;
        }
        awaitingCalibration = true;
        // Said once per calibration, not at each of its sends.
        if (others.sent.kind != SentKind::CalibrationTable || others.pid != record.pid) {
            wxLogMessage("%s is being calibrated by %s",
                         EscapedForLog(FromUtf8(ControllerShortName(DeviceNameUtf8()))),
                         FromUtf8(ProgramShownName(record.program)));
            others = record;
            SetHolds(ControllerHolds::OwnSettings);
        }
        return;
    }
    if (same || holds == ControllerHolds::NotPluggedIn || Calibrating())
        return;
    others = record;
    if (record.state == SentState::BeingSent) {
        SetHolds(ControllerHolds::OwnSettings);
        return;
    }
    holds = ControllerHolds::OtherSettings;
    const std::string line = ControllerShortName(DeviceNameUtf8()) + " now holds " +
                             OtherSettingsText() +
                             "; readings are placed on this window's curves, not on the ones it "
                             "plays. Controller \u203a Take the controller's settings, or Send "
                             "settings to controller";
    wxLogMessage("%s", EscapedForLog(FromUtf8(line), LIBRARY_TEXT_LIMIT));
    Tell(&SessionListener::OnSessionControllerChanged);
}

bool Session::TakeControllerSettings()
{
    if (holds != ControllerHolds::OtherSettings)
        return false;
    const SentSettings taken = others.sent;
    data = taken.data;
    origin = taken;
    Recompute();
    Tell(&SessionListener::OnSessionSettingsChanged);
    uploadDue = false;
    reachedName = deviceName;
    SetHolds(ControllerHolds::WindowSettings);
    return true;
}

void Session::RecordArrival(std::string& known)
{
    ControllerRecord record;
    if (!ReadRecord(record))
        return;
    std::string why;
    if (!record.permanentKnown) {
        // What was sent before it went is gone from it; nothing else is known.
        const std::string file = ControllerRecordPath(DeviceNameUtf8(), DevicePathUtf8());
        if (!file.empty())
            unlink(file.c_str());
        return;
    }
    record.state = SentState::Holds;
    record.sent = record.permanent;
    record.calibratingSensor = -1;
    record.program = ThisProgramName();
    record.pid = long(getpid());
    record.when = NowMilliseconds();
    WriteControllerRecord(record, why);
    followedWhen = record.when;
    followedPid = record.pid;
    known = DescribeSent(record.permanent);
}

std::string Session::RepairInterruptedCalibration()
{
    if (!HasController() || calibrationMark)
        return std::string();
    ControllerRecord record;
    if (!ReadRecord(record) || record.sent.kind != SentKind::CalibrationTable)
        return std::string();
    // The mark is free once the calibrating program is gone; taking it keeps a second repairer
    // (or a new calibration) out until the settings are back.
    std::unique_ptr<CalibrationMark> mark = CalibrationMark::Take(DeviceNameUtf8(), DevicePathUtf8());
    if (!mark || !ReadRecord(record) || record.sent.kind != SentKind::CalibrationTable)
        return std::string();
    const bool present[SENSOR_COUNT] = {true, record.bitePresent};
    // A MIDI server may take a while over a client that died without closing: a client made
    // now is one it serves.
    if (link)
        link->drop();
    SensorUpload uploads[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        uploads[s] = SensorUploadFor(s, record.before.data.settings[s], record.before.data.routing[s]);
    const LinkResult result =
        SendRecorded(EncodeUpload(uploads, present), record.before, record.bitePresent);
    if (!result.sent())
        return std::string();
    const std::string line = ControllerShortName(DeviceNameUtf8()) +
                             " was left on a calibration's table by " +
                             ProgramShownName(record.program) + "; sent back " +
                             DescribeSent(record.before) + ", which it held before";
    wxLogMessage("%s", EscapedForLog(FromUtf8(line), LIBRARY_TEXT_LIMIT));
    if (holds == ControllerHolds::WindowSettings && !(record.before.data == data))
        SetHolds(ControllerHolds::OwnSettings);
    return line;
}

std::optional<std::chrono::milliseconds> Session::LinkWait()
{
    if (sendLock)
        return pacer.CarryLeft();
    if (link && link->output()) {
        const auto idle = std::chrono::milliseconds(LINK_IDLE_MS) - pacer.SinceLastSend();
        return std::max(idle, std::chrono::milliseconds(0));
    }
    return std::nullopt;
}

void Session::LinkTimeout()
{
    if (sendLock && pacer.CarryLeft().count() == 0) {
        // Carried: another program may program the controller now; the client stays for the
        // next change.
        sendLock.reset();
    }
    if (link && link->output() && pacer.SinceLastSend() >= std::chrono::milliseconds(LINK_IDLE_MS))
        ReleaseLink();
}

// ---- What the controller holds ----------------------------------------------------------------

ControllerHolds Session::Holds() const
{
    // A change not yet sent: what the controller holds is about to be replaced.
    if (uploadDue && holds == ControllerHolds::WindowSettings)
        return ControllerHolds::Sending;
    return holds;
}

void Session::SetHolds(ControllerHolds now)
{
    if (holds == now)
        return;
    holds = now;
    Tell(&SessionListener::OnSessionControllerChanged);
}

void Session::NotePresence(bool pluggedIn)
{
    if (!HasController())
        return;
    if (!pluggedIn) {
        SetHolds(ControllerHolds::NotPluggedIn);
        return;
    }
    if (holds != ControllerHolds::NotPluggedIn)
        return;
    // A controller that comes back powers up with its permanent settings.
    reachedName.clear();
    absenceReported = false;
    LookAroundControllers();
    SetHolds(ControllerHolds::OwnSettings);
    const wxString name = FromUtf8(ShownDeviceName());
    if (Calibrating()) {
        // The calibration goes on where it was.
        BeginCalibration(calibratingSensor);
    } else if (sendWhenPluggedIn || temporaryTable) {
        // A calibration that ended while it was away still owes it the window's settings.
        wxLogMessage("%s plugged in; sending this window's settings", name);
        Upload();
    } else {
        std::string known;
        RecordArrival(known);
        if (known.empty())
            wxLogMessage("%s plugged in; it holds its own settings until you send yours", name);
        else
            wxLogMessage("%s plugged in; it holds its own settings until you send yours: %s, as "
                         "last made permanent from this account (unless another account or "
                         "computer changed them since)",
                         name, EscapedForLog(FromUtf8(known)));
    }
}

bool Session::CheckPresence()
{
    if (!HasController())
        return false;
    // Asked every second: a MIDI system that cannot be reached is an absent controller, not a
    // line in the log every second.
    bool there = false;
    try {
        const std::unique_ptr<PortScan> ports = midi.scan(PortDirection::Input, INPUT_CLIENT_NAME);
        there = LookupPort(midi, *ports, DeviceNameUtf8(), DevicePathUtf8()) >= 0;
    } catch (const std::exception&) {
        there = false;
    }
    NotePresence(there);
    return there;
}

void Session::NoteForeignReadings()
{
    if (holds == ControllerHolds::WindowSettings)
        SetHolds(ControllerHolds::OwnSettings);
}

void Session::SetSendWhenPluggedIn(bool on)
{
    sendWhenPluggedIn = on;
    config.Write(SEND_WHEN_PLUGGED_IN_KEY, on);
    config.Flush();
}

// ---- Undo history ------------------------------------------------------------------------------

void Session::StartHistory(const PresetData& start)
{
    stepStart = start;
    history.Clear();
    Tell(&SessionListener::OnSessionHistoryChanged);
}

bool Session::RecordStep(const PresetData& now, const std::string& name)
{
    if (now == stepStart)
        return false;
    history.Record(name.empty() ? DescribeChange(stepStart, now) : name, stepStart, now);
    stepStart = now;
    Tell(&SessionListener::OnSessionHistoryChanged);
    return true;
}

PresetData Session::Undo()
{
    const PresetData state = history.Undo();
    Tell(&SessionListener::OnSessionHistoryChanged);
    return state;
}

PresetData Session::Redo()
{
    const PresetData state = history.Redo();
    Tell(&SessionListener::OnSessionHistoryChanged);
    return state;
}

// ---- Calibration ------------------------------------------------------------------------------

LinkResult Session::BeginCalibration(int sensor)
{
    LinkResult result;
    if (sensor < 0 || sensor >= SENSOR_COUNT || !sensorPresent[sensor]) {
        result.status = LinkResult::Status::SendFailed;
        result.error = "the controller has no such sensor";
        return result;
    }
    SensorUpload uploads[SENSOR_COUNT];
    FillUploads(uploads);
    // Input = output and no filters: each reading is the sensor's own step, as it is now.
    for (int i = 0; i < CURVE_POINTS; ++i)
        uploads[sensor].table[i] = i;
    uploads[sensor].attack = uploads[sensor].decay = FILTER_OFF;
    const bool heldBefore = temporaryTable;
    if (!calibrationMark) {
        calibrationMark = CalibrationMark::Take(DeviceNameUtf8(), DevicePathUtf8());
        if (!calibrationMark && CalibrationMark::Held(DeviceNameUtf8(), DevicePathUtf8())) {
            result.status = LinkResult::Status::SendFailed;
            result.error = "another program is calibrating the controller";
            wxLogMessage("Error: %s", result.error);
            return result;
        }
    }
    // What it gets back at the end: the window's settings, or what an earlier calibration of the
    // other sensor said it held before.
    SentSettings before = origin;
    before.data = data;
    ControllerRecord record;
    if (heldBefore && ReadRecord(record) && record.sent.kind == SentKind::CalibrationTable)
        before = record.before;
    calibratingSensor = sensor;
    temporaryTable = true;
    SentSettings table;
    table.kind = SentKind::CalibrationTable;
    table.data = data;
    result = SendRecorded(EncodeUpload(uploads, sensorPresent), table, sensorPresent[1], &before);
    if (result.sent()) {
        // Neither the window's settings nor its own: the table this program sent it.
        SetHolds(ControllerHolds::CalibrationTable);
        return result;
    }
    calibratingSensor = -1;
    if (result.status == LinkResult::Status::NotFound) {
        temporaryTable = heldBefore; // nothing reached it
        if (!temporaryTable)
            calibrationMark.reset();
    } else {
        Upload(); // part of the table may have arrived
    }
    return result;
}

LinkResult Session::EndCalibration()
{
    if (!Calibrating()) {
        LinkResult nothing;
        nothing.status = LinkResult::Status::Sent;
        return nothing;
    }
    calibratingSensor = -1;
    // Asked for: a controller that is away is named again.
    absenceReported = false;
    return Upload();
}

bool Session::AcceptCalibration(const Calibration& calibration)
{
    const int sensor = calibration.Sensor();
    const CalibrationProposal proposal = calibration.Proposal();
    if (!proposal.made || sensor < 0 || sensor >= SENSOR_COUNT)
        return false;
    const PresetData now = WithProposal(data, sensor, proposal);
    SetData(now);
    wxString word = SENSOR_WORDS[sensor];
    RecordStep(now, ("Calibrate " + word.Lower()).utf8_string());
    if (!WriteStoredCalibration(config, DeviceNameUtf8(), DevicePathUtf8(), sensor,
                                now.settings[sensor][SETTING_SENSOR_MIN],
                                now.settings[sensor][SETTING_SENSOR_MAX]) &&
        HasController())
        wxLogMessage("Error: the calibration could not be kept in the configuration");
    return true;
}

StoredCalibration Session::ControllerCalibration() const
{
    if (!HasController())
        return StoredCalibration();
    return ReadStoredCalibration(config, DeviceNameUtf8(), DevicePathUtf8());
}

void Session::SetKeepCalibration(bool on)
{
    keepCalibration = on;
    config.Write(KEEP_CALIBRATION_KEY, on);
    config.Flush();
}

std::vector<std::string> Session::LoadPresetData(const PresetData& loaded,
                                                 const std::string& presetName)
{
    const PresetData shown =
        keepCalibration ? WithStoredCalibration(loaded, ControllerCalibration()) : loaded;
    SetData(shown);
    SetOrigin(SentKind::PresetFile, presetName);
    return KeptCalibrationNotes(loaded, shown, sensorPresent);
}
