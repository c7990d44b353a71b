// The two sensors, their eight settings and their MIDI routing: names, ranges and defaults
// shared by every subsystem.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

constexpr int SENSOR_COUNT = 2;   // 0 breath, 1 bite
constexpr int SETTING_COUNT = 8;  // slider order, see SETTING_WORDS
constexpr int CURVE_POINTS = 128; // points of a response curve and entries of an output table
constexpr int SETTING_MIN = 0;
constexpr int SETTING_MAX = 1000;

// A table with one value per sensor: `auto TABLE = SensorTable<T>(breath, bite)` holds as many
// values as it is given, and `static_assert(PerSensor<decltype(TABLE)>, "TABLE: …")` beside it
// stops the build, naming the table, when the sensor count changes, instead of leaving the new
// entries empty.
template <class T, class... Values>
constexpr std::array<T, sizeof...(Values)> SensorTable(const Values&... values)
{
    return {{T(values)...}};
}
template <class Table>
constexpr bool PerSensor = std::tuple_size<std::remove_cv_t<Table>>::value == std::size_t(SENSOR_COUNT);

// Sensor words name the notebook pages and prefix the configuration keys.
inline constexpr auto SENSOR_WORDS = SensorTable<const char*>("Breath", "Bite");
static_assert(PerSensor<decltype(SENSOR_WORDS)>, "SENSOR_WORDS: one word per sensor");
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
inline constexpr auto DEFAULT_MIDI_CC = SensorTable<int>(2, 1);
static_assert(PerSensor<decltype(DEFAULT_MIDI_CC)>, "DEFAULT_MIDI_CC: one controller number per sensor");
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
