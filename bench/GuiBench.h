// Shared by the drawing benchmarks of mvl_bench_gui: the program's plot and the floors beside it,
// each in a frame of its own with a 1280 x 800 client area, only one of them on the screen at a
// time (two such frames cannot lie side by side on the 1920 x 1200 display, and a covered window
// draws less).
//
// Every timed step ends with SyncWithServer: a round trip to the X server, so that what was drawn
// has reached the screen before the clock stops, for the program and the floors alike.
#pragma once

#include <chrono>

class tfPlot;
class wxFrame;

namespace guibench {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;

// Waits until the X server has carried out every request sent so far.
void SyncWithServer();
// Sends the queued requests to the X server without waiting: what the plot does after a paint.
void FlushToServer();
// Handles the toolkit's events for `duration`.
void Pump(std::chrono::milliseconds duration);
// Shows `frame` (made by MakeFrame) and hides every other, waiting for the shown one to be drawn.
void ShowOnly(wxFrame* frame);
// A hidden frame at the top left of the display; FitClientArea gives its one child window the
// client area of WIDTH x HEIGHT.
wxFrame* MakeFrame(const char* title);
void FitClientArea(wxFrame* frame);

// The program's plot, set up as the main window sets it up.
tfPlot* Plot();
wxFrame* PlotFrame();
// Plots the curves the benchmarks start from, as a settings change does.
void PlotDefaultCurves();

} // namespace guibench
