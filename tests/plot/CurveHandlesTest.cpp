// The curve's handles without a display: where they lie, which one a pixel takes, and what a drag
// or a double click makes of a sensor's settings.
#include "plot/CurveHandles.h"

#include "model/ResponseCurve.h"
#include "model/SettingUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace PlotScale;

namespace {

// The plot as the window draws it: both axes 0..1, three pixels a MIDI step.
constexpr int PX_PER_STEP = 3;

// 127 steps at 3 pixels each make the plot 381 pixels wide and high, so a whole number of steps is
// a whole number of pixels and one pixel is a third of a step. The margins differ, so a mix-up of
// x and y offsets would show. Each call builds an equal copy, so a press and its later move are
// measured on the same plot.
Geometry Plot()
{
    Geometry g;
    g.marginX = 40;
    g.marginY = 20;
    g.plotWidth = 127 * PX_PER_STEP;
    g.plotHeight = 127 * PX_PER_STEP;
    return g;
}

// Copies the table of default positions one by one. The cases below show what it holds for the
// curve: Bending and Symmetry 500, Sensor and MIDI Min 0, Sensor and MIDI Max 1000.
SensorSettings Defaults()
{
    SensorSettings s{};
    for (int k = 0; k < SETTING_COUNT; ++k)
        s[k] = SETTING_DEFAULTS[k];
    return s;
}

// The defaults with some entries replaced, as pairs of setting index and raw position (0..1000,
// not steps). The index isn't checked, and if an index comes twice the later pair wins.
SensorSettings With(std::initializer_list<std::pair<int, int>> changes)
{
    SensorSettings s = Defaults();
    for (const auto& [k, v] : changes)
        s[k] = v;
    return s;
}

// The position that stands for a MIDI step of this setting. Expected results go through it because
// a drag that changes a step writes that step's position, while a range setting the drag leaves on
// its step keeps its exact old position.
int Position(int setting, int step)
{
    return PositionOfValue(setting, step);
}

// Uses the handle's enum value as its index into the points, so the order must stay Lower 0, Upper
// 1, Middle 2. The tests that read points by number rely on the same order.
PixelPoint PixelOf(const SensorSettings& s, CurveHandle h)
{
    const HandlePoint p = HandlePoints(s)[int(h)];
    return ToPixel(Plot(), p.x, p.y);
}

// The plotted curve's height at input x, between its two neighbouring points.
float CurveAt(const SensorSettings& s, float x)
{
    // The arguments go in as Bending, Symmetry, then the sensor and MIDI ranges. All are plain
    // numbers, so a swapped pair would compile and quietly give another curve.
    const ResponseCurve c =
        ComputeResponseCurve(s[SETTING_BENDING], s[SETTING_SYMMETRY], s[SETTING_SENSOR_MIN],
                             s[SETTING_SENSOR_MAX], s[SETTING_MIDI_MIN], s[SETTING_MIDI_MAX]);
    const float scaled = x * 127.0f;
    // Held to 0..126 so that the point at i + 1 exists. At x = 1 the scaled value is 127, i is
    // held at 126 and t becomes 1, which gives the last point exactly. At x = 0.5 it is 63.5,
    // halfway between points 63 and 64.
    const int i = std::min(126, std::max(0, int(std::floor(scaled))));
    const float t = scaled - float(i);
    return c.y[i] + (c.y[i + 1] - c.y[i]) * t;
}

// For failure messages only; whatever is neither Lower nor Upper is called middle.
const char* Name(CurveHandle h)
{
    return h == CurveHandle::Lower ? "lower" : h == CurveHandle::Upper ? "upper" : "middle";
}

} // namespace

// ---- Where the handles lie -------------------------------------------------------------------

