// An in-memory MIDI system: a port list that tests arrange, outputs that record what they were
// sent, and an input whose callback a test can drive from another thread.
#pragma once

#include "link/MidiSystem.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct FakePort
{
    std::string name;
    std::string path;
};

// What one output object did: the port it opened and the messages it sent. An output whose port
// stays open while a test clears the records starts a new record with its next message.
struct FakeOutputSession
{
    int port = -1;
    std::vector<std::vector<unsigned char>> messages;
};

class FakeMidiSystem : public MidiSystem
{
public:
    std::vector<FakePort> inputs;
    std::vector<FakePort> outputs;
    std::map<std::string, std::string> friendlyNames; // device path -> name
    std::map<std::string, std::string> hidPaths;      // device path -> hid path

    // Failure injection.
    std::string scanError;   // non-empty: creating a scan throws this text
    int scanFailAfter = -1;  // >= 0: name(i) throws for i >= this
    std::string inputCreateError; // non-empty: makeInput throws this text
    MidiBackend inputBackend = MidiBackend::Alsa; // what input objects say they read through
    bool inputAnnouncesPorts = false; // input objects hear ports come and go
    bool watchAnnouncesPorts = false; // watchPorts gives a listener
    std::atomic<bool> watchListening{true}; // false: as a JACK server that went away
    int watchesMade = 0;
    int outputOpenFailures = 0;   // the next N output openPort calls throw
    int inputOpenFailures = 0;    // the next N input openPort calls throw
    int sendFailures = 0;         // the next N sendMessage calls throw
    // How long an output says what it sent is still on its way (as a JACK server's periods).
    std::chrono::milliseconds carry{0};

    // Records.
    std::vector<FakeOutputSession> sessions;
    std::atomic<int> outputsMade{0};  // output objects created
    std::atomic<int> outputsAlive{0}; // output objects not yet destroyed (on any thread)
    int reconnects = 0;   // reconnect calls on an open output
    int inputOpens = 0;
    int inputsMade = 0;      // input objects created
    int scansMade = 0;       // scans created (each a client of its own)
    int inputListings = 0;   // port lists asked of an input object
    int inputReconnects = 0; // reconnect calls on an input object
    int inputCloses = 0;

    std::unique_ptr<PortScan> scan(PortDirection direction, const std::string& clientName) override;
    std::unique_ptr<MidiOutput> makeOutput(const std::string& clientName) override;
    std::unique_ptr<MidiInput> makeInput(const std::string& clientName,
                                         unsigned queueSizeLimit) override;
    std::string friendlyName(const std::string& devicePath) override;
    std::string hidPath(const std::string& devicePath) override;
    std::unique_ptr<PortWatch> watchPorts(MidiInput::PortsChanged changed,
                                          void* userData) override;

    // Sends a message as if the open input port received it. Returns false when no input port is
    // open or no callback is set. Safe to call from any thread.
    bool deliver(const std::vector<unsigned char>& message);
    bool inputOpen() const;
    // Tells the input object's listener (where inputAnnouncesPorts) and the port watch's that
    // ports came or went; false when nobody listens.
    bool announcePorts();

    // The messages of every session, in order.
    std::vector<std::vector<unsigned char>> allSent() const;

private:
    friend class FakeInput;
    mutable std::mutex inputMutex;
    bool inputIsOpen = false;
    MidiInput::Callback callback = nullptr;
    void* callbackData = nullptr;
    MidiInput::PortsChanged portsChanged = nullptr;
    void* portsChangedData = nullptr;
    friend class FakePortWatch;
    MidiInput::PortsChanged watchChanged = nullptr;
    void* watchChangedData = nullptr;
};
