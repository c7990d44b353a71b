// The virtual controller's MIDI client: one client named like the controller, with one input and
// one output port, as a USB controller shows itself. RtMidi makes one client per port object, so
// the client is built on the JACK and ALSA sequencer libraries directly.
#pragma once

#include "ControllerState.h"

#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace vctrl {

class MidiTransport
{
public:
    virtual ~MidiTransport() = default;

    virtual const char* api() const = 0; // "jack", "alsa" or "gadget"
    // Full names of the ports, as other programs list them.
    virtual std::string inputPortName() const = 0;
    virtual std::string outputPortName() const = 0;

    // Descriptors to wait on (readable when messages arrived); they stay valid while the
    // transport lives.
    virtual std::vector<pollfd> pollDescriptors() = 0;
    // Appends the complete messages received so far to `messages`, and problems that did not
    // stop the transport (messages lost to a full buffer) to `warnings`. Returns false when the
    // transport has failed for good (server gone); `error` then says why.
    virtual bool receive(std::vector<Bytes>& messages, std::vector<std::string>& warnings,
                         std::string& error) = 0;
    // Queues one message on the output port.
    virtual bool send(const Bytes& message, std::string& error) = 0;

    // Behind a bridge: full names of the second device's ports, and the messages that arrived at
    // its input since the last call (collected while receive runs). Empty otherwise.
    virtual std::string otherInputPortName() const { return {}; }
    virtual std::string otherOutputPortName() const { return {}; }
    virtual std::vector<Bytes> takeOtherDeviceMessages() { return {}; }

    // As a USB gadget: the HID function's device node (empty without one), how soon to call
    // receive again while the device side is gone (-1: only when a descriptor is ready), and
    // the value of each reading sent, which the HID sensor query reports.
    virtual std::string hidNode() const { return {}; }
    virtual int wakeAfterMs() const { return -1; }
    virtual void noteReading(int /*sensor*/, int /*value*/) {}
};

// Connects to a running JACK server (never starts one). Null with `error` on failure, for
// instance when no server answers or another client already has the name.
std::unique_ptr<MidiTransport> OpenJackTransport(const std::string& clientName, std::string& error);
// The same controller behind the ALSA-to-JACK bridge: its ports belong to the client "a2j" and
// are named as a2jmidid names a USB device's ports, "<name> [24] (playback): <name> MIDI 1" (in)
// and "... (capture): ..." (out), after the two ports of a second device, `otherDevice` [20],
// whose input keeps what it receives.
std::unique_ptr<MidiTransport> OpenBridgedJackTransport(const std::string& controllerName,
                                                        const std::string& otherDevice,
                                                        std::string& error);
// The device side of the configfs gadget in `gadgetDir` (/sys/kernel/config/usb_gadget/NAME):
// its MIDI function's rawmidi card and its HID function's /dev/hidgN, if it has one.
std::unique_ptr<MidiTransport> OpenGadgetTransport(const std::string& gadgetDir,
                                                   std::string& error);
// Opens the ALSA sequencer. Null with `error` on failure (no /dev/snd/seq, for one).
std::unique_ptr<MidiTransport> OpenAlsaTransport(const std::string& clientName, std::string& error);

} // namespace vctrl
