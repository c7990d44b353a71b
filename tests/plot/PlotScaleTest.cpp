// The plot's scale arithmetic: grid steps, automatic ranges, pixel conversions and grid lines.
#include "plot/PlotScale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

using namespace PlotScale;

namespace {

std::vector<int> Offsets(const std::vector<GridLine>& lines)
{
    std::vector<int> offsets;
    for (const GridLine& line : lines)
        offsets.push_back(line.offset);
    return offsets;
}

std::vector<int> EveryNth(int step, int last)
{
    std::vector<int> offsets;
    for (int v = 0; v <= last; v += step)
        offsets.push_back(v);
    return offsets;
}

Geometry UnitSquare(int plotWidth, int plotHeight)
{
    Geometry g;
    g.marginX = 24;
    g.marginY = 18;
    g.plotWidth = plotWidth;
    g.plotHeight = plotHeight;
    return g;
}

} // namespace

// ---- NiceStep -----------------------------------------------------------------------------------

struct NiceStepCase
{
    float range;
    float preferred;
    int pixels;
    int minGap;
    float expected;
};

std::ostream& operator<<(std::ostream& os, const NiceStepCase& c)
{
    return os << "range " << c.range << " step " << c.preferred << " over " << c.pixels
              << " px, gap " << c.minGap;
}

class NiceStepTest : public testing::TestWithParam<NiceStepCase>
{
};

