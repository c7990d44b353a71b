/*
 * Builds log lines from the MIDI backend or from the controller's device name, without keeping any
 * state. Where no shown name is supplied, the device name goes through ControllerShortName before
 * it reaches the player.
 */
#include "link/LogTexts.h"

#include "model/ControllerStatus.h"

const char* const CONTROLLER_NOT_FOUND_MESSAGE =
    "Error: controller not found. Please check \"Select Controller\" under the File Menu";

std::string MonitorEnabledText(MidiBackend backend)
{
    // Other leaves the switch for the plain line at the end, which makes no promise about sharing
    // the controller.
    switch (backend) {
    case MidiBackend::Alsa:
        return "Monitor enabled. Other programs can read the breath controller at the same time: "
               "the ALSA sequencer gives its readings to every program that connects to it";
    case MidiBackend::Jack:
        return "Monitor enabled. Other programs can read the breath controller at the same time: "
               "JACK gives its readings to every program connected to its port";
    case MidiBackend::Other:
        break;
    }
    return "Monitor enabled";
}

bool ControllerChosen(const std::string& deviceName)
{
    // The comparison is exact, so "null" in lower case would count as a chosen controller.
    return !deviceName.empty() && deviceName != "Null";
}

std::string ControllerAbsentText(const std::string& deviceName, const std::string& shownName)
{
    // The test looks at deviceName alone: "Null" gives the not-found message even when a shownName
    // comes with it.
    if (!ControllerChosen(deviceName))
        return CONTROLLER_NOT_FOUND_MESSAGE;
    return "Error: " + (shownName.empty() ? ControllerShortName(deviceName) : shownName) +
           " is not plugged in. The settings are kept; the next change after it is plugged in "
           "again sends them all";
}

std::string MalformedInputText(const std::string& deviceName)
{
    return ControllerShortName(deviceName) +
           " sent malformed MIDI data (a System Exclusive message that does not end, or a value "
           "above 127); it is left out and the readings after it are shown";
}
