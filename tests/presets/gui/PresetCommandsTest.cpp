// The save and load commands on a real main window: dialogs, files on disk, what the window
// shows afterwards, and that failed saves and loads leave everything as it was.
#include "presets/PresetFile.h"

#include "../FileAccess.h"

#include "presets/PresetRecord.h"
#include "presets/Xtea.h"
#include "support/FakeHid.h"
#include "support/FakeMidiSystem.h"
#include "support/FrameProbe.h"
#include "support/GuiTestUtil.h"
#include "support/PresetTestUtil.h"
#include "support/TestEnvironment.h"
#include "ui/MidiMainFrame.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/wfstream.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Given to the frame as its base title. The tests expect the title to grow to TITLE - name once a
// preset is saved or loaded, with a star after it when a setting was changed since.
const char* const TITLE = "Morvaline MIDI Breath Controller";
// These three are parts of log lines, searched with find. CORRUPT is for a file that was read but
// refused, UNREADABLE for one whose bytes could not be had.
const char* const CORRUPT = "Error: corrupt or invalid preset file";
const char* const UNREADABLE = "Error: could not read";
const char* const NEWER = "Unable to load preset file: it was saved by a newer version";

std::string Std(const wxString& text)
{
    return std::string(text.utf8_str());
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Creates the file or cuts an old one to nothing first, so no old tail can remain; with no
    // bytes it leaves an empty file, which the Empty case uses.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// ---- Preset files from the documented layout ----------------------------------------------

void PutWord(std::vector<uint8_t>& bytes, int32_t value)
{
    // Working on the unsigned value keeps negative words well behaved: -1 becomes ff ff ff ff. The
    // lowest byte goes first, so 0x4D564C00 is stored as 00 4c 56 4d.
    const auto word = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(word >> shift));
}

// What Encipher writes, so that a case can change one part and leave the rest valid. The defaults
// describe a version 4 file, but count and words start empty and must be filled in.
struct FileLayout
{
    int32_t version = 4;
    std::optional<int> count; // version 4 only
    // The sensor records one after another, without header or checksum. Only these words enter the
    // checksum, so wrong values put here still get a matching one.
    std::vector<int32_t> words;
    uint32_t magic = 0x4D564C00u;
    bool breakChecksum = false;
};

// Builds a file without using WritePreset, so loading is tested against the layout and not against
// the program's own writer. The size for version 4 is 64 bytes of prefix, 12 of header, 1 of
// count, 24 words and a checksum word: 64 + 12 + 1 + 96 + 4 = 177, the same as a saved file.
std::vector<uint8_t> Encipher(const FileLayout& layout)
{
    std::vector<uint8_t> bytes;
    // Sixteen words, 64 bytes, in the place where a real save has random ones. Fixed values make
    // the test files the same on each run.
    for (int i = 0; i < 16; ++i)
        PutWord(bytes, 1000 * i + 7);
    PutWord(bytes, static_cast<int32_t>(layout.magic));
    PutWord(bytes, layout.version);
    PutWord(bytes, 0);
    if (layout.count)
        bytes.push_back(static_cast<uint8_t>(*layout.count));
    // Starts from a constant and takes in the record words by XOR, leaving out the prefix, the
    // header and the count. Words 6 and 9 alone would give 0x12345678 ^ 0xf = 0x12345677.
    uint32_t checksum = 0x12345678u;
    for (int32_t w : layout.words) {
        PutWord(bytes, w);
        checksum ^= static_cast<uint32_t>(w);
    }
    PutWord(bytes, static_cast<int32_t>(checksum ^ (layout.breakChecksum ? 1u : 0u)));
    // One cipher pass covers the whole file, prefix included, so the prefix influences the
    // ciphertext that comes after it.
    XteaCfb(PRESET_KEY, PRESET_IV).Encipher(bytes.data(), bytes.size());
    return bytes;
}

std::vector<int32_t> RecordWords(const Routing& r, const int settings[SETTING_COUNT])
{
    // On file ts comes before message, while a Routing is built as channel, cc, message, ts.
    // Copying the struct order here would swap the two.
    std::vector<int32_t> words = {r.channel, r.cc, r.ts, r.message};
    words.insert(words.end(), settings, settings + SETTING_COUNT);
    return words;
}

FileLayout Version4(const PresetData& data)
{
    FileLayout layout;
    // Written as 2 and not as SENSOR_COUNT, while the loop follows SENSOR_COUNT; the two have to
    // agree for the file to be valid. The version stays at its default 4.
    layout.count = 2;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const auto words = RecordWords(data.routing[s], data.settings[s]);
        layout.words.insert(layout.words.end(), words.begin(), words.end());
    }
    return layout;
}

// ---- Answering the dialogs ----------------------------------------------------------------

