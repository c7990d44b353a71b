/*
 * Builds the texts that describe a controller to the player, from its device name, its device path
 * and what it currently holds. Version, build and bite sensor are all derived from the name; one
 * that does not parse is shown whole or reported as unknown. ControllerShownName adds to the short
 * name only when another controller shares it, and ControllerStatusText accepts such a name in
 * place of the short one. No state is kept between calls.
 */
#include "model/ControllerStatus.h"

#include "model/FirmwareVersion.h"

#include <cstdio>

std::string ControllerShortName(const std::string& deviceName)
{
    // A name without the prefix or without both version numbers is returned whole, since there is
    // no known place to cut it. With them, a prefix followed by "1.2-0000ABCD" is cut to the
    // prefix and "1.2".
    if (!HasControllerPrefix(deviceName) || ParseFirmwareVersion(deviceName).count < 2)
        return deviceName;
    // The version is "<major>.<minor>"; the build follows the first '-' after the prefix.
    const size_t dash = deviceName.find('-', std::string(CONTROLLER_NAME_PREFIX).size());
    return dash == std::string::npos ? deviceName : deviceName.substr(0, dash);
}

namespace {
// The build as the name spells it: the hex digits after the version's '-'.
std::string BuildText(const std::string& deviceName)
{
    const FirmwareVersion version = ParseFirmwareVersion(deviceName);
    if (!HasControllerPrefix(deviceName) || version.count < 3)
        return std::string();
    char text[16];
    // Padding to eight digits keeps leading zeros: build 0x1A2B becomes "00001A2B".
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(version.build));
    return text;
}
} // namespace

std::string ControllerShownName(const ControllerIdentity& self,
                                const std::vector<ControllerIdentity>& others)
{
    const std::string name = ControllerShortName(self.name);
    bool sameBuild = false;
    bool otherBuild = false;
    for (const ControllerIdentity& other : others) {
        // The list may contain the controller itself, which is recognised by equal name and path
        // and skipped. Controllers with another short name cannot be confused with it and do not
        // count.
        if ((other.name == self.name && other.path == self.path) ||
            ControllerShortName(other.name) != name)
            continue;
        if (other.name == self.name)
            sameBuild = true;
        else
            otherBuild = true;
    }
    // The build is what the player can read on the controller's own name; where that is the
    // same, only the socket it is plugged into tells them apart.
    const std::string build = BuildText(self.name);
    // This comes before the build: when a twin with the same full name is present, the build would
    // not separate the two, even if a third controller has a different one. An empty path falls
    // through to the next choices.
    if (sameBuild && !self.path.empty())
        return name + " (" + ControllerPlace(self.path) + ")";
    if ((otherBuild || sameBuild) && !build.empty())
        return name + " (" + build + ")";
    // Reached when the name yields no build; the full name is then the most that can be shown.
    if (otherBuild || sameBuild)
        return self.name;
    return name;
}

std::string ControllerFirmwareText(const std::string& deviceName)
{
    const FirmwareVersion version = ParseFirmwareVersion(deviceName);
    if (version.count != 3)
        return "unknown";
    char text[48];
    // The longest result, two 11-character numbers with the fixed text and eight hex digits, takes
    // 40 bytes with its terminator, so it fits.
    std::snprintf(text, sizeof text, "%d.%d, build %08X", version.major, version.minor,
                  static_cast<unsigned>(version.build));
    return text;
}

std::string ControllerBiteText(const std::string& deviceName)
{
    switch (DecideBiteSensor(deviceName)) {
    case BiteSensorDecision::Present:
        return "yes";
    case BiteSensorDecision::Absent:
        return "no";
    case BiteSensorDecision::AskUser:
        break;
    }
    return "unknown (the name does not say)";
}

std::string ControllerPlace(const std::string& devicePath)
{
    if (devicePath.empty())
        return "(none)";
    // Only the last component of a sysfs path is shown: "/sys/bus/usb/devices/1-2" gives "1-2".
    // Other paths are returned whole.
    if (devicePath.rfind("/sys/", 0) == 0)
        return devicePath.substr(devicePath.find_last_of('/') + 1);
    return devicePath;
}

std::string ControllerDetails(const std::string& deviceName, const std::string& devicePath)
{
    const std::string place = "place " + ControllerPlace(devicePath);
    // Without the prefix, firmware and bite sensor would be read from a name that does not carry
    // them, so only the place is given.
    if (!HasControllerPrefix(deviceName))
        return place;
    return "firmware " + ControllerFirmwareText(deviceName) + " \u00b7 bite sensor: " +
           ControllerBiteText(deviceName) + " \u00b7 " + place;
}

std::string ControllerStatusText(const std::string& deviceName, ControllerHolds holds,
                                 const std::string& shownName)
{
    // An empty name wins over whatever state is passed in.
    if (deviceName.empty() || holds == ControllerHolds::NoController)
        return "No controller chosen";
    const std::string name = shownName.empty() ? ControllerShortName(deviceName) : shownName;
    switch (holds) {
    case ControllerHolds::WindowSettings:
        return name + " \u2014 holds these settings";
    case ControllerHolds::Sending:
        return name + " \u2014 sending\u2026";
    case ControllerHolds::OwnSettings:
        return name + " \u2014 plugged in, holds its own settings";
    case ControllerHolds::NotPluggedIn:
        return name + " \u2014 not plugged in";
    case ControllerHolds::CalibrationTable:
        return name + " \u2014 calibrating, holds a straight table";
    case ControllerHolds::NoController:
        break;
    }
    return name;
}
