// Where the main window comes back: its place and size kept, and moved or shrunk only as far as
// it takes to lie wholly within a screen's work area, its frame included.
#include "ui/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

const FrameExtents OPENBOX{1, 1, 20, 5}; // borders and title bar of openbox's default theme
const std::vector<ScreenRect> ONE_SCREEN{{0, 0, 1920, 1200}};
// A screen with a 30-pixel panel at its top, and a second screen to its right.
const std::vector<ScreenRect> TWO_SCREENS{{0, 30, 1920, 1170}, {1920, 0, 1280, 1024}};
const WindowPlace MINIMUM{0, 0, 660, 580};

struct Case
{
    const char* what;
    WindowPlace stored;
    FrameExtents frame;
    std::vector<ScreenRect> areas;
    WindowPlace expected;
};

TEST(WindowPlacementTest, KeepsThePlaceWhereItFitsAndMovesOrShrinksOnlyAsFarAsItMust)
{
    const Case cases[] = {
        {"fits: stays", {300, 200, 1000, 700}, OPENBOX, ONE_SCREEN, {300, 200, 1000, 700}},
        // The frame's bottom border counts: 607 + 20 + 593 + 5 would end 25 pixels below 1200.
        {"bottom off the screen", {660, 607, 1000, 593}, OPENBOX, ONE_SCREEN,
         {660, 582, 1000, 593}},
        {"right off the screen", {1500, 100, 1000, 700}, OPENBOX, ONE_SCREEN,
         {918, 100, 1000, 700}},
        {"above and left of the screen", {-50, -10, 800, 600}, OPENBOX, ONE_SCREEN,
         {0, 0, 800, 600}},
        {"too big: shrinks to the area", {0, 0, 3000, 2000}, OPENBOX, ONE_SCREEN,
         {0, 0, 1918, 1175}},
        {"too small for the layout: grows", {100, 100, 400, 300}, OPENBOX, ONE_SCREEN,
         {100, 100, 660, 580}},
        {"under the panel", {100, 0, 800, 600}, OPENBOX, TWO_SCREENS, {100, 30, 800, 600}},
        {"mostly on the second screen: kept there", {2500, 100, 800, 600}, OPENBOX,
         TWO_SCREENS, {2398, 100, 800, 600}},
        {"on a screen that is gone: the primary one", {5000, 3000, 800, 600}, OPENBOX,
         TWO_SCREENS, {1118, 575, 800, 600}},
        {"no frame (no window manager)", {660, 607, 1000, 593}, FrameExtents(), ONE_SCREEN,
         {660, 607, 1000, 593}},
        {"no screens known: as stored", {-500, 9000, 800, 600}, OPENBOX, {},
         {-500, 9000, 800, 600}},
    };
    for (const Case& c : cases) {
        const WindowPlace got = KeepOnScreen(c.stored, MINIMUM, c.frame, c.areas);
        EXPECT_EQ(got.x, c.expected.x) << c.what;
        EXPECT_EQ(got.y, c.expected.y) << c.what;
        EXPECT_EQ(got.width, c.expected.width) << c.what;
        EXPECT_EQ(got.height, c.expected.height) << c.what;
    }
}

// A layout larger than the screen cannot shrink below its smallest size: the window's corner
// stays on the screen, so that its title bar can be reached.
TEST(WindowPlacementTest, ALayoutLargerThanTheScreenKeepsItsCornerOnIt)
{
    const WindowPlace got =
        KeepOnScreen({400, 300, 1200, 900}, {0, 0, 1100, 800}, OPENBOX, {{0, 0, 1024, 768}});
    EXPECT_EQ(got.width, 1100);
    EXPECT_EQ(got.height, 800);
    EXPECT_EQ(got.x, 0);
    EXPECT_EQ(got.y, 0);
}

} // namespace
