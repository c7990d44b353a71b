/*
 * Converts slider positions 0..1000 to the values shown beside the sliders and back. UnitOfSetting
 * picks the unit, and the conversions, the parser and the arrow steps branch on it. Typed numbers
 * and page steps end in PositionOfValue, which rounds to a reachable value and returns its
 * position. The functions share no state, and positions passed in are clamped before use.
 */
#include "model/SettingUnits.h"

#include "model/Sensors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int PAGE = (SETTING_MAX - SETTING_MIN) / 10;
constexpr int MIDI_STEPS = 127;

int Clamp(int position)
{
    return std::clamp(position, SETTING_MIN, SETTING_MAX);
}

// The curve quantises a range setting down to whole 1/127 steps; integer arithmetic gives the same
// step for every position, since position × 127 / 1000 is a whole number only at 0 and 1000.
int MidiStepOf(int position)
{
    return Clamp(position) * MIDI_STEPS / SETTING_MAX;
}

int LowestPositionOfStep(int step)
{
    step = std::clamp(step, 0, MIDI_STEPS);
    // Rounds up to undo the rounding down in MidiStepOf: step 63 gives 63126 / 127 = 497, the
    // first position on that step, since 496 still gives 62.
    return (step * SETTING_MAX + MIDI_STEPS - 1) / MIDI_STEPS;
}

// Percent values with one decimal, without a trailing ".0".
std::string FormatTenths(int tenths, bool withSign)
{
    char text[32];
    // The sign is written apart from the digits because the whole part of -0.4 is 0 and would lose
    // it.
    const char* sign = tenths > 0 && withSign ? "+" : tenths < 0 ? "-" : "";
    const int magnitude = std::abs(tenths);
    if (magnitude % 10 == 0)
        std::snprintf(text, sizeof text, "%s%d %%", sign, magnitude / 10);
    else
        std::snprintf(text, sizeof text, "%s%d.%d %%", sign, magnitude / 10, magnitude % 10);
    return text;
}
} // namespace

SettingUnit UnitOfSetting(int setting)
{
    switch (setting) {
    case SETTING_BENDING:
        return SettingUnit::SignedPercent;
    case SETTING_SYMMETRY:
        return SettingUnit::Percent;
    case SETTING_ATTACK_FILTER:
    case SETTING_DECAY_FILTER:
        return SettingUnit::Filter;
    default:
        return SettingUnit::MidiStep;
    }
}

double ShownValue(int setting, int position)
{
    position = Clamp(position);
    switch (UnitOfSetting(setting)) {
    case SettingUnit::SignedPercent:
        return (position - 500) / 5.0;
    case SettingUnit::Percent:
        return position / 10.0;
    case SettingUnit::MidiStep:
        return MidiStepOf(position);
    case SettingUnit::Filter:
        return position < FILTER_THRESHOLD ? 0 : position;
    }
    return 0;
}

std::string FormatSetting(int setting, int position)
{
    position = Clamp(position);
    switch (UnitOfSetting(setting)) {
    case SettingUnit::SignedPercent:
        // One position is 0.2 %, hence two tenths: 562 gives 124, shown as "+12.4 %".
        return FormatTenths((position - 500) * 2, true);
    case SettingUnit::Percent:
        return FormatTenths(position, false);
    case SettingUnit::MidiStep:
        return std::to_string(MidiStepOf(position));
    case SettingUnit::Filter:
        return position < FILTER_THRESHOLD ? "Off" : std::to_string(position);
    }
    return std::string();
}

int PositionOfValue(int setting, double value)
{
    // NaN would pass through the clamps below and leave lround without a defined result.
    if (std::isnan(value))
        value = 0;
    switch (UnitOfSetting(setting)) {
    case SettingUnit::SignedPercent:
        // Clamping before rounding keeps a huge value within int; 12.4 gives 62 + 500 = 562.
        return Clamp(int(std::lround(std::clamp(value, -100.0, 100.0) * 5.0)) + 500);
    case SettingUnit::Percent:
        return Clamp(int(std::lround(std::clamp(value, 0.0, 100.0) * 10.0)));
    case SettingUnit::MidiStep:
        return LowestPositionOfStep(int(std::lround(std::clamp(value, 0.0, 127.0))));
    case SettingUnit::Filter: {
        const long position = std::lround(std::clamp(value, 0.0, 1000.0));
        // The threshold is tested after rounding, so 9.6 becomes 10 and stays on while 9.4
        // switches the filter off.
        return position < FILTER_THRESHOLD ? SETTING_MIN : Clamp(int(position));
    }
    }
    return SETTING_MIN;
}

std::optional<int> ParseSetting(int setting, const std::string& text)
{
    std::string s;
    bool percent = false;
    for (char c : text) {
        percent = percent || c == '%';
        if (c == ' ' || c == '\t' || c == '%')
            continue;
        // Every comma becomes a point, so "1,000" reads as 1, not as a thousand.
        s += c == ',' ? '.' : c;
    }
    if (UnitOfSetting(setting) == SettingUnit::Filter) {
        std::string lower;
        for (char c : s)
            lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // This comes before the general empty test, which would reject an empty filter text
        // instead of switching the filter off.
        if (lower.empty() || lower == "off")
            return SETTING_MIN;
    }
    if (s.empty())
        return std::nullopt;
    // A plain decimal number: sign, digits, at most one point. Parsed by hand, so that the
    // desktop's locale cannot change what a typed value means.
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-')
        negative = s[i++] == '-';
    double value = 0;
    // Zero means that no point has been read yet; afterwards it is the weight of the next decimal
    // digit, and a second point is refused.
    double scale = 0;
    bool digits = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                value += (c - '0') * scale;
                scale /= 10;
            }
        } else if (c == '.' && scale == 0) {
            scale = 0.1;
        } else {
            return std::nullopt;
        }
        // Larger numbers are rejected, whereas 5000 passes and is held to the end of the range by
        // PositionOfValue.
        if (value > 1e6)
            return std::nullopt;
    }
    // Catches a lone sign or point, which the loop accepts.
    if (!digits)
        return std::nullopt;
    if (negative)
        value = -value;
    // Where steps are shown, a percentage is of the whole 0..127 range: "80 %" is step 102.
    if (percent && UnitOfSetting(setting) == SettingUnit::MidiStep)
        value = value * 127 / 100;
    // For a range setting "80 %" arrives here as 101.6, rounds to step 102 and gives position 804.
    return PositionOfValue(setting, value);
}

int StepByArrows(int setting, int position, int arrowSteps)
{
    position = Clamp(position);
    if (UnitOfSetting(setting) == SettingUnit::Filter) {
        // "Off" is one step below the threshold.
        int p = position < FILTER_THRESHOLD ? FILTER_THRESHOLD - 1 : position;
        // "Off" counts as 9, so one step up gives 10 and one step down from 10 gives 9, which is
        // returned as 0.
        p += arrowSteps;
        return p < FILTER_THRESHOLD ? SETTING_MIN : Clamp(p);
    }
    if (UnitOfSetting(setting) == SettingUnit::MidiStep)
        return LowestPositionOfStep(MidiStepOf(position) + arrowSteps);
    // Percent values: one unit is a whole percent, kept off the grid of tenths the position gives.
    return PositionOfValue(setting, ShownValue(setting, position) + arrowSteps);
}

int StepByPages(int setting, int position, int pages)
{
    // The target is held to the slider's range before it is snapped: a range setting at 500 goes
    // to 600, which is step 76, and lands on 599.
    const int target = Clamp(Clamp(position) + pages * PAGE);
    return PositionOfValue(setting, ShownValue(setting, target));
}
