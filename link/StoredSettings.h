// The settings made permanent, as the configuration store keeps them: per sensor the eight slider
// positions under "<Sensor> <Setting>" and the routing under "<Sensor> MIDI Channel", "... MIDI
// CC", "... MIDI Message" and "... MIDI TS"; and the chosen controller under "MIDI Device" and
// "MIDI Device Path". The window program starts with them; mvlctl's apply sends them.
#pragma once

#include "model/Sensors.h"

#include <string>

class wxConfigBase;

extern const char* const DEVICE_NAME_KEY; // "MIDI Device"
extern const char* const DEVICE_PATH_KEY; // "MIDI Device Path"

// A stored slider position, brought into 0..1000 (the slider's range); the default when absent.
int ReadStoredSetting(wxConfigBase& config, int sensor, int setting);
// A stored routing; values out of range take the sensor's defaults.
Routing ReadStoredRouting(wxConfigBase& config, int sensor);

struct StoredSettings
{
    int settings[SENSOR_COUNT][SETTING_COUNT];
    Routing routing[SENSOR_COUNT];
};
StoredSettings ReadStoredSettings(wxConfigBase& config);

// Writes one sensor's twelve keys (not flushed).
void WriteStoredSensor(wxConfigBase& config, int sensor, const int settings[SETTING_COUNT],
                       const Routing& routing);

// The stored controller identity; false when none was chosen (see IsNoController).
bool ReadStoredController(wxConfigBase& config, std::string& name, std::string& path);
