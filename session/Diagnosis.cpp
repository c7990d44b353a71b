/*
 * Looks at one controller from several sides and says in words what keeps it from working and what
 * would fix it. Diagnose gathers the facts, chooses a target and passes it, or null, to one check
 * after another. Each check starts out as ok and turns to a problem where it finds one. The order
 * counts: AlsaCheck finds the sequencer client that JackCheck reads, and some fixes point to
 * checks "above". DiagnosisText and ExitStatus then turn the results into a report and a status
 * number.
 */
#include "session/Diagnosis.h"

#include "link/LinuxDeviceServices.h"
#include "link/PortDiscovery.h"
#include "link/StoredSettings.h"
#include "model/FirmwareVersion.h"
#include "model/Routing.h"
#include "session/Session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Shown at the head of each result. Fix texts elsewhere name ALSA and JACK in plain words, so a
// new name here needs those changed as well.
const char* const CHECK_USB = "USB device";
const char* const CHECK_ALSA = "ALSA";
const char* const CHECK_HID = "HID";
const char* const CHECK_JACK = "JACK and PipeWire";
const char* const CHECK_HOLDER = "Another program";
const char* const CHECK_TWO = "Two controllers";
const char* const CHECK_CONFIG = "Configuration";

const char* const NOT_CHECKED = "not checked: no controller is attached";

// Kernel sequencer clients: 0..15 are the system's own, the cards' go up to 191.
constexpr int FIRST_CARD_CLIENT = 16;
// Both ends are included when AlsaCheck looks for the card's client.
constexpr int LAST_KERNEL_CLIENT = 191;

// Class codes of the USB standard. A MIDI interface is a subclass of audio, so it comes under 1.
constexpr int USB_CLASS_AUDIO = 1;
constexpr int USB_CLASS_HID = 3;

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, so it gives false. An empty prefix fits
    // every text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Letters and digits only, in lower case: JACK's raw driver writes "Breath-Controller-3-1-…".
std::string Folded(const std::string& text)
{
    std::string folded;
    // Taken as unsigned because isalnum is undefined for negative values, which bytes above 127
    // would be where char is signed. "Breath-Controller-3-1" and "Breath Controller 3.1" both come
    // to "breathcontroller31".
    for (unsigned char c : text)
        if (std::isalnum(c))
            folded += static_cast<char>(std::tolower(c));
    return folded;
}

// The controller the diagnosis looks at.
struct Target
{
    std::string name;
    std::string path;
    // Points into the device list that Diagnose holds, so a Target is good only while that list
    // lives unchanged. Null means the controller was found as a MIDI port and not among the USB
    // devices.
    const UsbDeviceFacts* usb = nullptr;
};

// Names and paths run in parallel: index k is the same port in both.
struct Ports
{
    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::string error; // the MIDI system could not be reached
};

Ports ProgramPorts(MidiSystem& midi)
{
    Ports ports;
    // A MIDI system that cannot be reached is a finding, not the end of the diagnosis. The text
    // goes into error, the lists stay empty and the other checks still run.
    try {
        midi.scan(PortDirection::Output, OUTPUT_CLIENT_NAME);
    } catch (const std::exception& e) {
        ports.error = e.what();
        return ports;
    }
    ListControllers(midi, ports.names, ports.paths);
    return ports;
}

// The device that `wanted` names among names and paths: the whole name or path, else the one
// name it begins.
int Named(const std::vector<std::string>& names, const std::vector<std::string>& paths,
          const std::string& wanted)
{
    // Whole matches are tried over the entire list before any beginning. With "ABC 2" and "ABC"
    // attached, "ABC" therefore finds the second and not the first. An empty path matches nothing,
    // and among equals the first wins.
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == wanted || (!paths[k].empty() && paths[k] == wanted))
            return int(k);
    for (size_t k = 0; k < names.size(); ++k)
        if (BeginsWith(names[k], wanted))
            return int(k);
    return -1;
}

