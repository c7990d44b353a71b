// The window and mvlctl share their upload and their stored settings: the window's upload of a
// loaded preset is, byte for byte, what the shared encoder gives for that preset and the window's
// controller (what mvlctl upload sends), and what "Make permanent" stores is what the shared
// reader gives back (what mvlctl apply sends).
#include "FrameFixture.h"

#include "link/StoredSettings.h"
#include "link/UploadMessages.h"
#include "presets/PresetFile.h"
#include "support/TestEnvironment.h"

#include <wx/fileconf.h>

namespace {

PresetData Sample()
{
    PresetData data = PresetData::Defaults();
    const int breath[SETTING_COUNT] = {720, 350, 80, 900, 30, 960, 10, 420};
    const int bite[SETTING_COUNT] = {260, 640, 0, 750, 120, 1000, 600, 9};
    std::copy(std::begin(breath), std::end(breath), data.settings[0]);
    std::copy(std::begin(bite), std::end(bite), data.settings[1]);
    data.routing[0] = {15, 11, MSG_PITCH_BEND_UP, 100};
    data.routing[1] = {4, 1, MSG_PITCH_BEND_DOWN, -3};
    return data;
}

struct Controller
{
    const char* name;
    bool bite;
};

void PrintTo(const Controller& controller, std::ostream* out)
{
    *out << controller.name;
}

} // namespace

class SharedCodeTest : public FrameTest, public testing::WithParamInterface<Controller>
{
protected:
    // Builds the window for the parameter's controller and loads `preset` into it from a file.
    void LoadIntoWindow(const PresetData& preset)
    {
        const std::string path = MakeTestSubdirectory("shared") + "/sample.mvl";
        ASSERT_TRUE(SavePresetFile(wxString::FromUTF8(path), preset));
        BuildWith(GetParam().name);
        frame->LoadPreset(wxString::FromUTF8(path));
    }
};

TEST_P(SharedCodeTest, WindowUploadOfAPresetIsTheSharedEncoding)
{
    const PresetData preset = Sample();
    ASSERT_NO_FATAL_FAILURE(LoadIntoWindow(preset));
    midi.sessions.clear();
    probe().fireTimer(ID_TIMER_UPLOAD);

    const bool present[SENSOR_COUNT] = {true, GetParam().bite};
    const auto expected = UploadMessagesFor(preset.settings, preset.routing, present);
    EXPECT_EQ(GetParam().bite ? 530u : 265u, expected.size());
    EXPECT_EQ(expected, midi.allSent());
}

TEST_P(SharedCodeTest, MakePermanentStoresWhatTheSharedReaderReads)
{
    const PresetData preset = Sample();
    ASSERT_NO_FATAL_FAILURE(LoadIntoWindow(preset));
    probe().uploadTimer().Stop();
    probe().click(ID_MAKE_PERMANENT);

    wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
    const StoredSettings stored = ReadStoredSettings(file);
    const PresetData defaults = PresetData::Defaults();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        // An absent sensor's keys are not written: the reader gives its defaults.
        const PresetData& expected = s == 0 || GetParam().bite ? preset : defaults;
        SCOPED_TRACE(SENSOR_WORDS[s]);
        for (int k = 0; k < SETTING_COUNT; ++k)
            EXPECT_EQ(expected.settings[s][k], stored.settings[s][k]) << SETTING_WORDS[k];
        EXPECT_EQ(expected.routing[s].channel, stored.routing[s].channel);
        EXPECT_EQ(expected.routing[s].cc, stored.routing[s].cc);
        EXPECT_EQ(expected.routing[s].message, stored.routing[s].message);
        EXPECT_EQ(expected.routing[s].ts, stored.routing[s].ts);
    }
    std::string name, devicePath;
    ASSERT_TRUE(ReadStoredController(file, name, devicePath));
    EXPECT_EQ(GetParam().name, name);
}

INSTANTIATE_TEST_SUITE_P(Controllers, SharedCodeTest,
                         testing::Values(Controller{BITE_CONTROLLER, true},
                                         Controller{BREATH_CONTROLLER, false}));
