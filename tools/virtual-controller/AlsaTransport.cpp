// The ALSA sequencer client: one client named like the controller with a writable input port and
// a readable output port, both of the generic MIDI type, as a USB MIDI device shows. Events are
// converted to and from MIDI bytes with ALSA's own MIDI event coder.
#include "MidiTransport.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vctrl {

namespace {

constexpr size_t CODER_BYTES = 1024; // room for any message we send or a longer SysEx chunk
constexpr int SEND_RETRIES = 100;    // about 200 ms for the kernel pool to drain

// Usable only after open() has succeeded; the other methods take seq and the coders as valid
// without testing them. The object owns these three handles.
class AlsaTransport : public MidiTransport
{
public:
    // open() can stop at any step, so each handle is tested before it is released.
    ~AlsaTransport() override
    {
        if (decoder)
            snd_midi_event_free(decoder);
        if (encoder)
            snd_midi_event_free(encoder);
        if (seq)
            snd_seq_close(seq); // also deletes the ports
    }

    // On failure error is set and whatever was already opened stays in the members for the
    // destructor to release.
    bool open(const std::string& name, std::string& error)
    {
        // ALSA keeps client names in a 64-byte field.
        if (name.empty() || name.size() > 63) {
            // 63 bytes plus the terminating zero fill the field. The length is counted in bytes,
            // so accented letters use up more than one.
            error = "the ALSA client name must have 1 to 63 characters";
            return false;
        }
        // Non-blocking mode is what lets receive() end with -EAGAIN once the queue is empty, and
        // send() limit its own waiting.
        int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (err < 0) {
            seq = nullptr;
            error = std::string("cannot open the ALSA sequencer: ") + snd_strerror(err);
            return false;
        }
        clientName = name;
        if ((err = snd_seq_set_client_name(seq, name.c_str())) < 0) {
            error = std::string("cannot name the ALSA client: ") + snd_strerror(err);
            return false;
        }
        const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
        // Capabilities are seen from the other clients: they write to "in" and read from "out".
        // The SUBS flags let them subscribe to the ports as well.
        inPort = snd_seq_create_simple_port(
            seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
        outPort = snd_seq_create_simple_port(
            seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
        if (inPort < 0 || outPort < 0) {
            error = std::string("cannot create the ALSA ports: ") +
                    snd_strerror(inPort < 0 ? inPort : outPort);
            return false;
        }
        if ((err = snd_midi_event_new(CODER_BYTES, &decoder)) < 0 ||
            (err = snd_midi_event_new(CODER_BYTES, &encoder)) < 0) {
            error = std::string("cannot create the MIDI event coder: ") + snd_strerror(err);
            return false;
        }
        // Otherwise running status could leave out a repeated status byte: after 90 3C 40, a
        // second note 90 3E 40 would come out as 3E 40, which cannot be read alone.
        snd_midi_event_no_status(decoder, 1); // every message with its status byte
        clientId = snd_seq_client_id(seq);
        return true;
    }

    const char* api() const override { return "alsa"; }
    // The form RtMidi and aconnect show: "client:port client-id:port-id".
    std::string inputPortName() const override { return PortName("in", inPort); }
    std::string outputPortName() const override { return PortName("out", outPort); }

    // For the caller's poll: when one of these becomes readable, receive() fetches what has
    // arrived. A count of zero or below gives an empty list.
    std::vector<pollfd> pollDescriptors() override
    {
        int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        std::vector<pollfd> fds(count > 0 ? count : 0);
        if (count > 0)
            snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
        return fds;
    }

    // Drains the queue and appends to both lists without clearing them. True means nothing more is
    // waiting, even if no message came; false means the sequencer failed.
    bool receive(std::vector<Bytes>& messages, std::vector<std::string>& warnings,
                 std::string& error) override
    {
        for (;;) {
            snd_seq_event_t* event = nullptr;
            int err = snd_seq_event_input(seq, &event);
            if (err == -EAGAIN)
                return true;
            // An overrun loses events but does not end the connection, so it becomes a warning and
            // reading goes on.
            if (err == -ENOSPC) {
                warnings.push_back("ALSA input queue overrun: incoming MIDI messages lost");
                continue;
            }
            if (err < 0) {
                error = std::string("ALSA sequencer input failed: ") + snd_strerror(err);
                return false;
            }
            // Drops what was not addressed to the input port. The event belongs to the ALSA
            // library and is not freed here.
            if (!event || event->dest.port != inPort)
                continue;
            unsigned char bytes[CODER_BYTES];
            long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
            // Each event gives one entry, so a long SysEx that ALSA delivers in several events
            // arrives as several entries.
            if (n > 0) // negative for events that are no MIDI bytes (announcements)
                messages.emplace_back(bytes, bytes + n);
        }
    }

    // Takes exactly one complete message and may block the calling thread for about 200 ms while
    // it retries.
    bool send(const Bytes& message, std::string& error) override
    {
        if (message.empty() || message.size() > CODER_BYTES) {
            error = "a MIDI message must have 1 to " + std::to_string(CODER_BYTES) + " bytes";
            return false;
        }
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // Clears what an earlier incomplete message may have left in the encoder, which would
        // otherwise mix with this one.
        snd_midi_event_reset_encode(encoder);
        long used = snd_midi_event_encode(encoder, message.data(),
                                          static_cast<long>(message.size()), &event);
        // Two tests for two cases: with two 3-byte messages in one call the encoder stops after 3
        // of 6 bytes, while for 90 3C it uses both bytes but has no event yet.
        if (used != static_cast<long>(message.size()) || event.type == SND_SEQ_EVENT_NONE) {
            error = "not one complete MIDI message";
            return false;
        }
        snd_seq_ev_set_source(&event, outPort);
        // Addresses whoever is subscribed to the output port; set_direct then bypasses the queues,
        // so there is no scheduling delay.
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        // Only -EAGAIN is retried. Attempts 0 to 100 have 100 pauses of 2 ms between them, which
        // makes the 200 ms; other errors end the loop at once.
        for (int attempt = 0;; ++attempt) {
            int err = snd_seq_event_output_direct(seq, &event);
            if (err >= 0)
                return true;
            if (err != -EAGAIN || attempt == SEND_RETRIES) {
                error = std::string("ALSA sequencer output failed: ") + snd_strerror(err);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    snd_seq_t* seq = nullptr;
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_t* encoder = nullptr;
    std::string clientName;
    int clientId = -1;
    int inPort = -1;
    int outPort = -1;

    // With client id 128 and port id 0, a client named "Demo" gives "Demo:in 128:0".
    std::string PortName(const char* port, int id) const
    {
        return clientName + ":" + port + " " + std::to_string(clientId) + ":" + std::to_string(id);
    }
};

} // namespace

// Returns null with the reason in error; the half-opened transport is then destroyed, which closes
// its client.
std::unique_ptr<MidiTransport> OpenAlsaTransport(const std::string& clientName, std::string& error)
{
    auto transport = std::make_unique<AlsaTransport>();
    if (!transport->open(clientName, error))
        return nullptr;
    return transport;
}

} // namespace vctrl
