/*
 * Measures a sensor's playing range and turns it into Sensor Min and Sensor Max. Readings are
 * reduced to a lowest and highest value for each of three steps, and the proposal sets the peak at
 * rest against the peak while playing. The second half keeps such ranges per controller in
 * numbered configuration groups and lays them over a preset's own values. Readings and proposals
 * count in curve steps, while presets and the configuration hold slider positions, so a proposal
 * must be converted before it is stored in either.
 */
#include "session/Calibration.h"

#include "link/StoredSettings.h"
#include "model/SettingUnits.h"
#include "session/Session.h"

#include <wx/config.h>

#include <algorithm>
#include <cctype>
#include <vector>

const char* const KEEP_CALIBRATION_KEY = "Keep Calibration When Loading";

namespace {
constexpr int TOP_STEP = CURVE_POINTS - 1;

// Caps the index at the third slot, so that Finished, which takes no readings, maps to those of
// the last measured step.
int Index(CalibrationStep step)
{
    return std::min(static_cast<int>(step), 2);
}

const char* ActionWord(int sensor)
{
    return sensor == 1 ? "bite" : "blow";
}
} // namespace

Calibration::Calibration(int sensor) : sensor(sensor) {}

void Calibration::AddReading(int value)
{
    if (step == CalibrationStep::Finished)
        return;
    // A value outside the curve counts as its nearest end, so the extremes and `latest` stay
    // within 0..TOP_STEP.
    value = std::clamp(value, 0, TOP_STEP);
    StepReadings& r = readings[Index(step)];
    // Until the first reading the extremes mean nothing, so that reading sets both. Comparing with
    // initial zeros would pin the lowest at 0.
    if (r.count == 0) {
        r.lowest = r.highest = value;
    } else {
        r.lowest = std::min(r.lowest, value);
        r.highest = std::max(r.highest, value);
    }
    ++r.count;
    latest = value;
}

// Relies on the enumerators standing in the order of the procedure with Finished last. Only
// Restart leaves Finished.
void Calibration::NextStep()
{
    if (step != CalibrationStep::Finished)
        step = static_cast<CalibrationStep>(static_cast<int>(step) + 1);
}

void Calibration::Restart()
{
    step = CalibrationStep::Rest;
    for (StepReadings& r : readings)
        r = StepReadings();
    // Clamped readings are never negative, so -1 can stand for no reading yet.
    latest = -1;
}

const StepReadings& Calibration::Readings(CalibrationStep of) const
{
    return readings[Index(of)];
}

// Merges the steps that have readings: rest 0..3 and hardest 10..90, with the soft step skipped,
// give 0..90. With no readings at all it returns false and leaves both outputs untouched, so
// callers must check the result before using them.
bool Calibration::Range(int& lowest, int& highest) const
{
    bool any = false;
    for (const StepReadings& r : readings) {
        if (r.count == 0)
            continue;
        lowest = any ? std::min(lowest, r.lowest) : r.lowest;
        highest = any ? std::max(highest, r.highest) : r.highest;
        any = true;
    }
    return any;
}

// Takes the highest value at rest as noise and the highest value of the two playing steps as full
// output. Rest up to 5, soft up to 40 and hardest up to 100 give Sensor Max 100 and Sensor Min 5
// plus the margin, provided the two lie far enough apart. Each refusal explains itself in `text`
// and returns before `made` is set.
CalibrationProposal Calibration::Proposal() const
{
    const StepReadings& rest = readings[Index(CalibrationStep::Rest)];
    const StepReadings& soft = readings[Index(CalibrationStep::Soft)];
    const StepReadings& hard = readings[Index(CalibrationStep::Hardest)];
    const std::string word = SENSOR_WORDS[sensor];

    // A controller sends a reading only when it changes: a sensor that sent nothing at rest
    // rests at its lowest step.
    const int restNoise = rest.count > 0 ? rest.highest : 0;
    // Starting at -1 makes missing playing readings fail the test below, even against a rest noise
    // of 0. The soft step counts too, as it may hold the higher peak or be the only one played.
    int played = -1;
    for (const StepReadings* r : {&soft, &hard})
        if (r->count > 0)
            played = std::max(played, r->highest);

    CalibrationProposal proposal;
    if (played <= restNoise) {
        proposal.text = word + " readings never rose above the rest (" + std::to_string(restNoise) +
                        "): nothing to propose. Is it the sensor you " + ActionWord(sensor) + "?";
        return proposal;
    }
    // Every input at or below Sensor Min gives MIDI Min. Just above the rest noise, the sensor
    // at rest stays silent even when its noise reaches a little higher over an evening than in
    // the few seconds measured, and the softest playing still sounds.
    proposal.sensorMin = std::min(restNoise + CALIBRATION_REST_MARGIN, TOP_STEP);
    // The hardest reading gives MIDI Max: the player reaches full output without straining.
    proposal.sensorMax = played;
    // The difference can even be negative, when the margin lifts Sensor Min above the highest
    // reading; this test refuses that case as well.
    if (proposal.sensorMax - proposal.sensorMin < CALIBRATION_MIN_SPAN) {
        proposal.text = word + " readings rose only to " + std::to_string(played) +
                        ", too little above the rest (" + std::to_string(restNoise) +
                        ") to play with: nothing to propose";
        return proposal;
    }
    proposal.made = true;
    proposal.text = "Sensor Min " + std::to_string(proposal.sensorMin) + ", Sensor Max " +
                    std::to_string(proposal.sensorMax);
    // Only a warning: the proposal stands. Without soft readings there is nothing to judge, so no
    // note is given.
    if (soft.count > 0 && soft.highest <= proposal.sensorMin)
        proposal.note = "Your soft playing stayed within the rest noise: the softest notes may "
                        "not sound.";
    return proposal;
}

