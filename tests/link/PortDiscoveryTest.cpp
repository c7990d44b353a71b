#include "link/PortDiscovery.h"

#include "LogCapture.h"
#include "support/FakeMidiSystem.h"

#include <gtest/gtest.h>

#include <utility>

namespace {
// Records which scans an operation creates, and with which client names.
class RecordingMidiSystem : public FakeMidiSystem
{
public:
    std::vector<std::pair<PortDirection, std::string>> scans;

    std::unique_ptr<PortScan> scan(PortDirection direction, const std::string& clientName) override
    {
        scans.emplace_back(direction, clientName);
        return FakeMidiSystem::scan(direction, clientName);
    }
};

bool HasLine(const LogCapture& log, const std::string& text)
{
    for (const auto& line : log.lines)
        if (line == text)
            return true;
    return false;
}

// Two controllers of the same model in different sockets, a synthesizer without a friendly name,
// a device whose driver reports no path and the "Null" device a fresh configuration names.
void ConnectDesk(FakeMidiSystem& midi)
{
    const std::vector<FakePort> ports = {
        {"Synth:Synth MIDI 1 20:0", "/sys/devices/usb1/1-1"},
        {"Breath Controller 3.1-1:Breath Controller 3.1-1 MIDI 1 24:0", "/sys/devices/usb1/1-2"},
        {"Breath Controller 2.0-7:Breath Controller 2.0-7 MIDI 1 28:0", "/sys/devices/usb1/1-3"},
        {"Pathless:Pathless 1 40:0", ""},
    };
    midi.inputs = ports;
    midi.outputs = ports;
    midi.friendlyNames["/sys/devices/usb1/1-2"] = "Breath Controller 3.1";
    midi.friendlyNames["/sys/devices/usb1/1-3"] = "Breath Controller 2.0";
}
} // namespace

TEST(PortLabel, CutBeforeTheFirstColon)
{
    EXPECT_EQ("Synth", PortLabel("Synth:Synth MIDI 1 20:0"));
    EXPECT_EQ("No colon", PortLabel("No colon"));
    EXPECT_EQ("", PortLabel(":leading"));
    EXPECT_EQ("", PortLabel(""));
}

TEST(FindPort, LookupsByIdentity)
{
    const struct
    {
        const char* what;
        std::string name, path;
        int port;
    } cases[] = {
        {"stored path", "anything", "/sys/devices/usb1/1-3", 2},
        {"stored path wins over the name", "Breath Controller 3.1", "/sys/devices/usb1/1-3", 2},
        {"stored path absent, friendly name equal", "Breath Controller 3.1", "/sys/devices/usb9",
         -1},
        {"path compared exactly", "", "/sys/devices/usb1/1-2/", -1},
        {"path compared case-sensitively", "", "/SYS/devices/usb1/1-2", -1},
        {"Null finds nothing", "Null", "", -1},
        {"name and path empty", "", "", -1},
        {"prefix: lower port number wins", "Breath Controller", "", 1},
        {"full friendly name", "Breath Controller 2.0", "", 2},
        {"name test is case-sensitive", "breath controller 3.1", "", -1},
        {"friendly name preferred to the port name", "Breath Controller 3.1-1:", "", -1},
        {"no friendly name: uncut port name", "Synth:Synth MIDI", "", 0},
        {"no friendly name: label", "Synth", "", 0},
        {"port without a path is never found", "Pathless", "", -1},
        {"name longer than the friendly name", "Breath Controller 3.1 extra", "", -1},
    };
    for (const auto& c : cases) {
        FakeMidiSystem midi;
        ConnectDesk(midi);
        EXPECT_EQ(c.port, FindInputPort(midi, c.name, c.path)) << c.what;
        EXPECT_EQ(c.port, FindOutputPort(midi, c.name, c.path)) << c.what;
    }
}

TEST(FindPort, EachDirectionScansItsOwnPorts)
{
    RecordingMidiSystem midi;
    midi.inputs = {{"Other:Other 1 20:0", "/p/other"}, {"BC:BC 1 24:0", "/p/bc"}};
    midi.outputs = {{"BC:BC 1 24:0", "/p/bc"}};
    EXPECT_EQ(1, FindInputPort(midi, "BC", ""));
    EXPECT_EQ(0, FindOutputPort(midi, "BC", ""));
    ASSERT_EQ(2u, midi.scans.size());
    EXPECT_EQ(PortDirection::Input, midi.scans[0].first);
    EXPECT_EQ("RtMidi Input Client", midi.scans[0].second);
    EXPECT_EQ(PortDirection::Output, midi.scans[1].first);
    EXPECT_EQ("RtMidi Output Client", midi.scans[1].second);
}

TEST(FindPort, InputPresentOutputMissing)
{
    FakeMidiSystem midi;
    midi.inputs = {{"BC:BC 1 24:0", "/p/bc"}};
    std::vector<std::string> names, paths;
    ListControllers(midi, names, paths);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(0, FindInputPort(midi, "BC", "/p/bc"));
    EXPECT_EQ(-1, FindOutputPort(midi, "BC", "/p/bc"));
}

