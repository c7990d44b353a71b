// Where the main window comes back: the place and size it was left at, kept on a screen that is
// there now. Plain arithmetic, no toolkit: the window's side measures the screens and the window
// manager's frame and applies the answer.
#pragma once

#include <vector>

struct ScreenRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the window manager's frame adds around the window's own area (title bar, borders).
struct FrameExtents
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

struct WindowPlace
{
    int x = 0; // the frame's outer top-left corner
    int y = 0;
    int width = 0; // the window's own area, without the frame
    int height = 0;
};

// The place for a window left at `stored` (the frame's corner and the window's own size) with the
// smallest own size `minimum`, framed by `frame`, on screens whose work areas (without panels and
// docks) are `areas`, the primary first. The window keeps its size unless its frame would not fit
// the area (never below `minimum`), and moves as little as it takes to lie wholly within the area
// it overlaps most, or within the primary one when it overlaps none.
WindowPlace KeepOnScreen(const WindowPlace& stored, const WindowPlace& minimum,
                         const FrameExtents& frame, const std::vector<ScreenRect>& areas);
