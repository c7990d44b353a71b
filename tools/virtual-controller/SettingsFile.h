// Sensor settings as JSON: the members of the output lines and the file that keeps the permanent
// settings between runs, as the controller's flash memory would.
#pragma once

#include "ControllerState.h"
#include "Json.h"

#include <array>
#include <string>

namespace vctrl {

// "\"table\":[...],\"attack\":492,...": the members of one sensor's settings, without braces, so
// that callers can put them into objects of their own.
std::string SettingsMembers(const SensorSettings& settings);

// Reads the members written by SettingsMembers. Every field must be present and within range;
// otherwise false and `error` names the field.
bool SettingsFromJson(const JsonValue& object, SensorSettings& settings, std::string& error);

using SensorArray = std::array<SensorSettings, SENSOR_COUNT>;

// Loads the permanent settings. A file that does not exist leaves `settings` alone and sets
// `existed` false; a file that cannot be read or is malformed is an error, so that a damaged file
// is never silently replaced by factory settings.
bool LoadStoreFile(const std::string& path, SensorArray& settings, bool& existed,
                   std::string& error);
// Writes the permanent settings through a temporary file and a rename, so that a crash leaves
// either the old or the new file.
bool SaveStoreFile(const std::string& path, const std::string& controllerName,
                   const SensorArray& settings, std::string& error);

} // namespace vctrl
