// What Linux says about a USB MIDI device and the ways to it, for the connection diagnosis: the
// USB device and its interfaces in sysfs, its sound card, raw MIDI and hidraw nodes, whether this
// user can open a device node and why not (udev rule, udev's tags, the seat's ACL, a remote
// login), the programs that hold a node open, and a JACK server beside the sequencer.
//
// Everything is read below roots that tests point at fixture trees: sysfs ("/sys"), the device
// nodes ("/dev"), the process table ("/proc") and the file system root under which udev keeps its
// rules and its database ("/": "/etc/udev/rules.d", "/run/udev/data"). What cannot be faked by a
// file (opening a node as this user, the node's ACL, the JACK server) is a virtual function.
#pragma once

#include <string>
#include <vector>

struct UsbInterfaceFacts
{
    std::string name;        // "1-2:1.1"
    int interfaceClass = -1; // bInterfaceClass: 1 audio, 3 HID
    std::string driver;      // "snd-usb-audio", "usbhid"; empty when none is bound
};

struct UsbDeviceFacts
{
    std::string path;    // canonical sysfs path of the USB device
    std::string place;   // its place on the buses: "1-2", "3-1.4"
    std::string product; // the product string
    std::vector<UsbInterfaceFacts> interfaces;
    int card = -1;                    // the sound card on one of its interfaces
    std::vector<std::string> rawMidi; // the card's raw MIDI nodes: "midiC1D0"
    std::string hidraw;               // the first hidraw node: "hidraw3"; empty without HID
    std::string hidrawNumbers;        // its "major:minor"
};

// Why a device node can or cannot be opened by this user.
struct NodeAccess
{
    bool exists = false;
    int openError = 0;    // 0: it opens for reading and writing; else the errno of the attempt
    bool userAcl = false; // an ACL entry names this user
};

struct JackPortFacts
{
    std::string name;                 // "client:port"
    std::vector<std::string> aliases; // the server's "system" client names its devices there
};

struct JackFacts
{
    bool running = false;
    std::vector<JackPortFacts> midiPorts;
};

struct NodeHolder
{
    int pid = 0;
    std::string program; // the process's name
    std::string node;    // "midiC1D0"
};

class DeviceProbe
{
public:
    struct Roots
    {
        std::string sysfs = "/sys";
        std::string dev = "/dev";
        std::string proc = "/proc";
        std::string system = ""; // prefix of /etc, /run, /lib and /usr
    };

    DeviceProbe() = default;
    explicit DeviceProbe(Roots roots) : roots(std::move(roots)) {}
    virtual ~DeviceProbe() = default;

    const Roots& where() const { return roots; }

    // Every USB device whose product string begins with `productPrefix`, in the order of places.
    std::vector<UsbDeviceFacts> UsbDevices(const std::string& productPrefix) const;

    // Whether the kernel's sequencer is there ("<proc>/asound/seq"): without it snd-seq is not
    // loaded.
    bool SequencerLoaded() const;

    // "<dev>/<node>" as this user sees it.
    NodeAccess Access(const std::string& node) const;

    // A udev rule file that gives the controller's hidraw node to the seat's user; empty when no
    // rules directory has one.
    std::string InstalledUdevRule() const;
    // Whether udev runs ("<system>/run/udev/control").
    bool UdevRunning() const;
    // Whether udev's database tags the character device "major:minor" "uaccess".
    bool TaggedForSeat(const std::string& numbers) const;

    // Processes other than this one that hold "<dev>/snd/<node>" open, for each node named.
    std::vector<NodeHolder> Holders(const std::vector<std::string>& nodes) const;
    // Whether a process with one of these names runs.
    bool Running(const std::vector<std::string>& programs) const;

    // Whether this user is logged in from elsewhere (ssh): the seat's ACLs are not for them.
    virtual bool RemoteLogin() const;
    // The running JACK server (never started) and its MIDI ports.
    virtual JackFacts Jack() const;

protected:
    virtual int OpenError(const std::string& path) const;
    virtual bool UserAcl(const std::string& path) const;

private:
    Roots roots;
};

// The file name of the udev rule the program ships.
extern const char* const UDEV_RULE_NAME; // "70-mvl-breath-controller.rules"
