// Log texts that depend on the MIDI system in use or on the controller the player chose, kept in
// one place so that the window and mvlctl say the same thing.
#pragma once

#include "link/LinuxDeviceServices.h"

#include <string>

// "Error: controller not found. Please check "Select Controller" under the File Menu"
extern const char* const CONTROLLER_NOT_FOUND_MESSAGE;

// The line logged when monitor mode starts: whether other programs can read the controller at
// the same time on this MIDI system.
std::string MonitorEnabledText(MidiBackend backend);

// The line logged when the chosen controller's ports are not there. Without a chosen controller
// ("" or "Null") it sends the player to "Select Controller"; with one, it says that it is not
// plugged in and what happens when it is back.
// `shownName`, when given, is the name the controller goes by (ControllerShownName).
std::string ControllerAbsentText(const std::string& deviceName,
                                 const std::string& shownName = std::string());

// Whether `deviceName` names a chosen controller ("Null" stands for none in the configuration).
bool ControllerChosen(const std::string& deviceName);

// The line logged once when the controller sends something that is not MIDI (a System Exclusive
// message that never ends, a data byte above 127).
std::string MalformedInputText(const std::string& deviceName);
