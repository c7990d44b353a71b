/*
 * Lists sequencer ports and sends MIDI bytes through libasound. A scan keeps the port list as last
 * read and answers names and device paths from it by index. An output joins one client, a scan
 * over that same client and an encoder that turns bytes into sequencer events; opening a port
 * looks its index up in that scan, so both mean the same port. Sending puts the events of all
 * messages in the client's buffer, then drains it, polling for room whenever the sequencer is
 * full.
 */
#include "link/AlsaSequencerMidi.h"

#include "link/AlsaClientInfo.h"
#include "link/JackPortAliases.h"
#include "link/LinuxDeviceServices.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace {

// One sequencer client, non-blocking: nothing here waits on the sequencer but a send, and that
// with a time-out.
class Sequencer
{
public:
    // Throws when the open fails, so an object that exists has an open handle and the destructor
    // needs no null check. `who` only begins the error text.
    Sequencer(const std::string& clientName, int streams, const char* who)
    {
        if (snd_seq_open(&seq, "default", streams, SND_SEQ_NONBLOCK) < 0)
            throw std::runtime_error(std::string(who) +
                                     "::initialize: error creating ALSA sequencer client object.");
        snd_seq_set_client_name(seq, clientName.c_str());
    }
    ~Sequencer() { snd_seq_close(seq); }
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    snd_seq_t* seq = nullptr;
};

// A copy of what the list needs, so it stays usable after the query structures are gone.
struct SequencerPort
{
    snd_seq_addr_t address;
    std::string name;
};

// The ports as RtMidi's ALSA back end lists them: every client but the system's, in the
// sequencer's order, and of each the ports of a MIDI, synthesizer or application type that have
// all the capabilities asked for.
std::vector<SequencerPort> ListPorts(snd_seq_t* seq, unsigned int capabilities)
{
    std::vector<SequencerPort> ports;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    // Both structures live on the stack until the function returns. They are allocated once,
    // outside the loops, so the stack does not grow with the number of ports.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query moves to the next higher number, so -1 makes client 0 the first one found.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        if (number == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, number);
        // Set back for each client; otherwise the search would go on from the last port number of
        // the client before.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned int type = snd_seq_port_info_get_type(port);
            // One of these type bits is enough, while the capability test below wants every bit
            // asked for. A port that can be read but not subscribed to is therefore left out of
            // the inputs.
            if ((type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH |
                         SND_SEQ_PORT_TYPE_APPLICATION)) == 0)
                continue;
            if ((snd_seq_port_info_get_capability(port) & capabilities) != capabilities)
                continue;
            const snd_seq_addr_t address = *snd_seq_port_info_get_addr(port);
            // Port 0 of client 20, with the names "Synth" and "MIDI 1", becomes "Synth:MIDI 1
            // 20:0". The numbers keep two devices with equal names apart.
            ports.push_back({address, std::string(snd_seq_client_info_get_name(client)) + ":" +
                                          snd_seq_port_info_get_name(port) + " " +
                                          std::to_string(address.client) + ":" +
                                          std::to_string(address.port)});
        }
    }
    return ports;
}

// The direction is the program's own: an input is a port it reads from, so the port must offer
// reading.
unsigned int CapabilitiesOf(PortDirection direction)
{
    return direction == PortDirection::Input
               ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
               : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
}

// A scan through a client that someone else owns (the scan's own, or an output's).
class SequencerPortScan : public PortScan
{
public:
    SequencerPortScan(snd_seq_t* seq, PortDirection direction,
                      const LinuxDeviceServices& services)
        : seq(seq), capabilities(CapabilitiesOf(direction)), services(services),
          clients(AlsaClientInfoOf(seq))
    {
    }

    // Replaces the whole list, so an index may mean another port afterwards and pointers from
    // find() are no longer valid.
    unsigned count() override
    {
        ports = ListPorts(seq, capabilities);
        listed = true;
        return static_cast<unsigned>(ports.size());
    }
    // An index beyond the list gives an empty name, not an exception.
    std::string name(unsigned port) override
    {
        const SequencerPort* found = find(port);
        return found != nullptr ? found->name : std::string();
    }
    std::string devicePath(unsigned port) override
    {
        // Made at the first call and kept for the later ones.
        if (!aliases)
            aliases = OpenJackPortAliases(); // connects only when a bridge's port needs it
        return services.GetPortDevicePath(MidiBackend::Alsa, name(port), *clients, *aliases);
    }
    // Reads the list first if that has not happened yet. The result is null for an index out of
    // range and otherwise holds until the next count().
    const SequencerPort* find(unsigned port)
    {
        if (!listed)
            count();
        return port < ports.size() ? &ports[port] : nullptr;
    }

private:
    snd_seq_t* seq;
    unsigned int capabilities;
    // Kept by reference, so the services must outlive the scan.
    const LinuxDeviceServices& services;
    std::unique_ptr<AlsaClientInfo> clients;
    std::unique_ptr<JackPortAliases> aliases;
    std::vector<SequencerPort> ports;
    // Separate from `ports` being empty, so that a system without ports is not queried again at
    // each look-up.
    bool listed = false;
};

