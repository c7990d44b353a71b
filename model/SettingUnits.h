// What a player reads and types beside each slider, and how it maps onto the slider's 0..1000
// positions that the settings, the configuration store and preset files keep.
//
//   Bending                 signed percentage, -100 % (position 0) .. +100 % (1000), 0.2 % a step
//   Symmetry                percentage of the input range, 0 % .. 100 %, 0.1 % a step
//   Sensor Min/Max, MIDI Min/Max   the 0..127 step the curve quantises the setting to (a typed
//                           percentage is of that range)
//   Attack/Decay Filter     "Off" below position 10, where FilterValue switches the filter off;
//                           the position 10..1000 otherwise
#pragma once

#include <optional>
#include <string>

// The unit a setting is shown in.
enum class SettingUnit
{
    SignedPercent, // Bending
    Percent,       // Symmetry
    MidiStep,      // the four range settings
    Filter,        // the two filters
};

SettingUnit UnitOfSetting(int setting);

// Positions below this switch a filter off (FilterValue gives FILTER_OFF).
constexpr int FILTER_THRESHOLD = 10;

// The value a position gives, in the setting's unit (a filter below its threshold gives 0).
double ShownValue(int setting, int position);
// The value as the field shows it: "+12.4 %", "0 %", "63", "Off", "250".
std::string FormatSetting(int setting, int position);
// The position whose shown value is `value`: the lowest such position, so that a typed value is
// met exactly; a value between two reachable ones goes to the nearer, a value outside the range
// to its end. A filter value below the threshold switches the filter off (position 0).
int PositionOfValue(int setting, double value);
// The position a typed text asks for, or nothing when the text is no number ("Off" and an empty
// text switch a filter off). Accepts a sign, a decimal point or comma and a trailing "%"; in the
// four range fields a value with "%" is a percentage of 0..127 ("80 %" gives step 102).
std::optional<int> ParseSetting(int setting, const std::string& text);
// The position `arrowSteps` arrow steps from `position`: each step changes the shown value by
// one unit (a filter steps from "Off" to 10 and back).
int StepByArrows(int setting, int position, int arrowSteps);
// The position `pages` page steps from `position`: a tenth of the slider's range each, landing
// on the lowest position of the value it reaches.
int StepByPages(int setting, int position, int pages);
