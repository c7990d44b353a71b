// The response plot: data series drawn as polylines in a framed, gridded plot area with a title
// and two axis titles, and per series a live marker that moves without redrawing the rest.
//
// Render draws everything but the markers into backBuffer whenever the data or the size change;
// the paint handler copies the damaged parts of backBuffer and draws the markers on top, so a
// marker move costs one repaint and no rendering.
#pragma once

#include "plot/PlotScale.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/list.h>
#include <wx/pen.h>
#include <wx/region.h>
#include <wx/window.h>

#include <cstdint>
#include <vector>

class wxDC;

// The pen of each series, in series order. The pens belong to the toolkit's pen cache; the list
// never deletes them.
WX_DECLARE_LIST(wxPen, PenList);

// Flags of tfPlot::Plot, combined by bitwise or.
enum
{
    PLOT_REFRESH = 0x1,      // refresh the window after rendering
    PLOT_EXTEND_RANGE = 0x2, // automatic ranging starts from the current range: only widens
    PLOT_APPEND = 0x4,       // add the series; without it the series replaces all series
    PLOT_LOG_X = 0x100,      // logarithmic horizontal axis
    PLOT_AUTO_X = 0x200,     // fit the horizontal range to the data
    PLOT_LOG_Y = 0x10000,    // logarithmic vertical axis
    PLOT_AUTO_Y = 0x20000,   // fit the vertical range to the data
};

// Where the pointer lies along each series. Sent on every pointer motion over the plot and when
// the pointer leaves it; propagates to the parent windows like a command event.
class wxPlotTrackEvent : public wxNotifyEvent
{
public:
    wxPlotTrackEvent(wxEventType type = wxEVT_NULL, int id = 0);
    wxPlotTrackEvent(const wxPlotTrackEvent& other);
    wxEvent* Clone() const override;

    // Per series: how far the pointer lies from point indices[s] towards the next point.
    std::vector<double> fractions;
    // Per series: index, into the concatenated points of all series, of the point at or left of
    // the pointer (-1 for a series without points).
    std::vector<int> indices;
    // The pointer is inside the plot area; both arrays are empty otherwise.
    bool inside = false;

private:
    wxDECLARE_DYNAMIC_CLASS(wxPlotTrackEvent);
};

wxDECLARE_EVENT(wxEVT_PLOT_TRACK, wxPlotTrackEvent);

typedef void (wxEvtHandler::*wxPlotTrackEventFunction)(wxPlotTrackEvent&);
#define wxPlotTrackEventHandler(func) wxEVENT_HANDLER_CAST(wxPlotTrackEventFunction, func)
#define EVT_PLOT_TRACK(id, func)                                                                   \
    wx__DECLARE_EVT1(wxEVT_PLOT_TRACK, id, wxPlotTrackEventHandler(func))

// A scale number beside an axis: its place in data units and its text.
struct PlotTick
{
    float value;
    wxString text;
};

// One series of a batch given to tfPlot::PlotAll; `label` names it in the legend (none when empty).
struct PlotCurve
{
    const float* x = nullptr;
    const float* y = nullptr;
    int n = 0;
    wxColour colour;
    int width = 1;
    wxPenStyle style = wxPENSTYLE_SOLID;
    wxString label;
};

// A point the user can take with the mouse, marked on the plot while its owner shows the handles.
struct PlotHandle
{
    float x; // data units
    float y;
};

