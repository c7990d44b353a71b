/*
 * Turns the state of sysfs, /dev, /proc, udev's folders and the JACK server into plain fact
 * structures. UsbDevices() is the natural start: its rawMidi names have the form Holders()
 * compares with, its hidraw name fits Access(), and its hidrawNumbers fit TaggedForSeat(). The
 * object holds only its root folders and no results, so separate calls may see different moments
 * of a device being plugged in or removed. A file or folder that cannot be read becomes an empty
 * string, an empty list, -1 or false, so one missing attribute does not end the diagnosis.
 */
#include "link/DeviceProbe.h"

#include "link/LinuxDeviceServices.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

const char* const UDEV_RULE_NAME = "70-mvl-breath-controller.rules";

namespace {

// A text shorter than the prefix compares unequal, so "usb" against "usb1" is false and needs no
// length check first. An empty prefix matches any text.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Empty text is refused: callers pass what is left after a stem, so a bare "card" or "hidraw" does
// not pass as a numbered one.
bool AllDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// First line of a small file, without trailing white space; empty when it cannot be read.
std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// Gives -1 for anything that is not wholly a number, so an unreadable attribute (empty text)
// cannot be taken for class 0. "0e" gives 14; "3x" stops at the 'x' and gives -1. The limit of
// four characters keeps the value within an int.
int ParseHex(const std::string& text)
{
    if (text.empty() || text.size() > 4)
        return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return *end == '\0' ? static_cast<int>(value) : -1;
}

// The directory iterator promises no order, so the entries are sorted to give the same result on
// each run. The order is that of text: "card10" comes before "card2". A folder that is missing or
// closed to this user gives an empty list.
std::vector<fs::directory_entry> Entries(const fs::path& dir)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return entries;
}

bool IsRealDirectory(const fs::directory_entry& entry)
{
    std::error_code ec;
    return !entry.is_symlink(ec) && entry.is_directory(ec);
}

// "1-2" before "1-10", "1-2" before "1-2.1".
bool PlaceLess(const std::string& a, const std::string& b)
{
    // Splits a place into its numbers; the added "." closes the last one. "1-2", "1-2.1" and
    // "1-10" become {1,2}, {1,2,1} and {1,10}, and comparing the vectors puts them in just that
    // order.
    auto numbers = [](const std::string& place) {
        std::vector<long> parts;
        std::string digits;
        for (char c : place + ".") {
            if (c >= '0' && c <= '9') {
                digits += c;
            } else if (!digits.empty()) {
                parts.push_back(std::strtol(digits.c_str(), nullptr, 10));
                digits.clear();
            }
        }
        return parts;
    };
    return numbers(a) < numbers(b);
}

// Called once for each interface of a device and adds to the same facts: the card number is taken
// from the first card met and then kept, while raw MIDI nodes are collected from all of them.
void ReadSound(const fs::path& interface, UsbDeviceFacts& device)
{
    for (const auto& card : Entries(interface / "sound")) {
        const std::string name = card.path().filename().string();
        if (!StartsWith(name, "card") || !AllDigits(name.substr(4)))
            continue;
        if (device.card < 0)
            device.card = std::atoi(name.c_str() + 4);
        for (const auto& node : Entries(card.path())) {
            const std::string nodeName = node.path().filename().string();
            if (StartsWith(nodeName, "midiC"))
                device.rawMidi.push_back(nodeName);
        }
    }
}

// The hidraw class devices below an interface: ".../hidraw/hidrawN" (sysfs links not followed).
void ReadHidraw(const fs::path& interface, std::vector<std::pair<std::string, std::string>>& found)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(interface, fs::directory_options::skip_permission_denied,
                                        ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (!IsRealDirectory(*it))
            continue;
        const std::string name = it->path().filename().string();
        // The parent's name is checked too, since the class folder "hidraw" holds the node folder
        // "hidraw3". The class folder itself fails on its empty number.
        if (StartsWith(name, "hidraw") && AllDigits(name.substr(6)) &&
            it->path().parent_path().filename() == "hidraw")
            found.emplace_back(name, FirstLine(it->path() / "dev"));
    }
}

// The ACL entry tag of a named user in the kernel's "system.posix_acl_access" attribute.
constexpr uint16_t ACL_USER_TAG = 0x02;

} // namespace

