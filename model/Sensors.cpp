/*
 * Holds the display words for settings and message types, each in the order of its enum.
 */
#include "model/Sensors.h"

const char* const SETTING_WORDS[SETTING_COUNT] = {
    "Bending", "Symmetry", "Sensor Min", "Sensor Max",
    "MIDI Min", "MIDI Max", "Attack Filter", "Decay Filter",
};

const char* const MESSAGE_TYPE_NAMES[MESSAGE_TYPE_COUNT] = {
    "Control Change", "Aftertouch", "Pitch Bend Up", "Pitch Bend Down", "Pitch Bend Both",
};