// Answers the file selector with `path` (or cancels it when empty) and message boxes with
// `boxAnswer`, recording what they were asked. GTK's file chooser tells its choice only once it
// has been on screen, so an answered selector is shown and then accepted from inside its loop.
class DialogAnswers : public wxModalDialogHook
{
public:
    struct FileDialogSeen
    {
        wxString message, directory, filename, wildcard;
        long style = 0;
    };

    DialogAnswers()
    {
        Register();
        accept.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AcceptShownDialog(); });
    }
    ~DialogAnswers() override { Unregister(); }

    // Any value but wxID_NONE keeps the dialog off the screen and becomes its result. The file
    // selector is let through with wxID_NONE because it must really be shown, while message boxes
    // are answered on the spot.
    int Enter(wxDialog* dialog) override
    {
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
            fileDialogs.push_back({files->GetMessage(), files->GetDirectory(), files->GetFilename(),
                                   files->GetWildcard(), files->GetWindowStyle()});
            if (path.empty())
                return wxID_CANCEL;
            shown = files;
            attempts = 0;
            // The timer fires inside the dialog's own event loop, as ShowModal does not return to
            // its caller before the dialog ends.
            accept.StartOnce(20);
            return wxID_NONE;
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            boxes.push_back(box->GetMessage());
            return boxAnswer;
        }
        // A dialog nobody expects would wait for a click that never comes, so it is cancelled and
        // the test marked as failed.
        ADD_FAILURE() << "unexpected dialog";
        return wxID_CANCEL;
    }
    void Exit(wxDialog* dialog) override
    {
        // Forgetting the dialog here turns a timer still under way into a no-op, since
        // AcceptShownDialog returns at once when shown is null.
        if (dialog == shown)
            shown = nullptr;
    }

    // An empty path means cancel. Save and Load set it for one command and clear it after.
    wxString path;
    // The default is no, so a test that does not ask for a replacement cannot get one by accident.
    int boxAnswer = wxID_NO;
    // Runs after the chooser took `path`, just before it is accepted.
    std::function<void()> beforeAccept;
    std::vector<FileDialogSeen> fileDialogs;
    std::vector<wxString> boxes;

private:
    void AcceptShownDialog()
    {
        if (!shown)
            return;
        // The chooser takes the path only once it is up; until then, try again.
        shown->SetPath(path);
        if (shown->GetPath() != path) {
            // 250 tries at 20 ms are about 5 seconds. After that the dialog is ended as cancelled,
            // so that the test fails and does not hang.
            if (++attempts < 250) {
                accept.StartOnce(20);
            } else {
                ADD_FAILURE() << "the file chooser never took " << path.utf8_str();
                shown->EndModal(wxID_CANCEL);
            }
            return;
        }
        attempts = 0;
        if (beforeAccept)
            beforeAccept();
        // What the chooser's own accept handler does once GTK has agreed (GTK would first ask
        // about replacing an existing file itself; the person is taken to agree).
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(shown);
        shown->HandleWindowEvent(ok);
    }

    wxFileDialog* shown = nullptr;
    wxTimer accept;
    int attempts = 0;
};

// ---- A failing disk, simulated ------------------------------------------------------------

// Passes the first `budget` bytes to its parent, then fails every write.
class FailingOutputStream : public wxFilterOutputStream
{
public:
    FailingOutputStream(wxOutputStream& parent, size_t budget)
        : wxFilterOutputStream(parent), budget(budget)
    {
    }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        // A write over the budget is split: with 64 left, a write of 177 bytes passes 64, refuses
        // 113 and sets the error. With nothing left the parent is not called at all. The returned
        // count lets the caller see how far it got.
        const size_t passed = std::min(size, budget);
        if (passed > 0)
            GetFilterOutputStream()->Write(buffer, passed);
        budget -= passed;
        if (passed < size)
            m_lasterror = wxSTREAM_WRITE_ERROR;
        return passed;
    }

private:
    size_t budget;
};

// The writers below get only a stream and the data, so the budget reaches them through this
// variable; set it before saving. Each save builds its own stream and starts with the full budget
// again.
size_t writeBudget = 0;

bool WriterFailingPartWay(wxOutputStream& file, const PresetData& data)
{
    FailingOutputStream failing(file, writeBudget);
    return WritePreset(failing, data);
}

// Claims success after writing only part of the record.
bool WriterLyingAboutSuccess(wxOutputStream& file, const PresetData& data)
{
    FailingOutputStream failing(file, writeBudget);
    // The failed result is dropped, so the save command gets true for a cut-off file and has to
    // find the damage by other means.
    WritePreset(failing, data);
    return true;
}

// ---- The window ---------------------------------------------------------------------------

class PresetCommandsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh configuration store for every window.
        const std::string config = MakeTestSubdirectory("config");
        // The environment has to be in place before the frame is created below; a window made
        // earlier could open the store of another test.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        dir = MakeTestSubdirectory("presets");
        frame = new MidiMainFrame(TITLE, midi, hid);
        probe.emplace(FrameProbe{*frame});
    }

    void TearDown() override
    {
        // The writer is global state; left in place it would break the saves of the next test.
        // Null puts the normal writer back.
        SetPresetWriter(nullptr);
        // Destroy only marks a top-level window for deletion; pumping events then lets it go while
        // midi, hid and the other members still exist.
        frame->Destroy();
        PumpFor(30ms);
    }

    std::string In(const std::string& name) const { return dir + "/" + name; }

    // Puts settings on the window as the user would have left them.
    void Show(const PresetData& data)
    {
        // Routing goes into the window's variables and reaches the boxes only with
        // TransferDataToWindow, while sliders are set directly. Tests that need the change mark in
        // the title move a slider with moveSlider instead.
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            probe->midiChannel(s) = data.routing[s].channel;
            probe->midiCc(s) = data.routing[s].cc;
            probe->midiMessage(s) = data.routing[s].message;
            probe->midiTs(s) = data.routing[s].ts;
            for (int k = 0; k < SETTING_COUNT; ++k)
                probe->slider(s, k)->SetValue(data.settings[s][k]);
        }
        probe->mainPanel()->TransferDataToWindow();
    }

    // What the window holds, checked against what its routing boxes show.
    PresetData Shown()
    {
        PresetData data = PresetData::Defaults();
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            data.routing[s] = Routing{probe->midiChannel(s), probe->midiCc(s),
                                      probe->midiMessage(s), probe->midiTs(s)};
            // Selections are compared as indexes with the stored numbers, so channel 6 must show
            // as entry 6. A window that kept the values but did not refresh its boxes fails here,
            // in any test that calls Shown.
            EXPECT_EQ(probe->combo(s, ID_MIDI_CHANNEL)->GetSelection(), data.routing[s].channel);
            EXPECT_EQ(probe->combo(s, ID_MIDI_MESSAGE)->GetSelection(), data.routing[s].message);
            EXPECT_EQ(probe->combo(s, ID_MIDI_CC)->GetSelection(), data.routing[s].cc);
            for (int k = 0; k < SETTING_COUNT; ++k)
                data.settings[s][k] = probe->slider(s, k)->GetValue();
        }
        return data;
    }

    void Save(const std::string& path)
    {
        answers.path = path;
        // The menu command runs through the dialog to its end before it returns, so path may be
        // cleared right after; a later dialog is then cancelled and not answered with an old name.
        probe->menu(wxID_SAVE);
        answers.path.clear();
    }

    void Load(const std::string& path)
    {
        answers.path = path;
        probe->menu(wxID_OPEN);
        answers.path.clear();
    }

    std::string LastLogLine()
    {
        wxString log = probe->log();
        // Trim drops the newline at the end; without that, the text after the last newline would
        // be empty.
        log.Trim();
        return Std(log.AfterLast('\n'));
    }

    // The log lines that came after `before` (the log's text earlier).
    std::vector<std::string> LinesSince(const wxString& before)
    {
        std::vector<std::string> lines;
        wxString added = probe->log().Mid(before.length());
        added.Trim();
        // The 0 switches off wxSplit's escape character, a backslash by default, which also occurs
        // in logged names.
        for (const wxString& line : wxSplit(added, '\n', 0))
            lines.push_back(Std(line));
        return lines;
    }

    // Whether `lines` hold a line with `first` directly followed by a line with `second`. Lines
    // of the upload timer may come anywhere else.
    static testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                            const std::string& first, const std::string& second)
    {
        // Comparing i + 1 with the size is also right for no lines, where size() - 1 would wrap
        // round to a huge number.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].find(first) != std::string::npos &&
                lines[i + 1].find(second) != std::string::npos)
                return testing::AssertionSuccess();
        testing::AssertionResult failure = testing::AssertionFailure();
        failure << "no line with \"" << first << "\" followed by one with \"" << second << "\" in:";
        for (const std::string& line : lines)
            failure << "\n  " << line;
        return failure;
    }

    std::string LastPreset() { return Std(probe->config().Read("LastPreset", wxString())); }

    FakeMidiSystem midi;
    FakeHidApi hid;
    MidiMainFrame* frame = nullptr;
    std::optional<FrameProbe> probe;
    DialogAnswers answers;
    std::string dir;
};

// ---- Saving and loading -------------------------------------------------------------------

