// The value fields beside the sliders, the setting keys, the accessible names, the page keys, the
// controller's state in the status bar and the window's place from one start to the next.
#include "ui/FrameTestSupport.h"

#include "link/WireFormat.h"
#include "model/ResponseCurve.h"
#include "model/SettingUnits.h"
#include "plot/tfPlot.h"
#include "ui/GtkAccess.h"

#include <gtk/gtk.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <algorithm>

namespace {

const char* const CONTROLLER = "Breath Controller 3.1-17000001";
const char* const CONTROLLER_PATH = "jack:controller";

class FrameInteractionTest : public FrameTest
{
protected:
    // A frame with a controller that has both sensors, chosen in an earlier session.
    void MakeFrameWithController(const std::string& moreConfig = std::string())
    {
        AddDevice(CONTROLLER, CONTROLLER_PATH);
        WriteConfigText(std::string("MIDI Device=") + CONTROLLER +
                        "\nMIDI Device Path=" + CONTROLLER_PATH + "\n" + moreConfig);
        MakeFrame();
    }

    void Type(int s, int k, const wxString& text)
    {
        wxTextCtrl* field = Probe().field(s, k);
        field->ChangeValue(text);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
        enter.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(enter);
    }

    void Press(wxWindow* target, int key, int modifiers = wxMOD_NONE)
    {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = key;
        event.SetControlDown((modifiers & wxMOD_CONTROL) != 0);
        event.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(event);
    }

    // Gives the keyboard focus to the first widget inside `window` that takes it, as a Tab
    // would (a drop-down list's is a button of its own).
    static void FocusInside(wxWindow* window)
    {
        GtkWidget* focusable = nullptr;
        std::vector<GtkWidget*> pending{window->GetHandle()};
        while (!pending.empty() && !focusable) {
            GtkWidget* widget = pending.front();
            pending.erase(pending.begin());
            if (gtk_widget_get_can_focus(widget) && gtk_widget_get_sensitive(widget))
                focusable = widget;
            else if (GTK_IS_CONTAINER(widget))
                gtk_container_forall(
                    GTK_CONTAINER(widget),
                    [](GtkWidget* child, gpointer list) {
                        static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
                    },
                    &pending);
        }
        ASSERT_NE(nullptr, focusable);
        gtk_widget_grab_focus(focusable);
    }

    void PressOnFrame(int key, int modifiers)
    {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.SetControlDown((modifiers & wxMOD_CONTROL) != 0);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }

    wxString StatusField1()
    {
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return frame->GetStatusBar()->GetStatusText(1);
    }
};

// A typed value moves the slider to the position that gives exactly that value, and the change
// goes the normal way: curve, table, title mark, upload.
TEST_F(FrameInteractionTest, TypedValueReachesSliderCurveAndUpload)
{
    MakeFrameWithController();
    FrameProbe p = Probe();
    p.fireTimer(ID_TIMER_UPLOAD);
    frame->SetTitle(wxString(APP_TITLE) + " - song.mvl");
    p.uploadTimer().Stop();
    midi.sessions.clear();

    Type(0, SETTING_MIDI_MIN, "20");
    EXPECT_EQ(p.slider(0, SETTING_MIDI_MIN)->GetValue(), 158);
    EXPECT_EQ(p.field(0, SETTING_MIDI_MIN)->GetValue(), "20");
    EXPECT_EQ(p.outputTable(0)[0], 20);
    EXPECT_EQ(frame->GetTitle(), wxString(APP_TITLE) + " - song.mvl*");
    EXPECT_TRUE(p.permanentButton()->IsEnabled());
    ASSERT_TRUE(p.uploadTimer().IsRunning());

    p.fireTimer(ID_TIMER_UPLOAD);
    SensorUpload breath;
    breath.sensor = 0;
    std::copy(p.outputTable(0), p.outputTable(0) + CURVE_POINTS, breath.table);
    breath.attack = FILTER_OFF;
    breath.decay = FILTER_OFF;
    breath.routing = Routing{0, 2, 0, 9};
    const auto expected = EncodeSensorUpload(breath);
    const auto sent = midi.allSent();
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.end() - expected.size()))
        << "the breath table with MIDI Min at 20 is not what reached the controller";

    // The other units, each met exactly; unreadable text shows the value again.
    Type(1, SETTING_BENDING, "-12.4 %");
    EXPECT_EQ(p.slider(1, SETTING_BENDING)->GetValue(), 438);
    EXPECT_EQ(p.field(1, SETTING_BENDING)->GetValue(), "-12.4 %");
    Type(1, SETTING_SYMMETRY, "25");
    EXPECT_EQ(p.slider(1, SETTING_SYMMETRY)->GetValue(), 250);
    EXPECT_EQ(p.field(1, SETTING_SYMMETRY)->GetValue(), "25 %");
    Type(0, SETTING_ATTACK_FILTER, "120");
    EXPECT_EQ(p.attackFilterValue(0), FilterValue(120));
    Type(0, SETTING_ATTACK_FILTER, "off");
    EXPECT_EQ(p.slider(0, SETTING_ATTACK_FILTER)->GetValue(), 0);
    EXPECT_EQ(p.field(0, SETTING_ATTACK_FILTER)->GetValue(), "Off");
    p.uploadTimer().Stop();
    // A percentage where steps are shown is of the step range, and shows as the step at once.
    Type(0, SETTING_SENSOR_MAX, "80 %");
    EXPECT_EQ(p.slider(0, SETTING_SENSOR_MAX)->GetValue(), 804);
    EXPECT_EQ(p.field(0, SETTING_SENSOR_MAX)->GetValue(), "102");
    p.uploadTimer().Stop();
    Type(0, SETTING_MIDI_MIN, "twenty");
    EXPECT_EQ(p.slider(0, SETTING_MIDI_MIN)->GetValue(), 158);
    EXPECT_EQ(p.field(0, SETTING_MIDI_MIN)->GetValue(), "20");
    EXPECT_FALSE(p.uploadTimer().IsRunning()) << "nothing changed, nothing to upload";
}

// Stored positions and loaded ones show the value they give.
TEST_F(FrameInteractionTest, PositionsFromTheStoreShowTheirValues)
{
    WriteConfigText("Breath MIDI Min=100\nBreath Bending=503\nBite Decay Filter=7\n"
                    "Bite Sensor Max=999\n");
    MakeFrame();
    FrameProbe p = Probe();
    EXPECT_EQ(p.field(0, SETTING_MIDI_MIN)->GetValue(), "12");
    EXPECT_EQ(p.field(0, SETTING_BENDING)->GetValue(), "+0.6 %");
    EXPECT_EQ(p.field(1, SETTING_DECAY_FILTER)->GetValue(), "Off");
    EXPECT_EQ(p.field(1, SETTING_SENSOR_MAX)->GetValue(), "126");
    EXPECT_EQ(p.field(0, SETTING_SYMMETRY)->GetValue(), "50 %");

    // Every path that sets sliders without their event shows the new values too.
    p.click(ID_RESET_SENSITIVITY);
    EXPECT_EQ(p.field(0, SETTING_MIDI_MIN)->GetValue(), "0");
    EXPECT_EQ(p.field(0, SETTING_BENDING)->GetValue(), "0 %");
    EXPECT_EQ(p.field(1, SETTING_SENSOR_MAX)->GetValue(), "126") << "the other page is untouched";
}

