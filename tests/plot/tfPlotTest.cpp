// The plot window on the test display: what Render puts into the back buffer, what the paint
// logic adds on top, markers, ranges, size changes and the pointer-tracking event.
#include "plot/tfPlot.h"
#include "support/GuiTestUtil.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace std::chrono_literals;

// Readable colours in failure messages.
void PrintTo(const wxColour& c, std::ostream* os)
{
    *os << "(" << int(c.Red()) << ", " << int(c.Green()) << ", " << int(c.Blue()) << ")";
}

namespace {

const wxColour RED(255, 0, 0);
const wxColour GREEN(0, 191, 0);
constexpr int CURVE_POINTS = 128;

struct Series
{
    std::vector<float> x;
    std::vector<float> y;
};

// 128 points at x = i / 127 with y = f(x), like a response curve.
Series Curve(const std::function<float(float)>& f)
{
    Series s;
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const float x = float(i) / 127.0f;
        s.x.push_back(x);
        s.y.push_back(f(x));
    }
    return s;
}

Series Diagonal()
{
    return Curve([](float x) { return x; });
}

Series Flat(float level)
{
    return Curve([level](float) { return level; });
}

bool IsBlack(const wxImage& img, int x, int y)
{
    return img.GetRed(x, y) < 60 && img.GetGreen(x, y) < 60 && img.GetBlue(x, y) < 60;
}

bool IsWhite(const wxImage& img, int x, int y)
{
    return img.GetRed(x, y) > 245 && img.GetGreen(x, y) > 245 && img.GetBlue(x, y) > 245;
}

bool IsDark(const wxImage& img, int x, int y)
{
    return img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) < 3 * 160;
}

bool IsColour(const wxImage& img, int x, int y, const wxColour& c, int tolerance = 24)
{
    return std::abs(img.GetRed(x, y) - c.Red()) <= tolerance &&
           std::abs(img.GetGreen(x, y) - c.Green()) <= tolerance &&
           std::abs(img.GetBlue(x, y) - c.Blue()) <= tolerance;
}

wxColour Pixel(const wxImage& img, const wxPoint& p)
{
    return wxColour(img.GetRed(p.x, p.y), img.GetGreen(p.x, p.y), img.GetBlue(p.x, p.y));
}

// Whether a pixel of colour `c` lies within `radius` pixels of (x, y).
bool ColourNear(const wxImage& img, int x, int y, const wxColour& c, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (IsColour(img, x + dx, y + dy, c))
                return true;
    return false;
}

int CountInColumn(const wxImage& img, int x, int y0, int y1,
                  const std::function<bool(const wxImage&, int, int)>& test)
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        n += test(img, x, y) ? 1 : 0;
    return n;
}

int CountInRow(const wxImage& img, int y, int x0, int x1,
               const std::function<bool(const wxImage&, int, int)>& test)
{
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        n += test(img, x, y) ? 1 : 0;
    return n;
}

// Bounding box of the dark pixels in a rectangle; empty when there are none.
wxRect DarkBox(const wxImage& img, const wxRect& area)
{
    wxRect box;
    for (int y = area.GetTop(); y <= area.GetBottom(); ++y)
        for (int x = area.GetLeft(); x <= area.GetRight(); ++x)
            if (IsDark(img, x, y))
                box = box.IsEmpty() ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
    return box;
}

bool SameImage(const wxImage& a, const wxImage& b)
{
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

class PlotWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "plot test");
        plot = new tfPlot(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Sensitivity");
        plot->SetXRange(0, 1);
        plot->SetYRange(0, 1);
        plot->SetGridSteps(0.1f, 0.1f);
        frame->Show();
        ASSERT_TRUE(PumpUntil([this] { return plot->GetMarginX() > 0; }))
            << "the plot never rendered after its first size event";
        SetPlotArea(400, 400);
    }

    void TearDown() override
    {
        frame->Destroy();
        PumpFor(10ms);
    }

    // Sizes the frame so that the plot area becomes width × height pixels.
    void SetPlotArea(int width, int height)
    {
        plot->SetMinSize(wxDefaultSize); // let tests go below the plot's own minimum
        frame->SetClientSize(width + 2 * plot->GetMarginX(), height + 2 * plot->GetMarginY());
        const auto reached = [&] {
            return plot->GetPlotWidth() == width && plot->GetPlotHeight() == height;
        };
        ASSERT_TRUE(PumpUntil(reached))
            << "plot area " << plot->GetPlotWidth() << "x" << plot->GetPlotHeight();
    }

    void PlotSeries(const Series& s, int flags, const wxColour& colour = RED)
    {
        plot->Plot(s.x.data(), s.y.data(), int(s.x.size()), flags, colour, 2, wxPENSTYLE_SOLID);
    }

    wxImage BackBuffer() const { return plot->GetBackBuffer().ConvertToImage(); }

    // What the paint handler shows for the damaged region, by default the whole window.
    wxImage View(const wxRegion& damaged = wxRegion()) const
    {
        const wxSize size = plot->GetBackBuffer().GetSize();
        wxBitmap bitmap(size, wxBITMAP_SCREEN_DEPTH);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxBLUE_BRUSH); // anything not copied shows up blue
            dc.Clear();
            plot->DrawView(dc, damaged.IsEmpty() ? wxRegion(wxRect(size)) : damaged);
        }
        return bitmap.ConvertToImage();
    }

    // The marker's centre pixel as the paint logic draws it.
    wxPoint MarkerCentre(int series) const
    {
        const wxPoint p =
            plot->ToPixel(float(plot->GetMarkerX(series)), float(plot->GetMarkerY(series)));
        return p + wxPoint(series % 2, series % 2);
    }

    int Left() const { return plot->GetMarginX(); }
    int Top() const { return plot->GetMarginY(); }
    int Right() const { return plot->GetMarginX() + plot->GetPlotWidth(); }
    int Bottom() const { return plot->GetMarginY() + plot->GetPlotHeight(); }

    wxFrame* frame = nullptr;
    tfPlot* plot = nullptr;
};

// ---- Render -------------------------------------------------------------------------------------

