#include "presets/StarterPresets.h"

namespace {
PresetData With(std::initializer_list<std::pair<int, int>> breath,
                std::initializer_list<std::pair<int, int>> bite = {})
{
    PresetData data = PresetData::Defaults();
    for (const auto& [setting, value] : breath)
        data.settings[0][setting] = value;
    for (const auto& [setting, value] : bite)
        data.settings[1][setting] = value;
    return data;
}
} // namespace

std::vector<StarterPreset> StarterPresets()
{
    std::vector<StarterPreset> presets;

    // Every setting at its default: output follows breath in a straight line.
    presets.push_back({"linear.mvl", PresetData::Defaults()});

    // Gentle at first: the curve stays low through soft playing and rises late, with a small
    // dead zone so that resting breath sends nothing.
    presets.push_back(
        {"soft-start.mvl",
         With({{SETTING_BENDING, 650}, {SETTING_SYMMETRY, 800}, {SETTING_SENSOR_MIN, 40}})});

    // Quick to speak: past the very first breath the output jumps up, and it reaches full level
    // before full pressure.
    presets.push_back(
        {"strong-attack.mvl",
         With({{SETTING_BENDING, 700}, {SETTING_SYMMETRY, 150}, {SETTING_SENSOR_MAX, 850}})});

    // Breath on its controller as usual; biting bends the note down, past a dead zone so that
    // holding the mouthpiece does not bend it.
    PresetData bend = With({}, {{SETTING_SENSOR_MIN, 150}, {SETTING_BENDING, 600}});
    bend.routing[1].message = MSG_PITCH_BEND_DOWN;
    presets.push_back({"bite-as-pitch-bend.mvl", bend});

    return presets;
}
