#include "link/RtMidiSystem.h"

#include "link/AlsaClientInfo.h"
#include "link/AlsaSequencerMidi.h"
#include "link/JackPortAliases.h"
#include "link/MidiApi.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

const char* const INPUT_CLIENT_NAME = "RtMidi Input Client";
const char* const OUTPUT_CLIENT_NAME = "RtMidi Output Client";
const char* const INPUT_PORT_NAME = "RtMidi Input";
const char* const OUTPUT_PORT_NAME = "RtMidi Output";

namespace {
MidiBackend BackendOf(RtMidi::Api api)
{
    switch (api) {
    case RtMidi::LINUX_ALSA:
        return MidiBackend::Alsa;
    case RtMidi::UNIX_JACK:
        return MidiBackend::Jack;
    default:
        return MidiBackend::Other;
    }
}

template <class Midi> class RtPortScan : public PortScan
{
public:
    RtPortScan(std::unique_ptr<Midi> owned, const LinuxDeviceServices& services)
        : owned(std::move(owned)), midi(this->owned.get()), services(services)
    {
    }
    // A scan over a library object that someone else owns.
    RtPortScan(Midi& borrowed, const LinuxDeviceServices& services)
        : midi(&borrowed), services(services)
    {
    }

    unsigned count() override { return midi->getPortCount(); }
    std::string name(unsigned port) override { return midi->getPortName(port); }
    std::string devicePath(unsigned port) override
    {
        const MidiBackend backend = BackendOf(midi->getCurrentApi());
        if (backend == MidiBackend::Alsa && !clients)
            clients = OpenAlsaClientInfo(); // one sequencer connection for the whole scan
        if (!aliases)
            aliases = OpenJackPortAliases(); // connects only when a bridge's port needs it
        NoClients none;
        return services.GetPortDevicePath(backend, name(port), clients ? *clients : none, *aliases);
    }

private:
    struct NoClients : AlsaClientInfo
    {
        AlsaClient client(int) override { return {}; }
    };

    std::unique_ptr<Midi> owned;
    Midi* midi;
    const LinuxDeviceServices& services;
    std::unique_ptr<AlsaClientInfo> clients;
    std::unique_ptr<JackPortAliases> aliases;
};

// Whether the JACK port named first has a connection from a port of a client whose name begins
// with the second, named as the third ("RtMidi Output Client-01:RtMidi Output"); false when that
// cannot be asked.
// The JACK server's period (zero when it cannot be asked).
using PeriodQuery = std::function<std::chrono::microseconds()>;

using ConnectionCheck =
    std::function<bool(const std::string&, const std::string&, const std::string&)>;

// A device replaced under the same port name (a JACK client that went and came back) has lost the
// connection RtMidi made to it. Connecting again costs a request to the server (milliseconds on a
// busy machine), so it is only done when the connection is not there.
template <class Midi> class JackReconnector
{
public:
    JackReconnector(ConnectionCheck check, std::string clientName)
        : check(std::move(check)), clientName(std::move(clientName))
    {
    }
    void reconnect(Midi& midi, unsigned port, const std::string& ownPortName)
    {
        if (midi.getCurrentApi() != RtMidi::UNIX_JACK)
            return; // RtMidi's ALSA back end would only warn that a port is open
        if (check && check(midi.getPortName(port), clientName, ownPortName))
            return;
        // RtMidi's JACK back end connects its existing port again.
        midi.openPort(port, ownPortName);
    }

private:
    ConnectionCheck check;
    std::string clientName;
};

class RtMidiOutput : public MidiOutput
{
public:
    RtMidiOutput(std::unique_ptr<RtMidiOut> out, const LinuxDeviceServices& services,
                 ConnectionCheck check, const std::string& clientName, PeriodQuery period)
        : out(std::move(out)), scan(*this->out, services),
          reconnector(std::move(check), clientName), period(std::move(period))
    {
    }
    ~RtMidiOutput() override { drain(); }
    RtMidiOutput(const RtMidiOutput&) = delete;
    RtMidiOutput& operator=(const RtMidiOutput&) = delete;