TEST(CurveHandles, EndsSitOnTheQuantisedRangeSettings)
{
    // 254 is step 32, 750 step 95, 100 step 12, 900 step 114: the curve's ends lie on those.
    const SensorSettings s = With({{SETTING_SENSOR_MIN, 254},
                                   {SETTING_SENSOR_MAX, 750},
                                   {SETTING_MIDI_MIN, 100},
                                   {SETTING_MIDI_MAX, 900}});
    // Positions are cut down to a step, not rounded to the nearest: 100 of 1000 is 12.7 steps and
    // the handle sits on 12.
    const auto points = HandlePoints(s);
    EXPECT_FLOAT_EQ(points[0].x, 32 / 127.0f);
    EXPECT_FLOAT_EQ(points[0].y, 12 / 127.0f);
    EXPECT_FLOAT_EQ(points[1].x, 95 / 127.0f);
    EXPECT_FLOAT_EQ(points[1].y, 114 / 127.0f);
    // The plotted curve is flat below Sensor Min at MIDI Min and above Sensor Max at MIDI Max.
    EXPECT_NEAR(CurveAt(s, points[0].x), points[0].y, 1e-5);
    // The handle lies on one of the curve's own points, so reading between neighbours adds only
    // float error and the tolerance can be tiny.
    EXPECT_NEAR(CurveAt(s, points[1].x), points[1].y, 1e-5);
}

// One setup for the middle handle. The height isn't listed, because the test takes it from the
// computed curve.
struct MiddleCase
{
    const char* what;
    SensorSettings settings;
    float expectedX; // where along the input axis the middle handle sits
};

// Lets GoogleTest print the case by its description; without it a failure would show the struct's
// raw bytes.
std::ostream& operator<<(std::ostream& os, const MiddleCase& c)
{
    return os << c.what;
}

class MiddleHandle : public testing::TestWithParam<MiddleCase>
{
};

// On the bend's centre, which a Shift drag moves, and on the curve the plot draws.
TEST_P(MiddleHandle, LiesOnTheBendsCentre)
{
    const MiddleCase& c = GetParam();
    const HandlePoint middle = HandlePoints(c.settings)[2];
    // The x is a plain share of the sensor range, so it must match almost exactly. The height is
    // compared with a straight line between two curve points, which can leave a bent curve
    // slightly, so it gets a wider tolerance.
    EXPECT_NEAR(middle.x, c.expectedX, 1e-6);
    EXPECT_NEAR(middle.y, CurveAt(c.settings, middle.x), 0.01);
}

// The expected x is Sensor Min plus Symmetry's share of the way to Sensor Max, in steps, divided
// by 127. For 32..95 that is 32 + 31.5 = 63.5, and for 95..32 it is 95 - 31.5 = 63.5, so both give
// 0.5. The reversed case holds only if the range's sign is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, MiddleHandle,
    testing::Values(MiddleCase{"straight line, centre in the middle", Defaults(), 0.5f},
                    MiddleCase{"S-curve centred at 80 %",
                               With({{SETTING_BENDING, 750}, {SETTING_SYMMETRY, 800}}), 0.8f},
                    MiddleCase{"S-curve centred at 20 %",
                               With({{SETTING_BENDING, 750}, {SETTING_SYMMETRY, 200}}), 0.2f},
                    MiddleCase{"inverse S centred at 0",
                               With({{SETTING_BENDING, 250}, {SETTING_SYMMETRY, 0}}), 0.0f},
                    MiddleCase{"within a sensor range of 32..95 steps",
                               With({{SETTING_BENDING, 700},
                                     {SETTING_SENSOR_MIN, 254},
                                     {SETTING_SENSOR_MAX, 750},
                                     {SETTING_MIDI_MAX, 900}}),
                               (32 + 0.5f * 63) / 127},
                    MiddleCase{"reversed sensor range 95..32",
                               With({{SETTING_BENDING, 700},
                                     {SETTING_SENSOR_MIN, 750},
                                     {SETTING_SENSOR_MAX, 254}}),
                               (95 - 0.5f * 63) / 127}));

// ---- Which handle a pixel takes --------------------------------------------------------------

