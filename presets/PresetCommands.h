// The save and load commands of the main window are members of MidiMainFrame (ui/MidiMainFrame.h);
// the file work under them is shared with other front ends through presets/PresetFile.h.
#pragma once

#include "presets/PresetFile.h"
