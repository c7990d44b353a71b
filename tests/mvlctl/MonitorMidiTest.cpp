// mvlctl monitor over MIDI when the controller sends readings that match no sensor (it holds
// other settings than those read against): each is printed with its channel, message and
// controller number, and after about a second (on the monitor's clock, which the test moves) the
// hint goes to standard error, once, in mvlctl's words.
#include "Commands.h"

#include "support/FakeMidiSystem.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace {
using namespace std::chrono_literals;

class NullHid : public HidApi
{
public:
    std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }
};

struct ForeignCase
{
    bool json;
    const char* line;
};

class MonitorForeign : public testing::TestWithParam<ForeignCase>
{
};

TEST_P(MonitorForeign, PrintsThemAndGivesTheHintOnce)
{
    FakeMidiSystem midi;
    midi.inputs.push_back({"Controller:0", "usb:1-2"});
    midi.outputs.push_back({"Controller:0", "usb:1-2"});
    midi.friendlyNames["usb:1-2"] = "Breath Controller 3.1-17000001";
    NullHid hid;
    // The breath sensor made permanent on channel 3; the controller sends on channel 1.
    wxStringInputStream stored("MIDI Device=Breath Controller\nBreath MIDI Channel=2\n");
    wxFileConfig config(stored);
    std::ostringstream out, errors;
    TestClock clock;
    CommandContext context{midi, hid, config, out, errors, false, clock};

    constexpr int SENT = 14;
    std::atomic<bool> ended{false};
    std::thread controller([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!midi.inputOpen() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        for (int k = 0; k < SENT; ++k) {
            midi.deliver({0xB0, 2, 64});
            clock.Advance(100ms);
        }
        // Unplugged: the monitor ends at its next look for the port, after a quiet second.
        midi.inputs.clear();
        while (!ended) {
            clock.Advance(1100ms);
            std::this_thread::sleep_for(10ms);
        }
    });
    try {
        MonitorCommand(context, DeviceChoice{}, GetParam().json);
        ADD_FAILURE() << "the monitor ended without the controller going away";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(EXIT_NO_DEVICE, failure.status());
    }
    ended = true;
    controller.join();

    std::string expected;
    for (int k = 0; k < SENT; ++k)
        expected += std::string(GetParam().line) + "\n";
    EXPECT_EQ(expected, out.str());
    EXPECT_EQ("mvlctl: Breath Controller 3.1 sends Control Change 2 on channel 1; the settings it "
              "was sent have breath on channel 3. It holds other settings: run `mvlctl upload` (or "
              "`mvlctl apply`) to send them\n",
              errors.str());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MonitorForeign,
    testing::Values(ForeignCase{false, "Control Change 2 on channel 1: 64 (no sensor)"},
                    ForeignCase{true, "{\"sensor\":null,\"channel\":1,\"message\":\"Control "
                                      "Change\",\"controller\":2,\"value\":64}"}));
} // namespace
