// A preset as JSON, for reading and editing outside the window program: per sensor ("Breath",
// "Bite") the eight settings under their slider names, the routing under its box names ("MIDI
// Channel" 1..16 as the window shows it, "MIDI Message" by name, "MIDI CC", "MIDI TS"), and the
// output table the controller would receive ("Output Table", computed from the settings).
#pragma once

#include "presets/PresetRecord.h"

#include <stdexcept>
#include <string>

// A JSON text that is no preset. The message names the field ("Breath.MIDI CC: 200 is out of
// range 0..127").
class PresetJsonError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Pretty-printed, keys in the order above.
std::string PresetToJson(const PresetData& data);

// The preset a JSON text describes. A field left out keeps its default; an unknown field, a value
// of the wrong type or out of range, or an "Output Table" that differs from the one the settings
// give is refused with PresetJsonError.
PresetData PresetFromJson(const std::string& text);
