// The history of readings: a strip that shows each sensor's readings of the last seconds as a
// trace, the newest at the right edge ("0 s"), the value axis 0..127 as the plot's output axis.
// It draws what it is given and keeps no clock: the owner gives it new traces while they move.
// A click pauses it (the picture stays, marked "Paused", whatever it is given); a click again
// resumes it with what it was given last. Every click sends wxEVT_HISTORY_PAUSE, with IsChecked
// true when the strip is now paused, so that the owner can give it the present on resuming.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/window.h>

#include <vector>

wxDECLARE_EVENT(wxEVT_HISTORY_PAUSE, wxCommandEvent);

// One point of a trace: how long before now, and the value (0..127); a negative value ends the
// trace there (nothing is drawn up to the next point).
struct HistoryPoint
{
    double secondsAgo;
    int value;
};

// A sensor's trace, oldest point first, drawn with its curve's pen.
struct HistoryTrace
{
    std::vector<HistoryPoint> points;
    wxColour colour;
    int width = 1;
    wxPenStyle style = wxPENSTYLE_SOLID;
};

class HistoryStrip : public wxWindow
{
public:
    HistoryStrip(wxWindow* parent, wxWindowID id, double spanSeconds);

    // Draws `traces` at the next paint, unless paused (then they wait for the resume).
    void SetTraces(std::vector<HistoryTrace> traces);
    void SetPaused(bool paused);
    bool IsPaused() const { return paused; }
    double GetSpan() const { return span; }

    // The rectangle the traces are drawn in, and where a point of it lies.
    wxRect TraceArea() const;
    wxPoint ToPixel(double secondsAgo, int value) const;
    // The traces shown (those given before a pause, while paused).
    const std::vector<HistoryTrace>& GetShownTraces() const { return shown; }
    // Draws the whole strip: what the paint handler puts on the screen.
    void Draw(wxDC& dc);
    // How often the strip has painted.
    int GetPaintCount() const { return paintCount; }

    // The strip does nothing with the keyboard (the View menu shows and hides it).
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnClick(wxMouseEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void Measure();
    // The frame, grid and scale numbers, without the traces.
    void DrawScales(wxDC& dc);

    double span;
    std::vector<HistoryTrace> shown;
    std::vector<HistoryTrace> waiting;
    bool hasWaiting = false;
    bool paused = false;
    wxFont font;
    // Extents of the scale numbers, measured once per font.
    int textHeight = 0;
    int valueTextWidth = 0;
    int paintCount = 0;
    std::vector<wxPoint> pixels;
    wxBitmap scales;
    bool scalesValid = false;
};
