/*
 * Places the three handles of a response curve, finds the one under a pixel and turns a drag or
 * reset into new settings. HandlePoints works in axis fractions, and HandleAt maps them to pixels
 * to choose a handle. BeginCurveDrag then records the settings and pixel of the press, and each
 * DragCurveTo call computes afresh from that record, so rounding does not build up between pointer
 * moves. The functions change nothing they are given; the caller has to keep the drag and apply
 * the settings returned.
 */
#include "plot/CurveHandles.h"

#include "model/ResponseCurve.h"
#include "model/SettingUnits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int MIDI_STEPS = 127;

// The step the curve quantises a range setting to.
int StepOf(int setting, int position)
{
    // ShownValue already gives a whole number for the four range settings, so the cast drops
    // nothing; other settings must not be passed here.
    return int(ShownValue(setting, position));
}

float FractionOf(int setting, int position)
{
    return float(StepOf(setting, position)) / float(MIDI_STEPS);
}

// The setting `moved` of an end, `steps` steps from where it was at the press, kept on its side
// of `other` when it lay on one side at the press.
int MoveEnd(int setting, int start, int other, double steps)
{
    // Both ends are compared as steps, not positions, because two different positions can share
    // one step.
    const int from = StepOf(setting, start);
    const int fixed = StepOf(setting, other);
    int to = int(std::lround(double(from) + steps));
    to = std::clamp(to, 0, MIDI_STEPS);
    // The moved end stops one step short of the other: from 20 with the other at 30, a move of +15
    // asks for 35 and gets 29. Ends that start on the same step meet neither branch and may part
    // either way.
    if (from < fixed)
        to = std::min(to, fixed - 1);
    else if (from > fixed)
        to = std::max(to, fixed + 1);
    // Still on its step: the position stays as it was, not the step's lowest.
    return to == from ? start : PositionOfValue(setting, double(to));
}

// The handles' pixels, in CurveHandle order.
std::array<PlotScale::PixelPoint, CURVE_HANDLE_COUNT> HandlePixels(const PlotScale::Geometry& g,
                                                                   const SensorSettings& settings)
{
    const auto points = HandlePoints(settings);
    std::array<PlotScale::PixelPoint, CURVE_HANDLE_COUNT> pixels{};
    // Each pixel keeps its ok flag, by which HandleAt leaves out points that could not be mapped.
    for (int i = 0; i < CURVE_HANDLE_COUNT; ++i)
        pixels[i] = PlotScale::ToPixel(g, points[i].x, points[i].y);
    return pixels;
}

std::string Joined(const std::string& verb, const std::vector<int>& settings, int sensor)
{
    std::string name = verb;
    // The first setting follows the verb after a space and later ones after a comma, in the order
    // of the list passed in.
    for (size_t i = 0; i < settings.size(); ++i)
        name += (i ? ", " : " ") + std::string(SETTING_WORDS[settings[i]]);
    return name + " (" + SENSOR_WORDS[sensor] + ")";
}

} // namespace

BendPart LongerBendPart(const SensorSettings& settings)
{
    // At Symmetry 500 both parts are equally long, and the tie goes to the lower one.
    return settings[SETTING_SYMMETRY] * 2 >= SETTING_MAX ? BendPart::Lower : BendPart::Upper;
}

namespace {
// The curve's point at `v` (0..1 across the sensor range).
HandlePoint PointOfBend(const SensorSettings& settings, double v)
{
    const float sensorMin = FractionOf(SETTING_SENSOR_MIN, settings[SETTING_SENSOR_MIN]);
    const float sensorMax = FractionOf(SETTING_SENSOR_MAX, settings[SETTING_SENSOR_MAX]);
    const float midiMin = FractionOf(SETTING_MIDI_MIN, settings[SETTING_MIDI_MIN]);
    const float midiMax = FractionOf(SETTING_MIDI_MAX, settings[SETTING_MIDI_MAX]);
    // The input fraction v runs between the sensor ends, and the bent fraction w between the MIDI
    // ends. A reversed range needs no case of its own, since its difference is negative and the
    // point simply moves the other way.
    const double w = BendShape(settings[SETTING_BENDING], settings[SETTING_SYMMETRY], v);
    return {float(sensorMin + (sensorMax - sensorMin) * v),
            float(midiMin + (midiMax - midiMin) * w)};
}

double CentreOf(const SensorSettings& settings)
{
    // The clamp keeps the centre within 0..1 and so on the stretch between the two sensor ends.
    return std::clamp(settings[SETTING_SYMMETRY], SETTING_MIN, SETTING_MAX) / 1000.0;
}
} // namespace

