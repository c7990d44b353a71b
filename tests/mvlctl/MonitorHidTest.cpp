// mvlctl monitor on a controller with a HID interface, over a fake MIDI system and a HID device
// that answers a scripted series of sensor queries and then disappears: every reading of a
// present sensor is printed where it lies on the stored curve (or the named preset's), and the end
// of the device ends the command with the controller-gone status.
#include "Commands.h"

#include "presets/PresetFile.h"
#include "support/FakeMidiSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <cstring>
#include <deque>
#include <sstream>

namespace {

using Reply = std::vector<unsigned char>;

// Answers each sensor query with the next reply, then fails as an unplugged device does.
class ScriptedHid : public HidApi
{
public:
    std::deque<Reply> replies;
    std::string openedPath;

    std::unique_ptr<HidDevice> open(const std::string& path) override
    {
        openedPath = path;
        return std::make_unique<Device>(replies);
    }

private:
    class Device : public HidDevice
    {
    public:
        explicit Device(std::deque<Reply>& replies) : replies(replies) {}
        int write(const unsigned char*, size_t length) override
        {
            return replies.empty() ? -1 : static_cast<int>(length);
        }
        int readTimeout(unsigned char* data, size_t length, int) override
        {
            if (replies.empty() || length < replies.front().size())
                return -1;
            std::memcpy(data, replies.front().data(), replies.front().size());
            const int count = static_cast<int>(replies.front().size());
            replies.pop_front();
            return count;
        }

    private:
        std::deque<Reply>& replies;
    };
};

// Breath reading b and bite reading t; a zero flag means "no reading of that sensor".
Reply Readings(int breath, int bite)
{
    return {static_cast<unsigned char>(breath < 0 ? 0 : breath),
            static_cast<unsigned char>(bite < 0 ? 0 : bite),
            0,
            0,
            static_cast<unsigned char>(breath >= 0),
            static_cast<unsigned char>(bite >= 0),
            0,
            0};
}

struct MonitorCase
{
    const char* controller;
    bool withPreset; // --preset: a preset of the default curves instead of the stored ones
    std::string expected;
};

void PrintTo(const MonitorCase& c, std::ostream* out)
{
    *out << c.controller << (c.withPreset ? " with a preset" : "");
}

class MonitorHid : public testing::TestWithParam<MonitorCase>
{
};

TEST_P(MonitorHid, PrintsEachReadingUntilTheDeviceGoes)
{
    FakeMidiSystem midi;
    midi.inputs.push_back({"Controller:0", "usb:1-2"});
    midi.outputs.push_back({"Controller:0", "usb:1-2"});
    midi.friendlyNames["usb:1-2"] = GetParam().controller;
    midi.hidPaths["usb:1-2"] = "/dev/hidraw3";
    ScriptedHid hid;
    hid.replies = {Readings(-1, -1), Readings(64, -1), Readings(-1, 30), Readings(100, 10),
                   Readings(-1, -1)};
    // The bite sensor's curve made permanent ends at half scale.
    wxStringInputStream stored("MIDI Device=Breath Controller\nBite MIDI Max=500\n");
    wxFileConfig config(stored);
    std::ostringstream out, errors;
    CommandContext context{midi, hid, config, out, errors};

    try {
        wxString preset;
        if (GetParam().withPreset) {
            preset = wxString::FromUTF8(MakeTestSubdirectory("monitor") + "/defaults.mvl");
            ASSERT_TRUE(SavePresetFile(preset, PresetData::Defaults()));
        }
        MonitorCommand(context, DeviceChoice{}, false, preset);
        ADD_FAILURE() << "the monitor ended without the device going away";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(EXIT_NO_DEVICE, failure.status());
        EXPECT_STREQ("controller disconnected", failure.what());
    }
    EXPECT_EQ("/dev/hidraw3", hid.openedPath);
    EXPECT_EQ(GetParam().expected, out.str());
    EXPECT_EQ("", errors.str());
    EXPECT_EQ(0, midi.inputOpens) << "a HID controller is not read over MIDI";
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, MonitorHid,
    testing::Values(MonitorCase{"Breath Controller 3.1-17000001", false,
                                "Breath 64 at curve point 64.00\nBite 30 at curve point 60.00\n"
                                "Breath 100 at curve point 100.00\nBite 10 at curve point 20.00\n"},
                    // On the preset's straight bite curve the same readings lie elsewhere.
                    MonitorCase{"Breath Controller 3.1-17000001", true,
                                "Breath 64 at curve point 64.00\nBite 30 at curve point 30.00\n"
                                "Breath 100 at curve point 100.00\nBite 10 at curve point 10.00\n"},
                    // Without a bite sensor its readings are not shown, as in the window.
                    MonitorCase{
                        "Breath Controller 2.0-18000001", false,
                        "Breath 64 at curve point 64.00\nBreath 100 at curve point 100.00\n"}));

} // namespace