TEST(FindPort, LibraryErrorIsLoggedAndGivesMinusOne)
{
    FakeMidiSystem midi;
    ConnectDesk(midi);
    midi.scanError = "MidiInAlsa::initialize: error creating ALSA sequencer client object.";
    LogCapture log;
    EXPECT_EQ(-1, FindInputPort(midi, "Breath Controller", ""));
    EXPECT_EQ(-1, FindOutputPort(midi, "", "/sys/devices/usb1/1-2"));
    EXPECT_EQ(2u, log.lines.size());
    EXPECT_TRUE(HasLine(log, midi.scanError));
}

TEST(FindPort, ErrorWhileEnumeratingGivesMinusOne)
{
    FakeMidiSystem midi;
    ConnectDesk(midi);
    midi.scanFailAfter = 0; // the name of every port fails
    LogCapture log;
    EXPECT_EQ(-1, FindInputPort(midi, "Synth", ""));
    EXPECT_TRUE(HasLine(log, "fake: port enumeration failed"));
}

TEST(ListControllers, PairsOutputsWithInputsByPath)
{
    RecordingMidiSystem midi;
    ConnectDesk(midi);
    // An output without an input, and the inputs in another order than the outputs.
    midi.outputs.push_back({"Out Only:Out Only 1 44:0", "/sys/devices/usb1/1-9"});
    std::swap(midi.inputs[0], midi.inputs[2]);
    std::vector<std::string> names = {"kept"}, paths = {"/kept"};
    ListControllers(midi, names, paths);
    const std::vector<std::string> expectedNames = {"kept", "Synth", "Breath Controller 3.1",
                                                    "Breath Controller 2.0", "Pathless"};
    const std::vector<std::string> expectedPaths = {
        "/kept", "/sys/devices/usb1/1-1", "/sys/devices/usb1/1-2", "/sys/devices/usb1/1-3", ""};
    EXPECT_EQ(expectedNames, names);
    EXPECT_EQ(expectedPaths, paths);
    ASSERT_EQ(2u, midi.scans.size());
    EXPECT_EQ(std::make_pair(PortDirection::Input, std::string("RtMidi Input Client")),
              midi.scans[0]);
    EXPECT_EQ(std::make_pair(PortDirection::Output, std::string("RtMidi Output Client")),
              midi.scans[1]);
}

TEST(ListControllers, IdenticalDevicesAndEmptyPaths)
{
    FakeMidiSystem midi;
    midi.inputs = {{"In:In 1 30:0", ""}, {"BC:BC 1 24:0", "/p/a"}, {"BC:BC 1 28:0", "/p/b"}};
    midi.outputs = {{"BC:BC 1 24:0", "/p/a"},
                    {"Odd:Name:With colons 1 32:0", ""},
                    {"Second:pathless 1 36:0", ""},
                    {"BC:BC 1 28:0", "/p/b"}};
    midi.friendlyNames["/p/a"] = "Breath Controller";
    midi.friendlyNames["/p/b"] = "Breath Controller";
    std::vector<std::string> names, paths;
    ListControllers(midi, names, paths);
    // Every pathless output pairs with the pathless input; each is listed under its label.
    const std::vector<std::string> expectedNames = {"Breath Controller", "Odd", "Second",
                                                    "Breath Controller"};
    const std::vector<std::string> expectedPaths = {"/p/a", "", "", "/p/b"};
    EXPECT_EQ(expectedNames, names);
    EXPECT_EQ(expectedPaths, paths);
}

TEST(ListControllers, PathlessOutputWithoutPathlessInputIsNotListed)
{
    FakeMidiSystem midi;
    midi.inputs = {{"BC:BC 1 24:0", "/p/a"}};
    midi.outputs = {{"Pathless:x 1 40:0", ""}, {"BC:BC 1 24:0", "/p/a"}};
    std::vector<std::string> names, paths;
    ListControllers(midi, names, paths);
    EXPECT_EQ(std::vector<std::string>{"BC"}, names);
    EXPECT_EQ(std::vector<std::string>{"/p/a"}, paths);
}

TEST(ListControllers, ErrorKeepsWhatWasListed)
{
    FakeMidiSystem midi;
    ConnectDesk(midi);
    midi.scanFailAfter = 2; // the names of ports 2 and 3 fail
    LogCapture log;
    std::vector<std::string> names, paths;
    ListControllers(midi, names, paths);
    EXPECT_EQ((std::vector<std::string>{"Synth", "Breath Controller 3.1"}), names);
    EXPECT_EQ(names.size(), paths.size());
    EXPECT_TRUE(HasLine(log, "fake: port enumeration failed"));
}

TEST(ListControllers, ErrorCreatingTheScanListsNothing)
{
    FakeMidiSystem midi;
    ConnectDesk(midi);
    midi.scanError = "no MIDI here";
    LogCapture log;
    std::vector<std::string> names = {"kept"}, paths = {""};
    ListControllers(midi, names, paths);
    EXPECT_EQ(std::vector<std::string>{"kept"}, names);
    EXPECT_EQ(1u, paths.size());
    EXPECT_EQ(std::vector<std::string>{"no MIDI here"}, log.lines);
}