TEST_F(PlotWindowTest, ConstructionSetsTheMinimumSizeAndEmptyState)
{
    auto* fresh = new tfPlot(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "x");
    const wxSize min = fresh->GetMinSize();
    // Margins of 2 × and 3 × the extent of "0000", around a plot area that keeps reading with
    // the desktop's font: at least 200 × 150 pixels and 20 × 16 lines of text. With the default
    // font the window still fits a 768-pixel-high screen.
    wxClientDC dc(fresh);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxSize text = dc.GetTextExtent("0000");
    EXPECT_GE(min.x - 2 * text.x, std::max(200, 20 * text.y));
    EXPECT_GE(min.y - 3 * text.y, std::max(150, 16 * text.y));
    EXPECT_LT(min.y, 400);
    EXPECT_EQ(fresh->GetBackBuffer().GetSize(), wxSize(100, 100));
    EXPECT_EQ(fresh->GetSeriesCount(), 0);
    EXPECT_GT(fresh->GetXMin(), fresh->GetXMax()); // no range yet
    EXPECT_GT(fresh->GetYMin(), fresh->GetYMax());
    EXPECT_EQ(fresh->GetXStep(), 0.0f);
    fresh->Destroy();
}

TEST_F(PlotWindowTest, WithoutSeriesShowsTheFrameAndTitlesButNoGrid)
{
    const wxImage img = BackBuffer();
    ASSERT_EQ(img.GetSize(), plot->GetClientSize());
    const int w = img.GetWidth();
    const int h = img.GetHeight();

    // Frame lines of the plot area.
    EXPECT_EQ(CountInColumn(img, Left(), Top(), Bottom(), IsBlack), Bottom() - Top() + 1);
    EXPECT_EQ(CountInColumn(img, Right(), Top(), Bottom(), IsBlack), Bottom() - Top() + 1);
    EXPECT_EQ(CountInRow(img, Top(), Left(), Right(), IsBlack), Right() - Left() + 1);
    EXPECT_EQ(CountInRow(img, Bottom(), Left(), Right(), IsBlack), Right() - Left() + 1);
    // Inside the frame: white, no grid.
    for (int y = Top() + 1; y < Bottom(); ++y)
        ASSERT_EQ(CountInRow(img, y, Left() + 1, Right() - 1, IsWhite), Right() - Left() - 1)
            << "row " << y;
    // A border along the bitmap's edges; white just outside the frame.
    EXPECT_EQ(CountInColumn(img, 0, 0, h - 1, IsBlack), h);
    EXPECT_EQ(CountInColumn(img, w - 1, 0, h - 1, IsBlack), h);
    EXPECT_EQ(CountInRow(img, 0, 0, w - 1, IsBlack), w);
    EXPECT_EQ(CountInRow(img, h - 1, 0, w - 1, IsBlack), w);
    EXPECT_EQ(CountInColumn(img, Right() + 1, Top(), Bottom(), IsWhite), Bottom() - Top() + 1);
    EXPECT_EQ(CountInColumn(img, Left() - 1, Top(), Bottom(), IsWhite), Bottom() - Top() + 1);

    // Title centred in the top margin, "Sensor Input" centred in the bottom one.
    const wxRect title = DarkBox(img, wxRect(1, 1, w - 2, Top() - 1));
    ASSERT_FALSE(title.IsEmpty()) << "no title";
    EXPECT_NEAR(title.GetLeft() + title.GetRight(), w - 1, 3);
    EXPECT_GT(title.GetWidth(), title.GetHeight());
    const wxRect xTitle = DarkBox(img, wxRect(1, Bottom() + 1, w - 2, h - Bottom() - 2));
    ASSERT_FALSE(xTitle.IsEmpty()) << "no horizontal axis title";
    EXPECT_NEAR(xTitle.GetLeft() + xTitle.GetRight(), w - 1, 3);
    EXPECT_GT(xTitle.GetWidth(), title.GetWidth()); // "Sensor Input" is longer than the title

    // "MIDI Output" reads upwards, vertically centred, left of the plot area.
    const wxRect yTitle = DarkBox(img, wxRect(1, Top(), Left() - 1, Bottom() - Top()));
    ASSERT_FALSE(yTitle.IsEmpty()) << "no vertical axis title";
    EXPECT_GT(yTitle.GetHeight(), 2 * yTitle.GetWidth());
    EXPECT_NEAR(yTitle.GetTop() + yTitle.GetBottom(), h - 1, 4);
    EXPECT_LE(yTitle.GetRight(), Left() - 2);
    // Nothing in the right margin but the border.
    EXPECT_TRUE(DarkBox(img, wxRect(Right() + 1, 1, w - Right() - 2, h - 2)).IsEmpty());
}

struct GridCase
{
    int plotWidth;
    int lineSpacing; // expected pixels between vertical grid lines
};

std::ostream& operator<<(std::ostream& os, const GridCase& c)
{
    return os << c.plotWidth << " px wide";
}

class PlotGridTest : public PlotWindowTest, public testing::WithParamInterface<GridCase>
{
};

