// The JACK client. The process callback runs on JACK's realtime thread, so it only moves bytes
// between the ports and lock-free ring buffers: received messages go to the main thread, which
// decodes them, and queued readings come from it. Each ring buffer entry is a 32-bit length
// followed by the message bytes. Behind a bridge, a third ring buffer carries what the second
// device's input receives.
#include "MidiTransport.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vctrl {

namespace {

constexpr size_t INPUT_RING_BYTES = 1 << 17; // several full uploads (530 messages each)
constexpr size_t OUTPUT_RING_BYTES = 1 << 15;
constexpr size_t MAX_MESSAGE_BYTES = 1024;

// The bridge's client, and the ALSA client numbers it shows for the two devices.
const char* const BRIDGE_CLIENT_NAME = "a2j";
const char* const OTHER_DEVICE_ID = "20";
const char* const CONTROLLER_ID = "24";

struct PortNames
{
    std::string input = "in";
    std::string output = "out";
    std::string otherInput; // empty: no second device
    std::string otherOutput;
};

// The name a2jmidid gives a port of a device: "<device> [<id>] (capture): <device> MIDI 1".
std::string BridgePortName(const std::string& device, const char* id, const char* direction)
{
    return device + " [" + id + "] (" + direction + "): " + device + " MIDI 1";
}

// Copies the MIDI events of one cycle into a ring buffer; returns whether any arrived. Events
// that do not fit are counted in `dropped`.
bool CollectEvents(jack_port_t* port, jack_nframes_t frames, jack_ringbuffer_t* ring,
                   std::atomic<unsigned>& dropped)
{
    void* in = jack_port_get_buffer(port, frames);
    uint32_t count = jack_midi_get_event_count(in);
    bool received = false;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0)
            continue;
        auto size = static_cast<uint32_t>(event.size);
        if (jack_ringbuffer_write_space(ring) < sizeof size + size) {
            dropped.fetch_add(1);
            continue;
        }
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(event.buffer), size);
        received = true;
    }
    return received;
}

// Takes the complete entries out of a ring buffer.
void DrainRing(jack_ringbuffer_t* ring, std::vector<Bytes>& messages)
{
    for (;;) {
        uint32_t size = 0;
        if (jack_ringbuffer_read_space(ring) < sizeof size)
            break;
        jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size);
        if (jack_ringbuffer_read_space(ring) < sizeof size + size)
            break; // the writer is halfway through this entry
        jack_ringbuffer_read_advance(ring, sizeof size);
        Bytes message(size);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(message.data()), size);
        messages.push_back(std::move(message));
    }
}

