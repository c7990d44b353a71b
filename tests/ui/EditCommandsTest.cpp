// Undo and redo on a real main window, and the preset library's menus: what each kind of step
// records, what undoing restores and sends to the controller, the title's change mark, the bound
// of the history; the recent list, the dialogs' start folder and the starter presets.
#include "../link/frame/FrameFixture.h"

#include "model/SettingUnits.h"
#include "presets/PresetLibrary.h"
#include "presets/PresetRecord.h"
#include "presets/StarterPresets.h"
#include "session/Calibration.h"
#include "support/GuiTestUtil.h"
#include "support/PresetTestUtil.h"
#include "support/TestEnvironment.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives a main window through FrameProbe and checks what follows in its controls, menus, title,
// configuration, log and the messages its MIDI system recorded. A test first calls Build or
// BuildWith, after writing whatever configuration the window is to start with, then compares
// snapshots from Shown before and after a step. Drag and KeyStep replay toolkit events that are
// handled before they return, while the tests named Real use simulated input and must pump the
// event loop until the result appears. File dialogs are caught by FileDialogWatch, so none waits
// for an answer.
const std::string TITLE = "Morvaline MIDI Breath Controller";

std::string Std(const wxString& text)
{
    return text.utf8_string();
}

// Records the file dialogs the window opens (their folder and offered name) and cancels them.
class FileDialogWatch : public wxModalDialogHook
{
public:
    // Copies of the strings, since the dialog is gone by the time a test looks at them.
    struct Seen
    {
        std::string message, directory, filename;
    };
    // Watches from construction to destruction, so a test declares it just before the first dialog
    // it expects.
    FileDialogWatch() { Register(); }
    ~FileDialogWatch() override { Unregister(); }
    std::vector<Seen> seen;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        if (!files) {
            // Any other dialog fails the test but is still cancelled, so the run does not hang
            // waiting for an answer.
            ADD_FAILURE() << "unexpected dialog";
            return wxID_CANCEL;
        }
        // Entries stay in the order the dialogs opened; tests tell them apart by index.
        seen.push_back(
            {Std(files->GetMessage()), Std(files->GetDirectory()), Std(files->GetFilename())});
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// A free function so that the step lambdas, which are not members of the fixture, can use it too.
// The stream closes on return, so the file is complete before anybody loads it. A failed write is
// reported, and the path is returned all the same.
std::string WritePresetIn(const std::string& folder, const std::string& name,
                          const PresetData& data)
{
    const std::string path = folder + "/" + name;
    wxFileOutputStream file(path);
    EXPECT_TRUE(WritePreset(file, data));
    return path;
}

class EditCommandsTest : public FrameTest
{
protected:
    // Builds no window: a test may have to write configuration before the window reads it.
    void SetUp() override
    {
        FrameTest::SetUp();
        presets = MakeTestSubdirectory("presets");
    }

    // The settings and routing the window shows.
    PresetData Shown()
    {
        // Routing comes from the window's own state and is checked against the three boxes, so a
        // snapshot also fails when a box lags behind the state. Settings are slider positions, not
        // the values in units that the fields show. Both parts are overwritten for each sensor,
        // which lets two snapshots be compared whole.
        PresetData data = PresetData::Defaults();
        FrameProbe p = probe();
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            data.routing[s] = Routing{p.midiChannel(s), p.midiCc(s), p.midiMessage(s), p.midiTs(s)};
            EXPECT_EQ(p.combo(s, ID_MIDI_CHANNEL)->GetSelection(), p.midiChannel(s));
            EXPECT_EQ(p.combo(s, ID_MIDI_MESSAGE)->GetSelection(), p.midiMessage(s));
            EXPECT_EQ(p.combo(s, ID_MIDI_CC)->GetSelection(), p.midiCc(s));
            for (int k = 0; k < SETTING_COUNT; ++k)
                data.settings[s][k] = p.slider(s, k)->GetValue();
        }
        return data;
    }

    wxMenuItem* Item(int id) { return frame->GetMenuBar()->FindItem(id); }
    // The label as the menu shows it (accelerator and mnemonics included), after the update
    // the toolkit runs when the menu opens.
    std::string Label(int id)
    {
        // Label and enabled state may be set by update handlers; without this call the item could
        // still show what held before the last step.
        frame->GetMenuBar()->UpdateMenus();
        return Std(Item(id)->GetItemLabel());
    }
    bool Enabled(int id)
    {
        frame->GetMenuBar()->UpdateMenus();
        return Item(id)->IsEnabled();
    }
    void Undo() { probe().menu(wxID_UNDO); }
    void Redo() { probe().menu(wxID_REDO); }

