// The starter presets installed with the program: a few sensible starting points for players who
// tune by trying. The build writes each as a preset file with the ordinary preset writer; tests
// read the files back against these definitions.
#pragma once

#include "presets/PresetRecord.h"

#include <string>
#include <vector>

struct StarterPreset
{
    std::string fileName; // "soft-start.mvl"
    PresetData data;
};

std::vector<StarterPreset> StarterPresets();
