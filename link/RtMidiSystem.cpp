#include "link/RtMidiSystem.h"

#include "link/MidiApi.h"

#include <RtMidi.h>

#include <chrono>
#include <mutex>
#include <thread>

const char* const INPUT_CLIENT_NAME = "RtMidi Input Client";
const char* const OUTPUT_CLIENT_NAME = "RtMidi Output Client";
const char* const INPUT_PORT_NAME = "RtMidi Input";
const char* const OUTPUT_PORT_NAME = "RtMidi Output";

namespace {
MidiBackend BackendOf(RtMidi::Api api)
{
    switch (api) {
    case RtMidi::LINUX_ALSA:
        return MidiBackend::Alsa;
    case RtMidi::UNIX_JACK:
        return MidiBackend::Jack;
    default:
        return MidiBackend::Other;
    }
}

template <class Midi> class RtPortScan : public PortScan
{
public:
    RtPortScan(std::unique_ptr<Midi> owned, const LinuxDeviceServices& services)
        : owned(std::move(owned)), midi(this->owned.get()), services(services)
    {
    }
    // A scan over a library object that someone else owns.
    RtPortScan(Midi& borrowed, const LinuxDeviceServices& services)
        : midi(&borrowed), services(services)
    {
    }

    unsigned count() override { return midi->getPortCount(); }
    std::string name(unsigned port) override { return midi->getPortName(port); }
    std::string devicePath(unsigned port) override
    {
        const MidiBackend backend = BackendOf(midi->getCurrentApi());
        if (backend == MidiBackend::Alsa && !clients)
            clients = OpenAlsaClientInfo(); // one sequencer connection for the whole scan
        NoClients none;
        return services.GetPortDevicePath(backend, name(port), clients ? *clients : none);
    }

private:
    struct NoClients : AlsaClientInfo
    {
        AlsaClient client(int) override { return {}; }
    };

    std::unique_ptr<Midi> owned;
    Midi* midi;
    const LinuxDeviceServices& services;
    std::unique_ptr<AlsaClientInfo> clients;
};

class RtMidiOutput : public MidiOutput
{
public:
    RtMidiOutput(std::unique_ptr<RtMidiOut> out, const LinuxDeviceServices& services)
        : out(std::move(out)), scan(*this->out, services)
    {
    }
    ~RtMidiOutput() override
    {
        // RtMidi's JACK back end queues messages for the server's process cycle; destroying the
        // object unregisters the port, and whatever the cycle has not taken yet is lost without
        // an error. Give the server a few cycles to take it all.
        if (sent && out->getCurrentApi() == RtMidi::UNIX_JACK)
            std::this_thread::sleep_for(JACK_DRAIN_TIME);
    }
    RtMidiOutput(const RtMidiOutput&) = delete;
    RtMidiOutput& operator=(const RtMidiOutput&) = delete;

    PortScan& ports() override { return scan; }
    void openPort(unsigned port, const std::string& portName) override
    {
        out->openPort(port, portName);
        openName = portName;
    }
    void reconnect(unsigned port) override
    {
        // RtMidi's JACK back end connects its existing port again (a no-op for the server when
        // the connection is there); its ALSA back end would only warn that a port is open.
        if (out->getCurrentApi() == RtMidi::UNIX_JACK)
            out->openPort(port, openName);
    }
    void sendMessage(const std::vector<unsigned char>& message) override
    {
        out->sendMessage(&message);
        sent = true;
    }

private:
    static constexpr std::chrono::milliseconds JACK_DRAIN_TIME{60};
    std::unique_ptr<RtMidiOut> out;
    RtPortScan<RtMidiOut> scan;
    std::string openName;
    bool sent = false;
};

// RtMidi's own cancelCallback races with its input thread, which may be about to call the old
// callback. Here RtMidi always calls Forward, which calls the program's callback under a lock;
// once cancelCallback returns, that callback is not running and will not run again.
class RtMidiInput : public MidiInput
{
public:
    RtMidiInput(std::unique_ptr<RtMidiIn> input, const LinuxDeviceServices& services)
        : in(std::move(input)), scan(*in, services)
    {
        in->setCallback(&Forward, this);
    }
    ~RtMidiInput() override
    {
        cancelCallback();
        in.reset(); // closes the port and ends RtMidi's thread while this object is still whole
    }
    RtMidiInput(const RtMidiInput&) = delete;
    RtMidiInput& operator=(const RtMidiInput&) = delete;

    PortScan& ports() override { return scan; }
    void openPort(unsigned port, const std::string& portName) override
    {
        in->openPort(port, portName);
        openName = portName;
    }
    void reconnect(unsigned port) override
    {
        // See RtMidiOutput::reconnect.
        if (in->getCurrentApi() == RtMidi::UNIX_JACK)
            in->openPort(port, openName);
    }
    void closePort() override { in->closePort(); }
    // The callback must not call setCallback or cancelCallback itself.
    void setCallback(Callback cb, void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = cb;
        userData = data;
    }
    void cancelCallback() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = nullptr;
        userData = nullptr;
    }

private:
    static void Forward(double timeStamp, std::vector<unsigned char>* message, void* self)
    {
        auto* input = static_cast<RtMidiInput*>(self);
        std::lock_guard<std::mutex> lock(input->mutex);
        if (input->callback != nullptr)
            input->callback(timeStamp, message, input->userData);
    }

    std::mutex mutex;
    Callback callback = nullptr;
    void* userData = nullptr;
    std::unique_ptr<RtMidiIn> in;
    RtPortScan<RtMidiIn> scan;
    std::string openName;
};
} // namespace

RtMidiSystem::RtMidiSystem(const std::string& sysfsRoot) : services(sysfsRoot) {}

std::unique_ptr<PortScan> RtMidiSystem::scan(PortDirection direction, const std::string& clientName)
{
    if (direction == PortDirection::Input)
        return std::make_unique<RtPortScan<RtMidiIn>>(MakeRtMidiIn(clientName, INPUT_QUEUE_SIZE),
                                                      services);
    return std::make_unique<RtPortScan<RtMidiOut>>(MakeRtMidiOut(clientName), services);
}

std::unique_ptr<MidiOutput> RtMidiSystem::makeOutput(const std::string& clientName)
{
    return std::make_unique<RtMidiOutput>(MakeRtMidiOut(clientName), services);
}

std::unique_ptr<MidiInput> RtMidiSystem::makeInput(const std::string& clientName,
                                                   unsigned queueSizeLimit)
{
    return std::make_unique<RtMidiInput>(MakeRtMidiIn(clientName, queueSizeLimit), services);
}

std::string RtMidiSystem::friendlyName(const std::string& devicePath)
{
    return services.GetFriendlyName(devicePath);
}

std::string RtMidiSystem::hidPath(const std::string& devicePath)
{
    return services.FindHidPath(devicePath);
}

MidiSystem& DefaultMidiSystem()
{
    static RtMidiSystem system;
    return system;
}