TEST_F(FrameInteractionTest, KeysStepByOneShownUnitAndByATenth)
{
    MakeFrame();
    FrameProbe p = Probe();
    wxSlider* bending = p.slider(0, SETTING_BENDING);
    wxSlider* midiMin = p.slider(0, SETTING_MIDI_MIN);
    wxTextCtrl* midiMinField = p.field(0, SETTING_MIDI_MIN);

    Press(bending, WXK_UP);
    EXPECT_EQ(bending->GetValue(), 505);
    EXPECT_EQ(p.field(0, SETTING_BENDING)->GetValue(), "+1 %");
    Press(bending, WXK_RIGHT);
    EXPECT_EQ(bending->GetValue(), 510);
    Press(bending, WXK_LEFT);
    Press(bending, WXK_DOWN);
    Press(bending, WXK_DOWN);
    EXPECT_EQ(bending->GetValue(), 495);
    Press(bending, WXK_PAGEUP);
    EXPECT_EQ(bending->GetValue(), 595);
    EXPECT_TRUE(p.uploadTimer().IsRunning());

    // In the field Up and Down step; Left and Right stay the caret's.
    Press(midiMinField, WXK_UP);
    EXPECT_EQ(midiMin->GetValue(), 8);
    EXPECT_EQ(midiMinField->GetValue(), "1");
    Press(midiMinField, WXK_RIGHT);
    EXPECT_EQ(midiMin->GetValue(), 8);
    Press(midiMinField, WXK_PAGEUP);
    EXPECT_EQ(midiMinField->GetValue(), "13");
    EXPECT_EQ(p.outputTable(0)[0], 13);
    Press(midiMin, WXK_PAGEDOWN);
    Press(midiMin, WXK_PAGEDOWN);
    EXPECT_EQ(midiMin->GetValue(), 0);
    EXPECT_EQ(midiMinField->GetValue(), "0");

    // A filter steps from "Off" to its threshold.
    wxSlider* attack = p.slider(0, SETTING_ATTACK_FILTER);
    Press(attack, WXK_UP);
    EXPECT_EQ(attack->GetValue(), FILTER_THRESHOLD);
    EXPECT_EQ(p.field(0, SETTING_ATTACK_FILTER)->GetValue(), "10");
    Press(attack, WXK_DOWN);
    EXPECT_EQ(p.field(0, SETTING_ATTACK_FILTER)->GetValue(), "Off");
}

TEST_F(FrameInteractionTest, ControlsCarryTheirLabelsAsAccessibleNames)
{
    MakeFrame();
    FrameProbe p = Probe();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        for (int k = 0; k < SETTING_COUNT; ++k) {
            EXPECT_EQ(GetAccessibleName(p.slider(s, k)), SETTING_WORDS[k]);
            EXPECT_EQ(GetAccessibleName(p.field(s, k)), wxString(SETTING_WORDS[k]) + " value");
        }
        EXPECT_EQ(GetAccessibleName(p.combo(s, ID_MIDI_CHANNEL)), "MIDI Channel");
        EXPECT_EQ(GetAccessibleName(p.combo(s, ID_MIDI_MESSAGE)), "MIDI Message");
        EXPECT_EQ(GetAccessibleName(p.combo(s, ID_MIDI_CC)), "MIDI CC");
        // The routing boxes are plain drop-down lists: no text field takes the focus.
        for (int id : {ID_MIDI_CHANNEL, ID_MIDI_MESSAGE, ID_MIDI_CC})
            EXPECT_FALSE(HasTextFieldFocus(p.combo(s, id))) << id;
    }
    // Buttons are reached with Alt and their underlined letter; their labels read as before.
    for (const auto& [id, label] : std::vector<std::pair<int, wxString>>{
             {ID_MAKE_PERMANENT, "Make permanent"},
             {wxID_SAVE, "Save preset"},
             {wxID_OPEN, "Load preset"},
             {ID_RESET_SENSITIVITY, "Reset sensitivity"},
             {ID_RESET_SENSITIVITY + SENSOR_ID_STRIDE, "Reset sensitivity"}}) {
        auto* button = dynamic_cast<wxButton*>(frame->FindWindow(id));
        ASSERT_TRUE(button) << id;
        EXPECT_TRUE(button->GetLabel().Contains("&")) << label;
        EXPECT_EQ(button->GetLabelText(), label);
    }
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_EQ(p.monitorButton()->GetLabel(), "Enable &Monitor");
    // The plot does nothing with the keyboard, so Tab passes it by.
    EXPECT_FALSE(p.plot()->AcceptsFocusFromKeyboard());
}