    // What GTK sends while a slider is dragged to each of `values` and let go.
    void Drag(int s, int k, const std::vector<int>& values)
    {
        // For {510, 560, 620, 700} this sends four pairs of thumb-track and slider events, then
        // one release, one changed and one last slider event, all three at 700. The release is
        // what tells the window that the drag is over, so a drag must end with it to count as
        // finished.
        wxSlider* slider = probe().slider(s, k);
        // Reads the slider's value when called, so the value has to be set first. SetValue itself
        // sends no event.
        auto send = [slider](wxEventType type) {
            wxScrollEvent event(type, slider->GetId(), slider->GetValue(), wxHORIZONTAL);
            event.SetEventObject(slider);
            slider->GetEventHandler()->ProcessEvent(event);
        };
        auto moved = [slider] {
            wxCommandEvent event(wxEVT_SLIDER, slider->GetId());
            event.SetEventObject(slider);
            event.SetInt(slider->GetValue());
            slider->GetEventHandler()->ProcessEvent(event);
        };
        for (int value : values) {
            slider->SetValue(value);
            send(wxEVT_SCROLL_THUMBTRACK);
            moved();
        }
        send(wxEVT_SCROLL_THUMBRELEASE);
        send(wxEVT_SCROLL_CHANGED);
        moved();
    }

    // One press of an arrow key on a slider, as GTK reports it.
    void KeyStep(int s, int k, int delta)
    {
        wxSlider* slider = probe().slider(s, k);
        slider->SetValue(slider->GetValue() + delta);
        // An increase is reported as "line down" and a decrease as "line up". No thumb-track or
        // release event is sent, which is what sets a key press apart from a drag.
        for (wxEventType type :
             {delta > 0 ? wxEVT_SCROLL_LINEDOWN : wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_CHANGED}) {
            wxScrollEvent event(type, slider->GetId(), slider->GetValue(), wxHORIZONTAL);
            event.SetEventObject(slider);
            slider->GetEventHandler()->ProcessEvent(event);
        }
        wxCommandEvent event(wxEVT_SLIDER, slider->GetId());
        event.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(event);
    }

    std::string WritePresetFile(const std::string& name, const PresetData& data)
    {
        return WritePresetIn(presets, name, data);
    }

    // Finds the submenu by its text in the first menu and returns its labels in menu order,
    // including the placeholder shown when the list is empty.
    std::vector<std::string> RecentLabels()
    {
        std::vector<std::string> labels;
        wxMenuItem* recent = nullptr;
        wxMenu* fileMenu = frame->GetMenuBar()->GetMenu(0);
        for (wxMenuItem* item : fileMenu->GetMenuItems())
            if (item->GetItemLabelText() == "Recent presets")
                recent = item;
        if (!recent || !recent->GetSubMenu()) {
            // ADD_FAILURE and an early return, because the ASSERT macros cannot be used in a
            // function that returns a value.
            ADD_FAILURE() << "no Recent presets submenu";
            return labels;
        }
        for (wxMenuItem* item : recent->GetSubMenu()->GetMenuItems())
            labels.push_back(Std(item->GetItemLabelText()));
        return labels;
    }

    // Folder for the test's preset files, made by SetUp. Paths are joined to it with a slash and
    // compared with the ones the window stores and shows.
    std::string presets;
};

// ---- Each kind of step -----------------------------------------------------------------------

struct StepCase
{
    // Becomes the end of the test's name, so it may hold letters and digits but no spaces or
    // punctuation.
    const char* name;
    // Takes the step on the window; `folder` is for files it needs.
    std::function<void(MidiMainFrame&, FrameProbe&, const std::string& folder)> take;
    // What follows "Undo" and "Redo" in the menu, written as the menu item holds it: a literal
    // ampersand is doubled.
    const char* undoLabel;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StepCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* out)
{
    *out << c.name;
}

class EachStepTest : public EditCommandsTest, public testing::WithParamInterface<StepCase>
{
};

