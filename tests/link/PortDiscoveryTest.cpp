/*
 * Exercises looking up and listing MIDI ports against a fake MIDI system, whose port lists,
 * friendly names and failures each test sets before the call under test. A lookup turns a stored
 * name and path into a port number or -1, while a listing appends to two parallel vectors of names
 * and paths. Port numbers are positions in the fake's inputs and outputs, so the order of those
 * vectors is part of what the tests expect. The bridge test joins both halves by feeding listed
 * names and paths back into the lookups.
 */
#include "link/PortDiscovery.h"

#include "link/LinuxDeviceServices.h"

#include "LogCapture.h"
#include "support/FakeMidiSystem.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {
// Records which scans an operation creates, and with which client names.
class RecordingMidiSystem : public FakeMidiSystem
{
public:
    std::vector<std::pair<PortDirection, std::string>> scans;

    // The entry is added before the call is passed on, so it stays recorded even if creating the
    // scan fails.
    std::unique_ptr<PortScan> scan(PortDirection direction, const std::string& clientName) override
    {
        scans.emplace_back(direction, clientName);
        return FakeMidiSystem::scan(direction, clientName);
    }
};

// Compares whole lines, so an error text with anything added before or after it does not count.
// Further lines are ignored, which is why some tests also check the number of lines.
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
    // The positions are the port numbers the lookup cases expect: 0 for the synthesizer, 1 and 2
    // for the controllers, 3 for the port without a path.
    const std::vector<FakePort> ports = {
        {"Synth:Synth MIDI 1 20:0", "/sys/devices/usb1/1-1"},
        {"Breath Controller 3.1-1:Breath Controller 3.1-1 MIDI 1 24:0", "/sys/devices/usb1/1-2"},
        {"Breath Controller 2.0-7:Breath Controller 2.0-7 MIDI 1 28:0", "/sys/devices/usb1/1-3"},
        {"Pathless:Pathless 1 40:0", ""},
    };
    // Both directions get the same list, so one expected number serves for input and output
    // lookups alike.
    midi.inputs = ports;
    midi.outputs = ports;
    // Friendly names are keyed by device path. They differ from the port labels, which carry a
    // further "-1" or "-7", so a match shows which of the two names was compared.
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

// A path, when given, decides alone: "Breath Controller 3.1" with an absent path gives -1 although
// port 1 has that name. Without a path the name is tested as a prefix, of the friendly name if
// there is one and otherwise of the full port name. "Breath Controller" begins the friendly names
// of ports 1 and 2, and the lower number is returned.
TEST(FindPort, LookupsByIdentity)
{
    const struct
    {
        const char* what;
        std::string name, path;
        // Expected port number, the same for input and output, or -1 when nothing may match.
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
        // The case's description is attached to the failure, since the line number is the same for
        // the whole table.
        EXPECT_EQ(c.port, FindInputPort(midi, c.name, c.path)) << c.what;
        EXPECT_EQ(c.port, FindOutputPort(midi, c.name, c.path)) << c.what;
    }
}

// The same device is port 1 among the inputs and port 0 among the outputs, so a lookup that
// scanned the wrong direction would return the wrong number.
TEST(FindPort, EachDirectionScansItsOwnPorts)
{
    RecordingMidiSystem midi;
    midi.inputs = {{"Other:Other 1 20:0", "/p/other"}, {"BC:BC 1 24:0", "/p/bc"}};
    midi.outputs = {{"BC:BC 1 24:0", "/p/bc"}};
    EXPECT_EQ(1, FindInputPort(midi, "BC", ""));
    EXPECT_EQ(0, FindOutputPort(midi, "BC", ""));
    // One scan for each lookup. This must be an ASSERT because the elements are indexed below.
    ASSERT_EQ(2u, midi.scans.size());
    EXPECT_EQ(PortDirection::Input, midi.scans[0].first);
    EXPECT_EQ("RtMidi Input Client", midi.scans[0].second);
    EXPECT_EQ(PortDirection::Output, midi.scans[1].first);
    EXPECT_EQ("RtMidi Output Client", midi.scans[1].second);
}

// Listing needs a device in both directions, so an input alone leaves the list empty. A lookup
// considers its own direction only and still finds the input.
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
    // One lookup goes by name and the other by path. Both would succeed on this desk without the
    // error, and each adds one line to the log.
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
    // "Synth" is port 0 on this desk, so -1 can only come from the failed enumeration.
    EXPECT_EQ(-1, FindInputPort(midi, "Synth", ""));
    EXPECT_TRUE(HasLine(log, "fake: port enumeration failed"));
}