// What a screen reader reads: each slider's shown value, the status bar's fields, the plot and
// the log by name.
TEST_F(FrameInteractionTest, ScreenReaderReadsWhatTheWindowShows)
{
    MakeFrameWithController("Breath Bending=652\nBite MIDI Max=945\n");
    FrameProbe p = Probe();
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            EXPECT_EQ(GetAccessibleValueText(p.slider(s, k)), p.field(s, k)->GetValue())
                << s << " " << SETTING_WORDS[k];
    EXPECT_EQ(GetAccessibleValueText(p.slider(0, SETTING_BENDING)), "+30.4 %");
    EXPECT_EQ(GetAccessibleValueText(p.slider(1, SETTING_MIDI_MAX)), "120");
    EXPECT_EQ(GetAccessibleValueText(p.slider(1, SETTING_ATTACK_FILTER)), "Off");

    // Changed by the slider, a typed value or a key: the text follows.
    p.moveSlider(0, SETTING_SYMMETRY, 333);
    EXPECT_EQ(GetAccessibleValueText(p.slider(0, SETTING_SYMMETRY)), "33.3 %");
    Type(0, SETTING_MIDI_MIN, "80%");
    EXPECT_EQ(GetAccessibleValueText(p.slider(0, SETTING_MIDI_MIN)), "102");
    Press(p.slider(0, SETTING_DECAY_FILTER), WXK_UP);
    EXPECT_EQ(GetAccessibleValueText(p.slider(0, SETTING_DECAY_FILTER)), "10");

    p.fireTimer(ID_TIMER_UPLOAD);
    frame->SetStatusText("Ready", 0);
    StatusField1();
    EXPECT_EQ(GetAccessibleName(frame->GetStatusBar()),
              wxString::FromUTF8("Ready, Breath Controller 3.1 \u2014 holds these settings"));
    EXPECT_EQ(GetAccessibleName(p.plot()), "Response curves");
    EXPECT_EQ(GetAccessibleName(p.logText()), "Messages");
}

// The criticals and warnings GTK and the libraries below it print while one lives.
class ToolkitComplaints
{
public:
    ToolkitComplaints()
    {
        for (const char* domain : DOMAINS)
            handlers.push_back(g_log_set_handler(
                domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                [](const gchar* from, GLogLevelFlags, const gchar* message, gpointer heard) {
                    *static_cast<std::string*>(heard) += std::string(from) + ": " + message + "\n";
                },
                &heard));
    }
    ~ToolkitComplaints()
    {
        for (size_t i = 0; i < handlers.size(); ++i)
            g_log_remove_handler(DOMAINS[i], handlers[i]);
    }
    const std::string& text() const { return heard; }

private:
    static constexpr const char* DOMAINS[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "Atk"};
    std::vector<guint> handlers;
    std::string heard;
};