TEST_P(EachStepTest, UndoesAndRedoes)
{
    // The window starts away from the defaults, so an undo that went to the defaults instead of
    // the previous state would be noticed. The bending of 640 also gives the reset case something
    // to reset on the breath sensor.
    SetConfig("Breath Bending", 640);
    SetConfig("Bite MIDI Channel", 2);
    Build();
    // Settings read at start are not steps.
    EXPECT_FALSE(Enabled(wxID_UNDO));
    EXPECT_EQ(Label(wxID_UNDO), "&Undo\tCtrl+Z");
    const PresetData before = Shown();

    FrameProbe p = probe();
    GetParam().take(*frame, p, presets);
    const PresetData after = Shown();
    // A step that changed nothing would make the comparisons after undo and redo pass without
    // proving anything.
    ASSERT_FALSE(after == before);
    EXPECT_EQ(Label(wxID_UNDO), std::string("&Undo ") + GetParam().undoLabel + "\tCtrl+Z");
    EXPECT_FALSE(Enabled(wxID_REDO));

    Undo();
    EXPECT_EQ(Shown(), before);
    // A single undo empties the history, so the step was recorded once, even where it changed many
    // settings, as loading a preset does.
    EXPECT_FALSE(Enabled(wxID_UNDO));
    EXPECT_TRUE(Enabled(wxID_REDO));
    EXPECT_EQ(Label(wxID_REDO), std::string("&Redo ") + GetParam().undoLabel + "\tCtrl+Shift+Z");

    Redo();
    EXPECT_EQ(Shown(), after);
    EXPECT_FALSE(Enabled(wxID_REDO));
    // With nothing left to redo the label loses the step's name again.
    EXPECT_EQ(Label(wxID_REDO), "&Redo\tCtrl+Shift+Z");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EachStepTest,
    testing::Values(StepCase{"SliderMove",
                             [](MidiMainFrame&, FrameProbe& p, const std::string&) {
                                 p.moveSlider(1, SETTING_MIDI_MAX, 700);
                             },
                             "MIDI Max (Bite)"},
                    StepCase{"ResetSensitivity",
                             [](MidiMainFrame&, FrameProbe& p, const std::string&) {
                                 // The plain id belongs to the breath sensor; the bite sensor's is
                                 // higher by SENSOR_ID_STRIDE.
                                 p.click(ID_RESET_SENSITIVITY);
                             },
                             "Reset sensitivity (Breath)"},
                    StepCase{"Routing",
                             [](MidiMainFrame&, FrameProbe& p, const std::string&) {
                                 p.choose(1, ID_MIDI_CHANNEL, 9);
                             },
                             "MIDI Channel (Bite)"},
                    StepCase{"PresetLoad",
                             [](MidiMainFrame& f, FrameProbe&, const std::string& folder) {
                                 // The ampersand in the file name is there for the label: a single
                                 // one would be taken as a mnemonic and vanish from the menu, so
                                 // "lead & pad.mvl" has to appear with "&&".
                                 f.LoadPreset(WritePresetIn(folder, "lead & pad.mvl", DistinctPreset()));
                             },
                             "Load preset lead && pad.mvl"}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST_F(EditCommandsTest, RefusedRoutingAndUnchangedStepsRecordNothing)
{
    Build();
    FrameProbe p = probe();
    // Both sensors on channel 1 sending Aftertouch is refused; the box goes back.
    p.choose(0, ID_MIDI_MESSAGE, MSG_AFTERTOUCH);
    // The breath sensor's change was accepted, as the bite sensor still sent a control change
    // then. That makes it the one step this test records.
    p.choose(1, ID_MIDI_MESSAGE, MSG_AFTERTOUCH);
    EXPECT_EQ(p.midiMessage(1), MSG_CONTROL_CHANGE);
    p.click(ID_RESET_SENSITIVITY + SENSOR_ID_STRIDE); // already at the defaults
    p.moveSlider(0, SETTING_BENDING, p.slider(0, SETTING_BENDING)->GetValue());
    // Neither the refusal, the reset nor the move to the same position has replaced the first step
    // as the one to undo.
    EXPECT_EQ(Label(wxID_UNDO), "&Undo MIDI Message (Breath)\tCtrl+Z");
    Undo();
    EXPECT_FALSE(Enabled(wxID_UNDO));
    EXPECT_EQ(p.midiMessage(0), MSG_CONTROL_CHANGE);
}

TEST_F(EditCommandsTest, ADragIsOneStepAndKeysAreOneStepEach)
{
    Build();
    FrameProbe p = probe();
    Drag(0, SETTING_SYMMETRY, {510, 560, 620, 700});
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 700);
    KeyStep(0, SETTING_SYMMETRY, 1);
    KeyStep(0, SETTING_SYMMETRY, 1);
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 702);

    // Three steps are on record: the drag from 500 to 700 and the two keys. Undoing goes 702, 701,
    // 700 and then straight to 500, so the keys merge neither with each other nor with the drag
    // before them.
    Undo();
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 701);
    Undo();
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 700);
    EXPECT_EQ(Label(wxID_UNDO), "&Undo Symmetry (Breath)\tCtrl+Z");
    Undo();
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 500) << "the whole drag at once";
    EXPECT_FALSE(Enabled(wxID_UNDO));
}

