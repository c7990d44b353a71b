/*
 * Runs the wx event loop in short slices for tests and reads a painted pixel back from the X
 * server. PumpFor is PumpUntil with a condition that never holds, so both share one loop and
 * deadline. ScreenPixel dispatches nothing itself.
 */
#include "support/GuiTestUtil.h"

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

void PumpFor(std::chrono::milliseconds duration)
{
    PumpUntil([] { return false; }, duration);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Catches a condition that came true during the last sleep; with a zero timeout this is the
    // only check.
    return done();
}

wxColour ScreenPixel(const wxWindow& window, const wxPoint& point)
{
    Display* display = wxGetX11Display();
    if (!display)
        return wxColour();
    const wxPoint s = window.ClientToScreen(point);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), s.x, s.y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return wxColour();
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Shifts mask and value down together until the mask's lowest bit is set, then scales to
    // 0-255: under mask 0xF800 a field of 16 gives 16 * 255 / 31 = 131.
    const auto channel = [pixel](unsigned long mask) {
        unsigned long value = pixel & mask;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            value >>= 1;
        }
        return static_cast<unsigned char>(value * 255 / (mask ? mask : 1));
    };
    const wxColour colour(channel(image->red_mask), channel(image->green_mask),
                          channel(image->blue_mask));
    XDestroyImage(image);
    return colour;
}