TEST_P(PlotGridTest, DrawsTheGridAndTheCurveInItsPen)
{
    const GridCase c = GetParam();
    SetPlotArea(c.plotWidth, 400);
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage img = BackBuffer();
    const int height = Bottom() - Top() + 1;

    // Vertical grid lines at the expected spacing, full height except where the curve crosses.
    for (int px = 0; px <= c.plotWidth; px += c.lineSpacing) {
        EXPECT_GE(CountInColumn(img, Left() + px, Top(), Bottom(), IsBlack), height - 6)
            << "no grid line at px " << px;
    }
    // Between them only the horizontal lines cross.
    const std::vector<PlotScale::GridLine> rows =
        PlotScale::HorizontalGridLines(0, 1, 0.1f, false, 400);
    ASSERT_EQ(rows.size(), 11u);
    for (int px = c.lineSpacing / 2; px < c.plotWidth; px += c.lineSpacing) {
        EXPECT_LE(CountInColumn(img, Left() + px, Top(), Bottom(), IsBlack), int(rows.size()))
            << "stray line at px " << px;
    }
    for (const PlotScale::GridLine& row : rows) {
        EXPECT_GE(CountInRow(img, Top() + row.offset, Left(), Right(), IsBlack),
                  Right() - Left() + 1 - 6)
            << "no grid line at py " << row.offset;
    }
    // The curve runs diagonally in its own colour.
    for (const float x : {0.23f, 0.52f, 0.87f}) {
        const wxPoint p = plot->ToPixel(x, x);
        EXPECT_TRUE(ColourNear(img, p.x, p.y, RED)) << "no curve at x = " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, PlotGridTest,
                         testing::Values(GridCase{400, 40}, GridCase{250, 50}));

TEST_F(PlotWindowTest, LogarithmicAxisHasBlackDecadesAndGreyMultiples)
{
    plot->SetGridSteps(0, 0);
    const float x[] = {1, 10, 100};
    const float y[] = {0.2f, 0.5f, 0.8f};
    plot->Plot(x, y, 3, PLOT_LOG_X, RED, 2, wxPENSTYLE_SOLID);
    plot->SetXRange(1, 100);
    plot->Plot(x, y, 3, PLOT_LOG_X, RED, 2, wxPENSTYLE_SOLID); // renders with the new range
    ASSERT_TRUE(plot->IsLogX());
    const wxImage img = BackBuffer();
    const int mid = Top() + 5; // above the curve
    EXPECT_TRUE(IsBlack(img, Left() + 200, mid)) << "decade 10";
    EXPECT_TRUE(IsColour(img, Left() + 60, mid, wxColour(128, 128, 128), 12)) << "2";
    EXPECT_TRUE(IsColour(img, Left() + 260, mid, wxColour(128, 128, 128), 12)) << "20";
    EXPECT_TRUE(IsWhite(img, Left() + 30, mid));
}

TEST_F(PlotWindowTest, OddSeriesLieOnePixelOffAndSeriesZeroOnTop)
{
    // Equal curves: series 0 covers series 1 except for the one-pixel shift.
    PlotSeries(Flat(0.55f), PLOT_REFRESH, RED);
    PlotSeries(Flat(0.55f), PLOT_REFRESH | PLOT_APPEND, GREEN);
    ASSERT_EQ(plot->GetSeriesCount(), 2);
    const wxImage img = BackBuffer();
    const wxPoint p = plot->ToPixel(0.33f, 0.55f);
    int firstRed = -1, lastRed = -1, lastGreen = -1;
    for (int y = p.y - 4; y <= p.y + 4; ++y) {
        if (IsColour(img, p.x, y, RED)) {
            firstRed = firstRed < 0 ? y : firstRed;
            lastRed = y;
        }
        if (IsColour(img, p.x, y, GREEN))
            lastGreen = y;
    }
    ASSERT_GE(firstRed, 0) << "series 0 not drawn";
    ASSERT_GE(lastGreen, 0) << "series 1 not visible below series 0";
    EXPECT_EQ(lastGreen, lastRed + 1);
}

TEST_F(PlotWindowTest, ReplotWithoutAppendLeavesOneSeriesAndOnePen)
{
    PlotSeries(Diagonal(), PLOT_REFRESH, RED);
    PlotSeries(Flat(0.5f), PLOT_REFRESH | PLOT_APPEND, GREEN);
    ASSERT_EQ(plot->GetSeriesCount(), 2);
    ASSERT_EQ(plot->GetPens().GetCount(), 2u);
    PlotSeries(Flat(0.3f), PLOT_REFRESH, GREEN);
    EXPECT_EQ(plot->GetSeriesCount(), 1);
    EXPECT_EQ(plot->GetPens().GetCount(), 1u);
    const wxImage img = BackBuffer();
    const wxPoint oldDiagonal = plot->ToPixel(0.75f, 0.75f);
    const wxPoint flat = plot->ToPixel(0.75f, 0.3f);
    EXPECT_FALSE(ColourNear(img, oldDiagonal.x, oldDiagonal.y, RED));
    EXPECT_TRUE(ColourNear(img, flat.x, flat.y, GREEN));
}

TEST_F(PlotWindowTest, AutomaticRangesFollowTheFlags)
{
    const float x[] = {0.13f, 0.5f, 0.87f};
    const float y[] = {35, 100, 350};
    // Extending keeps the wider 0..1 set by the fixture.
    plot->Plot(x, x, 3, PLOT_AUTO_X | PLOT_EXTEND_RANGE, RED, 2, wxPENSTYLE_SOLID);
    EXPECT_FLOAT_EQ(plot->GetXMin(), 0.0f);
    EXPECT_FLOAT_EQ(plot->GetXMax(), 1.0f);
    // Without extending the range fits the data; y untouched without PLOT_AUTO_Y.
    plot->Plot(x, y, 3, PLOT_AUTO_X, RED, 2, wxPENSTYLE_SOLID);
    EXPECT_FLOAT_EQ(plot->GetXMin(), 0.1f);
    EXPECT_FLOAT_EQ(plot->GetXMax(), 0.9f);
    EXPECT_FLOAT_EQ(plot->GetYMax(), 1.0f);
    plot->Plot(x, y, 3, PLOT_AUTO_Y | PLOT_LOG_Y, RED, 2, wxPENSTYLE_SOLID);
    EXPECT_FLOAT_EQ(plot->GetYMin(), 30.0f);
    EXPECT_FLOAT_EQ(plot->GetYMax(), 500.0f);
}

TEST_F(PlotWindowTest, RangeSettersIgnoreUnusableRangesAndNeverRender)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage before = BackBuffer();
    plot->SetXRange(1, 1);
    plot->SetYRange(2, 1);
    EXPECT_FLOAT_EQ(plot->GetXMin(), 0.0f);
    EXPECT_FLOAT_EQ(plot->GetXMax(), 1.0f);
    EXPECT_FLOAT_EQ(plot->GetYMax(), 1.0f);

    plot->SetXRange(0.5f, 2);
    plot->SetGridSteps(0.25f, 0.5f);
    EXPECT_FLOAT_EQ(plot->GetXMin(), 0.5f);
    EXPECT_FLOAT_EQ(plot->GetXStep(), 0.25f);
    EXPECT_TRUE(SameImage(before, BackBuffer())) << "a range change rendered";

    // On a logarithmic axis the range must stay above 0.
    PlotSeries(Diagonal(), PLOT_LOG_X);
    plot->SetXRange(0, 10);
    EXPECT_FLOAT_EQ(plot->GetXMin(), 0.5f);
    plot->SetXRange(1, 10);
    EXPECT_FLOAT_EQ(plot->GetXMin(), 1.0f);
    EXPECT_FLOAT_EQ(plot->GetXMax(), 10.0f);
}

TEST_F(PlotWindowTest, TinyWindowDrawsNothingOutsideItsBitmap)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    plot->SetMinSize(wxDefaultSize);
    frame->SetClientSize(20, 10);
    ASSERT_TRUE(PumpUntil([&] { return plot->GetPlotWidth() < 0; }));
    EXPECT_EQ(plot->GetBackBuffer().GetSize(), plot->GetClientSize());
    const wxImage img = BackBuffer();
    EXPECT_TRUE(IsBlack(img, 0, 0));
    EXPECT_FALSE(ColourNear(img, img.GetWidth() / 2, img.GetHeight() / 2, RED, 4));
}

// ---- Markers ------------------------------------------------------------------------------------

struct MarkerCase
{
    int index;
    float fraction;
    double x; // expected marker position; y equals x on the diagonal
};

std::ostream& operator<<(std::ostream& os, const MarkerCase& c)
{
    return os << "point " << c.index << " + " << c.fraction;
}

class PlotMarkerPositionTest : public PlotWindowTest, public testing::WithParamInterface<MarkerCase>
{
};

