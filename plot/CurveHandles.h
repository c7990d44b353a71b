// The handles by which a sensor's response curve is shaped with the mouse, without a display:
// where they lie on the plot, which one a pixel hits, and what dragging one makes of the sensor's
// settings. The plot's axes run over 0..1 (fractions of the 127 MIDI steps) on both sides and are
// linear.
//
//   lower end   (Sensor Min, MIDI Min)     moves both
//   upper end   (Sensor Max, MIDI Max)     moves both
//   middle      the bend's centre          up and down: Bending; with Shift, left and right:
//                                          Symmetry (the centre, and the handle, follow the
//                                          pointer)
#pragma once

#include "model/Sensors.h"
#include "plot/PlotScale.h"

#include <array>
#include <optional>
#include <string>

enum class CurveHandle
{
    Lower,
    Upper,
    Middle,
};
constexpr int CURVE_HANDLE_COUNT = 3;

// How far (in pixels, each way) from a handle's centre a press still takes it.
constexpr int HANDLE_TOLERANCE = 7;

// A sensor's settings, slider positions in setting order.
using SensorSettings = std::array<int, SETTING_COUNT>;

struct HandlePoint
{
    float x; // data units: fractions of the axis
    float y;
};

// The part of the bend below its centre (lower) or above it (upper). A drag of the middle handle
// bends the longer part with the pointer: it is the one the player sees move most.
enum class BendPart
{
    Lower,
    Upper,
};
BendPart LongerBendPart(const SensorSettings& settings);
// The point half way along `part` of the bend, on the curve.
HandlePoint BendPoint(const SensorSettings& settings, BendPart part);

// Where the handles lie, in the order of CurveHandle. The ends sit on the steps the curve
// quantises their settings to; the middle on the bend's centre (Symmetry's fraction of the way
// from Sensor Min to Sensor Max), through which the curve runs whatever the Bending.
std::array<HandlePoint, CURVE_HANDLE_COUNT> HandlePoints(const SensorSettings& settings);

// The handle whose centre lies within `tolerance` pixels of (px, py) each way; the nearest when
// several do, an end before the middle when they are as near. Nothing when none does.
std::optional<CurveHandle> HandleAt(const PlotScale::Geometry& geometry,
                                    const SensorSettings& settings, int px, int py,
                                    int tolerance = HANDLE_TOLERANCE);

// A drag under way: the handle, the settings and pixel it began with.
struct CurveDrag
{
    CurveHandle handle = CurveHandle::Lower;
    bool symmetry = false; // the middle handle moves Symmetry instead of Bending
    SensorSettings start{};
    int pressX = 0;
    int pressY = 0;
    BendPart part = BendPart::Lower; // the middle handle's part, kept for the whole drag
};

// Begins dragging `handle` pressed at (px, py); `shift` makes a drag of the middle move Symmetry.
CurveDrag BeginCurveDrag(CurveHandle handle, const SensorSettings& settings, int px, int py,
                         bool shift);

// The settings when the pointer of `drag` is at (px, py). The handle moves by as much as the
// pointer moved since the press, so a press a little beside its centre makes no jump:
//   - an end's two settings follow in whole MIDI steps, held to 0..127, and never meet or pass
//     the other end's when they lay on one side of it at the press (a range reversed at the press
//     stays reversed; one whose ends met may go either way);
//   - Bending changes by the whole range over the plot's height, in the direction that moves the
//     longer part of the bend with the pointer, held to its range;
//   - Symmetry moves the bend's centre as far along the input axis as the pointer moved, held to
//     0..100 %.
// The other settings stay as they were at the press.
SensorSettings DragCurveTo(const CurveDrag& drag, const PlotScale::Geometry& geometry, int px,
                           int py);

// The settings after a double click on `handle`: its settings (for an end both, for the middle
// Bending or, with `shift`, Symmetry) back at their defaults.
SensorSettings ResetHandle(CurveHandle handle, bool shift, const SensorSettings& settings);

// The undo step's name: "Drag Sensor Min (Breath)", "Drag Sensor Max, MIDI Max (Bite)", by what
// changed; empty when nothing did.
std::string DragStepName(const SensorSettings& before, const SensorSettings& after, int sensor);
// "Reset Bending (Breath)", "Reset Sensor Min, MIDI Min (Bite)".
std::string ResetStepName(CurveHandle handle, bool shift, int sensor);

// What the plot shows beside the pointer at input `x` (data units) for a sensor with this output
// table (CURVE_POINTS entries): "in 64 → out 87", in the 0..127 steps of the axes; with the input
// axis in percent of the breath, the input in whole percent: "in 50 % → out 87".
std::string HoverReadout(float x, const int* table, bool inputInPercent = false);