// Adds ownership of the client to the scan above and passes each call on to it.
class OwnedPortScan : public PortScan
{
public:
    OwnedPortScan(PortDirection direction, const std::string& clientName,
                  const LinuxDeviceServices& services)
        : sequencer(clientName, SND_SEQ_OPEN_OUTPUT,
                    direction == PortDirection::Input ? "MidiInAlsa" : "MidiOutAlsa"),
          scan(sequencer.seq, direction, services)
    {
    }
    unsigned count() override { return scan.count(); }
    std::string name(unsigned port) override { return scan.name(port); }
    std::string devicePath(unsigned port) override { return scan.devicePath(port); }

private:
    // Declared before the scan, which borrows its handle: it is built first and closed last.
    Sequencer sequencer;
    SequencerPortScan scan;
};

// Without progress for this long, a send has failed: nobody takes what the sequencer holds.
constexpr int SEND_PATIENCE_MS = 1000;

// Holds one client with at most one port of its own, connected to one destination. The order of
// use is openPort, then any number of sends.
class SequencerOutput : public MidiOutput
{
public:
    SequencerOutput(const std::string& clientName, const LinuxDeviceServices& services)
        : sequencer(clientName, SND_SEQ_OPEN_OUTPUT, "MidiOutAlsa"),
          scan(sequencer.seq, PortDirection::Output, services)
    {
        // If this throws, the destructor body does not run, but the members already built are
        // destroyed and the client is closed.
        if (snd_midi_event_new(room, &encoder) < 0)
            throw std::runtime_error("MidiOutAlsa::initialize: error initializing MIDI event "
                                     "parser.");
    }
    ~SequencerOutput() override
    {
        // The connection starts at our own port, so it is ended before that port is deleted. The
        // client itself closes later, with its member.
        if (connected)
            snd_seq_disconnect_to(sequencer.seq, own, destination.client, destination.port);
        if (own >= 0)
            snd_seq_delete_simple_port(sequencer.seq, own);
        snd_midi_event_free(encoder);
    }
    SequencerOutput(const SequencerOutput&) = delete;
    SequencerOutput& operator=(const SequencerOutput&) = delete;

