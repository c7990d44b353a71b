#include "plot/tfPlot.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/gdicmn.h>
#include <wx/listimpl.cpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

WX_DEFINE_LIST(PenList);

wxDEFINE_EVENT(wxEVT_PLOT_TRACK, wxPlotTrackEvent);

// ---- wxPlotTrackEvent ---------------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(wxPlotTrackEvent, wxNotifyEvent);

wxPlotTrackEvent::wxPlotTrackEvent(wxEventType type, int id) : wxNotifyEvent(type, id) {}

wxPlotTrackEvent::wxPlotTrackEvent(const wxPlotTrackEvent& other)
    : wxNotifyEvent(other), fractions(other.fractions), indices(other.indices), inside(other.inside)
{
}

wxEvent* wxPlotTrackEvent::Clone() const
{
    return new wxPlotTrackEvent(*this);
}

// ---- tfPlot -------------------------------------------------------------------------------------

namespace {
constexpr int INITIAL_BUFFER_SIZE = 100;
constexpr int MARKER_RADIUS = 6;
const wxString MEASURE_TEXT = wxS("0000");
const wxString X_TITLE = wxS("Sensor Input");
const wxString Y_TITLE = wxS("MIDI Output");
} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(tfPlot, wxWindow);

tfPlot::tfPlot()
    : font(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false, wxEmptyString,
           wxFONTENCODING_DEFAULT)
{
}

tfPlot::tfPlot(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
               const wxString& name)
    : tfPlot()
{
    Create(parent, id, pos, size, style, name);
}

tfPlot::~tfPlot()
{
    // The pens belong to the toolkit's pen cache: forget them, do not delete them.
    pens.Clear();
}

bool tfPlot::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                    long style, const wxString& name)
{
    // The paint handler covers every pixel from backBuffer, so the background is never erased.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxWindow::Create(parent, id, pos, size, style, name))
        return false;

    backBuffer = wxBitmap(INITIAL_BUFFER_SIZE, INITIAL_BUFFER_SIZE, wxBITMAP_SCREEN_DEPTH);
    wxCoord width = 0;
    wxCoord height = 0;
    {
        wxMemoryDC dc(backBuffer);
        dc.SetFont(font);
        dc.GetTextExtent(MEASURE_TEXT, &width, &height);
    }
    SetMinSize(wxSize(2 * width + 400, 3 * height + 400));
    return true;
}

void tfPlot::Plot(const float* x, const float* y, int n, int flags, const wxColour& colour,
                  int width, wxPenStyle style)
{
    // A missing array or a negative count stores an empty series rather than reading anything.
    if (!x || !y || n < 0)
        n = 0;
    const bool append = (flags & PLOT_APPEND) != 0;

    if (!append)
        pens.Clear();
    pens.Append(wxThePenList->FindOrCreatePen(colour, width, style));

    logX = (flags & PLOT_LOG_X) != 0;
    logY = (flags & PLOT_LOG_Y) != 0;

    seriesCount = append ? seriesCount + 1 : 1;
    // Marker slots outlive the series: a marker keeps its place and visibility across re-plots.
    while (int(markerShown.size()) < seriesCount)
        markerShown.push_back(0);
    while (int(markerX.size()) < seriesCount)
        markerX.push_back(0);
    while (int(markerY.size()) < seriesCount)
        markerY.push_back(0);

    seriesStart.resize(seriesCount + 1);
    seriesStart[seriesCount] = seriesStart[seriesCount - 1] + n;
    const int total = seriesStart[seriesCount];
    if (pointCapacity < total) {
        pointX.resize(total);
        pointY.resize(total);
        pointCapacity = total;
    }
    std::copy(x, x + n, pointX.begin() + seriesStart[seriesCount - 1]);
    std::copy(y, y + n, pointY.begin() + seriesStart[seriesCount - 1]);

    const bool extend = (flags & PLOT_EXTEND_RANGE) != 0;
    if (flags & PLOT_AUTO_X)
        AutoRangeX(extend);
    if (flags & PLOT_AUTO_Y)
        AutoRangeY(extend);

    Render();
    if (flags & PLOT_REFRESH)
        Refresh(false);
}