TEST(CurveHandles, APressTakesTheHandleWithinTheTolerance)
{
    const SensorSettings s = With({{SETTING_SENSOR_MIN, 254}, {SETTING_MIDI_MAX, 900}});
    for (CurveHandle h : {CurveHandle::Lower, CurveHandle::Upper, CurveHandle::Middle}) {
        SCOPED_TRACE(Name(h));
        const PixelPoint p = PixelOf(s, h);
        EXPECT_EQ(HandleAt(Plot(), s, p.x, p.y), h);
        // The tolerance counts on each axis by itself and includes its last pixel: this corner is
        // further away than the tolerance in a straight line and still hits. One pixel more on
        // either axis misses.
        EXPECT_EQ(HandleAt(Plot(), s, p.x + HANDLE_TOLERANCE, p.y - HANDLE_TOLERANCE), h);
        EXPECT_EQ(HandleAt(Plot(), s, p.x - HANDLE_TOLERANCE - 1, p.y), std::nullopt);
        EXPECT_EQ(HandleAt(Plot(), s, p.x, p.y + HANDLE_TOLERANCE + 1), std::nullopt);
    }
    // Far from every handle: the curve itself is not a handle.
    const PixelPoint mid = ToPixel(Plot(), 0.6f, 0.6f);
    EXPECT_EQ(HandleAt(Plot(), s, mid.x, mid.y), std::nullopt);
}

TEST(CurveHandles, NearHandlesGoToTheNearestAndATieToTheEnd)
{
    // Sensor Min and Max one step apart, MIDI Min and Max equal: the two ends lie 3 pixels apart;
    // the bend's centre at Symmetry 0 is on the lower end.
    const SensorSettings s = With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 60)},
                                   {SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 61)},
                                   {SETTING_MIDI_MIN, Position(SETTING_MIDI_MIN, 64)},
                                   {SETTING_MIDI_MAX, Position(SETTING_MIDI_MAX, 64)},
                                   {SETTING_SYMMETRY, 0}});
    const PixelPoint lower = PixelOf(s, CurveHandle::Lower);
    const PixelPoint upper = PixelOf(s, CurveHandle::Upper);
    // The presses below rest on this gap, so the test stops here if it is different. One pixel
    // outside an end is then 1 pixel from that end and 4 from the other, though both may be within
    // the tolerance.
    ASSERT_EQ(upper.x - lower.x, PX_PER_STEP);
    EXPECT_EQ(HandleAt(Plot(), s, lower.x - 1, lower.y), CurveHandle::Lower);
    EXPECT_EQ(HandleAt(Plot(), s, upper.x + 1, upper.y), CurveHandle::Upper);
    // At the lower end's own pixel the middle loses the tie.
    const PixelPoint middle = PixelOf(s, CurveHandle::Middle);
    ASSERT_EQ(middle.x, lower.x);
    // Both handles are at distance 0 here, so the order of preference decides. If the middle won,
    // the lower end could not be taken at its own pixel while Symmetry is 0.
    EXPECT_EQ(HandleAt(Plot(), s, middle.x, middle.y), CurveHandle::Lower);
}

// ---- Dragging --------------------------------------------------------------------------------

struct DragCase
{
    const char* what;
    CurveHandle handle;
    // Shift chooses Symmetry instead of Bending for the middle handle. The end cases leave it off.
    bool shift;
    SensorSettings start;
    int dxPixels; // how far the pointer moves, right and up positive
    int dyPixels;
    // The complete settings after the drag, not just the changed ones, so a drag that touches
    // another setting fails too.
    SensorSettings expected;
};

std::ostream& operator<<(std::ostream& os, const DragCase& c)
{
    return os << c.what;
}

// Empty, because each case carries all its data. The end cases and the middle cases run through
// the same test body.
class CurveDragTest : public testing::TestWithParam<DragCase>
{
};

TEST_P(CurveDragTest, PointerMovesTheSettings)
{
    const DragCase& c = GetParam();
    // Pressed two pixels beside the handle's centre: only the pointer's motion counts.
    const PixelPoint at = PixelOf(c.start, c.handle);
    // The drag keeps the settings and pointer position of the press, and later moves are measured
    // from these.
    const CurveDrag drag = BeginCurveDrag(c.handle, c.start, at.x + 2, at.y - 2, c.shift);
    // Pixel rows grow downwards, so an upward move is subtracted. For a Shift drag on sensor steps
    // 32..82, 15 pixels are 5 of 50 steps, a tenth of the range, and Symmetry goes from 500 to
    // 600. On a reversed full range 38 pixels to the left give the same 600.
    const SensorSettings got =
        DragCurveTo(drag, Plot(), at.x + 2 + c.dxPixels, at.y - 2 - c.dyPixels);
    // Compares setting by setting so that a failure names the one that is wrong.
    for (int k = 0; k < SETTING_COUNT; ++k)
        EXPECT_EQ(got[k], c.expected[k]) << SETTING_WORDS[k];
}

