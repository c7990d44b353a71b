// The set list in the window, on the frame fixture (fake MIDI system, uploads recorded): the
// dialog shows a set list's entries, adds the current preset, moves entries and learns an entry's
// message from a footswitch, and saves what it shows; "Follow set list" sends an entry's preset
// when its program change arrives, names the entry in the status bar and the log, sends it again
// when the controller comes back, and refuses a set list with a missing preset before sending.
#include "../link/frame/FrameFixture.h"

#include "presets/PresetFile.h"
#include "presets/SetList.h"
#include "session/SetListFollower.h"
#include "support/GuiTestUtil.h"
#include "support/TestEnvironment.h"
#include "ui/SetListDialog.h"

#include <wx/listctrl.h>
#include <wx/menu.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {
const std::string PATH = "usb:1-2";
const FakePort FOOTSWITCH = {"FS-1 Footswitch:0", "usb:1-3"};

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

class SetListWindowTest : public FrameTest
{
protected:
    std::string dir;
    std::vector<PresetData> presets;

    void SetUp() override
    {
        FrameTest::SetUp();
        dir = MakeTestSubdirectory("setlist-window");
        const char* files[] = {"brass.mvl", "ballad.mvl", "flute.mvl"};
        for (int k = 0; k < 3; ++k) {
            PresetData data = PresetData::Defaults();
            data.settings[0][SETTING_BENDING] = 100 + 400 * k;
            presets.push_back(data);
            ASSERT_TRUE(SavePresetFile(wxString::FromUTF8(dir + "/" + files[k]), data));
        }
        std::ofstream(dir + "/tonight.json") << R"({"Format Version": 1, "Entries": [
            {"Name": "Opener", "Preset": "brass.mvl", "Program Change": 1},
            {"Preset": "ballad.mvl", "Program Change": 2},
            {"Preset": "flute.mvl", "Program Change": 3}]})";
        BuildWith(BITE_CONTROLLER, PATH);
        midi.inputs.push_back(FOOTSWITCH);
        midi.friendlyNames[FOOTSWITCH.path] = "FS-1 Footswitch";
    }

    std::vector<std::string> Row(wxListView& list, long row)
    {
        std::vector<std::string> texts;
        for (int column = 0; column < list.GetColumnCount(); ++column)
            texts.push_back(list.GetItemText(row, column).utf8_string());
        return texts;
    }

    // What an upload of `data` sends, from a session of its own on a system like the window's.
    std::vector<std::vector<unsigned char>> UploadOf(const PresetData& data)
    {
        FakeMidiSystem other;
        other.inputs = {{std::string(BITE_CONTROLLER) + ":0", PATH}};
        other.outputs = {{std::string(BITE_CONTROLLER) + ":1", PATH}};
        Session uploader(probe().config(), other);
        uploader.UseController(BITE_CONTROLLER, PATH);
        uploader.ControllerIdentified(true);
        uploader.SetData(data);
        EXPECT_TRUE(uploader.Upload().sent());
        uploader.ReleaseLink();
        return other.allSent();
    }
};

TEST_F(SetListWindowTest, TheDialogEditsLearnsAndSaves)
{
    const wxString current = wxString::FromUTF8(dir + "/flute.mvl");
    SetListDialog dialog(frame, probe().session(), wxString::FromUTF8(dir + "/tonight.json"),
                         current);
    wxListView* list = &dialog.EntriesView();
    ASSERT_EQ(3, list->GetItemCount());
    EXPECT_EQ((std::vector<std::string>{"Opener", "brass.mvl", "1", ""}), Row(*list, 0));
    EXPECT_EQ((std::vector<std::string>{"Song 2", "ballad.mvl", "2", ""}), Row(*list, 1));
    // Opened on the entry of the preset the window shows.
    EXPECT_EQ(2, dialog.Selected());

    // The current preset once more, with the first free program number; moved to the top.
    dialog.AddCurrentPreset();
    ASSERT_EQ(4, list->GetItemCount());
    EXPECT_EQ((std::vector<std::string>{"Song 4", "flute.mvl", "4", ""}), Row(*list, 3));
    EXPECT_EQ(3, dialog.Selected());
    for (int k = 0; k < 3; ++k)
        dialog.MoveSelected(-1);
    EXPECT_EQ(0, dialog.Selected());
    EXPECT_EQ((std::vector<std::string>{"Song 1", "flute.mvl", "4", ""}), Row(*list, 0));
    dialog.MoveSelected(-1); // the top stays
    EXPECT_EQ(0, dialog.Selected());

    // Learn: the footswitch's press on channel 2; a program change another entry has is refused.
    dialog.StartLearning();
    ASSERT_TRUE(dialog.Learning()) << dialog.Note();
    ASSERT_TRUE(midi.deliver({0xC0, 0x01}));
    EXPECT_TRUE(PumpUntil([&] { return dialog.Note().Contains("selects"); })) << dialog.Note();
    EXPECT_EQ("Program Change 2 on channel 1 selects Song 3 already", dialog.Note());
    ASSERT_TRUE(midi.deliver({0xB1, 80, 127}));
    EXPECT_TRUE(PumpUntil([&] { return !dialog.Learning(); })) << dialog.Note();
    EXPECT_EQ("Song 1: Control Change 80 on channel 2", dialog.Note());
    EXPECT_EQ((std::vector<std::string>{"Song 1", "flute.mvl", "4", "CC 80, channel 2"}),
              Row(*list, 0));

    // Saved into another folder: the presets are still found.
    const std::string copy = MakeTestSubdirectory("elsewhere") + "/copy.json";
    ASSERT_TRUE(dialog.SaveTo(wxString::FromUTF8(copy))) << dialog.Note();
    const SetList saved = ReadSetListFile(copy);
    ASSERT_EQ(4u, saved.entries.size());
    EXPECT_EQ(dir + "/flute.mvl", saved.PresetPath(0));
    EXPECT_EQ(dir + "/brass.mvl", saved.PresetPath(1));
    EXPECT_EQ("Opener", saved.entries[1].name);
    ASSERT_TRUE(saved.entries[0].hasFootswitch);
    EXPECT_EQ("Control Change 80 on channel 2", saved.entries[0].footswitch.Text());
    EXPECT_EQ(4u, ReadSetListPresets(saved).size());
}

