// The main window as construction leaves it: controls from the configuration store, identifiers,
// item lists, size, status, title and the message log; start-up without a MIDI system; About and
// Exit.
#include "ui/FrameTestSupport.h"

#include "app/BuildConfig.h"
#include "model/ResponseCurve.h"
#include "model/Routing.h"

#include <wx/menu.h>
#include <wx/regex.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const WELCOME = "Welcome to Ventalis version 4.1";

class MainFrameTest : public FrameTest
{
};

TEST_F(MainFrameTest, SlidersShowStoredValuesAndDefaultsForMissingKeys)
{
    WriteConfigText("Breath Bending=700\n"
                    "Breath Attack Filter=120\n"
                    "Bite Sensor Min=333\n"
                    "Bite Decay Filter=999\n");
    MakeFrame();
    FrameProbe p = Probe();

    int expected[SENSOR_COUNT][SETTING_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            expected[s][k] = SETTING_DEFAULTS[k];
    expected[0][SETTING_BENDING] = 700;
    expected[0][SETTING_ATTACK_FILTER] = 120;
    expected[1][SETTING_SENSOR_MIN] = 333;
    expected[1][SETTING_DECAY_FILTER] = 999;

    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k) {
            EXPECT_EQ(p.slider(s, k)->GetValue(), expected[s][k])
                << SENSOR_WORDS[s] << " " << SETTING_WORDS[k];
            EXPECT_EQ(p.slider(s, k)->GetMin(), 0);
            EXPECT_EQ(p.slider(s, k)->GetMax(), 1000);
        }
    // The first recomputation used the stored positions.
    EXPECT_EQ(p.attackFilterValue(0), FilterValue(120));
    EXPECT_EQ(p.decayFilterValue(1), FilterValue(999));
    EXPECT_EQ(p.attackFilterValue(1), FILTER_OFF);
}

TEST_F(MainFrameTest, OutOfRangeSliderValueIsPassedToTheSlider)
{
    // The slider holds what it can: no error, no message, the nearest end of its range.
    WriteConfigText("Breath Symmetry=1500\n"
                    "Bite MIDI Max=-40\n");
    MakeFrame();
    FrameProbe p = Probe();
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 1000);
    EXPECT_EQ(p.slider(1, SETTING_MIDI_MAX)->GetValue(), 0);
    // Nothing but the first-start report and the greeting.
    EXPECT_EQ(LogLines().size(), 3u) << Probe().log().utf8_str();
}

TEST_F(MainFrameTest, RoutingBoxesShowStoredRouting)
{
    WriteConfigText("Breath MIDI Channel=15\n"
                    "Breath MIDI Message=1\n"
                    "Breath MIDI CC=64\n"
                    "Bite MIDI Channel=3\n"
                    "Bite MIDI TS=42\n");
    MakeFrame();
    FrameProbe p = Probe();

    EXPECT_EQ(p.midiChannel(0), 15);
    EXPECT_EQ(p.combo(0, ID_MIDI_CHANNEL)->GetValue(), "16");
    EXPECT_EQ(p.midiMessage(0), 1);
    EXPECT_EQ(p.combo(0, ID_MIDI_MESSAGE)->GetValue(), "Aftertouch");
    EXPECT_EQ(p.midiCc(0), 64);
    EXPECT_EQ(p.combo(0, ID_MIDI_CC)->GetValue(), "64  [Sustain On/Off]");
    EXPECT_EQ(p.midiTs(0), 9);

    EXPECT_EQ(p.midiChannel(1), 3);
    EXPECT_EQ(p.combo(1, ID_MIDI_CHANNEL)->GetValue(), "4");
    EXPECT_EQ(p.midiMessage(1), 0);
    EXPECT_EQ(p.combo(1, ID_MIDI_MESSAGE)->GetValue(), "Control Change");
    EXPECT_EQ(p.midiCc(1), 1);
    EXPECT_EQ(p.combo(1, ID_MIDI_CC)->GetValue(), "1    [Modulation Wheel]");
    EXPECT_EQ(p.midiTs(1), 42);
}

