// The settings made permanent as the configuration keeps them: what is written is read back, and
// what the user's file holds out of range is read as the window shows it.
#include "link/StoredSettings.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

namespace {
// wxFileConfig parses the stream inside its constructor, so the local stream may end with this
// function. The result lives in memory and never touches the user's own configuration file.
std::unique_ptr<wxFileConfig> ConfigFrom(const wxString& text)
{
    wxStringInputStream in(text);
    return std::make_unique<wxFileConfig>(in);
}
} // namespace

TEST(StoredSettings, WrittenSensorsAreReadBackAndTheOthersKeepTheirDefaults)
{
    auto config = ConfigFrom("");
    // All eight values differ, so two settings stored under each other's keys would show.
    const int settings[SETTING_COUNT] = {1, 1000, 2, 999, 3, 998, 10, 500};
    const Routing routing{15, 127, MSG_PITCH_BEND_BOTH, -7};
    WriteStoredSensor(*config, 1, settings, routing);
    // The keys are spelled out because a round trip alone would still pass if writer and reader
    // changed a key together, and existing files would then lose their values. The channel is
    // stored counting from zero.
    EXPECT_EQ(1000, config->ReadLong("Bite Symmetry", 0));
    EXPECT_EQ(15, config->ReadLong("Bite MIDI Channel", 0));

    const StoredSettings stored = ReadStoredSettings(*config);
    for (int k = 0; k < SETTING_COUNT; ++k) {
        EXPECT_EQ(settings[k], stored.settings[1][k]) << SETTING_WORDS[k];
        // Only sensor 1 was written, so sensor 0 must come back with the defaults.
        EXPECT_EQ(SETTING_DEFAULTS[k], stored.settings[0][k]) << SETTING_WORDS[k];
    }
    EXPECT_EQ(15, stored.routing[1].channel);
    EXPECT_EQ(127, stored.routing[1].cc);
    EXPECT_EQ(MSG_PITCH_BEND_BOTH, stored.routing[1].message);
    EXPECT_EQ(-7, stored.routing[1].ts);
    EXPECT_EQ(DEFAULT_MIDI_CC[0], stored.routing[0].cc);
}

TEST(StoredSettings, ValuesOutOfRangeAreReadAsTheWindowShowsThem)
{
    // The slider value 99999999999 does not fit a 32-bit int and must still end at the maximum.
    // Channel 16 is one above the highest channel kept in the test above, and CC -1 is one below
    // zero.
    auto config = ConfigFrom("Breath Bending=1500\n"
                             "Breath Symmetry=-4\n"
                             "Breath Sensor Min=99999999999\n"
                             "Bite MIDI Channel=16\n"
                             "Bite MIDI CC=-1\n"
                             "Bite MIDI Message=5\n"
                             "Bite MIDI TS=123456\n");
    const StoredSettings stored = ReadStoredSettings(*config);
    // Slider positions go to the nearest end; routing values out of range take the defaults.
    EXPECT_EQ(SETTING_MAX, stored.settings[0][SETTING_BENDING]);
    EXPECT_EQ(SETTING_MIN, stored.settings[0][SETTING_SYMMETRY]);
    EXPECT_EQ(SETTING_MAX, stored.settings[0][SETTING_SENSOR_MIN]);
    EXPECT_EQ(DEFAULT_MIDI_CHANNEL, stored.routing[1].channel);
    EXPECT_EQ(DEFAULT_MIDI_CC[1], stored.routing[1].cc);
    EXPECT_EQ(DEFAULT_MIDI_MESSAGE, stored.routing[1].message);
    EXPECT_EQ(123456, stored.routing[1].ts); // forwarded as it is
}

TEST(StoredSettings, TheStoredControllerIsAbsentUntilOneIsChosen)
{
    // Recognizable starting values, so that what a successful read assigns cannot be mistaken for
    // what was there before.
    std::string name = "unchanged", path = "unchanged";
    EXPECT_FALSE(ReadStoredController(*ConfigFrom(""), name, path));
    EXPECT_FALSE(ReadStoredController(*ConfigFrom("MIDI Device=Null\n"), name, path));

    ASSERT_TRUE(ReadStoredController(
        *ConfigFrom("MIDI Device=Breath Controller 3.1\nMIDI Device Path=jack:bc\n"), name, path));
    EXPECT_EQ("Breath Controller 3.1", name);
    EXPECT_EQ("jack:bc", path);
    // The path still holds "jack:bc" from the previous read. A missing path entry must clear it,
    // or the new name would be joined with another device's path.
    ASSERT_TRUE(ReadStoredController(*ConfigFrom("MIDI Device=Synth\n"), name, path));
    EXPECT_EQ("", path);
}
