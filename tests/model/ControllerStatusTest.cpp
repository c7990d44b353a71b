// The status bar's words for the controller.
#include "model/ControllerStatus.h"

#include <gtest/gtest.h>

namespace {

// Compares the texts shown for a controller with exact strings: the status line, the short name
// that sets it apart from others, and the firmware, bite sensor and place entries of a list. The
// texts come from the device name, with the version and build read out of it, and from the device
// path where a socket or place is shown. The functions get plain values, so the cases do not
// depend on each other.
struct StatusCase
{
    const char* deviceName;
    ControllerHolds holds;
    const char* text;
};

TEST(ControllerStatus, NamesTheControllerAndWhatItHolds)
{
    // The text has two parts, the name without its build and the state after the dash. Either an
    // empty name or NoController replaces both with "No controller chosen", whatever the other
    // value is.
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

// Two controllers of one firmware are told apart by their build, two of one build by their
// socket; a controller alone, or beside other kinds, keeps its short name.
TEST(ControllerStatus, ShownNamesTellControllersOfOneFirmwareApart)
{
    // The first two differ in build and socket. The twin has the same name as the first and
    // differs only in its path, so only the socket, the last part of the path, can separate them.
    const ControllerIdentity first{"Breath Controller 3.1-17000001",
                                   "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"};
    const ControllerIdentity second{"Breath Controller 3.1-17000002",
                                    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3"};
    const ControllerIdentity twin{"Breath Controller 3.1-17000001",
                                  "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4"};
    const ControllerIdentity older{"Breath Controller 2.0-16000001", "/sys/devices/usb2/2-1"};
    const ControllerIdentity synth{"Synth", "alsa-client:Synth"};
    const struct
    {
        ControllerIdentity self;
        // May contain the controller itself: the second row lists it among the others and still
        // expects the short name.
        std::vector<ControllerIdentity> others;
        const char* shown;
    } cases[] = {
        {first, {}, "Breath Controller 3.1"},
        {first, {first, older, synth}, "Breath Controller 3.1"},
        {first, {first, second}, "Breath Controller 3.1 (17000001)"},
        {second, {first, second}, "Breath Controller 3.1 (17000002)"},
        {first, {second, twin}, "Breath Controller 3.1 (1-2)"},
        {twin, {first}, "Breath Controller 3.1 (1-4)"},
        // Known only by name (no path): the build still tells them apart.
        {{"Breath Controller 3.1-17000001", ""}, {second}, "Breath Controller 3.1 (17000001)"},
        {synth, {first, second}, "Synth"},
    };
    // In the row with both second and twin the build 17000001 would fit two controllers, so the
    // socket 1-2 is shown instead.
    for (const auto& c : cases)
        EXPECT_EQ(ControllerShownName(c.self, c.others), c.shown) << c.self.name << " " << c.self.path;
}

TEST(ControllerStatus, ListsSayFirmwareBiteSensorAndPlace)
{
    EXPECT_EQ(ControllerFirmwareText("Breath Controller 3.1-17000001"), "3.1, build 17000001");
    EXPECT_EQ(ControllerFirmwareText("Synth"), "unknown");
    EXPECT_EQ(ControllerBiteText("Breath Controller 3.1-17000001"), "yes");
    EXPECT_EQ(ControllerBiteText("Breath Controller 2.0-16000001"), "no");
    // A missing prefix gives a third answer, distinct from the "no" of a controller whose version
    // and model are known.
    EXPECT_EQ(ControllerBiteText("Synth"), "unknown (the name does not say)");
    // A device path is cut down to what follows its last slash; an identifier without a slash is
    // kept whole.
    EXPECT_EQ(ControllerPlace("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"), "1-2");
    EXPECT_EQ(ControllerPlace("jack:a2j:Breath Controller"), "jack:a2j:Breath Controller");
    EXPECT_EQ(ControllerPlace(""), "(none)");
}

} // namespace
