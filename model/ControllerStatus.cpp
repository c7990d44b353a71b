#include "model/ControllerStatus.h"

#include "model/FirmwareVersion.h"

std::string ControllerShortName(const std::string& deviceName)
{
    if (!HasControllerPrefix(deviceName) || ParseFirmwareVersion(deviceName).count < 2)
        return deviceName;
    // The version is "<major>.<minor>"; the build follows the first '-' after the prefix.
    const size_t dash = deviceName.find('-', std::string(CONTROLLER_NAME_PREFIX).size());
    return dash == std::string::npos ? deviceName : deviceName.substr(0, dash);
}

std::string ControllerStatusText(const std::string& deviceName, ControllerHolds holds,
                                 const std::string& other)
{
    if (deviceName.empty() || holds == ControllerHolds::NoController)
        return "No controller chosen";
    const std::string name = ControllerShortName(deviceName);
    switch (holds) {
    case ControllerHolds::WindowSettings:
        return name + " \u2014 holds these settings";
    case ControllerHolds::Sending:
        return name + " \u2014 sending\u2026";
    case ControllerHolds::OwnSettings:
        return name + " \u2014 plugged in, holds its own settings";
    case ControllerHolds::NotPluggedIn:
        return name + " \u2014 not plugged in";
    case ControllerHolds::OtherSettings:
        return name + " \u2014 holds " + (other.empty() ? "other settings" : other);
    case ControllerHolds::NoController:
        break;
    }
    return name;
}
