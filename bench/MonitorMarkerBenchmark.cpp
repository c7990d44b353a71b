// mvl_bench_monitor: the main window in monitor mode on the virtual controller over a JACK
// server, beside its floor in the same run:
//   BM_IdleWakeUps        monitor mode on and nothing played, then off: the context switches a
//                         second of every thread of this process (the window, its MIDI clients,
//                         and the benchmark's own threads, which sleep meanwhile), beside the
//                         server's period rate measured over the same seconds, the floor that
//                         any JACK client with a port pays
//   BM_ReadingToMarker    a reading sent by the controller until the window's plot has painted
//                         the marker in its new place and the X server has carried out what the
//                         paint drew, beside a bare JACK reader on the same port (a client of
//                         this process with one MIDI input connected to the controller's output)
//                         for the same reading, each timed from the moment the controller is
//                         told to send
// The window runs its own event loop on the main thread, as the program does, so a reading
// reaches it the way it reaches the program: the MIDI thread wakes the loop, which takes the
// readings when it goes idle. The benchmarks run on a thread of their own.
// Needs a display (xvfb-run), a running JACK server (JACK_DEFAULT_SERVER) and the virtual
// controller ($MVL_VCTRL, else the one built beside this benchmark); scripts/bench.sh gives all.
#include "BenchWindow.h"

#include "plot/tfPlot.h"
#include "support/FrameProbe.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <wx/app.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

VirtualControllerChild* controller = nullptr;
MidiMainFrame* frame = nullptr;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs `work` on the window's thread and waits for it.
template <class Work> void OnWindowThread(Work work)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    wxTheApp->CallAfter([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
}

// Presses "Enable monitor" / "Disable monitor" as a player would; returns whether monitor mode
// is on after it.
bool ToggleMonitor()
{
    bool on = false;
    OnWindowThread([&] {
        FrameProbe p{*frame};
        wxCommandEvent click(wxEVT_BUTTON, p.monitorButton()->GetId());
        click.SetEventObject(p.monitorButton());
        p.monitorButton()->GetEventHandler()->ProcessEvent(click);
        on = p.monitorEnabled();
    });
    return on;
}

// The breath marker's paints. A paint of the plot that shows the marker somewhere new asks for
// a call once the toolkit has finished the paint and copied it to the window; that call waits
// for the X server to carry it out and notes the time.
struct MarkerWatch
{
    std::mutex mutex;
    std::condition_variable changed;
    long drawn = 0;
    Clock::time_point at;

    // The window's thread only.
    double lastX = -1;
    bool pending = false;

    void OnPaint(wxPaintEvent& event)
    {
        event.Skip(); // the plot's own paint follows
        tfPlot* plot = FrameProbe{*frame}.plot();
        if (pending || !plot->IsMarkerShown(0) || plot->GetMarkerX(0) == lastX)
            return;
        lastX = plot->GetMarkerX(0);
        pending = true;
        g_idle_add_full(G_PRIORITY_HIGH, &MarkerWatch::AfterPaint, this, nullptr);
    }
    static gboolean AfterPaint(gpointer self)
    {
        auto* w = static_cast<MarkerWatch*>(self);
        gdk_display_sync(gdk_display_get_default());
        const auto now = Clock::now();
        w->pending = false;
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->at = now;
            ++w->drawn;
        }
        w->changed.notify_all();
        return G_SOURCE_REMOVE;
    }
    bool waitBeyond(long count, std::chrono::milliseconds timeout, Clock::time_point& when)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, timeout, [&] { return drawn > count; }))
            return false;
        when = at;
        return true;
    }
    long count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return drawn;
    }
};
MarkerWatch markers;