// Pixels in one step, so that the cases can write moves in steps: 10 * S is 30 pixels.
const int S = PX_PER_STEP;

// One pixel is a third of a step and rounds to no move, so 999 stays 999 instead of becoming its
// step's position. Ends may not meet or cross: 400 steps right from 0 stops at 126, below an upper
// end at 127. The limit keeps the range's direction, so a reversed lower end dragged far left
// stops at 1, above the upper end at 0. Only ends that already met have no direction yet and may
// part either way.
INSTANTIATE_TEST_SUITE_P(
    Ends, CurveDragTest,
    testing::Values(
        DragCase{"a press without a move changes nothing", CurveHandle::Lower, false,
                 With({{SETTING_SENSOR_MIN, 254}}), 0, 0, With({{SETTING_SENSOR_MIN, 254}})},
        DragCase{"a move within the step keeps the position", CurveHandle::Upper, false,
                 With({{SETTING_SENSOR_MAX, 999}, {SETTING_MIDI_MAX, 997}}), -1, 1,
                 With({{SETTING_SENSOR_MAX, 999}, {SETTING_MIDI_MAX, 997}})},
        DragCase{"lower end right and up in whole steps", CurveHandle::Lower, false, Defaults(),
                 10 * S, 5 * S,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 10)},
                       {SETTING_MIDI_MIN, Position(SETTING_MIDI_MIN, 5)}})},
        DragCase{"a pixel short of half a step stays", CurveHandle::Lower, false, Defaults(), 1, 1,
                 Defaults()},
        DragCase{"lower end held at 0", CurveHandle::Lower, false, Defaults(), -20 * S, -20 * S,
                 Defaults()},
        DragCase{"lower end stops a step below the upper", CurveHandle::Lower, false, Defaults(),
                 400 * S, 400 * S,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 126)},
                       {SETTING_MIDI_MIN, Position(SETTING_MIDI_MIN, 126)}})},
        DragCase{"upper end left and down", CurveHandle::Upper, false, Defaults(), -10 * S, -20 * S,
                 With({{SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 117)},
                       {SETTING_MIDI_MAX, Position(SETTING_MIDI_MAX, 107)}})},
        DragCase{"upper end stops a step above the lower", CurveHandle::Upper, false,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 40)},
                       {SETTING_MIDI_MIN, Position(SETTING_MIDI_MIN, 30)}}),
                 -200 * S, -200 * S,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 40)},
                       {SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 41)},
                       {SETTING_MIDI_MIN, Position(SETTING_MIDI_MIN, 30)},
                       {SETTING_MIDI_MAX, Position(SETTING_MIDI_MAX, 31)}})},
        DragCase{
            "a reversed range stays reversed", CurveHandle::Lower, false,
            With({{SETTING_SENSOR_MIN, 1000}, {SETTING_SENSOR_MAX, 0}}), -300 * S, 0,
            With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 1)}, {SETTING_SENSOR_MAX, 0}})},
        DragCase{"ends that met part either way", CurveHandle::Lower, false,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 64)},
                       {SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 64)}}),
                 10 * S, 0,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 74)},
                       {SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 64)}})}));