// A screen reader presses menu items without opening their menus. Each item acts once the call
// has returned, so that a dialog it opens never runs inside the screen reader's call, and acts
// once; an item that cannot be chosen, or that would open a submenu out of a closed menu, refuses
// the press. GTK has nothing to complain of.
TEST_F(FrameInteractionTest, ScreenReaderPressesItemsOfClosedMenusAfterItsCall)
{
    MakeFrameWithController();
    const ToolkitComplaints complaints;
    FrameProbe p = Probe();
    wxMenuBar* bar = frame->GetMenuBar();
    const auto press = [bar](int id) {
        GtkWidget* item = bar->FindItem(id)->GetMenuItem();
        EXPECT_FALSE(gtk_widget_get_mapped(item));
        return atk_action_do_action(ATK_ACTION(gtk_widget_get_accessible(item)), 0);
    };
    const auto settle = [] {
        for (int i = 0; i < 20; ++i)
            wxYield();
    };
    settle();

    // A check item: its mark and the setting it stores turn over once.
    const bool keep = bar->IsChecked(ID_KEEP_CALIBRATION);
    EXPECT_TRUE(press(ID_KEEP_CALIBRATION));
    EXPECT_EQ(bar->IsChecked(ID_KEEP_CALIBRATION), keep) << "acted inside the call";
    settle();
    EXPECT_NE(bar->IsChecked(ID_KEEP_CALIBRATION), keep);
    bool stored = keep;
    EXPECT_TRUE(p.config().Read("Keep Calibration When Loading", &stored) && stored != keep);

    // A plain item: Send settings sends them once.
    const size_t sent = midi.allSent().size();
    EXPECT_TRUE(press(ID_SEND_SETTINGS));
    EXPECT_EQ(midi.allSent().size(), sent) << "acted inside the call";
    settle();
    const size_t afterOne = midi.allSent().size();
    EXPECT_GT(afterOne, sent);

    // An item that cannot be chosen.
    bar->Enable(ID_SEND_SETTINGS, false);
    EXPECT_FALSE(press(ID_SEND_SETTINGS));
    settle();
    EXPECT_EQ(midi.allSent().size(), afterOne);

    // The item of a submenu, in the closed File menu.
    const int starter = bar->FindMenuItem("File", "Starter presets");
    ASSERT_NE(starter, wxNOT_FOUND);
    EXPECT_FALSE(press(starter));
    settle();
    EXPECT_FALSE(gtk_widget_get_mapped(bar->FindItem(starter)->GetSubMenu()->m_menu));
    EXPECT_EQ(complaints.text(), "");
}

// Digits typed on a MIDI CC box choose the controller of that number, through the routing rule.
TEST_F(FrameInteractionTest, DigitsTypedOnTheControllerListChooseThatNumber)
{
    MakeFrameWithController();
    FrameProbe p = Probe();
    p.uploadTimer().Stop();
    wxComboBox* breathCc = p.combo(0, ID_MIDI_CC);
    auto typeKey = [&](char key) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_uniChar = key;
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    };
    FocusInside(breathCc);
    ASSERT_TRUE(HasFocusWithin(breathCc));

    typeKey('6');
    typeKey('4');
    EXPECT_EQ(breathCc->GetSelection(), 64);
    EXPECT_EQ(p.midiCc(0), 64);
    EXPECT_TRUE(p.uploadTimer().IsRunning()) << "chosen as a click would choose it";

    // After a pause a digit begins a new number; one that would pass 127 does too.
    PumpFor(std::chrono::milliseconds(1100));
    typeKey('3');
    typeKey('5');
    EXPECT_EQ(p.midiCc(0), 35);
    typeKey('0');
    EXPECT_EQ(p.midiCc(0), 0);
    EXPECT_EQ(CountInLog("Failed changing MIDI"), 0);

    // The bite sensor's controller (1) is refused by the routing rule, as a click would be.
    PumpFor(std::chrono::milliseconds(1100));
    typeKey('1');
    EXPECT_EQ(p.midiCc(0), 0);
    EXPECT_EQ(CountInLog("Failed changing MIDI CC for Breath sensor"), 1);

    // Elsewhere digits are left to the control that has the focus.
    FocusInside(p.combo(1, ID_MIDI_CHANNEL));
    PumpFor(std::chrono::milliseconds(1100));
    typeKey('5');
    EXPECT_EQ(p.midiCc(0), 0);
    EXPECT_EQ(p.midiCc(1), 1);
    EXPECT_EQ(p.midiChannel(1), 0);
}