TEST_P(PlotMarkerPositionTest, InterpolatesAndSnapsToStepsOf1Over127)
{
    const MarkerCase c = GetParam();
    PlotSeries(Diagonal(), PLOT_REFRESH);
    plot->SetMarker(c.index, c.fraction, 0);
    ASSERT_TRUE(plot->IsMarkerShown(0));
    EXPECT_DOUBLE_EQ(plot->GetMarkerX(0), c.x);
    EXPECT_DOUBLE_EQ(plot->GetMarkerY(0), c.x);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlotMarkerPositionTest,
                         testing::Values(MarkerCase{63, 0.5f, 64.0 / 127},
                                         MarkerCase{63, 0.4f, 63.0 / 127}, MarkerCase{0, 0, 0.0},
                                         MarkerCase{127, 0, 1.0},
                                         // At the last point the fraction has nothing to reach.
                                         MarkerCase{127, 0.5f, 1.0}));

TEST_F(PlotWindowTest, MarkerCallsForMissingSeriesOrPointsAreIgnored)
{
    plot->SetMarker(0, 0, 0); // no series yet
    plot->HideMarker(0);
    EXPECT_EQ(plot->GetMarkerSlotCount(), 0);

    const Series line = Diagonal();
    PlotSeries(line, PLOT_REFRESH);
    PlotSeries(Flat(0.5f), PLOT_REFRESH | PLOT_APPEND);
    plot->SetMarker(10, 0, 0);
    ASSERT_TRUE(plot->IsMarkerShown(0));
    const double x = plot->GetMarkerX(0);
    for (const auto& [index, series] : {std::pair{128, 0}, {-1, 0}, {5, 2}, {5, -1}, {200, 1}})
        plot->SetMarker(index, 0.5f, series);
    EXPECT_DOUBLE_EQ(plot->GetMarkerX(0), x);
    EXPECT_FALSE(plot->IsMarkerShown(1));
    plot->HideMarker(5);
    plot->HideMarker(-1);
    EXPECT_TRUE(plot->IsMarkerShown(0));
}

TEST_F(PlotWindowTest, MarkerIsDrawnOverTheCopyAndNeverIntoTheBackBuffer)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage rendered = BackBuffer();
    EXPECT_TRUE(SameImage(View(), rendered)) << "the view without markers is a plain copy";

    plot->SetMarker(63, 0.5f, 0);
    EXPECT_TRUE(SameImage(BackBuffer(), rendered)) << "SetMarker rendered";
    const wxPoint c = MarkerCentre(0);
    const wxImage view = View();
    // White inside the circle, where the curve runs in the back buffer; the outline in the pen.
    EXPECT_TRUE(ColourNear(rendered, c.x, c.y, RED, 1));
    EXPECT_TRUE(IsWhite(view, c.x + 2, c.y + 2));
    EXPECT_TRUE(IsWhite(view, c.x - 2, c.y - 2));
    EXPECT_TRUE(ColourNear(view, c.x + 6, c.y, RED, 1));
    EXPECT_TRUE(ColourNear(view, c.x, c.y - 6, RED, 1));
    // Beyond the circle the view is the back buffer.
    for (const wxPoint& d : {wxPoint(8, 0), wxPoint(0, -8), wxPoint(-8, 0), wxPoint(6, 6)})
        EXPECT_EQ(Pixel(view, c + d), Pixel(rendered, c + d)) << "changed at " << d.x << "," << d.y;

    plot->HideMarker(0);
    EXPECT_FALSE(plot->IsMarkerShown(0));
    EXPECT_TRUE(SameImage(View(), rendered));
}

// A dashed series' marker is a whole circle in the series' colour: around it, no gap.
TEST_F(PlotWindowTest, MarkerOfADashedSeriesIsASolidCircle)
{
    const Series s = Diagonal();
    plot->Plot(s.x.data(), s.y.data(), int(s.x.size()), PLOT_REFRESH, RED, 2,
               wxPENSTYLE_LONG_DASH);
    plot->SetMarker(63, 0.5f, 0);
    const wxPoint c = MarkerCentre(0);
    const wxImage view = View();
    int gaps = 0;
    for (int k = 0; k < 24; ++k) {
        const double a = k * 2 * M_PI / 24;
        const int x = c.x + int(std::lround(6 * std::cos(a)));
        const int y = c.y + int(std::lround(6 * std::sin(a)));
        gaps += ColourNear(view, x, y, RED, 1) ? 0 : 1;
    }
    EXPECT_EQ(gaps, 0) << "of 24 places around the circle";
}

// Handles and the text beside the pointer are drawn over the copy, never into the back buffer,
// and only while shown; the text stays inside the plot area whichever corner the pointer is in.
TEST_F(PlotWindowTest, HandlesAndHoverTextAreDrawnOverTheCopy)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage rendered = BackBuffer();
    plot->SetHandles({{0.25f, 0.25f}, {1.0f, 1.0f}}, GREEN);
    EXPECT_TRUE(plot->HandleBox(0).IsEmpty()) << "hidden until shown";
    EXPECT_TRUE(SameImage(View(), rendered));

    plot->ShowHandles(true);
    const wxPoint c = plot->ToPixel(0.25f, 0.25f);
    EXPECT_EQ(plot->HandleBox(0).GetPosition() + wxPoint(4, 4), c);
    EXPECT_TRUE(plot->HandleBox(2).IsEmpty());
    const wxImage view = View();
    EXPECT_TRUE(ColourNear(view, c.x, c.y, GREEN, 1));
    EXPECT_TRUE(ColourNear(view, c.x + 3, c.y - 3, GREEN, 1));
    EXPECT_TRUE(ColourNear(rendered, c.x, c.y, RED, 1));
    EXPECT_TRUE(SameImage(BackBuffer(), rendered)) << "a handle went into the back buffer";

    const wxRect area(Left(), Top(), plot->GetPlotWidth() + 1, plot->GetPlotHeight() + 1);
    for (const wxPoint& pointer :
         {wxPoint(Left() + 5, Bottom() - 5), wxPoint(Right() - 2, Top() + 2),
          wxPoint(Left() + 200, Top() + 200)}) {
        plot->SetHoverText(wxString::FromUTF8("in 64 \u2192 out 87"), pointer);
        const wxRect box = plot->HoverBox();
        EXPECT_TRUE(area.Contains(box)) << "at " << pointer.x << "," << pointer.y;
        EXPECT_FALSE(box.Contains(pointer)) << "over the pointer";
        const wxImage shown = View();
        int changed = 0;
        for (int y = box.y; y < box.GetBottom(); ++y)
            for (int x = box.x; x < box.GetRight(); ++x)
                changed += Pixel(shown, wxPoint(x, y)) != Pixel(rendered, wxPoint(x, y));
        EXPECT_GT(changed, 20) << "no text drawn";
    }
    plot->SetHoverText(wxString(), wxPoint(0, 0));
    plot->ShowHandles(false);
    EXPECT_TRUE(plot->HoverBox().IsEmpty());
    EXPECT_TRUE(SameImage(View(), rendered));
}