// The same with the real toolkit: a mouse drag of the thumb on the test display. GTK reports the
// drag as thumb-track events and a thumb release once the button is up.
TEST_F(EditCommandsTest, RealMouseDragIsOneStep)
{
    Build();
    frame->Show();
    frame->Raise();
    wxSlider* slider = probe().slider(0, SETTING_BENDING);
    std::vector<wxEventType> seen;
    auto watch = [&seen](wxScrollEvent& event) {
        seen.push_back(event.GetEventType());
        // Passes the event on to the window's own handlers; without this the watcher would swallow
        // it and no step would be recorded.
        event.Skip();
    };
    slider->Bind(wxEVT_SCROLL_THUMBTRACK, watch);
    slider->Bind(wxEVT_SCROLL_THUMBRELEASE, watch);
    slider->Bind(wxEVT_SCROLL_CHANGED, watch);
    // The thumb's place is worked out from the slider's rectangle on the screen, which means
    // nothing until the window has been laid out.
    ASSERT_TRUE(
        PumpUntil([&] { return slider->IsShownOnScreen() && slider->GetSize().x > 50; }, 5s));
    PumpFor(100ms);

    // The thumb sits in the middle at 500.
    const wxRect box = slider->GetScreenRect();
    const wxPoint start(box.x + box.width / 2, box.y + box.height / 2);
    wxUIActionSimulator mouse;
    mouse.MouseMove(start);
    PumpFor(50ms);
    mouse.MouseDown();
    PumpFor(50ms);
    // Eight moves of five pixels, so that the toolkit reports several thumb-track events; one jump
    // might give a single event and would not show that they are joined.
    for (int dx = 5; dx <= 40; dx += 5) {
        mouse.MouseMove(start + wxPoint(dx, 0));
        // The result is ignored on purpose. A first small move may leave the value at 500, and the
        // wait then merely gives the toolkit time; once the value is above 500 it returns at once.
        PumpUntil([&] { return slider->GetValue() > 500; }, 200ms);
    }
    mouse.MouseUp();
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::find(seen.begin(), seen.end(), wxEVT_SCROLL_THUMBRELEASE) != seen.end();
        },
        5s))
        << "no thumb release; " << seen.size() << " scroll events";
    const int dragged = slider->GetValue();
    // The thumb must really have moved, or finding it at 500 after the undo would prove nothing.
    ASSERT_GT(dragged, 500);
    EXPECT_GT(std::count(seen.begin(), seen.end(), wxEVT_SCROLL_THUMBTRACK), 1);

    EXPECT_EQ(Label(wxID_UNDO), "&Undo Bending (Breath)\tCtrl+Z");
    Undo();
    EXPECT_EQ(slider->GetValue(), 500);
    EXPECT_FALSE(Enabled(wxID_UNDO)) << "the drag was one step";
}

// The keys, pressed on the test display with the keyboard focus on a slider.
TEST_F(EditCommandsTest, RealKeysUndoAndRedo)
{
    Build();
    FrameProbe p = probe();
    frame->Show();
    frame->Raise();
    wxSlider* slider = p.slider(0, SETTING_MIDI_MIN);
    ASSERT_TRUE(PumpUntil([&] { return slider->IsShownOnScreen() && slider->GetSize().x > 50; },
                          5s));
    // Three steps to walk through: 100, 200 and 300.
    p.moveSlider(0, SETTING_MIDI_MIN, 100);
    p.moveSlider(0, SETTING_MIDI_MIN, 200);
    p.moveSlider(0, SETTING_MIDI_MIN, 300);

    // Without a window manager the keyboard follows the pointer.
    wxUIActionSimulator keys;
    keys.MouseMove(frame->GetScreenRect().GetTopLeft() + wxPoint(40, 60));
    slider->SetFocus();
    // Simulated keys go to whatever has the focus, so none is sent before the slider has it.
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == slider; }, 5s));

    struct Press
    {
        int key;
        int modifiers;
        int expected;
    };
    // Starting at 300, two undos lead to 200 and 100, then Ctrl+Shift+Z returns to 200 and Ctrl+Y
    // to 300. Both redo keys are covered this way.
    const Press presses[] = {{'z', wxMOD_CONTROL, 200},
                             {'z', wxMOD_CONTROL, 100},
                             {'z', wxMOD_CONTROL | wxMOD_SHIFT, 200},
                             {'y', wxMOD_CONTROL, 300}};
    for (const Press& press : presses) {
        keys.Char(press.key, press.modifiers);
        // The key arrives through the event loop, so its effect is awaited before the next one is
        // pressed; the expected values build on each other.
        EXPECT_TRUE(PumpUntil([&] { return slider->GetValue() == press.expected; }, 5s))
            << "key " << char(press.key) << " with modifiers " << press.modifiers
            << " left the slider at " << slider->GetValue();
    }
}

// Ctrl+U typed with the keyboard focus in a value field: the value typed there counts, the
// settings go to the controller, and the field keeps its text.
TEST_F(EditCommandsTest, RealCtrlUInAValueFieldSendsAndKeepsTheField)
{
    BuildWith(BITE_CONTROLLER);
    FrameProbe p = probe();
    frame->Show();
    frame->Raise();
    wxTextCtrl* field = p.field(0, SETTING_MIDI_MIN);
    ASSERT_TRUE(PumpUntil([&] { return field->IsShownOnScreen() && field->GetSize().x > 20; }, 5s));
    // Forgets what was sent while the window was built, so that the first session recorded from
    // here on is the one Ctrl+U causes.
    midi.sessions.clear();

    wxUIActionSimulator keys;
    keys.MouseMove(frame->GetScreenRect().GetTopLeft() + wxPoint(40, 60));
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; }, 5s));
    // With the old text selected, the typed digits replace it instead of being added to it.
    field->SelectAll();
    keys.Text("40");
    // Waits for both digits, or the shortcut could overtake the typing and send a half-typed
    // value.
    ASSERT_TRUE(PumpUntil([&] { return field->GetValue() == "40"; }, 5s))
        << "typed " << Std(field->GetValue());
    keys.Char('u', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return !midi.allSent().empty(); }, 5s)) << "nothing sent";
    EXPECT_EQ(Std(field->GetValue()), "40");
    // The field holds a value in the setting's unit while the slider holds a position, hence the
    // conversion.
    EXPECT_EQ(p.slider(0, SETTING_MIDI_MIN)->GetValue(), PositionOfValue(SETTING_MIDI_MIN, 40));
    EXPECT_EQ(wxWindow::FindFocus(), field);
    EXPECT_EQ(p.session().Holds(), ControllerHolds::WindowSettings);
    // The first upload already holds the typed value.
    std::vector<std::vector<unsigned char>> expected;
    // Bite before breath, the order in which an upload sends the sensors.
    for (int s : {1, 0}) {
        const auto sensor =
            ExpectedSensorMessages(s, p.session().Data().settings[s], p.session().RoutingOf(s));
        expected.insert(expected.end(), sensor.begin(), sensor.end());
    }
    ASSERT_FALSE(midi.sessions.empty());
    EXPECT_EQ(midi.sessions[0].messages, expected);
}

