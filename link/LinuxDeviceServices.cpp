#include "link/LinuxDeviceServices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

const char* const ALSA_CLIENT_PATH_PREFIX = "alsa-client:";
const char* const JACK_PATH_PREFIX = "jack:";

namespace {
const char* const A2J_CLIENT = "a2j";
const char* const JACK_SYSTEM_CLIENT = "system";
const char* const PIPEWIRE_MIDI_CLIENT = "Midi-Bridge";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// True when text[begin, end) is a non-empty run of decimal digits.
bool AllDigits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end || end > text.size())
        return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                       text.begin() + static_cast<std::ptrdiff_t>(end), IsDigit);
}

// True when text from `begin` to its end is `stem` followed by a number.
bool IsNumbered(const std::string& text, size_t begin, const std::string& stem)
{
    return begin <= text.size() && text.compare(begin, stem.size(), stem) == 0 &&
           AllDigits(text, begin + stem.size(), text.size());
}

// "<device> [<id>] (capture): <port>", or without " [<id>]".
std::string A2jDevice(const std::string& port)
{
    size_t end = std::string::npos;
    for (const char* marker : {" (capture):", " (playback):"})
        end = std::min(end, port.find(marker));
    if (end == std::string::npos)
        return {};
    std::string device = port.substr(0, end);
    if (!device.empty() && device.back() == ']') {
        const size_t open = device.rfind(" [");
        if (open != std::string::npos && AllDigits(device, open + 2, device.size() - 1))
            device.erase(open);
    }
    return device;
}

// "<device>:(capture_<n>) <port>" or "<device>:(playback_<n>) <port>".
std::string PipeWireDevice(const std::string& port)
{
    size_t end = std::string::npos;
    for (const std::string marker : {":(capture_", ":(playback_"}) {
        const size_t at = port.find(marker);
        if (at == std::string::npos)
            continue;
        const size_t close = port.find(')', at + marker.size());
        if (close != std::string::npos && AllDigits(port, at + marker.size(), close))
            end = std::min(end, at);
    }
    return end == std::string::npos ? std::string() : port.substr(0, end);
}

// The device part of an alias jackd gives a port of its ALSA MIDI driver.
std::string SystemAliasDevice(const std::string& alias)
{
    // -X seq: "alsa_pcm:<device>/midi_capture_<n>"
    const std::string pcm = "alsa_pcm:";
    if (StartsWith(alias, pcm)) {
        const size_t slash = alias.rfind('/');
        if (slash == std::string::npos || slash <= pcm.size())
            return {};
        if (!IsNumbered(alias, slash + 1, "midi_capture_") &&
            !IsNumbered(alias, slash + 1, "midi_playback_"))
            return {};
        return alias.substr(pcm.size(), slash - pcm.size());
    }
    // -X raw: "system:<card>-<device number> <device> <subdevice> in" (or "out")
    const std::string systemPrefix = std::string(JACK_SYSTEM_CLIENT) + ":";
    if (StartsWith(alias, systemPrefix)) {
        const size_t direction = alias.rfind(' ');
        if (direction == std::string::npos || direction <= systemPrefix.size())
            return {};
        const std::string way = alias.substr(direction + 1);
        if (way != "in" && way != "out")
            return {};
        const size_t subdevice = alias.rfind(' ', direction - 1);
        if (subdevice == std::string::npos || !AllDigits(alias, subdevice + 1, direction))
            return {};
        const size_t dash = alias.find('-', systemPrefix.size());
        const size_t name = alias.find(' ', systemPrefix.size());
        if (dash == std::string::npos || name == std::string::npos || dash > name ||
            !AllDigits(alias, systemPrefix.size(), dash) || !AllDigits(alias, dash + 1, name) ||
            name >= subdevice)
            return {};
        return alias.substr(name + 1, subdevice - name - 1);
    }
    // -X seq, the second alias: "<device>:midi/capture_<n>"
    const size_t midi = alias.rfind(":midi/");
    if (midi == std::string::npos || midi == 0)
        return {};
    if (!IsNumbered(alias, midi + 6, "capture_") && !IsNumbered(alias, midi + 6, "playback_"))
        return {};
    return alias.substr(0, midi);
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

bool JackBridgeDevice(const std::string& portName, JackPortAliases& aliases, std::string& device)
{
    const std::string client = JackClientName(portName);
    if (client.empty())
        return false;
    const std::string port = portName.substr(client.size() + 1);
    if (client == A2J_CLIENT) {
        device = A2jDevice(port);
        return true;
    }
    if (client == PIPEWIRE_MIDI_CLIENT) {
        device = PipeWireDevice(port);
        return true;
    }
    if (client == JACK_SYSTEM_CLIENT) {
        // Only these ports cost a question to the server.
        device.clear();
        for (const std::string& alias : aliases.aliases(portName)) {
            device = SystemAliasDevice(alias);
            if (!device.empty())
                break;
        }
        return true;
    }
    return false;
}

struct LinuxDeviceServices::KnownCards
{
    struct Card
    {
        std::string link; // the target of <root>/class/sound/cardN
        std::string path;
    };
    std::mutex mutex;
    std::map<int, Card> cards;
};

LinuxDeviceServices::LinuxDeviceServices(const std::string& sysfsRoot)
    : root(sysfsRoot), known(std::make_shared<KnownCards>())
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
                                                   AlsaClientInfo& clients,
                                                   JackPortAliases& aliases) const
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
        if (client.empty())
            return {};
        // A bridge's port without a readable device part is nobody's: sharing the bridge's own
        // name would make it every device's.
        std::string device;
        if (JackBridgeDevice(portName, aliases, device))
            return device.empty() ? std::string() : JACK_PATH_PREFIX + client + ":" + device;
        return JACK_PATH_PREFIX + client;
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
    // Working the path out resolves every folder on the way to it, for each port of each list:
    // where the card's class link (a symbolic link on a real system) leads where it led when the
    // path was last worked out, the card is the same device at the same place.
    const std::string link = root + "/class/sound/card" + std::to_string(card);
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return LookUpCardDevicePath(card);
    {
        std::lock_guard<std::mutex> lock(known->mutex);
        const auto found = known->cards.find(card);
        if (found != known->cards.end() && found->second.link == target.string())
            return found->second.path;
    }
    const std::string path = LookUpCardDevicePath(card);
    std::lock_guard<std::mutex> lock(known->mutex);
    if (path.empty())
        known->cards.erase(card);
    else
        known->cards[card] = {target.string(), path};
    return path;
}

std::string LinuxDeviceServices::LookUpCardDevicePath(int card) const
{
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
    if (StartsWith(devicePath, ALSA_CLIENT_PATH_PREFIX))
        return devicePath.substr(std::char_traits<char>::length(ALSA_CLIENT_PATH_PREFIX));
    if (StartsWith(devicePath, JACK_PATH_PREFIX)) {
        // "jack:<client>", or "jack:<bridge>:<device>": JACK client names hold no ':'.
        const std::string rest =
            devicePath.substr(std::char_traits<char>::length(JACK_PATH_PREFIX));
        const size_t colon = rest.find(':');
        return colon == std::string::npos ? rest : rest.substr(colon + 1);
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
