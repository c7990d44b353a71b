// How a failing assertion shows a preset: both sensors' routing and settings on one line.
#pragma once

#include "presets/PresetRecord.h"

#include <ostream>

inline std::ostream& operator<<(std::ostream& out, const PresetData& data)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& r = data.routing[s];
        out << "{ch " << r.channel << " cc " << r.cc << " msg " << r.message << " ts " << r.ts
            << " settings";
        for (int k = 0; k < SETTING_COUNT; ++k)
            out << " " << data.settings[s][k];
        out << "} ";
    }
    return out;
}
