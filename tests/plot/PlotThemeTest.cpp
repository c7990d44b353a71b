// The plot on a dark desktop theme (GTK's Adwaita in its dark variant): background,
// frame, grid, text and markers take the theme's colours, so the plot is no white block.
#include "plot/tfPlot.h"
#include "support/GuiTestUtil.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The theme is chosen before the toolkit starts, which reads it once.
const int darkTheme = setenv("GTK_THEME", "Adwaita:dark", 1);

int Brightness(const wxColour& c)
{
    return (c.Red() + c.Green() + c.Blue()) / 3;
}

wxColour Pixel(const wxImage& img, int x, int y)
{
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

TEST(PlotTheme, DarkThemeGivesADarkPlotInTheThemesColours)
{
    ASSERT_EQ(darkTheme, 0) << "GTK_THEME could not be set";

    auto* frame = new wxFrame(nullptr, wxID_ANY, "theme test");
    auto* plot = new tfPlot(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Sensitivity");
    plot->SetXRange(0, 1);
    plot->SetYRange(0, 1);
    plot->SetGridSteps(0.1f, 0.1f);
    frame->SetClientSize(500, 500);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return plot->GetMarginX() > 0; }));

    const wxColour background = plot->BackgroundColourOfTheme();
    const wxColour text = plot->TextColourOfTheme();
    ASSERT_LT(Brightness(background), 100) << "the theme's window colour is not dark";
    ASSERT_GT(Brightness(text), 180) << "the theme's text colour is not light";

    std::vector<float> x, y;
    for (int i = 0; i < 128; ++i) {
        x.push_back(float(i) / 127.0f);
        y.push_back(float(i) / 127.0f);
    }
    plot->Plot(x.data(), y.data(), 128, PLOT_REFRESH, wxColour(255, 0, 0), 2, wxPENSTYLE_SOLID);
    plot->SetMarker(100, 0, 0);
    const wxImage img = plot->GetBackBuffer().ConvertToImage();
    const int left = plot->GetMarginX();
    const int top = plot->GetMarginY();
    const int right = left + plot->GetPlotWidth();
    const int bottom = top + plot->GetPlotHeight();

    // Margins and the plot area between grid lines: the theme's background.
    EXPECT_EQ(Pixel(img, 3, 3 + top / 2), background);
    EXPECT_EQ(Pixel(img, right + 2, (top + bottom) / 2), background);
    const int cellX = left + plot->GetPlotWidth() / 20;
    EXPECT_EQ(Pixel(img, cellX, bottom - 3), background);
    // The frame of the plot area and the major grid lines: the theme's text colour.
    EXPECT_EQ(Pixel(img, left, (top + bottom) / 2 + 3), text);
    EXPECT_EQ(Pixel(img, cellX, top), text);
    // Most of the plot is the dark background: no white block.
    int dark = 0;
    for (int py = 0; py < img.GetHeight(); ++py)
        for (int px = 0; px < img.GetWidth(); ++px)
            dark += Pixel(img, px, py) == background ? 1 : 0;
    EXPECT_GT(dark, img.GetWidth() * img.GetHeight() * 3 / 4);
    // Text is drawn in the theme's light colour: the title's pixels are bright.
    int bright = 0;
    for (int py = 0; py < top; ++py)
        for (int px = left; px < right; ++px)
            bright += Brightness(Pixel(img, px, py)) > 150 ? 1 : 0;
    EXPECT_GT(bright, 10);

    // The marker's inside is the background too, not a white dot.
    wxBitmap view(plot->GetBackBuffer().GetSize(), wxBITMAP_SCREEN_DEPTH);
    {
        wxMemoryDC dc(view);
        plot->DrawView(dc, wxRegion(wxRect(view.GetSize())));
    }
    const wxPoint c = plot->ToPixel(float(plot->GetMarkerX(0)), float(plot->GetMarkerY(0)));
    EXPECT_EQ(Pixel(view.ConvertToImage(), c.x + 2, c.y - 2), background);

    frame->Destroy();
    PumpFor(10ms);
}

} // namespace