class tfPlot : public wxWindow
{
public:
    // Makes the object only; Create makes the window.
    tfPlot();
    // The window draws its name as the plot's title.
    tfPlot(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
           const wxString& name);
    ~tfPlot() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                const wxString& name);

    // Stores one series of n points (x[i], y[i]) with its pen from the shared pen cache, then
    // renders. `flags` are the PLOT_ values.
    void Plot(const float* x, const float* y, int n, int flags, const wxColour& colour, int width,
              wxPenStyle style);

    // Replaces every series and pen with `series`, drawn in this order with series `topSeries`
    // last (on top), and renders once. `flags` are the PLOT_ values (PLOT_APPEND is ignored).
    void PlotAll(const std::vector<PlotCurve>& series, int topSeries, int flags);

    // Scale numbers along the bottom (x) and left (y) axes, with margins made to hold them.
    // Shows at the next render.
    void SetTicks(const std::vector<PlotTick>& xTicks, const std::vector<PlotTick>& yTicks);
    // The titles of the horizontal and vertical axes ("Sensor Input" and "MIDI Output" unless
    // changed). Show at the next render.
    void SetAxisTitles(const wxString& xTitle, const wxString& yTitle);
    const wxString& GetXTitle() const { return xTitle; }
    // With a scale above 0, a shown marker of a labelled series carries its reading beside it,
    // "<label>: in <x>, out <y>" with x and y in units of 1 / scale.
    void SetMarkerReadout(double scale);

    // The plot does nothing with the keyboard: Tab passes it by.
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // An empty or reversed range, or one not above 0 on a logarithmic axis, is ignored. Neither
    // call renders: the range shows at the next render.
    void SetXRange(float min, float max);
    void SetYRange(float min, float max);
    // Preferred grid steps; 0 lets the plot choose. Shows at the next render.
    void SetGridSteps(float xStep, float yStep);

    // Shows the marker of `series` at point `index` of that series moved `fraction` of the way
    // towards the next point, rounded to steps of 1/127 in both coordinates, and repaints at once.
    // Ignored for a series or point that does not exist.
    void SetMarker(int index, float fraction, int series);
    // Hides the marker of `series` when it is shown, and repaints at once.
    void HideMarker(int series);

    // Handles: small square marks at data points in `colour`, drawn over the curves and markers
    // while shown; the owner decides what a press on one does. Both calls repaint what changed.
    void SetHandles(const std::vector<PlotHandle>& handles, const wxColour& colour);
    void ShowHandles(bool shown);
    bool AreHandlesShown() const { return handlesShown; }
    int GetHandleCount() const { return int(handles.size()); }
    // The rectangle the mark of handle `i` covers; empty when the handles are hidden or there is
    // no such handle.
    wxRect HandleBox(int i) const;
    // A short text beside the pointer, which is at `pointer` (window pixels), kept inside the plot
    // area; an empty text hides it. Repaints what changed.
    void SetHoverText(const wxString& text, const wxPoint& pointer);
    const wxString& GetHoverText() const { return hoverText; }
    // Where the hover text lies; empty without one.
    wxRect HoverBox() const;
    // The geometry of the last render, for pixel arithmetic outside the window.
    PlotScale::Geometry GetGeometry() const { return Geometry(); }

    // Window pixel of a data point; `ok` false when a logarithmic axis cannot show it.
    wxPoint ToPixel(float x, float y, bool* ok = nullptr) const;
    // Data point at a window pixel; returns whether the pixel is inside the plot area.
    bool FromPixel(int px, int py, float& x, float& y) const;

    // Copies the `damaged` parts of backBuffer to `dc` and draws the shown markers on top: what
    // the paint handler puts on the screen.
    void DrawView(wxDC& dc, const wxRegion& damaged) const;

    int GetSeriesCount() const { return seriesCount; }
    const PenList& GetPens() const { return pens; }
    int GetMarkerSlotCount() const { return int(markerShown.size()); }
    bool IsMarkerShown(int slot) const;
    // Marker position in data units; (0, 0) for a slot that does not exist.
    double GetMarkerX(int slot) const;
    double GetMarkerY(int slot) const;
    float GetXMin() const { return xMin; }
    float GetXMax() const { return xMax; }
    float GetYMin() const { return yMin; }
    float GetYMax() const { return yMax; }
    float GetXStep() const { return xStep; }
    float GetYStep() const { return yStep; }
    bool IsLogX() const { return logX; }
    bool IsLogY() const { return logY; }
    // Geometry of the last render.
    int GetMarginX() const { return marginX; }
    int GetMarginY() const { return marginY; }
    int GetPlotWidth() const { return plotWidth; }
    int GetPlotHeight() const { return plotHeight; }
    const wxBitmap& GetBackBuffer() const { return backBuffer; }
    int GetTopSeries() const { return topSeries; }
    // How often the plot has rendered, and the rectangles the last marker change invalidated.
    int GetRenderCount() const { return renderCount; }
    // How often the plot has measured its texts (titles, scale numbers, legend).
    int GetMeasureCount() const { return measureCount; }
    const std::vector<wxRect>& GetLastMarkerDamage() const { return lastMarkerDamage; }
    // The rectangle a shown marker (with its reading) covers on the window.
    wxRect MarkerBox(int slot) const;
    wxString MarkerReadout(int slot) const;
    // Where a shown marker's reading lies; empty without one.
    wxRect MarkerReadoutBox(int slot) const;
    // Where the legend lies; empty without labelled series or room for it.
    wxRect LegendBox() const;
    // The colours the plot draws with: the desktop theme's window background and text.
    wxColour BackgroundColourOfTheme() const;
    wxColour TextColourOfTheme() const;

