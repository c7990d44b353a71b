/*
 * Answers questions about sequencer clients and reports port changes through a callback. Both
 * query classes hand their handle to the same function; one opens and closes its own, the other
 * works on a borrowed one. The announcement object has a separate connection with a port
 * subscribed to the system's announcements, read by its own thread. Its destructor must set the
 * stop flag, wake that thread and join it before it closes the connection.
 */
#include "link/AlsaClientInfo.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
AlsaClient ClientOf(snd_seq_t* sequencer, int number)
{
    AlsaClient result;
    // A null handle is what a failed open leaves behind. It gives the same default answer as a
    // negative number: Unknown, card -1, no name.
    if (sequencer == nullptr || number < 0)
        return result;
    snd_seq_client_info_t* info = nullptr;
    if (snd_seq_client_info_malloc(&info) < 0)
        return result;
    // A failed look-up, as for a number no client has, skips this block and leaves the result
    // Unknown.
    if (snd_seq_get_any_client_info(sequencer, number, info) >= 0) {
        switch (snd_seq_client_info_get_type(info)) {
        case SND_SEQ_KERNEL_CLIENT:
            result.type = AlsaClientType::Kernel;
            result.card = snd_seq_client_info_get_card(info);
            break;
        case SND_SEQ_USER_CLIENT:
            result.type = AlsaClientType::User;
            break;
        default:
            break;
        }
        // The name is copied into the result because the pointer belongs to `info`, which is freed
        // below.
        if (result.type != AlsaClientType::Unknown) {
            const char* name = snd_seq_client_info_get_name(info);
            result.name = name != nullptr ? name : "";
        }
    }
    snd_seq_client_info_free(info);
    return result;
}

class AlsaSequencerClientInfo : public AlsaClientInfo
{
public:
    // When the open fails the handle stays null, so every query answers Unknown and the destructor
    // has nothing to close.
    AlsaSequencerClientInfo()
    {
        // Non-blocking: a query must never wait on the sequencer.
        if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            sequencer = nullptr;
    }
    ~AlsaSequencerClientInfo() override
    {
        if (sequencer != nullptr)
            snd_seq_close(sequencer);
    }
    // A copy would close the same handle a second time.
    AlsaSequencerClientInfo(const AlsaSequencerClientInfo&) = delete;
    AlsaSequencerClientInfo& operator=(const AlsaSequencerClientInfo&) = delete;

    AlsaClient client(int number) override { return ClientOf(sequencer, number); }

private:
    snd_seq_t* sequencer = nullptr;
};

// Never closes the handle: it belongs to the caller and must stay open while this object is used.
class BorrowedClientInfo : public AlsaClientInfo
{
public:
    explicit BorrowedClientInfo(snd_seq_t* sequencer) : sequencer(sequencer) {}
    AlsaClient client(int number) override { return ClientOf(sequencer, number); }

private:
    snd_seq_t* sequencer;
};
} // namespace

std::unique_ptr<AlsaClientInfo> OpenAlsaClientInfo()
{
    return std::make_unique<AlsaSequencerClientInfo>();
}

std::unique_ptr<AlsaClientInfo> AlsaClientInfoOf(snd_seq_t* sequencer)
{
    return std::make_unique<BorrowedClientInfo>(sequencer);
}

namespace {
class SequencerAnnouncements : public AlsaAnnouncements
{
public:
    SequencerAnnouncements(snd_seq_t* seq, int port, void (*changed)(void*), void* userData)
        : seq(seq), port(port), changed(changed), userData(userData)
    {
        // Started in the body, when all members including `stop` are initialised, because the
        // thread reads them at once.
        listener = std::thread([this] { Listen(); });
    }
    ~SequencerAnnouncements() override
    {
        // Set before the wake event goes out, so that the woken listener finds it true and leaves
        // its loops.
        stop = true;
        // The listener sleeps in poll(); a message to its own port wakes it.
        snd_seq_event_t wake;
        snd_seq_ev_clear(&wake);
        snd_seq_ev_set_source(&wake, port);
        snd_seq_ev_set_dest(&wake, snd_seq_client_id(seq), port);
        snd_seq_ev_set_direct(&wake);
        wake.type = SND_SEQ_EVENT_USR0;
        // Sent past the output buffer, so no drain is needed for it to arrive.
        snd_seq_event_output_direct(seq, &wake);
        // The listener uses `seq` until it returns, so the close has to come after the join.
        listener.join();
        snd_seq_close(seq);
    }

private:
    void Listen()
    {
        const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        std::vector<pollfd> fds(size_t(count > 0 ? count : 1));
        snd_seq_poll_descriptors(seq, fds.data(), unsigned(fds.size()), POLLIN);
        while (!stop) {
            if (poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            snd_seq_event_t* event = nullptr;
            // One wake-up may stand for several events, so all are read. The non-blocking input
            // returns a negative value once none is left, which leads back to poll().
            while (!stop && snd_seq_event_input(seq, &event) >= 0 && event != nullptr) {
                // Only ports concern the controller: a client that goes takes its ports with
                // it, each announced, and the program's own look-ups (clients without ports)
                // are never heard, so looking never brings another look.
                switch (event->type) {
                case SND_SEQ_EVENT_PORT_START:
                case SND_SEQ_EVENT_PORT_EXIT:
                case SND_SEQ_EVENT_PORT_CHANGE:
                case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: // a connection ended
                    // Runs on the listener thread, once per event. The callback must not destroy
                    // this object, since the destructor would then join its own thread.
                    changed(userData);
                    break;
                default:
                    break;
                }
                event = nullptr;
            }
        }
    }

    snd_seq_t* seq;
    int port;
    void (*changed)(void*);
    void* userData;
    std::atomic<bool> stop{false};
    std::thread listener;
};
} // namespace

std::unique_ptr<AlsaAnnouncements> HearAlsaAnnouncements(void (*changed)(void*), void* userData)
{
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) != 0)
        return nullptr;
    snd_seq_set_client_name(seq, "MVLMidiBreathCtrl watch");
    // The port must be writable, as both the announcements and the destructor's wake event are
    // delivered to it.
    const int port = snd_seq_create_simple_port(
        seq, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    // The handle still belongs to this function here, so a failure has to close it before
    // returning null.
    if (port < 0 ||
        snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        snd_seq_close(seq);
        return nullptr;
    }
    // From here the object owns the handle and closes it.
    return std::make_unique<SequencerAnnouncements>(seq, port, changed, userData);
}