TEST_F(PresetCommandsTest, SavedPresetsLoadBackToTheSameSettings)
{
    const PresetData settings = DistinctPreset();
    Show(settings);

    Save(In("first.mvl"));
    EXPECT_EQ(LastLogLine().find("Preset first.mvl saved") != std::string::npos, true)
        << LastLogLine();
    Save(In("second.mvl"));
    EXPECT_NE(LastLogLine().find("Preset second.mvl saved"), std::string::npos);
    EXPECT_EQ(Std(frame->GetTitle()), std::string(TITLE) + " - second.mvl");
    EXPECT_EQ(LastPreset(), In("second.mvl"));

    const auto first = ReadBytes(In("first.mvl"));
    const auto second = ReadBytes(In("second.mvl"));
    EXPECT_EQ(first.size(), 177u);
    EXPECT_EQ(second.size(), 177u);
    EXPECT_NE(first, second) << "the random prefix makes every save different";
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"first.mvl", "second.mvl"}))
        << "no temporary file is left behind";

    for (const char* name : {"first.mvl", "second.mvl"}) {
        Show(PresetData::Defaults());
        // Stopped first, so that finding it running after the load proves the load started it.
        probe->uploadTimer().Stop();
        Load(In(name));
        EXPECT_EQ(Shown(), settings) << name;
        EXPECT_NE(LastLogLine().find(std::string("Preset ") + name + " loaded"), std::string::npos)
            << LastLogLine();
        EXPECT_EQ(Std(frame->GetTitle()), std::string(TITLE) + " - " + name);
        EXPECT_EQ(LastPreset(), In(name));
        EXPECT_TRUE(probe->uploadTimer().IsRunning()) << "the loaded settings go to the controller";
    }
}

TEST_F(PresetCommandsTest, ReplacingAFileKeepsItsPermissionsAndSymbolicLinks)
{
    Show(DistinctPreset());
    Save(In("target.mvl"));
    chmod(In("target.mvl").c_str(), 0640);
    fs::create_symlink(In("target.mvl"), In("link.mvl"));
    PresetData changed = DistinctPreset();
    // One value differs from the first save, so the load at the end tells whether the target
    // behind the link was rewritten.
    changed.settings[0][SETTING_BENDING] = 1;
    Show(changed);

    Save(In("link.mvl"));

    EXPECT_TRUE(fs::is_symlink(In("link.mvl")));
    // Masked to the permission bits, the mode must still be 0640: read and write for the owner,
    // read for the group.
    EXPECT_EQ(fs::status(In("target.mvl")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Show(PresetData::Defaults());
    frame->LoadPreset(In("target.mvl"));
    EXPECT_EQ(Shown(), changed);
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"link.mvl", "target.mvl"}));
}

TEST_F(PresetCommandsTest, DialogsStartFromTheLastPreset)
{
    fs::create_directory(In("where"));
    // The folder exists but last.mvl does not, so the dialogs take folder and name from the stored
    // path alone.
    probe->config().Write("LastPreset", wxString(In("where/last.mvl")));
    const wxString titleBefore = frame->GetTitle();
    const wxString logBefore = probe->log();

    probe->menu(wxID_SAVE); // cancelled: no path given
    probe->menu(wxID_OPEN);

    ASSERT_EQ(answers.fileDialogs.size(), 2u);
    const auto& save = answers.fileDialogs[0];
    EXPECT_EQ(Std(save.message), "Save presets");
    EXPECT_EQ(Std(save.directory), In("where"));
    EXPECT_EQ(Std(save.filename), "last.mvl");
    EXPECT_EQ(Std(save.wildcard), "Morvaline Presets (*.mvl)|*.mvl");
    EXPECT_EQ(save.style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    const auto& load = answers.fileDialogs[1];
    EXPECT_EQ(Std(load.message), "Load presets");
    EXPECT_EQ(Std(load.directory), In("where"));
    EXPECT_EQ(Std(load.filename), "last.mvl");
    EXPECT_EQ(Std(load.wildcard), "Morvaline Presets (*.mvl)|*.mvl");
    // wxFD_SAVE is in the mask but not in the expected value, so the check also proves that the
    // load dialog is no save dialog.
    EXPECT_EQ(load.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_SAVE),
              wxFD_OPEN | wxFD_FILE_MUST_EXIST);

    // Cancelling does nothing at all.
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_EQ(probe->log(), logBefore);
    EXPECT_EQ(LastPreset(), In("where/last.mvl"));
}

TEST_F(PresetCommandsTest, DialogsWithoutLastPresetStartInThePlayersFolder)
{
    probe->menu(wxID_SAVE);
    ASSERT_EQ(answers.fileDialogs.size(), 1u);
    // XDG_DATA_HOME must be set by the test environment, as a null pointer from getenv cannot be
    // turned into a std::string.
    EXPECT_EQ(Std(answers.fileDialogs[0].directory),
              std::string(std::getenv("XDG_DATA_HOME")) + "/MVLMidiBreathCtrl/presets");
    EXPECT_TRUE(answers.fileDialogs[0].filename.empty());
}