HandlePoint BendPoint(const SensorSettings& settings, BendPart part)
{
    const double c = CentreOf(settings);
    // With the centre at 0.6 the lower part's midpoint is 0.3 and the upper part's is 0.8.
    return PointOfBend(settings, part == BendPart::Lower ? c / 2 : (1 + c) / 2);
}

std::array<HandlePoint, CURVE_HANDLE_COUNT> HandlePoints(const SensorSettings& settings)
{
    const HandlePoint lower{FractionOf(SETTING_SENSOR_MIN, settings[SETTING_SENSOR_MIN]),
                            FractionOf(SETTING_MIDI_MIN, settings[SETTING_MIDI_MIN])};
    const HandlePoint upper{FractionOf(SETTING_SENSOR_MAX, settings[SETTING_SENSOR_MAX]),
                            FractionOf(SETTING_MIDI_MAX, settings[SETTING_MIDI_MAX])};
    // The order must match CurveHandle, because HandleAt casts the array index straight to that
    // enum.
    return {lower, upper, PointOfBend(settings, CentreOf(settings))};
}

std::optional<CurveHandle> HandleAt(const PlotScale::Geometry& geometry,
                                    const SensorSettings& settings, int px, int py, int tolerance)
{
    const auto pixels = HandlePixels(geometry, settings);
    std::optional<CurveHandle> best;
    long bestDistance = 0;
    for (int i = 0; i < CURVE_HANDLE_COUNT; ++i) {
        const int dx = std::abs(pixels[i].x - px);
        const int dy = std::abs(pixels[i].y - py);
        // The tolerance bounds a square, not a circle: with 7, a press 7 pixels off in both
        // directions still counts.
        if (!pixels[i].ok || dx > tolerance || dy > tolerance)
            continue;
        // Squared distances order the candidates just as true distances would, without a square
        // root.
        const long distance = long(dx) * dx + long(dy) * dy;
        // CurveHandle order puts the ends first: a later handle must be strictly nearer.
        if (!best || distance < bestDistance) {
            best = CurveHandle(i);
            bestDistance = distance;
        }
    }
    return best;
}

CurveDrag BeginCurveDrag(CurveHandle handle, const SensorSettings& settings, int px, int py,
                         bool shift)
{
    CurveDrag drag;
    drag.handle = handle;
    // Shift is read once, at the press, and ignored for the ends; DragCurveTo looks only at this
    // flag, so pressing or releasing the key later does not change the drag.
    drag.symmetry = handle == CurveHandle::Middle && shift;
    drag.start = settings;
    drag.pressX = px;
    drag.pressY = py;
    drag.part = LongerBendPart(settings);
    return drag;
}

SensorSettings DragCurveTo(const CurveDrag& drag, const PlotScale::Geometry& geometry, int px,
                           int py)
{
    // Starting from the settings at the press means that bringing the pointer back to the pressed
    // pixel restores them.
    SensorSettings s = drag.start;
    const PlotScale::DataPoint from = PlotScale::FromPixel(geometry, drag.pressX, drag.pressY);
    const PlotScale::DataPoint to = PlotScale::FromPixel(geometry, px, py);
    // Only the difference between the two points is used, so the offset between the press and the
    // handle's centre drops out.
    const double dx = double(to.x) - double(from.x);
    const double dy = double(to.y) - double(from.y);

    switch (drag.handle) {
    case CurveHandle::Lower:
        // A fraction of the axis times 127 gives steps: a move of 0.1 is 12.7, which MoveEnd
        // rounds to 13.
        s[SETTING_SENSOR_MIN] = MoveEnd(SETTING_SENSOR_MIN, drag.start[SETTING_SENSOR_MIN],
                                        drag.start[SETTING_SENSOR_MAX], dx * MIDI_STEPS);
        s[SETTING_MIDI_MIN] = MoveEnd(SETTING_MIDI_MIN, drag.start[SETTING_MIDI_MIN],
                                      drag.start[SETTING_MIDI_MAX], dy * MIDI_STEPS);
        break;
    case CurveHandle::Upper:
        s[SETTING_SENSOR_MAX] = MoveEnd(SETTING_SENSOR_MAX, drag.start[SETTING_SENSOR_MAX],
                                        drag.start[SETTING_SENSOR_MIN], dx * MIDI_STEPS);
        s[SETTING_MIDI_MAX] = MoveEnd(SETTING_MIDI_MAX, drag.start[SETTING_MIDI_MAX],
                                      drag.start[SETTING_MIDI_MIN], dy * MIDI_STEPS);
        break;
    case CurveHandle::Middle:
        if (drag.symmetry) {
            // The bend's centre lies at Symmetry's fraction of the way from Sensor Min to Sensor
            // Max; ends that meet leave no way, and then the whole axis stands for it.
            const int min = StepOf(SETTING_SENSOR_MIN, drag.start[SETTING_SENSOR_MIN]);
            const int max = StepOf(SETTING_SENSOR_MAX, drag.start[SETTING_SENSOR_MAX]);
            // The span keeps its sign, so the centre follows the pointer on a reversed sensor
            // range too. With ends at steps 32 and 95 it is 63 / 127, and a move of 0.1 adds about
            // 20.2 percent to Symmetry.
            const double span = max != min ? double(max - min) / MIDI_STEPS : 1.0;
            const double percent =
                ShownValue(SETTING_SYMMETRY, drag.start[SETTING_SYMMETRY]) + dx / span * 100.0;
            s[SETTING_SYMMETRY] = PositionOfValue(SETTING_SYMMETRY, percent);
        } else {
            // Above its centre a stronger bend lifts the curve, below it lowers it; a reversed
            // MIDI range turns both round.
            const bool reversed = StepOf(SETTING_MIDI_MAX, drag.start[SETTING_MIDI_MAX]) <
                                  StepOf(SETTING_MIDI_MIN, drag.start[SETTING_MIDI_MIN]);
            // The comparison acts as an exclusive or: upper part on a normal range and lower part
            // on a reversed one give +1, the other two cases -1.
            const int sign = (drag.part == BendPart::Upper) != reversed ? 1 : -1;
            const double range = double(geometry.yMax) - double(geometry.yMin);
            // Dividing by the visible height makes a drag over the whole plot worth the whole
            // range. On a height of 1, moving up by 0.25 takes Bending from 500 to 750 for the
            // upper part, or to 250 for the lower; a height of zero moves nothing.
            const double moved = range > 0 ? dy / range : 0.0;
            const long bending = std::lround(drag.start[SETTING_BENDING] +
                                             sign * moved * (SETTING_MAX - SETTING_MIN));
            s[SETTING_BENDING] = int(std::clamp<long>(bending, SETTING_MIN, SETTING_MAX));
        }
        break;
    }
    return s;
}

