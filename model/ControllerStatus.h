// The status bar's words for the controller: its name as a player knows it and what it holds.
#pragma once

#include <string>
#include <vector>

// What the controller holds, as far as the program knows.
enum class ControllerHolds
{
    NoController,   // none chosen
    OwnSettings,    // plugged in or chosen before any upload, or another program sent to it
    Sending,        // a change waits for its upload, or the upload is under way
    WindowSettings, // the last upload reached it and nothing changed since
    NotPluggedIn,   // its ports are gone
    CalibrationTable, // a calibration's straight table, which this program sent it
};

// "Breath Controller 3.1-17000001" becomes "Breath Controller 3.1": the build number after the
// version says nothing to a player. Other names stay as they are.
std::string ControllerShortName(const std::string& deviceName);

// A controller this program sees or knows of: its name and its device path.
struct ControllerIdentity
{
    std::string name;
    std::string path;
};

// The name the log and the status bar give the controller `self`: its short name, and where
// another of `others` (plugged in, or known from before) has the same short name, what tells the
// two apart: the build ("Breath Controller 3.1 (17000002)"), or for the same build the place
// ("Breath Controller 3.1 (1-2)"). `others` may hold `self`; it is skipped.
std::string ControllerShownName(const ControllerIdentity& self,
                                const std::vector<ControllerIdentity>& others);

// What a list of controllers says of each, the same in the window and in mvlctl:
// the firmware "3.1, build 17000001" (or "unknown"), the bite sensor "yes", "no" or "unknown (the
// name does not say)", and the place: the USB socket of a sysfs path ("1-2"), any other path as
// it is, "(none)" without one.
std::string ControllerFirmwareText(const std::string& deviceName);
std::string ControllerBiteText(const std::string& deviceName);
std::string ControllerPlace(const std::string& devicePath);
// All three in one line for a list row: "firmware 3.1, build 17000001 · bite sensor: yes · place
// 1-2"; a device that is no controller of the maker's gets its place only.
std::string ControllerDetails(const std::string& deviceName, const std::string& devicePath);
// "Breath Controller 3.1 — holds these settings", "… — sending…", "… — plugged in, holds its own
// settings", "… — not plugged in", "… — calibrating, holds a straight table"; "No controller
// chosen" without a name.
// `shownName`, when given, is the name the controller goes by (ControllerShownName).
std::string ControllerStatusText(const std::string& deviceName, ControllerHolds holds,
                                 const std::string& shownName = std::string());
