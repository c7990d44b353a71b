// The status bar's words for the controller: its name as a player knows it and what it is doing.
#pragma once

#include <string>

enum class ControllerStatus
{
    Unknown,    // chosen, not yet reached
    Connected,  // the last upload reached it
    NotFound,   // the last attempt did not find it
    Monitoring, // monitor mode is on
};

// "Breath Controller 3.1-17000001" becomes "Breath Controller 3.1": the build number after the
// version says nothing to a player. Other names stay as they are.
std::string ControllerShortName(const std::string& deviceName);
// "Breath Controller 3.1 — connected", "… — not found", "… — monitoring"; the name alone before
// the controller was reached; "No controller chosen" without a name.
std::string ControllerStatusText(const std::string& deviceName, ControllerStatus status);