std::string Calibration::Instruction(int sensor, CalibrationStep step)
{
    const bool bite = sensor == 1;
    switch (step) {
    case CalibrationStep::Rest:
        return bite ? "Rest: do not bite the mouthpiece. Press Next after a few seconds."
                    : "Rest: do not blow into the mouthpiece. Press Next after a few seconds.";
    case CalibrationStep::Soft:
        return bite ? "Bite softly, as for your gentlest notes. Press Next when done."
                    : "Play softly, as for your quietest notes. Press Next when done.";
    case CalibrationStep::Hardest:
        return bite ? "Bite as hard as you ever do. Press Next when done."
                    : "Blow as hard as you ever do. Press Next when done.";
    case CalibrationStep::Finished:
        break;
    }
    return "Done.";
}

// Sensor Max values go through this conversion as well, although it names Sensor Min, so it
// depends on both settings sharing one scale.
int SensorStepPosition(int step)
{
    return PositionOfValue(SETTING_SENSOR_MIN, std::clamp(step, 0, TOP_STEP));
}

// Works on a copy and changes just the two range settings of one sensor. A proposal that was not
// made, or a sensor out of range, gives the data back unchanged.
PresetData WithProposal(const PresetData& data, int sensor, const CalibrationProposal& proposal)
{
    PresetData result = data;
    if (!proposal.made || sensor < 0 || sensor >= SENSOR_COUNT)
        return result;
    result.settings[sensor][SETTING_SENSOR_MIN] = SensorStepPosition(proposal.sensorMin);
    result.settings[sensor][SETTING_SENSOR_MAX] = SensorStepPosition(proposal.sensorMax);
    return result;
}

// ---- Kept per controller ----------------------------------------------------------------------
//
// [Calibration/Controller N]  MIDI Device, MIDI Device Path, and per calibrated sensor
// "<Sensor> Sensor Min" / "<Sensor> Sensor Max" as slider positions; N counts from 1.

namespace {
// The leading slash makes the path absolute, whatever group the configuration is currently in; the
// trailing one lets key names be appended directly.
wxString EntryGroup(int n)
{
    return wxString::Format("/Calibration/Controller %d/", n);
}

wxString SensorKey(int n, int sensor, int setting)
{
    return EntryGroup(n) + SENSOR_WORDS[sensor] + " " + SETTING_WORDS[setting];
}

// The entries' names and paths, in order (entry k is "Controller k + 1").
void ReadEntries(wxConfigBase& config, std::vector<std::string>& names,
                 std::vector<std::string>& paths)
{
    // The group is looked up without its trailing slash. Counting stops at the first missing
    // number, so with groups 1, 2 and 4 the last is not found: the numbering must stay free of
    // gaps. A missing key reads as an empty string, which keeps the two lists equally long.
    for (int n = 1; config.HasGroup(EntryGroup(n).BeforeLast('/')); ++n) {
        names.push_back(config.Read(EntryGroup(n) + DEVICE_NAME_KEY, wxString()).utf8_string());
        paths.push_back(config.Read(EntryGroup(n) + DEVICE_PATH_KEY, wxString()).utf8_string());
    }
}

// As the chosen controller is found again: by its name, failing that by its place.
int FindEntry(wxConfigBase& config, const std::string& name, const std::string& path, int& count)
{
    std::vector<std::string> names, paths;
    ReadEntries(config, names, paths);
    // Set before any search result is returned, because WriteStoredCalibration needs the count
    // precisely when no entry matches.
    count = static_cast<int>(names.size());
    // Without a name only the path can identify the controller. An empty path is not compared,
    // since it would match an entry stored without one.
    if (name.empty()) {
        for (size_t k = 0; k < paths.size(); ++k)
            if (!path.empty() && paths[k] == path)
                return static_cast<int>(k);
        return -1;
    }
    return FindStoredController(names, paths, name, path);
}

// Clears `present` when the value is missing but never sets it, so a caller can pass one flag
// through several reads and learn whether all succeeded. Clamping happens before the narrowing to
// int, which keeps an outsized stored number within the slider's range.
int ReadPosition(wxConfigBase& config, const wxString& key, bool& present)
{
    long value = 0;
    if (!config.Read(key, &value)) {
        present = false;
        return 0;
    }
    return static_cast<int>(std::clamp<long>(value, SETTING_MIN, SETTING_MAX));
}
} // namespace

