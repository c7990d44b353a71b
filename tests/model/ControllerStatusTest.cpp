// The status bar's words for the controller.
#include "model/ControllerStatus.h"

#include <gtest/gtest.h>

namespace {

struct StatusCase
{
    const char* deviceName;
    ControllerHolds holds;
    const char* text;
};

TEST(ControllerStatus, NamesTheControllerAndWhatItHolds)
{
    const StatusCase cases[] = {
        {"Breath Controller 3.1-17000001", ControllerHolds::WindowSettings,
         "Breath Controller 3.1 \u2014 holds these settings"},
        {"Breath Controller 3.1-17000001", ControllerHolds::Sending,
         "Breath Controller 3.1 \u2014 sending\u2026"},
        {"Breath Controller 2.1-1a", ControllerHolds::OwnSettings,
         "Breath Controller 2.1 \u2014 plugged in, holds its own settings"},
        {"Breath Controller 3.1-17000001", ControllerHolds::NotPluggedIn,
         "Breath Controller 3.1 \u2014 not plugged in"},
        // Names without a readable version, or of other devices, are shown whole.
        {"Breath Controller", ControllerHolds::WindowSettings,
         "Breath Controller \u2014 holds these settings"},
        {"Breath Controller x-y", ControllerHolds::NotPluggedIn,
         "Breath Controller x-y \u2014 not plugged in"},
        {"USB Keyboard-2", ControllerHolds::OwnSettings,
         "USB Keyboard-2 \u2014 plugged in, holds its own settings"},
        {"", ControllerHolds::WindowSettings, "No controller chosen"},
        {"Breath Controller 3.1-17000001", ControllerHolds::NoController, "No controller chosen"},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(ControllerStatusText(c.deviceName, c.holds), c.text) << c.deviceName;
}

} // namespace
