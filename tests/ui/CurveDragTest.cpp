// The curve's handles on the main window's plot, driven with mouse and key events: a drag is one
// undo step and is heard while it moves (paced uploads, the last with the released curve) while
// the fields follow it, Escape and another window taking the keyboard put the settings back (and
// send them again when the drag was heard), a double click resets, the hover text reads the
// selected sensor. The tests named Real use the display's own pointer and keyboard.
#include "../link/frame/FrameFixture.h"

#include "model/SettingUnits.h"
#include "plot/CurveHandles.h"
#include "plot/tfPlot.h"
#include "support/GuiTestUtil.h"

#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

// What one upload of both sensors sends.
constexpr size_t UPLOAD_MESSAGES = 530;

class CurveDragTest : public FrameTest
{
protected:
    void Open()
    {
        BuildWith(BITE_CONTROLLER);
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return plot()->GetPlotWidth() > 200; }, 5s));
        // The start-up upload, which the fixture held back: nothing is due from here on.
        ASSERT_TRUE(frame->UploadSettings());
        midi.sessions.clear();
    }

    tfPlot* plot() { return probe().plot(); }
    Session& session() { return probe().session(); }

    SensorSettings SettingsOf(int s)
    {
        SensorSettings settings{};
        for (int k = 0; k < SETTING_COUNT; ++k)
            settings[k] = session().Setting(s, k);
        return settings;
    }

    wxPoint HandlePixel(int s, CurveHandle handle)
    {
        const HandlePoint p = HandlePoints(SettingsOf(s))[int(handle)];
        return plot()->ToPixel(p.x, p.y);
    }

    void Mouse(wxEventType type, const wxPoint& at, bool shift = false)
    {
        wxMouseEvent event(type);
        event.SetPosition(at);
        event.SetShiftDown(shift);
        event.SetLeftDown(type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION);
        event.SetEventObject(plot());
        plot()->GetEventHandler()->ProcessEvent(event);
    }

    void PressEscape()
    {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(key);
    }

    size_t Uploads() { return midi.allSent().size() / UPLOAD_MESSAGES; }
    // Waits until nothing is due any more and the pace has passed, so no upload is left to come.
    void Settle()
    {
        ASSERT_TRUE(PumpUntil([&] { return !session().UploadDue(); }, 3s)) << "never sent";
        PumpFor(2 * UPLOAD_PACE);
    }
    // The last upload is the one the window's settings make now: sending them again sends the
    // same bytes.
    void ExpectLastUploadIsWhatTheWindowShows()
    {
        const auto sent = midi.allSent();
        ASSERT_GE(sent.size(), UPLOAD_MESSAGES);
        const std::vector<std::vector<unsigned char>> last(sent.end() - UPLOAD_MESSAGES,
                                                           sent.end());
        midi.sessions.clear();
        ASSERT_TRUE(frame->UploadSettings());
        EXPECT_EQ(midi.allSent(), last) << "the last upload is not what the window shows";
    }

    std::string Label(int id)
    {
        frame->GetMenuBar()->UpdateMenus();
        return frame->GetMenuBar()->FindItem(id)->GetItemLabel().utf8_string();
    }
    bool CanUndo()
    {
        frame->GetMenuBar()->UpdateMenus();
        return frame->GetMenuBar()->FindItem(wxID_UNDO)->IsEnabled();
    }

    // The value fields show what the session holds.
    void ExpectFieldsShow(int s)
    {
        for (int k = 0; k < SETTING_COUNT; ++k)
            EXPECT_EQ(probe().field(s, k)->GetValue().utf8_string(),
                      FormatSetting(k, session().Setting(s, k)))
                << SETTING_WORDS[k];
    }
};

} // namespace

TEST_F(CurveDragTest, DragIsOneUndoStepAndIsHeardWhileItMovesWhileTheFieldsFollow)
{
    Open();
    const wxPoint start = HandlePixel(0, CurveHandle::Lower);
    Mouse(wxEVT_LEFT_DOWN, start);
    int lastSensorMin = 0;
    for (int step = 1; step <= 4; ++step) {
        const size_t uploads = Uploads();
        Mouse(wxEVT_MOTION, start + wxPoint(8 * step, -5 * step));
        const int sensorMin = session().Setting(0, SETTING_SENSOR_MIN);
        EXPECT_GT(sensorMin, lastSensorMin) << "motion " << step;
        lastSensorMin = sensorMin;
        EXPECT_GT(session().Setting(0, SETTING_MIDI_MIN), 0);
        EXPECT_EQ(probe().slider(0, SETTING_SENSOR_MIN)->GetValue(), sensorMin);
        ExpectFieldsShow(0);
        // The handle went with the pointer.
        EXPECT_NEAR(HandlePixel(0, CurveHandle::Lower).x, start.x + 8 * step, 3);
        // Heard with the button still down, within the pace.
        EXPECT_TRUE(PumpUntil([&] { return Uploads() > uploads; }, 3s)) << "motion " << step;
        EXPECT_TRUE(session().GestureOpen());
    }
    EXPECT_EQ(midi.allSent().size() % UPLOAD_MESSAGES, 0u) << "a partial upload";

    Mouse(wxEVT_LEFT_UP, start + wxPoint(32, -20));
    const SensorSettings dragged = SettingsOf(0);
    Settle();
    EXPECT_EQ(Uploads(), 4u) << "one upload per motion heard, none for the release";
    EXPECT_EQ(session().Holds(), ControllerHolds::WindowSettings);
    ExpectLastUploadIsWhatTheWindowShows();

    EXPECT_EQ(Label(wxID_UNDO), "&Undo Drag Sensor Min, MIDI Min (Breath)\tCtrl+Z");
    probe().menu(wxID_UNDO);
    EXPECT_EQ(session().Setting(0, SETTING_SENSOR_MIN), SETTING_DEFAULTS[SETTING_SENSOR_MIN]);
    EXPECT_EQ(session().Setting(0, SETTING_MIDI_MIN), SETTING_DEFAULTS[SETTING_MIDI_MIN]);
    EXPECT_FALSE(CanUndo()) << "the drag was more than one step";
    probe().menu(wxID_REDO);
    EXPECT_EQ(SettingsOf(0), dragged);
}

TEST_F(CurveDragTest, EscapeOrAnotherWindowTakesTheDragBack)
{
    Open();
    for (const bool heard : {false, true})
        for (const bool escape : {true, false}) {
            SCOPED_TRACE(escape ? "Escape" : "focus lost");
            SCOPED_TRACE(heard ? "after the drag was heard" : "before anything was sent");
            midi.sessions.clear();
            const SensorSettings before = SettingsOf(0);
            const wxPoint start = HandlePixel(0, CurveHandle::Upper);
            Mouse(wxEVT_LEFT_DOWN, start);
            Mouse(wxEVT_MOTION, start + wxPoint(-40, 30));
            ASSERT_NE(SettingsOf(0), before);
            if (heard) {
                ASSERT_TRUE(PumpUntil([&] { return Uploads() == 1; }, 3s));
            }
            if (escape) {
                PressEscape();
            } else {
                // What the toolkit sends when another window takes the keyboard.
                wxFocusEvent lost(wxEVT_KILL_FOCUS, plot()->GetId());
                lost.SetEventObject(plot());
                plot()->GetEventHandler()->ProcessEvent(lost);
            }
            EXPECT_EQ(SettingsOf(0), before);
            ExpectFieldsShow(0);
            // The rest of the gesture moves nothing, and nothing is left to undo.
            Mouse(wxEVT_MOTION, start + wxPoint(-60, 40));
            Mouse(wxEVT_LEFT_UP, start + wxPoint(-60, 40));
            EXPECT_EQ(SettingsOf(0), before);
            EXPECT_FALSE(CanUndo());
            // A drag nobody heard leaves nothing to send; one that was heard sends the settings
            // of the press back.
            EXPECT_EQ(heard, session().UploadDue());
            Settle();
            EXPECT_EQ(Uploads(), heard ? 2u : 0u);
            if (heard)
                ExpectLastUploadIsWhatTheWindowShows();
        }
}

// The status bar says what the controller holds while a handle is held: "sending…" only while a
// change waits for its upload, and what was sent once it went, the button still down.
TEST_F(CurveDragTest, StatusWhileAHandleIsHeldIsWhatWasSent)
{
    Open();
    ASSERT_TRUE(frame->UploadSettings());
    auto status = [&] {
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return frame->GetStatusBar()->GetStatusText(1).utf8_string();
    };
    const std::string holds = "Breath Controller 3.1 \u2014 holds these settings";
    const std::string sending = "Breath Controller 3.1 \u2014 sending\u2026";
    ASSERT_EQ(status(), holds);
    const wxPoint start = HandlePixel(0, CurveHandle::Upper);
    Mouse(wxEVT_LEFT_DOWN, start);
    PumpFor(3 * UPLOAD_PACE);
    EXPECT_EQ(status(), holds) << "held without a move, nothing is on its way";
    const size_t before = Uploads();
    Mouse(wxEVT_MOTION, start + wxPoint(-20, 20));
    EXPECT_TRUE(session().UploadDue());
    EXPECT_EQ(status(), sending);
    ASSERT_TRUE(PumpUntil([&] { return Uploads() > before && !session().UploadDue(); }, 3s));
    EXPECT_TRUE(session().GestureOpen());
    EXPECT_EQ(status(), holds) << "the drag so far reached it";
    Mouse(wxEVT_LEFT_UP, start + wxPoint(-20, 20));
    Settle();
    EXPECT_EQ(status(), holds);
}

