// mvl_bench_gui: what the window does for one settings change, on a response plot of 1280 x 800
// pixels: both curves, tables and filter values computed, both curves plotted (two renders of the
// plot's back buffer) and the plot painted. Also the cost of moving a live marker, which the
// monitor does up to every 50 ms. Needs a display (scripts/bench.sh runs it under Xvfb).
#include "model/ResponseCurve.h"
#include "plot/tfPlot.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
tfPlot* plot = nullptr;

const wxColour SENSOR_COLOURS[SENSOR_COUNT] = {wxColour(255, 0, 0), wxColour(0, 191, 0)};

void Pump(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_SettingsChangeCycle(benchmark::State& state)
{
    int bending = 0;
    int tables[SENSOR_COUNT][CURVE_POINTS];
    int filters[SENSOR_COUNT][2];
    for (auto _ : state) {
        bending = (bending + 13) % 1001; // a slider drag: every change gives a new curve
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            const ResponseCurve curve =
                ComputeResponseCurve(bending, 500 - 50 * s, 0, 1000, 0, 1000);
            FillOutputTable(curve, tables[s]);
            filters[s][0] = FilterValue(bending);
            filters[s][1] = FilterValue(1000 - bending);
            plot->Plot(curve.x, curve.y, CURVE_POINTS, s == 0 ? PLOT_REFRESH
                                                               : PLOT_REFRESH | PLOT_APPEND,
                       SENSOR_COLOURS[s], 2, wxPENSTYLE_SOLID);
        }
        plot->Update(); // paint now rather than at the next idle time
        benchmark::DoNotOptimize(tables);
        benchmark::DoNotOptimize(filters);
    }
}
BENCHMARK(BM_SettingsChangeCycle)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MarkerMove(benchmark::State& state)
{
    int point = 0;
    for (auto _ : state) {
        point = (point + 5) % CURVE_POINTS;
        plot->SetMarker(point, 0.5f, 0); // repaints at once
    }
    plot->HideMarker(0);
}
BENCHMARK(BM_MarkerMove)->UseRealTime()->Unit(benchmark::kMicrosecond);

class BenchApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "mvl_bench_gui: no display (run it under xvfb-run)\n");
        return 1;
    }

    auto* frame = new wxFrame(nullptr, wxID_ANY, "mvl_bench_gui");
    plot = new tfPlot(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Sensitivity");
    frame->SetClientSize(1280, 800);
    frame->Show();
    Pump(std::chrono::milliseconds(300));
    plot->SetXRange(0, 1);
    plot->SetYRange(0, 1);
    plot->SetGridSteps(0.1f, 0.1f);
    const wxSize size = plot->GetClientSize();
    std::printf("plot window: %d x %d pixels\n", size.x, size.y);
    if (size.x != 1280 || size.y != 800)
        std::fprintf(stderr, "mvl_bench_gui: the plot did not get its 1280 x 800 pixels\n");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    frame->Destroy();
    Pump(std::chrono::milliseconds(50));
    wxEntryCleanup();
    return 0;
}
