#include "link/PortDiscovery.h"
#include "store/SafeFile.h"

#include <wx/log.h>
#include <wx/string.h>

#include <exception>

namespace {
constexpr size_t LIBRARY_TEXT_LIMIT = 1024;

// The library's error text, with the port and device names inside it (UTF-8, from anybody)
// escaped and cut as a logged name is, at a length no message of its own reaches.
void LogLibraryError(const char* text)
{
    wxString message = wxString::FromUTF8(text);
    if (message.empty())
        message = wxString::From8BitData(text);
    wxLogMessage("%s", EscapedForLog(message, LIBRARY_TEXT_LIMIT));
}

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

int LookupPort(MidiSystem& midi, PortScan& scan, const std::string& name, const std::string& path)
{
    const unsigned count = scan.count();
    for (unsigned i = 0; i < count; ++i) {
        const std::string p = scan.devicePath(i);
        if (p.empty())
            continue; // a port without a device path is never the controller's
        if (!path.empty()) {
            if (p == path)
                return static_cast<int>(i);
            continue; // with a stored path, names play no part
        }
        if (name.empty())
            continue;
        std::string f = midi.friendlyName(p);
        if (f.empty())
            f = scan.name(i);
        if (BeginsWith(f, name))
            return static_cast<int>(i);
    }
    return -1;
}

namespace {
int FindPort(MidiSystem& midi, PortDirection direction, const char* clientName,
             const std::string& name, const std::string& path)
{
    try {
        std::unique_ptr<PortScan> scan = midi.scan(direction, clientName);
        return LookupPort(midi, *scan, name, path);
    } catch (const std::exception& e) {
        LogLibraryError(e.what());
    } catch (...) {
        LogLibraryError("unknown MIDI error");
    }
    return -1;
}

} // namespace

std::string PortLabel(const std::string& portName)
{
    return portName.substr(0, portName.find(':'));
}

void ListControllersOrFail(MidiSystem& midi, std::vector<std::string>& names,
                           std::vector<std::string>& paths)
{
    std::vector<std::string> inputPaths;
    {
        std::unique_ptr<PortScan> inputs = midi.scan(PortDirection::Input, INPUT_CLIENT_NAME);
        const unsigned count = inputs->count();
        for (unsigned i = 0; i < count; ++i)
            inputPaths.push_back(inputs->devicePath(i));
    }
    std::unique_ptr<PortScan> outputs = midi.scan(PortDirection::Output, OUTPUT_CLIENT_NAME);
    const unsigned count = outputs->count();
    for (unsigned o = 0; o < count; ++o) {
        const std::string label = PortLabel(outputs->name(o));
        const std::string path = outputs->devicePath(o);
        // The empty path equals the empty path: a port without one pairs with the first input
        // port without one.
        bool paired = false;
        for (const auto& inputPath : inputPaths) {
            if (inputPath == path) {
                paired = true;
                break;
            }
        }
        if (!paired)
            continue;
        std::string display = midi.friendlyName(path);
        if (display.empty())
            display = label;
        // Everything is read before either list grows: a library failure leaves them equal.
        names.push_back(display);
        paths.push_back(path);
    }
}

void ListControllers(MidiSystem& midi, std::vector<std::string>& names,
                     std::vector<std::string>& paths)
{
    try {
        ListControllersOrFail(midi, names, paths);
    } catch (const std::exception& e) {
        LogLibraryError(e.what());
    } catch (...) {
        LogLibraryError("unknown MIDI error");
    }
}

int FindInputPort(MidiSystem& midi, const std::string& name, const std::string& path)
{
    return FindPort(midi, PortDirection::Input, INPUT_CLIENT_NAME, name, path);
}

int FindOutputPort(MidiSystem& midi, const std::string& name, const std::string& path)
{
    return FindPort(midi, PortDirection::Output, OUTPUT_CLIENT_NAME, name, path);
}

int FindOutputPort(MidiSystem& midi, MidiOutput& output, const std::string& name,
                   const std::string& path)
{
    try {
        return LookupPort(midi, output.ports(), name, path);
    } catch (const std::exception& e) {
        LogLibraryError(e.what());
    } catch (...) {
        LogLibraryError("unknown MIDI error");
    }
    return -1;
}

bool InputPortStillThere(MidiSystem& midi, MidiInput& input, const std::string& name,
                         const std::string& path, const std::string& openPortName)
{
    try {
        const int port = LookupPort(midi, input.ports(), name, path);
        if (port < 0 || input.ports().name(static_cast<unsigned>(port)) != openPortName)
            return false;
        // A device replaced under the same port name has lost the connection.
        input.reconnect(static_cast<unsigned>(port));
        return true;
    } catch (...) {
        return false;
    }
}
