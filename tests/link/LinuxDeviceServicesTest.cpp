#include "link/LinuxDeviceServices.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {
class FakeAlsaClients : public AlsaClientInfo
{
public:
    std::map<int, AlsaClient> clients;
    AlsaClient client(int number) override
    {
        auto it = clients.find(number);
        return it == clients.end() ? AlsaClient() : it->second;
    }
};

// Port aliases as a JACK server would give them, counting the questions.
class FakeJackAliases : public JackPortAliases
{
public:
    std::map<std::string, std::vector<std::string>> ports;
    std::vector<std::string> asked;
    std::vector<std::string> aliases(const std::string& portName) override
    {
        asked.push_back(portName);
        auto it = ports.find(portName);
        return it == ports.end() ? std::vector<std::string>() : it->second;
    }
};

AlsaClient Kernel(int card, const char* name)
{
    return {AlsaClientType::Kernel, card, name};
}

AlsaClient User(const char* name)
{
    return {AlsaClientType::User, -1, name};
}

// A sysfs tree with the shapes the kernel gives it:
//   card 0  onboard audio on PCI
//   card 1  the controller: USB device 1-2, audio on interface 1.1, HID on interfaces 1.2, 1.10
//   card 2  a USB interface whose device has no product string
//   card 3  a card without a device link
// plus a keyboard 1-2.4 plugged into the controller's hub port and a HID device 1-5.
class SysfsFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        root = MakeTestSubdirectory("sysfs");
        // Tests compare against canonical paths; the temporary directory may sit behind a link.
        root = fs::canonical(root).string();
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
        pci = Dir("devices/pci0000:00/0000:00:1f.3");
        controller = Dir(usb + "/1-2");
        generic = Dir(usb + "/1-3");
        hidOnly = Dir(usb + "/1-5");

        Card(0, "devices/pci0000:00/0000:00:1f.3", "PCH");

        File(usb + "/1-2/idVendor", "16c0\n");
        File(usb + "/1-2/product", "Breath Controller 3.1-17000001\n");
        File(usb + "/1-2/1-2:1.0/bInterfaceNumber", "00\n");
        File(usb + "/1-2/1-2:1.1/bInterfaceNumber", "01\n");
        Card(1, usb + "/1-2/1-2:1.1", "Controller");
        File(usb + "/1-2/1-2:1.2/bInterfaceNumber", "02\n");
        Dir(usb + "/1-2/1-2:1.2/0003:16C0:05DF.0004/hidraw/hidraw10");
        File(usb + "/1-2/1-2:1.10/bInterfaceNumber", "0a\n");
        Dir(usb + "/1-2/1-2:1.10/0003:16C0:05DF.0005/hidraw/hidraw9");
        // Links in sysfs must not be followed: this one leads to a node of another device.
        fs::create_directory_symlink("../../1-5/1-5:1.0", Path(usb + "/1-2/1-2:1.2/elsewhere"));
        // A device on the controller's hub port sits below the device, not below an interface.
        File(usb + "/1-2/1-2.4/idVendor", "046d\n");
        Dir(usb + "/1-2/1-2.4/1-2.4:1.0/0003:046D:C31C.0001/hidraw/hidraw0");

        File(usb + "/1-3/idVendor", "0499\n");
        File(usb + "/1-3/1-3:1.0/bInterfaceNumber", "00\n");
        Card(2, usb + "/1-3/1-3:1.0", "Generic");

        File(usb + "/1-5/idVendor", "1234\n");
        File(usb + "/1-5/product", "Pedal\n");
        Dir(usb + "/1-5/1-5:1.0/0003:1234:0001.0002/hidraw/hidraw1");

        Dir("class/sound");
        fs::create_directory(Path("class/sound/card3"));
    }

    std::string Path(const std::string& relative) const { return root + "/" + relative; }
    std::string Dir(const std::string& relative) const
    {
        fs::create_directories(Path(relative));
        return Path(relative);
    }
    void File(const std::string& relative, const std::string& text) const
    {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative)) << text;
    }
    // The card's directory below its device, its "device" link up to the device and its entry in
    // /sys/class/sound, as the kernel makes them.
    void Card(int n, const std::string& device, const std::string& id) const
    {
        const std::string card = device + "/sound/card" + std::to_string(n);
        File(card + "/id", id + "\n");
        fs::create_directory_symlink("../../../" + fs::path(device).filename().string(),
                                     Path(card + "/device"));
        Dir("class/sound");
        fs::create_directory_symlink("../../" + card, Path("class/sound/card" + std::to_string(n)));
    }

    std::string root, pci, controller, generic, hidOnly;
};
} // namespace

