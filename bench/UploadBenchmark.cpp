// mvl_bench: the settings upload to the virtual controller over a JACK server, beside a bare
// RtMidi loop that sends the same 530 messages on a port it keeps open (the floor), and the
// computations behind an upload. The sending benchmarks report as their time the time until the
// controller holds the new settings, and as blocking_ms the time the sending code itself takes
// (for the program's upload, how long the window's thread is blocked), and the uploads lost.
// MonitorBenchmark.cpp adds the monitor's resumption after a pause in playing.
//
// Needs a running JACK server (JACK_DEFAULT_SERVER; scripts/bench.sh starts one) and the virtual
// controller binary ($MVL_VCTRL, else the one built beside this benchmark).
#include "VirtualControllerChild.h"

#include "link/ControllerLink.h"
#include "link/MidiApi.h"
#include "link/MidiSystem.h"
#include "link/PortDiscovery.h"
#include "link/WireFormat.h"
#include "model/ResponseCurve.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace std::chrono_literals;

VirtualControllerChild* controller = nullptr;
std::string controllerName;

// The two sensors' data as the program sends it: bite first, from curves with non-trivial
// settings.
std::vector<MidiMessage> UploadMessages()
{
    std::vector<MidiMessage> all;
    for (int s = SENSOR_COUNT - 1; s >= 0; --s) {
        SensorUpload upload;
        upload.sensor = s;
        const ResponseCurve curve = ComputeResponseCurve(700 - 100 * s, 450, 20, 950, 0, 1000);
        FillOutputTable(curve, upload.table);
        upload.attack = FilterValue(120);
        upload.decay = FilterValue(300);
        upload.routing.cc = DEFAULT_MIDI_CC[s];
        const auto messages = EncodeSensorUpload(upload);
        all.insert(all.end(), messages.begin(), messages.end());
    }
    return all;
}

using Clock = std::chrono::steady_clock;

// Times one upload: until the sending code returns (what the window's thread is blocked for)
// and until the controller has received both sensors' data. An upload that never arrives (the
// JACK server drops a late client's output under load) is counted as lost and timed by its
// sending only.
class UploadTimer
{
public:
    explicit UploadTimer(benchmark::State& state) : state(state), expected(controller->uploads()) {}
    void start() { began = Clock::now(); }
    void sent() { sentAt = Clock::now(); }
    void confirm()
    {
        expected += SENSOR_COUNT;
        const bool arrived = controller->waitForUploads(expected, 2s);
        const auto end = arrived ? Clock::now() : sentAt;
        blocking += std::chrono::duration<double>(sentAt - began).count();
        state.SetIterationTime(std::chrono::duration<double>(end - began).count());
        if (!arrived) {
            lost += expected - controller->uploads();
            expected = controller->uploads();
        }
    }
    ~UploadTimer()
    {
        state.counters["blocking_ms"] =
            benchmark::Counter(blocking * 1000, benchmark::Counter::kAvgIterations);
        state.counters["lost_sensor_uploads"] = double(lost);
        state.counters["problems"] = double(controller->problems());
    }

private:
    benchmark::State& state;
    long expected;
    long lost = 0;
    double blocking = 0;
    Clock::time_point began, sentAt;
};

