/*
 * Moves slider positions, routings and the chosen controller between a wxConfig store and the
 * program's own types. Numbers are read through ReadLong and ToInt and then clamped or passed to
 * SanitizedRouting, so an absent or oversized entry does not reach the caller raw. Writing checks
 * nothing and leaves that to the next read. Both directions build sensor keys with SensorKey,
 * which is what makes them meet at the same entries.
 */
#include "link/StoredSettings.h"

#include "link/ControllerLink.h"
#include "model/Routing.h"

#include <wx/config.h>

#include <algorithm>
#include <climits>

const char* const DEVICE_NAME_KEY = "MIDI Device";
const char* const DEVICE_PATH_KEY = "MIDI Device Path";

namespace {
// Configuration values are longs; anything beyond an int's range is cut to it.
int ToInt(long value)
{
    // Cutting keeps large values large: where long has 64 bits, a plain cast would turn 4294967296
    // into 0, a valid slider position, while here it becomes INT_MAX and ends at SETTING_MAX.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The sensor indexes SENSOR_WORDS unchecked, so it must be in 0..SENSOR_COUNT-1. Changing a word
// cuts users off from values already stored under the old key; reads then give defaults.
wxString SensorKey(int sensor, const char* what)
{
    return wxString::Format("%s %s", SENSOR_WORDS[sensor], what);
}

long ReadLong(wxConfigBase& config, const wxString& key, long fallback)
{
    long value = fallback;
    config.Read(key, &value, fallback);
    return value;
}
} // namespace

int ReadStoredSetting(wxConfigBase& config, int sensor, int setting)
{
    const long stored =
        ReadLong(config, SensorKey(sensor, SETTING_WORDS[setting]), SETTING_DEFAULTS[setting]);
    return std::clamp(ToInt(stored), SETTING_MIN, SETTING_MAX);
}

Routing ReadStoredRouting(wxConfigBase& config, int sensor)
{
    Routing routing;
    routing.channel =
        ToInt(ReadLong(config, SensorKey(sensor, "MIDI Channel"), DEFAULT_MIDI_CHANNEL));
    routing.cc = ToInt(ReadLong(config, SensorKey(sensor, "MIDI CC"), DEFAULT_MIDI_CC[sensor]));
    routing.message =
        ToInt(ReadLong(config, SensorKey(sensor, "MIDI Message"), DEFAULT_MIDI_MESSAGE));
    routing.ts = ToInt(ReadLong(config, SensorKey(sensor, "MIDI TS"), DEFAULT_MIDI_TS));
    // The sensor goes along because the default CC differs from sensor to sensor.
    return SanitizedRouting(routing, sensor);
}

StoredSettings ReadStoredSettings(wxConfigBase& config)
{
    StoredSettings stored;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        for (int k = 0; k < SETTING_COUNT; ++k)
            stored.settings[s][k] = ReadStoredSetting(config, s, k);
        stored.routing[s] = ReadStoredRouting(config, s);
    }
    return stored;
}

void WriteStoredSensor(wxConfigBase& config, int sensor, const int settings[SETTING_COUNT],
                       const Routing& routing)
{
    for (int k = 0; k < SETTING_COUNT; ++k)
        config.Write(SensorKey(sensor, SETTING_WORDS[k]), long(settings[k]));
    config.Write(SensorKey(sensor, "MIDI Channel"), long(routing.channel));
    config.Write(SensorKey(sensor, "MIDI CC"), long(routing.cc));
    config.Write(SensorKey(sensor, "MIDI Message"), long(routing.message));
    config.Write(SensorKey(sensor, "MIDI TS"), long(routing.ts));
}

bool ReadStoredController(wxConfigBase& config, std::string& name, std::string& path)
{
    wxString storedName, storedPath;
    // Without a stored name the caller's strings stay untouched. Once a name is found both are
    // overwritten, even if the result is then false; a missing path becomes empty.
    if (!config.Read(DEVICE_NAME_KEY, &storedName))
        return false;
    config.Read(DEVICE_PATH_KEY, &storedPath, wxEmptyString);
    name = storedName.utf8_string();
    path = storedPath.utf8_string();
    return !IsNoController(name, path);
}