    PortScan& ports() override { return scan; }
    void openPort(unsigned port, const std::string& portName) override
    {
        if (connected)
            return; // one connection in the object's life, as with RtMidi
        // Looked up in the list as last read, so a caller that chose the number from ports() gets
        // that port even if others have come since.
        const SequencerPort* target = scan.find(port);
        if (target == nullptr)
            throw std::runtime_error("MidiOutAlsa::openPort: the 'portNumber' argument (" +
                                     std::to_string(port) + ") is invalid.");
        // A port left from a call whose connection failed is used again, so a retry does not add a
        // second one.
        if (own < 0) {
            own = snd_seq_create_simple_port(
                sequencer.seq, portName.c_str(),
                SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
            if (own < 0)
                throw std::runtime_error("MidiOutAlsa::openPort: ALSA error creating output "
                                         "port.");
        }
        if (snd_seq_connect_to(sequencer.seq, own, target->address.client,
                               target->address.port) < 0)
            throw std::runtime_error("MidiOutAlsa::openPort: ALSA error making port connection.");
        // Recorded only after the connection succeeded, so the destructor ends only a connection
        // that was made.
        destination = target->address;
        connected = true;
    }
    void sendMessage(const std::vector<unsigned char>& message) override
    {
        sendMessages({message});
    }
    void sendMessages(const std::vector<std::vector<unsigned char>>& messages) override
    {
        // Everything is queued before the drain, so many short messages can share one write.
        for (const auto& message : messages)
            queue(message);
        // What is left in the buffer goes now.
        for (;;) {
            // The result is the number of bytes still in the buffer. Zero ends the send; a
            // positive number or -EAGAIN means waiting and draining again, and other negative
            // values are errors.
            const int left = snd_seq_drain_output(sequencer.seq);
            if (left == 0)
                return;
            if (left < 0 && left != -EAGAIN)
                throw SendFailure();
            awaitRoom();
        }
    }
    // Zero means the caller need not pause between opening the port and the first send.
    std::chrono::milliseconds settleTime() const override { return std::chrono::milliseconds(0); }

private:
    static std::runtime_error SendFailure()
    {
        return std::runtime_error("MidiOutAlsa::sendMessage: error sending MIDI message to port.");
    }

    // Each message is encoded on its own, so that one never runs into the next.
    void queue(const std::vector<unsigned char>& message)
    {
        if (message.empty())
            return;
        // The encoder's buffer grows and never shrinks: after a message of 50 bytes `room` is 50,
        // and one of 40 needs no resize. `room` changes only after a successful resize.
        if (message.size() > room) {
            if (snd_midi_event_resize_buffer(encoder, message.size()) < 0)
                throw std::runtime_error("MidiOutAlsa::sendMessage: ALSA error resizing MIDI "
                                         "event buffer.");
            room = message.size();
        }
        // Clears any unfinished message and running status the encoder still holds from an earlier
        // call.
        snd_midi_event_reset_encode(encoder);
        size_t at = 0;
        // One vector may hold several events. With 90 3C 40 80 3C 40 the first pass uses 3 bytes
        // and yields a note-on, the second uses the other 3 and yields a note-off.
        while (at < message.size()) {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            const long used = snd_midi_event_encode(encoder, message.data() + at,
                                                    static_cast<long>(message.size() - at),
                                                    &event);
            if (used <= 0)
                throw std::runtime_error("MidiOutAlsa::sendMessage: event parsing error!");
            at += static_cast<size_t>(used);
            // The bytes ran out before an event was complete: 90 3C alone uses 2 bytes and leaves
            // the type at NONE.
            if (event.type == SND_SEQ_EVENT_NONE)
                throw std::runtime_error("MidiOutAlsa::sendMessage: incomplete message!");
            // The event names no destination. It goes to the subscribers of our own port, which is
            // the connection openPort made, and is delivered directly instead of through a timed
            // queue.
            snd_seq_ev_set_source(&event, own);
            snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            // A full buffer is written out on the way; one the sequencer cannot take yet waits.
            int result;
            // -EAGAIN means this event was not taken, so the same one is offered again once there
            // is room.
            while ((result = snd_seq_event_output(sequencer.seq, &event)) < 0) {
                if (result != -EAGAIN)
                    throw SendFailure();
                awaitRoom();
            }
        }
    }
    // Returns when the sequencer can take more and throws after the time-out. The limit holds for
    // each wait, so a long send that keeps moving may take longer in all.
    void awaitRoom()
    {
        const int count = snd_seq_poll_descriptors_count(sequencer.seq, POLLOUT);
        std::vector<pollfd> fds(size_t(count > 0 ? count : 1));
        const int used =
            snd_seq_poll_descriptors(sequencer.seq, fds.data(), unsigned(fds.size()), POLLOUT);
        // A signal can interrupt poll() without anything being wrong, so that case waits again
        // with the full time-out.
        int ready;
        do
            ready = poll(fds.data(), nfds_t(used > 0 ? used : 0), SEND_PATIENCE_MS);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            throw SendFailure();
    }

    // Must stay before `scan`, which takes its handle in the constructor.
    Sequencer sequencer;
    SequencerPortScan scan;
    snd_midi_event_t* encoder = nullptr;
    size_t room = 32;
    // Negative until openPort has created the port.
    int own = -1;
    bool connected = false;
    // Has a meaning only while `connected` is true.
    snd_seq_addr_t destination{};
};

} // namespace

// The scan keeps a reference to `services`, which must live longer than the result.
std::unique_ptr<PortScan> MakeAlsaPortScan(PortDirection direction, const std::string& clientName,
                                           const LinuxDeviceServices& services)
{
    return std::make_unique<OwnedPortScan>(direction, clientName, services);
}

std::unique_ptr<MidiOutput> MakeAlsaOutput(const std::string& clientName,
                                           const LinuxDeviceServices& services)
{
    return std::make_unique<SequencerOutput>(clientName, services);
}
