// The status bar's words for the controller: its name as a player knows it and what it holds.
#pragma once

#include <string>

// What the controller holds, as far as the program knows.
enum class ControllerHolds
{
    NoController,   // none chosen
    OwnSettings,    // plugged in or chosen before any upload, or another program sent to it
    Sending,        // a change waits for its upload, or the upload is under way
    WindowSettings, // the last upload reached it and nothing changed since
    NotPluggedIn,   // its ports are gone
    OtherSettings,  // another program of the user sent it settings it names
};

// "Breath Controller 3.1-17000001" becomes "Breath Controller 3.1": the build number after the
// version says nothing to a player. Other names stay as they are.
std::string ControllerShortName(const std::string& deviceName);
// "Breath Controller 3.1 — holds these settings", "… — sending…", "… — plugged in, holds its own
// settings", "… — not plugged in"; "No controller chosen" without a name. OtherSettings: "… — holds
// soft-start.mvl, sent by mvlctl", from `other` ("soft-start.mvl, sent by mvlctl").
std::string ControllerStatusText(const std::string& deviceName, ControllerHolds holds,
                                 const std::string& other = std::string());
