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

std::string ControllerStatusText(const std::string& deviceName, ControllerStatus status)
{
    if (deviceName.empty())
        return "No controller chosen";
    const std::string name = ControllerShortName(deviceName);
    switch (status) {
    case ControllerStatus::Connected:
        return name + " \u2014 connected";
    case ControllerStatus::NotFound:
        return name + " \u2014 not found";
    case ControllerStatus::Monitoring:
        return name + " \u2014 monitoring";
    case ControllerStatus::Unknown:
        break;
    }
    return name;
}