// The floor: a JACK client with one MIDI input, connected to the controller's output, that
// notes when its process callback sees an event.
class BareReader
{
public:
    explicit BareReader(const std::string& source)
    {
        client = jack_client_open("Bench Bare Reader", JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Process, this);
        if (port == nullptr || jack_activate(client) != 0 ||
            jack_connect(client, source.c_str(), jack_port_name(port)) != 0)
            port = nullptr;
    }
    ~BareReader()
    {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    bool ok() const { return port != nullptr; }
    std::chrono::microseconds period() const
    {
        return std::chrono::microseconds(1000000LL * jack_get_buffer_size(client) /
                                         jack_get_sample_rate(client));
    }
    long events() const { return count.load(); }
    // The time the callback saw event number `n` (counting from 1), or after `timeout` false.
    bool waitFor(long n, std::chrono::milliseconds timeout, Clock::time_point& when) const
    {
        const auto end = Clock::now() + timeout;
        while (count.load() < n) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(200us);
        }
        when = Clock::time_point(Clock::duration(stamp.load()));
        return true;
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* r = static_cast<BareReader*>(self);
        void* buffer = jack_port_get_buffer(r->port, frames);
        const jack_nframes_t n = jack_midi_get_event_count(buffer);
        if (n > 0) {
            r->stamp.store(Clock::now().time_since_epoch().count());
            r->count.fetch_add(long(n));
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<long> count{0};
    std::atomic<Clock::rep> stamp{0};
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Mean(const std::vector<double>& v)
{
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}


// Context switches, voluntary and not, of every thread of this process.
long Switches()
{
    long total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    ::closedir(tasks);
    return total;
}

// Wake-ups a second of this process over `seconds`, and the server's periods a second over the
// same time (from its frame counter, read through a client that is never activated).
void CountIdle(jack_client_t* clock, int seconds, double& wakeUps, double& periods)
{
    const jack_nframes_t frames0 = jack_frame_time(clock);
    const long switches0 = Switches();
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long switches1 = Switches();
    const jack_nframes_t frames1 = jack_frame_time(clock);
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    wakeUps = double(switches1 - switches0) / elapsed;
    periods = double(jack_nframes_t(frames1 - frames0)) / jack_get_buffer_size(clock) / elapsed;
}

void BM_IdleWakeUps(benchmark::State& state)
{
    jack_client_t* clock = jack_client_open("Bench Period Clock", JackNoStartServer, nullptr);
    if (clock == nullptr) {
        state.SkipWithError("no JACK server");
        return;
    }
    const int seconds = 5;
    for (auto _ : state) {
        // Past the start-up upload's client, the marker's and the history's timers.
        std::this_thread::sleep_for(4s);
        double on = 0, periodsOn = 0, off = 0, periodsOff = 0;
        CountIdle(clock, seconds, on, periodsOn);
        const bool wasOn = ToggleMonitor() == false;
        // Past the log's scrolling: its line about the monitor scrolls the log, whose scroll bar
        // shows and then fades out, drawn at the display's frame rate for about three seconds.
        std::this_thread::sleep_for(4s);
        CountIdle(clock, seconds, off, periodsOff);
        const bool onAgain = ToggleMonitor();
        if (!wasOn || !onAgain) {
            state.SkipWithError("monitor mode was not on, or did not come back");
            break;
        }
        state.counters["wakeups_per_s_monitor_on"] = on;
        state.counters["periods_per_s"] = periodsOn;
        state.counters["above_period_rate"] = on - periodsOn;
        state.counters["wakeups_per_s_monitor_off"] = off;
        state.counters["nominal_periods_per_s"] =
            double(jack_get_sample_rate(clock)) / jack_get_buffer_size(clock);
    }
    jack_client_close(clock);
    std::this_thread::sleep_for(1s); // monitor mode on again, before the next benchmark
}
BENCHMARK(BM_IdleWakeUps)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReadingToMarker(benchmark::State& state)
{
    BareReader bare(controller->outputPort());
    if (!bare.ok()) {
        state.SkipWithError("the bare reader could not connect to the controller's output");
        return;
    }
    std::this_thread::sleep_for(200ms); // the connection settles, untimed
    std::vector<double> program, floor;
    long lost = 0;
    int iteration = 0;
    // Each reading is sent at a moment of its own in the server's period: after a pause of
    // 20 ms and a random part of two periods, counted from when both have seen the last one.
    std::minstd_rand random(27);
    std::uniform_int_distribution<long> phase(0, 2 * bare.period().count());
    for (auto _ : state) {
        // Two readings far apart on the curve, so that every one moves the marker.
        const int raw = iteration % 2 ? 40 : 90;
        const long drawnBefore = markers.count();
        const long heardBefore = bare.events();
        const auto sent = Clock::now();
        controller->command("breath " + std::to_string(raw));
        Clock::time_point drawn = sent, heard = sent;
        const bool shown = markers.waitBeyond(drawnBefore, 2000ms, drawn);
        const bool read = bare.waitFor(heardBefore + 1, 2000ms, heard);
        if (!shown || !read) {
            ++lost;
            state.SetIterationTime(1.0);
        } else {
            program.push_back(Ms(drawn - sent));
            floor.push_back(Ms(heard - sent));
            state.SetIterationTime(program.back() / 1000);
        }
        std::this_thread::sleep_until(std::max(drawn, heard) + 20ms +
                                      std::chrono::microseconds(phase(random)));
        ++iteration;
    }
    state.counters["marker_median_ms"] = Median(program);
    state.counters["floor_median_ms"] = Median(floor);
    state.counters["floor_mean_ms"] = Mean(floor);
    state.counters["ratio_of_means"] = Mean(floor) > 0 ? Mean(program) / Mean(floor) : 0;
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_ReadingToMarker)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    BenchWindow window;
    if (!StartBenchWindow(argc, argv, "mvl_bench_monitor", "monitor", window))
        return 1;
    controller = window.controller.get();
    frame = window.frame;
    FrameProbe probe{*frame};
    probe.plot()->Bind(wxEVT_PAINT, &MarkerWatch::OnPaint, &markers);

    int status = 0;
    std::thread benchmarks([&] {
        // The start-up upload first: the controller then holds the window's tables.
        if (!controller->waitForUploads(SENSOR_COUNT, 10s)) {
            std::fprintf(stderr, "mvl_bench_monitor: the start-up upload never arrived\n");
            status = 1;
        } else {
            if (!ToggleMonitor()) {
                std::fprintf(stderr, "mvl_bench_monitor: monitor mode did not start\n");
                status = 1;
            } else {
                benchmark::RunSpecifiedBenchmarks();
            }
        }
        benchmark::Shutdown();
        wxTheApp->CallAfter([] {
            frame->Destroy();
            wxTheApp->ExitMainLoop();
        });
    });
    wxTheApp->MainLoop();
    benchmarks.join();
    controller = nullptr;
    EndBenchWindow(window);
    return status;
}
