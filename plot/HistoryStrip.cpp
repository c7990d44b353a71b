/*
 * Paints the strip in two layers: a cached bitmap holding frame, grid and scale numbers, and the
 * traces drawn over it at each paint. SetTraces replaces the data and asks for a repaint, or parks
 * the data while paused, and SetPaused brings the parked data in on resuming. Both layers get
 * their positions from TraceArea and ToPixel, so grid and traces line up. Those positions rest on
 * the text extents from Measure, which must run before anything is placed and again when the font
 * changes, with the cached bitmap marked stale at the same time.
 */
#include "plot/HistoryStrip.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>

wxDEFINE_EVENT(wxEVT_HISTORY_PAUSE, wxCommandEvent);

namespace {
constexpr int VALUE_MAX = 127;
constexpr int TICK_LENGTH = 3;
constexpr int PAD = 4;
const wxString PAUSED_TEXT = wxS("Paused");
// Seven text lines high at the desktop's font: enough to tell a swell from a step, while the
// plot above keeps most of the height.
constexpr int HEIGHT_IN_LINES = 7;

// Seconds as the time axis shows them: "-10 s", "-2.5 s", "0 s".
wxString SecondsText(double seconds)
{
    if (std::fabs(seconds) < 1e-9)
        return wxS("0 s");
    // The tolerance absorbs rounding noise: 2.9999999999 counts as whole and reads "-3 s".
    if (std::fabs(seconds - std::round(seconds)) < 1e-9)
        return wxString::Format("%d s", int(std::lround(-seconds)));
    return wxString::Format("%.1f s", -seconds);
}
} // namespace

// A span of zero or less, or NaN, becomes 10 seconds, because ToPixel divides by it.
HistoryStrip::HistoryStrip(wxWindow* parent, wxWindowID id, double spanSeconds)
    : span(spanSeconds > 0 ? spanSeconds : 10.0),
      font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT))
{
    // Set while the window does not exist yet, so it holds from the first paint.
    // wxAutoBufferedPaintDC in OnPaint requires this style, and Draw covers the whole client area
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE,
           "History of readings");
    // Needs the created window for its DC, and must come before SetMinSize, which uses textHeight.
    Measure();
    SetMinSize(wxSize(-1, HEIGHT_IN_LINES * textHeight));
    Bind(wxEVT_PAINT, &HistoryStrip::OnPaint, this);
    Bind(wxEVT_SIZE, &HistoryStrip::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &HistoryStrip::OnClick, this);
    // The second press of a quick pair arrives as a double click instead of a button-down. Without
    // this binding that press would not toggle the pause.
    Bind(wxEVT_LEFT_DCLICK, &HistoryStrip::OnClick, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &HistoryStrip::OnSysColourChanged, this);
}

void HistoryStrip::Measure()
{
    wxClientDC dc(this);
    dc.SetFont(font);
    wxCoord w = 0;
    wxCoord h = 0;
    dc.GetTextExtent(wxS("127"), &w, &h);
    valueTextWidth = w;
    textHeight = h;
}

void HistoryStrip::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    event.Skip();
    font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    Measure();
    // Draw compares only sizes, so it cannot notice a new font or colour by itself.
    scalesValid = false;
    Refresh(false);
}

void HistoryStrip::SetTraces(std::vector<HistoryTrace> traces)
{
    if (paused) {
        // Only the latest set is kept; one that was already waiting is replaced.
        waiting = std::move(traces);
        // A flag of its own, because an empty set is valid too: given during a pause, it must
        // clear the strip on resuming.
        hasWaiting = true;
        return;
    }
    shown = std::move(traces);
    Refresh(false);
}

void HistoryStrip::SetPaused(bool pause)
{
    if (pause == paused)
        return;
    paused = pause;
    if (!paused && hasWaiting) {
        shown = std::move(waiting);
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        waiting.clear();
        hasWaiting = false;
    }
    Refresh(false);
}

void HistoryStrip::OnClick(wxMouseEvent& WXUNUSED(event))
{
    // The state changes before the event goes out, so a handler sees the new IsPaused and can call
    // SetTraces with immediate effect after a resume. SetPaused itself sends no event.
    SetPaused(!paused);
    wxCommandEvent toggled(wxEVT_HISTORY_PAUSE, GetId());
    toggled.SetEventObject(this);
    toggled.SetInt(paused ? 1 : 0);
    ProcessWindowEvent(toggled);
}

