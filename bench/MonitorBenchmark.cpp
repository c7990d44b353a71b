// A player who pauses for a second and plays on, as the monitor sees it over a JACK server: the
// readings of a player (a JACK client of this process that sends a Control Change every 20 ms)
// reach the program's own input object; after the quiet second the connection watch runs, and
// the benchmark times how long the watch holds up the window's thread, how long until the first
// reading of the resumed playing arrives, and how many readings never arrive.
//
//   BM_SteadyReading        the floor: a reading in steady play, from sent to arrived
//   BM_ResumeAfterPause     the watch as the program runs it: the port list asked, nothing closed
//   BM_ResumeReopening      the watch this program had before: close, new scanning client,
//                           open, 100 ms, close, 100 ms, open
#include "link/MidiSystem.h"
#include "link/PortDiscovery.h"

#include <RtMidi.h>
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A JACK client with one MIDI output port that plays what `play` queues.
class Player
{
public:
    Player()
    {
        name = "Bench Player " + std::to_string(::getpid());
        client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        name = jack_get_client_name(client);
        port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        queue = jack_ringbuffer_create(4096);
        jack_set_process_callback(client, &Process, this);
        jack_activate(client);
    }
    ~Player()
    {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (queue != nullptr)
            jack_ringbuffer_free(queue);
    }
    bool ok() const { return client != nullptr && port != nullptr; }
    std::string path() const { return "jack:" + name; }

    void play(unsigned char value)
    {
        const unsigned char message[3] = {0xB0, 0x02, value};
        jack_ringbuffer_write(queue, reinterpret_cast<const char*>(message), 3);
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* p = static_cast<Player*>(self);
        void* buffer = jack_port_get_buffer(p->port, frames);
        jack_midi_clear_buffer(buffer);
        unsigned char message[3];
        while (jack_ringbuffer_read_space(p->queue) >= 3) {
            jack_ringbuffer_read(p->queue, reinterpret_cast<char*>(message), 3);
            jack_midi_event_write(buffer, 0, message, 3);
        }
        return 0;
    }

    std::string name;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
};

// What arrives at the program's input object: the time each reading value arrived.
struct Arrivals
{
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point at[128];
    bool seen[128] = {};

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::fill(std::begin(seen), std::end(seen), false);
    }
    static void Callback(double, std::vector<unsigned char>* message, void* self)
    {
        auto* a = static_cast<Arrivals*>(self);
        if (message == nullptr || message->size() != 3)
            return;
        const unsigned v = (*message)[2] & 0x7F;
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            a->at[v] = Clock::now();
            a->seen[v] = true;
        }
        a->changed.notify_all();
    }
    bool waitFor(unsigned v, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return seen[v]; });
    }
};

struct Monitor
{
    Player player;
    Arrivals arrivals;
    std::unique_ptr<MidiInput> input;
    std::string portName;
    std::string error;

    Monitor()
    {
        if (!player.ok()) {
            error = "the player could not join the JACK server";
            return;
        }
        try {
            MidiSystem& midi = DefaultMidiSystem();
            input = midi.makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE);
            input->setCallback(&Arrivals::Callback, &arrivals);
            const int port = LookupPort(midi, input->ports(), "", player.path());
            if (port < 0) {
                error = "the player's port was not found";
                return;
            }
            portName = input->ports().name(static_cast<unsigned>(port));
            input->openPort(static_cast<unsigned>(port), INPUT_PORT_NAME);
            std::this_thread::sleep_for(100ms); // let the connection settle, untimed
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    ~Monitor()
    {
        if (input)
            input->cancelCallback();
    }
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_SteadyReading(benchmark::State& state)
{
    Monitor m;
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    unsigned value = 0;
    long lost = 0;
    for (auto _ : state) {
        value = (value + 1) % 128;
        const auto sent = Clock::now();
        m.arrivals.reset();
        m.player.play(static_cast<unsigned char>(value));
        if (!m.arrivals.waitFor(value, 1000ms)) {
            ++lost;
            state.SetIterationTime(1.0);
            continue;
        }
        state.SetIterationTime(Ms(m.arrivals.at[value] - sent) / 1000);
        std::this_thread::sleep_for(20ms - std::min<Clock::duration>(20ms, Clock::now() - sent));
    }
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_SteadyReading)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// After a quiet second the player resumes, one reading every 20 ms, at the moment the watch
// runs; `watch` is the watch's work on the window's thread.
template <class Watch> void ResumeAfterPause(benchmark::State& state, Watch watch)
{
    Monitor m;
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    double blocked = 0;
    long lost = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(1s); // the pause
        m.arrivals.reset();
        const auto resumed = Clock::now();
        std::atomic<bool> stop{false};
        std::thread playing([&] {
            for (unsigned v = 0; v < 25 && !stop; ++v) {
                m.player.play(static_cast<unsigned char>(v));
                std::this_thread::sleep_until(resumed + (v + 1) * 20ms);
            }
        });
        const auto before = Clock::now();
        if (!watch(m)) {
            stop = true;
            playing.join();
            state.SkipWithError("the watch lost the port");
            return;
        }
        blocked += Ms(Clock::now() - before);
        playing.join();
        std::this_thread::sleep_for(200ms); // the last readings' way through
        std::lock_guard<std::mutex> lock(m.arrivals.mutex);
        Clock::time_point first = Clock::time_point::max();
        for (unsigned v = 0; v < 25; ++v) {
            if (!m.arrivals.seen[v])
                ++lost;
            else if (m.arrivals.at[v] < first)
                first = m.arrivals.at[v];
        }
        state.SetIterationTime(first == Clock::time_point::max() ? 1.0
                                                                 : Ms(first - resumed) / 1000);
    }
    state.counters["blocking_ms"] = benchmark::Counter(blocked, benchmark::Counter::kAvgIterations);
    state.counters["lost_of_25"] =
        benchmark::Counter(double(lost), benchmark::Counter::kAvgIterations);
}

void BM_ResumeAfterPause(benchmark::State& state)
{
    ResumeAfterPause(state, [](Monitor& m) {
        return InputPortStillThere(DefaultMidiSystem(), *m.input, "", m.player.path(), m.portName);
    });
}
BENCHMARK(BM_ResumeAfterPause)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ResumeReopening(benchmark::State& state)
{
    ResumeAfterPause(state, [](Monitor& m) {
        try {
            m.input->closePort();
            // A scanning client of its own, as the lookup had then.
            std::unique_ptr<RtMidiIn> scan = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "scan");
            unsigned port = scan->getPortCount();
            for (unsigned i = 0; i < scan->getPortCount(); ++i)
                if (scan->getPortName(i) == m.portName)
                    port = i;
            scan.reset();
            m.input->openPort(port, INPUT_PORT_NAME);
            std::this_thread::sleep_for(100ms);
            m.input->closePort();
            std::this_thread::sleep_for(100ms);
            m.input->openPort(port, INPUT_PORT_NAME);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}
BENCHMARK(BM_ResumeReopening)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace
