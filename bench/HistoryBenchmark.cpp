// A reading with the history of readings shown: the plot of 1280 x 800 pixels as in the other
// drawing benchmarks with the strip below it, as the main window lays them out. One step is what
// the monitor's poll does with a new reading (the marker moved, the reading added to the history,
// the strip given the last ten seconds and painted), and, during a held tone, what it does
// without one (the strip scrolled).
#include "GuiBench.h"

#include "model/ReadingHistory.h"
#include "model/ResponseCurve.h"
#include "plot/HistoryStrip.h"
#include "plot/tfPlot.h"

#include <benchmark/benchmark.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <chrono>
#include <vector>

namespace guibench {
namespace {

struct HistoryWindow
{
    wxFrame* frame = nullptr;
    tfPlot* plot = nullptr;
    HistoryStrip* strip = nullptr;
    ReadingHistory history;
};

// Made at the first use: the plot set up as the main window sets it up, the strip below, and ten
// seconds of readings at the monitor's 20 a second.
HistoryWindow& Window()
{
    static HistoryWindow w;
    if (w.frame)
        return w;
    w.frame = MakeFrame("mvl_bench_gui history");
    w.plot =
        new tfPlot(w.frame, wxID_ANY, wxDefaultPosition, wxSize(WIDTH, HEIGHT), 0, "Sensitivity");
    w.strip = new HistoryStrip(w.frame, wxID_ANY, 10.0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(w.plot, 0);
    sizer->Add(w.strip, 0, wxEXPAND | wxTOP, 5);
    w.frame->SetSizerAndFit(sizer);
    w.plot->SetXRange(0, 1);
    w.plot->SetYRange(0, 1);
    w.plot->SetGridSteps(0.1f, 0.1f);
    std::vector<PlotTick> ticks;
    for (int step : {0, 32, 64, 96, 127})
        ticks.push_back({float(step) / 127.0f, wxString::Format("%d", step)});
    w.plot->SetTicks(ticks, ticks);
    w.plot->SetMarkerReadout(127);
    ResponseCurve curves[SENSOR_COUNT];
    std::vector<PlotCurve> series;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        curves[s] = ComputeResponseCurve(500, 500 - 50 * s, 0, 1000, 0, 1000);
        PlotCurve c;
        c.x = curves[s].x;
        c.y = curves[s].y;
        c.n = CURVE_POINTS;
        c.colour = s == 0 ? wxColour(255, 0, 0) : wxColour(0, 191, 0);
        c.width = s == 0 ? 3 : 2;
        c.style = s == 0 ? wxPENSTYLE_SOLID : wxPENSTYLE_LONG_DASH;
        c.label = s == 0 ? "Breath" : "Bite";
        series.push_back(c);
    }
    w.plot->PlotAll(series, 0, PLOT_REFRESH);
    const auto now = ReadingHistory::Clock::now();
    for (int i = 0; i < 200; ++i) {
        const auto when = now - std::chrono::milliseconds(10000 - 50 * i);
        w.history.Add(0, (i * 7) % 128, when);
        w.history.Add(1, (i * 3) % 128, when);
    }
    return w;
}

void GiveTraces(HistoryWindow& w)
{
    const auto now = ReadingHistory::Clock::now();
    std::vector<HistoryTrace> traces;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        HistoryTrace t;
        t.colour = s == 0 ? wxColour(255, 0, 0) : wxColour(0, 191, 0);
        t.width = 2;
        t.style = s == 0 ? wxPENSTYLE_SOLID : wxPENSTYLE_LONG_DASH;
        for (const ReadingHistory::Point& p : w.history.Window(s, now))
            t.points.push_back({std::chrono::duration<double>(p.age).count(), p.value});
        traces.push_back(std::move(t));
    }
    w.strip->SetTraces(std::move(traces));
    w.strip->Update();
}

void BM_ReadingWithHistory(benchmark::State& state)
{
    HistoryWindow& w = Window();
    ShowOnly(w.frame);
    int point = 0;
    for (auto _ : state) {
        point = (point + 5) % CURVE_POINTS;
        w.history.Add(0, point, ReadingHistory::Clock::now());
        w.plot->SetMarker(point, 0.5f, 0); // repaints at once
        GiveTraces(w);
        SyncWithServer();
    }
    w.plot->HideMarker(0);
    SyncWithServer();
}
BENCHMARK(BM_ReadingWithHistory)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HistoryScroll(benchmark::State& state)
{
    HistoryWindow& w = Window();
    ShowOnly(w.frame);
    for (auto _ : state) {
        GiveTraces(w);
        SyncWithServer();
    }
}
BENCHMARK(BM_HistoryScroll)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace guibench
