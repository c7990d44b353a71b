// The RtMidi back end over a real JACK server: a streaming source, the monitor's input object and
// the guarantees the main window relies on when it stops listening (cancelCallback) and when it
// is destroyed while messages still arrive; and port aliases as the server keeps them. Needs a
// JACK server (scripts/jack-server.sh).
#include "link/JackPortAliases.h"
#include "link/PortDiscovery.h"
#include "link/RtMidiSystem.h"

#include "LogCapture.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// A JACK client with one MIDI output that sends a Control Change in every process cycle while
// streaming is on, counting up so that lost or repeated messages would show.
class StreamingSource
{
public:
    explicit StreamingSource(const std::string& name)
    {
        jack_status_t status{};
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client == nullptr)
            return;
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &Process, this);
        if (out == nullptr || jack_activate(client) != 0) {
            jack_client_close(client);
            client = nullptr;
        }
    }
    ~StreamingSource()
    {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    StreamingSource(const StreamingSource&) = delete;
    StreamingSource& operator=(const StreamingSource&) = delete;

    bool ok() const { return client != nullptr; }
    bool setAlias(const std::string& alias) { return jack_port_set_alias(out, alias.c_str()) == 0; }
    std::atomic<bool> streaming{false};

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* source = static_cast<StreamingSource*>(self);
        void* buffer = jack_port_get_buffer(source->out, frames);
        jack_midi_clear_buffer(buffer);
        if (source->streaming) {
            const unsigned char message[3] = {0xB0, 2,
                                              static_cast<unsigned char>(source->next++ & 0x7F)};
            jack_midi_event_write(buffer, 0, message, sizeof(message));
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    unsigned next = 0;
};

struct Counter
{
    std::atomic<int> calls{0};
    std::atomic<bool> gone{false}; // set when the owner is being torn down
    std::atomic<bool> calledAfterGone{false};

    static void Callback(double, std::vector<unsigned char>* message, void* self)
    {
        auto* counter = static_cast<Counter*>(self);
        if (counter->gone)
            counter->calledAfterGone = true;
        if (message != nullptr && message->size() == 3)
            ++counter->calls;
    }
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class RtMidiOverJack : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("MVL_MIDI_API", "jack", 1); // ALSA, where it exists, would be chosen first
        name = "mvl-link-source-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        source = std::make_unique<StreamingSource>(name);
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        ASSERT_TRUE(source->ok())
            << "no JACK server answers"
            << (server ? std::string(" under the name '") + server + "'" : std::string())
            << "; start one with: export JACK_DEFAULT_SERVER=$(scripts/jack-server.sh start DIR)";
    }
    void TearDown() override { unsetenv("MVL_MIDI_API"); }

    // The monitor input opened on the source, the way the main window opens it.
    std::unique_ptr<MidiInput> OpenInput(Counter& counter)
    {
        std::unique_ptr<MidiInput> in = midi.makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE);
        in->setCallback(&Counter::Callback, &counter);
        const int port = FindInputPort(midi, name, "jack:" + name);
        EXPECT_GE(port, 0);
        if (port >= 0)
            in->openPort(static_cast<unsigned>(port), INPUT_PORT_NAME);
        return in;
    }

    static inline int counter = 0;
    RtMidiSystem midi;
    std::string name;
    std::unique_ptr<StreamingSource> source;
    LogCapture log;
};
} // namespace

TEST_F(RtMidiOverJack, PortsOfAJackClientShareItsPath)
{
    std::unique_ptr<PortScan> scan = midi.scan(PortDirection::Input, INPUT_CLIENT_NAME);
    bool found = false;
    for (unsigned i = 0; i < scan->count(); ++i) {
        if (scan->name(i) == name + ":out") {
            found = true;
            EXPECT_EQ("jack:" + name, scan->devicePath(i));
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(name, midi.friendlyName("jack:" + name));
    EXPECT_EQ("", midi.hidPath("jack:" + name));
    EXPECT_TRUE(log.lines.empty());
}

// jackd's own MIDI ports name their ALSA device only in their aliases.
TEST_F(RtMidiOverJack, PortAliasesAreReadFromTheServer)
{
    std::unique_ptr<JackPortAliases> aliases = OpenJackPortAliases();
    EXPECT_TRUE(aliases->aliases(name + ":out").empty());
    const std::string first = "alsa_pcm:Breath-Controller-3-1-17000001/midi_capture_1";
    const std::string second = "Breath-Controller-3-1-17000001:midi/capture_1";
    ASSERT_TRUE(source->setAlias(first));
    ASSERT_TRUE(source->setAlias(second));
    EXPECT_EQ((std::vector<std::string>{first, second}), aliases->aliases(name + ":out"));
    EXPECT_TRUE(aliases->aliases(name + ":no such port").empty());
    EXPECT_EQ(std::vector<std::string>(), aliases->aliases(""));
}

TEST_F(RtMidiOverJack, NoCallbackOnceCancelled)
{
    Counter counter;
    std::unique_ptr<MidiInput> in = OpenInput(counter);
    // The monitor's notice says what JACK allows.
    EXPECT_EQ(MidiBackend::Jack, in->backend());
    source->streaming = true;
    ASSERT_TRUE(WaitUntil([&] { return counter.calls >= 20; }, 5s)) << "no messages arrived";

    in->cancelCallback();
    counter.gone = true;
    std::this_thread::sleep_for(200ms); // dozens of process cycles of the dummy driver
    EXPECT_FALSE(counter.calledAfterGone);

    // A new callback takes over on the same open port.
    Counter second;
    in->setCallback(&Counter::Callback, &second);
    EXPECT_TRUE(WaitUntil([&] { return second.calls >= 5; }, 5s));
    source->streaming = false;
}

TEST_F(RtMidiOverJack, DestroyedWhileMessagesArrive)
{
    for (int round = 0; round < 5; ++round) {
        auto counter = std::make_unique<Counter>();
        std::unique_ptr<MidiInput> in = OpenInput(*counter);
        source->streaming = true;
        ASSERT_TRUE(WaitUntil([&] { return counter->calls >= 3; }, 5s)) << "round " << round;
        // The window goes: the input object first, then what its callback used.
        in.reset();
        counter->gone = true;
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(counter->calledAfterGone) << "round " << round;
    }
    source->streaming = false;
}

TEST_F(RtMidiOverJack, ClosedPortDeliversNothing)
{
    Counter counter;
    std::unique_ptr<MidiInput> in = OpenInput(counter);
    source->streaming = true;
    ASSERT_TRUE(WaitUntil([&] { return counter.calls >= 3; }, 5s));
    in->closePort();
    std::this_thread::sleep_for(50ms); // messages already queued may still arrive
    const int afterClose = counter.calls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(afterClose, counter.calls);
    source->streaming = false;
}