TEST_F(CurveDragTest, UndoDuringADragTakesBackTheDragSoFar)
{
    Open();
    const SensorSettings before = SettingsOf(0);
    const wxPoint start = HandlePixel(0, CurveHandle::Middle);
    Mouse(wxEVT_LEFT_DOWN, start);
    Mouse(wxEVT_MOTION, start + wxPoint(0, -30));
    ASSERT_NE(SettingsOf(0), before);
    probe().menu(wxID_UNDO); // Ctrl+Z with the button still down
    EXPECT_EQ(SettingsOf(0), before);
    EXPECT_EQ(Label(wxID_REDO), "&Redo Drag Bending (Breath)\tCtrl+Shift+Z");
    Mouse(wxEVT_MOTION, start + wxPoint(0, -60));
    Mouse(wxEVT_LEFT_UP, start + wxPoint(0, -60));
    EXPECT_EQ(SettingsOf(0), before) << "the pointer moved the curve after the undo";
}

TEST_F(CurveDragTest, DoubleClickResetsTheHandlesSettings)
{
    Open();
    FrameProbe p = probe();
    p.moveSlider(0, SETTING_SENSOR_MIN, 300);
    p.moveSlider(0, SETTING_MIDI_MIN, 200);
    p.moveSlider(0, SETTING_BENDING, 700);
    p.moveSlider(0, SETTING_SYMMETRY, 800);

    struct Case
    {
        CurveHandle handle;
        bool shift;
        std::vector<int> reset;
        const char* step;
    };
    const Case cases[] = {
        {CurveHandle::Lower,
         false,
         {SETTING_SENSOR_MIN, SETTING_MIDI_MIN},
         "&Undo Reset Sensor Min, MIDI Min (Breath)\tCtrl+Z"},
        {CurveHandle::Middle, true, {SETTING_SYMMETRY}, "&Undo Reset Symmetry (Breath)\tCtrl+Z"},
        {CurveHandle::Middle, false, {SETTING_BENDING}, "&Undo Reset Bending (Breath)\tCtrl+Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SensorSettings expected = SettingsOf(0);
        for (int k : c.reset)
            expected[k] = SETTING_DEFAULTS[k];
        // The toolkit's order: press, release, (press,) double click, release.
        const wxPoint at = HandlePixel(0, c.handle);
        Mouse(wxEVT_LEFT_DOWN, at, c.shift);
        Mouse(wxEVT_LEFT_UP, at, c.shift);
        Mouse(wxEVT_LEFT_DOWN, at, c.shift);
        Mouse(wxEVT_LEFT_DCLICK, at, c.shift);
        Mouse(wxEVT_LEFT_UP, at, c.shift);
        EXPECT_EQ(SettingsOf(0), expected);
        ExpectFieldsShow(0);
        EXPECT_EQ(Label(wxID_UNDO), c.step);
        EXPECT_TRUE(probe().uploadTimer().IsRunning());
    }
    // Beside every handle a double click does nothing.
    const SensorSettings before = SettingsOf(0);
    const wxPoint away = plot()->ToPixel(0.5f, 0.9f);
    ASSERT_FALSE(HandleAt(plot()->GetGeometry(), before, away.x, away.y));
    Mouse(wxEVT_LEFT_DCLICK, away);
    EXPECT_EQ(SettingsOf(0), before);
}

// The handles and the hover text belong to the sensor whose page is selected.
TEST_F(CurveDragTest, HandlesAndHoverFollowTheSelectedSensor)
{
    Open();
    FrameProbe p = probe();
    p.moveSlider(1, SETTING_BENDING, 800);
    p.moveSlider(1, SETTING_MIDI_MAX, 700);

    Mouse(wxEVT_ENTER_WINDOW, wxPoint(1, 1));
    EXPECT_TRUE(plot()->AreHandlesShown());
    for (const int s : {0, 1}) {
        SCOPED_TRACE(SENSOR_WORDS[s]);
        p.notebook()->SetSelection(size_t(s));
        ASSERT_EQ(plot()->GetHandleCount(), CURVE_HANDLE_COUNT);
        for (CurveHandle h : {CurveHandle::Lower, CurveHandle::Upper, CurveHandle::Middle})
            EXPECT_EQ(plot()->HandleBox(int(h)).GetPosition() + wxPoint(4, 4), HandlePixel(s, h));

        // Over a handle the pointer takes another shape; beside them it is the plain one.
        Mouse(wxEVT_MOTION, HandlePixel(s, CurveHandle::Upper) + wxPoint(2, 2));
        EXPECT_TRUE(plot()->GetCursor().IsOk());
        const wxPoint at = plot()->ToPixel(40 / 127.0f, 0.8f);
        Mouse(wxEVT_MOTION, at);
        EXPECT_FALSE(plot()->GetCursor().IsOk());
        EXPECT_EQ(plot()->GetHoverText().utf8_string(),
                  "in 40 \u2192 out " + std::to_string(p.outputTable(s)[40]));
        EXPECT_TRUE(plot()->HoverBox().Intersects(wxRect(at, wxSize(1, 1)).Inflate(40)));
    }
    ASSERT_NE(p.outputTable(0)[40], p.outputTable(1)[40]) << "the sensors cannot be told apart";

    // A drag on the bite page moves the bite sensor's curve only.
    const SensorSettings breath = SettingsOf(0);
    const wxPoint middle = HandlePixel(1, CurveHandle::Middle);
    Mouse(wxEVT_LEFT_DOWN, middle);
    Mouse(wxEVT_MOTION, middle + wxPoint(0, -30));
    Mouse(wxEVT_LEFT_UP, middle + wxPoint(0, -30));
    EXPECT_NE(session().Setting(1, SETTING_BENDING), 800);
    EXPECT_EQ(SettingsOf(0), breath);
    EXPECT_EQ(Label(wxID_UNDO), "&Undo Drag Bending (Bite)\tCtrl+Z");

    Mouse(wxEVT_LEAVE_WINDOW, wxPoint(-5, -5));
    EXPECT_FALSE(plot()->AreHandlesShown());
    EXPECT_TRUE(plot()->GetHoverText().empty());
}

// The display's own pointer: the toolkit's capture, motion and release events in its order.
TEST_F(CurveDragTest, RealMouseDragMovesTheCurveAsOneStep)
{
    Open();
    frame->Raise();
    PumpFor(100ms);
    const wxPoint start = plot()->ClientToScreen(HandlePixel(0, CurveHandle::Upper));
    wxUIActionSimulator mouse;
    mouse.MouseMove(start);
    ASSERT_TRUE(PumpUntil([&] { return plot()->AreHandlesShown(); }, 3s)) << "no handles shown";
    mouse.MouseDown();
    PumpFor(50ms);
    for (int d = 6; d <= 48; d += 6) {
        mouse.MouseMove(start + wxPoint(-d, d));
        PumpFor(30ms);
    }
    EXPECT_TRUE(PumpUntil([&] { return Uploads() >= 1; }, 3s)) << "nothing heard during the drag";
    EXPECT_TRUE(session().GestureOpen());
    mouse.MouseUp();
    ASSERT_TRUE(PumpUntil([&] { return CanUndo(); }, 3s)) << "the release did not end the drag";
    EXPECT_LT(session().Setting(0, SETTING_SENSOR_MAX), 1000);
    EXPECT_LT(session().Setting(0, SETTING_MIDI_MAX), 1000);
    EXPECT_EQ(Label(wxID_UNDO), "&Undo Drag Sensor Max, MIDI Max (Breath)\tCtrl+Z");
    Settle();
    ExpectLastUploadIsWhatTheWindowShows();
}

// Escape pressed on the display's keyboard while the button is still down: the curve goes back,
// the release keeps nothing, and the controller, which heard the drag, gets the curve of the
// press back.
TEST_F(CurveDragTest, RealEscapeDuringADragPutsTheCurveBack)
{
    Open();
    frame->Raise();
    PumpFor(100ms);
    const SensorSettings before = SettingsOf(0);
    const wxPoint start = plot()->ClientToScreen(HandlePixel(0, CurveHandle::Lower));
    wxUIActionSimulator input;
    input.MouseMove(start);
    ASSERT_TRUE(PumpUntil([&] { return plot()->AreHandlesShown(); }, 3s)) << "no handles shown";
    input.MouseDown();
    for (int d = 6; d <= 36; d += 6) {
        input.MouseMove(start + wxPoint(d, -d));
        PumpFor(30ms);
    }
    ASSERT_TRUE(PumpUntil([&] { return SettingsOf(0) != before; }, 3s)) << "the drag moved nothing";
    input.Char(WXK_ESCAPE);
    EXPECT_TRUE(PumpUntil([&] { return SettingsOf(0) == before; }, 3s))
        << "Escape left Sensor Min at " << session().Setting(0, SETTING_SENSOR_MIN);
    input.MouseMove(start + wxPoint(48, -48));
    PumpFor(30ms);
    input.MouseUp();
    Settle();
    EXPECT_EQ(SettingsOf(0), before) << "the release kept the drag";
    ExpectFieldsShow(0);
    EXPECT_FALSE(CanUndo());
    EXPECT_FALSE(session().GestureOpen());
    ASSERT_GE(Uploads(), 2u) << "the drag was not heard, or not taken back";
    ExpectLastUploadIsWhatTheWindowShows();
}
