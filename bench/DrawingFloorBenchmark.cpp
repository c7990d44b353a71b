// The floors of the drawing figures of mvl_bench_gui: the least drawing that puts the same change
// on a bare window of the same 1280 x 800 pixels, in a frame of its own, with no plot code:
//   BM_FloorSettingsChange  the same curves, tables and filter values computed, one render of the
//                           two 128-point curves into a bitmap of the window's size, and that
//                           bitmap drawn onto the window with a client DC. With picture:0 the
//                           bitmap is cleared first (curves on a blank window); with picture:1
//                           it starts from a copy of the plot's unchanging parts (frame, grid,
//                           titles, scale numbers, legend), rendered once beforehand, so that
//                           the window shows the plot's picture;
//   BM_FloorMarkerMove      the two marker boxes the plot repaints (where the marker was and where
//                           it is) copied from the picture, and the marker with its reading drawn
//                           over the new one;
//   BM_FloorMarkerHide      the marker's box copied from the picture.
// The marker floors draw on the plot's own picture, at the boxes and places the plot uses, so
// the pixels that change are the same. With painted:0 they draw straight onto the window with a
// client DC; with painted:1 they invalidate the boxes and have the toolkit paint them at once
// (RefreshRect and Update, as the plot does), with a paint handler that copies the damaged parts
// and draws the marker, and nothing else. Like the plot, they send their drawing to the X server
// with a flush; the benchmark then waits for the server as it does after the plot's.
#include "bench/GuiBench.h"
#include "model/ResponseCurve.h"
#include "model/Sensors.h"
#include "plot/tfPlot.h"

#include <benchmark/benchmark.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <cmath>
#include <vector>

namespace guibench {
namespace {

constexpr int MARKER_RADIUS = 6;

// A marker of the plot's series 0 at one curve point: where the plot draws it and what it
// repaints for it.
struct MarkerPlace
{
    wxPoint centre;
    wxRect box;     // what the plot repaints: the circle and the reading
    wxRect readout; // the reading's patch
    double x = 0;
    double y = 0;
};

struct MarkerLook
{
    const wxPen* pen = wxThePenList->FindOrCreatePen(wxColour(255, 0, 0), 3, wxPENSTYLE_SOLID);
    wxBrush background{wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)};
    wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
};

void DrawMarker(wxDC& dc, const MarkerPlace& place, const MarkerLook& look)
{
    dc.SetPen(*look.pen);
    dc.SetBrush(look.background);
    dc.DrawEllipse(place.centre.x - MARKER_RADIUS, place.centre.y - MARKER_RADIUS,
                   2 * MARKER_RADIUS, 2 * MARKER_RADIUS);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(place.readout);
    dc.SetTextForeground(look.text);
    dc.SetFont(look.font);
    dc.DrawText(wxString::Format("%s: in %ld, out %ld", SENSOR_WORDS[0], std::lround(place.x * 127),
                                 std::lround(place.y * 127)),
                place.readout.x + 2, place.readout.y + 1);
}

// A bare window that shows its picture. Its paint handler does what the plot's does and no
// more: copies the damaged parts of the picture and draws the marker, if any, on top.
class FloorWindow : public wxWindow
{
public:
    explicit FloorWindow(wxWindow* parent)
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Create(parent, wxID_ANY);
        Bind(wxEVT_PAINT, &FloorWindow::OnPaint, this);
    }

    wxBitmap picture{WIDTH, HEIGHT, wxBITMAP_SCREEN_DEPTH};
    const MarkerPlace* marker = nullptr;
    MarkerLook look;

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        wxMemoryDC source;
        source.SelectObjectAsSource(picture);
        for (wxRegionIterator it(GetUpdateRegion()); it; ++it) {
            const wxRect r = it.GetRect();
            dc.Blit(r.x, r.y, r.width, r.height, &source, r.x, r.y);
        }
        source.SelectObject(wxNullBitmap);
        if (marker)
            DrawMarker(dc, *marker, look);
    }
};