StoredCalibration ReadStoredCalibration(wxConfigBase& config, const std::string& name,
                                        const std::string& path)
{
    StoredCalibration calibration;
    int count = 0;
    const int k = FindEntry(config, name, path, count);
    if (k < 0)
        return calibration;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        bool present = true;
        const int low = ReadPosition(config, SensorKey(k + 1, s, SETTING_SENSOR_MIN), present);
        const int high = ReadPosition(config, SensorKey(k + 1, s, SETTING_SENSOR_MAX), present);
        // A sensor counts as calibrated only when both ends are stored; one alone is ignored, as
        // it could not be paired sensibly with the preset's other end.
        calibration.present[s] = present;
        if (present) {
            calibration.sensorMin[s] = low;
            calibration.sensorMax[s] = high;
        }
    }
    return calibration;
}

// Updates the controller's entry or appends a new one, touching only the given sensor's keys so
// that the other sensor's calibration survives. An empty name or a sensor out of range is refused
// before anything is written. The result is that of flushing the configuration.
bool WriteStoredCalibration(wxConfigBase& config, const std::string& name, const std::string& path,
                            int sensor, int sensorMin, int sensorMax)
{
    if (sensor < 0 || sensor >= SENSOR_COUNT || name.empty())
        return false;
    int count = 0;
    int k = FindEntry(config, name, path, count);
    // With two entries, k becomes 2 and the group is "Controller 3", next after the last, which
    // keeps the numbering free of gaps.
    if (k < 0)
        k = count;
    const int n = k + 1;
    // Name and path are written for an existing entry too, so a controller recognised by name at a
    // new place has its path brought up to date.
    config.Write(EntryGroup(n) + DEVICE_NAME_KEY, wxString::FromUTF8(name));
    config.Write(EntryGroup(n) + DEVICE_PATH_KEY, wxString::FromUTF8(path));
    config.Write(SensorKey(n, sensor, SETTING_SENSOR_MIN), sensorMin);
    config.Write(SensorKey(n, sensor, SETTING_SENSOR_MAX), sensorMax);
    return config.Flush();
}

std::vector<ControllerIdentity> CalibratedControllers(wxConfigBase& config)
{
    std::vector<std::string> names, paths;
    ReadEntries(config, names, paths);
    std::vector<ControllerIdentity> known;
    for (size_t k = 0; k < names.size(); ++k)
        known.push_back({names[k], paths[k]});
    return known;
}

// Replaces the range settings only for sensors with a stored calibration; an uncalibrated sensor
// keeps the preset's own values.
PresetData WithStoredCalibration(const PresetData& data, const StoredCalibration& calibration)
{
    PresetData result = data;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!calibration.present[s])
            continue;
        result.settings[s][SETTING_SENSOR_MIN] = calibration.sensorMin[s];
        result.settings[s][SETTING_SENSOR_MAX] = calibration.sensorMax[s];
    }
    return result;
}

// Compares the preset as loaded with the state shown after the calibration was laid over it. A
// sensor gets a note only if it is calibrated and at least one end differs, so a preset that
// already agrees with the calibration produces no message.
std::vector<std::string> KeptCalibrationNotes(const PresetData& loaded, const PresetData& shown,
                                              const bool (&present)[SENSOR_COUNT])
{
    std::vector<std::string> notes;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const int* was = loaded.settings[s];
        const int* now = shown.settings[s];
        if (!present[s] || (was[SETTING_SENSOR_MIN] == now[SETTING_SENSOR_MIN] &&
                            was[SETTING_SENSOR_MAX] == now[SETTING_SENSOR_MAX]))
            continue;
        std::string sensor = SENSOR_WORDS[s];
        // The parameter is unsigned char because std::tolower is undefined for negative values
        // other than EOF.
        std::transform(sensor.begin(), sensor.end(), sensor.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        notes.push_back("Kept your calibration of the " + sensor + " sensor: Sensor Min " +
                        FormatSetting(SETTING_SENSOR_MIN, now[SETTING_SENSOR_MIN]) +
                        " and Sensor Max " +
                        FormatSetting(SETTING_SENSOR_MAX, now[SETTING_SENSOR_MAX]) +
                        " in place of the preset's " +
                        FormatSetting(SETTING_SENSOR_MIN, was[SETTING_SENSOR_MIN]) + " and " +
                        FormatSetting(SETTING_SENSOR_MAX, was[SETTING_SENSOR_MAX]));
    }
    return notes;
}