TEST_F(PlotWindowTest, PaintCopiesOnlyTheDamagedRectangles)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage rendered = BackBuffer();
    wxRegion damaged(wxRect(10, 10, 30, 20));
    damaged.Union(wxRect(Left() + 100, Top() + 100, 50, 50));
    const wxImage view = View(damaged);
    for (const wxPoint& p : {wxPoint(10, 10), wxPoint(39, 29), wxPoint(Left() + 149, Top() + 149)})
        EXPECT_EQ(Pixel(view, p), Pixel(rendered, p)) << p.x << "," << p.y;
    for (const wxPoint& p : {wxPoint(9, 10), wxPoint(40, 29), wxPoint(Left() + 150, Top() + 100),
                             wxPoint(Left() + 200, Top() + 200)})
        EXPECT_EQ(Pixel(view, p), *wxBLUE) << p.x << "," << p.y;
}

TEST_F(PlotWindowTest, MarkersSurviveReplottingAndWaitForTheirSeries)
{
    PlotSeries(Diagonal(), PLOT_REFRESH, RED);
    PlotSeries(Flat(0.25f), PLOT_REFRESH | PLOT_APPEND, GREEN);
    plot->SetMarker(100, 0, 0);
    plot->SetMarker(40, 0, 1);
    const wxPoint green = MarkerCentre(1);
    EXPECT_TRUE(ColourNear(View(), green.x + 6, green.y, GREEN, 1));

    // One series only: slot 1 keeps its state but is not drawn.
    PlotSeries(Curve([](float x) { return x * x; }), PLOT_REFRESH, RED);
    EXPECT_TRUE(plot->IsMarkerShown(0));
    EXPECT_TRUE(plot->IsMarkerShown(1));
    EXPECT_DOUBLE_EQ(plot->GetMarkerX(0), 100.0 / 127);
    EXPECT_DOUBLE_EQ(plot->GetMarkerY(0), 100.0 / 127); // the old position, not the new curve's
    EXPECT_FALSE(ColourNear(View(), green.x + 6, green.y, GREEN, 1));
    EXPECT_TRUE(IsWhite(View(), MarkerCentre(0).x + 1, MarkerCentre(0).y + 1));

    // A second series brings it back where it was.
    PlotSeries(Flat(0.9f), PLOT_REFRESH | PLOT_APPEND, GREEN);
    EXPECT_EQ(MarkerCentre(1), green);
    EXPECT_TRUE(ColourNear(View(), green.x + 6, green.y, GREEN, 1));
    EXPECT_EQ(plot->GetMarkerSlotCount(), 2);
}

TEST_F(PlotWindowTest, ResizingRendersAgainAndHidesOnlyMarkerZero)
{
    PlotSeries(Flat(0.75f), PLOT_REFRESH, RED);
    PlotSeries(Flat(0.25f), PLOT_REFRESH | PLOT_APPEND, GREEN);
    plot->SetMarker(64, 0, 0);
    plot->SetMarker(64, 0, 1);
    SetPlotArea(300, 350);
    EXPECT_EQ(plot->GetBackBuffer().GetSize(), plot->GetClientSize());
    EXPECT_FALSE(plot->IsMarkerShown(0));
    EXPECT_TRUE(plot->IsMarkerShown(1));
    // Rendered for the new size: the frame and the curves moved with it.
    const wxImage img = BackBuffer();
    EXPECT_EQ(CountInRow(img, Bottom(), Left(), Right(), IsBlack), Right() - Left() + 1);
    EXPECT_GE(CountInColumn(img, Right(), Top(), Bottom(), IsBlack), Bottom() - Top() + 1 - 4);
    const wxPoint p = plot->ToPixel(0.33f, 0.75f);
    EXPECT_TRUE(ColourNear(img, p.x, p.y, RED, 1));
}

// A size event at the size already drawn is not a resize: the toolkit sends one whenever a
// neighbour's label changes, and the reading's marker must stay.
TEST_F(PlotWindowTest, SizeEventAtTheSameSizeKeepsMarkerAndPicture)
{
    PlotSeries(Flat(0.75f), PLOT_REFRESH, RED);
    plot->SetMarker(64, 0, 0);
    const int renders = plot->GetRenderCount();
    wxSizeEvent same(plot->GetSize(), plot->GetId());
    same.SetEventObject(plot);
    plot->GetEventHandler()->ProcessEvent(same);
    EXPECT_TRUE(plot->IsMarkerShown(0));
    EXPECT_EQ(renders, plot->GetRenderCount());
    // A real change of size still renders and hides it.
    SetPlotArea(300, 350);
    EXPECT_FALSE(plot->IsMarkerShown(0));
    EXPECT_GT(plot->GetRenderCount(), renders);
}

TEST_F(PlotWindowTest, ScreenShowsMarkerMovesAtOnce)
{
    if (!wxGetX11Display())
        GTEST_SKIP() << "the screen can be read back only on an X11 display";
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage rendered = BackBuffer();
    // The window reaches the screen at its final size when the server and the toolkit get round
    // to it: wait until the whole plot shows there, corner to corner (the test runs alone on the
    // display, so nothing else can cover it); from then on, no event loop.
    const std::vector<wxPoint> probes = {{Left(), Top()},          {Left(), Bottom()},
                                         {Right(), Bottom()},      {Right(), Top()},
                                         {Left() + 1, Bottom() - 1}, {Right() - 1, Top() + 1}};
    const auto plotShown = [&] {
        for (const wxPoint& p : probes)
            if (ScreenPixel(*plot, p) != Pixel(rendered, p))
                return false;
        return true;
    };
    ASSERT_TRUE(PumpUntil(plotShown, 5s)) << "the plot never reached the screen whole";

    plot->SetMarker(63, 0.5f, 0);
    const wxPoint c = MarkerCentre(0);
    const wxColour curve = Pixel(rendered, c);
    ASSERT_NE(curve, *wxWHITE);
    EXPECT_EQ(ScreenPixel(*plot, c), *wxWHITE) << "the marker's white inside";
    EXPECT_EQ(ScreenPixel(*plot, c + wxPoint(8, 8)), Pixel(rendered, c + wxPoint(8, 8)));
    plot->HideMarker(0);
    EXPECT_EQ(ScreenPixel(*plot, c), curve) << "the curve is back under the hidden marker";
    plot->SetMarker(20, 0, 0);
    EXPECT_EQ(ScreenPixel(*plot, c), curve) << "the marker left its old place";
    EXPECT_EQ(ScreenPixel(*plot, MarkerCentre(0)), *wxWHITE) << "and shows at its new one";
}