TEST_P(NiceStepTest, ChoosesTheSmallestStepFarEnoughApart)
{
    const NiceStepCase& c = GetParam();
    EXPECT_FLOAT_EQ(NiceStep(c.range, c.preferred, c.pixels, c.minGap), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NiceStepTest,
    testing::Values(
        // Preferred step 0.1 over 0..1: kept while lines stay 30 (x) or 10 (y) pixels apart,
        // doubled when they would come closer.
        NiceStepCase{1, 0.1f, 400, GRID_GAP_X, 0.1f}, NiceStepCase{1, 0.1f, 300, GRID_GAP_X, 0.1f},
        NiceStepCase{1, 0.1f, 250, GRID_GAP_X, 0.2f}, NiceStepCase{1, 0.1f, 100, GRID_GAP_Y, 0.1f},
        NiceStepCase{1, 0.1f, 80, GRID_GAP_Y, 0.2f}, NiceStepCase{1, 0.1f, 40, GRID_GAP_Y, 0.3f},
        // No preferred step: 0.01, 0.02, 0.05 are too dense, 0.1 is not.
        NiceStepCase{1, 0, 400, GRID_GAP_X, 0.1f},
        // 0.5 over 7.3 would be 27 pixels apart.
        NiceStepCase{7.3f, 0, 400, GRID_GAP_X, 1.0f}, NiceStepCase{730, 0, 400, GRID_GAP_X, 100.0f},
        NiceStepCase{0.02f, 0, 400, GRID_GAP_X, 0.002f},
        // No plot area yet counts as 100 pixels; an empty range as 1.
        NiceStepCase{1, 0.1f, 0, GRID_GAP_X, 0.3f}, NiceStepCase{1, 0, -5, GRID_GAP_X, 0.5f},
        NiceStepCase{0, 0.1f, 400, GRID_GAP_X, 0.1f}, NiceStepCase{-3, 0, 400, GRID_GAP_X, 0.1f}));

TEST(NiceStep, StaysQuickAndFiniteOnDegenerateInput)
{
    // A tiny preferred step over a huge range must not count up step by step.
    const float step = NiceStep(1.0e30f, 1.0e-30f, 400, GRID_GAP_X);
    EXPECT_TRUE(std::isfinite(step));
    EXPECT_GE(400.0f * step / 1.0e30f, 30.0f * 0.999f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(NiceStep(inf, 0.1f, 400, GRID_GAP_X), 0.0f);
    EXPECT_FLOAT_EQ(NiceStep(nan, 0.1f, 400, GRID_GAP_X), 0.1f); // NaN range counts as empty
    EXPECT_FLOAT_EQ(NiceStep(1, nan, 400, GRID_GAP_X), 0.1f);    // NaN step: let it choose
}

// ---- Ranges -------------------------------------------------------------------------------------

TEST(RangeAcceptable, RejectsEmptyReversedAndNonPositiveLogRanges)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(RangeAcceptable(0, 1, false));
    EXPECT_TRUE(RangeAcceptable(-5, -1, false));
    EXPECT_FALSE(RangeAcceptable(1, 1, false));
    EXPECT_FALSE(RangeAcceptable(2, 1, false));
    EXPECT_FALSE(RangeAcceptable(0, inf, false));
    EXPECT_FALSE(RangeAcceptable(std::nanf(""), 1, false));
    EXPECT_TRUE(RangeAcceptable(1, 10, true));
    EXPECT_FALSE(RangeAcceptable(0, 10, true));
    EXPECT_FALSE(RangeAcceptable(-1, 10, true));
}

TEST(AutoRange, LinearFitsTheDataToWholeSteps)
{
    const float data[] = {0.5f, 0.13f, 0.87f, 0.4f};
    Range r{};
    ASSERT_TRUE(AutoRange(data, 4, false, false, 0, 0, 0.1f, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, 0.1f);
    EXPECT_FLOAT_EQ(r.max, 0.9f);

    // Negative data and a chosen step: 1 over a range of 7.3 at 400 pixels.
    const float wide[] = {-2.2f, 5.1f};
    ASSERT_TRUE(AutoRange(wide, 2, false, false, 0, 0, 0, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, -3.0f);
    EXPECT_FLOAT_EQ(r.max, 6.0f);
}

TEST(AutoRange, LogarithmicFitsToDecadeMultiplesAndSkipsNonPositiveValues)
{
    const float data[] = {35, 0, 350, -4};
    Range r{};
    ASSERT_TRUE(AutoRange(data, 4, true, false, 0, 0, 0, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, 30.0f);
    EXPECT_FLOAT_EQ(r.max, 500.0f);

    // The same data on a linear axis takes the non-positive values in.
    ASSERT_TRUE(AutoRange(data, 4, false, false, 0, 0, 0, 400, GRID_GAP_X, r));
    EXPECT_LT(r.min, -3.9f);
}

TEST(AutoRange, ExtendOnlyWidensAValidCurrentRange)
{
    const float data[] = {0.13f, 0.87f};
    Range r{};
    ASSERT_TRUE(AutoRange(data, 2, false, true, 0, 1, 0.1f, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, 0.0f);
    EXPECT_FLOAT_EQ(r.max, 1.0f);

    ASSERT_TRUE(AutoRange(data, 2, false, true, 0.3f, 0.5f, 0.1f, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, 0.1f);
    EXPECT_FLOAT_EQ(r.max, 0.9f);

    // The never-set range (largest float .. its negative) does not take part.
    ASSERT_TRUE(AutoRange(data, 2, false, true, FLT_MAX, -FLT_MAX, 0.1f, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, 0.1f);
    EXPECT_FLOAT_EQ(r.max, 0.9f);

    // Nor does a current minimum of 0 on a logarithmic axis.
    const float logData[] = {35, 350};
    ASSERT_TRUE(AutoRange(logData, 2, true, true, 0, 1000, 0, 400, GRID_GAP_X, r));
    EXPECT_FLOAT_EQ(r.min, 30.0f);
    EXPECT_FLOAT_EQ(r.max, 500.0f);
}

TEST(AutoRange, NoUsableValueLeavesTheRangeAlone)
{
    const float data[] = {0, -1, std::nanf("")};
    Range r{};
    EXPECT_FALSE(AutoRange(data, 3, true, false, 0, 0, 0, 400, GRID_GAP_X, r));
    EXPECT_FALSE(AutoRange(data, 0, false, false, 0, 0, 0, 400, GRID_GAP_X, r));
    EXPECT_FALSE(AutoRange(nullptr, 5, false, false, 0, 0, 0, 400, GRID_GAP_X, r));
}

// ---- Pixel conversions --------------------------------------------------------------------------

TEST(ToPixel, CornersOfTheRangeAreCornersOfThePlotArea)
{
    for (const bool log : {false, true}) {
        Geometry g = UnitSquare(400, 300);
        g.logX = g.logY = log;
        if (log) {
            g.xMin = g.yMin = 1;
            g.xMax = g.yMax = 100;
        }
        SCOPED_TRACE(log ? "logarithmic" : "linear");
        const PixelPoint topLeft = ToPixel(g, g.xMin, g.yMax);
        EXPECT_TRUE(topLeft.ok);
        EXPECT_EQ(topLeft.x, g.marginX);
        EXPECT_EQ(topLeft.y, g.marginY);
        const PixelPoint bottomRight = ToPixel(g, g.xMax, g.yMin);
        EXPECT_TRUE(bottomRight.ok);
        EXPECT_EQ(bottomRight.x, g.marginX + g.plotWidth);
        EXPECT_EQ(bottomRight.y, g.marginY + g.plotHeight);
    }
}

TEST(ToPixel, PlacesAndTruncatesInsideTheRange)
{
    Geometry g = UnitSquare(400, 300);
    PixelPoint p = ToPixel(g, 0.5f, 0.25f);
    EXPECT_EQ(p.x, g.marginX + 200);
    EXPECT_EQ(p.y, g.marginY + 225);
    p = ToPixel(g, 0.0049f, 1.0f); // 1.96 pixels: truncated, not rounded
    EXPECT_EQ(p.x, g.marginX + 1);

    g.logX = g.logY = true;
    g.xMin = g.yMin = 1;
    g.xMax = g.yMax = 100;
    p = ToPixel(g, 10, 10); // one decade of two: the middle
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.x, g.marginX + 200);
    EXPECT_EQ(p.y, g.marginY + 150);
}

TEST(ToPixel, LogarithmicAxisCannotShowZeroOrLess)
{
    Geometry g = UnitSquare(400, 300);
    g.xMin = g.yMin = 1;
    g.xMax = g.yMax = 100;
    g.logX = true;
    EXPECT_FALSE(ToPixel(g, 0, 10).ok);
    EXPECT_TRUE(ToPixel(g, 10, 0).ok); // y is linear here
    g.logX = false;
    g.logY = true;
    EXPECT_FALSE(ToPixel(g, 10, -1).ok);
    EXPECT_TRUE(ToPixel(g, -1, 10).ok);
}

TEST(ToPixel, FarAwayAndUnsetRangesStayWithinIntRange)
{
    Geometry g = UnitSquare(400, 300);
    const PixelPoint far = ToPixel(g, 1.0e30f, -1.0e30f);
    EXPECT_EQ(far.x, g.marginX + 1000000);
    EXPECT_EQ(far.y, g.marginY + 1000000);

    // The never-set range: nothing overflows and nothing is undefined.
    g.xMin = g.yMin = FLT_MAX;
    g.xMax = g.yMax = -FLT_MAX;
    const PixelPoint p = ToPixel(g, 0.5f, 0.5f);
    EXPECT_LE(std::abs(p.x - g.marginX), 1000000);
    EXPECT_LE(std::abs(p.y - g.marginY), 1000000);
}

TEST(FromPixel, InvertsToPixelAndKnowsThePlotArea)
{
    Geometry g = UnitSquare(400, 300);
    DataPoint d = FromPixel(g, g.marginX + 200, g.marginY + 75);
    EXPECT_TRUE(d.inside);
    EXPECT_FLOAT_EQ(d.x, 0.5f);
    EXPECT_FLOAT_EQ(d.y, 0.75f);

    g.logX = g.logY = true;
    g.xMin = g.yMin = 1;
    g.xMax = g.yMax = 100;
    d = FromPixel(g, g.marginX + 200, g.marginY + 150);
    EXPECT_NEAR(d.x, 10.0f, 1e-4f);
    EXPECT_NEAR(d.y, 10.0f, 1e-4f);
    d = FromPixel(g, g.marginX, g.marginY + 300);
    EXPECT_NEAR(d.x, 1.0f, 1e-5f);
    EXPECT_NEAR(d.y, 1.0f, 1e-5f);
}

TEST(FromPixel, InsideIncludesTheFrameLinesAndNothingBeyond)
{
    const Geometry g = UnitSquare(400, 300);
    const int left = g.marginX, right = g.marginX + 400, top = g.marginY, bottom = g.marginY + 300;
    struct Case
    {
        int px, py;
        bool inside;
    };
    const Case cases[] = {
        {left, top, true},           {right, bottom, true},      {left - 1, top + 5, false},
        {right + 1, top + 5, false}, {left + 5, top - 1, false}, {left + 5, bottom + 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromPixel(g, c.px, c.py).inside, c.inside) << c.px << "," << c.py;
}

// ---- Grid lines ---------------------------------------------------------------------------------

TEST(GridLines, LinearVerticalLinesFollowTheStep)
{
    // 0..1 in steps of 0.1 over 400 pixels: every 40 pixels, both frame lines included.
    EXPECT_EQ(Offsets(VerticalGridLines(0, 1, 0.1f, false, 400)), EveryNth(40, 400));
    // Over 250 pixels 0.1 would be 25 pixels apart: the step becomes 0.2.
    EXPECT_EQ(Offsets(VerticalGridLines(0, 1, 0.1f, false, 250)), EveryNth(50, 250));
    for (const GridLine& line : VerticalGridLines(0, 1, 0.1f, false, 400))
        EXPECT_TRUE(line.major);
}

TEST(GridLines, LinearHorizontalLinesCountFromTheTop)
{
    // 0.1 needs 100 pixels of height for lines 10 apart.
    const std::vector<int> at100 = Offsets(HorizontalGridLines(0, 1, 0.1f, false, 100));
    ASSERT_EQ(at100.size(), 11u);
    EXPECT_EQ(at100.front(), 100); // y = 0 at the bottom
    EXPECT_EQ(at100.back(), 0);    // y = 1 at the top
    for (size_t i = 1; i < at100.size(); ++i)
        EXPECT_NEAR(at100[i - 1] - at100[i], 10, 1);

    const std::vector<int> at80 = Offsets(HorizontalGridLines(0, 1, 0.1f, false, 80));
    ASSERT_EQ(at80.size(), 6u);
    EXPECT_EQ(at80.front(), 80);
    EXPECT_EQ(at80.back(), 0);
}

TEST(GridLines, LinesOutsideAnUnalignedRangeAreLeftOut)
{
    // 0.05..0.95 in steps of 0.1: k runs from 0 to 10, but only 0.1 .. 0.9 fall on the area.
    const std::vector<int> lines = Offsets(VerticalGridLines(0.05f, 0.95f, 0.1f, false, 900));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NEAR(lines.front(), 50, 1);
    EXPECT_NEAR(lines.back(), 850, 1);
}

TEST(GridLines, LogarithmicLinesMarkEachDecadeAndItsMultiples)
{
    // 1..100 over 400 pixels: two decades of 200 pixels.
    const std::vector<GridLine> lines = VerticalGridLines(1, 100, 0, true, 400);
    std::vector<int> major;
    std::vector<int> minor;
    for (const GridLine& line : lines)
        (line.major ? major : minor).push_back(line.offset);
    EXPECT_EQ(major, (std::vector<int>{0, 200, 400}));
    ASSERT_EQ(minor.size(), 16u); // 2..9 in two decades; 200..900 lie beyond the area
    EXPECT_EQ(minor[0], int(std::log10(2.0) * 200)); // 60
    EXPECT_EQ(minor[7], int(std::log10(9.0) * 200)); // 190
    EXPECT_EQ(minor[8], 200 + int(std::log10(2.0) * 200));

    // Horizontal: decades counted from the top.
    const std::vector<GridLine> rows = HorizontalGridLines(1, 100, 0, true, 400);
    std::vector<int> majorRows;
    for (const GridLine& line : rows)
        if (line.major)
            majorRows.push_back(line.offset);
    EXPECT_EQ(majorRows, (std::vector<int>{400, 200, 0}));
    EXPECT_EQ(rows[1].offset, int(std::log10(50.0) / 2 * 400)); // 2 at 339.8 from the top
}

TEST(GridLines, NoLinesWithoutAUsableRange)
{
    EXPECT_TRUE(VerticalGridLines(0, 10, 0, true, 400).empty()); // log axis from 0
    EXPECT_TRUE(HorizontalGridLines(-1, 10, 0, true, 400).empty());
    EXPECT_TRUE(VerticalGridLines(FLT_MAX, -FLT_MAX, 0.1f, false, 400).empty()); // never set
    EXPECT_TRUE(VerticalGridLines(1, 1, 0.1f, false, 400).empty());
    EXPECT_TRUE(VerticalGridLines(0, 1, 0.1f, false, -20).empty()); // no plot area
}
