#include "model/FirmwareVersion.h"

#include <algorithm>
#include <cstdio>

const char* const CONTROLLER_NAME_PREFIX = "Breath Controller";

FirmwareVersion ParseFirmwareVersion(const std::string& name)
{
    FirmwareVersion version;
    unsigned int build = 0;
    // %d and %x read no locale-dependent characters, so the C scanner is safe here and gives
    // exactly the tolerance for blanks, "0x" and trailing text that controller names rely on.
    const int read = std::sscanf(name.c_str(), "Breath Controller %d.%d-%x", &version.major,
                                 &version.minor, &build);
    // sscanf returns EOF when the input ends before the first conversion ("Breath Controller"
    // alone, or an empty name): nothing was read.
    version.count = std::max(read, 0);
    version.build = build;
    return version;
}

bool HasControllerPrefix(const std::string& name)
{
    return name.compare(0, std::char_traits<char>::length(CONTROLLER_NAME_PREFIX),
                        CONTROLLER_NAME_PREFIX) == 0;
}

bool ControllerHasBiteSensor(const std::string& name)
{
    if (!HasControllerPrefix(name))
        return false;
    const FirmwareVersion version = ParseFirmwareVersion(name);
    const unsigned model = version.modelByte();
    return version.count == 3 && version.major > 2 && (model == 0x17 || model == 0x18);
}

BiteSensorDecision DecideBiteSensor(const std::string& name)
{
    if (!HasControllerPrefix(name))
        return BiteSensorDecision::AskUser;
    return ControllerHasBiteSensor(name) ? BiteSensorDecision::Present : BiteSensorDecision::Absent;
}