TEST_F(MainFrameTest, EmptyStoreShowsDefaultRouting)
{
    MakeFrame();
    FrameProbe p = Probe();
    const char* expectedCc[SENSOR_COUNT] = {"2    [Breath Controller]", "1    [Modulation Wheel]"};
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        EXPECT_EQ(p.combo(s, ID_MIDI_CHANNEL)->GetValue(), "1");
        EXPECT_EQ(p.combo(s, ID_MIDI_MESSAGE)->GetValue(), "Control Change");
        EXPECT_EQ(p.combo(s, ID_MIDI_CC)->GetValue(), expectedCc[s]);
        EXPECT_EQ(p.midiTs(s), DEFAULT_MIDI_TS);
        for (int k = 0; k < SETTING_COUNT; ++k)
            EXPECT_EQ(p.slider(s, k)->GetValue(), SETTING_DEFAULTS[k]);
    }
}

// A value outside its box's items would leave the box without a selection and reach the
// controller as a byte it cannot take: it takes the sensor's default instead.
TEST_F(MainFrameTest, OutOfRangeRoutingValuesTakeTheirDefaults)
{
    WriteConfigText("Breath MIDI Channel=16\n"
                    "Breath MIDI Message=5\n"
                    "Breath MIDI CC=-1\n"
                    "Bite MIDI Channel=-3\n"
                    "Bite MIDI Message=-1\n"
                    "Bite MIDI CC=128\n");
    MakeFrame();
    FrameProbe p = Probe();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        EXPECT_EQ(p.midiChannel(s), 0) << SENSOR_WORDS[s];
        EXPECT_EQ(p.midiMessage(s), 0) << SENSOR_WORDS[s];
        EXPECT_EQ(p.midiCc(s), DEFAULT_MIDI_CC[s]) << SENSOR_WORDS[s];
        EXPECT_EQ(p.combo(s, ID_MIDI_CHANNEL)->GetSelection(), 0);
        EXPECT_EQ(p.combo(s, ID_MIDI_MESSAGE)->GetSelection(), 0);
        EXPECT_EQ(p.combo(s, ID_MIDI_CC)->GetSelection(), DEFAULT_MIDI_CC[s]);
    }
}

TEST_F(MainFrameTest, CorruptConfigurationStartsWithDefaults)
{
    WriteConfigText("Breath Bending=soft\n"
                    "Breath Symmetry=\n"
                    "Breath Sensor Max=99999999999999999999999\n"
                    "Breath MIDI Min=4294967296\n"
                    "Breath MIDI Channel=ch1\n"
                    "Breath MIDI CC=2.5e3\n"
                    "Bite MIDI Message=99999999999999999999999\n"
                    "Bite MIDI CC=9223372036854775807\n"
                    "Bite MIDI TS=x\n"
                    "[unterminated group\n"
                    "= no key\n"
                    "garbage line without equals sign\n"
                    "\x01\x02\xff\xfe\n");
    MakeFrame();
    FrameProbe p = Probe();

    EXPECT_EQ(p.slider(0, SETTING_BENDING)->GetValue(), 500);
    EXPECT_EQ(p.slider(0, SETTING_SYMMETRY)->GetValue(), 500);
    EXPECT_EQ(p.slider(0, SETTING_SENSOR_MAX)->GetValue(), 1000);
    // A number beyond an int is still a number: the slider takes its top end.
    EXPECT_EQ(p.slider(0, SETTING_MIDI_MIN)->GetValue(), 1000);
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        EXPECT_EQ(p.midiChannel(s), 0);
        EXPECT_EQ(p.midiMessage(s), 0);
        EXPECT_EQ(p.midiCc(s), DEFAULT_MIDI_CC[s]);
        EXPECT_EQ(p.midiTs(s), DEFAULT_MIDI_TS);
        EXPECT_NE(p.combo(s, ID_MIDI_CC)->GetSelection(), wxNOT_FOUND);
    }
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Ready");
    // What the toolkit found wrong in the file is in the message log, before the greeting.
    const int malformed = CountInLog("'=' expected");
    EXPECT_EQ(malformed, 2) << Probe().log().utf8_str();
    for (const wxString& line : LogLines())
        if (line.Contains("'=' expected")) {
            EXPECT_TRUE(MessageOf(line).StartsWith("Error: file '")) << line.utf8_str();
            EXPECT_TRUE(line.Contains(wxString::FromUTF8(ConfigFilePath()))) << line.utf8_str();
        }
    EXPECT_LT(LogIndexOf(wxString("Error: no MIDI devices found in this computer")),
              LogIndexOf(WELCOME));
    EXPECT_NE(LogIndexOf(WELCOME), -1);
}

