/*
 * Builds a make-believe computer in a temporary directory and runs the connection diagnosis on it.
 * The constructor lays down an idle machine, Plug adds a controller to the file trees and to the
 * ALSA and MIDI fakes together, and the other setup methods change smaller facts, such as a udev
 * tag. Run then hands the probe, the fakes and the configuration to Diagnose, and CheckNamed picks
 * one result out of the answer.
 */
#include "support/DiagnosisFixture.h"

#include "support/TestEnvironment.h"

#include "link/StoredSettings.h"

#include <gtest/gtest.h>
#include <wx/sstream.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// The bus below sysfs; sysfs' bus/usb/devices links lead there.
const std::string BUS = "devices/pci0000:00/0000:00:14.0/usb1";
// Plug writes this number into the node's dev file and Tag into the name of the udev entry; the
// two must agree for the entry to belong to the node.
const char* const HIDRAW_MAJOR = "241";

DeviceProbe::Roots RootsBelow(const std::string& root)
{
    DeviceProbe::Roots roots;
    roots.sysfs = root + "/sys";
    roots.dev = root + "/dev";
    roots.proc = root + "/proc";
    roots.system = root + "/system";
    return roots;
}

std::string Canonical(const std::string& dir)
{
    // Paths are compared with canonical ones; the temporary directory may sit behind a link.
    return fs::canonical(dir).string();
}
} // namespace

// A path missing from the map gives 0, meaning that the node opens.
int FixtureProbe::OpenError(const std::string& path) const
{
    const auto it = openErrors.find(path);
    return it == openErrors.end() ? 0 : it->second;
}

AlsaClient FixtureAlsaClients::client(int number)
{
    const auto it = clients.find(number);
    return it == clients.end() ? AlsaClient() : it->second;
}

// root, roots and probe each need the one before, so their declaration order in the class matters.
DiagnosisFixture::DiagnosisFixture(const std::string& stem)
    : root(Canonical(MakeTestSubdirectory(stem))), roots(RootsBelow(root)), probe(roots)
{
    Dir("sys/bus/usb/devices");
    Dir("sys/" + BUS);
    // A relative target counts from the link's own directory: three steps up from
    // sys/bus/usb/devices is sys.
    Link("sys/bus/usb/devices/usb1", "../../../" + BUS);
    Dir("proc/asound/seq");
    File("dev/snd/seq", "");
    File("system/run/udev/control", "");
    Dir("system/run/udev/data");
    // An empty stream starts the configuration without entries, instead of loading a file of the
    // user's.
    wxStringInputStream empty("");
    config = std::make_unique<wxFileConfig>(empty);
}

