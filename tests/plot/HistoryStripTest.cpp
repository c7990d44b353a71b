// The history strip on the test display: the traces it draws from what it is given, the held
// tone, the ends of a trace, its scales, and pausing with a click.
#include "plot/HistoryStrip.h"
#include "support/GuiTestUtil.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

const wxColour RED(255, 0, 0);
const wxColour GREEN(0, 191, 0);

bool IsColourNear(const wxImage& img, const wxPoint& p, const wxColour& c, int radius = 1)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = p.x + dx;
            const int y = p.y + dy;
            if (x < 0 || y < 0 || x >= img.GetWidth() || y >= img.GetHeight())
                continue;
            if (std::abs(img.GetRed(x, y) - c.Red()) <= 24 &&
                std::abs(img.GetGreen(x, y) - c.Green()) <= 24 &&
                std::abs(img.GetBlue(x, y) - c.Blue()) <= 24)
                return true;
        }
    return false;
}

int DarkPixels(const wxImage& img, const wxRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.GetTop()); y <= std::min(img.GetHeight() - 1, area.GetBottom());
         ++y)
        for (int x = std::max(0, area.GetLeft());
             x <= std::min(img.GetWidth() - 1, area.GetRight()); ++x)
            n += img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) < 3 * 100;
    return n;
}

HistoryTrace Trace(std::vector<HistoryPoint> points, const wxColour& colour,
                   wxPenStyle style = wxPENSTYLE_SOLID)
{
    HistoryTrace t;
    t.points = std::move(points);
    t.colour = colour;
    t.width = 2;
    t.style = style;
    return t;
}

class HistoryStripTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "history test");
        strip = new HistoryStrip(frame, wxID_ANY, 10.0);
        frame->SetClientSize(640, 160);
        frame->Show();
        ASSERT_TRUE(PumpUntil([this] { return strip->GetClientSize().x == 640; }));
    }

    void TearDown() override
    {
        frame->Destroy();
        PumpFor(10ms);
    }

    wxImage Picture() const
    {
        wxBitmap bitmap(strip->GetClientSize(), wxBITMAP_SCREEN_DEPTH);
        {
            wxMemoryDC dc(bitmap);
            strip->Draw(dc);
        }
        return bitmap.ConvertToImage();
    }

    wxPoint At(double secondsAgo, int value) const { return strip->ToPixel(secondsAgo, value); }

    wxFrame* frame = nullptr;
    HistoryStrip* strip = nullptr;
};