// Behind a JACK bridge client a synthesizer's ports come before the controller's. The port list
// is the bridge's, with identities as the device services give them: the controller's identity
// leads to its own ports, by path and by name, and the synthesizer is offered as a device of its
// own.
TEST(FindPort, BehindABridgeEachDeviceKeepsItsOwnPorts)
{
    // Answers with an empty client for any number, so the ports' identities cannot come from ALSA
    // here.
    struct NoAlsa : AlsaClientInfo
    {
        AlsaClient client(int) override { return {}; }
    };
    struct Aliases : JackPortAliases
    {
        std::map<std::string, std::vector<std::string>> ports;
        std::vector<std::string> aliases(const std::string& portName) override
        {
            // The map's operator[] inserts an empty list for an unknown port, so the a2j case,
            // which sets no aliases, gets none instead of an error.
            return ports[portName];
        }
    };
    struct Bridge
    {
        const char* what;
        // The synthesizer's port, then the controller's, as the program's input (the bridge's
        // capture ports) and output (its playback ports) list them.
        std::vector<std::string> inputs, outputs;
        std::map<std::string, std::vector<std::string>> aliases;
        std::string controller, synth; // the names the program shows
    };
    const std::string bc = "Breath Controller 3.1-17000001";
    // The same name with its spaces and its dot turned into dashes, as the aliases below spell it.
    // In that case the program is expected to show the dashed form.
    const std::string bcDashed = "Breath-Controller-3-1-17000001";
    const Bridge bridges[] = {
        {"a2j",
         {"a2j:Synth XL [20] (capture): Synth XL MIDI 1", "a2j:" + bc + " [24] (capture): " + bc},
         {"a2j:Synth XL [20] (playback): Synth XL MIDI 1", "a2j:" + bc + " [24] (playback): " + bc},
         {},
         bc,
         "Synth XL"},
        {"jackd's ALSA MIDI",
         {"system:midi_capture_1", "system:midi_capture_2"},
         {"system:midi_playback_1", "system:midi_playback_2"},
         {{"system:midi_capture_1", {"alsa_pcm:Synth-XL/midi_capture_1"}},
          {"system:midi_playback_1", {"alsa_pcm:Synth-XL/midi_playback_1"}},
          {"system:midi_capture_2", {"alsa_pcm:" + bcDashed + "/midi_capture_1"}},
          {"system:midi_playback_2", {"alsa_pcm:" + bcDashed + "/midi_playback_1"}}},
         bcDashed,
         "Synth-XL"},
    };
    for (const Bridge& bridge : bridges) {
        SCOPED_TRACE(bridge.what);
        LinuxDeviceServices services("/nonexistent");
        NoAlsa alsa;
        Aliases jack;
        // The aliases have to be in place before the first GetPortDevicePath call below, which may
        // consult them.
        jack.ports = bridge.aliases;
        FakeMidiSystem midi;
        for (const std::string& name : bridge.inputs)
            midi.inputs.push_back(
                {name, services.GetPortDevicePath(MidiBackend::Jack, name, alsa, jack)});
        for (const std::string& name : bridge.outputs) {
            const std::string path =
                services.GetPortDevicePath(MidiBackend::Jack, name, alsa, jack);
            midi.outputs.push_back({name, path});
            // Registered from the outputs only. An input reaches the same friendly name because
            // both ports of a device are expected to yield the same path.
            midi.friendlyNames[path] = services.GetFriendlyName(path);
        }

        std::vector<std::string> names, paths;
        ListControllers(midi, names, paths);
        // The synthesizer comes first because its output does. Stopping here on a mismatch
        // protects the indexing of paths below.
        ASSERT_EQ((std::vector<std::string>{bridge.synth, bridge.controller}), names);
        ASSERT_EQ(2u, paths.size());
        // With a shared path, looking up the controller would end at the synthesizer's port, which
        // comes first.
        EXPECT_NE(paths[0], paths[1]);

        // The controller is the second port in each direction, hence 1, and the synthesizer the
        // first, hence 0.
        EXPECT_EQ(1, FindOutputPort(midi, bridge.controller, paths[1]));
        EXPECT_EQ(1, FindInputPort(midi, bridge.controller, paths[1]));
        EXPECT_EQ(1, FindOutputPort(midi, bridge.controller, "")) << "by name";
        EXPECT_EQ(0, FindOutputPort(midi, bridge.synth, paths[0]));
        EXPECT_EQ(0, FindInputPort(midi, bridge.synth, ""));
    }
}

TEST(ListControllers, PairsOutputsWithInputsByPath)
{
    RecordingMidiSystem midi;
    ConnectDesk(midi);
    // An output without an input, and the inputs in another order than the outputs.
    midi.outputs.push_back({"Out Only:Out Only 1 44:0", "/sys/devices/usb1/1-9"});
    // The inputs now start with port 2's device and have the synthesizer third. The result still
    // follows the order of the outputs, so pairing by position would fail here.
    std::swap(midi.inputs[0], midi.inputs[2]);
    // Entries already present must survive, with new ones appended after them.
    std::vector<std::string> names = {"kept"}, paths = {"/kept"};
    ListControllers(midi, names, paths);
    const std::vector<std::string> expectedNames = {"kept", "Synth", "Breath Controller 3.1",
                                                    "Breath Controller 2.0", "Pathless"};
    const std::vector<std::string> expectedPaths = {
        "/kept", "/sys/devices/usb1/1-1", "/sys/devices/usb1/1-2", "/sys/devices/usb1/1-3", ""};
    EXPECT_EQ(expectedNames, names);
    EXPECT_EQ(expectedPaths, paths);
    // One scan for each direction, inputs first, however many outputs have to be paired.
    ASSERT_EQ(2u, midi.scans.size());
    EXPECT_EQ(std::make_pair(PortDirection::Input, std::string("RtMidi Input Client")),
              midi.scans[0]);
    EXPECT_EQ(std::make_pair(PortDirection::Output, std::string("RtMidi Output Client")),
              midi.scans[1]);
}

// Two devices with the same friendly name stay separate entries, told apart by their paths alone.
// "Odd:Name:With colons 1 32:0" is listed as "Odd", cut at the first colon.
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

// An empty path needs an empty path among the inputs to pair with. The remaining port has no
// friendly name and is listed under its label "BC".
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
    // A name and its path have to be added together: a failure between the two would shift every
    // later pair.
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
    // Exactly one line is expected, so the failure is not reported once for each direction.
    EXPECT_EQ(std::vector<std::string>{"no MIDI here"}, log.lines);
}
