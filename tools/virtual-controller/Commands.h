// The lines the virtual controller reads on standard input.
#pragma once

#include "ControllerState.h"

#include <string>
#include <string_view>

namespace vctrl {

struct Command
{
    enum class Kind
    {
        None,    // empty line or comment
        Reading, // "breath 93", "bite 40": a raw sensor value 0..127
        Raw,     // "raw b0 02 40": bytes sent as they are
        Flood,   // "flood breath 10000 12": a sweep of readings at 10 000 a second for 12 s
        State,   // "state": print working and permanent settings
        Quit,    // "quit"
        Error    // anything else; `error` says why
    };
    Kind kind = Kind::None;
    int sensor = 0;
    int value = 0;
    Bytes bytes;
    int rate = 0;       // Flood: readings a second
    double seconds = 0; // Flood: for how long
    std::string error;
};

Command ParseCommand(std::string_view line);

} // namespace vctrl