TEST_F(EditCommandsTest, UndoDuringADragTakesBackTheDragSoFar)
{
    Build();
    FrameProbe p = probe();
    p.moveSlider(1, SETTING_BENDING, 300);
    wxSlider* slider = p.slider(1, SETTING_SYMMETRY);
    // One thumb-track event and no release: the drag is still open when the undo arrives.
    slider->SetValue(650);
    wxScrollEvent track(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), 650, wxHORIZONTAL);
    track.SetEventObject(slider);
    slider->GetEventHandler()->ProcessEvent(track);

    Undo(); // Ctrl+Z with the mouse still down
    // The open drag counts as a step of its own. Symmetry goes back to 500, while the earlier
    // bending step keeps its 300.
    EXPECT_EQ(slider->GetValue(), 500);
    EXPECT_EQ(p.slider(1, SETTING_BENDING)->GetValue(), 300);
    EXPECT_EQ(Label(wxID_REDO), "&Redo Symmetry (Bite)\tCtrl+Shift+Z");
}

// ---- What undoing does besides the controls --------------------------------------------------

TEST_F(EditCommandsTest, UndoSendsTheRestoredSettingsToTheController)
{
    BuildWith(BITE_CONTROLLER);
    FrameProbe p = probe();
    p.click(ID_RESET_SENSITIVITY); // nothing to reset: no step
    p.moveSlider(0, SETTING_BENDING, 750);
    p.choose(0, ID_MIDI_CC, 11);
    // Runs the pending upload now instead of waiting for the timer, so the controller has the
    // changed settings before they are undone.
    p.fireTimer(ID_TIMER_UPLOAD);
    midi.sessions.clear();
    // The timer is stopped and the button disabled by hand, so that finding them running and
    // enabled afterwards can only come from the undos.
    p.uploadTimer().Stop();
    p.permanentButton()->Disable();

    Undo(); // the controller number
    Undo(); // the bending
    EXPECT_TRUE(p.uploadTimer().IsRunning()) << "the ordinary settings-change handling ran";
    EXPECT_TRUE(p.permanentButton()->IsEnabled());
    EXPECT_TRUE(midi.sessions.empty()) << "the upload waits for its timer";
    p.fireTimer(ID_TIMER_UPLOAD);

    // Two undos lead to one upload, which carries the final state and not the state in between.
    ASSERT_EQ(midi.sessions.size(), 1u);
    std::vector<std::vector<unsigned char>> expected;
    // Both steps started from the defaults, so the defaults are what must be sent.
    const PresetData defaults = PresetData::Defaults();
    for (int s : {1, 0}) { // the bite sensor first, as every upload sends them
        const auto sensor = ExpectedSensorMessages(s, defaults.settings[s], defaults.routing[s]);
        expected.insert(expected.end(), sensor.begin(), sensor.end());
    }
    EXPECT_EQ(midi.sessions[0].messages, expected);
    // The curves follow as well.
    for (int i = 0; i < CURVE_POINTS; ++i)
        ASSERT_EQ(p.outputTable(0)[i], i);
}

TEST_F(EditCommandsTest, ChangeMarkFollowsTheLoadedAndSavedState)
{
    Build();
    FrameProbe p = probe();
    const std::string loaded = WritePresetFile("lead.mvl", DistinctPreset());
    p.moveSlider(0, SETTING_BENDING, 300); // before the load
    frame->LoadPreset(loaded);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl");

    // The history now holds the bending, the load, the MIDI Min and the controller number. The
    // mark must be gone exactly where the settings equal the file, which is between the second and
    // third of these.
    p.moveSlider(0, SETTING_MIDI_MIN, 80);
    p.choose(1, ID_MIDI_CC, 30);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl*");
    Undo();
    // The controller number is back, but MIDI Min is still 80 and differs from the file.
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl*");
    Undo();
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl") << "back at the loaded preset";
    EXPECT_EQ(Shown(), DistinctPreset());
    Undo(); // the load itself: the title still names the file, now changed from it
    EXPECT_EQ(p.slider(0, SETTING_BENDING)->GetValue(), 300);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl*");
    Redo();
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl");
    // Redoes the MIDI Min, which moves the settings away from the file again.
    Redo();
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - lead.mvl*");

    // A save makes the saved state the one without a mark.
    ASSERT_TRUE(p.savePresetTo(wxString(presets + "/saved.mvl")));
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - saved.mvl");
    // From here the saved file is what counts: this differs from saved.mvl, and undoing it leads
    // back to the saved state.
    p.moveSlider(1, SETTING_DECAY_FILTER, 40);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - saved.mvl*");
    Undo();
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - saved.mvl");
}