TEST_F(SetListWindowTest, FollowingSendsTheEntryAndNamesIt)
{
    midi.sessions.clear();
    ASSERT_TRUE(frame->StartFollowing(wxString::FromUTF8(dir + "/tonight.json")));
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_FOLLOW_SET_LIST));
    const size_t mark = LogMark();
    ASSERT_TRUE(midi.deliver({0xC0, 0x01}));
    ASSERT_TRUE(PumpUntil([&] {
        return Contains(LogSince(mark), "Song 2: ballad.mvl sent to Breath Controller 3.1");
    })) << probe().log();
    EXPECT_EQ(UploadOf(presets[1]), midi.allSent());
    EXPECT_EQ(presets[1].settings[0][SETTING_BENDING],
              probe().slider(0, SETTING_BENDING)->GetValue());
    EXPECT_EQ(wxString::FromUTF8("Breath Controller 3.1 \u2014 holds Song 2 (ballad.mvl)"),
              frame->GetStatusBar()->GetStatusText(1));
    EXPECT_TRUE(frame->GetTitle().EndsWith("ballad.mvl")) << frame->GetTitle();
    // No second upload of the same settings when the window's upload timer would have fired.
    PumpFor(400ms);
    EXPECT_EQ(UploadOf(presets[1]), midi.allSent());

    // Unplugged and back: the entry again.
    UnplugController();
    probe().session().CheckPresence();
    midi.sessions.clear();
    AddController(BITE_CONTROLLER, PATH);
    midi.inputs.push_back(FOOTSWITCH);
    probe().session().CheckPresence();
    EXPECT_TRUE(PumpUntil([&] {
        return Contains(LogSince(mark), "Song 2: ballad.mvl sent to Breath Controller 3.1 again");
    })) << probe().log();
    EXPECT_EQ(UploadOf(presets[1]), midi.allSent());

    frame->StopFollowing();
    EXPECT_FALSE(frame->GetMenuBar()->IsChecked(ID_FOLLOW_SET_LIST));
    EXPECT_EQ(wxString::FromUTF8("Breath Controller 3.1 \u2014 holds these settings"),
              frame->GetStatusBar()->GetStatusText(1));
}

TEST_F(SetListWindowTest, ASetListWithAMissingPresetIsRefusedBeforeSending)
{
    std::ofstream(dir + "/gone.json") << R"({"Format Version": 1, "Entries": [
        {"Preset": "brass.mvl", "Program Change": 1},
        {"Name": "Encore", "Preset": "gone.mvl", "Program Change": 2}]})";
    midi.sessions.clear();
    const size_t mark = LogMark();
    EXPECT_FALSE(frame->StartFollowing(wxString::FromUTF8(dir + "/gone.json")));
    EXPECT_TRUE(Contains(LogSince(mark), "Error: Encore (gone.mvl): no such file"))
        << probe().log();
    EXPECT_FALSE(frame->Following());
    EXPECT_FALSE(frame->GetMenuBar()->IsChecked(ID_FOLLOW_SET_LIST));
    EXPECT_FALSE(midi.deliver({0xC0, 0x00})) << "an input was opened";
    EXPECT_TRUE(midi.allSent().empty());
}
