// A preset as JSON, for reading and editing outside the window program, in the units the window
// shows beside each slider and routing box:
//
//   "Format Version"          2 (files without it are of the first version, see below)
//   per sensor ("Breath", "Bite"):
//     "Bending"               percent, -100 .. 100 (0.2 apart)
//     "Symmetry"              percent, 0 .. 100 (0.1 apart)
//     "Sensor Min" .. "MIDI Max"   the 0..127 step
//     "Attack/Decay Filter"   "Off" or 10..1000
//     "MIDI Channel"          1..16
//     "MIDI Message"          the box's name ("Control Change"), or its place in the box 0..4
//     "MIDI CC"               the controller number 0..127, or its name ("Breath Controller")
//     "MIDI TS"               a whole number, stored and forwarded as it is
//     "Output Table"          the table the controller would receive (computed; may be left out)
//
// A value goes to the slider position the window's field would give it (model/SettingUnits), so
// export -> import -> export gives the same text. The first version kept the 0..1000 slider
// positions for the eight settings; such files are still read.
#pragma once

#include "presets/PresetRecord.h"

#include <cstddef>
#include <stdexcept>
#include <string>

// A JSON text that is no preset. The message names the field and what it takes
// ("Breath.MIDI Max: 130 is out of range 0..127"); where the text has a place for it, line and
// column (from 1, the column in bytes) say where: the field's key, or where the parser stopped.
class PresetJsonError : public std::runtime_error
{
public:
    explicit PresetJsonError(const std::string& message, int line = 0, int column = 0)
        : std::runtime_error(message), line(line), column(column)
    {
    }
    // The message after its place: "line 3, column 5: Breath.Bending is given twice".
    std::string Located() const;

    int line; // 0: no place
    int column;
};

// The version PresetToJson writes.
constexpr int PRESET_JSON_VERSION = 2;
// Limits far beyond what a hand-written preset needs (an export is about 3 KiB, 3 levels deep),
// so that a hostile or broken text is refused before it costs memory or stack.
constexpr std::size_t PRESET_JSON_MAX_BYTES = 256 * 1024;
constexpr int PRESET_JSON_MAX_DEPTH = 16;

// Pretty-printed, keys in the order above.
std::string PresetToJson(const PresetData& data);

// The preset a JSON text describes. A field left out keeps its default. Comments (// and /* */)
// and trailing commas are accepted. An unknown field, a field given twice, a value of the wrong
// type or out of range, an "Output Table" that differs from the one the settings give, anything
// but blanks and comments after the JSON value (a NUL byte too), a text longer or deeper than the
// limits above is refused with PresetJsonError, quoting at most a short excerpt of the value.
PresetData PresetFromJson(const std::string& text);