TEST(AlsaPortName, ClientAndPortNumbers)
{
    const struct
    {
        const char* name;
        bool ok;
        int client, port;
    } cases[] = {
        {"Breath Controller 3.1-17000001:Breath Controller 3.1-17000001 MIDI 1 24:0", true, 24, 0},
        {"Midi Through:Midi Through Port-0 14:0", true, 14, 0},
        {"Virtual:out 128:3", true, 128, 3},
        {"Spaces in: the 12:7 middle 130:15", true, 130, 15},
        {"no numbers", false, 0, 0},
        {"X:Y 24:", false, 0, 0},
        {"X:Y :0", false, 0, 0},
        {"X:Y 2a:0", false, 0, 0},
        {"X:Y 24:0 ", false, 0, 0},
        {"X:Y 24-0", false, 0, 0},
        {"X:Y 99999999999:0", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        int client = -1, port = -1;
        EXPECT_EQ(c.ok, ParseAlsaPortName(c.name, client, port)) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.client, client) << c.name;
            EXPECT_EQ(c.port, port) << c.name;
        }
    }
}

TEST(JackPortName, ClientPart)
{
    EXPECT_EQ("virtual-controller", JackClientName("virtual-controller:out"));
    EXPECT_EQ("a2j", JackClientName("a2j:Midi Through [14] (capture): Midi Through Port-0"));
    EXPECT_EQ("", JackClientName("no separator"));
}

TEST_F(SysfsFixture, PortDevicePaths)
{
    LinuxDeviceServices services(root);
    FakeAlsaClients alsa;
    alsa.clients[14] = Kernel(-1, "Midi Through");
    alsa.clients[16] = Kernel(0, "HDA Intel PCH");
    alsa.clients[24] = Kernel(1, "Breath Controller 3.1-17000001");
    alsa.clients[28] = Kernel(2, "USB MIDI");
    alsa.clients[32] = Kernel(3, "Virtual Raw MIDI");
    alsa.clients[36] = Kernel(7, "Gone");
    alsa.clients[128] = User("Virtual Controller");
    alsa.clients[129] = User("");
    const struct
    {
        MidiBackend backend;
        const char* port;
        std::string path;
    } cases[] = {
        {MidiBackend::Alsa,
         "Breath Controller 3.1-17000001:Breath Controller 3.1-17000001 MIDI 1 24:0", controller},
        {MidiBackend::Alsa, "HDA Intel PCH:HDA Intel PCH MIDI 16:0", pci},
        {MidiBackend::Alsa, "USB MIDI:USB MIDI MIDI 1 28:0", generic},
        {MidiBackend::Alsa, "Midi Through:Midi Through Port-0 14:0", ""},
        {MidiBackend::Alsa, "Virtual Raw MIDI:VirMIDI 32:0", ""},
        {MidiBackend::Alsa, "Gone:Gone 36:0", ""},
        {MidiBackend::Alsa, "Virtual Controller:in 128:0", "alsa-client:Virtual Controller"},
        {MidiBackend::Alsa, "Nameless:in 129:0", ""},
        {MidiBackend::Alsa, "Unknown client:x 131:0", ""},
        {MidiBackend::Alsa, "no numbers", ""},
        {MidiBackend::Jack, "virtual-controller:midi_out", "jack:virtual-controller"},
        {MidiBackend::Jack, "no separator", ""},
        {MidiBackend::Other, "Virtual Controller:in 128:0", ""},
    };
    FakeJackAliases jack;
    for (const auto& c : cases)
        EXPECT_EQ(c.path, services.GetPortDevicePath(c.backend, c.port, alsa, jack)) << c.port;
    EXPECT_TRUE(jack.asked.empty()) << "no port of these needs JACK's aliases";
}