std::string FirmwareSummary(const std::string& name)
{
    const FirmwareVersion version = ParseFirmwareVersion(name);
    // Fewer than three parts were read from the name, so no number below could be relied on.
    if (version.count < 3)
        return "the firmware version cannot be read from the name, so the newer features are "
               "treated as missing";
    // Eight hex digits and the closing null need 9 of the 16 bytes. A build of 0x1A2B shows as
    // "00001A2B".
    char build[16];
    std::snprintf(build, sizeof build, "%08X", version.build);
    std::string text = "firmware " + std::to_string(version.major) + "." +
                       std::to_string(version.minor) + ", build " + build + ": " +
                       (ControllerHasBiteSensor(name) ? "a bite sensor" : "no bite sensor");
    // Pairs each notice with the words for it. A feature that depends on firmware needs a row
    // here, or the summary claims that every feature is there.
    struct Feature
    {
        FirmwareNotice notice;
        const char* what;
    };
    const Feature features[] = {
        {FirmwareNotice::AftertouchAndPitchBend, "Aftertouch and Pitch Bend"},
        {FirmwareNotice::PitchBendDownAndBoth, "Pitch Bend Down and Both"},
        {FirmwareNotice::Filters, "the Attack and Decay Filters"},
    };
    std::string missing;
    for (const Feature& feature : features)
        if (FirmwareTooOld(feature.notice, name))
            missing += std::string(missing.empty() ? "" : ", ") + feature.what;
    text += missing.empty() ? ", every feature of this program"
                            : "; it is too old for " + missing + " (a firmware update adds them)";
    return text;
}

// Covers four cases in turn: another controller than the named one, none at all, one that is no
// USB device, and a USB device whose interfaces and drivers are looked at. The first three return
// early.
DiagnosisCheck UsbCheck(const Target* target, const std::string& named,
                        const std::vector<std::string>& attached)
{
    DiagnosisCheck check{CHECK_USB, true, {}, {}};
    // A name that fits nothing is told apart from an empty socket. If nothing is attached either,
    // the next case takes over, as cables are then the likelier trouble.
    if (!target && !named.empty() && !attached.empty()) {
        check.ok = false;
        std::string names;
        for (const std::string& name : attached)
            names += (names.empty() ? "" : ", ") + Quoted(name);
        check.detail = "no controller attached is named " + Quoted(named) + "; attached: " + names;
        check.fix = "Name one of those, or its device path, with --device.";
        return check;
    }
    if (!target) {
        check.ok = false;
        check.detail = "no USB device named " + Quoted(std::string(CONTROLLER_NAME_PREFIX) + " …") +
                       " is attached, and no MIDI port of one is seen";
        check.fix = "Plug the controller in, or try another cable or socket; \"dmesg\" tells "
                    "whether the USB device appeared.";
        return check;
    }
    // Not a problem in itself: such a controller is reached through its MIDI port, and there are
    // no interfaces to judge.
    if (!target->usb) {
        check.detail = target->name + " is not a USB device of this computer: it is reached as " +
                       target->path + "; " + FirmwareSummary(target->name);
        return check;
    }
    const UsbDeviceFacts& device = *target->usb;
    std::string midi, hid;
    bool midiBound = false;
    for (const UsbInterfaceFacts& interface : device.interfaces) {
        const std::string driver = interface.driver.empty() ? "no driver" : interface.driver;
        if (interface.interfaceClass == USB_CLASS_AUDIO) {
            midi += (midi.empty() ? "" : ", ") + interface.name + " (" + driver + ")";
            // One audio interface taken by the driver is enough, so the flag is gathered over all
            // of them.
            midiBound = midiBound || interface.driver == "snd-usb-audio";
        } else if (interface.interfaceClass == USB_CLASS_HID) {
            hid += (hid.empty() ? "" : ", ") + interface.name + " (" + driver + ")";
        }
    }
    check.detail = device.product + " at " + device.place + " (" + device.path +
                   "); MIDI: " + (midi.empty() ? "none" : midi) +
                   "; HID: " + (hid.empty() ? "none" : hid) + "; " +
                   FirmwareSummary(device.product);
    // HID does not count towards this check. A device without it can still play, and HidCheck
    // deals with it.
    if (midi.empty()) {
        check.ok = false;
        check.fix = "The device offers no MIDI interface: plug it in again, and if it stays so, "
                    "ask the maker.";
    } else if (!midiBound || device.card < 0) {
        // Reached too when the driver is bound but the device has no card number, since without a
        // card there is no sequencer client to find.
        check.ok = false;
        check.fix = "The USB audio driver has not taken the MIDI interface: run \"sudo modprobe "
                    "snd-usb-audio\" and plug the controller in again.";
    }
    return check;
}