TEST_F(EditCommandsTest, PlainTitleNeverGetsAMark)
{
    Build();
    FrameProbe p = probe();
    // No preset was loaded or saved, so there is no file the settings could differ from, whichever
    // way the history moves.
    p.moveSlider(0, SETTING_BENDING, 300);
    Undo();
    Redo();
    EXPECT_EQ(Std(frame->GetTitle()), TITLE);
}

TEST_F(EditCommandsTest, HistoryIsBounded)
{
    Build();
    FrameProbe p = probe();
    const int steps = static_cast<int>(SettingsHistory::DEFAULT_LIMIT) + 5;
    // Each position differs from the one before, so each move records a step: five more than the
    // history keeps.
    for (int i = 1; i <= steps; ++i)
        p.moveSlider(0, SETTING_BENDING, i);
    int undone = 0;
    // The second condition ends the loop even if Undo stayed enabled forever.
    while (Enabled(wxID_UNDO) && undone <= steps) {
        Undo();
        ++undone;
    }
    EXPECT_EQ(undone, static_cast<int>(SettingsHistory::DEFAULT_LIMIT));
    // The five steps up to position 5 were dropped. The oldest one kept is the move from 5 to 6,
    // so undoing it leaves the slider at 5, not at the initial 500.
    EXPECT_EQ(p.slider(0, SETTING_BENDING)->GetValue(), 5) << "the oldest steps went first";
}

TEST_F(EditCommandsTest, ShortcutsAreTheUsualOnes)
{
    Build();
    // GetAccel returns a new object that belongs to the caller, hence the deletes below.
    const wxAcceleratorEntry* undo = Item(wxID_UNDO)->GetAccel();
    const wxAcceleratorEntry* redo = Item(wxID_REDO)->GetAccel();
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(undo->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(undo->GetKeyCode(), 'Z');
    EXPECT_EQ(redo->GetFlags(), wxACCEL_CTRL | wxACCEL_SHIFT);
    EXPECT_EQ(redo->GetKeyCode(), 'Z');
    delete undo;
    delete redo;
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    EXPECT_EQ(bar->GetMenuLabel(1), "&Edit");
}

// ---- Recent presets --------------------------------------------------------------------------

TEST_F(EditCommandsTest, RecentPresetsMostRecentFirstAndAtMostEight)
{
    Build();
    // An empty list still has one item, a placeholder, so the submenu is never blank.
    EXPECT_EQ(RecentLabels(), std::vector<std::string>{"No recent presets"});
    std::vector<std::string> files;
    for (int i = 1; i <= 9; ++i) {
        PresetData data = DistinctPreset();
        // The bending tells the files apart, so that a later check can see which of them was
        // loaded.
        data.settings[0][SETTING_BENDING] = i;
        files.push_back(WritePresetFile("p" + std::to_string(i) + ".mvl", data));
        frame->LoadPreset(files.back());
    }
    frame->LoadPreset(files[4]); // p5 again: to the front, not twice

    const std::vector<std::string> labels = RecentLabels();
    ASSERT_EQ(labels.size(), 8u);
    // After nine loads the list runs from p9 down to p2, and p1 has fallen off the end. Loading p5
    // again moves it to the front and leaves the order of the others alone.
    const std::vector<int> order = {5, 9, 8, 7, 6, 4, 3, 2};
    for (size_t i = 0; i < order.size(); ++i) {
        // The file's name: the folder is the same for all.
        EXPECT_EQ(labels[i], std::to_string(i + 1) + " p" + std::to_string(order[i]) + ".mvl") << i;
        // The configuration keeps full paths under keys counted from 1, while the menu shows just
        // the file names.
        EXPECT_EQ(Std(probe().config().Read(wxString::Format("RecentPreset%zu", i + 1), "")),
                  files[order[i] - 1]);
    }

    // Choosing an entry loads that file.
    probe().menu(wxID_FILE1 + 2); // p8
    EXPECT_EQ(probe().slider(0, SETTING_BENDING)->GetValue(), 8);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - p8.mvl");
    // Loading from the list counts as use too, so p8 moves from third place to the first.
    EXPECT_EQ(RecentLabels()[0], "1 p8.mvl");

    // Kept for the next start.
    frame->Destroy();
    frame = nullptr;
    // Destroy only schedules the deletion, so events are pumped to let the old window go before a
    // new one reads the same configuration.
    PumpFor(30ms);
    frame = new MidiMainFrame(APP_TITLE, midi, hid);
    EXPECT_EQ(RecentLabels()[0], "1 p8.mvl");
    EXPECT_EQ(RecentLabels().size(), 8u);
}

TEST_F(EditCommandsTest, SavedPresetsJoinTheRecentList)
{
    Build();
    const std::string kept = presets + "/kept.mvl";
    frame->LoadPreset(WritePresetFile("first.mvl", DistinctPreset()));
    ASSERT_TRUE(probe().savePresetTo(wxString(kept)));
    EXPECT_EQ(RecentLabels()[0], "1 kept.mvl");
    EXPECT_EQ(RecentLabels()[1], "2 first.mvl");

    // Two of one name: each shows its folder.
    fs::create_directories(presets + "/band");
    const std::string twin = presets + "/band/first.mvl";
    ASSERT_TRUE(probe().savePresetTo(wxString(twin)));
    // The folder is added just to the entries that share a file name; kept.mvl stays short.
    EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"1 first.mvl (" + presets + "/band)",
                                                        "2 kept.mvl",
                                                        "3 first.mvl (" + presets + ")"}));
}