    PortScan& ports() override { return scan; }
    void openPort(unsigned port, const std::string& portName) override
    {
        out->openPort(port, portName);
        openName = portName;
    }
    void reconnect(unsigned port) override { reconnector.reconnect(*out, port, openName); }
    void sendMessage(const std::vector<unsigned char>& message) override
    {
        out->sendMessage(&message);
        lastSent = std::chrono::steady_clock::now();
        if (!sent)
            firstSent = lastSent;
        sent = true;
    }
    void drain() override
    {
        // RtMidi's JACK back end queues messages for the server's process cycle; destroying the
        // object unregisters the port, and whatever the cycle has not taken yet is lost without
        // an error. The queue is emptied in the next cycle and the controller reads it in that
        // cycle or the one after: wait for three periods of the server after the last message,
        // however long they are.
        if (sent && out->getCurrentApi() == RtMidi::UNIX_JACK)
            std::this_thread::sleep_until(carriedBy());
        sent = false;
    }
    std::chrono::milliseconds carryTime() override
    {
        if (!sent || out->getCurrentApi() != RtMidi::UNIX_JACK)
            return std::chrono::milliseconds(0);
        const auto left = carriedBy() - std::chrono::steady_clock::now();
        if (left <= left.zero()) {
            sent = false;
            return std::chrono::milliseconds(0);
        }
        return std::chrono::ceil<std::chrono::milliseconds>(left);
    }

private:
    std::unique_ptr<RtMidiOut> out;
    RtPortScan<RtMidiOut> scan;
    JackReconnector<RtMidiOut> reconnector;
    std::string openName;
    // The time the last message needs to leave through the server's periods; the period is
    // asked once per burst of messages.
    std::chrono::steady_clock::time_point carriedBy()
    {
        if (periodFor != firstSent) {
            periodFor = firstSent;
            drainTime = JackDrainTime(period());
        }
        return lastSent +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(drainTime);
    }

    PeriodQuery period;
    bool sent = false; // and not yet drained
    std::chrono::steady_clock::time_point firstSent{}, lastSent{}, periodFor{};
    std::chrono::microseconds drainTime{0};
};

// RtMidi's own cancelCallback races with its input thread, which may be about to call the old
// callback. Here RtMidi always calls Forward, which calls the program's callback under a lock;
// once cancelCallback returns, that callback is not running and will not run again.
class RtMidiInput : public MidiInput
{
public:
    RtMidiInput(std::unique_ptr<RtMidiIn> input, const LinuxDeviceServices& services,
                ConnectionCheck check, const std::string& clientName)
        : in(std::move(input)), scan(*in, services), reconnector(std::move(check), clientName)
    {
        in->setCallback(&Forward, this);
    }
    ~RtMidiInput() override
    {
        announcements.reset();
        cancelCallback();
        in.reset(); // closes the port and ends RtMidi's thread while this object is still whole
    }
    RtMidiInput(const RtMidiInput&) = delete;
    RtMidiInput& operator=(const RtMidiInput&) = delete;

    PortScan& ports() override { return scan; }
    void openPort(unsigned port, const std::string& portName) override
    {
        in->openPort(port, portName);
        openName = portName;
    }
    void reconnect(unsigned port) override { reconnector.reconnect(*in, port, openName); }
    void closePort() override { in->closePort(); }
    MidiBackend backend() const override { return BackendOf(in->getCurrentApi()); }
    // On ALSA, the sequencer's announce port tells of ports coming and going.
    void setPortsChanged(PortsChanged changed, void* data) override
    {
        announcements.reset();
        if (changed != nullptr && in->getCurrentApi() == RtMidi::LINUX_ALSA)
            announcements = HearAlsaAnnouncements(changed, data);
    }
    bool announcesPorts() const override { return announcements != nullptr; }
    // The callback must not call setCallback or cancelCallback itself.
    void setCallback(Callback cb, void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = cb;
        userData = data;
    }
    void cancelCallback() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = nullptr;
        userData = nullptr;
    }

private:
    static void Forward(double timeStamp, std::vector<unsigned char>* message, void* self)
    {
        auto* input = static_cast<RtMidiInput*>(self);
        std::lock_guard<std::mutex> lock(input->mutex);
        if (input->callback != nullptr)
            input->callback(timeStamp, message, input->userData);
    }

