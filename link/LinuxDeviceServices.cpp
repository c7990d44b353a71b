#include "link/LinuxDeviceServices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

const char* const ALSA_CLIENT_PATH_PREFIX = "alsa-client:";
const char* const JACK_PATH_PREFIX = "jack:";

namespace {
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Parses a run of decimal digits without the locale; false for an empty or overlong run.
bool ParseNumber(const std::string& text, size_t begin, size_t end, int& value)
{
    if (begin >= end || end - begin > 6)
        return false;
    int result = 0;
    for (size_t n = begin; n < end; ++n) {
        if (!IsDigit(text[n]))
            return false;
        result = result * 10 + (text[n] - '0');
    }
    value = result;
    return true;
}

// Orders "hidraw2" before "hidraw10" and "1-2:1.2" before "1-2:1.10".
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t iEnd = i;
            while (iEnd < a.size() && IsDigit(a[iEnd]))
                ++iEnd;
            size_t jEnd = j;
            while (jEnd < b.size() && IsDigit(b[jEnd]))
                ++jEnd;
            while (i + 1 < iEnd && a[i] == '0')
                ++i;
            while (j + 1 < jEnd && b[j] == '0')
                ++j;
            if (iEnd - i != jEnd - j)
                return iEnd - i < jEnd - j;
            const int order = a.compare(i, iEnd - i, b, j, jEnd - j);
            if (order != 0)
                return order < 0;
            i = iEnd;
            j = jEnd;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return i == a.size() && j < b.size();
}

// First line of a sysfs attribute, without trailing white space; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        return {};
    std::string line;
    std::getline(in, line);
    if (line.size() > 4096)
        line.resize(4096);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.pop_back();
    return line;
}

bool IsRealDirectory(const fs::directory_entry& entry)
{
    std::error_code ec;
    return !entry.is_symlink(ec) && entry.is_directory(ec);
}

// The interface directories of a USB device, "<device>/<device>:<config>.<interface>", in order.
std::vector<fs::path> UsbInterfaces(const fs::path& device)
{
    std::vector<fs::path> interfaces;
    const std::string prefix = device.filename().string() + ":";
    std::error_code ec;
    for (fs::directory_iterator it(device, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsRealDirectory(*it) && StartsWith(it->path().filename().string(), prefix))
            interfaces.push_back(it->path());
    }
    std::sort(interfaces.begin(), interfaces.end(), [](const fs::path& a, const fs::path& b) {
        return NaturalLess(a.string(), b.string());
    });
    return interfaces;
}

bool IsHidrawNode(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::string stem = "hidraw";
    if (!StartsWith(name, stem) || name.size() == stem.size())
        return false;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), IsDigit))
        return false;
    return path.parent_path().filename() == stem;
}

// The id of the first sound card below a device directory ("<dir>/sound/cardN/id").
std::string CardIdBelow(const fs::path& dir)
{
    std::vector<fs::path> cards;
    std::error_code ec;
    for (fs::directory_iterator it(dir / "sound", ec), end; !ec && it != end; it.increment(ec)) {
        if (StartsWith(it->path().filename().string(), "card"))
            cards.push_back(it->path());
    }
    std::sort(cards.begin(), cards.end(), [](const fs::path& a, const fs::path& b) {
        return NaturalLess(a.string(), b.string());
    });
    for (const auto& card : cards) {
        std::string id = ReadAttribute(card / "id");
        if (!id.empty())
            return id;
    }
    return {};
}
} // namespace

bool ParseAlsaPortName(const std::string& portName, int& client, int& port)
{
    const size_t space = portName.rfind(' ');
    if (space == std::string::npos)
        return false;
    const size_t colon = portName.find(':', space + 1);
    if (colon == std::string::npos)
        return false;
    int c = 0;
    int p = 0;
    if (!ParseNumber(portName, space + 1, colon, c) ||
        !ParseNumber(portName, colon + 1, portName.size(), p))
        return false;
    client = c;
    port = p;
    return true;
}