FloorWindow* floorWindow = nullptr;
wxFrame* floorFrame = nullptr;

FloorWindow* Floor()
{
    if (!floorFrame) {
        floorFrame = MakeFrame("mvl_bench_gui floor");
        floorWindow = new FloorWindow(floorFrame);
        FitClientArea(floorFrame);
    }
    ShowOnly(floorFrame);
    return floorWindow;
}

// Shows the window's picture without marker at once and waits until it is on the screen.
void ShowPicture(FloorWindow* window)
{
    window->marker = nullptr;
    wxClientDC dc(window);
    dc.DrawBitmap(window->picture, 0, 0);
    SyncWithServer();
}

void BM_FloorSettingsChange(benchmark::State& state)
{
    const bool onPicture = state.range(0) != 0;
    tfPlot* plot = Plot();
    // The plot's unchanging parts: its picture with labelled series without points.
    wxBitmap unchanging;
    if (onPicture) {
        ShowOnly(PlotFrame());
        std::vector<PlotCurve> empty(SENSOR_COUNT);
        for (int s = 0; s < SENSOR_COUNT; ++s)
            empty[s].label = SENSOR_WORDS[s];
        plot->PlotAll(empty, 0, 0);
        unchanging = plot->GetBackBuffer().GetSubBitmap(wxRect(0, 0, WIDTH, HEIGHT));
        PlotDefaultCurves();
    }
    FloorWindow* window = Floor();
    ShowPicture(window);
    // The plot area of the program's plot, and its pens.
    const int left = plot->GetMarginX();
    const int top = plot->GetMarginY();
    const int width = plot->GetPlotWidth();
    const int height = plot->GetPlotHeight();
    const wxBrush& background =
        *wxTheBrushList->FindOrCreateBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    const auto pens = SensorTable<const wxPen*>(
        wxThePenList->FindOrCreatePen(wxColour(255, 0, 0), 3, wxPENSTYLE_SOLID),
        wxThePenList->FindOrCreatePen(wxColour(0, 191, 0), 2, wxPENSTYLE_LONG_DASH));
    static_assert(PerSensor<decltype(pens)>, "pens: one pen per sensor");

    int bending = 0;
    ResponseCurve curves[SENSOR_COUNT];
    int tables[SENSOR_COUNT][CURVE_POINTS];
    int filters[SENSOR_COUNT][2];
    wxPoint points[CURVE_POINTS];
    for (auto _ : state) {
        bending = (bending + 13) % 1001;
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            curves[s] = ComputeResponseCurve(bending, 500 - 50 * s, 0, 1000, 0, 1000);
            FillOutputTable(curves[s], tables[s]);
            filters[s][0] = FilterValue(bending);
            filters[s][1] = FilterValue(1000 - bending);
        }
        {
            wxMemoryDC dc(window->picture);
            if (onPicture) {
                wxMemoryDC source;
                source.SelectObjectAsSource(unchanging);
                dc.Blit(0, 0, WIDTH, HEIGHT, &source, 0, 0);
            } else {
                dc.SetBackground(background);
                dc.Clear();
            }
            for (int s = SENSOR_COUNT - 1; s >= 0; --s) {
                for (int i = 0; i < CURVE_POINTS; ++i)
                    points[i] =
                        wxPoint(left + int(std::lround(curves[s].x[i] * width)) + s,
                                top + height - int(std::lround(curves[s].y[i] * height)) + s);
                dc.SetPen(*pens[s]);
                dc.DrawLines(CURVE_POINTS, points);
            }
        }
        {
            wxClientDC dc(window);
            dc.DrawBitmap(window->picture, 0, 0);
        }
        FlushToServer();
        SyncWithServer();
        benchmark::DoNotOptimize(tables);
        benchmark::DoNotOptimize(filters);
    }
}
BENCHMARK(BM_FloorSettingsChange)
    ->ArgName("picture")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The markers the program's benchmarks show, point by point, taken from the plot; and the
