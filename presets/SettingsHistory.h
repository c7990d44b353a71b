// The undo history of the settings and routing of both sensors. Each step holds the state before
// and after it, under a name the Edit menu shows ("Bending (Breath)", "Reset sensitivity (Bite)").
// The history is bounded: the oldest steps go first.
#pragma once

#include "presets/PresetRecord.h"

#include <cstddef>
#include <deque>
#include <string>

class SettingsHistory
{
public:
    static constexpr std::size_t DEFAULT_LIMIT = 100;

    explicit SettingsHistory(std::size_t limit = DEFAULT_LIMIT);

    // Records a step from `before` to `after`. A step that changes nothing is not recorded. The
    // steps that could be redone are dropped.
    void Record(const std::string& name, const PresetData& before, const PresetData& after);

    bool CanUndo() const { return position > 0; }
    bool CanRedo() const { return position < steps.size(); }
    // Names of the step Undo would take back and Redo would make again; empty when there is none.
    std::string UndoName() const;
    std::string RedoName() const;
    // Takes one step back (or forward) and returns the state to show. Only when CanUndo()
    // (CanRedo()).
    const PresetData& Undo();
    const PresetData& Redo();

    void Clear();
    std::size_t Size() const { return steps.size(); }

private:
    struct Step
    {
        std::string name;
        PresetData before;
        PresetData after;
    };
    std::deque<Step> steps;
    std::size_t position = 0; // steps before this one are done
    std::size_t limit;
};

// Names the step from `before` to `after` by what changed: one setting or one routing value of
// one sensor gives its label and the sensor ("Bending (Breath)", "MIDI Channel (Bite)"); several
// changes of one sensor give "Settings (Breath)"; changes of both sensors "Settings".
std::string DescribeChange(const PresetData& before, const PresetData& after);