// Each reading holds until the next (a step, not a slope), the last one up to "0 s" during a held
// tone, and a trace that ended shows nothing from its end to its next reading.
TEST_F(HistoryStripTest, TracesStepFromReadingToReadingAndHoldTheLast)
{
    strip->SetTraces({
        Trace({{10, 20}, {6, 100}, {0, 100}}, RED),
        Trace({{9, 50}, {5, -1}, {3, 80}, {0, 80}}, GREEN),
    });
    const wxImage img = Picture();
    struct Case
    {
        const char* what;
        wxPoint at;
        const wxColour& colour;
        bool drawn;
    };
    const Case cases[] = {
        {"the first reading held until the second", At(8, 20), RED, true},
        {"no slope between them", At(8, 60), RED, false},
        {"the rise at the second reading", At(6, 60), RED, true},
        {"the held tone", At(2, 100), RED, true},
        {"the held tone up to now", At(0.05, 100), RED, true},
        {"the bite before its end", At(7, 50), GREEN, true},
        {"nothing after the end", At(4, 50), GREEN, false},
        {"nor at the next value before it came", At(4, 80), GREEN, false},
        {"the bite again after its next reading", At(1.5, 80), GREEN, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.drawn, IsColourNear(img, c.at, c.colour)) << c.what;
    // Value 127 at the top of the area and 0 at the bottom, now at the right edge.
    const wxRect area = strip->TraceArea();
    EXPECT_EQ(At(0, 127).y, area.GetTop());
    EXPECT_EQ(At(0, 0).y, area.GetBottom());
    EXPECT_EQ(At(0, 0).x, area.GetRight());
    EXPECT_EQ(At(10, 0).x, area.GetLeft());
}

// A dashed pen (the bite's) stays dashed, so that the traces are told apart as the curves are.
TEST_F(HistoryStripTest, TracesKeepTheirCurvesDash)
{
    strip->SetTraces({Trace({{10, 64}, {0, 64}}, GREEN, wxPENSTYLE_LONG_DASH)});
    const wxImage img = Picture();
    const wxRect area = strip->TraceArea();
    int green = 0;
    for (int x = area.GetLeft() + 2; x < area.GetRight() - 2; ++x)
        green += IsColourNear(img, wxPoint(x, At(0, 64).y), GREEN, 0);
    const int length = area.width - 4;
    EXPECT_GT(green, length / 3) << "the line is not drawn";
    EXPECT_LT(green, length * 9 / 10) << "the line is not dashed";
}

// The scales: numbers under the time axis at both ends ("-10 s" … "0 s") and beside the value
// axis; nothing drawn outside the trace area by the traces.
TEST_F(HistoryStripTest, ScalesShowSecondsAndSteps)
{
    const wxImage empty = Picture();
    const wxRect area = strip->TraceArea();
    const int below = area.GetBottom() + 5;
    EXPECT_GT(DarkPixels(empty, wxRect(area.GetLeft() - 20, below, 40, 14)), 10) << "no -10 s";
    EXPECT_GT(DarkPixels(empty, wxRect(area.GetRight() - 20, below, 40, 14)), 10) << "no 0 s";
    EXPECT_GT(DarkPixels(empty, wxRect(0, At(0, 64).y - 6, area.GetLeft() - 4, 12)), 5)
        << "no 64 beside the value axis";
    // A value beyond the scale stays inside the area.
    strip->SetTraces({Trace({{10, 127}, {0, 127}}, RED)});
    const wxImage full = Picture();
    for (int x = area.GetLeft(); x <= area.GetRight(); x += 7)
        EXPECT_FALSE(IsColourNear(full, wxPoint(x, area.GetTop() - 3), RED, 0)) << x;
}

// A click pauses the strip: it keeps its picture, marked "Paused", while new traces come; a
// click again shows the newest. The owner hears of each click.
TEST_F(HistoryStripTest, AClickPausesAndAnotherResumes)
{
    std::vector<int> heard;
    strip->Bind(wxEVT_HISTORY_PAUSE, [&](wxCommandEvent& e) { heard.push_back(e.IsChecked()); });
    const auto click = [&] {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetEventObject(strip);
        strip->GetEventHandler()->ProcessEvent(down);
    };
    strip->SetTraces({Trace({{10, 30}, {0, 30}}, RED)});
    const wxImage running = Picture();
    const wxRect area = strip->TraceArea();
    const wxRect corner(area.GetRight() - 80, area.GetTop(), 80, 30);

    click();
    EXPECT_TRUE(strip->IsPaused());
    strip->SetTraces({Trace({{10, 90}, {0, 90}}, RED)});
    const wxImage paused = Picture();
    EXPECT_TRUE(IsColourNear(paused, At(5, 30), RED)) << "the picture changed while paused";
    EXPECT_FALSE(IsColourNear(paused, At(5, 90), RED));
    EXPECT_GT(DarkPixels(paused, corner), DarkPixels(running, corner) + 30) << "no Paused mark";

    click();
    EXPECT_FALSE(strip->IsPaused());
    const wxImage resumed = Picture();
    EXPECT_TRUE(IsColourNear(resumed, At(5, 90), RED)) << "the newest traces after resuming";
    EXPECT_EQ(DarkPixels(resumed, corner), DarkPixels(running, corner));
    EXPECT_EQ((std::vector<int>{1, 0}), heard);
}

} // namespace
