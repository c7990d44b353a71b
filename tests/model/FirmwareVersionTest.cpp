/*
 * Pins down how a version is read from a device name and what is then concluded from it.
 * ParseFirmwareVersion turns the name into a count of fields read plus major, minor and build;
 * modelByte and atLeast work on that result. HasControllerPrefix and ControllerHasBiteSensor take
 * the name itself. The tables list malformed names beside good ones, because a partly readable
 * name must still give defined values.
 */
#include "model/FirmwareVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct ParseCase
{
    const char* name;
    // How many of major, minor and build were read, in that order, so 3 means a complete version.
    int count;
    int major;
    int minor;
    // Read as hexadecimal: "1a" in a name gives 0x1a, which is 26.
    uint32_t build;
};

TEST(ParseFirmwareVersion, FollowsTheScannerRules)
{
    // Reading stops at the first field that fails. "3." has no digit after the dot, so the count
    // is 1 and the minor stays 0.
    const ParseCase cases[] = {
        {"Breath Controller 3.1-17a0b2c4", 3, 3, 1, 0x17a0b2c4u},
        {"Breath Controller 2.1-1a", 3, 2, 1, 0x1au},
        // A suffix added by the driver is ignored.
        {"Breath Controller 3.1-17a0b2c4 MIDI 1", 3, 3, 1, 0x17a0b2c4u},
        {"Breath Controller 3.1-18000000:0", 3, 3, 1, 0x18000000u},
        // The blank matches any run of white space, including none.
        {"Breath Controller3.0-ff", 3, 3, 0, 0xffu},
        {"Breath Controller \t  4.2-0", 3, 4, 2, 0u},
        // The build accepts a "0x" prefix and upper-case digits.
        {"Breath Controller 4.0-0x18ABCDEF", 3, 4, 0, 0x18abcdefu},
        {"Breath Controller 1.5-0", 3, 1, 5, 0u},
        {"Breath Controller -1.0-0", 3, -1, 0, 0u},
        // Partial versions keep what was read; the rest stays 0.
        {"Breath Controller 2.1", 2, 2, 1, 0u},
        {"Breath Controller 2.1-", 2, 2, 1, 0u},
        {"Breath Controller 2.1-zz", 2, 2, 1, 0u},
        {"Breath Controller 3", 1, 3, 0, 0u},
        {"Breath Controller 3.", 1, 3, 0, 0u},
        // Nothing readable: the scanner's end-of-input result must not leak out as -1.
        {"Breath Controller", 0, 0, 0, 0u},
        {"Breath Controller ", 0, 0, 0, 0u},
        {"", 0, 0, 0, 0u},
        {"Breath Controller x.1-1", 0, 0, 0, 0u},
        {"breath controller 3.1-17000000", 0, 0, 0, 0u},
        {"USB Breath Controller 3.1-17000000", 0, 0, 0, 0u},
        {" Breath Controller 3.1-17000000", 0, 0, 0, 0u},
    };
    for (const ParseCase& c : cases) {
        // The quotes make an empty name or a blank at either end visible in a failure.
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        const FirmwareVersion v = ParseFirmwareVersion(c.name);
        EXPECT_EQ(v.count, c.count);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.build, c.build);
    }
}

TEST(ParseFirmwareVersion, ModelByteAndRequiredVersion)
{
    const FirmwareVersion v = ParseFirmwareVersion("Breath Controller 3.1-17a0b2c4");
    // The top byte of the 32-bit build: 0x17a0b2c4 shifted right by 24 bits is 0x17.
    EXPECT_EQ(v.modelByte(), 0x17u);
    EXPECT_TRUE(v.atLeast(2));
    EXPECT_TRUE(v.atLeast(3));
    EXPECT_FALSE(v.atLeast(4));

    // An unreadable version is too old for every gate.
    EXPECT_FALSE(ParseFirmwareVersion("Breath Controller 9.9").atLeast(2));
    // Without the prefix nothing is read at all, so the 9.9 in the name does not count.
    EXPECT_FALSE(ParseFirmwareVersion("Some Synth 9.9-1").atLeast(2));
    // Major is compared unsigned, so a negative major passes the gates.
    EXPECT_TRUE(ParseFirmwareVersion("Breath Controller -1.0-0").atLeast(3));
}

TEST(ControllerName, PrefixIsCaseSensitiveAndAtTheStart)
{
    EXPECT_STREQ(CONTROLLER_NAME_PREFIX, "Breath Controller");
    EXPECT_TRUE(HasControllerPrefix("Breath Controller"));
    EXPECT_TRUE(HasControllerPrefix("Breath Controller 3.1-17000000"));
    // Only the beginning is compared; no blank or end has to follow the prefix.
    EXPECT_TRUE(HasControllerPrefix("Breath Controllers"));
    EXPECT_FALSE(HasControllerPrefix("Breath Controlle"));
    EXPECT_FALSE(HasControllerPrefix("breath controller 3.1-1"));
    EXPECT_FALSE(HasControllerPrefix(" Breath Controller"));
    EXPECT_FALSE(HasControllerPrefix(""));
}

TEST(ControllerName, BiteSensorNeedsVersionAboveTwoOnModels17And18)
{
    // Three things must hold together: a complete version, a major of 3 or more, and a model byte
    // of 0x17 or 0x18. The row with major -1 is refused here although atLeast accepts such a
    // version.
    const std::pair<const char*, bool> cases[] = {
        {"Breath Controller 3.1-17a0b2c4", true},
        {"Breath Controller 3.0-18000000", true},
        {"Breath Controller 4.2-0x17000001 MIDI 1", true},
        {"Breath Controller 3.1-16ffffff", false},
        {"Breath Controller 3.1-19000000", false},
        {"Breath Controller 3.1-17", false}, // model byte 0
        {"Breath Controller 2.9-18000000", false},
        {"Breath Controller 2.1-1a", false},
        {"Breath Controller -1.0-17000000", false},
        {"Breath Controller 3.1", false},
        {"Breath Controller", false},
        {"Other Breath Controller 3.1-17000000", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ControllerHasBiteSensor(name), expected) << "name \"" << name << "\"";
}

} // namespace