    std::mutex mutex;
    Callback callback = nullptr;
    void* userData = nullptr;
    std::unique_ptr<RtMidiIn> in;
    RtPortScan<RtMidiIn> scan;
    JackReconnector<RtMidiIn> reconnector;
    std::string openName;
    std::unique_ptr<AlsaAnnouncements> announcements;
};
// The ports of one direction as a JACK client sees them, in the order RtMidi numbers them (the
// same query RtMidi makes).
class JackPortScan : public PortScan
{
public:
    JackPortScan(jack_client_t* client, PortDirection direction,
                 const LinuxDeviceServices& services)
        : services(services), aliases(JackPortAliasesOf(client))
    {
        // RtMidi's input objects read from the ports that output, and the other way round.
        const unsigned long flags =
            direction == PortDirection::Input ? JackPortIsOutput : JackPortIsInput;
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (ports != nullptr) {
            for (const char** p = ports; *p != nullptr; ++p)
                names.emplace_back(*p);
            jack_free(ports);
        }
    }
    unsigned count() override { return static_cast<unsigned>(names.size()); }
    std::string name(unsigned port) override { return names.at(port); }
    std::string devicePath(unsigned port) override
    {
        NoClients none;
        return services.GetPortDevicePath(MidiBackend::Jack, name(port), none, *aliases);
    }

private:
    struct NoClients : AlsaClientInfo
    {
        AlsaClient client(int) override { return {}; }
    };
    const LinuxDeviceServices& services;
    std::unique_ptr<JackPortAliases> aliases; // through the scan's own client
    std::vector<std::string> names;
};

// The monitor's input on JACK, a client of its own rather than RtMidi's: RtMidi's JACK reader
// takes a System Exclusive message that never ends as continued by every later message, and so
// hands over nothing more until some message ends in F7. This one hands over each event as JACK
// delivers it, whole, without allocating on JACK's thread, and leaves judging the stream to the
// monitor. It also hears the server announce ports coming and going.
class JackMidiInput : public MidiInput
{
public:
    JackMidiInput(const std::string& clientName, const LinuxDeviceServices& services)
        : services(services)
    {
        message.reserve(MESSAGE_ROOM);
        client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
        if (client == nullptr)
            throw std::runtime_error("JACK server not running: cannot open a client");
        jack_set_process_callback(client, &JackMidiInput::Process, this);
        jack_set_port_registration_callback(client, &JackMidiInput::PortRegistered, this);
        jack_set_port_connect_callback(client, &JackMidiInput::PortConnected, this);
        if (jack_activate(client) != 0) {
            jack_client_close(client);
            throw std::runtime_error("cannot activate the JACK client");
        }
    }
    ~JackMidiInput() override
    {
        cancelCallback();
        jack_deactivate(client);
        jack_client_close(client);
    }
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    PortScan& ports() override
    {
        scan = std::make_unique<JackPortScan>(client, PortDirection::Input, services);
        return *scan;
    }
    void openPort(unsigned port, const std::string& portName) override
    {
        const std::string source = ports().name(port);
        if (own == nullptr) {
            own = jack_port_register(client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                     JackPortIsInput, 0);
            if (own == nullptr)
                throw std::runtime_error("cannot register the JACK input port " + portName);
            ownPort = own;
        }
        const int connected = jack_connect(client, source.c_str(), jack_port_name(own));
        if (connected != 0 && connected != EEXIST)
            throw std::runtime_error("cannot connect to the JACK port " + source);
        sourceName = source;
    }
    void reconnect(unsigned port) override
    {
        const std::string source = ports().name(port);
        if (own != nullptr && jack_port_connected_to(own, source.c_str()))
            return;
        openPort(port, own != nullptr ? jack_port_short_name(own) : INPUT_PORT_NAME);
    }
    void closePort() override
    {
        // The port stays registered while the object lives (the process cycle may be reading
        // it); closing ends its connections.
        if (own != nullptr)
            jack_port_disconnect(client, own);
        sourceName.clear();
    }
    void setCallback(Callback cb, void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = cb;
        userData = data;
    }
    void cancelCallback() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = nullptr;
        userData = nullptr;
    }
    MidiBackend backend() const override { return MidiBackend::Jack; }
    void setPortsChanged(PortsChanged changed, void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        portsChanged = changed;
        portsChangedData = data;
    }
    // Written on the caller's thread only, so reading it there needs no lock.
    bool announcesPorts() const override { return portsChanged != nullptr; }