SensorSettings ResetHandle(CurveHandle handle, bool shift, const SensorSettings& settings)
{
    SensorSettings s = settings;
    const auto reset = [&s](int k) { s[k] = SETTING_DEFAULTS[k]; };
    switch (handle) {
    case CurveHandle::Lower:
        reset(SETTING_SENSOR_MIN);
        reset(SETTING_MIDI_MIN);
        break;
    case CurveHandle::Upper:
        reset(SETTING_SENSOR_MAX);
        reset(SETTING_MIDI_MAX);
        break;
    case CurveHandle::Middle:
        // Only one of the two settings is reset, and the other keeps its value.
        reset(shift ? SETTING_SYMMETRY : SETTING_BENDING);
        break;
    }
    return s;
}

std::string DragStepName(const SensorSettings& before, const SensorSettings& after, int sensor)
{
    std::vector<int> changed;
    // Comparing the settings rather than asking for the handle leaves out what did not move: an
    // end dragged straight up names its MIDI setting alone. A drag that ends where it began gives
    // an empty name.
    for (int k = 0; k < SETTING_COUNT; ++k)
        if (before[k] != after[k])
            changed.push_back(k);
    return changed.empty() ? std::string() : Joined("Drag", changed, sensor);
}

std::string ResetStepName(CurveHandle handle, bool shift, int sensor)
{
    // The settings named here must stay the same as those ResetHandle resets; they are named even
    // when they already had their defaults.
    switch (handle) {
    case CurveHandle::Lower:
        return Joined("Reset", {SETTING_SENSOR_MIN, SETTING_MIDI_MIN}, sensor);
    case CurveHandle::Upper:
        return Joined("Reset", {SETTING_SENSOR_MAX, SETTING_MIDI_MAX}, sensor);
    case CurveHandle::Middle:
        break;
    }
    return Joined("Reset", {shift ? SETTING_SYMMETRY : SETTING_BENDING}, sensor);
}

std::string HoverReadout(float x, const int* table, bool inputInPercent)
{
    // Rounds to the nearest step, so 0.5 gives 63.5 and then 64; an infinite or NaN input counts
    // as step 0.
    const long step = std::isfinite(x) ? std::lround(double(x) * MIDI_STEPS) : 0;
    // The clamp keeps the index within the table's 128 entries when the pointer lies outside the
    // axis.
    const int in = int(std::clamp<long>(step, 0, MIDI_STEPS));
    // The percentage comes from the rounded step, so it matches the table entry shown: step 64 is
    // 50.39, written as "50 %".
    const std::string input = inputInPercent
                                  ? std::to_string(std::lround(in * 100.0 / MIDI_STEPS)) + " %"
                                  : std::to_string(in);
    return "in " + input + " \u2192 out " + std::to_string(table[in]);
}