TEST_F(MainFrameTest, BiteControlsHaveBreathIdentifiersPlusStride)
{
    MakeFrame();
    FrameProbe p = Probe();
    for (int k = 0; k < SETTING_COUNT; ++k) {
        EXPECT_EQ(p.slider(0, k)->GetId(), ID_SLIDER_FIRST + k);
        EXPECT_EQ(p.slider(1, k)->GetId(), ID_SLIDER_FIRST + k + SENSOR_ID_STRIDE);
        EXPECT_EQ(p.slider(0, k)->GetParent(), p.sensorPage(0));
        EXPECT_EQ(p.slider(1, k)->GetParent(), p.sensorPage(1));
    }
    // Reset button and the three routing boxes: the breath one on the breath page, the bite one
    // with the identifier 256 higher on the bite page.
    for (int id : {int(ID_RESET_SENSITIVITY), int(ID_MIDI_CC), int(ID_MIDI_MESSAGE),
                   int(ID_MIDI_CHANNEL)}) {
        wxWindow* breath = p.sensorPage(0)->FindWindow(id);
        wxWindow* bite = p.sensorPage(1)->FindWindow(id + SENSOR_ID_STRIDE);
        ASSERT_NE(breath, nullptr) << id;
        ASSERT_NE(bite, nullptr) << id;
        EXPECT_EQ(breath->GetClassInfo(), bite->GetClassInfo());
        EXPECT_EQ(p.sensorPage(0)->FindWindow(id + SENSOR_ID_STRIDE), nullptr);
        EXPECT_EQ(p.sensorPage(1)->FindWindow(id), nullptr);
    }
    EXPECT_EQ(p.notebook()->GetId(), ID_NOTEBOOK);
    EXPECT_EQ(p.permanentButton()->GetId(), ID_MAKE_PERMANENT);
    EXPECT_EQ(p.monitorButton()->GetId(), ID_MONITOR);
}

TEST_F(MainFrameTest, RoutingBoxesListTheirItems)
{
    MakeFrame();
    FrameProbe p = Probe();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        wxComboBox* cc = p.combo(s, ID_MIDI_CC);
        ASSERT_EQ(cc->GetCount(), 128u);
        EXPECT_EQ(cc->GetString(0), "0    [Bank Select]");
        EXPECT_EQ(cc->GetString(2), "2    [Breath Controller]");
        EXPECT_EQ(cc->GetString(4), "4");
        EXPECT_EQ(cc->GetString(10), "10  [Pan]");
        EXPECT_EQ(cc->GetString(95), "95  [Effects 5 Depth]");
        EXPECT_EQ(cc->GetString(96), "96");
        EXPECT_EQ(cc->GetString(127), "127");
        int named = 0;
        for (unsigned n = 0; n < cc->GetCount(); ++n)
            if (cc->GetString(n) != wxString::Format("%u", n))
                ++named;
        EXPECT_EQ(named, 41);
        EXPECT_TRUE(cc->HasFlag(wxCB_READONLY));

        wxComboBox* channel = p.combo(s, ID_MIDI_CHANNEL);
        ASSERT_EQ(channel->GetCount(), 16u);
        EXPECT_EQ(channel->GetString(0), "1");
        EXPECT_EQ(channel->GetString(15), "16");

        wxComboBox* message = p.combo(s, ID_MIDI_MESSAGE);
        ASSERT_EQ(message->GetCount(), 5u);
        const char* names[] = {"Control Change", "Aftertouch", "Pitch Bend Up",
                               "Pitch Bend Down", "Pitch Bend Both"};
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(message->GetString(i), names[i]);
    }
}

