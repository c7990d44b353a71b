// The MIDI system of a running program: RtMidi objects made by MakeRtMidiIn/MakeRtMidiOut, with
// device identity from the Linux device services.
#pragma once

#include "link/LinuxDeviceServices.h"
#include "link/MidiSystem.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// How long an output on a JACK server with this period waits before what it sent has surely left:
// the process cycle that takes it and the one after, and a little more. When the period is not
// known (zero), long enough for the longest period a server is run with.
std::chrono::microseconds JackDrainTime(std::chrono::microseconds period);

class RtMidiSystem : public MidiSystem
{
public:
    explicit RtMidiSystem(const std::string& sysfsRoot = "/sys");
    ~RtMidiSystem() override;

    void prepare() override;
    std::unique_ptr<PortScan> scan(PortDirection direction, const std::string& clientName) override;
    std::unique_ptr<MidiOutput> makeOutput(const std::string& clientName) override;
    std::unique_ptr<MidiInput> makeInput(const std::string& clientName,
                                         unsigned queueSizeLimit) override;
    // The ALSA sequencer's announce port, or a JACK client's registration callbacks.
    std::unique_ptr<PortWatch> watchPorts(MidiInput::PortsChanged changed,
                                          void* userData) override;
    std::string friendlyName(const std::string& devicePath) override;
    std::string hidPath(const std::string& devicePath) override;

private:
    class JackQuery;
    // Asks the query client whether a JACK port has a connection from one of ours, so that
    // objects reconnect only when they lost it.
    std::function<bool(const std::string&, const std::string&, const std::string&)> Connections();
    LinuxDeviceServices services;
    std::unique_ptr<JackQuery> jack;
    std::thread preparing;
};