// ---- Pointer tracking ---------------------------------------------------------------------------

class PlotTrackTest : public PlotWindowTest
{
protected:
    void SetUp() override
    {
        PlotWindowTest::SetUp();
        // The event propagates to the parent: catch it at the frame.
        frame->Bind(wxEVT_PLOT_TRACK, [this](wxPlotTrackEvent& e) { received.emplace_back(e); });
    }

    void Send(wxEventType type, const wxPoint& p)
    {
        wxMouseEvent event(type);
        event.SetPosition(p);
        event.SetEventObject(plot);
        plot->GetEventHandler()->ProcessEvent(event);
    }

    std::vector<wxPlotTrackEvent> received;
};

TEST_F(PlotTrackTest, PointerOverTheMiddleFindsPointAndFractionPerSeries)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    PlotSeries(Flat(0.5f), PLOT_REFRESH | PLOT_APPEND);
    Send(wxEVT_MOTION, wxPoint(Left() + 200, Top() + 100)); // x = 0.5
    ASSERT_EQ(received.size(), 1u);
    const wxPlotTrackEvent& e = received.front();
    EXPECT_EQ(e.GetEventType(), wxEVT_PLOT_TRACK);
    EXPECT_EQ(e.GetId(), plot->GetId());
    EXPECT_EQ(e.GetEventObject(), plot);
    EXPECT_TRUE(e.inside);
    // Indices count into all series' points: series 1 starts at 128.
    EXPECT_EQ(e.indices, (std::vector<int>{63, 128 + 63}));
    ASSERT_EQ(e.fractions.size(), 2u);
    EXPECT_NEAR(e.fractions[0], 0.5, 1e-4);
    EXPECT_NEAR(e.fractions[1], 0.5, 1e-4);

    // Right of a series' last point the fraction goes beyond 1 unchanged.
    const float x[] = {0, 0.25f};
    plot->Plot(x, x, 2, PLOT_APPEND, RED, 1, wxPENSTYLE_SOLID);
    Send(wxEVT_MOTION, wxPoint(Left() + 200, Top() + 100));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.back().indices.back(), 256);
    EXPECT_NEAR(received.back().fractions.back(), 2.0, 1e-4);
}

TEST_F(PlotTrackTest, OutsideThePlotAreaOrOnLeavingNothingIsInside)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    Send(wxEVT_MOTION, wxPoint(Left() - 1, Top() + 100));
    Send(wxEVT_MOTION, wxPoint(Left() + 100, Bottom() + 1));
    Send(wxEVT_MOTION, wxPoint(Left() + 100, Top() + 100));
    Send(wxEVT_LEAVE_WINDOW, wxPoint(Left() + 100, Top() + 100));
    ASSERT_EQ(received.size(), 4u);
    for (const size_t i : {0u, 1u, 3u}) {
        EXPECT_FALSE(received[i].inside) << i;
        EXPECT_TRUE(received[i].indices.empty()) << i;
        EXPECT_TRUE(received[i].fractions.empty()) << i;
        EXPECT_EQ(received[i].GetEventObject(), plot);
    }
    EXPECT_TRUE(received[2].inside);
}

TEST_F(PlotTrackTest, SeriesWithTooFewPointsGetNoPlace)
{
    const float one[] = {0.5f};
    plot->Plot(one, one, 1, 0, RED, 1, wxPENSTYLE_SOLID);
    plot->Plot(nullptr, nullptr, 5, PLOT_APPEND, RED, 1, wxPENSTYLE_SOLID); // stored empty
    Send(wxEVT_MOTION, wxPoint(Left() + 300, Top() + 100));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].indices, (std::vector<int>{0, -1}));
    EXPECT_EQ(received[0].fractions, (std::vector<double>{0, 0}));
}

// ---- Class information --------------------------------------------------------------------------

TEST(PlotClassInfo, BothClassesCanBeMadeByName)
{
    std::unique_ptr<wxObject> object(wxCreateDynamicObject("tfPlot"));
    ASSERT_NE(object, nullptr);
    auto* made = wxDynamicCast(object.get(), tfPlot);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetHandle(), nullptr); // no window created
    EXPECT_TRUE(made->IsKindOf(wxCLASSINFO(wxWindow)));

    std::unique_ptr<wxObject> eventObject(wxCreateDynamicObject("wxPlotTrackEvent"));
    auto* event = wxDynamicCast(eventObject.get(), wxPlotTrackEvent);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetEventType(), wxEVT_NULL);
    EXPECT_EQ(event->GetId(), 0);
    EXPECT_FALSE(event->inside);
    EXPECT_NE(wxDynamicCast(eventObject.get(), wxNotifyEvent), nullptr);
}

TEST(PlotClassInfo, CloneCopiesTheTrackingData)
{
    wxPlotTrackEvent event(wxEVT_PLOT_TRACK, 42);
    event.inside = true;
    event.indices = {3, 200};
    event.fractions = {0.25, 0.75};
    std::unique_ptr<wxEvent> copy(event.Clone());
    auto* track = dynamic_cast<wxPlotTrackEvent*>(copy.get());
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetId(), 42);
    EXPECT_EQ(track->GetEventType(), wxEVT_PLOT_TRACK);
    EXPECT_TRUE(track->inside);
    EXPECT_EQ(track->indices, event.indices);
    EXPECT_EQ(track->fractions, event.fractions);
}

} // namespace

// ---- Partial repaint, legend, scale numbers and readings --------------------------------------