TEST_F(MainFrameTest, ChannelBoxFollowsTheChannelIndex)
{
    MakeFrame();
    FrameProbe p = Probe();
    for (const auto& [index, shown] : {std::pair<int, const char*>{0, "1"}, {15, "16"}, {9, "10"}}) {
        p.midiChannel(1) = index;
        ASSERT_TRUE(p.mainPanel()->TransferDataToWindow());
        EXPECT_EQ(p.combo(1, ID_MIDI_CHANNEL)->GetValue(), shown);
    }
}

TEST_F(MainFrameTest, CannotBeMadeSmallerThanItsLayoutAndFitsASmallScreen)
{
    MakeFrame();
    const wxSize built = frame->GetMinSize();
    EXPECT_GE(frame->GetSize().x, built.x);
    EXPECT_EQ(frame->GetSize().y, built.y);
    // A 1366 × 768 screen with a 32-pixel panel and a 40-pixel title bar leaves 696 pixels.
    EXPECT_LE(built.y, 696);
    EXPECT_LE(built.x, 1366);
    frame->Show();
    frame->SetSize(built.x / 2, built.y / 2);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_GE(frame->GetSize().x, built.x);
    EXPECT_GE(frame->GetSize().y, built.y);

    // Growing is allowed, and the log keeps its height while the rest grows.
    const int logHeight = Probe().logText()->GetSize().y;
    frame->SetSize(built.x + 200, built.y + 150);
    PumpUntil([&] { return frame->GetSize().y == built.y + 150; });
    EXPECT_EQ(frame->GetSize(), wxSize(built.x + 200, built.y + 150));
    EXPECT_EQ(Probe().logText()->GetSize().y, logHeight);
    EXPECT_EQ(Probe().logText()->GetSize().x, frame->GetClientSize().x);
}

// What the window needs only once it is seen does not come before it: the icons, the starter
// presets' menu and the start-up upload wait while the window is built and unshown, and all come
// as soon as it is mapped.
TEST_F(MainFrameTest, WhatWaitsForTheWindowComesOnceItIsSeen)
{
    AddDevice("Breath Controller 3.1-17000000", "/dev/fake/bc");
    WriteConfigText("MIDI Device=Breath Controller 3.1-17000000\nMIDI Device Path=/dev/fake/bc\n");
    MakeFrame();
    FrameProbe p = Probe();
    wxMenu* starters = nullptr;
    for (wxMenuItem* item : frame->GetMenuBar()->GetMenu(0)->GetMenuItems())
        if (item->GetItemLabelText() == "Starter presets")
            starters = item->GetSubMenu();
    ASSERT_NE(starters, nullptr);

    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(frame->GetIcons().GetIconCount(), 0u);
    EXPECT_EQ(starters->GetMenuItemCount(), 0u) << "the starter folder read before the window";
    EXPECT_TRUE(p.session().UploadDue());
    EXPECT_FALSE(p.uploadTimer().IsRunning());
    EXPECT_TRUE(midi.sessions.empty()) << "uploaded before the window was seen";

    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return !midi.sessions.empty(); })) << "no start-up upload";
    EXPECT_FALSE(p.session().UploadDue());
    // The installed theme icons, every size of them.
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 4u);
    for (const int size : {16, 32, 48, 256})
        EXPECT_TRUE(frame->GetIcons().GetIcon(size, wxIconBundle::FALLBACK_NONE).IsOk()) << size;
    EXPECT_GT(starters->GetMenuItemCount(), 0u);
    const size_t filled = starters->GetMenuItemCount();
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->GetMenuBar()->GetMenu(0));
    frame->ProcessWindowEvent(open);
    EXPECT_EQ(starters->GetMenuItemCount(), filled) << "filled twice";
}