void tfPlot::SetXRange(float min, float max)
{
    if (!PlotScale::RangeAcceptable(min, max, logX))
        return;
    xMin = min;
    xMax = max;
}

void tfPlot::SetYRange(float min, float max)
{
    if (!PlotScale::RangeAcceptable(min, max, logY))
        return;
    yMin = min;
    yMax = max;
}

void tfPlot::SetGridSteps(float newXStep, float newYStep)
{
    xStep = newXStep;
    yStep = newYStep;
}

void tfPlot::SetMarker(int index, float fraction, int series)
{
    if (series < 0 || series >= seriesCount)
        return;
    const int first = seriesStart[series];
    const int end = seriesStart[series + 1];
    if (index < 0 || index >= end - first)
        return;

    const int j = first + index;
    float x = pointX[j];
    float y = pointY[j];
    // The next point is read only when the fraction needs it and it belongs to this series; at
    // the series' last point the marker sits on that point.
    if (fraction != 0 && j + 1 < end) {
        x = pointX[j] + (pointX[j + 1] - pointX[j]) * fraction;
        y = pointY[j] + (pointY[j + 1] - pointY[j]) * fraction;
    }
    markerX[series] = std::floor(double(x) * 127.0 + 0.5) / 127.0;
    markerY[series] = std::floor(double(y) * 127.0 + 0.5) / 127.0;
    markerShown[series] = 1;
    Refresh(false);
    Update();
}

void tfPlot::HideMarker(int series)
{
    if (series < 0 || series >= seriesCount || !markerShown[series])
        return;
    markerShown[series] = 0;
    Refresh(false);
    Update();
}

bool tfPlot::IsMarkerShown(int slot) const
{
    return slot >= 0 && slot < int(markerShown.size()) && markerShown[slot] != 0;
}

double tfPlot::GetMarkerX(int slot) const
{
    return slot >= 0 && slot < int(markerX.size()) ? markerX[slot] : 0.0;
}

double tfPlot::GetMarkerY(int slot) const
{
    return slot >= 0 && slot < int(markerY.size()) ? markerY[slot] : 0.0;
}

PlotScale::Geometry tfPlot::Geometry() const
{
    PlotScale::Geometry g;
    g.xMin = xMin;
    g.xMax = xMax;
    g.yMin = yMin;
    g.yMax = yMax;
    g.logX = logX;
    g.logY = logY;
    g.marginX = marginX;
    g.marginY = marginY;
    g.plotWidth = plotWidth;
    g.plotHeight = plotHeight;
    return g;
}

wxPoint tfPlot::ToPixel(float x, float y, bool* ok) const
{
    const PlotScale::PixelPoint p = PlotScale::ToPixel(Geometry(), x, y);
    if (ok)
        *ok = p.ok;
    return wxPoint(p.x, p.y);
}

bool tfPlot::FromPixel(int px, int py, float& x, float& y) const
{
    const PlotScale::DataPoint d = PlotScale::FromPixel(Geometry(), px, py);
    x = d.x;
    y = d.y;
    return d.inside;
}

float tfPlot::NiceStep(float range, float preferredStep, int pixels, int minGap)
{
    return PlotScale::NiceStep(range, preferredStep, pixels, minGap);
}

void tfPlot::AutoRangeX(bool extend)
{
    PlotScale::Range range{};
    if (PlotScale::AutoRange(pointX.data(), seriesStart[seriesCount], logX, extend, xMin, xMax,
                             xStep, plotWidth, PlotScale::GRID_GAP_X, range))
        SetXRange(range.min, range.max);
}

void tfPlot::AutoRangeY(bool extend)
{
    PlotScale::Range range{};
    if (PlotScale::AutoRange(pointY.data(), seriesStart[seriesCount], logY, extend, yMin, yMax,
                             yStep, plotHeight, PlotScale::GRID_GAP_Y, range))
        SetYRange(range.min, range.max);
}

