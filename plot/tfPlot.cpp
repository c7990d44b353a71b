#include "plot/tfPlot.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/gdicmn.h>
#include <wx/listimpl.cpp>
#include <wx/settings.h>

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
// A handle's mark reaches this far from its centre each way; the hover text keeps this far from
// the pointer, clear of the pointer's own shape.
constexpr int HANDLE_REACH = 4;
constexpr int HOVER_GAP = 14;
const wxString MEASURE_TEXT = wxS("0000");
const wxString X_TITLE = wxS("Sensor Input");
const wxString Y_TITLE = wxS("MIDI Output");
// The widest reading a marker can carry, measured once to size its box.
const wxString READOUT_SAMPLE = wxS(": in 0000, out 0000");
constexpr int TICK_LENGTH = 4;
constexpr int LEGEND_LINE = 24;
constexpr int LEGEND_PAD = 6;
// Where the plot area may shrink to when the window gets small, in pixels and in lines of the
// desktop's font: with a larger font the controls beside the plot take more room, and the plot
// must not give it up until its curves no longer read.
constexpr int MIN_PLOT_WIDTH = 200;
constexpr int MIN_PLOT_HEIGHT = 150;
constexpr int MIN_PLOT_WIDTH_LINES = 20;
constexpr int MIN_PLOT_HEIGHT_LINES = 16;

// Half-way between two colours: the minor grid lines (128 grey between black and white).
wxColour Between(const wxColour& a, const wxColour& b)
{
    return wxColour((a.Red() + b.Red() + 1) / 2, (a.Green() + b.Green() + 1) / 2,
                    (a.Blue() + b.Blue() + 1) / 2);
}
} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(tfPlot, wxWindow);

// The plot's texts are as large as the desktop's, so that they scale with the user's font choice.
tfPlot::tfPlot()
    : font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)), xTitle(X_TITLE), yTitle(Y_TITLE)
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
    // Room for the margins and a plot area that still reads; the window may give it more.
    SetMinSize(wxSize(2 * width + std::max(MIN_PLOT_WIDTH, MIN_PLOT_WIDTH_LINES * height),
                      3 * height + std::max(MIN_PLOT_HEIGHT, MIN_PLOT_HEIGHT_LINES * height)));
    return true;
}

wxColour tfPlot::BackgroundColourOfTheme() const
{
    return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
}

wxColour tfPlot::TextColourOfTheme() const
{
    return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
}

void tfPlot::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    event.Skip();
    font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    textsMeasured = false;
    Render();
    Refresh(false);
}

void tfPlot::SetTicks(const std::vector<PlotTick>& newXTicks,
                      const std::vector<PlotTick>& newYTicks)
{
    xTicks = newXTicks;
    yTicks = newYTicks;
    textsMeasured = false;
}

void tfPlot::SetAxisTitles(const wxString& newXTitle, const wxString& newYTitle)
{
    xTitle = newXTitle;
    yTitle = newYTitle;
    textsMeasured = false;
}

void tfPlot::SetMarkerReadout(double scale)
{
    readoutScale = scale;
}

void tfPlot::StoreSeries(const float* x, const float* y, int n, bool append)
{
    // A missing array or a negative count stores an empty series rather than reading anything.
    if (!x || !y || n < 0)
        n = 0;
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
    if (n > 0) {
        std::copy(x, x + n, pointX.begin() + seriesStart[seriesCount - 1]);
        std::copy(y, y + n, pointY.begin() + seriesStart[seriesCount - 1]);
    }
}

void tfPlot::Plot(const float* x, const float* y, int n, int flags, const wxColour& colour,
                  int width, wxPenStyle style)
{
    const bool append = (flags & PLOT_APPEND) != 0;
    if (!append) {
        pens.Clear();
        if (!labels.empty()) {
            labels.clear();
            textsMeasured = false;
        }
        topSeries = 0;
    }
    pens.Append(wxThePenList->FindOrCreatePen(colour, width, style));
    if (!labels.empty())
        labels.emplace_back();

    logX = (flags & PLOT_LOG_X) != 0;
    logY = (flags & PLOT_LOG_Y) != 0;
    StoreSeries(x, y, n, append);

    FitAndRender(flags);
}

