// The way to the controller's output port, kept between uploads.
//
// One output object (one client of the MIDI system) lives as long as the link. Before every send
// the controller is looked up by its identity through that object's own port list, so a
// controller that moved to another port or was replaced is still found; the open port is kept
// while the lookup finds the same port, and reopened otherwise. A failed attempt drops the
// object, and the next attempt starts from the beginning with a new one. While no controller is
// stored no object is made at all.
//
// The link logs nothing: the caller turns the result into its own messages.
#pragma once

#include "link/MidiSystem.h"
#include "store/FileLock.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Whether (name, path) is the identity of "no controller": no path, and the name empty or the
// stored default "Null".
bool IsNoController(const std::string& name, const std::string& path);

struct LinkResult
{
    enum class Status
    {
        Sent,       // every message was handed to the MIDI system
        NotFound,   // no port has this identity (or none is stored)
        SendFailed, // every attempt failed
    };
    Status status = Status::NotFound;
    // NotFound: the MIDI library's error when the lookup itself failed, otherwise empty.
    // SendFailed: the library's error text of the last attempt.
    std::string error;

    bool sent() const { return status == Status::Sent; }
};

// Programming one controller, by any program of this project, one at a time: a lock file per
// controller in the user's private runtime folder. Held for a whole upload and store command, so
// that nothing another program sends comes between them, and until what was sent has been
// carried to the controller (not while an idle client is merely kept open).
// Taking it again in a process that holds it only counts (the window's store command sends an
// upload first); it is released when the last guard goes.
class ControllerLock
{
public:
    static constexpr std::chrono::milliseconds WAIT{10000};

    // Waits up to `wait` for the lock of the controller with this identity. Null when another
    // program held it all that time (`failure` then says so). Where no private runtime folder can
    // be had, nothing can be shared, and the guard is given without a lock.
    static std::unique_ptr<ControllerLock> Take(const std::string& name, const std::string& path,
                                                std::string& failure,
                                                std::chrono::milliseconds wait = WAIT);
    ~ControllerLock();
    ControllerLock(const ControllerLock&) = delete;
    ControllerLock& operator=(const ControllerLock&) = delete;

    // The lock file of the controller with this identity; empty when there is no folder for it.
    static std::string PathFor(const std::string& name, const std::string& path);

private:
    explicit ControllerLock(std::unique_ptr<FileLock> held) : held(std::move(held)) {}
    std::unique_ptr<FileLock> held;
};

class ControllerLink
{
public:
    enum class RetryPause
    {
        None,
        After10ms // wait 10 ms after a failed attempt
    };
    static constexpr int ATTEMPTS = 3;

    // `midi` must outlive the link.
    explicit ControllerLink(MidiSystem& midi);
    ~ControllerLink();
    ControllerLink(const ControllerLink&) = delete;
    ControllerLink& operator=(const ControllerLink&) = delete;

    // Sends the messages to the controller with this identity, in up to ATTEMPTS attempts, each
    // from the beginning. Waits 10 ms after opening a port.
    LinkResult send(const std::string& name, const std::string& path,
                    const std::vector<std::vector<unsigned char>>& messages,
                    RetryPause pause = RetryPause::After10ms);

    // The output object the link keeps, or null when it holds none. Port scans of the output
    // direction may go through it instead of a new client; a library error there should be
    // followed by drop().
    MidiOutput* output() { return out.get(); }
    // Makes the output object when there is none (may throw the library's error).
    MidiOutput& ensureOutput();
    // Waits until what was sent has left this program for the controller. A store command is
    // only reported done after this.
    void waitUntilSent();
    // How long what was sent last is still on its way to the controller (zero once it arrived).
    std::chrono::milliseconds carryTime()
    {
        return out ? out->carryTime() : std::chrono::milliseconds(0);
    }
    // Closes the port (once what was sent has left) and lets the object go.
    void drop();
    // The same without waiting: the object is closed on a thread of its own (closing a client
    // waits for the MIDI system, and the output drains first). A client kept open costs a
    // wake-up every period of a JACK server, so an idle caller lets it go.
    void release();
    // Whether a port is open, and its name.
    bool hasOpenPort() const { return portOpen; }
    const std::string& openPortName() const { return openName; }

private:
    // Waits for a release still under way.
    void joinRelease();

    MidiSystem& midi;
    std::unique_ptr<MidiOutput> out;
    std::thread releasing;
    bool portOpen = false;
    std::string openName;
};
