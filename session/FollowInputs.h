// The MIDI inputs a set list follows: a footswitch, a keyboard, a sequencer's output. By default
// every input port there is, but never the controller's own (its readings must not select) nor
// the ports through which the programs of this project program controllers; or one device named
// by the user. Ports that appear later (a footswitch plugged in during the show) are opened when
// the watch looks again, and ports that went are closed.
//
// The MIDI library's threads only queue the messages that can select (program changes, note-ons,
// control-change presses); the thread that follows takes them.
#pragma once

#include "link/MidiSystem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class FollowInputError : public std::runtime_error
{
public:
    enum class Reason
    {
        NoMidi,     // the MIDI system cannot be reached
        NotFound,   // the input named is not there
        Ambiguous,  // the name begins several inputs' names
        Controller, // the input named is the controller's own
        Unreadable, // the input named cannot be opened
    };
    FollowInputError(Reason reason, const std::string& message)
        : std::runtime_error(message), why(reason)
    {
    }
    Reason reason() const { return why; }

private:
    Reason why;
};

// The client name the inputs give the MIDI library.
extern const char* const FOLLOW_CLIENT_NAME; // "RtMidi Follow Client"
extern const char* const FOLLOW_PORT_NAME;   // "RtMidi Follow"

class FollowInputs
{
public:
    // `controllerName` and `controllerPath`: the controller whose ports are never followed.
    // `from`: a device by the name `mvlctl list --all` shows (or its beginning), its device
    // path or a port's full name; empty: every input.
    FollowInputs(MidiSystem& midi, std::string controllerName, std::string controllerPath,
                 std::string from);
    ~FollowInputs();
    FollowInputs(const FollowInputs&) = delete;
    FollowInputs& operator=(const FollowInputs&) = delete;

    // Opens the inputs there are now. Throws FollowInputError when the MIDI system cannot be
    // reached, or when `from` names nothing, several devices, or the controller itself.
    void Open();
    // Looks again: opens what came, closes what went. Never throws; returns whether anything
    // changed.
    bool Refresh();
    // The full port names now open.
    std::vector<std::string> OpenPorts() const;

    // Called on a MIDI library thread after a message was queued (the window wakes its GUI
    // thread). Set before Open.
    void SetWake(std::function<void()> wake);
    // The messages queued since the last take, waiting up to `timeout` for the first.
    std::vector<std::vector<unsigned char>> Take(std::chrono::milliseconds timeout);

    // At most this many messages wait; more are dropped (a flood is no one's footswitch).
    static constexpr size_t QUEUE_LIMIT = 256;

private:
    struct Inbox
    {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::vector<unsigned char>> messages;
        std::function<void()> wake;
    };
    struct Port
    {
        std::string port;
        std::unique_ptr<MidiInput> input;
    };
    static void OnMidiInput(double, std::vector<unsigned char>* message, void* inbox);
    // The ports to follow among those listed now.
    std::vector<std::string> Wanted(bool strict);
    // Opens the port of this full name; false when it is not there (any more).
    bool OpenPort(const std::string& port);
    void Close(Port& port);

    MidiSystem& midi;
    std::string controllerName;
    std::string controllerPath;
    std::string from;
    Inbox inbox;
    std::vector<Port> inputs;
};
