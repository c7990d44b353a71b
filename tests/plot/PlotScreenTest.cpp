// What reaches the screen when a marker with its reading moves, read back from the X server. These
// tests run on a display of their own, so no other test's window can cover the plot.
#include "plot/tfPlot.h"
#include "support/GuiTestUtil.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

namespace {

class PlotScreenTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "plot screen test", wxPoint(0, 0));
        plot = new tfPlot(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Sensitivity");
        plot->SetXRange(0, 1);
        plot->SetYRange(0, 1);
        plot->SetGridSteps(0.1f, 0.1f);
        frame->SetClientSize(500, 500);
        frame->Show();
        ASSERT_TRUE(PumpUntil([this] { return plot->GetMarginX() > 0; }));
        for (int i = 0; i < 128; ++i) {
            x.push_back(float(i) / 127.0f);
            y.push_back(float(i) / 127.0f);
        }
    }

    void TearDown() override
    {
        frame->Destroy();
        PumpFor(10ms);
    }

    wxColour ScreenPixel(const wxPoint& p) const { return ::ScreenPixel(*plot, p); }

    // Waits, within a bounded time, until the plot's frame line is on the screen.
    void WaitUntilShown()
    {
        const wxPoint frameLine(plot->GetMarginX(), plot->GetMarginY() + 50);
        ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(frameLine) == *wxBLACK; }))
            << "the plot never reached the screen";
    }

    wxPoint MarkerCentre(int series) const
    {
        return plot->ToPixel(float(plot->GetMarkerX(series)), float(plot->GetMarkerY(series))) +
               wxPoint(series % 2, series % 2);
    }

    wxFrame* frame = nullptr;
    tfPlot* plot = nullptr;
    std::vector<float> x;
    std::vector<float> y;
};

// A reading beside the marker moves with it: painted at the new place, gone from the old.
TEST_F(PlotScreenTest, ReadingMovesWithItsMarker)
{
    if (!wxGetX11Display())
        GTEST_SKIP() << "the screen can be read back only on an X11 display";
    PlotCurve plotted;
    plotted.x = x.data();
    plotted.y = y.data();
    plotted.n = 128;
    plotted.colour = *wxRED;
    plotted.width = 2;
    plotted.label = "Breath";
    plot->PlotAll({plotted}, 0, PLOT_REFRESH);
    plot->SetMarkerReadout(127);
    WaitUntilShown();
    const wxImage rendered = plot->GetBackBuffer().ConvertToImage();

    const auto darkPixelsIn = [&](const wxRect& box, bool onScreen) {
        int n = 0;
        for (int py = box.y; py < box.GetBottom(); py += 1)
            for (int px = box.x; px < box.GetRight(); px += 2) {
                const wxColour c =
                    onScreen ? ScreenPixel(wxPoint(px, py))
                             : wxColour(rendered.GetRed(px, py), rendered.GetGreen(px, py),
                                        rendered.GetBlue(px, py));
                n += c.Red() + c.Green() + c.Blue() < 200 ? 1 : 0;
            }
        return n;
    };
    plot->SetMarker(20, 0, 0);
    const wxRect first = plot->MarkerBox(0);
    plot->SetMarker(100, 0, 0);
    const wxRect second = plot->MarkerBox(0);
    ASSERT_FALSE(first.Intersects(second));
    // The old box shows what the back buffer holds again; the new one carries text.
    EXPECT_EQ(darkPixelsIn(first, true), darkPixelsIn(first, false));
    EXPECT_GT(darkPixelsIn(second, true), darkPixelsIn(second, false));
}

} // namespace
