/*
 * Keeps a set of MIDI inputs open and hands their selecting messages from the MIDI library's
 * threads to one that takes them. Open and Refresh both ask Wanted which ports to follow and
 * OpenPort to attach them: Open reports what is wrong by throwing, while Refresh carries on with
 * what it can get. OnMidiInput filters and queues into the inbox, which Take empties. The inbox
 * has a mutex but the list of inputs has none, so calls that open, close or list ports must not
 * overlap.
 */
#include "session/FollowInputs.h"

#include "link/PortDiscovery.h"
#include "presets/SetList.h"

#include <algorithm>

const char* const FOLLOW_CLIENT_NAME = "RtMidi Follow Client";
const char* const FOLLOW_PORT_NAME = "RtMidi Follow";

namespace {
bool BeginsWith(const std::string& text, const std::string& prefix)
{
    // An empty prefix matches nothing, so an empty name can't select every device. A text shorter
    // than the prefix compares unequal.
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

FollowInputs::FollowInputs(MidiSystem& midi, std::string controllerName, std::string controllerPath,
                           std::string from)
    : midi(midi), controllerName(std::move(controllerName)),
      controllerPath(std::move(controllerPath)), from(std::move(from))
{
}

FollowInputs::~FollowInputs()
{
    // The callbacks hold a pointer to the inbox, so they are cancelled while it still exists.
    for (Port& port : inputs)
        Close(port);
}

void FollowInputs::SetWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(inbox.mutex);
    inbox.wake = std::move(wake);
}

void FollowInputs::OnMidiInput(double, std::vector<unsigned char>* message, void* user)
{
    auto* box = static_cast<Inbox*>(user);
    SelectMessage selecting;
    // The decoded result serves only as a filter; the raw bytes are what is queued.
    if (!box || !message || !SelectMessageOf(message->data(), message->size(), selecting))
        return;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(box->mutex);
        // A full queue keeps its oldest messages: with 256 waiting, the next one is dropped and
        // wakes nobody.
        if (box->messages.size() >= QUEUE_LIMIT)
            return;
        box->messages.push_back(*message);
        // Copied under the lock but called after it is released, so a wake function that calls
        // Take or SetWake doesn't deadlock on the mutex.
        wake = box->wake;
    }
    box->arrived.notify_one();
    if (wake)
        wake();
}

std::vector<std::vector<unsigned char>> FollowInputs::Take(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(inbox.mutex);
    // The condition is tested before waiting, so messages already queued return at once, and a
    // spurious wakeup doesn't end the wait. After a timeout the result is empty.
    inbox.arrived.wait_for(lock, timeout, [this] { return !inbox.messages.empty(); });
    std::vector<std::vector<unsigned char>> taken(inbox.messages.begin(), inbox.messages.end());
    inbox.messages.clear();
    return taken;
}

std::vector<std::string> FollowInputs::Wanted(bool strict)
{
    std::unique_ptr<PortScan> scan = midi.scan(PortDirection::Input, FOLLOW_CLIENT_NAME);
    const int controller = LookupPort(midi, *scan, controllerName, controllerPath);
    struct Candidate
    {
        std::string port, device, path;
        bool controller;
    };
    std::vector<Candidate> candidates;
    const unsigned count = scan->count();
    for (unsigned k = 0; k < count; ++k) {
        Candidate candidate;
        candidate.port = scan->name(k);
        candidate.path = scan->devicePath(k);
        candidate.device =
            candidate.path.empty() ? std::string() : midi.friendlyName(candidate.path);
        if (candidate.device.empty())
            candidate.device = PortLabel(candidate.port);
        // What this project's programs send to controllers selects nothing.
        if (BeginsWith(PortLabel(candidate.port), OUTPUT_CLIENT_NAME))
            continue;
        // The lookup yields one port, but a controller may have several; the shared device path
        // marks the others. Without the test for an empty path, an unknown controller path would
        // match every port that has no path either.
        candidate.controller =
            int(k) == controller || (!controllerPath.empty() && candidate.path == controllerPath);
        candidates.push_back(candidate);
    }
    std::vector<std::string> wanted;
    // With no device named, strict makes no difference: having no ports to follow is not an error.
    if (from.empty()) {
        for (const Candidate& candidate : candidates)
            if (!candidate.controller)
                wanted.push_back(candidate.port);
        return wanted;
    }
    // The device named: by its whole name, path or port first, else by the beginning of its name.
    std::vector<const Candidate*> matches;
    for (const Candidate& candidate : candidates)
        if (candidate.device == from || candidate.port == from ||
            (!candidate.path.empty() && candidate.path == from))
            matches.push_back(&candidate);
    // Beginnings count only when nothing matched exactly. With devices "Pad" and "Pad Pro", "Pad"
    // picks the first alone, while "Pa" matches both.
    if (matches.empty())
        for (const Candidate& candidate : candidates)
            if (BeginsWith(candidate.device, from))
                matches.push_back(&candidate);
    // Ambiguity is judged by device names, not ports: a device with two input ports counts once,
    // and both are followed.
    std::vector<std::string> devices;
    for (const Candidate* match : matches) {
        if (std::find(devices.begin(), devices.end(), match->device) == devices.end())
            devices.push_back(match->device);
        // In strict mode this comes before the ambiguity test below, so a beginning shared by the
        // controller and another device is reported as the controller.
        if (match->controller) {
            if (strict)
                throw FollowInputError(FollowInputError::Reason::Controller,
                                       "\"" + from +
                                           "\" is the controller itself, whose "
                                           "messages never select");
            continue;
        }
        wanted.push_back(match->port);
    }
    if (strict && devices.size() > 1) {
        std::string names;
        for (const std::string& device : devices)
            names += (names.empty() ? "" : ", ") + device;
        throw FollowInputError(FollowInputError::Reason::Ambiguous,
                               "\"" + from + "\" names several MIDI inputs (" + names +
                                   "); give the whole name");
    }
    if (strict && wanted.empty())
        throw FollowInputError(FollowInputError::Reason::NotFound,
                               "MIDI input \"" + from + "\" not found");
    return wanted;
}

