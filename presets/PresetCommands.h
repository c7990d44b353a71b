// The preset commands of the main window work on the files through presets/PresetFile.h.
#pragma once

#include "presets/PresetFile.h"
