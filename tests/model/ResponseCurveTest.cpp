/*
 * Checks the curve that turns a sensor reading into an output value, and the filter values.
 * ComputeResponseCurve makes x and y points between 0 and 1 from six settings, and FillOutputTable
 * turns them into whole numbers from 0 to 127, one for each of the CURVE_POINTS inputs. Some tests
 * compare listed entries, others whole tables, and one checks the points themselves at extreme
 * settings. FilterValue is separate and depends on a slider position only.
 */
#include "model/ResponseCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// The six settings on their scale of 0 to 1000. The defaults describe the straight curve, whose
// output equals its input.
struct Settings
{
    int bending = 500;
    int symmetry = 500;
    int sensorMin = 0;
    int sensorMax = 1000;
    int midiMin = 0;
    int midiMax = 1000;
};

struct TableCase
{
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    Settings settings;
    std::vector<std::pair<int, int>> entries; // index: expected output value
};

std::vector<int> OutputTable(const Settings& s)
{
    const ResponseCurve curve =
        ComputeResponseCurve(s.bending, s.symmetry, s.sensorMin, s.sensorMax, s.midiMin, s.midiMax);
    // Sized beforehand because FillOutputTable writes through a bare pointer and cannot make the
    // vector grow.
    std::vector<int> table(CURVE_POINTS);
    FillOutputTable(curve, table.data());
    return table;
}

// All six arguments are of type int, so the compiler does not notice two swapped ones; the order
// is that of ComputeResponseCurve.
Settings With(int bending, int symmetry, int sensorMin, int sensorMax, int midiMin, int midiMax)
{
    return Settings{bending, symmetry, sensorMin, sensorMax, midiMin, midiMax};
}

// The worked tables the controller's users rely on: each entry must match to the integer.
const TableCase WORKED_TABLES[] = {
    {"Bending750",
     With(750, 500, 0, 1000, 0, 1000),
     {{32, 0}, {48, 8}, {63, 60}, {64, 67}, {80, 120}, {96, 127}}},
    {"Bending250",
     With(250, 500, 0, 1000, 0, 1000),
     {{0, 0}, {1, 36}, {16, 53}, {63, 63}, {64, 64}, {112, 75}, {126, 91}, {127, 127}}},
    {"Bending1000", With(1000, 500, 0, 1000, 0, 1000), {{48, 0}, {63, 29}, {64, 98}, {80, 127}}},
    {"Bending0",
     With(0, 500, 0, 1000, 0, 1000),
     {{1, 61}, {16, 63}, {80, 64}, {126, 66}, {127, 127}}},
    {"SensorRange200To800",
     With(500, 500, 200, 800, 0, 1000),
     {{16, 0}, {32, 12}, {63, 64}, {96, 119}, {112, 127}}},
    {"SensorRangeInverted",
     With(500, 500, 800, 200, 0, 1000),
     {{0, 127}, {32, 115}, {63, 64}, {64, 62}, {96, 8}, {112, 0}}},
    {"MidiRange100To900", With(500, 500, 0, 1000, 100, 900), {{0, 12}, {63, 63}, {127, 114}}},
    {"Bending750Symmetry250",
     With(750, 250, 0, 1000, 0, 1000),
     {{16, 0}, {32, 34}, {48, 102}, {63, 122}}},
    {"Bending750Symmetry0", With(750, 0, 0, 1000, 0, 1000), {{1, 7}, {16, 79}, {32, 112}}},
    {"Bending750Symmetry1000",
     With(750, 1000, 0, 1000, 0, 1000),
     {{63, 1}, {96, 17}, {112, 51}, {126, 120}, {127, 127}}},
};

class WorkedOutputTable : public testing::TestWithParam<TableCase>
{
};

TEST_P(WorkedOutputTable, MatchesEveryListedEntry)
{
    // In the case MidiRange100To900 the lowest output is a tenth of 127, or 12.7, and the listed
    // entry is 12; the highest is 114.3 and the entry 114.
    const TableCase& c = GetParam();
    const std::vector<int> table = OutputTable(c.settings);
    for (const auto& [index, expected] : c.entries)
        EXPECT_EQ(table[index], expected) << "entry " << index;
}

INSTANTIATE_TEST_SUITE_P(ResponseCurve, WorkedOutputTable, testing::ValuesIn(WORKED_TABLES),
                         [](const testing::TestParamInfo<TableCase>& info) {
                             // Replaces the plain index that would otherwise end the test's name,
                             // so a failure shows which settings were in use.
                             return std::string(info.param.name);
                         });