private:
    static constexpr size_t MESSAGE_ROOM = 256;

    static int Process(jack_nframes_t frames, void* self)
    {
        auto* input = static_cast<JackMidiInput*>(self);
        jack_port_t* port = input->ownPort.load();
        if (port == nullptr)
            return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        if (count == 0)
            return 0;
        std::lock_guard<std::mutex> lock(input->mutex);
        for (jack_nframes_t k = 0; k < count; ++k) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, k) != 0 || event.size == 0)
                continue;
            std::vector<unsigned char>& bytes = input->message;
            if (event.size <= MESSAGE_ROOM) {
                bytes.assign(event.buffer, event.buffer + event.size);
            } else {
                // Only a System Exclusive message is this long; its beginning and its end are
                // all that tell the monitor about it, and the room stays as it was made.
                bytes.assign(event.buffer, event.buffer + MESSAGE_ROOM - 1);
                bytes.push_back(event.buffer[event.size - 1]);
            }
            if (input->callback != nullptr)
                input->callback(0.0, &bytes, input->userData);
        }
        return 0;
    }
    static void PortRegistered(jack_port_id_t, int, void* self)
    {
        // On a thread of the server's: nothing here may ask the server anything.
        auto* input = static_cast<JackMidiInput*>(self);
        std::lock_guard<std::mutex> lock(input->mutex);
        if (input->portsChanged != nullptr)
            input->portsChanged(input->portsChangedData);
    }
    static void PortConnected(jack_port_id_t, jack_port_id_t, int, void* self)
    {
        // A connection made or ended (another program may end the one to the controller).
        PortRegistered(0, 0, self);
    }

    const LinuxDeviceServices& services;
    jack_client_t* client = nullptr;
    jack_port_t* own = nullptr;
    std::atomic<jack_port_t*> ownPort{nullptr};
    std::string sourceName;
    std::unique_ptr<JackPortScan> scan;
    std::mutex mutex;
    Callback callback = nullptr;
    void* userData = nullptr;
    PortsChanged portsChanged = nullptr;
    void* portsChangedData = nullptr;
    std::vector<unsigned char> message;
};

// Presence heard from a JACK server: a client of its own, activated so that the server tells it of
// clients and ports coming and going, and without a process callback, so that it is not in the
// server's graph and nothing of it runs per period.
class JackPortWatch : public PortWatch
{
public:
    static std::unique_ptr<PortWatch> Open(MidiInput::PortsChanged changed, void* userData)
    {
        jack_client_t* client =
            jack_client_open(WATCH_CLIENT_NAME, JackNoStartServer, nullptr);
        if (client == nullptr)
            return nullptr;
        std::unique_ptr<JackPortWatch> watch(new JackPortWatch(client, changed, userData));
        jack_set_port_registration_callback(client, &JackPortWatch::PortRegistered, watch.get());
        jack_set_client_registration_callback(client, &JackPortWatch::ClientRegistered,
                                              watch.get());
        jack_on_shutdown(client, &JackPortWatch::ServerGone, watch.get());
        if (jack_activate(client) != 0)
            return nullptr; // the destructor closes the client
        watch->active = true;
        return watch;
    }
    ~JackPortWatch() override
    {
        if (!gone.load()) {
            if (active)
                jack_deactivate(client);
            jack_client_close(client);
        }
    }
    JackPortWatch(const JackPortWatch&) = delete;
    JackPortWatch& operator=(const JackPortWatch&) = delete;
    bool listening() const override { return !gone.load(); }

private:
    static constexpr const char* WATCH_CLIENT_NAME = "MVLMidiBreathCtrl watch";

    JackPortWatch(jack_client_t* client, MidiInput::PortsChanged changed, void* userData)
        : client(client), changed(changed), userData(userData)
    {
    }
    // On threads of the server's: nothing here may ask the server anything.
    static void PortRegistered(jack_port_id_t, int, void* self)
    {
        auto* watch = static_cast<JackPortWatch*>(self);
        watch->changed(watch->userData);
    }
    static void ClientRegistered(const char*, int, void* self) { PortRegistered(0, 0, self); }
    static void ServerGone(void* self)
    {
        // The client is dead with the server; the watch goes back to looking by the clock.
        auto* watch = static_cast<JackPortWatch*>(self);
        watch->gone = true;
        watch->changed(watch->userData);
    }

    jack_client_t* client;
    MidiInput::PortsChanged changed;
    void* userData;
    bool active = false;
    std::atomic<bool> gone{false};
};

