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
    for (const auto& c : cases)
        EXPECT_EQ(c.path, services.GetPortDevicePath(c.backend, c.port, alsa)) << c.port;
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
    const std::string path = services.GetPortDevicePath(MidiBackend::Alsa, "BC:BC 24:0", alsa);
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
