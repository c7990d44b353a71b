// Calibrating one sensor to the player: while the controller holds a straight table for it (see
// Session::BeginCalibration), its readings are the raw sensor steps 0..127. The player rests,
// plays softly, then blows (or bites) as hard as they ever do; from the readings of each step
// comes the proposal for Sensor Min and Sensor Max. The window's dialog and mvlctl's calibrate
// both drive this, and the calibration is kept per controller in the configuration.
#pragma once

#include "model/ControllerStatus.h"
#include "model/Sensors.h"
#include "presets/PresetRecord.h"

#include <string>
#include <vector>

class wxConfigBase;

enum class CalibrationStep
{
    Rest,     // the player does not touch the sensor
    Soft,     // plays softly
    Hardest,  // blows (or bites) as hard as they ever do
    Finished, // readings are no longer taken; the proposal stands
};

// What one step's readings came to.
struct StepReadings
{
    int count = 0;
    int lowest = 0;  // meaningful when count > 0
    int highest = 0; // meaningful when count > 0
};

// Sensor Min/Max in the steps the value fields show (0..127); `made` false when no proposal can
// be made, and then `text` says why.
struct CalibrationProposal
{
    bool made = false;
    int sensorMin = 0;
    int sensorMax = 0;
    // "Sensor Min 5, Sensor Max 112", or why nothing is proposed.
    std::string text;
    // A caution that goes with a proposal (soft playing lost in the rest noise); may be empty.
    std::string note;
};

// Steps above the highest reading at rest that Sensor Min is put at.
constexpr int CALIBRATION_REST_MARGIN = 2;
// The least distance between the proposed Sensor Min and Sensor Max, in steps.
constexpr int CALIBRATION_MIN_SPAN = 8;

class Calibration
{
public:
    explicit Calibration(int sensor);

    int Sensor() const { return sensor; }
    CalibrationStep Step() const { return step; }
    // A reading (clamped into 0..127) for the step under way; none is taken once Finished.
    void AddReading(int value);
    // On to the next step (Finished stays Finished).
    void NextStep();
    // Back to the rest step with no readings.
    void Restart();
    const StepReadings& Readings(CalibrationStep of) const;
    // The last reading taken, -1 before any.
    int Latest() const { return latest; }
    // The lowest and highest reading of every step so far; false before any reading.
    bool Range(int& lowest, int& highest) const;
    // From the readings so far; meaningful once the hardest step has had its readings.
    CalibrationProposal Proposal() const;

    // What the player is asked to do in a step: "Rest: do not blow into the mouthpiece." …
    static std::string Instruction(int sensor, CalibrationStep step);

private:
    int sensor;
    CalibrationStep step = CalibrationStep::Rest;
    StepReadings readings[3];
    int latest = -1;
};

// The slider position of a Sensor Min or Sensor Max step (the lowest position showing it).
int SensorStepPosition(int step);

// `data` with `sensor`'s Sensor Min and Sensor Max set to the proposal (unchanged when none).
PresetData WithProposal(const PresetData& data, int sensor, const CalibrationProposal& proposal);

// A controller's calibration as the configuration keeps it: Sensor Min/Max slider positions per
// sensor calibrated.
struct StoredCalibration
{
    bool present[SENSOR_COUNT] = {};
    int sensorMin[SENSOR_COUNT] = {};
    int sensorMax[SENSOR_COUNT] = {};

    bool any() const { return present[0] || present[1]; }
};

// The calibration kept for the controller with this name and path: the entry whose name begins
// with `name`, failing that the one at `path` (its firmware, and so its name, may have changed).
StoredCalibration ReadStoredCalibration(wxConfigBase& config, const std::string& name,
                                        const std::string& path);
// Keeps `sensor`'s calibration for that controller (its entry is made or updated, under the name
// and path it has now); flushed.
bool WriteStoredCalibration(wxConfigBase& config, const std::string& name, const std::string& path,
                            int sensor, int sensorMin, int sensorMax);
// The controllers a calibration is kept for, as they were when it was made.
std::vector<ControllerIdentity> CalibratedControllers(wxConfigBase& config);
// `data` with the calibrated sensors' Sensor Min/Max replaced by the stored ones.
PresetData WithStoredCalibration(const PresetData& data, const StoredCalibration& calibration);
// What a player is told when the kept calibration replaced a loaded preset's range: a line per
// sensor of `present` whose Sensor Min or Max `shown` has in place of `loaded`'s, "Kept your
// calibration of the breath sensor: Sensor Min 5 and Sensor Max 102 in place of the preset's 38
// and 76". None when nothing was replaced.
std::vector<std::string> KeptCalibrationNotes(const PresetData& loaded, const PresetData& shown,
                                              const bool (&present)[SENSOR_COUNT]);

// The configuration key of "Keep my calibration when loading".
extern const char* const KEEP_CALIBRATION_KEY; // "Keep Calibration When Loading"