bool FollowInputs::OpenPort(const std::string& port)
{
    std::unique_ptr<MidiInput> input = midi.makeInput(FOLLOW_CLIENT_NAME, INPUT_QUEUE_SIZE);
    // The port's number as this input object sees the ports.
    PortScan& ports = input->ports();
    // Ports are found again by name, because numbers from the earlier scan may have shifted if a
    // device came or went.
    const unsigned count = ports.count();
    for (unsigned k = 0; k < count; ++k) {
        if (ports.name(k) != port)
            continue;
        // Set before opening, so that the first message already reaches the inbox.
        input->setCallback(&FollowInputs::OnMidiInput, &inbox);
        try {
            input->openPort(k, FOLLOW_PORT_NAME);
        } catch (...) {
            input->cancelCallback();
            throw;
        }
        inputs.push_back({port, std::move(input)});
        return true;
    }
    return false;
}

void FollowInputs::Open()
{
    std::vector<std::string> wanted;
    try {
        // FollowInputError is itself a std::exception, so it must be caught first; otherwise a
        // wrong name would be reported as a missing MIDI system.
        wanted = Wanted(true);
    } catch (const FollowInputError&) {
        throw;
    } catch (const std::exception& e) {
        throw FollowInputError(FollowInputError::Reason::NoMidi,
                               std::string("no MIDI system: ") + e.what());
    }
    for (const std::string& port : wanted) {
        try {
            OpenPort(port);
        } catch (const std::exception& e) {
            // One input that cannot be read (another program may hold it) leaves the others.
            if (!from.empty())
                throw FollowInputError(FollowInputError::Reason::Unreadable,
                                       "cannot read MIDI input \"" + port + "\": " + e.what());
        }
    }
}

bool FollowInputs::Refresh()
{
    std::vector<std::string> wanted;
    try {
        wanted = Wanted(false);
    } catch (const std::exception&) {
        // A failed scan says nothing about which ports went, so the open inputs stay as they are.
        return false;
    }
    bool changed = false;
    for (auto it = inputs.begin(); it != inputs.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->port) == wanted.end()) {
            Close(*it);
            it = inputs.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    std::vector<std::string> opened = OpenPorts();
    for (const std::string& port : wanted) {
        if (std::find(opened.begin(), opened.end(), port) != opened.end())
            continue;
        try {
            // OpenPort stands first because || would skip it once changed is true, leaving later
            // ports unopened.
            changed = OpenPort(port) || changed;
        } catch (const std::exception&) {
            // Tried again at the next look.
        }
    }
    return changed;
}

std::vector<std::string> FollowInputs::OpenPorts() const
{
    std::vector<std::string> ports;
    for (const Port& port : inputs)
        ports.push_back(port.port);
    return ports;
}

void FollowInputs::Close(Port& port)
{
    if (!port.input)
        return;
    // The callback goes before the port, so nothing is queued during closing. A failure to close
    // is swallowed, since the destructor comes through here too.
    port.input->cancelCallback();
    try {
        port.input->closePort();
    } catch (const std::exception&) {
    }
    port.input.reset();
}
