// The MIDI system as the controller link sees it: port enumeration with device identity, output
// objects for one operation, and the input object of the monitor. The real implementation uses
// RtMidi and the Linux device services; tests substitute their own.
#pragma once

#include "link/LinuxDeviceServices.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

enum class PortDirection
{
    Input,
    Output
};

// One enumeration of the ports of one direction. Creating it creates a library object, which may
// throw a std::exception; so may each call.
class PortScan
{
public:
    virtual ~PortScan() = default;
    virtual unsigned count() = 0;
    virtual std::string name(unsigned port) = 0;
    // Device path of the port; empty when the platform reports none.
    virtual std::string devicePath(unsigned port) = 0;
};

// An output object. Destroying it closes its port.
class MidiOutput
{
public:
    virtual ~MidiOutput() = default;
    // The output ports as this object sees them. Looking the controller up through the object
    // that then opens the port saves creating a second library client (the slow part of an
    // upload), and the port number is sure to mean the same port to both.
    virtual PortScan& ports() = 0;
    virtual void openPort(unsigned port, const std::string& portName) = 0;
    // With a port open to `port`: makes sure the connection is still there. A device replaced
    // under the same port name (a JACK client that went and came back) has lost it, and sends
    // would go nowhere without an error. Nothing to do where a connection ends with its port's
    // name (ALSA's names carry the client number).
    virtual void reconnect(unsigned /*port*/) {}
    virtual void sendMessage(const std::vector<unsigned char>& message) = 0;
    // Sends the messages in order, as sendMessage each; where the system allows, in fewer hand-
    // overs than one a message. Returns once all have left the program or throws, as
    // sendMessage does, with the first that could not be sent.
    virtual void sendMessages(const std::vector<std::vector<unsigned char>>& messages)
    {
        for (const auto& message : messages)
            sendMessage(message);
    }
    // How long after openPort the connection needs before what is sent reaches the port. A JACK
    // connection takes effect in one of the server's later periods; an ALSA sequencer connection
    // to a device's port is made, and the device opened, before openPort returns.
    virtual std::chrono::milliseconds settleTime() const { return std::chrono::milliseconds(10); }
    // Returns once what was sent has left the program (the object closes its port only after
    // that too). Nothing to wait for where sending hands the message over at once.
    virtual void drain() {}
    // How long what was sent last is still on its way from now: zero where sending hands the
    // message over at once, or once it has left.
    virtual std::chrono::milliseconds carryTime() { return std::chrono::milliseconds(0); }
};

// The monitor's input object. The callback runs on the library's own thread.
class MidiInput
{
public:
    using Callback = void (*)(double timeStamp, std::vector<unsigned char>* message,
                              void* userData);
    virtual ~MidiInput() = default;
    // The input ports as this object sees them, read without disturbing an open port: the
    // connection watch asks it whether the controller's port is still there.
    virtual PortScan& ports() = 0;
    virtual void openPort(unsigned port, const std::string& portName) = 0;
    // As MidiOutput::reconnect, for the open input port.
    virtual void reconnect(unsigned /*port*/) {}
    virtual void closePort() = 0;
    virtual void setCallback(Callback callback, void* userData) = 0;
    // Once this returns, the callback is not running and is not called again, so its user data
    // may go. The callback itself must not call setCallback or cancelCallback.
    virtual void cancelCallback() = 0;
    // The MIDI system the object reads through.
    virtual MidiBackend backend() const { return MidiBackend::Other; }
    // Called, on a thread of the MIDI system's, when ports come or go, where the system announces
    // it; the watch can then look at once instead of waiting for its next turn. Nothing may ask
    // the MIDI system anything from there.
    using PortsChanged = void (*)(void* userData);
    virtual void setPortsChanged(PortsChanged /*changed*/, void* /*userData*/) {}
    // Whether the callback set by setPortsChanged is told of ports coming and going (and of the
    // open port's connection ending), so that nobody needs to look for them by the clock.
    virtual bool announcesPorts() const { return false; }
};

// A listener to the MIDI system's announcements of ports coming and going, kept while monitor
// mode is off so that the controller's presence is heard rather than looked for by the clock.
// Ends when destroyed.
class PortWatch
{
public:
    virtual ~PortWatch() = default;
    // False once the announcements cannot come any more (the server went away).
    virtual bool listening() const { return true; }
};

class MidiSystem
{
public:
    virtual ~MidiSystem() = default;
    // Lets the system start reaching the MIDI server in the background, so that the first scan
    // waits less. Optional; nothing is reported.
    virtual void prepare() {}
    virtual std::unique_ptr<PortScan> scan(PortDirection direction,
                                           const std::string& clientName) = 0;
    virtual std::unique_ptr<MidiOutput> makeOutput(const std::string& clientName) = 0;
    virtual std::unique_ptr<MidiInput> makeInput(const std::string& clientName,
                                                 unsigned queueSizeLimit) = 0;
    // Calls `changed(userData)`, on a thread of the MIDI system's, when ports come or go; as
    // MidiInput::setPortsChanged, nothing may ask the MIDI system anything from there. Ports that
    // the program's own look-ups would make are not announced. Null where the system announces
    // nothing or the listener cannot be opened.
    virtual std::unique_ptr<PortWatch> watchPorts(MidiInput::PortsChanged /*changed*/,
                                                  void* /*userData*/)
    {
        return nullptr;
    }
    // Friendly name of the device that exposes a device path; empty when there is none.
    virtual std::string friendlyName(const std::string& devicePath) = 0;
    // Path of the HID interface of the same physical device; empty when there is none.
    virtual std::string hidPath(const std::string& devicePath) = 0;
};

// RtMidi over ALSA or JACK (see MakeRtMidiIn/MakeRtMidiOut), with device identity from sysfs.
MidiSystem& DefaultMidiSystem();

// Client names the program gives the MIDI library.
extern const char* const INPUT_CLIENT_NAME;  // "RtMidi Input Client"
extern const char* const OUTPUT_CLIENT_NAME; // "RtMidi Output Client"
extern const char* const INPUT_PORT_NAME;    // "RtMidi Input"
extern const char* const OUTPUT_PORT_NAME;   // "RtMidi Output"
constexpr unsigned INPUT_QUEUE_SIZE = 100;