// Replaces the text of an existing file. The path must be relative, because joining an absolute
// one would drop the root.
void DiagnosisFixture::File(const std::string& path, const std::string& text) const
{
    const fs::path file = fs::path(root) / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void DiagnosisFixture::Dir(const std::string& path) const
{
    fs::create_directories(fs::path(root) / path);
}

// Throws if the link already exists, so plugging in at the same place twice, or holding twice with
// the same pid, fails.
void DiagnosisFixture::Link(const std::string& link, const std::string& target) const
{
    const fs::path at = fs::path(root) / link;
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

std::string DiagnosisFixture::Plug(const std::string& place, const std::string& product, int card,
                                   int hidraw)
{
    const std::string device = "sys/" + BUS + "/" + place;
    File(device + "/idVendor", "16c0\n");
    File(device + "/product", product + "\n");
    Link("sys/bus/usb/devices/" + place, "../../../" + BUS + "/" + place);
    // Interface 0 is the audio control interface, 1 the MIDI streaming one (both audio class).
    for (const char* number : {"0", "1"}) {
        const std::string interface = device + "/" + place + ":1." + number;
        File(interface + "/bInterfaceClass", "01\n");
        File(interface + "/bInterfaceNumber", std::string("0") + number + "\n");
        Dir("sys/bus/usb/drivers/snd-usb-audio");
        // The link climbs from the interface directory to sys and then descends to the driver, so
        // it stays inside the fixture.
        Link(interface + "/driver",
             fs::relative(fs::path(root) / "sys/bus/usb/drivers/snd-usb-audio",
                          fs::path(root) / interface)
                 .string());
    }
    const std::string sound = device + "/" + place + ":1.0/sound/card" + std::to_string(card);
    File(sound + "/id", "Controller\n");
    const std::string rawMidi = "midiC" + std::to_string(card) + "D0";
    // Each card has 32 minor numbers, with raw MIDI device 0 at offset 8: card 1 gives 116:40.
    File(sound + "/" + rawMidi + "/dev", "116:" + std::to_string(card * 32 + 8) + "\n");
    File("dev/snd/" + rawMidi, "");
    if (hidraw >= 0) {
        const std::string interface = device + "/" + place + ":1.2";
        File(interface + "/bInterfaceClass", "03\n");
        File(interface + "/bInterfaceNumber", "02\n");
        Dir("sys/bus/usb/drivers/usbhid");
        Link(interface + "/driver",
             fs::relative(fs::path(root) / "sys/bus/usb/drivers/usbhid", fs::path(root) / interface)
                 .string());
        const std::string node = "hidraw" + std::to_string(hidraw);
        File(interface + "/0003:16C0:05DF.0001/hidraw/" + node + "/dev",
             std::string(HIDRAW_MAJOR) + ":" + std::to_string(hidraw) + "\n");
        File("dev/" + node, "");
    }
    // Runs through sys/devices and not through the link in bus/usb/devices, so it is already
    // canonical.
    const std::string path = root + "/" + device;
    // The client number here and the one in the port name must match: card 1 is client 20, and its
    // port name ends in "20:0".
    alsa.clients[16 + 4 * card] = {AlsaClientType::Kernel, card, product};
    const std::string port =
        product + ":" + product + " MIDI 1 " + std::to_string(16 + 4 * card) + ":0";
    midi.inputs.push_back({port, path});
    midi.outputs.push_back({port, path});
    midi.friendlyNames[path] = product;
    return path;
}

std::string DiagnosisFixture::Node(const std::string& node) const
{
    return roots.dev + "/" + node;
}

void DiagnosisFixture::UnloadSequencer()
{
    // Neither call minds a missing path, so this can be repeated. The raw MIDI nodes of plugged-in
    // cards stay.
    fs::remove_all(roots.proc + "/asound/seq");
    fs::remove(roots.dev + "/snd/seq");
}

// The directory needs its leading slash, since it is appended straight to "system".
void DiagnosisFixture::InstallRule(const std::string& dir)
{
    File("system" + dir + "/70-mvl-breath-controller.rules",
         "KERNEL==\"hidraw*\", SUBSYSTEM==\"hidraw\", ATTRS{product}==\"Breath Controller*\", "
         "TAG+=\"uaccess\"\n");
}

// Hidraw 3 gives the entry c241:3. A later call overwrites it, so a test can switch the tag.
void DiagnosisFixture::Tag(int hidraw, bool seat)
{
    File("system/run/udev/data/c" + std::string(HIDRAW_MAJOR) + ":" + std::to_string(hidraw),
         seat ? "E:ID_VENDOR=16c0\nG:uaccess\nQ:uaccess\nV:1\n"
              : "E:ID_VENDOR=16c0\nG:systemd\nQ:systemd\nV:1\n");
}

// Descriptor 7 links to the node's absolute path below the fixture's /dev, while descriptor 0 is a
// plain file, not a link.
void DiagnosisFixture::Hold(int pid, const std::string& program, const std::string& node)
{
    const std::string process = "proc/" + std::to_string(pid);
    File(process + "/comm", program + "\n");
    File(process + "/fd/0", "");
    Link(process + "/fd/7", roots.dev + "/snd/" + node);
}

void DiagnosisFixture::Store(const std::string& name, const std::string& path)
{
    config->Write(DEVICE_NAME_KEY, wxString::FromUTF8(name));
    config->Write(DEVICE_PATH_KEY, wxString::FromUTF8(path));
}

Diagnosis DiagnosisFixture::Run(const std::string& device, const std::string& midiApi)
{
    DiagnosisSources sources{probe, alsa, midi, *config, midiApi};
    return Diagnose(sources, device);
}

// The result refers into the diagnosis, which must outlive it. ADD_FAILURE does not stop the test,
// so a static empty check is returned when the name is missing.
const DiagnosisCheck& CheckNamed(const Diagnosis& diagnosis, const std::string& name)
{
    for (const DiagnosisCheck& check : diagnosis.checks)
        if (check.check == name)
            return check;
    ADD_FAILURE() << "no check named " << name;
    static const DiagnosisCheck none;
    return none;
}
