// What the window needs of GTK and the display server that the toolkit does not offer: the frame
// the window manager drew around the window, bringing the window forward with a launcher's
// activation token, and the height of whole lines of a multi-line text control. (When the window
// is on the screen: ui/WhenMapped.h.)
#pragma once

#include "ui/WindowPlacement.h"

#include <string>

class wxTextCtrl;
class wxTopLevelWindow;

// True when the program runs as a Wayland client, where a window cannot choose its place.
bool OnWayland();

// What lies around `window`'s client area: the frame the window manager drew, and the menu and
// status bars. False where no window manager tells of a frame (none runs, or Wayland).
bool MeasureFrameExtents(wxTopLevelWindow* window, FrameExtents& extents);

// Brings `window` forward. `token` is the startup identifier a launcher gave the start that asked
// for it: an xdg-activation token on Wayland, the startup notification id on X11 (which carries
// the time of the click that started it). Without one the window asks as a program itself may.
void PresentWindow(wxTopLevelWindow* window, const std::string& token);

// The height that shows exactly `lines` lines of `text`'s font in the multi-line control `text`,
// its frame included, so that no line is cut at the top or the bottom.
int WholeLinesHeight(wxTextCtrl* text, int lines);
