// mvl_bench_gui: what the window draws, on a response plot of 1280 x 800 pixels set up as the main
// window sets it up (scale numbers, labelled curves, markers with their readings):
//   BM_SettingsChangeCycle  one settings change: both curves, tables and filter values computed,
//                           the plot rendered once with both curves and painted;
//   BM_MarkerMove           a live marker moved, as the monitor does up to every 50 ms;
//   BM_MarkerHide           a live marker hidden, as its timer does after a pause in playing.
// Their floors, measured in the same run, are in DrawingFloorBenchmark.cpp. Needs a display
// (scripts/bench.sh runs it under Xvfb).
#include "bench/GuiBench.h"
#include "model/ResponseCurve.h"
#include "model/Sensors.h"
#include "plot/tfPlot.h"
#include "ui/MidiMainFrame.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace guibench {
namespace {
tfPlot* plot = nullptr;
wxFrame* plotFrame = nullptr;
std::vector<wxFrame*> frames;
wxFrame* shown = nullptr;
} // namespace

void SyncWithServer()
{
    gdk_display_sync(gdk_display_get_default());
}

void FlushToServer()
{
    gdk_display_flush(gdk_display_get_default());
}

void Pump(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

wxFrame* MakeFrame(const char* title)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0));
    frames.push_back(frame);
    return frame;
}

void FitClientArea(wxFrame* frame)
{
    frame->SetClientSize(WIDTH, HEIGHT);
}

void ShowOnly(wxFrame* frame)
{
    if (shown == frame)
        return;
    for (wxFrame* other : frames)
        if (other != frame)
            other->Hide();
    frame->Show();
    frame->Raise();
    shown = frame;
    Pump(std::chrono::milliseconds(300));
    SyncWithServer();
}

tfPlot* Plot()
{
    return plot;
}

wxFrame* PlotFrame()
{
    return plotFrame;
}

namespace {

// The main window's curves, the breath curve selected.
std::vector<PlotCurve> SeriesOf(const ResponseCurve (&curves)[SENSOR_COUNT])
{
    bool present[SENSOR_COUNT];
    std::fill(std::begin(present), std::end(present), true);
    int top = 0;
    return SensorCurves(curves, present, 0, top);
}

} // namespace

void PlotDefaultCurves()
{
    ResponseCurve curves[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        curves[s] = ComputeResponseCurve(500, 500 - 50 * s, 0, 1000, 0, 1000);
    plot->PlotAll(SeriesOf(curves), 0, PLOT_REFRESH);
}

namespace {

void BM_SettingsChangeCycle(benchmark::State& state)
{
    ShowOnly(plotFrame);
    int bending = 0;
    ResponseCurve curves[SENSOR_COUNT];
    int tables[SENSOR_COUNT][CURVE_POINTS];
    int filters[SENSOR_COUNT][2];
    for (auto _ : state) {
        bending = (bending + 13) % 1001; // a slider drag: every change gives a new curve
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            curves[s] = ComputeResponseCurve(bending, 500 - 50 * s, 0, 1000, 0, 1000);
            FillOutputTable(curves[s], tables[s]);
            filters[s][0] = FilterValue(bending);
            filters[s][1] = FilterValue(1000 - bending);
        }
        plot->PlotAll(SeriesOf(curves), 0, PLOT_REFRESH);
        plot->Update(); // paint now rather than at the next idle time
        SyncWithServer();
        benchmark::DoNotOptimize(tables);
        benchmark::DoNotOptimize(filters);
    }
}
BENCHMARK(BM_SettingsChangeCycle)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MarkerMove(benchmark::State& state)
{
    ShowOnly(plotFrame);
    int point = 0;
    for (auto _ : state) {
        point = (point + 5) % CURVE_POINTS;
        plot->SetMarker(point, 0.5f, 0); // repaints at once
        SyncWithServer();
    }
    plot->HideMarker(0);
    SyncWithServer();
}
BENCHMARK(BM_MarkerMove)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MarkerHide(benchmark::State& state)
{
    ShowOnly(plotFrame);
    int point = 0;
    for (auto _ : state) {
        point = (point + 5) % CURVE_POINTS;
        plot->SetMarker(point, 0.5f, 0);
        SyncWithServer();
        const auto start = std::chrono::steady_clock::now();
        plot->HideMarker(0); // repaints at once
        SyncWithServer();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_MarkerHide)->UseManualTime()->Unit(benchmark::kMicrosecond);

class BenchApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};
} // namespace
} // namespace guibench

int main(int argc, char** argv)
{
    using namespace guibench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "mvl_bench_gui: no display (run it under xvfb-run)\n");
        return 1;
    }

    plotFrame = MakeFrame("mvl_bench_gui");
    plot = new tfPlot(plotFrame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Sensitivity");
    FitClientArea(plotFrame);
    ShowOnly(plotFrame);
    // The main window's setup of the plot.
    plot->SetXRange(0, 1);
    plot->SetYRange(0, 1);
    plot->SetGridSteps(0.1f, 0.1f);
    std::vector<PlotTick> ticks;
    for (int step : {0, 32, 64, 96, 127})
        ticks.push_back({float(step) / 127.0f, wxString::Format("%d", step)});
    plot->SetTicks(ticks, ticks);
    plot->SetMarkerReadout(127);
    PlotDefaultCurves();
    Pump(std::chrono::milliseconds(100));

    const wxSize size = plot->GetClientSize();
    std::printf("plot window: %d x %d pixels\n", size.x, size.y);
    plot->SetMarker(CURVE_POINTS / 2, 0, 0);
    const wxRect box = plot->MarkerBox(0);
    plot->HideMarker(0);
    std::printf("marker box with its reading: %d x %d pixels\n", box.width, box.height);
    if (size.x != WIDTH || size.y != HEIGHT)
        std::fprintf(stderr, "mvl_bench_gui: the plot did not get its %d x %d pixels\n", WIDTH,
                     HEIGHT);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (wxFrame* frame : frames)
        frame->Destroy();
    Pump(std::chrono::milliseconds(50));
    wxEntryCleanup();
    return 0;
}
