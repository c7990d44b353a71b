// Device identity on Linux: the device path of a MIDI port, the friendly name of a device path
// and the HID interface of the same USB device, worked out from RtMidi's port names, the ALSA
// sequencer's client information and sysfs.
//
// Device paths:
//   ALSA port of a sound card on USB   canonical sysfs path of the USB device
//   ALSA port of another sound card    canonical sysfs path of the card's device
//   ALSA port of a program             "alsa-client:" + the client's name
//   JACK port                          "jack:" + the JACK client's name
//   anything else                      empty
#pragma once

#include "link/AlsaClientInfo.h"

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

class LinuxDeviceServices
{
public:
    // sysfsRoot is "/sys" on a running system; tests point it at a tree of their own.
    explicit LinuxDeviceServices(const std::string& sysfsRoot = "/sys");

    // Device path of a port from the name the backend gives it; empty when there is none.
    std::string GetPortDevicePath(MidiBackend backend, const std::string& portName,
                                  AlsaClientInfo& clients) const;

    // Device path of sound card `card`; empty when sysfs does not show it.
    std::string CardDevicePath(int card) const;

    // Human-readable name of the device behind a device path; empty when there is none.
    std::string GetFriendlyName(const std::string& devicePath) const;

    // "/dev/hidrawN" of the USB device at a sysfs device path; empty when it has no HID interface
    // or the path is not a USB device in this sysfs.
    std::string FindHidPath(const std::string& devicePath) const;

private:
    bool IsSysfsDevice(const std::string& devicePath) const;

    std::string root;    // as given, without a trailing '/'
    std::string devices; // canonical "<root>/devices/"
};