private:
    void Render();
    void StoreSeries(const float* x, const float* y, int n, bool append);
    // After new series: the ranges the flags ask for, the back buffer, and the repaint.
    void FitAndRender(int flags);
    // Measures the texts that do not change between renders: titles, scale numbers, legend.
    void MeasureTexts();
    void DrawTicks(wxDC& dc) const;
    void DrawLegend(wxDC& dc) const;
    wxSize LegendSize() const;
    void DrawMarker(wxDC& dc, int slot) const;
    void RefreshMarkers(const wxRect& before, int series);
    void DrawHandlesAndHover(wxDC& dc) const;
    void RefreshHandles();
    bool HasReadout(int slot) const;
    wxRect ReadoutBox(int slot, const wxPoint& centre) const;
    wxPoint MarkerCentre(int slot) const;
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    static float NiceStep(float range, float preferredStep, int pixels, int minGap);
    void AutoRangeX(bool extend);
    void AutoRangeY(bool extend);
    PlotScale::Geometry Geometry() const;
    const wxPen& SeriesPen(int series) const;

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);

    float xMin = 3.4028235e38f;
    float xMax = -3.4028235e38f;
    float yMin = 3.4028235e38f;
    float yMax = -3.4028235e38f;
    float xStep = 0;
    float yStep = 0;
    std::vector<double> markerX;
    std::vector<double> markerY;
    std::vector<std::int16_t> markerShown;
    std::vector<float> pointX;
    std::vector<float> pointY;
    int pointCapacity = 0;
    std::vector<int> seriesStart{0};
    int seriesCount = 0;
    int pixelBufferCapacity = 0;
    std::vector<wxPoint> pixelBuffer;
    PenList pens;
    wxFont font;
    wxBitmap backBuffer;
    bool logX = false;
    bool logY = false;
    int plotWidth = 0;
    int plotHeight = 0;
    int textWidth = 0;
    int textHeight = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int marginX = 0;
    int marginY = 0;

    // Scale numbers, legend labels and the series drawn on top.
    std::vector<PlotTick> xTicks;
    std::vector<PlotTick> yTicks;
    wxString xTitle;
    wxString yTitle;
    std::vector<wxString> labels;
    int topSeries = 0;
    double readoutScale = 0;
    // Extents measured by MeasureTexts; textsMeasured is cleared when a text or the font changes.
    bool textsMeasured = false;
    wxSize titleSize, xTitleSize, yTitleSize, readoutSize;
    int xTickHeight = 0;
    int yTickWidth = 0;
    int xTickHalfWidth = 0;
    std::vector<wxSize> xTickSizes;
    std::vector<wxSize> yTickSizes;
    std::vector<wxSize> labelSizes;
    int marginRight = 0;
    int marginBottom = 0;
    int renderCount = 0;
    int measureCount = 0;
    std::vector<wxRect> lastMarkerDamage;
    // Where each marker's reading was placed, for which centre and which render.
    struct ReadoutPlace
    {
        int render = -1;
        wxPoint centre;
        wxRect box;
    };
    mutable std::vector<ReadoutPlace> readoutPlaces;

    // The handles and the text beside the pointer, drawn over the back buffer like the markers.
    std::vector<PlotHandle> handles;
    wxColour handleColour;
    bool handlesShown = false;
    wxString hoverText;
    wxPoint hoverPointer;
    wxSize hoverSize;

    wxDECLARE_DYNAMIC_CLASS(tfPlot);
    wxDECLARE_EVENT_TABLE();
};