TEST_F(MainFrameTest, TitleStatusPagesAndMenus)
{
    MakeFrame();
    FrameProbe p = Probe();
    EXPECT_EQ(frame->GetTitle(), "Morvaline MIDI Breath Controller");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Ready");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1), "");
    EXPECT_FALSE(frame->IsShown());

    ASSERT_EQ(p.notebook()->GetPageCount(), 2u);
    EXPECT_EQ(p.notebook()->GetPageText(0), "Breath");
    EXPECT_EQ(p.notebook()->GetPageText(1), "Bite");
    EXPECT_EQ(p.notebook()->GetPageImage(0), 0);
    EXPECT_EQ(p.notebook()->GetPageImage(1), 1);
    EXPECT_EQ(p.notebook()->GetSelection(), 0);
    EXPECT_TRUE(p.sensorPresent(0));
    EXPECT_TRUE(p.sensorPresent(1));
    EXPECT_FALSE(p.monitorEnabled());
    EXPECT_TRUE(p.watchTimer().IsRunning());
    EXPECT_TRUE(p.session().UploadDue()) << "the start-up upload is due";
    EXPECT_EQ(p.deviceName(), "Null");

    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Edit");
    EXPECT_EQ(bar->GetMenuLabel(2), "&View");
    EXPECT_EQ(bar->GetMenuLabel(3), "&Controller");
    EXPECT_EQ(bar->GetMenuLabel(4), "&Help");
    EXPECT_EQ(bar->GetLabel(ID_VIEW_HISTORY), "&History of readings");
    EXPECT_EQ(bar->GetLabel(ID_VIEW_PERCENT), "Input in % of &breath");
    EXPECT_TRUE(bar->FindItem(ID_VIEW_HISTORY)->IsCheckable());
    EXPECT_TRUE(bar->FindItem(ID_VIEW_PERCENT)->IsCheckable());
    EXPECT_EQ(bar->GetLabel(ID_SEND_SETTINGS), "&Send settings to controller\tCtrl+U");
    EXPECT_TRUE(bar->FindItem(ID_SEND_WHEN_PLUGGED_IN)->IsCheckable());
    EXPECT_EQ(bar->GetLabel(wxID_OPEN), "&Load Preset");
    EXPECT_EQ(bar->GetLabel(wxID_SAVE), "&Save Preset");
    EXPECT_EQ(bar->GetLabel(ID_SELECT_CONTROLLER), "S&elect Controller");
    EXPECT_EQ(bar->GetLabel(wxID_EXIT), "E&xit");
    EXPECT_EQ(bar->GetLabel(wxID_ABOUT), "&About...");
    EXPECT_EQ(bar->GetHelpString(ID_SELECT_CONTROLLER), "Select controller");
    EXPECT_EQ(bar->GetHelpString(wxID_EXIT), "Quit this program");
}

TEST_F(MainFrameTest, LogLinesAreTimeStampedAndEndWithTheGreeting)
{
    MakeFrame();
    const wxArrayString lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    // The toolkit's time stamp is the local time of day.
    wxRegEx stamped("^[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AaPp][Mm])?: ");
    for (const wxString& line : lines)
        EXPECT_TRUE(stamped.Matches(line)) << line.utf8_str();
    EXPECT_EQ(MessageOf(lines[lines.size() - 2]), WELCOME);
    EXPECT_EQ(MessageOf(lines[lines.size() - 1]), MVL_LEGAL_NOTICE);
}

