// The preset file: an XTEA-enciphered little-endian record of both sensors' routing and
// settings. The writer produces version 4; the reader takes versions 1 to 4.
#pragma once

#include "model/Sensors.h"

class wxInputStream;
class wxOutputStream;

struct PresetData
{
    Routing routing[SENSOR_COUNT];
    int settings[SENSOR_COUNT][SETTING_COUNT];

    // Every value at its default (sensor-specific controller numbers included).
    static PresetData Defaults();
};

bool operator==(const PresetData& a, const PresetData& b);

enum class PresetReadResult
{
    Ok,
    Corrupt,      // wrong magic, bad checksum, short file, value out of range
    NewerVersion, // version above 4
};

constexpr int PRESET_FILE_SIZE = 177;
constexpr int PRESET_VERSION = 4;

// Writes a version 4 record through a cipher stream onto `file`. The cipher stream is closed
// before returning, so the last short block has reached `file`; success is `file`'s state.
bool WritePreset(wxOutputStream& file, const PresetData& data);

// Reads and tests a whole record from `file`. `out` is written only when the result is Ok.
PresetReadResult ReadPreset(wxInputStream& file, PresetData& out);