// Presence heard from the ALSA sequencer's announce port.
class AlsaPortWatch : public PortWatch
{
public:
    explicit AlsaPortWatch(std::unique_ptr<AlsaAnnouncements> announcements)
        : announcements(std::move(announcements))
    {
    }

private:
    std::unique_ptr<AlsaAnnouncements> announcements;
};

// The API the MIDI objects will be made on: the same choice MakeRtMidiIn makes, with the query
// client standing in for a JACK object. UNSPECIFIED where none will do (MakeRtMidiIn says why).
RtMidi::Api ChosenApi(const std::function<bool()>& jackAnswers)
{
    return ChooseMidiApi(MidiApiCandidates(), [&](RtMidi::Api candidate) {
        switch (candidate) {
        case RtMidi::LINUX_ALSA: {
            snd_seq_t* seq = nullptr;
            if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) != 0)
                return false;
            snd_seq_close(seq);
            return true;
        }
        case RtMidi::UNIX_JACK:
            return jackAnswers();
        default:
            return true; // made as RtMidi makes it
        }
    });
}

bool JackIsTheApi(const std::function<bool()>& jackAnswers)
{
    return ChosenApi(jackAnswers) == RtMidi::UNIX_JACK;
}

// Where ALSA is the first choice, the object made on it straight away: its own client is the test
// that the sequencer opens, with none opened and closed before it just to see that. Null when the
// sequencer does not open and another API may be tried.
template <class Object, class Make> std::unique_ptr<Object> MadeOnAlsaFirst(Make make)
{
    const std::vector<RtMidi::Api> candidates = MidiApiCandidates();
    if (candidates.empty() || candidates.front() != RtMidi::LINUX_ALSA)
        return nullptr;
    try {
        return make();
    } catch (const std::runtime_error&) {
        if (candidates.size() == 1)
            throw;
    }
    return nullptr;
}
} // namespace

std::chrono::microseconds JackDrainTime(std::chrono::microseconds period)
{
    using std::chrono::milliseconds;
    if (period.count() <= 0)
        return milliseconds(600); // three periods of 8192 frames at 44.1 kHz, and a margin
    // Never below the 60 ms that a short period has always been given.
    return std::max<std::chrono::microseconds>(3 * period + milliseconds(10), milliseconds(60));
}

// A JACK client that is never activated: it runs nothing per period and costs nothing while the
// program is idle, and it lists the ports of both directions, where each RtMidi object is a client
// of its own that wakes every period.
class RtMidiSystem::JackQuery
{
public:
    ~JackQuery()
    {
        // Left to the end of the process: closing talks to the server, which may be gone.
    }
    jack_client_t* client()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (handle != nullptr && serverGone.load()) {
            jack_client_close(handle);
            handle = nullptr;
        }
        if (handle == nullptr) {
            serverGone = false;
            handle = jack_client_open("RtMidi Query Client", JackNoStartServer, nullptr);
            if (handle != nullptr)
                jack_on_shutdown(handle, &OnShutdown, this);
        }
        return handle;
    }
    bool connected(const std::string& portName, const std::string& clientPrefix,
                   const std::string& ownPortName)
    {
        jack_client_t* c = client();
        if (c == nullptr)
            return false;
        jack_port_t* port = jack_port_by_name(c, portName.c_str());
        if (port == nullptr)
            return false;
        const char** peers = jack_port_get_all_connections(c, port);
        if (peers == nullptr)
            return false;
        bool found = false;
        const std::string suffix = ":" + ownPortName;
        for (const char** p = peers; *p != nullptr && !found; ++p) {
            const std::string peer = *p;
            found = peer.compare(0, clientPrefix.size(), clientPrefix) == 0 &&
                    peer.size() >= suffix.size() &&
                    peer.compare(peer.size() - suffix.size(), suffix.size(), suffix) == 0;
        }
        jack_free(peers);
        return found;
    }

    std::chrono::microseconds period()
    {
        jack_client_t* c = client();
        if (c == nullptr)
            return std::chrono::microseconds(0);
        const jack_nframes_t rate = jack_get_sample_rate(c);
        if (rate == 0)
            return std::chrono::microseconds(0);
        return std::chrono::microseconds(static_cast<long long>(jack_get_buffer_size(c)) * 1000000 /
                                         rate);
    }

private:
    static void OnShutdown(void* self) { static_cast<JackQuery*>(self)->serverGone = true; }

    std::mutex mutex; // prepare() opens the client on a thread of its own
    jack_client_t* handle = nullptr;
    std::atomic<bool> serverGone{false};
};

