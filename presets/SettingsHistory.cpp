/*
 * Keeps a linear undo list: a queue of steps, each with the state on either side, and a position
 * that parts the done steps from those that can be redone. Recording cuts off the redoable tail,
 * appends the step and trims the oldest; undo and redo only move the position and hand back a
 * stored state. Naming a step is separate work: two states are compared and the difference put
 * into words, without touching the history.
 */
#include "presets/SettingsHistory.h"

#include <stdexcept>

// A limit of 0 is raised to 1, so the step just recorded survives the trimming in Record.
SettingsHistory::SettingsHistory(std::size_t limit) : limit(limit == 0 ? 1 : limit) {}

void SettingsHistory::Record(const std::string& name, const PresetData& before,
                             const PresetData& after)
{
    if (before == after)
        return;
    // With 5 steps and position 3, steps 3 and 4 are dropped and the new one becomes step 3.
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(position), steps.end());
    steps.push_back({name, before, after});
    while (steps.size() > limit)
        steps.pop_front();
    // Set after the trimming, because each pop_front shifts the indexes down by one.
    position = steps.size();
}

std::string SettingsHistory::UndoName() const
{
    return CanUndo() ? steps[position - 1].name : std::string();
}

std::string SettingsHistory::RedoName() const
{
    return CanRedo() ? steps[position].name : std::string();
}

// The reference points into the stored step, so copy the state before a later Record or Clear can
// destroy it.
const PresetData& SettingsHistory::Undo()
{
    if (!CanUndo())
        throw std::logic_error("nothing to undo");
    --position;
    return steps[position].before;
}

const PresetData& SettingsHistory::Redo()
{
    if (!CanRedo())
        throw std::logic_error("nothing to redo");
    ++position;
    return steps[position - 1].after;
}

void SettingsHistory::Clear()
{
    steps.clear();
    position = 0;
}

namespace {
// In the same order as routingChanged in Changes, which picks labels by index.
const char* const ROUTING_LABELS[] = {"MIDI Channel", "MIDI CC", "MIDI Message", "MIDI TS"};

// The labels of what changed in sensor s.
std::deque<std::string> Changes(const PresetData& a, const PresetData& b, int s)
{
    std::deque<std::string> changed;
    for (int k = 0; k < SETTING_COUNT; ++k)
        if (a.settings[s][k] != b.settings[s][k])
            changed.push_back(SETTING_WORDS[k]);
    const Routing& ra = a.routing[s];
    const Routing& rb = b.routing[s];
    const bool routingChanged[] = {ra.channel != rb.channel, ra.cc != rb.cc,
                                   ra.message != rb.message, ra.ts != rb.ts};
    for (int i = 0; i < 4; ++i)
        if (routingChanged[i])
            changed.push_back(ROUTING_LABELS[i]);
    return changed;
}
} // namespace

std::string DescribeChange(const PresetData& before, const PresetData& after)
{
    int sensorsChanged = 0;
    int sensor = 0;
    std::deque<std::string> changed;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        auto c = Changes(before, after, s);
        if (!c.empty()) {
            ++sensorsChanged;
            sensor = s;
            changed = std::move(c);
        }
    }
    // With exactly one sensor changed, `sensor` and `changed` describe that one; with none or both
    // they are not used.
    if (sensorsChanged != 1)
        return "Settings";
    const std::string what = changed.size() == 1 ? changed.front() : "Settings";
    return what + " (" + SENSOR_WORDS[sensor] + ")";
}
