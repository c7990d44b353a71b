// Presets for the tests of the window's preset commands.
#pragma once

#include "presets/PresetRecord.h"

#include <ostream>

// How a failing assertion shows a preset: both sensors' routing and settings on one line.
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

// Settings that differ from the defaults everywhere, valid for both sensors together.
inline PresetData DistinctPreset()
{
    PresetData data = PresetData::Defaults();
    data.routing[0] = Routing{3, 7, MSG_AFTERTOUCH, 11};
    data.routing[1] = Routing{4, 21, MSG_CONTROL_CHANGE, 5};
    const int breath[SETTING_COUNT] = {120, 640, 35, 910, 12, 977, 250, 333};
    const int bite[SETTING_COUNT] = {880, 260, 101, 802, 40, 930, 17, 600};
    for (int k = 0; k < SETTING_COUNT; ++k) {
        data.settings[0][k] = breath[k];
        data.settings[1][k] = bite[k];
    }
    return data;
}