class JackTransport : public MidiTransport
{
public:
    ~JackTransport() override
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (inputRing)
            jack_ringbuffer_free(inputRing);
        if (otherRing)
            jack_ringbuffer_free(otherRing);
        if (outputRing)
            jack_ringbuffer_free(outputRing);
        for (int fd : notifyPipe)
            if (fd >= 0)
                ::close(fd);
    }

    bool open(const std::string& clientName, const PortNames& names, std::string& error)
    {
        if (clientName.empty() ||
            clientName.size() >= static_cast<size_t>(jack_client_name_size())) {
            error = "the JACK client name must have 1 to " +
                    std::to_string(jack_client_name_size() - 1) + " characters";
            return false;
        }
        if (::pipe2(notifyPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            error = std::string("cannot create a pipe: ") + std::strerror(errno);
            return false;
        }
        for (const std::string* name :
             {&names.input, &names.output, &names.otherInput, &names.otherOutput}) {
            if (clientName.size() + 1 + name->size() >=
                static_cast<size_t>(jack_port_name_size())) {
                error = "the JACK port name '" + *name + "' is too long";
                return false;
            }
        }
        inputRing = jack_ringbuffer_create(INPUT_RING_BYTES);
        outputRing = jack_ringbuffer_create(OUTPUT_RING_BYTES);
        if (!names.otherInput.empty())
            otherRing = jack_ringbuffer_create(INPUT_RING_BYTES);
        if (!inputRing || !outputRing || (!names.otherInput.empty() && !otherRing)) {
            error = "cannot allocate the JACK ring buffers";
            return false;
        }

        jack_status_t status{};
        client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (!client) {
            if (status & JackServerFailed)
                error = "no JACK server is running" + ServerHint();
            else
                error = "cannot open a JACK client (status 0x" + ToHex(status) + ")";
            return false;
        }
        // JACK gives a taken name a suffix. A second controller of the same name must fail
        // instead of appearing under another name behind the user's back. (JackUseExactName
        // would refuse it too, but JACK 2 then reports only a generic failure.)
        if (clientName != jack_get_client_name(client)) {
            error = "a JACK client named '" + clientName + "' already exists";
            return false;
        }
        if (otherRing) {
            // First, so that the bridge lists the other device before the controller.
            otherOutput = jack_port_register(client, names.otherOutput.c_str(),
                                             JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            otherInput = jack_port_register(client, names.otherInput.c_str(),
                                            JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            if (!otherInput || !otherOutput) {
                error = "cannot register the second device's JACK MIDI ports";
                return false;
            }
        }
        input = jack_port_register(client, names.input.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   JackPortIsInput, 0);
        output = jack_port_register(client, names.output.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                    JackPortIsOutput, 0);
        if (!input || !output) {
            error = "cannot register the JACK MIDI ports";
            return false;
        }
        jack_set_process_callback(client, &JackTransport::Process, this);
        jack_on_info_shutdown(client, &JackTransport::Shutdown, this);
        if (jack_activate(client) != 0) {
            error = "cannot activate the JACK client";
            return false;
        }
        return true;
    }

    const char* api() const override { return "jack"; }
    std::string inputPortName() const override { return jack_port_name(input); }
    std::string outputPortName() const override { return jack_port_name(output); }

    std::string otherInputPortName() const override
    {
        return otherInput ? jack_port_name(otherInput) : std::string();
    }
    std::string otherOutputPortName() const override
    {
        return otherOutput ? jack_port_name(otherOutput) : std::string();
    }

    std::vector<pollfd> pollDescriptors() override { return {pollfd{notifyPipe[0], POLLIN, 0}}; }

    bool receive(std::vector<Bytes>& messages, std::vector<std::string>& warnings,
                 std::string& error) override
    {
        char drain[64];
        while (::read(notifyPipe[0], drain, sizeof drain) > 0) {
        }
        DrainRing(inputRing, messages);
        if (otherRing)
            DrainRing(otherRing, otherMessages);
        if (unsigned lost = dropped.exchange(0))
            warnings.push_back(std::to_string(lost) +
                               " incoming MIDI message(s) lost: input buffer full");
        if (serverGone.load()) {
            error = "the JACK server shut down";
            return false;
        }
        return true;
    }

    std::vector<Bytes> takeOtherDeviceMessages() override
    {
        std::vector<Bytes> taken;
        taken.swap(otherMessages);
        return taken;
    }

    bool send(const Bytes& message, std::string& error) override
    {
        if (message.empty() || message.size() > MAX_MESSAGE_BYTES) {
            error = "a MIDI message must have 1 to " + std::to_string(MAX_MESSAGE_BYTES) + " bytes";
            return false;
        }
        auto size = static_cast<uint32_t>(message.size());
        if (jack_ringbuffer_write_space(outputRing) < sizeof size + size) {
            error = "output buffer full";
            return false;
        }
        // One write, so that the process callback never sees a length without its bytes.
        char entry[sizeof size + MAX_MESSAGE_BYTES];
        std::memcpy(entry, &size, sizeof size);
        std::memcpy(entry + sizeof size, message.data(), size);
        jack_ringbuffer_write(outputRing, entry, sizeof size + size);
        return true;
    }

private:
    jack_client_t* client = nullptr;
    jack_port_t* input = nullptr;
    jack_port_t* output = nullptr;
    jack_port_t* otherInput = nullptr;
    jack_port_t* otherOutput = nullptr;
    jack_ringbuffer_t* inputRing = nullptr;
    jack_ringbuffer_t* otherRing = nullptr;
    std::vector<Bytes> otherMessages;
    jack_ringbuffer_t* outputRing = nullptr;
    int notifyPipe[2] = {-1, -1};
    std::atomic<unsigned> dropped{0};
    std::atomic<bool> serverGone{false};

    static std::string ToHex(unsigned value)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        do {
            out.insert(out.begin(), digits[value & 0xF]);
            value >>= 4;
        } while (value);
        return out;
    }

    static std::string ServerHint()
    {
        const char* name = std::getenv("JACK_DEFAULT_SERVER");
        return name ? std::string(" (server name '") + name + "' from JACK_DEFAULT_SERVER)"
                    : std::string(" (default server)");
    }

    void notify()
    {
        char byte = 1;
        // A full pipe already wakes the reader; nothing is lost by a failed write.
        [[maybe_unused]] ssize_t ignored = ::write(notifyPipe[1], &byte, 1);
    }

    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackTransport*>(arg);

        bool received = CollectEvents(self->input, frames, self->inputRing, self->dropped);
        if (self->otherInput) {
            received =
                CollectEvents(self->otherInput, frames, self->otherRing, self->dropped) || received;
            // The second device never sends; its output carries an empty buffer every cycle.
            jack_midi_clear_buffer(jack_port_get_buffer(self->otherOutput, frames));
        }
        if (received || self->dropped.load())
            self->notify();

        void* out = jack_port_get_buffer(self->output, frames);
        jack_midi_clear_buffer(out);
        for (;;) {
            uint32_t size = 0;
            if (jack_ringbuffer_read_space(self->outputRing) < sizeof size)
                break;
            jack_ringbuffer_peek(self->outputRing, reinterpret_cast<char*>(&size), sizeof size);
            jack_midi_data_t* data = jack_midi_event_reserve(out, 0, size);
            if (!data)
                break; // this cycle's buffer is full; the rest goes out next cycle
            jack_ringbuffer_read_advance(self->outputRing, sizeof size);
            jack_ringbuffer_read(self->outputRing, reinterpret_cast<char*>(data), size);
        }
        return 0;
    }

    static void Shutdown(jack_status_t, const char*, void* arg)
    {
        auto* self = static_cast<JackTransport*>(arg);
        self->serverGone.store(true);
        self->notify();
    }
};

} // namespace

std::unique_ptr<MidiTransport> OpenJackTransport(const std::string& clientName, std::string& error)
{
    auto transport = std::make_unique<JackTransport>();
    if (!transport->open(clientName, PortNames(), error))
        return nullptr;
    return transport;
}

std::unique_ptr<MidiTransport> OpenBridgedJackTransport(const std::string& controllerName,
                                                        const std::string& otherDevice,
                                                        std::string& error)
{
    PortNames names;
    names.input = BridgePortName(controllerName, CONTROLLER_ID, "playback");
    names.output = BridgePortName(controllerName, CONTROLLER_ID, "capture");
    names.otherInput = BridgePortName(otherDevice, OTHER_DEVICE_ID, "playback");
    names.otherOutput = BridgePortName(otherDevice, OTHER_DEVICE_ID, "capture");
    auto transport = std::make_unique<JackTransport>();
    if (!transport->open(BRIDGE_CLIENT_NAME, names, error))
        return nullptr;
    return transport;
}

} // namespace vctrl