TEST_F(MainFrameTest, ControllerMessagesComeBeforeTheGreeting)
{
    // First start (no controller stored) and no device: the controller step reports it, then
    // the greeting follows.
    MakeFrame();
    const int noDevices = LogIndexOf("Error: no MIDI devices found in this computer");
    const int welcome = LogIndexOf(WELCOME);
    const int legal = LogIndexOf(MVL_LEGAL_NOTICE);
    ASSERT_NE(noDevices, -1);
    EXPECT_LT(noDevices, welcome);
    EXPECT_EQ(legal, welcome + 1);
    EXPECT_EQ(legal + 1, int(LogLines().size()));
}

TEST_F(MainFrameTest, ComesUpWithoutAnyMidiSystem)
{
    const std::string error = "MidiInAlsa::initialize: error creating ALSA sequencer client object.";
    midi.inputCreateError = error;
    midi.scanError = error;
    WriteConfigText("MIDI Device=Breath Controller 3.1-17000000\n");
    MakeFrame();
    FrameProbe p = Probe();

    EXPECT_FALSE(p.hasMidiIn());
    EXPECT_GE(CountMessage(error), 1);
    EXPECT_LT(LogIndexOf(error), LogIndexOf(WELCOME));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Ready");
    // The stored controller is still applied from its name.
    EXPECT_TRUE(p.sensorPresent(1));

    // It keeps running: the window shows and the timers fire without a MIDI system.
    frame->Show();
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(p.uploadTimer().IsRunning());
}

TEST_F(MainFrameTest, AboutBoxIsModalAndNamesTheVersion)
{
    MakeFrame();
    SeenMessageBox seen;
    wxTEST_DIALOG(Probe().menu(wxID_ABOUT), ExpectMessageBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "About Morvaline MIDI Breath Controller");
    EXPECT_TRUE(seen.message.Contains("4.1")) << seen.message.utf8_str();
    EXPECT_TRUE(seen.message.Contains(MVL_LEGAL_NOTICE));
    EXPECT_TRUE(seen.message.Contains("RtMidi"));
    EXPECT_TRUE(seen.style & wxICON_INFORMATION);
    EXPECT_TRUE(seen.style & wxOK);
}

// Words of `text` with every run of blanks, line breaks and comment borders made one space.
std::string Words(const std::string& text)
{
    std::string words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

// The RtMidi notice as the library publishes it in its header: from the name line to the end of
// the warranty disclaimer.
std::string PublishedRtMidiNotice()
{
    std::ifstream header(MVL_RTMIDI_HEADER);
    std::stringstream all;
    all << header.rdbuf();
    const std::string text = all.str();
    const std::string first = "RtMidi: realtime MIDI i/o C++ classes";
    const std::string last = "OTHER DEALINGS IN THE SOFTWARE.";
    const size_t begin = text.find(first);
    const size_t end = text.find(last, begin);
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    return Words(text.substr(begin, end + last.size() - begin));
}

TEST_F(MainFrameTest, AboutBoxShowsTheRtMidiNoticeWhole)
{
    const std::string notice = PublishedRtMidiNotice();
    ASSERT_FALSE(notice.empty()) << "no RtMidi notice in " << MVL_RTMIDI_HEADER;
    // Its parts, so that a shortened notice fails at once with the part it lost.
    for (const char* part : {"Copyright (c) 2003-2021 Gary P. Scavone",
                             "and to permit persons to whom the Software is furnished to do so, "
                             "subject to the following conditions:",
                             "not a binding provision of this license.",
                             "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND"})
        ASSERT_NE(notice.find(part), std::string::npos) << part;

    MakeFrame();
    SeenMessageBox seen;
    wxTEST_DIALOG(Probe().menu(wxID_ABOUT), ExpectMessageBox(wxID_OK, &seen));
    const std::string shown = Words(seen.message.utf8_string());
    EXPECT_NE(shown.find(notice), std::string::npos)
        << "shown: " << shown << "\npublished: " << notice;
}

// The paragraphs of a machine-readable copyright file, each as its fields' values: continuation
// lines joined with line breaks, " ." an empty line.
std::vector<std::map<std::string, std::string>> CopyrightParagraphs(const std::string& path)
{
    std::vector<std::map<std::string, std::string>> paragraphs(1);
    std::ifstream in(path);
    std::string line, field;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!paragraphs.back().empty())
                paragraphs.emplace_back();
        } else if (line[0] == ' ' || line[0] == '\t') {
            paragraphs.back()[field] += "\n" + (line == " ." ? std::string() : line.substr(1));
        } else {
            const size_t colon = line.find(':');
            field = line.substr(0, colon);
            const size_t value = line.find_first_not_of(' ', colon + 1);
            paragraphs.back()[field] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    return paragraphs;
}

