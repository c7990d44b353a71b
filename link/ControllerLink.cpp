/*
 * Sends messages to a controller found by name and device path, and provides the lock that keeps
 * programs from using one controller together. One output client is kept between sends; the port
 * is looked up again on each attempt, and after a failed send the client is dropped so that the
 * next attempt starts afresh. The client, the open flag and the open port's name describe one
 * state and are reset together. Releasing closes the client on a background thread, which is
 * joined before a new client is made.
 */
#include "link/ControllerLink.h"

#include "link/PortDiscovery.h"
#include "store/FileLock.h"
#include "store/RuntimeFolder.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>

namespace {
void Pause10ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
} // namespace

namespace {
std::string LockName(const std::string& name, const std::string& path)
{
    // The device path names the controller where the system gives one; the name otherwise.
    const std::string& identity = path.empty() ? name : path;
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    // The bytes are taken as unsigned: a negative char would be sign-extended and change the upper
    // bits of the hash too.
    for (unsigned char c : identity) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The text has a fixed length of 15 + 16 + 5 = 36 characters, since the hash is padded with
    // zeros, so it fits with its terminator.
    char text[64];
    std::snprintf(text, sizeof text, "mvl-controller-%016llx.lock",
                  static_cast<unsigned long long>(hash));
    return text;
}
} // namespace

// An empty result means there is no folder to put a lock file in.
std::string ControllerLock::PathFor(const std::string& name, const std::string& path)
{
    const std::string lockName = LockName(name, path);
    const wxString folder = PrivateRuntimeFolder(lockName);
    if (folder.empty())
        return std::string();
    return std::string(folder.utf8_str()) + "/" + lockName;
}

std::unique_ptr<ControllerLock> ControllerLock::Take(const std::string& name,
                                                     const std::string& path, std::string& failure,
                                                     std::chrono::milliseconds wait)
{
    const std::string file = PathFor(name, path);
    // Without a lock file the caller still gets an object, one that holds nothing, so work goes on
    // unlocked. Null is returned only when taking an existing path's lock failed, and only then is
    // `failure` set.
    if (file.empty())
        return std::unique_ptr<ControllerLock>(new ControllerLock(FileLock::Nothing()));
    std::string why;
    FileLock::Failure kind = FileLock::Failure::None;
    std::unique_ptr<FileLock> lock = FileLock::Take(file, wait, why, &kind);
    if (!lock) {
        failure = kind == FileLock::Failure::HeldElsewhere
                      ? "another program is programming the controller"
                      : "cannot lock the controller: " + why;
        return nullptr;
    }
    return std::unique_ptr<ControllerLock>(new ControllerLock(std::move(lock)));
}

ControllerLock::~ControllerLock() = default;

// A device path is enough to count as a controller, even when the name is empty or "Null".
bool IsNoController(const std::string& name, const std::string& path)
{
    return path.empty() && (name.empty() || name == "Null");
}

ControllerLink::ControllerLink(MidiSystem& midi) : midi(midi) {}

// A std::thread destroyed while joinable ends the program, so a close still running is waited for.
ControllerLink::~ControllerLink()
{
    joinRelease();
}

void ControllerLink::joinRelease()
{
    if (releasing.joinable())
        releasing.join();
}

// Gives up the client without making the caller wait for its close. The link counts as closed at
// once, before the thread has finished.
void ControllerLink::release()
{
    if (!out)
        return;
    // An earlier close must be joined first: assigning to a thread that is still joinable would
    // end the program.
    joinRelease();
    std::unique_ptr<MidiOutput> closing = std::move(out);
    portOpen = false;
    openName.clear();
    releasing = std::thread([closing = std::move(closing)]() mutable { closing.reset(); });
}

MidiOutput& ControllerLink::ensureOutput()
{
    if (!out) {
        joinRelease(); // one client at a time
        portOpen = false;
        openName.clear();
        // The state was cleared first, so if this throws the link is simply without a client.
        out = midi.makeOutput(OUTPUT_CLIENT_NAME);
    }
    return *out;
}

void ControllerLink::waitUntilSent()
{
    if (out)
        out->drain();
}

// Closes on the calling thread, unlike release(), so the old client is gone before a new one is
// made.
void ControllerLink::drop()
{
    out.reset();
    portOpen = false;
    openName.clear();
}

LinkResult ControllerLink::send(const std::string& name, const std::string& path,
                                const std::vector<std::vector<unsigned char>>& messages,
                                RetryPause pause)
{
    LinkResult result;
    if (IsNoController(name, path))
        return result; // not found, and no client made to find that out

    // Failures to make the client, open the port or send are tried again. A controller that is not
    // found returns at once.
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            ensureOutput();
        } catch (const std::exception& e) {
            result.status = LinkResult::Status::SendFailed;
            result.error = e.what();
            if (pause == RetryPause::After10ms)
                Pause10ms();
            continue;
        }

        int port = -1;
        std::string portName;
        try {
            // Looked up even when the port is open, because port numbers shift as devices come and
            // go.
            port = LookupPort(midi, out->ports(), name, path);
            if (port >= 0)
                portName = out->ports().name(static_cast<unsigned>(port));
            // The names tell whether it is still the same port. An ALSA name ends in the client
            // number, so a controller that returns as 24:0 instead of 20:0 counts as moved.
            if (port >= 0 && portOpen && portName != openName) {
                // The controller moved: an output object opens one port in its life, so take a
                // fresh one and look again through it, so that the number is surely its own.
                drop();
                ensureOutput();
                port = LookupPort(midi, out->ports(), name, path);
                portName = port >= 0 ? out->ports().name(static_cast<unsigned>(port)) : "";
            }
        } catch (const std::exception& e) {
            // The port list could not be read: as good as not found, like a lookup of its own.
            drop();
            result.status = LinkResult::Status::NotFound;
            result.error = e.what();
            return result;
        }
        if (port < 0) {
            // The controller is gone; a port still open to where it was is of no use.
            if (portOpen)
                drop();
            result.status = LinkResult::Status::NotFound;
            result.error.clear();
            return result;
        }

        try {
            if (!portOpen) {
                out->openPort(static_cast<unsigned>(port), OUTPUT_PORT_NAME);
                // Set only once openPort has returned, and the name with it, for the comparison at
                // the next send.
                portOpen = true;
                openName = portName;
                // The pause follows an opening only; later sends through the open port skip it.
                const std::chrono::milliseconds settle = out->settleTime();
                if (settle.count() > 0)
                    std::this_thread::sleep_for(settle);
            } else {
                out->reconnect(static_cast<unsigned>(port));
            }
            // A later attempt sends the whole batch again from its first message, even if part of
            // it went out before the error.
            out->sendMessages(messages);
            result.status = LinkResult::Status::Sent;
            result.error.clear();
            return result;
        } catch (const std::exception& e) {
            drop();
            result.status = LinkResult::Status::SendFailed;
            result.error = e.what();
            if (pause == RetryPause::After10ms)
                Pause10ms();
        }
    }
    // Reached when no attempt succeeded; the result holds the error of the last one.
    return result;
}