// The MIDI system the program's objects are made on (see MakeRtMidiIn), and why.
struct ApiChoice
{
    std::string uses; // "ALSA", "JACK" or "none"
    std::string why;
};

// Tells which MIDI system the program ends up with. A named system is returned even where it does
// not work, with no falling back, and JackCheck reports the mismatch. Only an empty name leads to
// the trial of ALSA, then JACK.
ApiChoice ChooseApi(const std::string& named, bool sequencerOpens, bool jackRunning)
{
    if (named == "jack")
        return {"JACK", "MVL_MIDI_API=jack chooses it"};
    if (named == "alsa")
        return {"ALSA", "MVL_MIDI_API=alsa chooses it"};
    // Any other word gives no system at all. The comparison is exact, so "ALSA" in capitals ends
    // here.
    if (!named.empty())
        return {"none", "MVL_MIDI_API=" + named + " names no MIDI system of this program"};
    if (sequencerOpens)
        return {"ALSA", "it tries ALSA's sequencer first, then JACK, and the sequencer opens"};
    if (jackRunning)
        return {"JACK",
                "it tries ALSA's sequencer first, then JACK, and the sequencer does not open"};
    return {"none", "neither ALSA's sequencer opens nor does a JACK server run"};
}

// Puts a failed open into words and expects openError to be set. Refusals get a reason drawn from
// the login and the ACL, other errors the system's own text.
std::string AccessProblem(const NodeAccess& access, const DeviceProbe& probe)
{
    if (access.openError == EACCES || access.openError == EPERM) {
        // Asked before the ACL, because a remote login explains the refusal by itself.
        if (probe.RemoteLogin())
            return "no permission, and this is a remote login, which gets no seat ACL";
        return access.userAcl ? "no permission, although an ACL names this user"
                              : "no permission: this user is neither in its group nor in the "
                                "seat's ACL";
    }
    return std::strerror(access.openError);
}

// Judges the sequencer's node first, then the controller's place in the sequencer. sequencerClient
// is set only when the card's client is found, so the caller has to start it at -1.
DiagnosisCheck AlsaCheck(const Target* target, DiagnosisSources& sources, const NodeAccess& seq,
                         const ApiChoice& api, int& sequencerClient)
{
    DiagnosisCheck check{CHECK_ALSA, true, {}, {}};
    const std::string node = sources.probe.where().dev + "/snd/seq";
    if (!seq.exists) {
        check.ok = false;
        check.detail = node + " is missing: " +
                       (sources.probe.SequencerLoaded() ? "no device node for the sequencer"
                                                        : "the sequencer module is not loaded");
        check.fix = "Load it: \"sudo modprobe snd-seq snd-seq-midi\".";
    } else if (seq.openError != 0) {
        check.ok = false;
        check.detail =
            node + " cannot be opened by this user: " + AccessProblem(seq, sources.probe);
        check.fix = "Log in at the desktop, or join the audio group: \"sudo usermod -aG audio "
                    "$USER\" (then log in again).";
    } else {
        check.detail = node + " opens";
    }
    // With no USB device there is no card to look for, and the node's result stands alone.
    if (!target || !target->usb) {
        if (target)
            check.detail += "; the controller is no sound card here";
        // A controller reached through JACK alone does not need the sequencer.
        if (target && api.uses == "JACK" && !check.ok) {
            check.ok = true;
            check.detail += ", and this program reaches it through JACK";
            check.fix.clear();
        }
        return check;
    }
    const int card = target->usb->card;
    // Both troubles go into the detail, but a fix already given for the sequencer is kept, as that
    // has to work first.
    if (card < 0) {
        check.ok = false;
        check.detail += "; the controller has no sound card";
        if (check.fix.empty())
            check.fix = "Run \"sudo modprobe snd-usb-audio\" and plug the controller in again.";
        return check;
    }
    check.detail += "; sound card " + std::to_string(card);
    // Asks for each number in turn, 16 to 191, and takes the first kernel client that belongs to
    // this card. The type is compared as well, since a program's client is not the card's.
    for (int client = FIRST_CARD_CLIENT; client <= LAST_KERNEL_CLIENT; ++client) {
        const AlsaClient info = sources.alsa.client(client);
        if (info.type == AlsaClientType::Kernel && info.card == card) {
            sequencerClient = client;
            check.detail +=
                ", sequencer client " + std::to_string(client) + " " + Quoted(info.name);
            return check;
        }
    }
    // Blamed on the MIDI driver only when the sequencer opens. Otherwise its clients could not be
    // seen, and the earlier finding already explains why.
    if (seq.openError == 0) {
        check.ok = false;
        check.detail += ", but no sequencer client for it";
        check.fix = "Load the sequencer's MIDI driver: \"sudo modprobe snd-seq-midi\".";
    }
    return check;
}

