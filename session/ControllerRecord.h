// One record per controller of what it was sent, shared by every program of the user (the window,
// mvlctl): the controller cannot be asked what it holds, so what was sent to it is all any program
// knows. A record is written "being sent" before each send and "holds" once the send went through,
// so that a program killed at any moment leaves a true record behind. Records live only in a
// folder that is the user's own (see PrivateRuntimeFolder), one small JSON file per controller,
// replaced atomically (ReplaceFile). GUI-free.
#pragma once

#include "model/Sensors.h"
#include "presets/PresetRecord.h"

#include <cstdint>
#include <memory>
#include <string>

// What kind of settings went to the controller.
enum class SentKind
{
    WindowSettings,   // what the window showed
    PresetFile,       // a named preset file, as it was loaded
    StoredSettings,   // the settings made permanent, from the configuration
    CalibrationTable, // a calibration's straight table with the filters off
};

// Where a send stands.
enum class SentState
{
    BeingSent, // the messages may have reached the controller in part: it holds nothing for sure
    Holds,     // the send went through
};

// One set of settings and what it was.
struct SentSettings
{
    SentKind kind = SentKind::WindowSettings;
    std::string preset; // PresetFile: the file's name
    PresetData data = PresetData::Defaults();
};

bool operator==(const SentSettings& a, const SentSettings& b);

struct ControllerRecord
{
    std::string name; // the controller's identity, as the MIDI system names it
    std::string path;
    SentState state = SentState::Holds;
    SentSettings sent;
    bool bitePresent = true;
    std::string program; // the program that sent, e.g. "mvlctl"
    long pid = 0;
    std::int64_t when = 0; // milliseconds since the epoch
    // CalibrationTable: the sensor and what the controller held before, sent back at the end.
    int calibratingSensor = -1;
    SentSettings before;
    // What was last made permanent on the controller from this account, and when.
    bool permanentKnown = false;
    SentSettings permanent;
    std::int64_t permanentWhen = 0;
};

// The folder of the records: "mvl-records" in the user's private runtime folder, made with mode
// 0700 and taken only while it is a folder of the user's own that nobody else may enter. Empty when
// there is none; `why` then says why.
std::string ControllerRecordFolder(std::string* why = nullptr);
// The record file of the controller with this identity (the device path where there is one,
// otherwise the name); empty without a folder.
std::string ControllerRecordPath(const std::string& name, const std::string& path);

// The record as text, and back. False for a text that is no record of this program's.
std::string RecordToJson(const ControllerRecord& record);
bool RecordFromJson(const std::string& text, ControllerRecord& record);

// The record of that controller; false when there is none (or it cannot be read).
bool ReadControllerRecord(const std::string& name, const std::string& path,
                          ControllerRecord& record);
// Replaces the controller's record; false (with `why`) when it cannot be written.
bool WriteControllerRecord(const ControllerRecord& record, std::string& why);

// This program's name as records name it ("mvlctl", "MVLMidiBreathCtrl").
std::string ThisProgramName();
// "mvlctl", or "the window" for the window program.
std::string ProgramShownName(const std::string& program);
std::int64_t NowMilliseconds();

// "ballad.mvl", "the window's settings", "its permanent settings", "a calibration's table".
std::string DescribeSent(const SentSettings& sent);

// Held by the program that calibrates a controller, as long as the controller may hold the
// calibration's table: another program finds the mark free once that program is gone, however
// it ended, and may then send back what the controller held before.
class CalibrationMark
{
public:
    // Null when another program holds it (or no lock file can be made).
    static std::unique_ptr<CalibrationMark> Take(const std::string& name, const std::string& path);
    // Whether some program (this one included) holds the mark of that controller.
    static bool Held(const std::string& name, const std::string& path);
    ~CalibrationMark();
    CalibrationMark(const CalibrationMark&) = delete;
    CalibrationMark& operator=(const CalibrationMark&) = delete;

private:
    explicit CalibrationMark(int fd) : fd(fd) {}
    int fd;
};