const wxPen& tfPlot::SeriesPen(int series) const
{
    const PenList::compatibility_iterator node = pens.Item(series);
    return node ? *node->GetData() : *wxBLACK_PEN;
}

void tfPlot::Render()
{
    GetClientSize(&clientWidth, &clientHeight);
    // A bitmap needs at least one pixel each way; a window that small shows nothing anyway.
    const wxSize bufferSize(std::max(clientWidth, 1), std::max(clientHeight, 1));
    if (!backBuffer.IsOk() || backBuffer.GetSize() != bufferSize)
        backBuffer = wxBitmap(bufferSize, wxBITMAP_SCREEN_DEPTH);

    wxMemoryDC dc(backBuffer);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.SetTextForeground(*wxBLACK);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(font);

    dc.GetTextExtent(MEASURE_TEXT, &textWidth, &textHeight);
    marginX = textWidth;
    marginY = textHeight * 3 / 2;
    plotWidth = clientWidth - 2 * marginX;
    plotHeight = clientHeight - 2 * marginY;
    // A window smaller than its margins has no plot area: it gets the white margins and titles.
    const bool hasPlotArea = plotWidth >= 0 && plotHeight >= 0;

    if (hasPlotArea)
        dc.DrawRectangle(marginX, marginY, plotWidth + 1, plotHeight + 1);

    // White margins with a border along the bitmap's edges, leaving the plot area as it is.
    wxRegion margins(0, 0, clientWidth, marginY);
    margins.Union(0, clientHeight - marginY + 1, clientWidth, clientHeight);
    margins.Union(0, 0, marginX, clientHeight);
    margins.Union(clientWidth - marginX + 1, 0, clientWidth, clientHeight);
    dc.SetDeviceClippingRegion(margins);
    dc.DrawRectangle(0, 0, clientWidth, clientHeight);
    dc.DestroyClippingRegion();

    wxCoord w = 0;
    wxCoord h = 0;
    const wxString title = GetName();
    dc.GetTextExtent(title, &w, &h);
    dc.DrawText(title, (clientWidth - w) / 2, textHeight / 4);
    dc.GetTextExtent(X_TITLE, &w, &h);
    dc.DrawText(X_TITLE, (clientWidth - w) / 2, clientHeight - marginY + 2);
    dc.GetTextExtent(Y_TITLE, &w, &h);
    dc.DrawRotatedText(Y_TITLE, marginX - h - 2, (clientHeight + w) / 2, 90);

    if (seriesCount == 0 || !hasPlotArea) {
        dc.SelectObject(wxNullBitmap);
        return;
    }

    const wxPen& greyPen =
        *wxThePenList->FindOrCreatePen(wxColour(128, 128, 128), 1, wxPENSTYLE_SOLID);
    for (const PlotScale::GridLine& line :
         PlotScale::VerticalGridLines(xMin, xMax, xStep, logX, plotWidth)) {
        dc.SetPen(line.major ? *wxBLACK_PEN : greyPen);
        const int x = marginX + line.offset;
        dc.DrawLine(x, marginY, x, marginY + plotHeight);
    }
    for (const PlotScale::GridLine& line :
         PlotScale::HorizontalGridLines(yMin, yMax, yStep, logY, plotHeight)) {
        dc.SetPen(line.major ? *wxBLACK_PEN : greyPen);
        const int y = marginY + line.offset;
        dc.DrawLine(marginX, y, marginX + plotWidth, y);
    }

    dc.SetClippingRegion(marginX - 1, marginY - 1, plotWidth + 2, plotHeight + 2);
    // Series 0 is drawn last, on top; odd series lie one pixel right of and below even ones so
    // that equal curves both stay visible.
    for (int k = seriesCount - 1; k >= 0; --k) {
        const int first = seriesStart[k];
        const int count = seriesStart[k + 1] - first;
        if (pixelBufferCapacity < count) {
            pixelBuffer.resize(count);
            pixelBufferCapacity = count;
        }
        const int shift = k % 2;
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            bool ok = false;
            const wxPoint p = ToPixel(pointX[first + i], pointY[first + i], &ok);
            if (ok)
                pixelBuffer[kept++] = wxPoint(p.x + shift, p.y + shift);
        }
        dc.SetPen(SeriesPen(k));
        if (kept >= 2)
            dc.DrawLines(kept, pixelBuffer.data());
    }
    dc.DestroyClippingRegion();
    dc.SelectObject(wxNullBitmap);
}

