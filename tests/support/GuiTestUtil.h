// Helpers for tests that run real windows.
#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <chrono>
#include <functional>

class wxWindow;

// Dispatches events, timers included, for the given time.
void PumpFor(std::chrono::milliseconds duration);
// Dispatches events until `done` holds or the time-out passes; returns `done()`.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// What the X server shows at `point` of `window`'s client area, read straight away: no event loop
// runs in between, so what is there was painted before the call. An invalid colour where the
// display is not an X11 one or the pixel cannot be read.
wxColour ScreenPixel(const wxWindow& window, const wxPoint& point);