void tfPlot::PlotAll(const std::vector<PlotCurve>& series, int newTopSeries, int flags)
{
    pens.Clear();
    std::vector<wxString> newLabels;
    for (const PlotCurve& plotted : series) {
        pens.Append(wxThePenList->FindOrCreatePen(plotted.colour, plotted.width, plotted.style));
        newLabels.push_back(plotted.label);
    }
    if (newLabels != labels) {
        labels = newLabels;
        textsMeasured = false;
    }
    topSeries = newTopSeries >= 0 && newTopSeries < int(series.size()) ? newTopSeries : 0;

    logX = (flags & PLOT_LOG_X) != 0;
    logY = (flags & PLOT_LOG_Y) != 0;
    seriesCount = 0;
    for (size_t i = 0; i < series.size(); ++i)
        StoreSeries(series[i].x, series[i].y, series[i].n, i > 0);

    FitAndRender(flags);
}

void tfPlot::FitAndRender(int flags)
{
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
    const wxRect before = MarkerBox(series);
    markerX[series] = std::floor(double(x) * 127.0 + 0.5) / 127.0;
    markerY[series] = std::floor(double(y) * 127.0 + 0.5) / 127.0;
    markerShown[series] = 1;
    RefreshMarkers(before, series);
}

void tfPlot::HideMarker(int series)
{
    if (series < 0 || series >= seriesCount || !markerShown[series])
        return;
    const wxRect before = MarkerBox(series);
    markerShown[series] = 0;
    RefreshMarkers(before, series);
}

// A marker change repaints where the marker was and where it is now, and nothing else: every
// other pixel is the same in backBuffer. The paint draws every shown marker into that region, so
// a marker under the changed one is mended as well.
void tfPlot::RefreshMarkers(const wxRect& before, int series)
{
    lastMarkerDamage.clear();
    if (!before.IsEmpty())
        lastMarkerDamage.push_back(before);
    const wxRect after = MarkerBox(series);
    if (!after.IsEmpty() && after != before)
        lastMarkerDamage.push_back(after);
    for (const wxRect& r : lastMarkerDamage)
        RefreshRect(r, false);
    Update();
}

bool tfPlot::HasReadout(int slot) const
{
    return readoutScale > 0 && slot >= 0 && slot < int(labels.size()) && !labels[slot].empty() &&
           slot < int(markerX.size()) && slot < int(labelSizes.size());
}

wxString tfPlot::MarkerReadout(int slot) const
{
    if (!HasReadout(slot))
        return wxString();
    const long in = std::lround(markerX[slot] * readoutScale);
    const long out = std::lround(markerY[slot] * readoutScale);
    return wxString::Format("%s: in %ld, out %ld", labels[slot], in, out);
}

// The box of a marker's reading, inside the plot area and clear of every curve and the legend:
// beside the circle where that is free, otherwise the free place nearest to it; where no place
// is free, on a line of its own in the margin above the plot area (the first series at the left,
// the others at the right), which no curve reaches. Its size is that of the widest reading, so
// it never needs measuring while markers move; the place is kept until the marker or the picture
// changes.
wxRect tfPlot::ReadoutBox(int slot, const wxPoint& centre) const
{
    if (!HasReadout(slot))
        return wxRect();
    const wxSize size(labelSizes[slot].x + readoutSize.x + 4, readoutSize.y + 2);
    if (int(readoutPlaces.size()) <= slot)
        readoutPlaces.resize(slot + 1);
    ReadoutPlace& kept = readoutPlaces[slot];
    if (kept.render == renderCount && kept.centre == centre && kept.box.GetSize() == size)
        return kept.box;

    std::vector<std::vector<PlotScale::Pixel>> curves(seriesCount);
    int clearance = 1;
    for (int k = 0; k < seriesCount; ++k) {
        for (int i = seriesStart[k]; i < seriesStart[k + 1]; ++i) {
            bool ok = false;
            const wxPoint p = ToPixel(pointX[i], pointY[i], &ok);
            if (ok)
                curves[k].push_back({p.x + k % 2, p.y + k % 2});
        }
        clearance = std::max(clearance, (SeriesPen(k).GetWidth() + 1) / 2 + 1);
    }
    std::vector<PlotScale::Box> avoid;
    const wxRect legend = LegendBox();
    if (!legend.IsEmpty())
        avoid.push_back({legend.x, legend.y, legend.width, legend.height});
    const PlotScale::Box area{marginX + 1, marginY + 1, plotWidth - 1, plotHeight - 1};
    const int reach = MARKER_RADIUS + (SeriesPen(slot).GetWidth() + 1) / 2 + 1;
    PlotScale::Box place;
    wxRect box;
    if (PlotScale::PlaceLabel({centre.x, centre.y}, reach, size.x, size.y, area, curves, clearance,
                              avoid, place)) {
        box = wxRect(place.x, place.y, place.width, place.height);
    } else {
        const int x = slot == 0 ? marginX : marginX + plotWidth + 1 - size.x;
        box = wxRect(wxPoint(x, std::max(0, marginY - 1 - size.y)), size);
    }
    kept = {renderCount, centre, box};
    return box;
}