TEST_F(FrameInteractionTest, CtrlPageKeysSwitchPagesAndThePlotFollows)
{
    MakeFrame();
    FrameProbe p = Probe();
    ASSERT_EQ(p.notebook()->GetSelection(), 0);
    EXPECT_EQ(p.plot()->GetTopSeries(), 0);

    PressOnFrame(WXK_PAGEDOWN, wxMOD_CONTROL);
    PumpFor(std::chrono::milliseconds(10));
    EXPECT_EQ(p.notebook()->GetSelection(), 1);
    // The bite curve is now on top and the stronger one.
    EXPECT_EQ(p.plot()->GetTopSeries(), 1);
    EXPECT_EQ(p.plot()->GetPens()[1]->GetWidth(), 3);
    EXPECT_EQ(p.plot()->GetPens()[0]->GetWidth(), 2);

    PressOnFrame(WXK_PAGEUP, wxMOD_CONTROL);
    PumpFor(std::chrono::milliseconds(10));
    EXPECT_EQ(p.notebook()->GetSelection(), 0);
    EXPECT_EQ(p.plot()->GetTopSeries(), 0);
    // Page keys without Ctrl are the sliders'.
    PressOnFrame(WXK_PAGEDOWN, wxMOD_NONE);
    EXPECT_EQ(p.notebook()->GetSelection(), 0);
}

// A settings change draws the plot once, not once per sensor, and measures no text again.
TEST_F(FrameInteractionTest, SettingsChangeRendersThePlotOnce)
{
    MakeFrame();
    FrameProbe p = Probe();
    const int before = p.plot()->GetRenderCount();
    const int measured = p.plot()->GetMeasureCount();
    p.moveSlider(1, SETTING_BENDING, 700);
    p.moveSlider(0, SETTING_MIDI_MIN, 300);
    EXPECT_EQ(p.plot()->GetRenderCount(), before + 2);
    EXPECT_EQ(p.plot()->GetMeasureCount(), measured);
    EXPECT_EQ(p.plot()->GetSeriesCount(), 2);
}

TEST_F(FrameInteractionTest, StatusBarSaysWhatTheControllerHolds)
{
    MakeFrameWithController();
    FrameProbe p = Probe();
    EXPECT_EQ(StatusField1(),
              wxString::FromUTF8("Breath Controller 3.1 \u2014 plugged in, holds its own settings"));

    const size_t lines = LogLines().size();
    p.fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 holds these settings"));
    EXPECT_EQ(CountMessage("Settings sent to Breath Controller 3.1"), 1);
    EXPECT_EQ(LogLines().size(), lines + 1);
    p.fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ(CountMessage("Settings sent to Breath Controller 3.1"), 1) << "once, not per upload";

    // A change waits for its upload.
    p.moveSlider(0, SETTING_BENDING, 650);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 sending\u2026"));
    p.fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 holds these settings"));

    // Unplugged: not plugged in; back again: the next upload says the settings reached it.
    const auto outputs = midi.outputs;
    midi.outputs.clear();
    p.fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 not plugged in"));
    midi.outputs = outputs;
    p.fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 holds these settings"));
    EXPECT_EQ(CountMessage("Settings sent to Breath Controller 3.1"), 2);
}

// With monitor mode off the once-a-second watch follows the controller: gone, it is "not plugged
// in"; back, the log says it holds its own settings and nothing is sent until asked.
TEST_F(FrameInteractionTest, WatchFollowsTheControllerWithMonitorOff)
{
    MakeFrameWithController();
    FrameProbe p = Probe();
    p.fireTimer(ID_TIMER_UPLOAD);
    ASSERT_FALSE(p.monitorEnabled());

    const auto inputs = midi.inputs;
    const auto outputs = midi.outputs;
    midi.inputs.clear();
    midi.outputs.clear();
    p.fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 not plugged in"));
    EXPECT_TRUE(p.watchTimer().IsRunning());

    midi.inputs = inputs;
    midi.outputs = outputs;
    midi.sessions.clear();
    p.fireTimer(ID_TIMER_WATCH);
    EXPECT_EQ(StatusField1(),
              wxString::FromUTF8("Breath Controller 3.1 \u2014 plugged in, holds its own settings"));
    EXPECT_EQ(CountMessage("Breath Controller 3.1 plugged in; it holds its own settings until you "
                           "send yours"),
              1);
    EXPECT_TRUE(midi.allSent().empty());

    // Controller > Send settings to controller.
    p.menu(ID_SEND_SETTINGS);
    EXPECT_FALSE(midi.allSent().empty());
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 holds these settings"));
}