// Narrows down why the readings cannot be had over HID. Having no HID interface is fine, because
// such a controller sends them over MIDI.
DiagnosisCheck HidCheck(const Target* target, DiagnosisSources& sources)
{
    DiagnosisCheck check{CHECK_HID, true, {}, {}};
    if (!target) {
        check.detail = NOT_CHECKED;
        return check;
    }
    if (!target->usb) {
        check.detail = "no HID interface (not a USB device here): readings come over MIDI";
        return check;
    }
    const UsbDeviceFacts& device = *target->usb;
    if (device.hidraw.empty()) {
        // Without a node, the interface list decides: an interface with no node lacks a driver,
        // while no interface at all is how some controllers are made.
        const bool hidInterface =
            std::any_of(device.interfaces.begin(), device.interfaces.end(),
                        [](const auto& i) { return i.interfaceClass == USB_CLASS_HID; });
        if (hidInterface) {
            check.ok = false;
            check.detail = "the HID interface has no hidraw node";
            check.fix = "Load the HID drivers: \"sudo modprobe usbhid hid-generic\", and plug the "
                        "controller in again.";
        } else {
            check.detail = "no HID interface: this controller sends its readings over MIDI, "
                           "which needs nothing more";
        }
        return check;
    }
    const std::string node = sources.probe.where().dev + "/" + device.hidraw;
    // The probe takes the name relative to the device folder. The full path is built for the texts
    // alone.
    const NodeAccess access = sources.probe.Access(device.hidraw);
    if (!access.exists) {
        check.ok = false;
        check.detail = node + " is missing although the kernel made it";
        check.fix = "Plug the controller in again (udev makes the node).";
        return check;
    }
    // An open that succeeds settles the matter. Rules, tags and logins are looked at only to
    // explain a refusal.
    if (access.openError == 0) {
        check.detail = node + " opens for this user";
        return check;
    }
    check.ok = false;
    // Shared by the last two cases below, where the udev rule works but the seat's ACL does not
    // reach this user.
    const std::string grant = "\"sudo setfacl -m u:$USER:rw " + node +
                              "\" (until it is plugged "
                              "in again)";
    // Rights are not to blame here, so advice about rules or ACLs would mislead.
    if (access.openError != EACCES && access.openError != EPERM) {
        check.detail = node + " cannot be opened: " + std::strerror(access.openError);
        check.fix = "Plug the controller in again.";
        return check;
    }
    // From here on permission was refused, and the causes are taken in the order in which access
    // comes about: a rule is installed, udev tags the node, and the seat gives its ACL to whoever
    // is at the desktop. The first one missing is reported, and each later text relies on the
    // earlier ones being in place.
    const std::string rule = sources.probe.InstalledUdevRule();
    if (rule.empty()) {
        check.detail = node + " belongs to root: no udev rule for the controller is installed";
        check.fix = "Install the package, or copy data/udev/" + std::string(UDEV_RULE_NAME) +
                    " to /etc/udev/rules.d/, then run \"sudo udevadm control --reload-rules && "
                    "sudo udevadm trigger\".";
    } else if (!sources.probe.TaggedForSeat(device.hidrawNumbers)) {
        check.detail = node + " cannot be opened: the udev rule " + rule +
                       " is installed, but udev has not tagged the node" +
                       (sources.probe.UdevRunning() ? "" : " (udev does not run)");
        check.fix = "Plug the controller in again, or run \"sudo udevadm trigger\".";
    } else if (sources.probe.RemoteLogin()) {
        check.detail = node + " is tagged for the seat, but this is a remote login: the seat's "
                              "ACL goes to the person at the desktop only";
        check.fix = "Run the program at the desktop, or give yourself access: " + grant + ".";
    } else {
        check.detail = node + " is tagged for the seat, but no seat ACL names this user: this "
                              "session is not the active one at the desktop";
        check.fix = "Switch to your desktop session, or give yourself access: " + grant + ".";
    }
    return check;
}