std::vector<UsbDeviceFacts> DeviceProbe::UsbDevices(const std::string& productPrefix) const
{
    std::vector<UsbDeviceFacts> devices;
    for (const auto& entry : Entries(fs::path(roots.sysfs) / "bus" / "usb" / "devices")) {
        const std::string place = entry.path().filename().string();
        // Interfaces ("1-2:1.0") and root hubs ("usb1") are no devices of their own here.
        if (place.find(':') != std::string::npos || StartsWith(place, "usb"))
            continue;
        std::error_code ec;
        // The entries here are links into the devices tree. The resolved path is needed below,
        // because FindHidPath() accepts only a path that is already canonical.
        const fs::path device = fs::canonical(entry.path(), ec);
        if (ec)
            continue;
        const std::string product = FirstLine(device / "product");
        if (product.empty() || !StartsWith(product, productPrefix))
            continue;
        UsbDeviceFacts facts;
        facts.path = device.string();
        facts.place = place;
        facts.product = product;
        std::vector<std::pair<std::string, std::string>> hidraw;
        for (const auto& sub : Entries(device)) {
            const std::string name = sub.path().filename().string();
            // The colon matters: for the hub "1-2" it lets "1-2:1.0" through but not the child
            // device "1-2.1", whose nodes would otherwise be counted as the hub's.
            if (!IsRealDirectory(sub) || !StartsWith(name, place + ":"))
                continue;
            UsbInterfaceFacts interface;
            interface.name = name;
            interface.interfaceClass = ParseHex(FirstLine(sub.path() / "bInterfaceClass"));
            // The last part of the link's target is the driver's name. With no driver bound there
            // is no link, and the name stays empty.
            const fs::path driver = fs::read_symlink(sub.path() / "driver", ec);
            if (!ec)
                interface.driver = driver.filename().string();
            facts.interfaces.push_back(interface);
            ReadSound(sub.path(), facts);
            ReadHidraw(sub.path(), hidraw);
        }
        // The same first node as the link's own lookup: the lowest number.
        const std::string hidPath = LinuxDeviceServices(roots.sysfs).FindHidPath(facts.path);
        // The lookup answers with "/dev/" whatever roots.dev is, so the same literal is used here.
        // With hidraw10 and hidraw2 found, it names "/dev/hidraw2", and the numbers read for that
        // node are kept. An empty answer matches nothing.
        for (const auto& [node, numbers] : hidraw)
            if ("/dev/" + node == hidPath) {
                facts.hidraw = node;
                facts.hidrawNumbers = numbers;
            }
        devices.push_back(facts);
    }
    // Entries() delivered the places as text, with "1-10" before "1-2"; this puts them in numeric
    // order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const auto& a, const auto& b) { return PlaceLess(a.place, b.place); });
    return devices;
}

bool DeviceProbe::SequencerLoaded() const
{
    std::error_code ec;
    return fs::exists(fs::path(roots.proc) / "asound" / "seq", ec);
}

NodeAccess DeviceProbe::Access(const std::string& node) const
{
    NodeAccess access;
    const std::string path = roots.dev + "/" + node;
    std::error_code ec;
    access.exists = fs::exists(path, ec);
    // For a node that is not found, neither virtual check is called.
    if (!access.exists) {
        access.openError = ENOENT;
        return access;
    }
    access.openError = OpenError(path);
    access.userAcl = UserAcl(path);
    return access;
}

int DeviceProbe::OpenError(const std::string& path) const
{
    // O_NONBLOCK makes a busy raw MIDI node fail at once instead of waiting for its holder.
    // Opening for both directions means that read permission alone is not enough.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool DeviceProbe::UserAcl(const std::string& path) const
{
    // version (4 bytes), then entries of tag (2), permissions (2) and id (4), little-endian.
    unsigned char acl[1024];
    // A node without an ACL gives -1, which the size test below also covers.
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (size < 4)
        return false;
    const uid_t me = ::geteuid();
    // Stops before an incomplete entry: a size of 44 gives entries at 4, 12, 20, 28 and 36, and
    // the last one ends exactly at 44.
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        const uint16_t tag = static_cast<uint16_t>(acl[at] | acl[at + 1] << 8);
        const uint32_t id = static_cast<uint32_t>(acl[at + 4]) | uint32_t(acl[at + 5]) << 8 |
                            uint32_t(acl[at + 6]) << 16 | uint32_t(acl[at + 7]) << 24;
        // Only the name counts here. The entry's permissions are not looked at; whether access is
        // really granted is OpenError()'s answer.
        if (tag == ACL_USER_TAG && id == me)
            return true;
    }
    return false;
}

