// The controller as a USB device: the device side of a configfs gadget with a MIDI function (the
// gadget's own ALSA rawmidi card) and, when it has one, a HID function (/dev/hidgN). The gadget
// comes and goes with its UDC binding: while it is unplugged its rawmidi card does not exist, so
// the transport closes what it had and opens it again once the card is back.
#include "MidiStream.h"
#include "MidiTransport.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vctrl {

namespace {

constexpr int REOPEN_MS = 100;
constexpr size_t HID_REPORT = 8;
constexpr unsigned char HID_SENSOR_QUERY = 0xF0;

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The first entry of `dir` whose name starts with `prefix`, or empty.
std::string FindEntry(const std::string& dir, const std::string& prefix)
{
    std::string found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d))
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
                (found.empty() || found > entry->d_name))
                found = entry->d_name;
        ::closedir(d);
    }
    return found;
}

class GadgetTransport : public MidiTransport
{
public:
    ~GadgetTransport() override
    {
        closeMidi();
        if (hid >= 0)
            ::close(hid);
    }

    bool open(const std::string& gadgetDir, std::string& error)
    {
        gadget = gadgetDir;
        const std::string midiFunction = FindEntry(gadget + "/functions", "midi.");
        if (midiFunction.empty()) {
            error = "the gadget " + gadget + " has no MIDI function";
            return false;
        }
        cardId = ReadLine(gadget + "/functions/" + midiFunction + "/id");
        if (cardId.empty()) {
            error = "the gadget's MIDI function has no card id";
            return false;
        }
        const std::string hidFunction = FindEntry(gadget + "/functions", "hid.");
        if (!hidFunction.empty()) {
            hidPath = HidNode(ReadLine(gadget + "/functions/" + hidFunction + "/dev"));
            if (hidPath.empty()) {
                error = "no /dev/hidg node for the gadget's HID function";
                return false;
            }
        }
        reopen();
        return true;
    }

    const char* api() const override { return "gadget"; }
    std::string inputPortName() const override { return "hw:" + cardId + ",0"; }
    std::string outputPortName() const override { return "hw:" + cardId + ",0"; }
    std::string hidNode() const override { return hidPath; }

    std::vector<pollfd> pollDescriptors() override
    {
        reopen();
        std::vector<pollfd> fds;
        if (midiIn) {
            int count = snd_rawmidi_poll_descriptors_count(midiIn);
            fds.resize(count > 0 ? count : 0);
            if (count > 0)
                snd_rawmidi_poll_descriptors(midiIn, fds.data(), static_cast<unsigned>(count));
        }
        if (hid >= 0)
            fds.push_back({hid, POLLIN, 0});
        return fds;
    }

    int wakeAfterMs() const override
    {
        return !midiIn || (!hidPath.empty() && hid < 0) ? REOPEN_MS : -1;
    }

    bool receive(std::vector<Bytes>& messages, std::vector<std::string>& warnings,
                 std::string&) override
    {
        reopen();
        while (midiIn) {
            unsigned char buffer[256];
            ssize_t n = snd_rawmidi_read(midiIn, buffer, sizeof buffer);
            if (n == -EAGAIN)
                break;
            if (n < 0) { // the card went with the UDC binding: wait for it to come back
                closeMidi();
                break;
            }
            stream.feed(buffer, static_cast<size_t>(n), messages);
        }
        answerQueries(warnings);
        return true; // an unplugged gadget is no failure: it may be plugged in again
    }

    bool send(const Bytes& message, std::string& error) override
    {
        if (!midiOut) {
            error = "the gadget is not plugged in";
            return false;
        }
        ssize_t n = snd_rawmidi_write(midiOut, message.data(), message.size());
        if (n == static_cast<ssize_t>(message.size()))
            return true;
        error = n < 0 ? std::string("rawmidi write failed: ") + snd_strerror(static_cast<int>(n))
                      : "rawmidi output full";
        if (n < 0 && n != -EAGAIN)
            closeMidi();
        return false;
    }

    void noteReading(int sensor, int value) override
    {
        if (sensor < 0 || sensor >= SENSOR_COUNT)
            return;
        latest[sensor] = static_cast<unsigned char>(value);
        fresh[sensor] = true;
    }

private:
    std::string gadget;
    std::string cardId;
    std::string hidPath;
    snd_rawmidi_t* midiIn = nullptr;
    snd_rawmidi_t* midiOut = nullptr;
    int hid = -1;
    MidiStream stream;
    unsigned char latest[SENSOR_COUNT] = {};
    bool fresh[SENSOR_COUNT] = {};

    static std::string HidNode(const std::string& dev)
    {
        unsigned major = 0, minor = 0;
        if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) != 2)
            return {};
        const std::string name = [&] {
            DIR* d = ::opendir("/sys/class/hidg");
            std::string result;
            while (d) {
                dirent* entry = ::readdir(d);
                if (!entry)
                    break;
                if (entry->d_name[0] != '.' &&
                    ReadLine(std::string("/sys/class/hidg/") + entry->d_name + "/dev") == dev)
                    result = entry->d_name;
            }
            if (d)
                ::closedir(d);
            return result;
        }();
        return name.empty() ? std::string() : "/dev/" + name;
    }

    void reopen()
    {
        if (!midiIn) {
            const std::string device = "hw:" + cardId + ",0";
            if (snd_rawmidi_open(&midiIn, &midiOut, device.c_str(), SND_RAWMIDI_NONBLOCK) < 0) {
                midiIn = midiOut = nullptr;
            } else {
                stream = MidiStream();
            }
        }
        if (hid < 0 && !hidPath.empty())
            hid = ::open(hidPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    void closeMidi()
    {
        if (midiIn)
            snd_rawmidi_close(midiIn);
        if (midiOut)
            snd_rawmidi_close(midiOut);
        midiIn = midiOut = nullptr;
    }

    // Answers each sensor query report the host wrote with the reply layout the controller
    // uses: the current value of each sensor in bytes 0 and 1, and in bytes 4 and 5 whether
    // it is new since the last reply.
    void answerQueries(std::vector<std::string>& warnings)
    {
        while (hid >= 0) {
            unsigned char report[64];
            ssize_t n = ::read(hid, report, sizeof report);
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {
                ::close(hid);
                hid = -1;
                return;
            }
            if (static_cast<size_t>(n) != HID_REPORT || report[0] != HID_SENSOR_QUERY)
                continue; // nothing the controller answers
            const unsigned char reply[HID_REPORT] = {
                latest[0], latest[1], 0, 0, static_cast<unsigned char>(fresh[0]),
                static_cast<unsigned char>(fresh[1]), 0, 0};
            if (::write(hid, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
                warnings.push_back(std::string("HID reply not sent: ") + std::strerror(errno));
                continue;
            }
            fresh[0] = fresh[1] = false;
        }
    }
};

} // namespace

std::unique_ptr<MidiTransport> OpenGadgetTransport(const std::string& gadgetDir,
                                                   std::string& error)
{
    auto transport = std::make_unique<GadgetTransport>();
    if (!transport->open(gadgetDir, error))
        return nullptr;
    return transport;
}

} // namespace vctrl