TEST_F(EditCommandsTest, MissingRecentPresetIsDroppedWithALogLine)
{
    Build();
    const std::string a = WritePresetFile("a.mvl", DistinctPreset());
    const std::string b = WritePresetFile("b.mvl", PresetData::Defaults());
    frame->LoadPreset(a);
    // Loaded last, so b.mvl is the first entry and a.mvl the second, the one chosen below.
    frame->LoadPreset(b);
    fs::remove(a);
    const PresetData before = Shown();
    const size_t mark = LogMark();

    probe().menu(wxID_FILE1 + 1);

    const auto lines = LogSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Preset " + a + " no longer exists; removed from the recent presets");
    EXPECT_EQ(RecentLabels(), std::vector<std::string>{"1 b.mvl"});
    EXPECT_EQ(Std(probe().config().Read("RecentPreset1", "")), b);
    // The list became shorter, so the key of the last place must go as well; left behind, it would
    // bring an entry back at the next start.
    EXPECT_FALSE(probe().config().HasEntry("RecentPreset2"));
    // The failed choice changes neither the settings nor the title, which still names b.mvl.
    EXPECT_EQ(Shown(), before);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - b.mvl");
}

// With "Keep my calibration when loading" on, the log says what of the preset the player's
// calibration replaced, right after the preset's line.
TEST_F(EditCommandsTest, LoadingSaysWhenTheKeptCalibrationReplacedTheRange)
{
    BuildWith(BITE_CONTROLLER);
    // Sensor 0 with a range of 40 to 800, stored under the name and port of the controller.
    ASSERT_TRUE(WriteStoredCalibration(probe().config(), BITE_CONTROLLER, "usb:1-2", 0, 40, 800));
    PresetData friends = PresetData::Defaults();
    // Only the minimum differs from the defaults, so the log must name 300 and the default maximum
    // of 1000 as the replaced range.
    friends.settings[0][SETTING_SENSOR_MIN] = 300;
    const std::string path = WritePresetFile("friend.mvl", friends);
    size_t mark = LogMark();
    frame->LoadPreset(path);
    std::vector<std::string> lines = LogSince(mark);
    // Further lines may follow, so the test asks for at least two and checks the first two in
    // order.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Preset friend.mvl loaded");
    EXPECT_EQ(lines[1], "Kept your calibration of the breath sensor: Sensor Min " +
                            FormatSetting(SETTING_SENSOR_MIN, 40) + " and Sensor Max " +
                            FormatSetting(SETTING_SENSOR_MAX, 800) + " in place of the preset's " +
                            FormatSetting(SETTING_SENSOR_MIN, 300) + " and " +
                            FormatSetting(SETTING_SENSOR_MAX, 1000));
    EXPECT_EQ(probe().slider(0, SETTING_SENSOR_MIN)->GetValue(), 40);

    // Unticked, the preset's own range, and no word of the calibration.
    probe().checkMenu(ID_KEEP_CALIBRATION, false);
    // A new mark leaves the lines of the first load, with their word of the calibration, out of
    // the search below.
    mark = LogMark();
    frame->LoadPreset(path);
    lines = LogSince(mark);
    EXPECT_EQ(Count(lines, "Preset friend.mvl loaded"), 1);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Kept your calibration"), std::string::npos) << line;
    EXPECT_EQ(probe().slider(0, SETTING_SENSOR_MIN)->GetValue(), 300);
}

// ---- Where the dialogs start -----------------------------------------------------------------