// JackBridgeDevice asks for aliases through this.
class KnownAliases : public JackPortAliases
{
public:
    // Keeps a reference, so the facts must outlive the object. OnJack makes one for the length of
    // a single call.
    explicit KnownAliases(const JackFacts& jack) : jack(jack) {}
    std::vector<std::string> aliases(const std::string& portName) override
    {
        for (const JackPortFacts& port : jack.midiPorts)
            if (port.name == portName)
                return port.aliases;
        // An unknown port counts as one without aliases, not as an error.
        return {};
    }

private:
    const JackFacts& jack;
};

// Where the controller shows on JACK: "directly", "through a2jmidid", …; empty when it does not.
std::string OnJack(const JackFacts& jack, const std::string& controller, std::string& shownAs)
{
    KnownAliases aliases(jack);
    // Both sides are folded before comparing, because bridges change spaces and dots. A beginning
    // is enough, since they may add something after the name.
    const std::string wanted = Folded(controller);
    for (const JackPortFacts& port : jack.midiPorts) {
        std::string device;
        const std::string client = JackClientName(port.name);
        if (JackBridgeDevice(port.name, aliases, device)) {
            // A bridge's port for another device is passed over here. It must not go on to the
            // client comparison, because its client is the bridge and not a controller.
            if (device.empty() || !BeginsWith(Folded(device), wanted))
                continue;
            shownAs = device;
            if (client == "a2j")
                return "through a2jmidid";
            if (client == "Midi-Bridge")
                return "through PipeWire's Midi-Bridge";
            // What remains once the two named bridges are ruled out.
            return "among JACK's own ALSA ports (\"system\")";
        }
        // No bridge, so the client itself may be the controller. The client's own name is then
        // what the report shows.
        if (BeginsWith(Folded(client), wanted)) {
            shownAs = client;
            return "directly, as a JACK client";
        }
    }
    return {};
}

// Sets what JACK shows against the system the program uses. A missing server or a controller
// absent from JACK is a problem only when the program uses JACK. With ALSA in use, both are merely
// mentioned.
DiagnosisCheck JackCheck(const Target* target, DiagnosisSources& sources, const JackFacts& jack,
                         const ApiChoice& api, int sequencerClient)
{
    DiagnosisCheck check{CHECK_JACK, true, {}, {}};
    std::string server;
    if (jack.running) {
        // The jackd processes are asked for first: PipeWire often runs for sound alone, so finding
        // it would not prove that it is the server.
        if (sources.probe.Running({"jackd", "jackdbus"}))
            server = "jackd's JACK server";
        else if (sources.probe.Running({"pipewire"}))
            server = "PipeWire's JACK";
        else
            server = "a JACK server";
    }
    const std::string& uses = api.uses;
    const std::string& why = api.why;
    check.detail = (jack.running ? server + " runs" : std::string("no JACK server runs"));
    // An empty `how` means the controller was not found on JACK, and shownAs then has no use.
    std::string shownAs, how;
    if (jack.running && target) {
        how = OnJack(jack, target->name, shownAs);
        check.detail += how.empty()
                            ? "; the controller is not on JACK"
                            : "; the controller is on JACK " + how + " as " + Quoted(shownAs);
    }
    check.detail += uses == "none" ? "; this program has no MIDI system: " + why
                                   : "; this program uses " + uses + ": " + why;
    if (uses == "none") {
        check.ok = false;
        // With MVL_MIDI_API empty, "none" means that neither system works. With a foreign word,
        // the word itself is at fault, and repairing ALSA would not help.
        check.fix =
            sources.midiApi.empty() || sources.midiApi == "alsa" || sources.midiApi == "jack"
                ? "Make ALSA's sequencer work (see ALSA), or start a JACK server."
                : "Set MVL_MIDI_API to alsa or jack, or unset it.";
    } else if (uses == "JACK" && !jack.running) {
        check.ok = false;
        check.fix = "Start the JACK server, or unset MVL_MIDI_API to use ALSA.";
    } else if (uses == "JACK" && target && how.empty()) {
        check.ok = false;
        // Either sign will do: a client found by AlsaCheck, or a card number, which is known even
        // where the sequencer does not open. Unsetting the variable is put first only when ALSA
        // has the controller.
        const bool onAlsa = sequencerClient >= 0 || (target->usb && target->usb->card >= 0);
        check.detail += onAlsa ? "; the controller is on ALSA" : "";
        check.fix = onAlsa ? "Unset MVL_MIDI_API (this program then uses ALSA), or bring the "
                             "controller into JACK: run \"a2jmidid -e\", or start jackd with "
                             "\"-X seq\"."
                           : "Bring the controller into JACK (\"a2jmidid -e\"), or unset "
                             "MVL_MIDI_API.";
    }
    return check;
}

