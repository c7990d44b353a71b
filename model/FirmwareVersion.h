// The firmware version and hardware model, read from a controller's name.
#pragma once

#include <cstdint>
#include <string>

struct FirmwareVersion
{
    int count = 0; // fields read, 0..3; the version is known only when it is 3
    int major = 0;
    int minor = 0;
    uint32_t build = 0; // bits 24..31 identify the hardware model

    unsigned modelByte() const { return (build >> 24) & 0xFFu; }
    // True when all three fields were read and the major version, taken unsigned, is at least
    // `requiredMajor`. An unreadable version counts as too old.
    bool atLeast(unsigned requiredMajor) const
    {
        return count == 3 && static_cast<unsigned>(major) >= requiredMajor;
    }
};

// Scans "Breath Controller %d.%d-%x" with the C library's rules. Never fails.
FirmwareVersion ParseFirmwareVersion(const std::string& name);

// The name prefix that marks a device as one of the maker's breath controllers.
extern const char* const CONTROLLER_NAME_PREFIX; // "Breath Controller"

bool HasControllerPrefix(const std::string& name);

// The bite-sensor decision for a name that has the controller prefix: firmware above 2 on the
// hardware models 0x17 and 0x18.
bool ControllerHasBiteSensor(const std::string& name);

// The bite-sensor decision for any device: the maker's controllers tell by their name; for any
// other device only the user can say.
enum class BiteSensorDecision
{
    Present,
    Absent,
    AskUser,
};
BiteSensorDecision DecideBiteSensor(const std::string& name);
