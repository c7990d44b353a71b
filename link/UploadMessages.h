// The settings upload as messages: what the window program and mvlctl send to the controller for
// the same settings and the same bite-sensor decision.
#pragma once

#include "link/WireFormat.h"

#include <vector>

// One sensor's upload computed from its eight slider positions and its routing: the output
// table from the response curve, the filter values from the filter settings.
SensorUpload SensorUploadFor(int sensor, const int settings[SETTING_COUNT], const Routing& routing);

// The whole upload: every present sensor's 265 messages, the bite sensor's first.
std::vector<MidiMessage> EncodeUpload(const SensorUpload uploads[SENSOR_COUNT],
                                      const bool present[SENSOR_COUNT]);

// The same from slider positions and routing.
std::vector<MidiMessage> UploadMessagesFor(const int settings[SENSOR_COUNT][SETTING_COUNT],
                                           const Routing routing[SENSOR_COUNT],
                                           const bool present[SENSOR_COUNT]);
