// Window and timer identifiers of the main window. The toolkit's standard identifiers serve the
// four standard commands (wxID_OPEN 5000, wxID_SAVE 5003, wxID_EXIT 5006, wxID_ABOUT 5014); the
// program's own begin at 5999. A bite-sensor control has its breath counterpart's identifier plus
// SENSOR_ID_STRIDE.
#pragma once

constexpr int SENSOR_ID_STRIDE = 256;

enum
{
    ID_TIMER_UPLOAD = 5999,
    ID_TIMER_MONITOR = 6000,
    ID_TIMER_WATCH = 6001,
    ID_TIMER_MARKER0 = 6002,
    ID_TIMER_MARKER1 = 6003,
    ID_TIMER_MARKER2 = 6004,
    ID_TIMER_MARKER3 = 6005,
    ID_NOTEBOOK = 6006,
    ID_MAKE_PERMANENT = 6007,
    ID_RESET_SENSITIVITY = 6008,
    ID_MONITOR = 6009,
    ID_MIDI_CC = 6010,
    ID_MIDI_MESSAGE = 6011,
    ID_MIDI_CHANNEL = 6012,
    ID_SELECT_CONTROLLER = 6014,
    ID_SLIDER_FIRST = 6015,
};

constexpr int MARKER_TIMER_COUNT = 4;

// The controller selection dialog's check box shares the value of ID_TIMER_UPLOAD; the two never
// meet in one event table.
constexpr int ID_INCLUDE_ALL_DEVICES = 5999;

// File > Recent presets uses the toolkit's wxID_FILE1.. (one per entry); File > Starter presets
// numbers its entries from here.
constexpr int ID_STARTER_PRESET_FIRST = 6600;
constexpr int STARTER_PRESET_MAX = 32;

// The Controller menu.
enum
{
    ID_SEND_SETTINGS = 6700,
    ID_SEND_WHEN_PLUGGED_IN = 6701,
    ID_CALIBRATE = 6710,
};

// File > Keep my calibration when loading.
constexpr int ID_KEEP_CALIBRATION = 6711;
// File > Set list… and Follow set list.
constexpr int ID_SET_LIST = 6712;
constexpr int ID_FOLLOW_SET_LIST = 6713;
// The View menu and the history of readings.
enum
{
    ID_VIEW_HISTORY = 6800,
    ID_VIEW_PERCENT = 6801,
    ID_HISTORY_STRIP = 6802,
    ID_TIMER_HISTORY = 6803,
    ID_PLAYING_SUMMARY = 6804,
};

// Help > Diagnose connection…
constexpr int ID_DIAGNOSE_CONNECTION = 6900;
