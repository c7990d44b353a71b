// mvlctl upload and apply on a fake MIDI system: each lists the MIDI system once (one input and
// one output client, as the window program's listing), hands that list to every session it makes
// on the way (the look at an interrupted calibration, the send), and then sends the whole upload
// through one output object.
#include "Commands.h"

#include "presets/PresetFile.h"
#include "presets/PresetRecord.h"
#include "support/FakeMidiSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

class NullHid : public HidApi
{
public:
    std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }
};

const char* const NAME = "Breath Controller 3.1-17000001";
const char* const PATH = "/sys/devices/usb1/1-2";

struct SendCase
{
    const char* command;
    std::function<int(CommandContext&, const DeviceChoice&, const wxString& preset)> run;
};

void PrintTo(const SendCase& sendCase, std::ostream* os)
{
    *os << sendCase.command;
}

class UploadCommandListing : public testing::TestWithParam<SendCase>
{
};

TEST_P(UploadCommandListing, ListsOnceAndSendsThroughOneOutput)
{
    FakeMidiSystem midi;
    // A second controller, so that the sessions have something to tell apart.
    for (const FakePort& port :
         {FakePort{"Controller:0", PATH}, FakePort{"Spare:0", "/sys/devices/usb1/1-3"}}) {
        midi.inputs.push_back(port);
        midi.outputs.push_back(port);
    }
    midi.friendlyNames[PATH] = NAME;
    midi.friendlyNames["/sys/devices/usb1/1-3"] = "Breath Controller 3.1-17000002";
    NullHid hid;
    wxStringInputStream stored("");
    wxFileConfig config(stored);
    std::ostringstream out, errors;
    CommandContext context{midi, hid, config, out, errors};
    const wxString preset =
        wxString::FromUTF8(MakeTestSubdirectory("upload-command") + "/sent.mvl");
    ASSERT_TRUE(SavePresetFile(preset, PresetData::Defaults()));
    DeviceChoice choice;
    choice.device = wxString::FromUTF8(NAME);

    ASSERT_EQ(EXIT_OK, GetParam().run(context, choice, preset)) << errors.str();
    EXPECT_EQ("Settings sent to " + std::string(NAME) + "\n", out.str());
    EXPECT_EQ(2, midi.scansMade) << "one input and one output listing, nothing more";
    EXPECT_EQ(1, midi.outputsMade);
    ASSERT_EQ(1u, midi.sessions.size());
    EXPECT_EQ(0, midi.sessions[0].port);
    // Both sensors' settings and output tables (a 3.1 controller has a bite sensor).
    EXPECT_EQ(530u, midi.sessions[0].messages.size());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UploadCommandListing,
    testing::Values(SendCase{"upload",
                             [](CommandContext& context, const DeviceChoice& choice,
                                const wxString& preset) {
                                 return UploadCommand(context, preset, choice, false);
                             }},
                    SendCase{"apply",
                             [](CommandContext& context, const DeviceChoice& choice,
                                const wxString&) { return ApplyCommand(context, choice); }}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.command); });

} // namespace