// The About box and the package's copyright file give the same notices: the program's own, and
// RtMidi's copyright line and licence (its licence asks for both in every copy).
TEST_F(MainFrameTest, AboutBoxNoticesAgreeWithTheCopyrightFile)
{
    const auto paragraphs = CopyrightParagraphs(MVL_COPYRIGHT_FILE);
    std::string ownTerms, rtmidiCopyright, rtmidiLicence;
    for (const auto& p : paragraphs) {
        if (!p.count("Files") || !p.count("License"))
            continue;
        const std::string& licence = p.at("License");
        const std::string text = licence.substr(std::min(licence.size(), licence.find('\n')));
        if (p.at("Files") == "*")
            ownTerms = text;
        else if (p.at("Files").find("rtmidi") != std::string::npos) {
            rtmidiCopyright = p.count("Copyright") ? p.at("Copyright") : "";
            rtmidiLicence = text;
        }
    }
    ASSERT_FALSE(ownTerms.empty()) << "no Files: * paragraph in " << MVL_COPYRIGHT_FILE;
    ASSERT_FALSE(rtmidiLicence.empty()) << "no RtMidi paragraph in " << MVL_COPYRIGHT_FILE;
    EXPECT_NE(Words(ownTerms).find(Words(MVL_LEGAL_NOTICE)), std::string::npos)
        << "the program's terms do not hold its legal notice: " << ownTerms;

    MakeFrame();
    SeenMessageBox seen;
    wxTEST_DIALOG(Probe().menu(wxID_ABOUT), ExpectMessageBox(wxID_OK, &seen));
    const std::string shown = Words(seen.message.utf8_string());
    EXPECT_NE(shown.find(Words(MVL_LEGAL_NOTICE)), std::string::npos) << shown;
    const std::string rtmidiNotice =
        Words("Copyright (c) " + rtmidiCopyright + "\n" + rtmidiLicence);
    EXPECT_NE(shown.find(rtmidiNotice), std::string::npos)
        << "shown: " << shown << "\ncopyright file: " << rtmidiNotice;
}

// Whether the log's view shows the whole of the last line whose message is `message`: the line's
// place on the screen, from the text view's scroll position, lies inside the control.
bool LogShows(wxTextCtrl* log, const wxString& message)
{
    const int lines = log->GetNumberOfLines();
    for (int y = lines - 1; y >= 0; --y) {
        const wxString line = log->GetLineText(y);
        if (!line.EndsWith(": " + message))
            continue;
        const wxPoint top = log->PositionToCoords(log->XYToPosition(0, y));
        return top != wxDefaultPosition && top.y >= 0 &&
               top.y + log->GetCharHeight() <= log->GetClientSize().y;
    }
    return false;
}