// Looks for programs that have the controller's raw MIDI device open. AlsaCheck can find
// everything in order while this is what keeps the ports silent.
DiagnosisCheck HolderCheck(const Target* target, DiagnosisSources& sources)
{
    DiagnosisCheck check{CHECK_HOLDER, true, {}, {}};
    if (!target || !target->usb || target->usb->rawMidi.empty()) {
        check.detail = !target ? NOT_CHECKED : "the controller has no raw MIDI device here";
        return check;
    }
    std::string nodes;
    for (const std::string& node : target->usb->rawMidi)
        nodes += (nodes.empty() ? "" : ", ") + sources.probe.where().dev + "/snd/" + node;
    const std::vector<NodeHolder> holders = sources.probe.Holders(target->usb->rawMidi);
    if (holders.empty()) {
        check.detail = "no other program holds " + nodes + " open";
        return check;
    }
    check.ok = false;
    std::string names;
    for (const NodeHolder& holder : holders) {
        check.detail += (check.detail.empty() ? "" : "; ") + Quoted(holder.program) + " (process " +
                        std::to_string(holder.pid) + ") holds " + sources.probe.where().dev +
                        "/snd/" + holder.node + " open";
        // The quotes are part of the search, so "midi" is not taken as already listed because
        // "amidi" is. A program with two processes is named once in the fix, though each process
        // appears in the detail.
        if (names.find(Quoted(holder.program)) == std::string::npos)
            names += (names.empty() ? "" : ", ") + Quoted(holder.program);
    }
    check.detail += ": while it does, the sequencer's ports of the controller carry nothing";
    check.fix = "Close " + names +
                ", or set it to use the sequencer's port instead of the raw "
                "device.";
    return check;
}

// Twins of one name are no problem in themselves. The check fails only when the chosen controller
// is there and the lookup still lands on the other one.
DiagnosisCheck TwoCheck(const Target* target, const std::vector<UsbDeviceFacts>& usb,
                        const Ports& ports, wxConfigBase& config)
{
    DiagnosisCheck check{CHECK_TWO, true, {}, {}};
    if (!target) {
        check.detail = NOT_CHECKED;
        return check;
    }
    std::vector<std::string> places;
    for (const UsbDeviceFacts& device : usb)
        if (device.product == target->name)
            places.push_back(device.place + " (" + device.path + ")");
    // Ports are counted only when no USB device has the name. Counting both would make one
    // controller look like two.
    if (places.empty())
        for (size_t k = 0; k < ports.names.size(); ++k)
            if (ports.names[k] == target->name)
                places.push_back(ports.paths[k]);
    if (places.size() < 2) {
        check.detail = "only one controller is named " + Quoted(target->name);
        return check;
    }
    std::string list;
    for (const std::string& place : places)
        list += (list.empty() ? "" : ", ") + place;
    check.detail = std::to_string(places.size()) + " controllers are named " +
                   Quoted(target->name) + ", at " + list +
                   ". They are told apart by their place: the device path, the same while each "
                   "stays in its socket. This one is " +
                   (target->usb ? target->usb->place : target->path) +
                   "; mvlctl takes another by its path with --device";
    // The chosen one stored by its place, and the lookup by name landing on its twin.
    std::string name, path;
    if (ReadStoredController(config, name, path) && !path.empty()) {
        const int k = FindStoredController(ports.names, ports.paths, name, path);
        // The port found must bear the target's full name, or it is no twin of it and the rest
        // does not concern this check.
        const bool twin = k >= 0 && ports.names[size_t(k)] == target->name;
        if (twin && ports.paths[size_t(k)] != path &&
            std::find(ports.paths.begin(), ports.paths.end(), path) != ports.paths.end()) {
            // Three things came together: the lookup found a twin, at another path than the stored
            // one, while the stored path is among the ports too. Had the chosen one been
            // unplugged, the second would be all there is to find, and no wrong pick.
            check.ok = false;
            check.detail += ". The one chosen is at " + path +
                            ", but this program finds the first of the name, at " +
                            ports.paths[size_t(k)];
            check.fix = "Unplug the other controller while you play, or name the one you want "
                        "by its path: mvlctl --device " +
                        path + ".";
        }
    }
    return check;
}