// The plot is 381 pixels high: a tenth of it (38 pixels, 0.0997) is 100 positions of Bending.
INSTANTIATE_TEST_SUITE_P(
    Middle, CurveDragTest,
    testing::Values(
        DragCase{"up below the centre: a weaker bend", CurveHandle::Middle, false, Defaults(), 5,
                 38, With({{SETTING_BENDING, 400}})},
        DragCase{"down below the centre: a stronger bend", CurveHandle::Middle, false, Defaults(),
                 0, -38, With({{SETTING_BENDING, 600}})},
        DragCase{"up above the centre: a stronger bend", CurveHandle::Middle, false,
                 With({{SETTING_SYMMETRY, 200}}), 0, 38,
                 With({{SETTING_SYMMETRY, 200}, {SETTING_BENDING, 600}})},
        DragCase{"up on a reversed MIDI range", CurveHandle::Middle, false,
                 With({{SETTING_MIDI_MIN, 1000}, {SETTING_MIDI_MAX, 0}}), 0, 38,
                 With({{SETTING_MIDI_MIN, 1000}, {SETTING_MIDI_MAX, 0}, {SETTING_BENDING, 600}})},
        DragCase{"Bending held at its range", CurveHandle::Middle, false, Defaults(), 0, 1000,
                 With({{SETTING_BENDING, 0}})},
        DragCase{"with Shift, left and right move Symmetry", CurveHandle::Middle, true, Defaults(),
                 38, 100, With({{SETTING_SYMMETRY, 600}})},
        DragCase{"Symmetry over a narrower sensor range moves faster", CurveHandle::Middle, true,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 32)},
                       {SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 82)}}),
                 5 * S, 0,
                 With({{SETTING_SENSOR_MIN, Position(SETTING_SENSOR_MIN, 32)},
                       {SETTING_SENSOR_MAX, Position(SETTING_SENSOR_MAX, 82)},
                       {SETTING_SYMMETRY, 600}})},
        DragCase{
            "Symmetry on a reversed sensor range follows the pointer", CurveHandle::Middle, true,
            With({{SETTING_SENSOR_MIN, 1000}, {SETTING_SENSOR_MAX, 0}}), -127 * S / 10, 0,
            With({{SETTING_SENSOR_MIN, 1000}, {SETTING_SENSOR_MAX, 0}, {SETTING_SYMMETRY, 600}})},
        DragCase{"Symmetry held at 100 %", CurveHandle::Middle, true, Defaults(), 300 * S, 0,
                 With({{SETTING_SYMMETRY, 1000}})}));

// Whatever the part and the MIDI range's direction, the longer part of the bend moves the way the
// pointer does, and the middle handle (the bend's centre) stays under a Shift drag's pointer.
TEST(CurveHandles, MiddleHandleFollowsThePointer)
{
    // The starts cover the centre in the middle, low and high, bends on both sides of 500, and a
    // falling MIDI range. Each of these can turn round which way Bending must change for the curve
    // to go up.
    const SensorSettings starts[] = {
        Defaults(),
        With({{SETTING_SYMMETRY, 200}, {SETTING_BENDING, 650}}),
        With({{SETTING_SYMMETRY, 900}, {SETTING_BENDING, 300}}),
        With({{SETTING_MIDI_MIN, 1000}, {SETTING_MIDI_MAX, 100}, {SETTING_BENDING, 550}}),
    };
    for (const SensorSettings& start : starts) {
        const PixelPoint at = PixelOf(start, CurveHandle::Middle);
        const CurveDrag drag = BeginCurveDrag(CurveHandle::Middle, start, at.x, at.y, false);
        // The drag settles at the press which part of the bend it follows. Heights before and
        // after are both taken on that part, or their difference would mean nothing.
        const float before = BendPoint(start, drag.part).y;
        for (int dy : {-20, 20}) {
            // Both directions start from the same drag, so the second result doesn't build on the
            // first.
            const SensorSettings moved = DragCurveTo(drag, Plot(), at.x, at.y - dy);
            const float after = BendPoint(moved, drag.part).y;
            // The product is positive only when the curve and the pointer move the same way. A
            // curve that stays put gives 0 and fails as well.
            EXPECT_GT((after - before) * float(dy), 0.0f)
                << "Bending " << start[SETTING_BENDING] << ", Symmetry " << start[SETTING_SYMMETRY]
                << ", moved " << dy;
        }

        const CurveDrag shifted = BeginCurveDrag(CurveHandle::Middle, start, at.x, at.y, true);
        // 30 of 381 pixels are about 79 positions of Symmetry. Even the start at 900 ends below
        // 1000, so no case runs into the limit, where the handle would stop following.
        const SensorSettings moved = DragCurveTo(shifted, Plot(), at.x + 30, at.y);
        // Symmetry moves in whole positions of about 0.38 pixels each, so the handle can't land
        // exactly 30 pixels on. Half a pixel allows for that rounding.
        EXPECT_NEAR((HandlePoints(moved)[2].x - HandlePoints(start)[2].x) * float(Plot().plotWidth),
                    30.0f, 0.5f);
    }
}