// The newest line is in view after every new line, also when the log holds many more lines than
// it shows: logged one by one, in a burst, while a dialog is up, while the window is frozen (as a
// preset load does), and after the user scrolled the log.
TEST_F(MainFrameTest, LogShowsItsNewestLine)
{
    MakeFrame();
    frame->Show();
    // What the window does once it is seen (the start-up upload) logs lines of its own.
    ASSERT_TRUE(PumpUntil([&] { return !Probe().session().UploadDue(); }));
    wxTextCtrl* log = Probe().logText();
    for (int i = 0; i < 20; ++i)
        wxLogMessage("before %d", i);
    ASSERT_TRUE(PumpUntil([&] { return LogShows(log, "before 19"); }));
    const int visibleLines = log->GetClientSize().y / log->GetCharHeight();
    ASSERT_GT(log->GetNumberOfLines(), 3 * visibleLines) << "the log must be longer than its view";

    // The user drags the scroll bar's thumb to the top, and then reads on.
    log->SetScrollPos(wxVERTICAL, 0);
    ASSERT_TRUE(PumpUntil([&] {
        const wxPoint top = log->PositionToCoords(0);
        return top != wxDefaultPosition && top.y >= 0 && top.y < log->GetCharHeight();
    })) << "not scrolled to the top";
    for (int i = 0; i < 4; ++i) {
        const wxString line =
            wxString::Format("Controller disconnected. Monitor mode disabled %d", i);
        wxLogMessage("%s", line);
        EXPECT_TRUE(PumpUntil([&] { return LogShows(log, line); })) << line.utf8_str();
    }

    for (int i = 0; i < 8; ++i)
        wxLogMessage("burst %d", i);
    EXPECT_TRUE(PumpUntil([&] { return LogShows(log, "burst 7"); }));

    wxTEST_DIALOG(Probe().menu(wxID_ABOUT),
                  ExpectMessageBox(wxID_OK, nullptr, [] { wxLogMessage("while a dialog is up"); }));
    EXPECT_TRUE(PumpUntil([&] { return LogShows(log, "while a dialog is up"); }));

    frame->Freeze();
    wxLogMessage("Preset x.mvl loaded");
    frame->Thaw();
    EXPECT_TRUE(PumpUntil([&] { return LogShows(log, "Preset x.mvl loaded"); }));

    wxTheApp->CallAfter([] { wxLogMessage("Error: corrupt or invalid preset file"); });
    EXPECT_TRUE(PumpUntil([&] { return LogShows(log, "Error: corrupt or invalid preset file"); }));
}

// The log is as tall as whole lines of its font: scrolled to its newest line at the bottom, its
// top line is not cut either.
TEST_F(MainFrameTest, LogShowsWholeLines)
{
    MakeFrame();
    frame->Show();
    wxTextCtrl* log = Probe().logText();
    for (int i = 0; i < 20; ++i)
        wxLogMessage("line %d", i);
    ASSERT_TRUE(PumpUntil([&] { return LogShows(log, "line 19"); }));
    GtkTextView* view = GTK_TEXT_VIEW(log->GetConnectWidget());
    GdkRectangle visible;
    int top = -1;
    ASSERT_TRUE(PumpUntil([&] {
        gtk_text_view_get_visible_rect(view, &visible);
        GtkTextIter line;
        gtk_text_view_get_line_at_y(view, &line, visible.y, &top);
        int bottomTop = 0;
        int bottomHeight = 0;
        GtkTextIter last;
        gtk_text_view_get_line_at_y(view, &last, visible.y + visible.height - 1, &bottomTop);
        gtk_text_view_get_line_yrange(view, &last, &bottomTop, &bottomHeight);
        // Settled at the end: the newest (empty) line's bottom is the view's bottom.
        return visible.height > 0 && bottomTop + bottomHeight == visible.y + visible.height;
    }));
    EXPECT_EQ(top, visible.y) << "the top line is cut by " << visible.y - top << " pixels";
}

TEST_F(MainFrameTest, ExitClosesAtOnceAndTheLogSurvivesTheWindow)
{
    MakeFrame();
    frame->Show();
    // A change that was not made permanent does not hold the window.
    Probe().moveSlider(0, SETTING_BENDING, 800);
    MidiMainFrame* closing = frame;
    Probe().menu(wxID_EXIT);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(closing));
    frame = nullptr;
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessIdle();
        PumpFor(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(wxTopLevelWindows.Find(closing), nullptr);
    // Nothing was written at exit.
    EXPECT_EQ(StoredString("Breath Bending"), "<missing>");
    // The log text control is gone; logging must not reach it.
    wxLogMessage("after the window");
}

} // namespace