// Follows the stored choice to the port it leads to today. No choice yet is ok, since the user is
// asked for one.
DiagnosisCheck ConfigCheck(const Target* target, DiagnosisSources& sources, const Ports& ports)
{
    DiagnosisCheck check{CHECK_CONFIG, true, {}, {}};
    std::string name, path;
    if (!ReadStoredController(sources.config, name, path)) {
        check.detail = "no controller is chosen yet: the window asks for one at start-up, and "
                       "mvlctl takes --device";
        return check;
    }
    check.detail = "chosen: " + Quoted(name) + (path.empty() ? "" : " at " + path);
    // Has to come before the lookup: with the MIDI system out of reach the port list is empty, and
    // the controller would be reported as not plugged in.
    if (!ports.error.empty()) {
        check.ok = false;
        check.detail += "; this program's MIDI system cannot be reached: " + ports.error;
        check.fix = "See ALSA and JACK above.";
        return check;
    }
    const int k = FindStoredController(ports.names, ports.paths, name, path);
    if (k < 0) {
        check.ok = false;
        // Tells a controller that is there but shows no ports from one that is absent. The target
        // may come from USB, so it can be known even when the ports are not.
        const bool attached = target && (target->name.rfind(name, 0) == 0 || target->path == path);
        check.detail += attached ? "; it is attached, but this program's MIDI system shows no "
                                   "ports of it"
                                 : "; it is not plugged in";
        check.fix = attached ? "See ALSA and JACK above."
                    : target
                        ? "Plug it in, or choose " + target->name + " in File › Select Controller."
                        : "Plug it in.";
        return check;
    }
    const std::string& found = ports.names[size_t(k)];
    const std::string& foundPath = ports.paths[size_t(k)];
    // The name is compared again to learn which way the lookup went: a port whose name does not
    // begin with the stored one was found by its place.
    const bool byName = BeginsWith(found, name);
    check.detail +=
        "; found " + std::string(byName ? "by name" : "by place") + " as " + Quoted(found);
    if (foundPath == path)
        check.detail += ", at the stored place";
    else
        check.detail += ", today at " + (foundPath.empty() ? std::string("no place") : foundPath) +
                        (path.empty() ? "" : " (stored: " + path + ")");
    return check;
}

} // namespace

// No controller gives 3 even when checks failed, and the UsbCheck of such a run does fail.
// Otherwise one failed check is enough for 1, and 0 means that all are ok.
int Diagnosis::ExitStatus() const
{
    if (!controllerAttached)
        return 3;
    for (const DiagnosisCheck& check : checks)
        if (!check.ok)
            return 1;
    return 0;
}

