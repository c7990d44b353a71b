// The status bar's words for the controller.
#include "model/ControllerStatus.h"

#include <gtest/gtest.h>

namespace {

struct StatusCase
{
    const char* deviceName;
    ControllerStatus status;
    const char* text;
};

TEST(ControllerStatus, NamesTheControllerAndItsState)
{
    const StatusCase cases[] = {
        {"Breath Controller 3.1-17000001", ControllerStatus::Connected,
         "Breath Controller 3.1 \u2014 connected"},
        {"Breath Controller 3.1-17000001", ControllerStatus::NotFound,
         "Breath Controller 3.1 \u2014 not found"},
        {"Breath Controller 2.1-1a", ControllerStatus::Monitoring,
         "Breath Controller 2.1 \u2014 monitoring"},
        {"Breath Controller 3.1-17000001", ControllerStatus::Unknown, "Breath Controller 3.1"},
        // Names without a readable version, or of other devices, are shown whole.
        {"Breath Controller", ControllerStatus::Connected, "Breath Controller \u2014 connected"},
        {"Breath Controller x-y", ControllerStatus::Connected,
         "Breath Controller x-y \u2014 connected"},
        {"USB Keyboard-2", ControllerStatus::NotFound, "USB Keyboard-2 \u2014 not found"},
        {"", ControllerStatus::Connected, "No controller chosen"},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(ControllerStatusText(c.deviceName, c.status), c.text) << c.deviceName;
}

} // namespace
