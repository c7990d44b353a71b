// The two sensors, their eight settings and their MIDI routing: names, ranges and defaults
// shared by every subsystem.
#pragma once

#include <cstdint>

constexpr int SENSOR_COUNT = 2;   // 0 breath, 1 bite
constexpr int SETTING_COUNT = 8;  // slider order, see SETTING_WORDS
constexpr int CURVE_POINTS = 128; // points of a response curve and entries of an output table
constexpr int SETTING_MIN = 0;
constexpr int SETTING_MAX = 1000;

// Sensor words name the notebook pages and prefix the configuration keys.
extern const char* const SENSOR_WORDS[SENSOR_COUNT];
// Setting words label the sliders and complete the configuration keys ("Breath Bending").
extern const char* const SETTING_WORDS[SETTING_COUNT];
constexpr int SETTING_DEFAULTS[SETTING_COUNT] = {500, 500, 0, 1000, 0, 1000, 0, 0};

enum SettingIndex
{
    SETTING_BENDING,
    SETTING_SYMMETRY,
    SETTING_SENSOR_MIN,
    SETTING_SENSOR_MAX,
    SETTING_MIDI_MIN,
    SETTING_MIDI_MAX,
    SETTING_ATTACK_FILTER,
    SETTING_DECAY_FILTER,
};

// Message types, in the order of the MIDI Message combo box.
enum MidiMessageType
{
    MSG_CONTROL_CHANGE = 0,
    MSG_AFTERTOUCH = 1,
    MSG_PITCH_BEND_UP = 2,
    MSG_PITCH_BEND_DOWN = 3,
    MSG_PITCH_BEND_BOTH = 4,
};
constexpr int MESSAGE_TYPE_COUNT = 5;
extern const char* const MESSAGE_TYPE_NAMES[MESSAGE_TYPE_COUNT];

constexpr int MIDI_CHANNEL_COUNT = 16;
constexpr int MIDI_CC_COUNT = 128;

// Routing defaults; the default controller number depends on the sensor.
constexpr int DEFAULT_MIDI_CHANNEL = 0;
constexpr int DEFAULT_MIDI_MESSAGE = MSG_CONTROL_CHANGE;
constexpr int DEFAULT_MIDI_CC[SENSOR_COUNT] = {2, 1};
constexpr int DEFAULT_MIDI_TS = 9;

// What one sensor sends: channel index 0..15, message type 0..4, controller number 0..127 and
// the TS value, which the program only stores and forwards.
struct Routing
{
    int channel = DEFAULT_MIDI_CHANNEL;
    int cc = 2;
    int message = DEFAULT_MIDI_MESSAGE;
    int ts = DEFAULT_MIDI_TS;
};

inline bool IsPitchBend(int message)
{
    return message == MSG_PITCH_BEND_UP || message == MSG_PITCH_BEND_DOWN ||
           message == MSG_PITCH_BEND_BOTH;
}