// Controller > Send settings when plugged in: off at first, stored, and an arrival then sends.
TEST_F(FrameInteractionTest, SendsWhenPluggedInOnceChecked)
{
    MakeFrameWithController();
    FrameProbe p = Probe();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar->FindItem(ID_SEND_WHEN_PLUGGED_IN), nullptr);
    EXPECT_FALSE(bar->IsChecked(ID_SEND_WHEN_PLUGGED_IN));
    bar->Check(ID_SEND_WHEN_PLUGGED_IN, true);
    wxCommandEvent checked(wxEVT_MENU, ID_SEND_WHEN_PLUGGED_IN);
    checked.SetInt(1);
    frame->GetEventHandler()->ProcessEvent(checked);
    bool stored = false;
    EXPECT_TRUE(p.config().Read("Send Settings When Plugged In", &stored) && stored);

    const auto inputs = midi.inputs;
    const auto outputs = midi.outputs;
    midi.inputs.clear();
    midi.outputs.clear();
    p.fireTimer(ID_TIMER_WATCH);
    midi.inputs = inputs;
    midi.outputs = outputs;
    midi.sessions.clear();
    p.fireTimer(ID_TIMER_WATCH);
    EXPECT_FALSE(midi.allSent().empty());
    EXPECT_EQ(CountMessage("Breath Controller 3.1 plugged in; sending this window's settings"), 1);
    EXPECT_EQ(StatusField1(), wxString::FromUTF8("Breath Controller 3.1 \u2014 holds these settings"));
}

TEST_F(FrameInteractionTest, WithoutControllerTheStatusSaysSo)
{
    WriteConfigText("MIDI Device=Null\n");
    MakeFrame();
    EXPECT_EQ(StatusField1(), "No controller chosen");
    Probe().fireTimer(ID_TIMER_UPLOAD);
    EXPECT_EQ(StatusField1(), "No controller chosen");
}

TEST_F(FrameInteractionTest, PlaceAndSizeComeBackAtTheNextStart)
{
    MakeFrame();
    const wxSize min = frame->GetMinSize();
    const wxRect placed(40, 30, min.x + 120, min.y + 10);
    frame->SetSize(placed);
    frame->Show();
    PumpUntil([&] { return frame->GetRect() == placed; });
    ASSERT_EQ(frame->GetRect(), placed);
    frame->Close();
    frame = nullptr;
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(StoredString("Window Width"), wxString::Format("%d", placed.width));

    MakeFrame();
    EXPECT_EQ(frame->GetRect(), placed);
    DestroyFrame();

    // A size below the minimum, or a place off every screen, is brought back within reach.
    WriteConfigText("Window X=50000\nWindow Y=-40000\nWindow Width=10\nWindow Height=10\n");
    MakeFrame();
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_EQ(frame->GetSize(), min);
    EXPECT_TRUE(area.Contains(frame->GetRect())) << frame->GetRect().x << "," << frame->GetRect().y;
    DestroyFrame();

    // Maximised last time: maximised again, and the place it had before comes back with it.
    WriteConfigText("Window X=20\nWindow Y=10\nWindow Width=" + std::to_string(min.x + 50) +
                    "\nWindow Height=" + std::to_string(min.y) + "\nWindow Maximized=1\n");
    MakeFrame();
    frame->Show();
    EXPECT_TRUE(PumpUntil([&] { return frame->IsMaximized(); }));
}

} // namespace