std::string JackClientName(const std::string& portName)
{
    const size_t colon = portName.find(':');
    if (colon == std::string::npos)
        return {};
    return portName.substr(0, colon);
}

LinuxDeviceServices::LinuxDeviceServices(const std::string& sysfsRoot) : root(sysfsRoot)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::error_code ec;
    fs::path canonicalRoot = fs::weakly_canonical(root, ec);
    if (ec)
        canonicalRoot = root;
    devices = (canonicalRoot / "devices").string() + "/";
}

std::string LinuxDeviceServices::GetPortDevicePath(MidiBackend backend, const std::string& portName,
                                                   AlsaClientInfo& clients) const
{
    switch (backend) {
    case MidiBackend::Alsa: {
        int client = 0;
        int port = 0;
        if (!ParseAlsaPortName(portName, client, port))
            return {};
        const AlsaClient info = clients.client(client);
        if (info.type == AlsaClientType::Kernel && info.card >= 0)
            return CardDevicePath(info.card);
        if (info.type == AlsaClientType::User && !info.name.empty())
            return ALSA_CLIENT_PATH_PREFIX + info.name;
        return {};
    }
    case MidiBackend::Jack: {
        const std::string client = JackClientName(portName);
        return client.empty() ? std::string() : JACK_PATH_PREFIX + client;
    }
    case MidiBackend::Other:
        break;
    }
    return {};
}

std::string LinuxDeviceServices::CardDevicePath(int card) const
{
    if (card < 0)
        return {};
    std::error_code ec;
    const fs::path device =
        fs::canonical(root + "/class/sound/card" + std::to_string(card) + "/device", ec);
    if (ec)
        return {};
    // snd-usb-audio binds to an interface; the identity is the USB device that carries it, so
    // that the card's MIDI ports and the device's HID interface meet at one path.
    const fs::path parent = device.parent_path();
    if (fs::exists(device / "bInterfaceNumber", ec) && fs::exists(parent / "idVendor", ec))
        return parent.string();
    return device.string();
}

bool LinuxDeviceServices::IsSysfsDevice(const std::string& devicePath) const
{
    // The path comes from the configuration store: only a real device directory of this sysfs,
    // reached without "..", links or a trailing '/', counts.
    if (!StartsWith(devicePath, devices) || devicePath.size() == devices.size())
        return false;
    std::error_code ec;
    const fs::path resolved = fs::canonical(devicePath, ec);
    return !ec && resolved.string() == devicePath && fs::is_directory(resolved, ec);
}

std::string LinuxDeviceServices::GetFriendlyName(const std::string& devicePath) const
{
    for (const std::string prefix : {ALSA_CLIENT_PATH_PREFIX, JACK_PATH_PREFIX}) {
        if (StartsWith(devicePath, prefix))
            return devicePath.substr(prefix.size());
    }
    if (!IsSysfsDevice(devicePath))
        return {};
    const fs::path device(devicePath);
    std::string name = ReadAttribute(device / "product");
    if (!name.empty())
        return name;
    name = CardIdBelow(device);
    if (!name.empty())
        return name;
    for (const auto& interface : UsbInterfaces(device)) {
        name = CardIdBelow(interface);
        if (!name.empty())
            return name;
    }
    return {};
}

std::string LinuxDeviceServices::FindHidPath(const std::string& devicePath) const
{
    if (!IsSysfsDevice(devicePath))
        return {};
    std::vector<fs::path> nodes;
    for (const auto& interface : UsbInterfaces(devicePath)) {
        std::error_code ec;
        fs::recursive_directory_iterator it(interface,
                                            fs::directory_options::skip_permission_denied, ec);
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (IsRealDirectory(*it) && IsHidrawNode(it->path()))
                nodes.push_back(it->path());
        }
    }
    if (nodes.empty())
        return {};
    // Node names are unique on the system; the lowest number is the first node.
    const auto first =
        std::min_element(nodes.begin(), nodes.end(), [](const fs::path& a, const fs::path& b) {
            return NaturalLess(a.filename().string(), b.filename().string());
        });
    return "/dev/" + first->filename().string();
}