// ---- Double click, undo names, the read-out ---------------------------------------------------

TEST(CurveHandles, DoubleClickResetsTheHandlesSettings)
{
    // In order: Bending, Symmetry, Sensor Min and Max, MIDI Min and Max, then two settings no
    // handle touches. The first six are all off their defaults, so each reset shows and each
    // setting left alone can be told from a reset one.
    const SensorSettings s = {700, 300, 100, 800, 200, 900, 50, 60};
    struct Case
    {
        CurveHandle handle;
        bool shift;
        SensorSettings expected;
        const char* name;
    };
    // An end resets both its settings, with or without Shift, as the Upper case shows. For the
    // middle handle Shift decides between Symmetry and Bending, as it does in a drag.
    const Case cases[] = {
        {CurveHandle::Lower,
         false,
         {700, 300, 0, 800, 0, 900, 50, 60},
         "Reset Sensor Min, MIDI Min (Bite)"},
        {CurveHandle::Upper,
         true,
         {700, 300, 100, 1000, 200, 1000, 50, 60},
         "Reset Sensor Max, MIDI Max (Bite)"},
        {CurveHandle::Middle,
         false,
         {500, 300, 100, 800, 200, 900, 50, 60},
         "Reset Bending (Bite)"},
        {CurveHandle::Middle,
         true,
         {700, 500, 100, 800, 200, 900, 50, 60},
         "Reset Symmetry (Bite)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResetHandle(c.handle, c.shift, s), c.expected);
        // Sensor 1 is named Bite here; sensor 0 is Breath in the drag names below.
        EXPECT_EQ(ResetStepName(c.handle, c.shift, 1), c.name);
    }
}

// The name comes from comparing the settings before and after, not from the handle, so an end
// moved along one axis names one setting. With no difference the name is empty.
TEST(CurveHandles, DragStepIsNamedByWhatChanged)
{
    const SensorSettings start = Defaults();
    EXPECT_EQ(DragStepName(start, With({{SETTING_SENSOR_MIN, 80}}), 0), "Drag Sensor Min (Breath)");
    EXPECT_EQ(DragStepName(start, With({{SETTING_SENSOR_MAX, 80}, {SETTING_MIDI_MAX, 90}}), 1),
              "Drag Sensor Max, MIDI Max (Bite)");
    EXPECT_EQ(DragStepName(start, start, 0), "");
}

TEST(CurveHandles, HoverReadsTheOutputTableAtThePointersStep)
{
    const ResponseCurve curve = ComputeResponseCurve(750, 500, 0, 1000, 0, 1000);
    int table[CURVE_POINTS];
    // The table holds nothing until this call, so it must come before any read of an entry.
    FillOutputTable(curve, table);
    ASSERT_EQ(table[80], 120); // a bent curve: in and out differ
    struct Case
    {
        float x;
        bool percent;
        std::string expected;
    };
    // The input goes to the nearest step: 79.6 reads as 80, where cutting off would give 79.
    // Inputs outside the plot are held at its ends, so 1.2 reads step 127, and a NaN reads step 0
    // instead of becoming a bad index. Percent changes only the input's text and is rounded too:
    // step 80 is 62.99 %, shown as 63.
    const Case cases[] = {
        {80 / 127.0f, false, "in 80 \u2192 out 120"},
        {80.4f / 127.0f, false, "in 80 \u2192 out 120"},
        {79.6f / 127.0f, false, "in 80 \u2192 out 120"},
        {0.0f, false, "in 0 \u2192 out 0"},
        {1.2f, false, "in 127 \u2192 out 127"},
        {-0.1f, false, "in 0 \u2192 out 0"},
        {std::numeric_limits<float>::quiet_NaN(), false, "in 0 \u2192 out 0"},
        // With the input axis in percent: the step the curve is read at, in whole percent.
        {80 / 127.0f, true, "in 63 % \u2192 out 120"},
        {102 / 127.0f, true, "in 80 % \u2192 out " + std::to_string(table[102])},
        {1.2f, true, "in 100 % \u2192 out 127"},
        {0.0f, true, "in 0 % \u2192 out 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HoverReadout(c.x, table, c.percent), c.expected) << "x " << c.x;
}
