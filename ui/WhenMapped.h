// What a window needs only once it is seen waits until it is: the call runs once, on the GUI
// thread, after the display reports the window mapped (soon after, when it already is). It never
// runs for a window that goes first or is never shown.
#pragma once

#include <functional>

class wxWindow;

void WhenMapped(wxWindow* window, std::function<void()> then);