namespace {

// Pixels of two views that differ, all inside `allowed`.
bool DifferencesWithin(const wxImage& a, const wxImage& b, const std::vector<wxRect>& allowed,
                       int* count = nullptr)
{
    int n = 0;
    bool inside = true;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            if (Pixel(a, wxPoint(x, y)) != Pixel(b, wxPoint(x, y))) {
                ++n;
                bool covered = false;
                for (const wxRect& r : allowed)
                    covered = covered || r.Contains(x, y);
                inside = inside && covered;
            }
    if (count)
        *count = n;
    return inside;
}

TEST_F(PlotWindowTest, MarkerMoveAndHideRepaintOnlyTheOldAndNewMarkerSquares)
{
    PlotSeries(Diagonal(), PLOT_REFRESH);
    PlotSeries(Flat(0.25f), PLOT_REFRESH | PLOT_APPEND, GREEN);
    plot->SetMarker(40, 0, 1);
    plot->SetMarker(63, 0.5f, 0);
    ASSERT_EQ(plot->GetLastMarkerDamage().size(), 1u) << "a new marker: its square only";
    EXPECT_EQ(plot->GetLastMarkerDamage()[0], plot->MarkerBox(0));

    const wxImage before = View();
    const wxRect oldBox = plot->MarkerBox(0);
    plot->SetMarker(20, 0, 0);
    const wxRect newBox = plot->MarkerBox(0);
    EXPECT_EQ(plot->GetLastMarkerDamage(), (std::vector<wxRect>{oldBox, newBox}));
    // Both squares are small, and every pixel that changed lies in one of them.
    for (const wxRect& r : {oldBox, newBox}) {
        EXPECT_LE(r.width, 20);
        EXPECT_LE(r.height, 20);
    }
    int changed = 0;
    EXPECT_TRUE(DifferencesWithin(before, View(), {oldBox, newBox}, &changed));
    EXPECT_GT(changed, 0);
    // Painting just the damaged squares over the old picture gives the new one.
    wxRegion damaged(oldBox);
    damaged.Union(newBox);
    const wxImage partial = View(damaged);
    const wxImage whole = View();
    for (const wxRect& r : {oldBox, newBox})
        for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
            for (int x = r.GetLeft(); x <= r.GetRight(); ++x)
                ASSERT_EQ(Pixel(partial, wxPoint(x, y)), Pixel(whole, wxPoint(x, y)));

    const wxImage shown = View();
    plot->HideMarker(0);
    EXPECT_EQ(plot->GetLastMarkerDamage(), (std::vector<wxRect>{newBox}));
    EXPECT_TRUE(DifferencesWithin(shown, View(), {newBox}));
    // The green marker was not touched.
    EXPECT_TRUE(plot->IsMarkerShown(1));
}

std::vector<PlotCurve> TwoLabelledCurves(const Series& breath, const Series& bite)
{
    PlotCurve a;
    a.x = breath.x.data();
    a.y = breath.y.data();
    a.n = int(breath.x.size());
    a.colour = RED;
    a.width = 3;
    a.label = "Breath";
    PlotCurve b = a;
    b.x = bite.x.data();
    b.y = bite.y.data();
    b.colour = GREEN;
    b.width = 2;
    b.style = wxPENSTYLE_LONG_DASH;
    b.label = "Bite";
    return {a, b};
}

TEST_F(PlotWindowTest, PlotAllRendersOnceAndDrawsTheTopSeriesLast)
{
    const Series same = Flat(0.5f);
    const int renders = plot->GetRenderCount();
    plot->PlotAll(TwoLabelledCurves(same, same), 1, PLOT_REFRESH);
    EXPECT_EQ(plot->GetRenderCount(), renders + 1);
    EXPECT_EQ(plot->GetSeriesCount(), 2);
    // Series 1 lies one pixel below series 0; whichever is drawn last owns the rows they share.
    const wxPoint p = plot->ToPixel(0.5f, 0.5f);
    const auto column = [&](const wxColour& c) {
        int n = 0;
        for (int dy = -3; dy <= 3; ++dy)
            n += IsColour(BackBuffer(), p.x, p.y + dy, c) ? 1 : 0;
        return n;
    };
    const int greenOnTop = column(GREEN);
    const int redBelow = column(RED);
    plot->PlotAll(TwoLabelledCurves(same, same), 0, PLOT_REFRESH);
    EXPECT_EQ(plot->GetTopSeries(), 0);
    EXPECT_GT(column(RED), redBelow);
    EXPECT_LT(column(GREEN), greenOnTop);
}

TEST_F(PlotWindowTest, LegendNamesTheSeriesInTheEmptierCorner)
{
    const Series rising = Diagonal();
    const Series falling = Curve([](float x) { return 1 - x; });
    plot->PlotAll(TwoLabelledCurves(rising, rising), 0, PLOT_REFRESH);
    wxRect box = plot->LegendBox();
    ASSERT_FALSE(box.IsEmpty());
    EXPECT_LT(box.x, Left() + 20) << "a rising curve leaves the top left empty";
    EXPECT_LT(box.y, Top() + 20);
    wxImage img = BackBuffer();
    // A stretch of each series' line, then its name.
    int red = 0, green = 0, dark = 0;
    for (int y = box.GetTop() + 1; y < box.GetBottom(); ++y)
        for (int x = box.GetLeft() + 1; x < box.GetRight(); ++x) {
            red += IsColour(img, x, y, RED) ? 1 : 0;
            green += IsColour(img, x, y, GREEN) ? 1 : 0;
            dark += IsDark(img, x, y) && !IsColour(img, x, y, RED) ? 1 : 0;
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(green, 10);
    EXPECT_GT(dark, 20) << "no text in the legend";

    // Both curves falling: the top left corner is crossed; the legend goes where none runs.
    plot->PlotAll(TwoLabelledCurves(falling, falling), 0, PLOT_REFRESH);
    box = plot->LegendBox();
    ASSERT_FALSE(box.IsEmpty());
    EXPECT_FALSE(box.GetLeft() < Left() + 20 && box.GetTop() < Top() + 20);
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_FALSE(box.Contains(plot->ToPixel(falling.x[i], falling.y[i]))) << i;

    // Series plotted one at a time carry no labels, and so no legend.
    PlotSeries(Diagonal(), PLOT_REFRESH);
    EXPECT_TRUE(plot->LegendBox().IsEmpty());
}

// The text beside the pointer keeps off the legend, wherever around the legend the pointer is.
TEST_F(PlotWindowTest, HoverTextKeepsClearOfTheLegend)
{
    const Series rising = Diagonal();
    plot->PlotAll(TwoLabelledCurves(rising, rising), 0, PLOT_REFRESH);
    const wxRect legend = plot->LegendBox();
    ASSERT_FALSE(legend.IsEmpty());
    for (const wxPoint& pointer :
         {wxPoint(legend.GetRight() - 5, legend.GetBottom() + 6), // below it
          wxPoint(legend.GetRight() + 4, legend.GetBottom() - 4), // right of it
          wxPoint(legend.GetLeft() + 10, legend.GetBottom() + 2),
          legend.GetBottomRight() + wxPoint(3, 3)}) {
        plot->SetHoverText(wxString::FromUTF8("in 64 \u2192 out 87"), pointer);
        const wxRect box = plot->HoverBox();
        EXPECT_FALSE(box.Intersects(legend)) << "at " << pointer.x << "," << pointer.y;
        EXPECT_FALSE(box.Contains(pointer)) << "over the pointer";
    }
}

TEST_F(PlotWindowTest, ScaleNumbersSitBesideBothAxes)
{
    std::vector<PlotTick> ticks;
    for (int step : {0, 32, 64, 96, 127})
        ticks.push_back({float(step) / 127.0f, wxString::Format("%d", step)});
    plot->SetTicks(ticks, ticks);
    PlotSeries(Diagonal(), PLOT_REFRESH);
    const wxImage img = BackBuffer();
    for (const PlotTick& tick : ticks) {
        // A tick mark below the plot area and a number under it.
        const wxPoint bottom = plot->ToPixel(tick.value, 0);
        EXPECT_TRUE(IsBlack(img, bottom.x, bottom.y + 3)) << tick.text;
        EXPECT_FALSE(DarkBox(img, wxRect(bottom.x - 12, bottom.y + 6, 24, 14)).IsEmpty())
            << "no number under " << tick.text;
        // A tick mark left of the plot area and a number beside it.
        const wxPoint left = plot->ToPixel(0, tick.value);
        EXPECT_TRUE(IsBlack(img, left.x - 3, left.y)) << tick.text;
        EXPECT_FALSE(DarkBox(img, wxRect(left.x - 30, left.y - 5, 24, 10)).IsEmpty())
            << "no number beside " << tick.text;
    }
}

TEST_F(PlotWindowTest, MarkerReadingNamesTheSeriesAndItsValues)
{
    const Series line = Diagonal();
    plot->PlotAll(TwoLabelledCurves(line, Flat(0.25f)), 0, PLOT_REFRESH);
    plot->SetMarker(63, 0.5f, 0);
    EXPECT_EQ(plot->MarkerReadout(0), "") << "no reading until a scale is given";
    const wxRect plain = plot->MarkerBox(0);
    plot->SetMarkerReadout(127);
    plot->SetMarker(93, 0, 0);
    plot->SetMarker(40, 0, 1);
    EXPECT_EQ(plot->MarkerReadout(0), "Breath: in 93, out 93");
    EXPECT_EQ(plot->MarkerReadout(1), "Bite: in 40, out 32");
    // The reading lies in the marker's box, which grew to hold it, and shows as text.
    const wxRect box = plot->MarkerBox(0);
    EXPECT_GT(box.width, plain.width + 50);
    const wxImage view = View();
    const wxImage rendered = BackBuffer();
    const auto darkIn = [&](const wxImage& img) {
        int n = 0;
        for (int y = box.GetTop(); y <= box.GetBottom(); ++y)
            for (int x = box.GetLeft(); x <= box.GetRight(); ++x)
                n += IsDark(img, x, y) && !IsColour(img, x, y, RED) ? 1 : 0;
        return n;
    };
    EXPECT_GT(darkIn(view), darkIn(rendered) + 30) << "no text beside the marker";
    EXPECT_TRUE(DifferencesWithin(rendered, view, {plot->MarkerBox(0), plot->MarkerBox(1)}));
}

// A marker's reading never covers a curve and never leaves the plot area (it used to reach past
// the right edge near the top of a curve); where the curves leave no room, it goes on a line of
// its own above the plot area.
TEST_F(PlotWindowTest, MarkerReadingsKeepClearOfTheCurves)
{
    const Series diagonal = Diagonal();
    const Series falling = Curve([](float x) { return 1 - x; });
    const Series steep = Curve([](float x) { return std::pow(x, 0.3f); });
    const Series shallow = Curve([](float x) { return x * x * x; });
    const Series top = Flat(1.0f);
    const Series quarter = Flat(0.25f);
    // Up and down at every point: lines three pixels apart over the whole area.
    const Series zigzag =
        Curve([](float x) { return int(std::lround(x * 127)) % 2 ? 1.0f : 0.0f; });
    struct Case
    {
        const char* name;
        const Series& breath;
        const Series& bite;
        int slot;
        int point;
        bool roomInside;
    };
    const Case cases[] = {
        {"near the top right", diagonal, quarter, 0, 120, true},
        {"at the top right corner", diagonal, quarter, 0, 127, true},
        {"at the bottom left corner", diagonal, quarter, 0, 0, true},
        {"on a flat curve at the top", top, diagonal, 0, 127, true},
        {"bite under the breath curve", diagonal, quarter, 1, 100, true},
        {"where two curves cross", diagonal, falling, 0, 64, true},
        {"between a steep and a shallow curve", steep, shallow, 0, 40, true},
        {"on the shallow one", steep, shallow, 1, 90, true},
        {"no room anywhere", zigzag, quarter, 0, 64, false},
    };
    plot->SetMarkerReadout(127);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plot->PlotAll(TwoLabelledCurves(c.breath, c.bite), 0, PLOT_REFRESH);
        plot->HideMarker(1 - c.slot);
        plot->SetMarker(c.point, 0, c.slot);
        const wxRect box = plot->MarkerReadoutBox(c.slot);
        ASSERT_FALSE(box.IsEmpty());
        EXPECT_GE(box.GetLeft(), Left());
        EXPECT_LE(box.GetRight(), Right()) << "past the right edge";
        if (c.roomInside) {
            EXPECT_GT(box.GetTop(), Top());
            EXPECT_LT(box.GetBottom(), Bottom());
        } else {
            EXPECT_LT(box.GetBottom(), Top()) << "a line of its own above the plot area";
        }
        // Not one pixel of a curve under the reading's patch.
        const wxImage rendered = BackBuffer();
        int covered = 0;
        for (int y = box.GetTop(); y <= box.GetBottom(); ++y)
            for (int x = box.GetLeft(); x <= box.GetRight(); ++x)
                covered += IsColour(rendered, x, y, RED) || IsColour(rendered, x, y, GREEN);
        EXPECT_EQ(0, covered) << "box " << box.x << "," << box.y << " " << box.width << "x"
                              << box.height;
        // The marker's box holds the reading, so that a move repaints it.
        EXPECT_TRUE(plot->MarkerBox(c.slot).Contains(box));
        // And the reading is shown there.
        const wxImage view = View();
        int text = 0;
        for (int y = box.GetTop(); y <= box.GetBottom(); ++y)
            for (int x = box.GetLeft(); x <= box.GetRight(); ++x)
                text += IsDark(view, x, y) && !IsDark(rendered, x, y);
        EXPECT_GT(text, 30) << "no reading drawn";
    }
}

TEST_F(PlotWindowTest, OnALightDesktopThePlotIsBlackOnWhite)
{
    // The theme's colours, which the plot follows, are the plain plot's on a light desktop.
    EXPECT_EQ(plot->BackgroundColourOfTheme(), *wxWHITE);
    EXPECT_EQ(plot->TextColourOfTheme(), *wxBLACK);
}

} // namespace