// Keeps both cores busy while it lives (range argument 1), as other programs would.
class BusyCores
{
public:
    explicit BusyCores(bool busy)
    {
        if (!busy)
            return;
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            spinners.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~BusyCores()
    {
        stop = true;
        for (auto& t : spinners)
            t.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
};

// The program's upload: ControllerLink::send, with the output client it keeps between uploads,
// the controller looked up by identity through that client before every send. Uploads follow
// each other as fast as the controller takes them; with busy_cores, on a machine kept busy.
void BM_UploadSettings(benchmark::State& state)
{
    const auto messages = UploadMessages();
    ControllerLink link(DefaultMidiSystem());
    const std::string path = "jack:" + controllerName;
    if (!link.send(controllerName, path, {}).sent()) {
        state.SkipWithError("the virtual controller's port was not found");
        return;
    }
    BusyCores busy(state.range(0) != 0);
    UploadTimer timer(state);
    for (auto _ : state) {
        timer.start();
        const LinkResult result = link.send(controllerName, path, messages);
        if (!result.sent()) {
            state.SkipWithError(result.error.empty() ? "not found" : result.error.c_str());
            break;
        }
        timer.sent();
        timer.confirm();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(messages.size()));
}
BENCHMARK(BM_UploadSettings)
    ->ArgName("busy_cores")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

// The first upload after the kept client was let go (an idle program): a new link, so a new
// client, the lookup, the port opened, the 10 ms pause, the messages.
void BM_FirstUpload(benchmark::State& state)
{
    const auto messages = UploadMessages();
    const std::string path = "jack:" + controllerName;
    UploadTimer timer(state);
    for (auto _ : state) {
        auto link = std::make_unique<ControllerLink>(DefaultMidiSystem());
        timer.start();
        const LinkResult result = link->send(controllerName, path, messages);
        if (!result.sent()) {
            state.SkipWithError(result.error.empty() ? "not found" : result.error.c_str());
            break;
        }
        timer.sent();
        timer.confirm();
        link->release();
        link.reset(); // waits for the release, untimed
    }
}
BENCHMARK(BM_FirstUpload)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// The upload as this program made it before: a fresh output object for every upload, the lookup
// through it, open, 10 ms, the messages, and closing, which waits 60 ms for JACK to take them.
void BM_UploadFreshClient(benchmark::State& state)
{
    const auto messages = UploadMessages();
    MidiSystem& midi = DefaultMidiSystem();
    const std::string path = "jack:" + controllerName;
    BusyCores busy(state.range(0) != 0);
    UploadTimer timer(state);
    for (auto _ : state) {
        timer.start();
        try {
            std::unique_ptr<MidiOutput> out = midi.makeOutput(OUTPUT_CLIENT_NAME);
            const int port = FindOutputPort(midi, *out, controllerName, path);
            if (port < 0) {
                state.SkipWithError("the virtual controller's port was not found");
                break;
            }
            out->openPort(static_cast<unsigned>(port), OUTPUT_PORT_NAME);
            std::this_thread::sleep_for(10ms);
            for (const MidiMessage& message : messages)
                out->sendMessage(message);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        timer.sent();
        timer.confirm();
    }
}
BENCHMARK(BM_UploadFreshClient)
    ->ArgName("busy_cores")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

// The parts of an upload that do not depend on the data: looking the port up from the identity
// with a scan of its own (on JACK through the one query client the MIDI system keeps) ...
void BM_FindOutputPort(benchmark::State& state)
{
    MidiSystem& midi = DefaultMidiSystem();
    const std::string path = "jack:" + controllerName;
    for (auto _ : state) {
        if (FindOutputPort(midi, controllerName, path) < 0) {
            state.SkipWithError("the virtual controller's port was not found");
            break;
        }
    }
}
BENCHMARK(BM_FindOutputPort)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// ... and making an output object, opening the port and closing it again, nothing sent.
void BM_OpenAndClose(benchmark::State& state)
{
    MidiSystem& midi = DefaultMidiSystem();
    const int port = FindOutputPort(midi, controllerName, "jack:" + controllerName);
    if (port < 0) {
        state.SkipWithError("the virtual controller's port was not found");
        return;
    }
    for (auto _ : state) {
        try {
            std::unique_ptr<MidiOutput> out = midi.makeOutput(OUTPUT_CLIENT_NAME);
            out->openPort(static_cast<unsigned>(port), OUTPUT_PORT_NAME);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}
BENCHMARK(BM_OpenAndClose)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// The same messages on a port opened once, before timing starts.
void BM_BareRtMidiSend(benchmark::State& state)
{
    const auto messages = UploadMessages();
    std::unique_ptr<RtMidiOut> out;
    try {
        out = MakeRtMidiOut(OUTPUT_CLIENT_NAME);
        unsigned port = out->getPortCount();
        for (unsigned i = 0; i < out->getPortCount(); ++i)
            if (out->getPortName(i) == controller->inputPort())
                port = i;
        if (port == out->getPortCount()) {
            state.SkipWithError("the virtual controller's port was not found");
            return;
        }
        out->openPort(port, OUTPUT_PORT_NAME);
        std::this_thread::sleep_for(50ms); // let the connection settle, untimed
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    UploadTimer timer(state);
    for (auto _ : state) {
        timer.start();
        try {
            for (const MidiMessage& message : messages)
                out->sendMessage(&message);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        timer.sent();
        timer.confirm();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(messages.size()));
}
BENCHMARK(BM_BareRtMidiSend)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// What a settings change computes before anything is drawn or sent: both curves, tables and
// filter values.
void BM_CurvesAndTables(benchmark::State& state)
{
    int bending = 0;
    int tables[SENSOR_COUNT][CURVE_POINTS];
    for (auto _ : state) {
        bending = (bending + 7) % 1001;
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            const ResponseCurve curve = ComputeResponseCurve(bending, 400 + s, 10, 990, 0, 1000);
            FillOutputTable(curve, tables[s]);
            benchmark::DoNotOptimize(FilterValue(bending));
            benchmark::DoNotOptimize(FilterValue(1000 - bending));
        }
        benchmark::DoNotOptimize(tables);
    }
}
BENCHMARK(BM_CurvesAndTables)->Unit(benchmark::kMicrosecond);

// Encoding both sensors' 530 messages.
void BM_EncodeUpload(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(UploadMessages());
}
BENCHMARK(BM_EncodeUpload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    wxInitializer toolkit; // the link logs its errors through wxBase
    // The program and the controller must meet on the same MIDI system.
    setenv(MIDI_API_VARIABLE, "jack", 0);

    controllerName = "Breath Controller 3.1-17000001 bench-" + std::to_string(::getpid());
    std::unique_ptr<VirtualControllerChild> child;
    try {
        child = std::make_unique<VirtualControllerChild>(VirtualControllerBinary(), controllerName);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "mvl_bench: %s\nA JACK server must run (scripts/bench.sh starts one; "
                     "JACK_DEFAULT_SERVER names it).\n",
                     e.what());
        return 1;
    }
    controller = child.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const long problems = controller->problems();
    controller = nullptr;
    child.reset();
    if (problems)
        std::printf("note: the controller saw %ld incomplete or out-of-order sensor uploads; "
                    "over JACK that is messages dropped in a late cycle (see the JACK log)\n",
                    problems);
    return 0;
}