// plot's picture without markers on the floor window.
std::vector<MarkerPlace> MarkerPlaces(FloorWindow* window)
{
    tfPlot* plot = Plot();
    ShowOnly(PlotFrame());
    std::vector<MarkerPlace> places;
    for (int point = 0; point < CURVE_POINTS; ++point) {
        plot->SetMarker(point, 0.5f, 0);
        MarkerPlace place;
        place.x = plot->GetMarkerX(0);
        place.y = plot->GetMarkerY(0);
        place.centre = plot->ToPixel(float(place.x), float(place.y));
        place.box = plot->MarkerBox(0);
        places.push_back(place);
    }
    plot->HideMarker(0);
    window->picture = plot->GetBackBuffer().GetSubBitmap(wxRect(0, 0, WIDTH, HEIGHT));

    // The reading's patch as the plot places it: right of and above the circle, left of it at
    // the window's right edge, below it at the top.
    wxClientDC dc(window);
    dc.SetFont(window->look.font);
    const wxSize label = dc.GetTextExtent(SENSOR_WORDS[0]);
    const wxSize sample = dc.GetTextExtent(wxS(": in 0000, out 0000"));
    const wxSize size(label.x + sample.x + 4, sample.y + 2);
    for (MarkerPlace& place : places) {
        int x = place.centre.x + MARKER_RADIUS + 3;
        if (x + size.x > WIDTH)
            x = place.centre.x - MARKER_RADIUS - 3 - size.x;
        int y = place.centre.y - MARKER_RADIUS - size.y;
        if (y < 0)
            y = place.centre.y + MARKER_RADIUS + 1;
        place.readout = wxRect(wxPoint(x, y), size);
    }
    return places;
}

// Puts the marker at `place` on the window, where it was at `before` (null: nowhere), straight
// onto the window or through the toolkit's paint.
void ShowMarker(FloorWindow* window, const MarkerPlace* before, const MarkerPlace* place,
                bool painted)
{
    window->marker = place;
    if (painted) {
        if (before)
            window->RefreshRect(before->box, false);
        if (place)
            window->RefreshRect(place->box, false);
        window->Update();
    } else {
        wxClientDC dc(window);
        wxMemoryDC source;
        source.SelectObjectAsSource(window->picture);
        for (const MarkerPlace* p : {before, place})
            if (p)
                dc.Blit(p->box.x, p->box.y, p->box.width, p->box.height, &source, p->box.x,
                        p->box.y);
        source.SelectObject(wxNullBitmap);
        if (place)
            DrawMarker(dc, *place, window->look);
    }
    FlushToServer();
}

void BM_FloorMarkerMove(benchmark::State& state)
{
    const bool painted = state.range(0) != 0;
    FloorWindow* window = Floor();
    const std::vector<MarkerPlace> places = MarkerPlaces(window);
    ShowOnly(floorFrame);
    ShowPicture(window);
    int point = 0;
    ShowMarker(window, nullptr, &places[point], painted);
    SyncWithServer();
    for (auto _ : state) {
        const int before = point;
        point = (point + 5) % CURVE_POINTS;
        ShowMarker(window, &places[before], &places[point], painted);
        SyncWithServer();
    }
    ShowPicture(window);
}
BENCHMARK(BM_FloorMarkerMove)
    ->ArgName("painted")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_FloorMarkerHide(benchmark::State& state)
{
    const bool painted = state.range(0) != 0;
    FloorWindow* window = Floor();
    const std::vector<MarkerPlace> places = MarkerPlaces(window);
    ShowOnly(floorFrame);
    ShowPicture(window);
    int point = 0;
    for (auto _ : state) {
        point = (point + 5) % CURVE_POINTS;
        ShowMarker(window, nullptr, &places[point], painted);
        SyncWithServer();
        const auto start = std::chrono::steady_clock::now();
        ShowMarker(window, &places[point], nullptr, painted);
        SyncWithServer();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_FloorMarkerHide)
    ->ArgName("painted")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace guibench
