// A curve handle dragged with the display's own pointer on the real main window, which programs
// the virtual controller over the test JACK server: the curve moves, the controller receives
// uploads while the drag goes on (at the pace of a burst), the last one the released curve, and
// the drag is one undo step.
#include "VirtualController.h"

#include "model/ResponseCurve.h"
#include "plot/CurveHandles.h"
#include "plot/tfPlot.h"
#include "support/FrameProbe.h"
#include "support/GuiTestUtil.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace e2e;

namespace {

std::string UniqueName()
{
    char name[64];
    std::snprintf(name, sizeof name, "Breath Controller 3.1-17%04X01",
                  static_cast<unsigned>(::getpid()) & 0xFFFF);
    return name;
}

// Upload events of `sensor` among the controller's lines.
std::vector<ControllerLine> UploadsOf(const VirtualControllerProcess& vc, int sensor)
{
    std::vector<ControllerLine> found;
    for (const ControllerLine& line : vc.linesOf("upload"))
        if (const vctrl::JsonValue* s = line.json.find("sensor"); s && s->asInt() == sensor)
            found.push_back(line);
    return found;
}

std::string Problems(const VirtualControllerProcess& vc)
{
    std::string text;
    for (const char* event : {"violation", "error"})
        for (const ControllerLine& line : vc.linesOf(event))
            text += line.text + "\n";
    return text;
}

} // namespace

class CurveDragEndToEnd : public testing::Test
{
protected:
    std::unique_ptr<VirtualControllerProcess> vc;
    MidiMainFrame* frame = nullptr;
    std::string name = UniqueName();

    void SetUp() override
    {
        // The controller's side and the window's speak over the test's JACK server.
        setenv("MVL_MIDI_API", "jack", 1);
        std::string why;
        ASSERT_TRUE(JackServerAnswers(why)) << why;
        vc = std::make_unique<VirtualControllerProcess>(
            std::vector<std::string>{"--api", "jack", "--name", name});
        std::string error;
        ASSERT_TRUE(vc->waitReady(error)) << error;

        wxTheApp->SetAppName(APP_INTERNAL_NAME);
        wxTheApp->SetExitOnFrameDelete(false);
        const char* dir = std::getenv("XDG_CONFIG_HOME");
        const std::string config = std::string(dir ? dir : ".") + "/" + APP_INTERNAL_NAME + ".conf";
        std::remove(config.c_str());
        {
            wxFileConfig file(wxEmptyString, wxEmptyString, config, wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE);
            file.Write("MIDI Device", wxString::FromUTF8(name));
            ASSERT_TRUE(file.Flush());
        }
        frame = new MidiMainFrame(APP_TITLE);
    }

    void TearDown() override
    {
        if (frame) {
            MidiMainFrame* doomed = frame;
            frame = nullptr;
            doomed->Destroy();
            PumpUntil(
                [doomed] {
                    wxTheApp->ProcessIdle();
                    return !wxTheApp->IsScheduledForDestruction(doomed);
                },
                std::chrono::seconds(5));
        }
        if (HasFailure() && vc)
            std::fprintf(stderr, "controller said:\n%s", Problems(*vc).c_str());
    }

    FrameProbe probe() { return FrameProbe{*frame}; }
};

TEST_F(CurveDragEndToEnd, RealMouseDragIsHeardWhileItMovesAndEndsOnTheReleasedCurve)
{
    frame->Show();
    frame->Raise();
    tfPlot* plot = probe().plot();
    Session& session = probe().session();
    // The start-up upload: both sensors once.
    ASSERT_TRUE(PumpUntil([&] { return session.Holds() == ControllerHolds::WindowSettings; }, 10s))
        << Problems(*vc);
    ASSERT_TRUE(vc->waitFor("upload", 5s));
    ASSERT_TRUE(vc->waitFor("upload", 5s));
    ASSERT_TRUE(
        PumpUntil([&] { return plot->IsShownOnScreen() && plot->GetPlotWidth() > 200; }, 5s));
    PumpFor(200ms);
    vc->collectFor(100ms);
    const size_t before = UploadsOf(*vc, 0).size();
    ASSERT_EQ(before, 1u);

    // The middle handle taken and dragged down for several paces: a stronger bend. The pointer
    // comes in from outside so that the plot sees it arrive.
    SensorSettings settings{};
    for (int k = 0; k < SETTING_COUNT; ++k)
        settings[k] = session.Setting(0, k);
    const HandlePoint middle = HandlePoints(settings)[int(CurveHandle::Middle)];
    const wxPoint start = plot->ClientToScreen(plot->ToPixel(middle.x, middle.y));
    wxUIActionSimulator mouse;
    mouse.MouseMove(start + wxPoint(-40, -40));
    PumpFor(50ms);
    mouse.MouseMove(start);
    ASSERT_TRUE(PumpUntil([&] { return plot->AreHandlesShown(); }, 3s)) << "no handles shown";
    mouse.MouseDown();
    PumpFor(50ms);
    for (int dy = 5; dy <= 60; dy += 5) {
        mouse.MouseMove(start + wxPoint(0, dy));
        PumpFor(60ms);
    }
    EXPECT_GT(session.Setting(0, SETTING_BENDING), 500) << "the curve did not follow the drag";
    EXPECT_TRUE(session.GestureOpen());
    vc->collectFor(50ms);
    const size_t duringDrag = UploadsOf(*vc, 0).size() - before;
    EXPECT_GE(duringDrag, 2u) << "the drag was not heard while it moved";
    mouse.MouseUp();
    ASSERT_TRUE(PumpUntil([&] { return !session.GestureOpen(); }, 3s)) << "the drag did not end";

    // Whatever the drag still owed is sent; then nothing more.
    ASSERT_TRUE(PumpUntil([&] { return session.Holds() == ControllerHolds::WindowSettings; }, 5s))
        << Problems(*vc);
    PumpFor(4 * UPLOAD_PACE);
    vc->collectFor(500ms);
    const std::vector<ControllerLine> uploads = UploadsOf(*vc, 0);
    ASSERT_GE(uploads.size(), before + duringDrag);
    EXPECT_LE(uploads.size(), before + duringDrag + 1) << "more than the release owed";
    EXPECT_EQ(UploadsOf(*vc, 1).size(), uploads.size()) << "each upload carries both sensors";
    // One undo step for the whole drag.
    ASSERT_TRUE(session.CanUndo());
    EXPECT_EQ(session.History().UndoName(), "Drag Bending (Breath)");

    // What arrived last is the released curve, which is no longer the straight line.
    const int bending = session.Setting(0, SETTING_BENDING);
    int table[CURVE_POINTS];
    FillOutputTable(ComputeResponseCurve(bending, 500, 0, 1000, 0, 1000), table);
    const vctrl::JsonValue* got = uploads.back().json.find("table");
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->items.size(), size_t(CURVE_POINTS));
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(got->items[size_t(i)].asInt(), table[i]) << "table entry " << i;
    EXPECT_NE(table[32], 32);
    EXPECT_TRUE(Problems(*vc).empty()) << Problems(*vc);
    PresetData taken = session.Undo();
    EXPECT_FALSE(session.CanUndo()) << "the drag was more than one step";
    EXPECT_EQ(taken.settings[0][SETTING_BENDING], 500);
}