void HistoryStrip::OnSize(wxSizeEvent& event)
{
    event.Skip();
    Refresh(false);
}

// The left margin holds a value number and its tick, the bottom a tick and a time number, and the
// top half a text line for the centred "127". With text 24 by 16 and a client area of 300 by 112,
// the corners are (33, 9) and (284, 91). Both corners belong to the rectangle, so it is 252 by 83.
// In a tiny window it shrinks to one pixel instead of turning inside out.
wxRect HistoryStrip::TraceArea() const
{
    const wxSize client = GetClientSize();
    const int left = PAD + valueTextWidth + TICK_LENGTH + 2;
    const int top = textHeight / 2 + 1;
    const int right = client.x - PAD - valueTextWidth / 2;
    const int bottom = client.y - TICK_LENGTH - textHeight - 2;
    return wxRect(wxPoint(left, top), wxPoint(std::max(left, right), std::max(top, bottom)));
}

// Uses width - 1 and height - 1 so that both ends of each axis fall on pixels of the area. In the
// 252 by 83 area above with a span of 10, 2.5 seconds ago at value 64 gives x = 284 - 62.75,
// rounded to 221, and y = 91 - 41.3, rounded to 50. Nothing is clamped: older points land left of
// the area and Draw clips them.
wxPoint HistoryStrip::ToPixel(double secondsAgo, int value) const
{
    const wxRect area = TraceArea();
    const double x = area.GetRight() - secondsAgo / span * (area.width - 1);
    const double y = area.GetBottom() - double(value) / VALUE_MAX * (area.height - 1);
    return wxPoint(int(std::lround(x)), int(std::lround(y)));
}

