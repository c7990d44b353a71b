/*
 * Stands in for the MIDI system, with one FakeMidiSystem holding the port lists, the failures to
 * inject, the records and the listeners. The scans, outputs, inputs and watches it makes keep a
 * reference to it, so it must outlive them. Outputs write to its session records, while deliver
 * and announcePorts drive the callbacks that inputs and watches registered. inputMutex guards
 * those callbacks and the input's open flag, so another thread can deliver messages.
 */
#include "support/FakeMidiSystem.h"

#include <stdexcept>

namespace {
// Holds a reference to the port list, not a copy, so ports the test adds or removes show up in an
// existing scan.
class FakeScan : public PortScan
{
public:
    FakeScan(FakeMidiSystem& system, std::vector<FakePort>& ports) : system(system), ports(ports) {}
    unsigned count() override { return static_cast<unsigned>(ports.size()); }
    std::string name(unsigned port) override
    {
        // With scanFailAfter at 2, ports 0 and 1 give their names and port 2 throws. The count and
        // the device paths are unaffected.
        if (system.scanFailAfter >= 0 && port >= static_cast<unsigned>(system.scanFailAfter))
            throw std::runtime_error("fake: port enumeration failed");
        return ports.at(port).name;
    }
    std::string devicePath(unsigned port) override { return ports.at(port).path; }

private:
    FakeMidiSystem& system;
    std::vector<FakePort>& ports;
};

class FakeOutput : public MidiOutput
{
public:
    explicit FakeOutput(FakeMidiSystem& system) : system(system), scan(system, system.outputs)
    {
        ++system.outputsMade;
        ++system.outputsAlive;
    }
    ~FakeOutput() override { --system.outputsAlive; }
    PortScan& ports() override { return scan; }
    void openPort(unsigned port, const std::string&) override
    {
        // An injected failure comes before the range check and uses up one of the count, so with a
        // count of 1 the first call throws and the next can succeed.
        if (system.outputOpenFailures > 0) {
            --system.outputOpenFailures;
            throw std::runtime_error("fake: error opening output port");
        }
        if (port >= system.outputs.size())
            throw std::runtime_error("fake: no such output port");
        // Each successful open starts a record of its own. The output keeps an index, not a
        // pointer, because the vector may move its elements as it grows.
        system.sessions.push_back({static_cast<int>(port), {}});
        session = system.sessions.size() - 1;
        this->port = static_cast<int>(port);
    }
    // Needs an earlier openPort and adds no record: later messages go on in the same session.
    void reconnect(unsigned port) override
    {
        if (session == npos || port >= system.outputs.size())
            throw std::runtime_error("fake: reconnect without a port open");
        ++system.reconnects;
    }
    void sendMessage(const std::vector<unsigned char>& message) override
    {
        if (session == npos)
            throw std::runtime_error("fake: port not open");
        // Checked after the open test, so sending on a closed port does not use up an injected
        // failure. A failed message is not recorded.
        if (system.sendFailures > 0) {
            --system.sendFailures;
            throw std::runtime_error("fake: error sending message");
        }
        if (session >= system.sessions.size()) {
            // The test cleared the records while this port stayed open: a new record.
            system.sessions.push_back({port, {}});
            session = system.sessions.size() - 1;
        }
        system.sessions[session].messages.push_back(message);
        sent = true;
    }
    // Zero until a first message has gone out, then whatever carry holds at the time of the call.
    std::chrono::milliseconds carryTime() override
    {
        return sent ? system.carry : std::chrono::milliseconds(0);
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    FakeMidiSystem& system;
    FakeScan scan;
    size_t session = npos;
    int port = -1;
    bool sent = false;
};
} // namespace

// Outside the unnamed namespace because the header befriends the global FakeInput, which needs the
// private listener fields. Those fields exist once per system, not per input, so tests should keep
// one input alive at a time.
class FakeInput : public MidiInput
{
public:
    explicit FakeInput(FakeMidiSystem& system) : system(system), scan(system, system.inputs)
    {
        ++system.inputsMade;
    }
    ~FakeInput() override
    {
        // The lock makes destruction wait for a callback that is still running on another thread;
        // after it, deliver finds no callback and returns false.
        std::lock_guard<std::mutex> lock(system.inputMutex);
        system.inputIsOpen = false;
        system.callback = nullptr;
        system.portsChanged = nullptr;
    }
    PortScan& ports() override
    {
        ++system.inputListings;
        return scan;
    }
    MidiBackend backend() const override { return system.inputBackend; }
    void reconnect(unsigned port) override
    {
        if (port >= system.inputs.size())
            throw std::runtime_error("fake: no such input port");
        ++system.inputReconnects;
    }
    void openPort(unsigned port, const std::string&) override
    {
        if (system.inputOpenFailures > 0) {
            --system.inputOpenFailures;
            throw std::runtime_error("fake: error opening input port");
        }
        if (port >= system.inputs.size())
            throw std::runtime_error("fake: no such input port");
        // The port number is only checked, not stored: deliver reaches the open input whichever
        // port was chosen.
        std::lock_guard<std::mutex> lock(system.inputMutex);
        system.inputIsOpen = true;
        ++system.inputOpens;
    }
    void closePort() override
    {
        std::lock_guard<std::mutex> lock(system.inputMutex);
        // Closing a closed port is not counted. The callback stays set, so delivery resumes after
        // a new openPort.
        if (system.inputIsOpen)
            ++system.inputCloses;
        system.inputIsOpen = false;
    }
    void setCallback(Callback cb, void* userData) override
    {
        std::lock_guard<std::mutex> lock(system.inputMutex);
        system.callback = cb;
        system.callbackData = userData;
    }
    void cancelCallback() override
    {
        std::lock_guard<std::mutex> lock(system.inputMutex);
        system.callback = nullptr;
    }
    void setPortsChanged(PortsChanged changed, void* data) override
    {
        std::lock_guard<std::mutex> lock(system.inputMutex);
        // A null listener is how announcesPorts learns that nothing will be announced, so a test
        // must set inputAnnouncesPorts before this call.
        system.portsChanged = system.inputAnnouncesPorts ? changed : nullptr;
        system.portsChangedData = data;
    }
    bool announcesPorts() const override
    {
        std::lock_guard<std::mutex> lock(system.inputMutex);
        return system.portsChanged != nullptr;
    }

private:
    FakeMidiSystem& system;
    FakeScan scan;
};

std::unique_ptr<PortScan> FakeMidiSystem::scan(PortDirection direction, const std::string&)
{
    // Counted before the error is thrown, so failed attempts are included.
    ++scansMade;
    if (!scanError.empty())
        throw std::runtime_error(scanError);
    return std::make_unique<FakeScan>(*this, direction == PortDirection::Input ? inputs : outputs);
}

std::unique_ptr<MidiOutput> FakeMidiSystem::makeOutput(const std::string&)
{
    // Outputs share scanError with scans, whereas inputs fail through inputCreateError.
    if (!scanError.empty())
        throw std::runtime_error(scanError);
    return std::make_unique<FakeOutput>(*this);
}

std::unique_ptr<MidiInput> FakeMidiSystem::makeInput(const std::string&, unsigned)
{
    if (!inputCreateError.empty())
        throw std::runtime_error(inputCreateError);
    return std::make_unique<FakeInput>(*this);
}

// An unknown device path gives an empty string, as in hidPath.
std::string FakeMidiSystem::friendlyName(const std::string& devicePath)
{
    auto it = friendlyNames.find(devicePath);
    return it == friendlyNames.end() ? std::string() : it->second;
}

std::string FakeMidiSystem::hidPath(const std::string& devicePath)
{
    auto it = hidPaths.find(devicePath);
    return it == hidPaths.end() ? std::string() : it->second;
}

// The callback runs on the calling thread with inputMutex held. It must not call back into methods
// that take the lock, such as closePort, cancelCallback or inputOpen, as the mutex is not
// recursive.
bool FakeMidiSystem::deliver(const std::vector<unsigned char>& message)
{
    std::lock_guard<std::mutex> lock(inputMutex);
    if (!inputIsOpen || !callback)
        return false;
    // The callback takes a pointer to a changeable vector, so it gets a copy that lives until it
    // returns.
    std::vector<unsigned char> copy = message;
    callback(0.0, &copy, callbackData);
    return true;
}

// Both listeners run under the lock, so the rule for deliver's callback holds for them too. One
// listener is enough for a true result.
bool FakeMidiSystem::announcePorts()
{
    std::lock_guard<std::mutex> lock(inputMutex);
    if (portsChanged)
        portsChanged(portsChangedData);
    if (watchChanged)
        watchChanged(watchChangedData);
    return portsChanged || watchChanged;
}

// Global for the same reason as FakeInput. Destroying the watch waits for a running announcement
// and then clears the listener.
class FakePortWatch : public PortWatch
{
public:
    explicit FakePortWatch(FakeMidiSystem& system) : system(system) {}
    ~FakePortWatch() override
    {
        std::lock_guard<std::mutex> lock(system.inputMutex);
        system.watchChanged = nullptr;
        system.watchChangedData = nullptr;
    }
    bool listening() const override { return system.watchListening.load(); }

private:
    FakeMidiSystem& system;
};

std::unique_ptr<PortWatch> FakeMidiSystem::watchPorts(MidiInput::PortsChanged changed,
                                                      void* userData)
{
    // A null result means no watch is available, and it is not counted in watchesMade.
    if (!watchAnnouncesPorts)
        return nullptr;
    ++watchesMade;
    std::lock_guard<std::mutex> lock(inputMutex);
    // There is one slot for a watch listener, so a second watch replaces the first one's.
    watchChanged = changed;
    watchChangedData = userData;
    return std::make_unique<FakePortWatch>(*this);
}

bool FakeMidiSystem::inputOpen() const
{
    std::lock_guard<std::mutex> lock(inputMutex);
    return inputIsOpen;
}

// Ordered by session, not by time: if the first output sends A, the second B and the first C, the
// result is A, C, B.
std::vector<std::vector<unsigned char>> FakeMidiSystem::allSent() const
{
    std::vector<std::vector<unsigned char>> all;
    for (const auto& s : sessions)
        all.insert(all.end(), s.messages.begin(), s.messages.end());
    return all;
}