wxRect tfPlot::MarkerReadoutBox(int slot) const
{
    if (slot < 0 || slot >= seriesCount || !markerShown[slot])
        return wxRect();
    return ReadoutBox(slot, MarkerCentre(slot));
}

wxPoint tfPlot::MarkerCentre(int slot) const
{
    const wxPoint p = ToPixel(float(markerX[slot]), float(markerY[slot]));
    return p + wxPoint(slot % 2, slot % 2);
}

wxRect tfPlot::MarkerBox(int slot) const
{
    if (slot < 0 || slot >= seriesCount || !markerShown[slot])
        return wxRect();
    const wxPoint c = MarkerCentre(slot);
    // The circle with its outline, half the pen's width outside the radius, and a pixel to spare.
    const int reach = MARKER_RADIUS + (SeriesPen(slot).GetWidth() + 1) / 2 + 1;
    wxRect box(c.x - reach, c.y - reach, 2 * reach + 1, 2 * reach + 1);
    const wxRect readout = ReadoutBox(slot, c);
    if (!readout.IsEmpty())
        box.Union(readout);
    return box;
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

void tfPlot::MeasureTexts()
{
    ++measureCount;
    wxMemoryDC dc(backBuffer);
    dc.SetFont(font);
    const auto extent = [&dc](const wxString& text) {
        wxCoord w = 0;
        wxCoord h = 0;
        dc.GetTextExtent(text, &w, &h);
        return wxSize(w, h);
    };
    const wxSize measure = extent(MEASURE_TEXT);
    textWidth = measure.x;
    textHeight = measure.y;
    titleSize = extent(GetName());
    xTitleSize = extent(xTitle);
    yTitleSize = extent(yTitle);
    readoutSize = extent(READOUT_SAMPLE);
    xTickSizes.clear();
    yTickSizes.clear();
    labelSizes.clear();
    xTickHeight = 0;
    xTickHalfWidth = 0;
    yTickWidth = 0;
    for (const PlotTick& tick : xTicks) {
        xTickSizes.push_back(extent(tick.text));
        xTickHeight = std::max(xTickHeight, xTickSizes.back().y);
        xTickHalfWidth = std::max(xTickHalfWidth, (xTickSizes.back().x + 1) / 2);
    }
    for (const PlotTick& tick : yTicks) {
        yTickSizes.push_back(extent(tick.text));
        yTickWidth = std::max(yTickWidth, yTickSizes.back().x);
    }
    for (const wxString& label : labels)
        labelSizes.push_back(label.empty() ? wxSize() : extent(label));
    dc.SelectObject(wxNullBitmap);
    textsMeasured = true;
}

void tfPlot::Render()
{
    ++renderCount;
    GetClientSize(&clientWidth, &clientHeight);
    // A bitmap needs at least one pixel each way; a window that small shows nothing anyway.
    const wxSize bufferSize(std::max(clientWidth, 1), std::max(clientHeight, 1));
    if (!backBuffer.IsOk() || backBuffer.GetSize() != bufferSize)
        backBuffer = wxBitmap(bufferSize, wxBITMAP_SCREEN_DEPTH);
    if (!textsMeasured)
        MeasureTexts();

    const wxColour background = BackgroundColourOfTheme();
    const wxColour foreground = TextColourOfTheme();
    const wxPen& framePen = *wxThePenList->FindOrCreatePen(foreground, 1, wxPENSTYLE_SOLID);

    wxMemoryDC dc(backBuffer);
    dc.SetPen(framePen);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetTextForeground(foreground);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(font);

    // Without scale numbers the margins are those of the plain plot: a "0000" wide at the sides,
    // one and a half text lines at top and bottom. Scale numbers take room of their own at the
    // left and bottom.
    const bool ticks = !xTicks.empty() || !yTicks.empty();
    marginY = textHeight * 3 / 2;
    if (ticks) {
        marginX = yTitleSize.y + 4 + yTickWidth + TICK_LENGTH + 2;
        marginRight = std::max(xTickHalfWidth + 2, textWidth / 2);
        marginBottom = TICK_LENGTH + 1 + xTickHeight + 1 + xTitleSize.y + 2;
    } else {
        marginX = textWidth;
        marginRight = textWidth;
        marginBottom = marginY;
    }
    plotWidth = clientWidth - marginX - marginRight;
    plotHeight = clientHeight - marginY - marginBottom;
    // A window smaller than its margins has no plot area: it gets the margins and titles.
    const bool hasPlotArea = plotWidth >= 0 && plotHeight >= 0;

    // One clear for the whole bitmap; then the plot area's frame and the border along the edges.
    dc.SetBackground(*wxTheBrushList->FindOrCreateBrush(background));
    dc.Clear();
    if (hasPlotArea)
        dc.DrawRectangle(marginX, marginY, plotWidth + 1, plotHeight + 1);
    dc.DrawRectangle(0, 0, clientWidth, clientHeight);

    dc.DrawText(GetName(), (clientWidth - titleSize.x) / 2, textHeight / 4);
    if (ticks) {
        dc.DrawText(xTitle, (clientWidth - xTitleSize.x) / 2, clientHeight - xTitleSize.y - 2);
        dc.DrawRotatedText(yTitle, 2, marginY + (plotHeight + yTitleSize.x) / 2, 90);
    } else {
        dc.DrawText(xTitle, (clientWidth - xTitleSize.x) / 2, clientHeight - marginY + 2);
        dc.DrawRotatedText(yTitle, marginX - yTitleSize.y - 2, (clientHeight + yTitleSize.x) / 2,
                           90);
    }

    if (seriesCount == 0 || !hasPlotArea) {
        dc.SelectObject(wxNullBitmap);
        return;
    }
    DrawTicks(dc);

    const wxPen& minorPen =
        *wxThePenList->FindOrCreatePen(Between(foreground, background), 1, wxPENSTYLE_SOLID);
    for (const PlotScale::GridLine& line :
         PlotScale::VerticalGridLines(xMin, xMax, xStep, logX, plotWidth)) {
        dc.SetPen(line.major ? framePen : minorPen);
        const int x = marginX + line.offset;
        dc.DrawLine(x, marginY, x, marginY + plotHeight);
    }
    for (const PlotScale::GridLine& line :
         PlotScale::HorizontalGridLines(yMin, yMax, yStep, logY, plotHeight)) {
        dc.SetPen(line.major ? framePen : minorPen);
        const int y = marginY + line.offset;
        dc.DrawLine(marginX, y, marginX + plotWidth, y);
    }

    dc.SetClippingRegion(marginX - 1, marginY - 1, plotWidth + 2, plotHeight + 2);
    // Every series but the top one from the last to the first, then the top one (series 0 unless
    // the owner says otherwise). Odd series lie one pixel right of and below even ones so that
    // equal curves both stay visible.
    std::vector<int> order;
    for (int k = seriesCount - 1; k >= 0; --k)
        if (k != topSeries)
            order.push_back(k);
    if (topSeries < seriesCount)
        order.push_back(topSeries);
    for (int k : order) {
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
    DrawLegend(dc);
    dc.DestroyClippingRegion();
    dc.SelectObject(wxNullBitmap);
}

void tfPlot::DrawTicks(wxDC& dc) const
{
    const int bottom = marginY + plotHeight;
    for (size_t i = 0; i < xTicks.size(); ++i) {
        bool ok = false;
        const wxPoint p = ToPixel(xTicks[i].value, yMin, &ok);
        if (!ok || p.x < marginX || p.x > marginX + plotWidth)
            continue;
        dc.DrawLine(p.x, bottom, p.x, bottom + TICK_LENGTH + 1);
        dc.DrawText(xTicks[i].text, p.x - xTickSizes[i].x / 2, bottom + TICK_LENGTH + 1);
    }
    for (size_t i = 0; i < yTicks.size(); ++i) {
        bool ok = false;
        const wxPoint p = ToPixel(xMin, yTicks[i].value, &ok);
        if (!ok || p.y < marginY || p.y > bottom)
            continue;
        dc.DrawLine(marginX - TICK_LENGTH - 1, p.y, marginX, p.y);
        dc.DrawText(yTicks[i].text, marginX - TICK_LENGTH - 2 - yTickSizes[i].x,
                    p.y - yTickSizes[i].y / 2);
    }
}

wxSize tfPlot::LegendSize() const
{
    int rows = 0;
    int width = 0;
    for (int k = 0; k < std::min(seriesCount, int(labels.size())); ++k) {
        if (labels[k].empty())
            continue;
        ++rows;
        width = std::max(width, LEGEND_LINE + 4 + labelSizes[k].x);
    }
    return rows ? wxSize(width + 2 * LEGEND_PAD, rows * textHeight + 2 * LEGEND_PAD) : wxSize();
}

// The legend names the labelled series in a box in a corner of the plot area, each after a
// stretch of its own line, so that the curves can be told apart by their line as well as their
// colour. It takes the corner fewest curve points fall in, the top left when there is a choice.
wxRect tfPlot::LegendBox() const
{
    const wxSize size = LegendSize();
    if (size.x == 0 || plotWidth < size.x + 2 * LEGEND_PAD || plotHeight < size.y + 2 * LEGEND_PAD)
        return wxRect();
    const int left = marginX + LEGEND_PAD;
    const int top = marginY + LEGEND_PAD;
    const int right = marginX + plotWidth - LEGEND_PAD - size.x;
    const int bottom = marginY + plotHeight - LEGEND_PAD - size.y;
    const wxRect corners[] = {
        wxRect(wxPoint(left, top), size),
        wxRect(wxPoint(right, bottom), size),
        wxRect(wxPoint(right, top), size),
        wxRect(wxPoint(left, bottom), size),
    };
    wxRect best = corners[0];
    int fewest = -1;
    for (const wxRect& corner : corners) {
        int inside = 0;
        for (int i = 0; i < seriesStart[seriesCount]; ++i)
            inside += corner.Contains(ToPixel(pointX[i], pointY[i])) ? 1 : 0;
        if (fewest < 0 || inside < fewest) {
            fewest = inside;
            best = corner;
        }
    }
    return best;
}

void tfPlot::DrawLegend(wxDC& dc) const
{
    const wxRect box = LegendBox();
    if (box.IsEmpty())
        return;
    dc.SetPen(*wxThePenList->FindOrCreatePen(TextColourOfTheme(), 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTheBrushList->FindOrCreateBrush(BackgroundColourOfTheme()));
    dc.DrawRectangle(box);
    int y = box.y + LEGEND_PAD;
    for (int k = 0; k < std::min(seriesCount, int(labels.size())); ++k) {
        if (labels[k].empty())
            continue;
        const int x = box.x + LEGEND_PAD;
        dc.SetPen(SeriesPen(k));
        dc.DrawLine(x, y + textHeight / 2, x + LEGEND_LINE, y + textHeight / 2);
        dc.DrawText(labels[k], x + LEGEND_LINE + 4, y);
        y += textHeight;
    }
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
}

void tfPlot::DrawMarker(wxDC& dc, int slot) const
{
    const wxPoint c = MarkerCentre(slot);
    // The series' colour and width, always solid: a dashed circle this small reads as a few dots.
    const wxPen& series = SeriesPen(slot);
    dc.SetPen(*wxThePenList->FindOrCreatePen(series.GetColour(), series.GetWidth(),
                                             wxPENSTYLE_SOLID));
    dc.DrawEllipse(c.x - MARKER_RADIUS, c.y - MARKER_RADIUS, 2 * MARKER_RADIUS, 2 * MARKER_RADIUS);
    const wxRect box = ReadoutBox(slot, c);
    if (box.IsEmpty())
        return;
    // The reading on a patch of the background, so that the grid does not run through it.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(box);
    dc.SetTextForeground(TextColourOfTheme());
    dc.SetFont(font);
    dc.DrawText(MarkerReadout(slot), box.x + 2, box.y + 1);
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

    dc.SetBrush(*wxTheBrushList->FindOrCreateBrush(BackgroundColourOfTheme()));
    for (int i = 0; i < seriesCount; ++i)
        if (markerShown[i])
            DrawMarker(dc, i);
    DrawHandlesAndHover(dc);
}

// ---- Handles and the text beside the pointer ----------------------------------------------------

void tfPlot::SetHandles(const std::vector<PlotHandle>& newHandles, const wxColour& colour)
{
    RefreshHandles();
    handles = newHandles;
    handleColour = colour;
    RefreshHandles();
}

void tfPlot::ShowHandles(bool shown)
{
    if (shown == handlesShown)
        return;
    RefreshHandles();
    handlesShown = shown;
    RefreshHandles();
}

wxRect tfPlot::HandleBox(int i) const
{
    if (!handlesShown || i < 0 || i >= int(handles.size()))
        return wxRect();
    bool ok = false;
    const wxPoint c = ToPixel(handles[size_t(i)].x, handles[size_t(i)].y, &ok);
    if (!ok)
        return wxRect();
    return wxRect(c.x - HANDLE_REACH, c.y - HANDLE_REACH, 2 * HANDLE_REACH + 1,
                  2 * HANDLE_REACH + 1);
}

void tfPlot::SetHoverText(const wxString& text, const wxPoint& pointer)
{
    if (text == hoverText && pointer == hoverPointer)
        return;
    const wxRect before = HoverBox();
    hoverText = text;
    hoverPointer = pointer;
    if (!hoverText.empty()) {
        int w = 0;
        int h = 0;
        GetTextExtent(hoverText, &w, &h, nullptr, nullptr, &font);
        hoverSize = wxSize(w + 4, h + 2);
    }
    const wxRect after = HoverBox();
    if (!before.IsEmpty())
        RefreshRect(before, false);
    if (!after.IsEmpty())
        RefreshRect(after, false);
}

// Above and right of the pointer; on the other side of it where the plot area ends.
wxRect tfPlot::HoverBox() const
{
    if (hoverText.empty() || plotWidth <= 0 || plotHeight <= 0)
        return wxRect();
    // Above and right of the pointer where there is room; else on the other side. Of those places,
    // the first that leaves the legend readable.
    const int right = hoverPointer.x + HOVER_GAP;
    const int left = hoverPointer.x - HOVER_GAP - hoverSize.x;
    const int above = hoverPointer.y - HOVER_GAP - hoverSize.y;
    const int below = hoverPointer.y + HOVER_GAP;
    const bool rightFits = right + hoverSize.x <= marginX + plotWidth;
    const bool aboveFits = above >= marginY;
    const int xs[2] = {rightFits ? right : left, rightFits ? left : right};
    const int ys[2] = {aboveFits ? above : below, aboveFits ? below : above};
    const wxRect legend = LegendBox();
    wxRect first;
    for (const int y : ys) {
        for (const int x : xs) {
            wxRect box(wxPoint(x, y), hoverSize);
            box.x = std::max(marginX + 1, std::min(box.x, marginX + plotWidth - box.width));
            box.y = std::max(marginY + 1, std::min(box.y, marginY + plotHeight - box.height));
            if (first.IsEmpty())
                first = box;
            if (legend.IsEmpty() || !box.Intersects(legend))
                return box;
        }
    }
    return first;
}

void tfPlot::RefreshHandles()
{
    for (int i = 0; i < int(handles.size()); ++i) {
        const wxRect box = HandleBox(i);
        if (!box.IsEmpty())
            RefreshRect(box, false);
    }
}

void tfPlot::DrawHandlesAndHover(wxDC& dc) const
{
    if (handlesShown) {
        dc.SetPen(*wxThePenList->FindOrCreatePen(TextColourOfTheme(), 1, wxPENSTYLE_SOLID));
        dc.SetBrush(*wxTheBrushList->FindOrCreateBrush(handleColour));
        for (int i = 0; i < int(handles.size()); ++i) {
            const wxRect box = HandleBox(i);
            if (!box.IsEmpty())
                dc.DrawRectangle(box);
        }
    }
    const wxRect box = HoverBox();
    if (box.IsEmpty())
        return;
    dc.SetPen(*wxThePenList->FindOrCreatePen(TextColourOfTheme(), 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTheBrushList->FindOrCreateBrush(BackgroundColourOfTheme()));
    dc.DrawRectangle(box);
    dc.SetTextForeground(TextColourOfTheme());
    dc.SetFont(font);
    dc.DrawText(hoverText, box.x + 2, box.y + 1);
}

void tfPlot::OnPaint(wxPaintEvent& WXUNUSED(event))
{
    wxAutoBufferedPaintDC dc(this);
    DrawView(dc, GetUpdateRegion());
}

void tfPlot::OnSize(wxSizeEvent& WXUNUSED(event))
{
    // GTK allocates every child again whenever a neighbour asks for a new size (a label whose
    // text changed); at the size already drawn, nothing of the picture changes, and the
    // reading's marker stays where it is.
    if (backBuffer.IsOk() && GetClientSize() == wxSize(clientWidth, clientHeight))
        return;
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
    EVT_SYS_COLOUR_CHANGED(tfPlot::OnSysColourChanged)
wxEND_EVENT_TABLE()