TEST(ResponseCurve, DefaultsGiveTheIdentityTableAndXSteps)
{
    const ResponseCurve curve = ComputeResponseCurve(500, 500, 0, 1000, 0, 1000);
    int table[CURVE_POINTS];
    FillOutputTable(curve, table);
    for (int i = 0; i < CURVE_POINTS; ++i) {
        EXPECT_EQ(table[i], i) << "entry " << i;
        // The step is divided in double and then narrowed, so the points are compared with a
        // tolerance for float rounding, while the table must match exactly.
        EXPECT_FLOAT_EQ(curve.x[i], static_cast<float>(i / 127.0)) << "point " << i;
        EXPECT_FLOAT_EQ(curve.y[i], curve.x[i]) << "point " << i;
    }
}

TEST(ResponseCurve, WholeTablesOfStepAndInvertedOutput)
{
    // Sensor Min == Sensor Max: a step just above the common point.
    const std::vector<int> step = OutputTable(With(500, 500, 500, 500, 0, 1000));
    // The common point lies at 0.5 * 127 = 63.5, so entry 63 is still below it and entry 64 is the
    // first above.
    for (int i = 0; i < CURVE_POINTS; ++i)
        EXPECT_EQ(step[i], i <= 63 ? 0 : 127) << "entry " << i;

    // A minimum above the maximum is a valid setting and turns the curve over: input 0 gives 127
    // and input 127 gives 0.
    const std::vector<int> falling = OutputTable(With(500, 500, 0, 1000, 1000, 0));
    for (int i = 0; i < CURVE_POINTS; ++i)
        EXPECT_EQ(falling[i], 127 - i) << "entry " << i;
}

TEST(ResponseCurve, SensorRangeCollapsedAtTheEndsStaysDefined)
{
    // Both at 0: everything above input 0 is full output. Both at 1000: nothing reaches it.
    const std::vector<int> low = OutputTable(With(500, 500, 0, 0, 0, 1000));
    // Input 0 lies on the common point and not above it, so it is checked apart from the rest.
    EXPECT_EQ(low[0], 0);
    for (int i = 1; i < CURVE_POINTS; ++i)
        EXPECT_EQ(low[i], 127) << "entry " << i;

    const std::vector<int> high = OutputTable(With(500, 500, 1000, 1000, 0, 1000));
    for (int i = 0; i < CURVE_POINTS; ++i)
        EXPECT_EQ(high[i], 0) << "entry " << i;
}

// Symmetry at its ends meets 0 to a negative power and an infinite factor; for every bending
// the curve must still run finite and rising from 0 to 1.
TEST(ResponseCurve, SymmetryEdgesStayFiniteAndMonotonicForEveryBending)
{
    // Both ends and the value one step inside each, so a special case for the exact end cannot
    // hide trouble next to it.
    for (int symmetry : {0, 1, 999, 1000}) {
        for (int bending : {0, 1, 250, 499, 500, 501, 750, 1000}) {
            SCOPED_TRACE("symmetry " + std::to_string(symmetry) + ", bending " +
                         std::to_string(bending));
            const ResponseCurve curve = ComputeResponseCurve(bending, symmetry, 0, 1000, 0, 1000);
            EXPECT_FLOAT_EQ(curve.y[0], 0.0f);
            EXPECT_FLOAT_EQ(curve.y[CURVE_POINTS - 1], 1.0f);
            for (int i = 0; i < CURVE_POINTS; ++i) {
                // Stops at the first point that is not finite, since a NaN would fail the
                // comparisons below as well.
                ASSERT_TRUE(std::isfinite(curve.y[i])) << "point " << i;
                EXPECT_GE(curve.y[i], 0.0f) << "point " << i;
                EXPECT_LE(curve.y[i], 1.0f) << "point " << i;
                if (i > 0) {
                    // Equal neighbours are allowed because steep settings leave flat stretches at
                    // 0 and 1.
                    EXPECT_GE(curve.y[i], curve.y[i - 1]) << "point " << i;
                }
            }
        }
    }
}

TEST(FilterValue, OffBelowTenAndListedValues)
{
    // Position 10 is the first that filters: 512 * 2^(-0.056) is about 492.5, cut to 492. The
    // value falls as the position rises, down to 10 at the far end.
    const std::pair<int, int> cases[] = {{0, FILTER_OFF}, {9, FILTER_OFF}, {10, 492}, {100, 347},
                                         {500, 73},       {999, 10},       {1000, 10}};
    for (const auto& [position, expected] : cases)
        EXPECT_EQ(FilterValue(position), expected) << "position " << position;
    // Compared with the number itself, because the table above uses the constant on both sides and
    // would not notice a change to it.
    EXPECT_EQ(FILTER_OFF, 16383);
}

TEST(FilterValue, EqualsTheHalvingFormulaForEveryPosition)
{
    // Starts at 10 because lower positions give FILTER_OFF and do not follow the formula.
    for (int p = 10; p <= 1000; ++p) {
        // The value halves about every 179 positions, as 1 / 0.0056 is 178.6, and the fraction is
        // cut off.
        const int expected = static_cast<int>(std::floor(512.0 * std::exp2(-0.0056 * p)));
        ASSERT_EQ(FilterValue(p), expected) << "position " << p;
    }
}

} // namespace