// Chooses the controller first and runs every check even without one, so that the report still
// covers the system. An empty `device` means the stored choice or the first one found.
Diagnosis Diagnose(DiagnosisSources& sources, const std::string& device)
{
    // Stays unchanged to the end, because the target keeps a pointer into it.
    const std::vector<UsbDeviceFacts> usb = sources.probe.UsbDevices(CONTROLLER_NAME_PREFIX);
    const Ports ports = ProgramPorts(sources.midi);
    std::vector<std::string> usbNames, usbPaths;
    for (const UsbDeviceFacts& facts : usb) {
        usbNames.push_back(facts.product);
        usbPaths.push_back(facts.path);
    }
    std::vector<std::string> controllerNames, controllerPaths;
    // Left to itself the program considers only ports with a controller's name. When a device is
    // asked for by name, any port may be meant, so all are kept.
    for (size_t k = 0; k < ports.names.size(); ++k)
        if (HasControllerPrefix(ports.names[k]) || !device.empty()) {
            controllerNames.push_back(ports.names[k]);
            controllerPaths.push_back(ports.paths[k]);
        }

    Target target;
    bool haveTarget = false;
    // Takes the index a lookup gave. A negative one gives false and leaves the target alone, which
    // lets the chains below go on to the next possibility.
    auto takeUsb = [&](int k) {
        if (k < 0)
            return false;
        target = {usb[size_t(k)].product, usb[size_t(k)].path, &usb[size_t(k)]};
        return true;
    };
    auto takePort = [&](int k) {
        if (k < 0)
            return false;
        // Not a USB device: those were looked for first, by name and by path.
        target = {controllerNames[size_t(k)], controllerPaths[size_t(k)], nullptr};
        return true;
    };
    if (!device.empty()) {
        // USB comes first because it brings the facts on drivers and nodes. A port found first
        // would leave those checks with nothing to look at.
        haveTarget = takeUsb(Named(usbNames, usbPaths, device)) ||
                     takePort(Named(controllerNames, controllerPaths, device));
    } else {
        std::string name, path;
        const bool stored = ReadStoredController(sources.config, name, path);
        // Tried in turn: the stored controller on USB, the first on USB, the stored one among the
        // ports, the first port. A USB device thus goes before a stored choice that is seen only
        // as a port.
        haveTarget = (stored && takeUsb(FindStoredController(usbNames, usbPaths, name, path))) ||
                     takeUsb(usb.empty() ? -1 : 0) ||
                     (stored && takePort(FindStoredController(controllerNames, controllerPaths,
                                                              name, path))) ||
                     takePort(controllerNames.empty() ? -1 : 0);
    }
    // Null is how the checks learn that there is no controller.
    const Target* chosen = haveTarget ? &target : nullptr;

    Diagnosis diagnosis;
    diagnosis.controllerAttached = haveTarget;
    const NodeAccess seq = sources.probe.Access("snd/seq");
    const JackFacts jack = sources.probe.Jack();
    const ApiChoice api =
        ChooseApi(sources.midiApi, seq.exists && seq.openError == 0, jack.running);
    // Filled by AlsaCheck and read by JackCheck. It stays -1 when no client was found.
    int sequencerClient = -1;
    // A controller usually shows both on USB and as a port, so a port's name is added only if it
    // is not listed yet.
    std::vector<std::string> attached = usbNames;
    for (const std::string& name : controllerNames)
        if (std::find(attached.begin(), attached.end(), name) == attached.end())
            attached.push_back(name);
    // Gets the name asked for as well as the target, to tell a wrong name from nothing attached.
    diagnosis.checks.push_back(UsbCheck(chosen, device, attached));
    diagnosis.checks.push_back(AlsaCheck(chosen, sources, seq, api, sequencerClient));
    diagnosis.checks.push_back(HidCheck(chosen, sources));
    diagnosis.checks.push_back(JackCheck(chosen, sources, jack, api, sequencerClient));
    diagnosis.checks.push_back(HolderCheck(chosen, sources));
    diagnosis.checks.push_back(TwoCheck(chosen, usb, ports, sources.config));
    diagnosis.checks.push_back(ConfigCheck(chosen, sources, ports));
    return diagnosis;
}

std::string DiagnosisText(const Diagnosis& diagnosis)
{
    std::string text;
    for (const DiagnosisCheck& check : diagnosis.checks) {
        // Both words are filled up to nine characters, as is the indent of the fix line, so the
        // texts line up.
        text += std::string(check.ok ? "ok       " : "PROBLEM  ") + check.check + ": " +
                check.detail + "\n";
        // A check that is ok leaves its fix empty and so gets one line.
        if (!check.fix.empty())
            text += "         To fix: " + check.fix + "\n";
    }
    // The closing line follows the exit status, so text and status cannot disagree. Statuses other
    // than 0 and 3 count as a problem.
    switch (diagnosis.ExitStatus()) {
    case 0:
        text += "All is well.\n";
        break;
    case 3:
        text += "No controller is attached.\n";
        break;
    default:
        text += "Something is wrong: see PROBLEM above.\n";
        break;
    }
    return text;
}