void HistoryStrip::OnPaint(wxPaintEvent& WXUNUSED(event))
{
    ++paintCount;
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void HistoryStrip::DrawScales(wxDC& dc)
{
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const wxColour foreground = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxColour grid((background.Red() + foreground.Red() + 1) / 2,
                        (background.Green() + foreground.Green() + 1) / 2,
                        (background.Blue() + foreground.Blue() + 1) / 2);
    dc.SetBackground(*wxTheBrushList->FindOrCreateBrush(background));
    dc.Clear();
    dc.SetFont(font);
    dc.SetTextForeground(foreground);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

    const wxRect area = TraceArea();
    const wxPen& framePen = *wxThePenList->FindOrCreatePen(foreground, 1, wxPENSTYLE_SOLID);
    const wxPen& gridPen = *wxThePenList->FindOrCreatePen(grid, 1, wxPENSTYLE_SOLID);

    // Value axis: 0, 64 and 127, as the plot's output steps.
    for (int value : {0, 64, VALUE_MAX}) {
        const int y = ToPixel(0, value).y;
        dc.SetPen(gridPen);
        // DrawLine leaves out its end point, hence the + 1 to reach the right edge.
        dc.DrawLine(area.GetLeft(), y, area.GetRight() + 1, y);
        dc.SetPen(framePen);
        dc.DrawLine(area.GetLeft() - TICK_LENGTH, y, area.GetLeft(), y);
        const wxString text = wxString::Format("%d", value);
        const wxSize size = dc.GetTextExtent(text);
        dc.DrawText(text, area.GetLeft() - TICK_LENGTH - 2 - size.x, y - size.y / 2);
    }
    // Time axis: a mark every second, a number every other second from "-10 s" to "0 s".
    const int seconds = int(std::floor(span));
    // Seconds divided by 5, rounded up, which gives at most six numbers: 10 seconds are numbered
    // every 2, 30 every 6. The lower bound of 1 keeps the remainder below from dividing by zero
    // when the span is under a second.
    const int every = std::max(1, (seconds + 4) / 5);
    for (int s = 0; s <= seconds; ++s) {
        const int x = ToPixel(s, 0).x;
        dc.SetPen(gridPen);
        dc.DrawLine(x, area.GetTop(), x, area.GetBottom());
        dc.SetPen(framePen);
        dc.DrawLine(x, area.GetBottom(), x, area.GetBottom() + TICK_LENGTH + 1);
        if (s % every != 0)
            continue;
        const wxString text = SecondsText(s);
        const wxSize size = dc.GetTextExtent(text);
        // Centred under its mark, but pushed inwards where the number would run over the window's
        // edge.
        const int textX = std::min(std::max(x - size.x / 2, 0), GetClientSize().x - size.x);
        dc.DrawText(text, textX, area.GetBottom() + TICK_LENGTH + 1);
    }
    dc.SetPen(framePen);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // One pixel outside the area on each side, so the clipped traces never paint over the frame.
    dc.DrawRectangle(area.x - 1, area.y - 1, area.width + 2, area.height + 2);
}

void HistoryStrip::Draw(wxDC& dc)
{
    // The scales change only with the size and the desktop's look: drawn once into a bitmap
    // that every paint copies, so that a step of the scrolling draws the traces only.
    const wxSize size = GetClientSize();
    // A bitmap cannot have a zero side. The comparison uses the same clamped size, otherwise a
    // collapsed strip would rebuild its scales at every paint.
    if (!scalesValid || scales.GetSize() != wxSize(std::max(size.x, 1), std::max(size.y, 1))) {
        scales = wxBitmap(wxSize(std::max(size.x, 1), std::max(size.y, 1)), wxBITMAP_SCREEN_DEPTH);
        wxMemoryDC scalesDc(scales);
        DrawScales(scalesDc);
        // The bitmap must leave this DC before it is drawn into another.
        scalesDc.SelectObject(wxNullBitmap);
        scalesValid = true;
    }
    dc.DrawBitmap(scales, 0, 0);
    const wxRect area = TraceArea();
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const wxColour foreground = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxPen& framePen = *wxThePenList->FindOrCreatePen(foreground, 1, wxPENSTYLE_SOLID);
    dc.SetFont(font);
    dc.SetTextForeground(foreground);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

    // The traces, each cut where its readings ended, drawn from the last to the first so that
    // the breath trace lies on top.
    dc.SetClippingRegion(area);
    for (auto trace = shown.rbegin(); trace != shown.rend(); ++trace) {
        dc.SetPen(*wxThePenList->FindOrCreatePen(trace->colour, trace->width, trace->style));
        // A member, so its storage is reused from trace to trace and paint to paint.
        pixels.clear();
        const auto flush = [&] {
            // A line needs two points; a lone reading becomes a dot.
            if (pixels.size() >= 2)
                dc.DrawLines(int(pixels.size()), pixels.data());
            else if (pixels.size() == 1)
                dc.DrawPoint(pixels[0]);
            pixels.clear();
        };
        for (size_t i = 0; i < trace->points.size(); ++i) {
            const HistoryPoint& p = trace->points[i];
            if (p.value < 0) {
                // The trace ends here: the last value runs up to this point, then nothing.
                if (!pixels.empty())
                    pixels.push_back(wxPoint(ToPixel(p.secondsAgo, 0).x, pixels.back().y));
                flush();
                continue;
            }
            // A reading holds until the next one: a step, not a slope.
            const wxPoint at = ToPixel(p.secondsAgo, p.value);
            // The corner of the step: after (100, 50), a reading at (120, 30) adds (120, 50)
            // first. An unchanged value needs no corner.
            if (!pixels.empty() && pixels.back().y != at.y)
                pixels.push_back(wxPoint(at.x, pixels.back().y));
            pixels.push_back(at);
        }
        // Draws what is left when the trace has no end mark. It stops at the last point given and
        // is not extended to the right edge.
        flush();
    }
    dc.DestroyClippingRegion();

    if (paused) {
        // The mark in the top right corner, on a patch of the background, framed.
        const wxSize size = dc.GetTextExtent(PAUSED_TEXT);
        const wxRect box(area.GetRight() - size.x - 2 * PAD, area.GetTop() + PAD, size.x + 2 * PAD,
                         size.y + 2);
        dc.SetPen(framePen);
        dc.SetBrush(*wxTheBrushList->FindOrCreateBrush(background));
        dc.DrawRectangle(box);
        dc.DrawText(PAUSED_TEXT, box.x + PAD, box.y + 1);
    }
}
