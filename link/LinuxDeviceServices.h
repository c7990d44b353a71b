// Device identity on Linux: the device path of a MIDI port, the friendly name of a device path
// and the HID interface of the same USB device, worked out from RtMidi's port names, the ALSA
// sequencer's client information, JACK's port aliases and sysfs.
//
// Device paths:
//   ALSA port of a sound card on USB   canonical sysfs path of the USB device
//   ALSA port of another sound card    canonical sysfs path of the card's device
//   ALSA port of a program             "alsa-client:" + the client's name
//   JACK port of a bridge client       "jack:" + the client's name + ":" + the device's name as
//                                      the bridge writes it (see JackBridgeDevice)
//   other JACK port                    "jack:" + the JACK client's name
//   anything else                      empty
// The friendly name of a path is the device's name in it: the product, the card, the ALSA or JACK
// client, or the device part behind a bridge.
#pragma once

#include "link/AlsaClientInfo.h"
#include "link/JackPortAliases.h"

#include <memory>
#include <string>

extern const char* const ALSA_CLIENT_PATH_PREFIX; // "alsa-client:"
extern const char* const JACK_PATH_PREFIX;        // "jack:"

// The MIDI API that reported a port name.
enum class MidiBackend
{
    Alsa,
    Jack,
    Other,
};

// RtMidi names an ALSA port "<client name>:<port name> <client>:<port>". False when the name does
// not end in the two numbers.
bool ParseAlsaPortName(const std::string& portName, int& client, int& port);

// The client part of a JACK port name "<client>:<port>"; empty when there is no ':'.
std::string JackClientName(const std::string& portName);

// Bridge clients carry the ports of many devices, and say in each port's name or aliases which
// device it leads to:
//   a2j          (a2jmidid)     "a2j:<device> [<id>] (capture): <port>", "... (playback): ...";
//                               without " [<id>]" when a2jmidid runs with unique names off
//   system       (jackd's own   aliases "alsa_pcm:<device>/midi_capture_<n>" and
//                 ALSA MIDI)    "<device>:midi/capture_<n>" (-X seq), or
//                               "system:<card>-<dev> <device> <sub> in" (-X raw)
//   Midi-Bridge  (PipeWire)     "Midi-Bridge:<device>:(capture_<n>) <port>"
// The ALSA client number a2jmidid adds is left out, as are the card and device numbers of the raw
// driver: they follow the order devices were plugged in, the device's name does not.
// Returns false for a port of any other client. For a bridge's port, `device` is the device part,
// empty when neither the name nor an alias has the bridge's form.
bool JackBridgeDevice(const std::string& portName, JackPortAliases& aliases, std::string& device);

class LinuxDeviceServices
{
public:
    // sysfsRoot is "/sys" on a running system; tests point it at a tree of their own.
    explicit LinuxDeviceServices(const std::string& sysfsRoot = "/sys");

    // Device path of a port from the name the backend gives it; empty when there is none.
    // `clients` is asked about ALSA ports only, `aliases` about the ports of JACK's "system".
    std::string GetPortDevicePath(MidiBackend backend, const std::string& portName,
                                  AlsaClientInfo& clients, JackPortAliases& aliases) const;

    // Device path of sound card `card`; empty when sysfs does not show it.
    std::string CardDevicePath(int card) const;

    // Human-readable name of the device behind a device path; empty when there is none.
    std::string GetFriendlyName(const std::string& devicePath) const;

    // "/dev/hidrawN" of the USB device at a sysfs device path; empty when it has no HID interface
    // or the path is not a USB device in this sysfs.
    std::string FindHidPath(const std::string& devicePath) const;

private:
    bool IsSysfsDevice(const std::string& devicePath) const;
    std::string LookUpCardDevicePath(int card) const;

    std::string root;    // as given, without a trailing '/'
    std::string devices; // canonical "<root>/devices/"
    // Each card's device path as last worked out, with the target of the card's class link then:
    // a link that still leads to the same folder leads to the same device (shared by copies).
    struct KnownCards;
    std::shared_ptr<KnownCards> known;
};