RtMidiSystem::~RtMidiSystem()
{
    if (preparing.joinable())
        preparing.join();
}

void RtMidiSystem::prepare()
{
    // Opening a JACK client takes the server several periods; the window builds meanwhile.
    if (preparing.joinable())
        return;
    JackQuery* query = jack.get();
    preparing =
        std::thread([query] { JackIsTheApi([query] { return query->client() != nullptr; }); });
}

RtMidiSystem::RtMidiSystem(const std::string& sysfsRoot)
    : services(sysfsRoot), jack(std::make_unique<JackQuery>())
{
}

std::unique_ptr<PortScan> RtMidiSystem::scan(PortDirection direction, const std::string& clientName)
{
    if (auto alsa = MadeOnAlsaFirst<PortScan>(
            [&] { return MakeAlsaPortScan(direction, clientName, services); }))
        return alsa;
    // On JACK every scan goes through the one client kept for it; without a server, the RtMidi
    // object below fails with the library's own words.
    jack_client_t* client = nullptr;
    const RtMidi::Api api = ChosenApi([&] { return (client = jack->client()) != nullptr; });
    if (api == RtMidi::UNIX_JACK)
        return std::make_unique<JackPortScan>(client, direction, services);
    // On ALSA one plain client lists the ports, as RtMidi's objects would name them.
    if (api == RtMidi::LINUX_ALSA)
        return MakeAlsaPortScan(direction, clientName, services);
    if (direction == PortDirection::Input)
        return std::make_unique<RtPortScan<RtMidiIn>>(MakeRtMidiIn(clientName, INPUT_QUEUE_SIZE),
                                                      services);
    return std::make_unique<RtPortScan<RtMidiOut>>(MakeRtMidiOut(clientName), services);
}

std::unique_ptr<MidiOutput> RtMidiSystem::makeOutput(const std::string& clientName)
{
    // On ALSA an upload goes out in a few writes instead of one a message.
    if (auto alsa =
            MadeOnAlsaFirst<MidiOutput>([&] { return MakeAlsaOutput(clientName, services); }))
        return alsa;
    if (ChosenApi([this] { return jack->client() != nullptr; }) == RtMidi::LINUX_ALSA)
        return MakeAlsaOutput(clientName, services);
    JackQuery* query = jack.get();
    return std::make_unique<RtMidiOutput>(MakeRtMidiOut(clientName), services, Connections(),
                                          clientName, [query] { return query->period(); });
}

std::unique_ptr<MidiInput> RtMidiSystem::makeInput(const std::string& clientName,
                                                   unsigned queueSizeLimit)
{
    // On JACK the monitor reads through a client of its own (see JackMidiInput).
    if (JackIsTheApi([this] { return jack->client() != nullptr; }))
        return std::make_unique<JackMidiInput>(clientName, services);
    return std::make_unique<RtMidiInput>(MakeRtMidiIn(clientName, queueSizeLimit), services,
                                         Connections(), clientName);
}

std::unique_ptr<PortWatch> RtMidiSystem::watchPorts(MidiInput::PortsChanged changed,
                                                    void* userData)
{
    switch (ChosenApi([this] { return jack->client() != nullptr; })) {
    case RtMidi::UNIX_JACK:
        return JackPortWatch::Open(changed, userData);
    case RtMidi::LINUX_ALSA: {
        std::unique_ptr<AlsaAnnouncements> heard = HearAlsaAnnouncements(changed, userData);
        if (!heard)
            return nullptr;
        return std::make_unique<AlsaPortWatch>(std::move(heard));
    }
    default:
        return nullptr;
    }
}

std::function<bool(const std::string&, const std::string&, const std::string&)>
RtMidiSystem::Connections()
{
    // Objects of this system never outlive it.
    JackQuery* query = jack.get();
    return [query](const std::string& port, const std::string& clientPrefix,
                   const std::string& ownPortName) {
        return query->connected(port, clientPrefix, ownPortName);
    };
}

std::string RtMidiSystem::friendlyName(const std::string& devicePath)
{
    return services.GetFriendlyName(devicePath);
}

std::string RtMidiSystem::hidPath(const std::string& devicePath)
{
    return services.FindHidPath(devicePath);
}

MidiSystem& DefaultMidiSystem()
{
    static RtMidiSystem system;
    return system;
}