TEST_F(SysfsFixture, FriendlyNames)
{
    LinuxDeviceServices services(root);
    const struct
    {
        std::string path;
        const char* name;
    } cases[] = {
        {controller, "Breath Controller 3.1-17000001"},
        {pci, "PCH"},
        {generic, "Generic"}, // no product string: the card's id
        {hidOnly, "Pedal"},
        {"alsa-client:Virtual Controller", "Virtual Controller"},
        {"jack:virtual-controller", "virtual-controller"},
        {"jack:a2j:Breath Controller 3.1-17000001", "Breath Controller 3.1-17000001"},
        {"jack:system:Breath-Controller-3-1-17000001", "Breath-Controller-3-1-17000001"},
        {"jack:Midi-Bridge:Synth: Part 2", "Synth: Part 2"},
        {"", ""},
        {"something else", ""},
        {root + "/devices/pci0000:00", ""},     // a device with neither
        {Path("class/sound/card1/device"), ""}, // a link, not a canonical path
        {controller + "/../1-3", ""},
        {"/etc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, services.GetFriendlyName(c.path)) << c.path;
}

TEST_F(SysfsFixture, HidInterfaceOfTheSameUsbDevice)
{
    LinuxDeviceServices services(root);
    const struct
    {
        std::string path;
        const char* hid;
    } cases[] = {
        // hidraw9 and hidraw10 are both the controller's; hidraw0 (hub port) and hidraw1
        // (through a link) are not.
        {controller, "/dev/hidraw9"},
        {hidOnly, "/dev/hidraw1"},
        {generic, ""},
        {pci, ""},
        {"jack:virtual-controller", ""},
        {"alsa-client:Virtual Controller", ""},
        {"", ""},
        {Path("class/sound/card1/device/.."), ""},
        {controller + "/", ""},
        {"/sys/../" + controller, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hid, services.FindHidPath(c.path)) << c.path;
}

TEST_F(SysfsFixture, RootMayEndInASlash)
{
    LinuxDeviceServices services(root + "/");
    FakeAlsaClients alsa;
    alsa.clients[24] = Kernel(1, "Breath Controller");
    FakeJackAliases jack;
    const std::string path =
        services.GetPortDevicePath(MidiBackend::Alsa, "BC:BC 24:0", alsa, jack);
    EXPECT_EQ(controller, path);
    EXPECT_EQ("Breath Controller 3.1-17000001", services.GetFriendlyName(path));
    EXPECT_EQ("/dev/hidraw9", services.FindHidPath(path));
}

TEST_F(SysfsFixture, CardDevicePaths)
{
    LinuxDeviceServices services(root);
    EXPECT_EQ(pci, services.CardDevicePath(0));
    EXPECT_EQ(controller, services.CardDevicePath(1));
    EXPECT_EQ(generic, services.CardDevicePath(2));
    EXPECT_EQ("", services.CardDevicePath(3));
    EXPECT_EQ("", services.CardDevicePath(4));
    EXPECT_EQ("", services.CardDevicePath(-1));
}

// A card number is given again to whatever device comes next: once card 1 is unplugged and the
// number belongs to another device, the path is that device's, and a card that is gone has none.
TEST_F(SysfsFixture, CardNumberOfAnotherDeviceGivesThatDevice)
{
    LinuxDeviceServices services(root);
    ASSERT_EQ(controller, services.CardDevicePath(1));
    // The controller is unplugged; the generic device's card gets number 1 when plugged again.
    fs::remove(Path("class/sound/card1"));
    EXPECT_EQ("", services.CardDevicePath(1));
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
    Card(1, usb + "/1-3/1-3:1.0", "Generic");
    EXPECT_EQ(generic, services.CardDevicePath(1));
    // And a copy of the services sees the same.
    const LinuxDeviceServices copy = services;
    EXPECT_EQ(generic, copy.CardDevicePath(1));
}

// This machine may or may not have an ALSA sequencer; either way the answer must be a true one.
TEST(AlsaClientInfo, SystemClient)
{
    std::unique_ptr<AlsaClientInfo> info = OpenAlsaClientInfo();
    const AlsaClient system = info->client(0);
    if (fs::exists("/dev/snd/seq")) {
        EXPECT_EQ(AlsaClientType::Kernel, system.type);
        EXPECT_EQ("System", system.name);
        EXPECT_EQ(-1, system.card);
    } else {
        EXPECT_EQ(AlsaClientType::Unknown, system.type);
        EXPECT_EQ("", system.name);
    }
    EXPECT_EQ(AlsaClientType::Unknown, info->client(-1).type);
}

// Behind a bridge client every device is a few ports of the one client; the device part of the
// port's name, or of its aliases for jackd's own "system" client, tells them apart. Each table
// holds the controller's capture and playback ports and a synthesizer's, as the bridge names them.
TEST(JackBridgePorts, EachDeviceHasItsOwnPath)
{
    const std::string bc = "Breath Controller 3.1-17000001";
    FakeJackAliases jack;
    // jackd -X seq: two aliases per port, the ALSA client's name with blanks and dots made '-'.
    jack.ports["system:midi_capture_1"] = {"alsa_pcm:Synth-XL/midi_capture_1",
                                           "Synth-XL:midi/capture_1"};
    jack.ports["system:midi_playback_1"] = {"alsa_pcm:Synth-XL/midi_playback_1",
                                            "Synth-XL:midi/playback_1"};
    jack.ports["system:midi_capture_2"] = {"alsa_pcm:Breath-Controller-3-1-17000001/midi_capture_1",
                                           "Breath-Controller-3-1-17000001:midi/capture_1"};
    jack.ports["system:midi_playback_2"] = {
        "alsa_pcm:Breath-Controller-3-1-17000001/midi_playback_1",
        "Breath-Controller-3-1-17000001:midi/playback_1"};
    // Only the second alias, or only a malformed first one: the other still tells.
    jack.ports["system:midi_capture_3"] = {"Pedal-Board:midi/capture_2"};
    jack.ports["system:midi_playback_3"] = {"alsa_pcm:Pedal-Board", "Pedal-Board:midi/playback_2"};
    // jackd -X raw: "<card>-<device> <name> <subdevice> in|out".
    jack.ports["system:midi_capture_4"] = {"system:2-1 " + bc + " 1 in"};
    jack.ports["system:midi_playback_4"] = {"system:2-1 " + bc + " 1 out"};
    jack.ports["system:midi_capture_5"] = {"system:3-1 Synth XL 1 in"};
    // Nothing that names a device.
    jack.ports["system:midi_capture_6"] = {};
    jack.ports["system:midi_capture_7"] = {"alsa_pcm:/midi_capture_1", ":midi/capture_1"};
    jack.ports["system:midi_capture_8"] = {"alsa_pcm:Synth/midi_sideways_1",
                                           "Synth:midi/capture_x"};
    jack.ports["system:midi_capture_9"] = {"system:2-1 1 in", "system:2-1 Synth 1 sideways",
                                           "system:x-1 Synth 1 in", "system:2-1 Synth in"};

    const struct
    {
        std::string port;
        std::string path;
    } cases[] = {
        // a2jmidid: "<device> [<ALSA client>] (capture|playback): <port>".
        {"a2j:" + bc + " [20] (capture): " + bc + " MIDI 1", "jack:a2j:" + bc},
        {"a2j:" + bc + " [20] (playback): " + bc + " MIDI 1", "jack:a2j:" + bc},
        {"a2j:Synth XL [24] (capture): Synth XL MIDI 1", "jack:a2j:Synth XL"},
        {"a2j:Synth XL [24] (playback): Synth XL Port 2", "jack:a2j:Synth XL"},
        // Unique names off; brackets and colons inside the device's own name.
        {"a2j:Synth XL (playback): Synth XL MIDI 1", "jack:a2j:Synth XL"},
        {"a2j:Desk [A] [28] (capture): x", "jack:a2j:Desk [A]"},
        {"a2j:Desk: left [28] (capture): x (capture): y", "jack:a2j:Desk: left"},
        {"a2j:Desk [] (capture): x", "jack:a2j:Desk []"},
        // PipeWire's bridge: "<device>:(capture_<n>) <port>".
        {"Midi-Bridge:" + bc + ":(capture_0) " + bc + " MIDI 1", "jack:Midi-Bridge:" + bc},
        {"Midi-Bridge:" + bc + ":(playback_0) " + bc + " MIDI 1", "jack:Midi-Bridge:" + bc},
        {"Midi-Bridge:Midi Through:(playback_0) Midi Through Port-0",
         "jack:Midi-Bridge:Midi Through"},
        // jackd's own ports, by their aliases.
        {"system:midi_capture_1", "jack:system:Synth-XL"},
        {"system:midi_playback_1", "jack:system:Synth-XL"},
        {"system:midi_capture_2", "jack:system:Breath-Controller-3-1-17000001"},
        {"system:midi_playback_2", "jack:system:Breath-Controller-3-1-17000001"},
        {"system:midi_capture_3", "jack:system:Pedal-Board"},
        {"system:midi_playback_3", "jack:system:Pedal-Board"},
        {"system:midi_capture_4", "jack:system:" + bc},
        {"system:midi_playback_4", "jack:system:" + bc},
        {"system:midi_capture_5", "jack:system:Synth XL"},
        // A client that is one device keeps its own name, whatever its ports are called.
        {"virtual-controller:out", "jack:virtual-controller"},
        {"a2j-other:Synth [24] (capture): x", "jack:a2j-other"},
        {"systemd:midi_capture_1", "jack:systemd"},
        {"A2J:Synth [24] (capture): x", "jack:A2J"},
        // A bridge's port that names no device is nobody's, not the bridge's.
        {"a2j:Synth [24] capture: x", ""},
        {"a2j: [24] (capture): x", ""},
        {"a2j: (capture): x", ""},
        {"a2j:", ""},
        {"Midi-Bridge::(capture_0) x", ""},
        {"Midi-Bridge:Synth:(capture_) x", ""},
        {"Midi-Bridge:Synth:(capture_0 x", ""},
        {"system:midi_capture_6", ""},
        {"system:midi_capture_7", ""},
        {"system:midi_capture_8", ""},
        {"system:midi_capture_9", ""},
        {"system:midi_capture_99", ""}, // gone since the list was read
    };
    LinuxDeviceServices services("/nonexistent");
    FakeAlsaClients alsa;
    size_t systemPorts = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.path, services.GetPortDevicePath(MidiBackend::Jack, c.port, alsa, jack))
            << c.port;
        systemPorts += JackClientName(c.port) == "system";
    }
    // The server is asked about its own ports only, once each.
    for (const std::string& asked : jack.asked)
        EXPECT_EQ("system", JackClientName(asked)) << asked;
    EXPECT_EQ(systemPorts, jack.asked.size());
}
