// mvl_bench_window: the main window programming the virtual controller over a JACK server, as a
// player hears it, beside its floor in the same run:
//   BM_ConnectedClientSend   the floor: a JACK client already connected to the controller sends
//                            the same 530 messages; time until the controller holds them
//   BM_SliderKeyToController a key on a slider (after a quiet spell) until the controller holds
//                            both sensors' new data
//   BM_HeldKey               a key held for two seconds (a step every 33 ms): the uploads that
//                            arrive during the hold, and whether the last is the final setting
//   BM_PlotDrag              a drag of the curve's middle handle for a second: the uploads that
//                            arrive during the drag, whether the last is the released curve, and
//                            the undo steps it made
// Needs a display (xvfb-run), a running JACK server (JACK_DEFAULT_SERVER) and the virtual
// controller ($MVL_VCTRL, else the one built beside this benchmark); scripts/bench.sh gives all.
#include "BenchWindow.h"

#include "link/MidiApi.h"
#include "link/WireFormat.h"
#include "model/ResponseCurve.h"
#include "plot/CurveHandles.h"
#include "plot/tfPlot.h"
#include "support/FrameProbe.h"

#include <RtMidi.h>
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

VirtualControllerChild* controller = nullptr;
MidiMainFrame* frame = nullptr;

void Pump(std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    do {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(1ms);
    } while (Clock::now() < end);
}

// Handles the window's events until the controller has `count` sensor uploads (or `timeout`).
bool PumpUntilUploads(long count, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (controller->uploads() < count) {
        if (Clock::now() > end)
            return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Waits until nothing is left to send and what was sent has arrived.
bool Settle(FrameProbe& p)
{
    const auto end = Clock::now() + 5s;
    while (p.session().UploadDue() && Clock::now() < end)
        Pump(5ms);
    Pump(300ms);
    return !p.session().UploadDue();
}

// The controller holds what the window shows: the session's last upload reached it and nothing
// changed since.
bool LastIsFinal(FrameProbe& p)
{
    return Settle(p) && p.session().Holds() == ControllerHolds::WindowSettings;
}

void MoveSlider(FrameProbe& p, int value)
{
    p.moveSlider(0, SETTING_BENDING, value);
}

void BM_ConnectedClientSend(benchmark::State& state)
{
    // The window's settings as the window sends them.
    FrameProbe p{*frame};
    const auto messages = [&] {
        std::vector<MidiMessage> all;
        for (int s = SENSOR_COUNT - 1; s >= 0; --s) {
            SensorUpload upload;
            upload.sensor = s;
            std::copy(p.outputTable(s), p.outputTable(s) + CURVE_POINTS, upload.table);
            upload.attack = p.session().AttackFilterValue(s);
            upload.decay = p.session().DecayFilterValue(s);
            upload.routing = p.session().RoutingOf(s);
            const auto sensor = EncodeSensorUpload(upload);
            all.insert(all.end(), sensor.begin(), sensor.end());
        }
        return all;
    }();
    std::unique_ptr<RtMidiOut> out;
    try {
        out = MakeRtMidiOut("RtMidi Output Client");
        unsigned port = out->getPortCount();
        for (unsigned i = 0; i < out->getPortCount(); ++i)
            if (out->getPortName(i) == controller->inputPort())
                port = i;
        if (port == out->getPortCount()) {
            state.SkipWithError("the virtual controller's port was not found");
            return;
        }
        out->openPort(port, "RtMidi Output");
        std::this_thread::sleep_for(50ms);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        const long expected = controller->uploads() + SENSOR_COUNT;
        const auto began = Clock::now();
        for (const MidiMessage& message : messages)
            out->sendMessage(&message);
        const bool arrived = controller->waitForUploads(expected, 2s);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        if (!arrived) {
            state.SkipWithError("the upload never arrived");
            break;
        }
    }
}
BENCHMARK(BM_ConnectedClientSend)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_SliderKeyToController(benchmark::State& state)
{
    FrameProbe p{*frame};
    int bending = 500;
    for (auto _ : state) {
        state.PauseTiming();
        Settle(p); // a quiet spell
        const long expected = controller->uploads() + SENSOR_COUNT;
        bending = bending == 500 ? 510 : 500;
        state.ResumeTiming();
        const auto began = Clock::now();
        MoveSlider(p, bending);
        const bool arrived = PumpUntilUploads(expected, 3s);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        if (!arrived) {
            state.SkipWithError("the upload never arrived");
            break;
        }
    }
}
BENCHMARK(BM_SliderKeyToController)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_HeldKey(benchmark::State& state)
{
    FrameProbe p{*frame};
    for (auto _ : state) {
        Settle(p);
        const long before = controller->uploads();
        int bending = 300;
        const auto end = Clock::now() + 2s;
        while (Clock::now() < end) {
            MoveSlider(p, ++bending);
            Pump(33ms);
        }
        const long during = (controller->uploads() - before) / SENSOR_COUNT;
        const bool final = LastIsFinal(p);
        state.counters["uploads_during_hold"] = double(during);
        state.counters["last_is_final"] = final ? 1 : 0;
        state.counters["uploads_after_hold"] =
            double((controller->uploads() - before) / SENSOR_COUNT - during);
    }
}
BENCHMARK(BM_HeldKey)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlotDrag(benchmark::State& state)
{
    FrameProbe p{*frame};
    tfPlot* plot = p.plot();
    auto mouse = [&](wxEventType type, const wxPoint& at) {
        wxMouseEvent event(type);
        event.SetPosition(at);
        event.SetLeftDown(type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION);
        event.SetEventObject(plot);
        plot->GetEventHandler()->ProcessEvent(event);
    };
    for (auto _ : state) {
        MoveSlider(p, 500);
        Settle(p);
        p.session().StartHistory(p.session().Data());
        SensorSettings settings{};
        for (int k = 0; k < SETTING_COUNT; ++k)
            settings[k] = p.session().Setting(0, k);
        const HandlePoint middle = HandlePoints(settings)[int(CurveHandle::Middle)];
        const wxPoint start = plot->ToPixel(middle.x, middle.y);
        const long before = controller->uploads();
        mouse(wxEVT_LEFT_DOWN, start);
        for (int step = 1; step <= 60; ++step) {
            mouse(wxEVT_MOTION, start + wxPoint(0, step));
            Pump(16ms);
        }
        const long during = (controller->uploads() - before) / SENSOR_COUNT;
        mouse(wxEVT_LEFT_UP, start + wxPoint(0, 60));
        const bool final = LastIsFinal(p);
        int steps = 0;
        while (p.session().CanUndo()) {
            p.session().Undo();
            ++steps;
        }
        state.counters["uploads_during_drag"] = double(during);
        state.counters["last_is_released_curve"] = final ? 1 : 0;
        state.counters["undo_steps"] = double(steps);
    }
}
BENCHMARK(BM_PlotDrag)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    BenchWindow window;
    if (!StartBenchWindow(argc, argv, "mvl_bench_window", "window", window))
        return 1;
    controller = window.controller.get();
    frame = window.frame;
    if (!PumpUntilUploads(SENSOR_COUNT, 10s)) {
        std::fprintf(stderr, "mvl_bench_window: the start-up upload never arrived\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    frame->Destroy();
    Pump(50ms);
    controller = nullptr;
    EndBenchWindow(window);
    return 0;
}