TEST_F(PresetCommandsTest, NameTypedWithoutExtensionGetsIt)
{
    Show(DistinctPreset());
    Save(In("plain"));
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"plain.mvl"});
    EXPECT_EQ(Std(frame->GetTitle()), std::string(TITLE) + " - plain.mvl");
    EXPECT_EQ(LastPreset(), In("plain.mvl"));
    EXPECT_TRUE(answers.boxes.empty());

    // The dialog's own overwrite prompt saw "plain", so replacing plain.mvl is asked here.
    const auto before = ReadBytes(In("plain.mvl"));
    answers.boxAnswer = wxID_NO;
    Save(In("plain"));
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].Contains("plain.mvl"));
    EXPECT_EQ(ReadBytes(In("plain.mvl")), before);

    answers.boxAnswer = wxID_YES;
    Save(In("plain"));
    EXPECT_EQ(answers.boxes.size(), 2u);
    // The settings are the same as before; the bytes differ because of the fresh random prefix,
    // which shows that the file was really written again.
    EXPECT_NE(ReadBytes(In("plain.mvl")), before);
}

// Replacing a read-only preset is asked, naming it read-only; "no" keeps it, "yes" replaces it
// and keeps its mode. A folder at the name is refused with the reason, without a question.
TEST_F(PresetCommandsTest, AReadOnlyPresetIsReplacedOnlyAfterTheQuestion)
{
    Save(In("kept.mvl"));
    ASSERT_EQ(chmod(In("kept.mvl").c_str(), 0444), 0);
    const auto before = ReadBytes(In("kept.mvl"));
    Show(DistinctPreset());

    answers.boxAnswer = wxID_NO;
    Save(In("kept.mvl"));
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].Contains("\"kept.mvl\" already exists and is read-only"))
        << answers.boxes[0];
    EXPECT_EQ(ReadBytes(In("kept.mvl")), before);

    answers.boxAnswer = wxID_YES;
    // Given without the extension, the same file is reached after .mvl is added, and that question
    // must mention read-only too.
    Save(In("kept"));
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_TRUE(answers.boxes[1].Contains("read-only")) << answers.boxes[1];
    EXPECT_NE(ReadBytes(In("kept.mvl")), before);
    EXPECT_EQ(fs::status(In("kept.mvl")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    fs::create_directory(In("folder.mvl"));
    const wxString log = probe->log();
    Save(In("folder.mvl"));
    EXPECT_EQ(answers.boxes.size(), 2u);
    EXPECT_TRUE(InOrder(LinesSince(log),
                        "Error: could not save \"" + In("folder.mvl") + "\": not a regular file",
                        "Failed to save preset"));
}

// ---- Files of every version ---------------------------------------------------------------

struct VersionCase
{
    const char* name;
    // layout and expected are functions, so the preset data is built when the test runs and not
    // when the cases are registered at program start.
    std::function<FileLayout()> layout;
    std::function<PresetData()> expected;
};

// GoogleTest finds this by argument type and prints the case name in messages in place of the raw
// bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.name;
}

class PresetVersionTest : public PresetCommandsTest, public testing::WithParamInterface<VersionCase>
{
};

TEST_P(PresetVersionTest, LoadsIntoTheWindow)
{
    Show(DistinctPreset()); // every value differs from what any of the files yields
    const std::string path = In("old.mvl");
    WriteBytes(path, Encipher(GetParam().layout()));

    frame->LoadPreset(path);

    EXPECT_NE(LastLogLine().find("Preset old.mvl loaded"), std::string::npos) << LastLogLine();
    EXPECT_EQ(Shown(), GetParam().expected());
    EXPECT_EQ(Std(frame->GetTitle()), std::string(TITLE) + " - old.mvl");
}

// Sensor 0 of a version 1 or 2 file: channel 6, controller 9, TS 4, message 2 (version 2 only),
// six settings.
std::vector<int32_t> OldBreathWords(bool withMessage)
{
    std::vector<int32_t> words = {6, 9, 4};
    if (withMessage)
        words.push_back(MSG_PITCH_BEND_UP);
    // Six settings, fewer than SETTING_COUNT: a version 1 file has 3 + 6 = 9 words and a version 2
    // file 4 + 6 = 10.
    for (int32_t v : {110, 220, 330, 440, 55, 660})
        words.push_back(v);
    return words;
}