void tfPlot::DrawView(wxDC& dc, const wxRegion& damaged) const
{
    if (backBuffer.IsOk()) {
        wxMemoryDC source;
        source.SelectObjectAsSource(backBuffer);
        const wxRect bufferRect(backBuffer.GetSize());
        for (wxRegionIterator it(damaged); it; ++it) {
            const wxRect r = it.GetRect().Intersect(bufferRect);
            if (!r.IsEmpty())
                dc.Blit(r.x, r.y, r.width, r.height, &source, r.x, r.y);
        }
        source.SelectObject(wxNullBitmap);
    }

    dc.SetBrush(*wxWHITE_BRUSH);
    for (int i = 0; i < seriesCount; ++i) {
        if (!markerShown[i])
            continue;
        dc.SetPen(SeriesPen(i));
        const wxPoint p = ToPixel(float(markerX[i]), float(markerY[i]));
        const int shift = i % 2;
        dc.DrawEllipse(p.x + shift - MARKER_RADIUS, p.y + shift - MARKER_RADIUS, 2 * MARKER_RADIUS,
                       2 * MARKER_RADIUS);
    }
}

void tfPlot::OnPaint(wxPaintEvent& WXUNUSED(event))
{
    wxAutoBufferedPaintDC dc(this);
    DrawView(dc, GetUpdateRegion());
}

void tfPlot::OnSize(wxSizeEvent& WXUNUSED(event))
{
    Render();
    HideMarker(0);
    Refresh(false);
}

void tfPlot::OnMotion(wxMouseEvent& event)
{
    wxPlotTrackEvent track(wxEVT_PLOT_TRACK, GetId());
    track.SetEventObject(this);

    float x = 0;
    float y = 0;
    if (FromPixel(event.GetX(), event.GetY(), x, y)) {
        for (int s = 0; s < seriesCount; ++s) {
            int lo = seriesStart[s];
            int hi = seriesStart[s + 1] - 1;
            if (hi < lo) {
                // A series without points has no place for the pointer.
                track.indices.push_back(-1);
                track.fractions.push_back(0);
                continue;
            }
            while (hi - lo > 1) {
                const int mid = lo + (hi - lo) / 2;
                if (pointX[mid] < x)
                    lo = mid;
                else
                    hi = mid;
            }
            const float span = pointX[hi] - pointX[lo];
            // One point, or two at the same x: the pointer is at that point.
            track.fractions.push_back(span != 0 ? (x - pointX[lo]) / span : 0.0f);
            track.indices.push_back(lo);
        }
        track.inside = true;
    }
    GetEventHandler()->ProcessEvent(track);
}

void tfPlot::OnLeaveWindow(wxMouseEvent& WXUNUSED(event))
{
    wxPlotTrackEvent track(wxEVT_PLOT_TRACK, GetId());
    track.SetEventObject(this);
    GetEventHandler()->ProcessEvent(track);
}

// clang-format off
wxBEGIN_EVENT_TABLE(tfPlot, wxWindow)
    EVT_PAINT(tfPlot::OnPaint)
    EVT_SIZE(tfPlot::OnSize)
    EVT_MOTION(tfPlot::OnMotion)
    EVT_LEAVE_WINDOW(tfPlot::OnLeaveWindow)
wxEND_EVENT_TABLE()