TEST_F(EditCommandsTest, DialogsStartInThePlayersFolderAndNeverInTheWorkingDirectory)
{
    Build();
    // The variable must be set in the test's environment, as a string cannot be made from a null
    // pointer.
    const std::string user =
        std::string(std::getenv("XDG_DATA_HOME")) + "/MVLMidiBreathCtrl/presets";
    // Removed first, so that finding the folder later shows that opening the dialog created it.
    fs::remove_all(user);
    FileDialogWatch dialogs;

    probe().menu(wxID_OPEN);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].directory, user);
    EXPECT_TRUE(fs::is_directory(user)) << "created when first needed";

    // A last preset named without a folder would mean the working directory.
    probe().config().Write("LastPreset", "lead.mvl");
    probe().menu(wxID_SAVE);
    ASSERT_EQ(dialogs.seen.size(), 2u);
    EXPECT_EQ(dialogs.seen[1].directory, user);
    // The bare name is still offered as the file name; what is not used is the folder it would
    // imply.
    EXPECT_EQ(dialogs.seen[1].filename, "lead.mvl");

    // The folder of the last preset, when there is one.
    const std::string last = WritePresetFile("last.mvl", DistinctPreset());
    frame->LoadPreset(last);
    probe().menu(wxID_SAVE);
    probe().menu(wxID_OPEN);
    // Entries 2 and 3 are the save and the open dialog after the load.
    ASSERT_EQ(dialogs.seen.size(), 4u);
    EXPECT_EQ(dialogs.seen[2].directory, presets);
    EXPECT_EQ(dialogs.seen[3].directory, presets);
}

// ---- Starter presets -------------------------------------------------------------------------

TEST_F(EditCommandsTest, StarterPresetsLoadLikeAnyFileAndSaveGoesToThePlayersFolder)
{
    Build();
    const std::vector<StarterPreset> starters = StarterPresets();
    const wxString folder = StarterPresetFolder();
    ASSERT_FALSE(folder.empty()) << "the build writes the starter presets";

    wxMenu* menu = nullptr;
    wxMenu* recent = nullptr;
    for (wxMenuItem* item : frame->GetMenuBar()->GetMenu(0)->GetMenuItems()) {
        if (item->GetItemLabelText() == "Starter presets")
            menu = item->GetSubMenu();
        if (item->GetItemLabelText() == "Recent presets")
            recent = item->GetSubMenu();
    }
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(recent, nullptr);
    // Filled from the starter folder when a menu is first opened (or the window first seen).
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->GetMenuBar()->GetMenu(0));
    // Sends the event a real opening of the File menu would cause, since nobody clicks here and
    // the items would not be there yet.
    frame->ProcessWindowEvent(open);
    std::vector<std::string> titles;
    for (wxMenuItem* item : menu->GetMenuItems())
        titles.push_back(Std(item->GetItemLabelText()));
    EXPECT_EQ(titles, (std::vector<std::string>{"Bite as pitch bend", "Linear", "Soft start",
                                                "Strong attack"}));

    for (size_t i = 0; i < titles.size(); ++i) {
        // The item's help text holds the full path of its file, which links the title in the menu
        // to the data of the starter with that file name.
        const wxString path = Std(menu->FindItemByPosition(i)->GetHelp());
        const std::string name = Std(wxFileName(path).GetFullName());
        const StarterPreset* starter = nullptr;
        for (const StarterPreset& candidate : starters)
            if (candidate.fileName == name)
                starter = &candidate;
        ASSERT_NE(starter, nullptr) << name;

        // The log so far; cutting its length off later leaves what this one load added.
        const wxString log = probe().log();
        probe().menu(menu->FindItemByPosition(i)->GetId());
        EXPECT_EQ(Shown(), starter->data) << name;
        EXPECT_EQ(Std(probe().config().Read("LastPreset", "")), Std(path));
        // Named as the menu names it wherever it is named.
        EXPECT_EQ(Std(frame->GetTitle()), TITLE + " - " + titles[i]);
        EXPECT_NE(Std(probe().log().Mid(log.length())).find("Preset " + titles[i] + " loaded"),
                  std::string::npos)
            << Std(probe().log().Mid(log.length()));
        EXPECT_EQ(Std(recent->FindItemByPosition(0)->GetItemLabelText()), "1 " + titles[i]);
        EXPECT_EQ(Label(wxID_UNDO), "&Undo Load preset " + titles[i] + "\tCtrl+Z");
    }

    // Saving after a starter preset: the player's folder, under the starter's name.
    FileDialogWatch dialogs;
    probe().menu(wxID_SAVE);
    probe().menu(wxID_OPEN);
    ASSERT_EQ(dialogs.seen.size(), 2u);
    // The last preset lies in the starter folder, yet saving does not start there, unlike after
    // loading a file of the player's own.
    EXPECT_EQ(dialogs.seen[0].directory, Std(UserPresetFolder()));
    // Strong attack was the last one loaded in the loop, so its file name is the one offered.
    EXPECT_EQ(dialogs.seen[0].filename, "strong-attack.mvl");
    EXPECT_EQ(dialogs.seen[1].directory, Std(folder)) << "loading looks among the starters";
}

} // namespace