PresetData OldBreathExpected(int message)
{
    PresetData data = PresetData::Defaults();
    // Routing takes message before ts, so the 4 comes last here although the file has it third.
    // What these files do not hold, the other settings of sensor 0 and all of sensor 1, keeps its
    // default.
    data.routing[0] = Routing{6, 9, message, 4};
    const int settings[6] = {110, 220, 330, 440, 55, 660};
    for (int k = 0; k < 6; ++k)
        data.settings[0][k] = settings[k];
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresetVersionTest,
    testing::Values(VersionCase{"Version1",
                                [] {
                                    FileLayout layout;
                                    layout.version = 1;
                                    // Version 1 has no message word; the expected data has
                                    // MSG_CONTROL_CHANGE in its place.
                                    layout.words = OldBreathWords(false);
                                    return layout;
                                },
                                [] { return OldBreathExpected(MSG_CONTROL_CHANGE); }},
                    VersionCase{"Version2",
                                [] {
                                    FileLayout layout;
                                    layout.version = 2;
                                    layout.words = OldBreathWords(true);
                                    return layout;
                                },
                                [] { return OldBreathExpected(MSG_PITCH_BEND_UP); }},
                    VersionCase{"Version3",
                                [] {
                                    FileLayout layout = Version4(DistinctPreset());
                                    layout.version = 3;
                                    // Version 3 holds the same 24 words but no count byte, which
                                    // makes the file 176 bytes long.
                                    layout.count.reset();
                                    return layout;
                                },
                                [] { return DistinctPreset(); }},
                    VersionCase{"Version4", [] { return Version4(DistinctPreset()); },
                                [] { return DistinctPreset(); }},
                    VersionCase{"Version4WithBreathOnly",
                                [] {
                                    FileLayout layout = Version4(DistinctPreset());
                                    layout.count = 1;
                                    // 12 words are one record, 4 of routing and 8 settings, and
                                    // match the count of 1. Sensor 1 then has to come out with its
                                    // defaults.
                                    layout.words.resize(12);
                                    return layout;
                                },
                                [] {
                                    PresetData data = PresetData::Defaults();
                                    const PresetData distinct = DistinctPreset();
                                    data.routing[0] = distinct.routing[0];
                                    for (int k = 0; k < SETTING_COUNT; ++k)
                                        data.settings[0][k] = distinct.settings[0][k];
                                    return data;
                                }}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// ---- Files that are refused ---------------------------------------------------------------

struct RefusedCase
{
    const char* name;
    // Creates the file at `path` (or not).
    std::function<void(const std::string& path)> arrange;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedPresetTest : public PresetCommandsTest, public testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedPresetTest, ChangesNothing)
{
    // A loaded preset, then a change: the title carries the change mark.
    PresetData loaded = DistinctPreset();
    WriteBytes(In("good.mvl"), Encipher(Version4(loaded)));
    frame->LoadPreset(In("good.mvl"));
    probe->moveSlider(0, SETTING_SYMMETRY, 444);
    loaded.settings[0][SETTING_SYMMETRY] = 444;
    ASSERT_EQ(Std(frame->GetTitle()), std::string(TITLE) + " - good.mvl*");
    // The change above may have started the upload timer. Stopping it keeps its lines out of the
    // log, where exactly one new line is expected, and lets the last check show that a refused
    // load does not start it.
    probe->uploadTimer().Stop();
    const wxString titleBefore = frame->GetTitle();

    const std::string path = In("bad.mvl");
    GetParam().arrange(path);
    const wxString before = probe->log();
    frame->LoadPreset(path);

    // One line says why, and one that is not a newer version's names the file.
    const std::vector<std::string> lines = LinesSince(before);
    ASSERT_EQ(lines.size(), 1u) << LastLogLine();
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
    // The conversion to std::string compares the text; two const char pointers would be compared
    // as addresses.
    if (GetParam().message != std::string(NEWER)) {
        EXPECT_NE(lines[0].find("\"" + path + "\""), std::string::npos) << lines[0];
    }
    EXPECT_EQ(Shown(), loaded);
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_EQ(LastPreset(), In("good.mvl"));
    EXPECT_FALSE(probe->uploadTimer().IsRunning());
}

std::function<void(const std::string&)> Enciphered(std::function<FileLayout()> layout)
{
    // layout is captured by value, as the returned function runs long after this call has ended.
    // The file is built only when the test arranges it.
    return [layout](const std::string& path) { WriteBytes(path, Encipher(layout())); };
}

// A valid version 4 file with one value replaced.
std::function<void(const std::string&)> WithValue(std::function<void(PresetData&)> change)
{
    // The change goes in before Encipher computes the checksum, so the file is sound but for the
    // value and the refusal has to come from the range check.
    return Enciphered([change] {
        PresetData data = DistinctPreset();
        change(data);
        return Version4(data);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPresetTest,
    testing::Values(
        RefusedCase{"WrongMagic", Enciphered([] {
                        FileLayout layout = Version4(DistinctPreset());
                        layout.magic = 0x4D564C01u;
                        return layout;
                    }),
                    CORRUPT},
        RefusedCase{"BadChecksum", Enciphered([] {
                        FileLayout layout = Version4(DistinctPreset());
                        layout.breakChecksum = true;
                        return layout;
                    }),
                    CORRUPT},
        RefusedCase{"Truncated",
                    [](const std::string& path) {
                        auto bytes = Encipher(Version4(DistinctPreset()));
                        // The cut falls inside the sensor records, which start at byte 77. The
                        // bytes before it still decipher as usual, as cipher feedback looks only
                        // backwards.
                        bytes.resize(120);
                        WriteBytes(path, bytes);
                    },
                    CORRUPT},
        RefusedCase{"LastByteMissing",
                    [](const std::string& path) {
                        auto bytes = Encipher(Version4(DistinctPreset()));
                        bytes.pop_back();
                        WriteBytes(path, bytes);
                    },
                    CORRUPT},
        RefusedCase{"Empty", [](const std::string& path) { WriteBytes(path, {}); }, CORRUPT},
        RefusedCase{"Missing", [](const std::string&) {}, UNREADABLE},
        RefusedCase{"Directory", [](const std::string& path) { fs::create_directory(path); },
                    UNREADABLE},
        RefusedCase{"ChannelOutOfRange",
                    WithValue([](PresetData& d) { d.routing[1].channel = 16; }), CORRUPT},
        RefusedCase{"ControllerOutOfRange", WithValue([](PresetData& d) { d.routing[0].cc = 128; }),
                    CORRUPT},
        RefusedCase{"MessageTypeOutOfRange",
                    WithValue([](PresetData& d) { d.routing[0].message = 5; }), CORRUPT},
        RefusedCase{"SettingOutOfRange",
                    WithValue([](PresetData& d) { d.settings[1][SETTING_MIDI_MAX] = 1001; }),
                    CORRUPT},
        RefusedCase{"NegativeSetting",
                    WithValue([](PresetData& d) { d.settings[0][SETTING_BENDING] = -1; }), CORRUPT},
        RefusedCase{"Version5", Enciphered([] {
                        FileLayout layout = Version4(DistinctPreset());
                        layout.version = 5;
                        return layout;
                    }),
                    NEWER}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- Saves that fail ----------------------------------------------------------------------

struct FailedSaveCase
{
    const char* name;
    PresetWriter writer;
    size_t budget;
};

void PrintTo(const FailedSaveCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedSaveTest : public PresetCommandsTest, public testing::WithParamInterface<FailedSaveCase>
{
};

TEST_P(FailedSaveTest, LeavesTheOldFileAndTheWindowAsTheyWere)
{
    Show(DistinctPreset());
    Save(In("kept.mvl"));
    const auto original = ReadBytes(In("kept.mvl"));
    ASSERT_EQ(original.size(), 177u);
    // Puts the star in the title, so the test can also see that a failed save does not clear it.
    probe->moveSlider(1, SETTING_MIDI_MIN, 99);
    const wxString titleBefore = frame->GetTitle();
    ASSERT_EQ(Std(titleBefore), std::string(TITLE) + " - kept.mvl*");

    writeBudget = GetParam().budget;
    SetPresetWriter(GetParam().writer);
    Save(In("kept.mvl"));

    EXPECT_NE(LastLogLine().find("Failed to save preset"), std::string::npos) << LastLogLine();
    EXPECT_EQ(ReadBytes(In("kept.mvl")), original);
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"kept.mvl"}) << "no temporary file is left";
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_EQ(LastPreset(), In("kept.mvl"));

    // Saving under another name fails the same way and records nothing.
    Save(In("other.mvl"));
    EXPECT_NE(LastLogLine().find("Failed to save preset"), std::string::npos);
    EXPECT_FALSE(fs::exists(In("other.mvl")));
    EXPECT_EQ(LastPreset(), In("kept.mvl"));
    EXPECT_EQ(frame->GetTitle(), titleBefore);
}

// The budgets stop a 177 byte save at its start, right after the 64 byte prefix, and at 176, where
// 22 full blocks are out and one byte is left. The lying writer stops at 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSaveTest,
    testing::Values(FailedSaveCase{"AtTheFirstByte", &WriterFailingPartWay, 0},
                    FailedSaveCase{"AfterThePrefix", &WriterFailingPartWay, 64},
                    FailedSaveCase{"AtTheLastShortBlock", &WriterFailingPartWay, 176},
                    FailedSaveCase{"WriterClaimingSuccess", &WriterLyingAboutSuccess, 100}),
    [](const testing::TestParamInfo<FailedSaveCase>& info) { return info.param.name; });

TEST_F(PresetCommandsTest, SaveIntoADirectoryThatWentAwayFails)
{
    fs::create_directory(In("gone"));
    // The folder goes only after the chooser took the path, so the save itself meets the missing
    // folder and not the dialog.
    answers.beforeAccept = [this] { fs::remove(In("gone")); };
    Save(In("gone/preset.mvl"));
    EXPECT_NE(LastLogLine().find("Failed to save preset"), std::string::npos) << LastLogLine();
    EXPECT_EQ(Std(frame->GetTitle()), TITLE);
    EXPECT_EQ(LastPreset(), "");
    EXPECT_TRUE(NamesIn(dir).empty());
}

// ---- Files that cannot be read, links that are not followed, names that are not plain -----

struct UnreadableCase
{
    const char* name;
    const char* file;
    // Puts something at `path`; returns why that cannot be done here, or empty.
    std::function<std::string(const std::string& path, const WithoutFileOverride& guard)> arrange;
    int reason; // errno, or 0 for "not a regular file"
};

void PrintTo(const UnreadableCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnreadablePresetTest : public PresetCommandsTest,
                             public testing::WithParamInterface<UnreadableCase>
{
};

TEST_P(UnreadablePresetTest, SaysWhyAndNothingElse)
{
    Show(DistinctPreset());
    Save(In("good.mvl"));
    const wxString titleBefore = frame->GetTitle();
    const std::string path = In(GetParam().file);
    // Made after good.mvl is saved and kept to the end of the test, so it is in force both when
    // arrange runs and when the file is loaded.
    WithoutFileOverride guard;
    const std::string cannot = GetParam().arrange(path, guard);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    const wxString before = probe->log();

    frame->LoadPreset(path);

    std::string escaped = path;
    // The log is expected to show a newline as backslash and n. The replacement holds no newline
    // itself, so each round removes one and the loop ends.
    for (std::string::size_type at; (at = escaped.find('\n')) != std::string::npos;)
        escaped.replace(at, 1, "\\n");
    const std::string why =
        GetParam().reason ? std::strerror(GetParam().reason) : "not a regular file";
    // What it holds is not known: it is not called corrupt.
    const std::vector<std::string> lines = LinesSince(before);
    ASSERT_EQ(lines.size(), 1u) << LastLogLine();
    EXPECT_NE(lines[0].find(": Error: could not read \"" + escaped + "\": " + why), std::string::npos)
        << lines[0];
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_EQ(LastPreset(), In("good.mvl"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadablePresetTest,
    testing::Values(UnreadableCase{"NoPermission", "locked.mvl",
                                   [](const std::string& path, const WithoutFileOverride& guard) {
                                       // The content is valid, so only the missing permission can
                                       // stop the load.
                                       WriteBytes(path, Encipher(Version4(DistinctPreset())));
                                       return MakeUnreadable(path, guard);
                                   },
                                   EACCES},
                    UnreadableCase{"NamedPipe", "pipe.mvl",
                                   [](const std::string& path, const WithoutFileOverride&) {
                                       // Opening a pipe for reading normally waits for a writer.
                                       // There is none, so a load that simply opened it would
                                       // hang.
                                       return mkfifo(path.c_str(), 0600) == 0
                                                  ? ""
                                                  : "cannot make a pipe";
                                   },
                                   0},
                    UnreadableCase{
                        "MissingWithANewlineInItsName", "gone\nmissing.mvl",
                        [](const std::string&, const WithoutFileOverride&) { return ""; }, ENOENT}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// A band's folder, group-writable and not sticky: another member's link is not followed either.
TEST_F(PresetCommandsTest, AnotherUsersLinkIsNotSavedThrough)
{
    const std::string own = In("own.mvl");
    WriteBytes(own, Encipher(Version4(PresetData::Defaults())));
    const auto ownBytes = ReadBytes(own);
    fs::create_directory(In("shared"));
    const std::string link = In("shared/name.mvl");
    fs::create_symlink(own, link);
    // lchown changes the link itself and not own.mvl behind it; -1 leaves the group as it is.
    if (lchown(link.c_str(), OTHER_USER, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "files of another user need root here";
    // Set apart from the creation because the umask may have taken the group's write bit away.
    ASSERT_EQ(chmod(In("shared").c_str(), 0775), 0);
    Show(DistinctPreset());
    const wxString before = probe->log();

    Save(link);

    EXPECT_TRUE(InOrder(LinesSince(before),
                        "Error: could not save \"" + link + "\": a symbolic link of another user",
                        "Failed to save preset"));
    EXPECT_EQ(ReadBytes(own), ownBytes);
    EXPECT_EQ(fs::read_symlink(link), own);
    EXPECT_EQ(Std(frame->GetTitle()), TITLE);
    EXPECT_EQ(LastPreset(), "");
}

TEST_F(PresetCommandsTest, NamesWithControlCharactersStayOnTheirLine)
{
    Show(DistinctPreset());
    // The hex escape ends at the dot; a hex digit in that place would be read as part of it.
    const std::string name = "two\nlines\x1b.mvl";
    const wxString before = probe->log();

    Save(In(name));
    Show(PresetData::Defaults());
    frame->LoadPreset(In(name));

    EXPECT_EQ(Shown(), DistinctPreset());
    const std::vector<std::string> lines = LinesSince(before);
    EXPECT_TRUE(
        InOrder(lines, "Preset two\\nlines\\x1b.mvl saved", "Preset two\\nlines\\x1b.mvl loaded"));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

} // namespace
