// The log's texts that depend on the MIDI system and on the chosen controller.
#include "link/LogTexts.h"

#include <gtest/gtest.h>

// The texts are compared whole, not by keyword, so a change of wording in MonitorEnabledText has
// to be made here as well.
TEST(LogTexts, MonitorNoticeSaysWhatTheMidiSystemAllows)
{
    EXPECT_EQ("Monitor enabled. Other programs can read the breath controller at the same time: "
              "the ALSA sequencer gives its readings to every program that connects to it",
              MonitorEnabledText(MidiBackend::Alsa));
    EXPECT_EQ("Monitor enabled. Other programs can read the breath controller at the same time: "
              "JACK gives its readings to every program connected to its port",
              MonitorEnabledText(MidiBackend::Jack));
    // Of another system nothing is claimed.
    EXPECT_EQ("Monitor enabled", MonitorEnabledText(MidiBackend::Other));
}

TEST(LogTexts, AnAbsentControllerIsUnpluggedOnceChosen)
{
    // An empty name and "Null" both count as no choice and get the menu hint. The real names are
    // reported as unplugged, cut at the hyphen before the trailing number: "Breath Controller
    // 3.1-17000001" appears as "Breath Controller 3.1", while "Software Synth", with no hyphen,
    // appears whole.
    const struct
    {
        std::string deviceName;
        std::string text;
    } cases[] = {
        {"", "Error: controller not found. Please check \"Select Controller\" under the File Menu"},
        {"Null",
         "Error: controller not found. Please check \"Select Controller\" under the File Menu"},
        {"Breath Controller 3.1-17000001",
         "Error: Breath Controller 3.1 is not plugged in. The settings are kept; the next change "
         "after it is plugged in again sends them all"},
        {"Software Synth",
         "Error: Software Synth is not plugged in. The settings are kept; the next change after "
         "it is plugged in again sends them all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ControllerAbsentText(c.deviceName)) << c.deviceName;
    // Ties the constant to the literal text in the table, so the two cannot drift apart.
    EXPECT_EQ(std::string(CONTROLLER_NOT_FOUND_MESSAGE), ControllerAbsentText("Null"));
}