std::string DeviceProbe::InstalledUdevRule() const
{
    // udev's own order of precedence: a file in /etc hides one of the same name below it.
    for (const char* dir : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                            "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"}) {
        // The root is used for reading only; the path returned leaves it out.
        for (const auto& entry : Entries(roots.system + dir)) {
            const std::string name = entry.path().filename().string();
            // The length test comes first, because size() - 6 would wrap around for a shorter
            // name.
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0)
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string rules = text.str();
            // The program's own file name is enough by itself; a file of another name must mention
            // both the controller and hidraw.
            if (name == UDEV_RULE_NAME || (rules.find("Breath Controller") != std::string::npos &&
                                           rules.find("hidraw") != std::string::npos))
                return std::string(dir) + "/" + name;
        }
    }
    return {};
}

bool DeviceProbe::UdevRunning() const
{
    std::error_code ec;
    return fs::exists(roots.system + "/run/udev/control", ec);
}

bool DeviceProbe::TaggedForSeat(const std::string& numbers) const
{
    // A device without a hidraw node has no numbers to look up. Otherwise "240:3" leads to the
    // file "c240:3".
    if (numbers.empty())
        return false;
    std::ifstream in(roots.system + "/run/udev/data/c" + numbers);
    std::string line;
    while (std::getline(in, line))
        if (line == "G:uaccess" || line == "Q:uaccess")
            return true;
    return false;
}

std::vector<NodeHolder> DeviceProbe::Holders(const std::vector<std::string>& nodes) const
{
    std::vector<NodeHolder> holders;
    const std::string me = std::to_string(::getpid());
    for (const auto& process : Entries(roots.proc)) {
        const std::string pid = process.path().filename().string();
        if (!AllDigits(pid) || pid == me)
            continue;
        // The descriptors of another user's process can usually not be listed without privileges.
        // The list is then empty, and that process is passed over silently.
        for (const auto& fd : Entries(process.path() / "fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            if (ec)
                continue;
            for (const std::string& node : nodes) {
                // Links in a fixture tree may name the node below its own root or below the real
                // /dev; both count.
                if (target != roots.dev + "/snd/" + node && target != "/dev/snd/" + node)
                    continue;
                // A program often opens the same node twice, once for each direction; it is listed
                // once per node.
                const bool known = std::any_of(holders.begin(), holders.end(), [&](auto& h) {
                    return h.pid == std::atoi(pid.c_str()) && h.node == node;
                });
                if (!known)
                    holders.push_back(
                        {std::atoi(pid.c_str()), FirstLine(process.path() / "comm"), node});
            }
        }
    }
    return holders;
}

bool DeviceProbe::Running(const std::vector<std::string>& programs) const
{
    for (const auto& process : Entries(roots.proc)) {
        if (!AllDigits(process.path().filename().string()))
            continue;
        // The kernel cuts this name to 15 characters, so a longer program name has to be passed in
        // cut the same way.
        const std::string name = FirstLine(process.path() / "comm");
        if (std::find(programs.begin(), programs.end(), name) != programs.end())
            return true;
    }
    return false;
}

bool DeviceProbe::RemoteLogin() const
{
    for (const char* variable : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as not set.
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

JackFacts DeviceProbe::Jack() const
{
    JackFacts facts;
    jack_client_t* client = jack_client_open("mvlctl doctor", JackNoStartServer, nullptr);
    if (client == nullptr)
        return facts;
    facts.running = true;
    // Null means no port matched: the server still counts as running, with an empty list. The
    // flags of 0 ask for inputs and outputs alike.
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** port = ports; *port != nullptr; ++port) {
            JackPortFacts entry;
            entry.name = *port;
            if (jack_port_t* handle = jack_port_by_name(client, *port)) {
                // JACK writes aliases into buffers the caller provides, and each must hold a full
                // port name with its terminating zero.
                const size_t size = static_cast<size_t>(jack_port_name_size());
                std::vector<char> first(size, '\0');
                std::vector<char> second(size, '\0');
                char* aliases[2] = {first.data(), second.data()};
                const int count = jack_port_get_aliases(handle, aliases);
                for (int k = 0; k < count && k < 2; ++k)
                    entry.aliases.emplace_back(aliases[k]);
            }
            facts.midiPorts.push_back(entry);
        }
        // The names have been copied into strings by now, so the array can go back to JACK, which
        // allocated it.
        jack_free(ports);
    }
    jack_client_close(client);
    return facts;
}
