#include "ui/AppIcon.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <cmath>
#include <memory>

namespace {
// Drawn rather than loaded so that the window has its icon wherever the program runs from; the
// installed theme icons are rendered from the same design.
wxBitmap DrawIcon(int size)
{
    wxImage image(size, size);
    image.InitAlpha();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.SetAlpha(x, y, 0);
    wxBitmap bitmap(image);
    wxMemoryDC dc(bitmap);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return bitmap;
    const double s = size;
    gc->SetBrush(wxBrush(wxColour(250, 250, 250)));
    gc->SetPen(wxPen(wxColour(60, 60, 60), std::max(1, size / 32)));
    gc->DrawRoundedRectangle(s * 0.04, s * 0.04, s * 0.92, s * 0.92, s * 0.16);
    wxGraphicsPath curve = gc->CreatePath();
    const int steps = 32;
    for (int i = 0; i <= steps; ++i) {
        const double u = double(i) / steps;
        // An S-shaped response like a bent curve in the plot.
        const double w = u < 0.5 ? 0.5 * std::pow(2 * u, 2.5) : 1 - 0.5 * std::pow(2 * (1 - u), 2.5);
        const double px = s * (0.18 + 0.64 * u);
        const double py = s * (0.82 - 0.64 * w);
        if (i == 0)
            curve.MoveToPoint(px, py);
        else
            curve.AddLineToPoint(px, py);
    }
    gc->SetPen(wxPen(wxColour(220, 0, 0), std::max(2, size / 12)));
    gc->StrokePath(curve);
    gc->SetPen(wxPen(wxColour(0, 160, 0), std::max(1, size / 20)));
    gc->StrokeLine(s * 0.18, s * 0.86, s * 0.82, s * 0.86);
    gc.reset();
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
} // namespace

wxIconBundle AppIconBundle()
{
    wxIconBundle bundle;
    for (int size : {16, 32, 48, 256}) {
        wxIcon icon;
        icon.CopyFromBitmap(DrawIcon(size));
        bundle.AddIcon(icon);
    }
    return bundle;
}
