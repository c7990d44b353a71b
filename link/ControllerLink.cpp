#include "link/ControllerLink.h"

#include "link/PortDiscovery.h"

#include <chrono>
#include <exception>
#include <thread>

namespace {
void Pause10ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
} // namespace

bool IsNoController(const std::string& name, const std::string& path)
{
    return path.empty() && (name.empty() || name == "Null");
}

ControllerLink::ControllerLink(MidiSystem& midi) : midi(midi) {}

ControllerLink::~ControllerLink()
{
    joinRelease();
}

void ControllerLink::joinRelease()
{
    if (releasing.joinable())
        releasing.join();
}

void ControllerLink::release()
{
    if (!out)
        return;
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
        out = midi.makeOutput(OUTPUT_CLIENT_NAME);
    }
    return *out;
}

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
            port = LookupPort(midi, out->ports(), name, path);
            if (port >= 0)
                portName = out->ports().name(static_cast<unsigned>(port));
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
                portOpen = true;
                openName = portName;
                Pause10ms();
            } else {
                out->reconnect(static_cast<unsigned>(port));
            }
            for (const auto& message : messages)
                out->sendMessage(message);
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
    return result;
}
