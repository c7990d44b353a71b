// The preset library without a window: the recent list and its configuration keys, the player's
// folder, the folder the file dialogs start in, and the starter presets' names.
#include "presets/PresetLibrary.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using List = std::vector<wxString>;

// The temporary stream is closed at the end of the statement, so the file is on disk when this
// returns. Its folder must already exist, as std::ofstream creates no directories.
void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// ---- Recent presets ----------------------------------------------------------------------

struct RecentCase
{
    // Becomes part of the test's name, so it has to be unique in the suite and hold only letters
    // and digits.
    const char* name;
    List start;
    wxString used;
    List expected;
};

class RecentListTest : public testing::TestWithParam<RecentCase>
{
};

// The menu shows file names; the folder only where a name is there twice.
TEST(RecentPresetLabels, NamesAndTheFolderOnlyWhereNamesMeet)
{
    // With /home/p as the home folder, the third case has solo.mvl twice, so both get a folder,
    // /home/p/band being shortened to ~/band. lead.mvl occurs once and stays bare in the same
    // list.
    const struct
    {
        List paths;
        List labels;
    } cases[] = {
        {{}, {}},
        {{"/home/p/solo.mvl", "/media/stick/lead.mvl"}, {"solo.mvl", "lead.mvl"}},
        {{"/home/p/band/solo.mvl", "/home/p/lead.mvl", "/media/stick/solo.mvl"},
         {"solo.mvl (~/band)", "lead.mvl", "solo.mvl (/media/stick)"}},
        {{"/home/p/solo.mvl", "/solo.mvl"}, {"solo.mvl (~)", "solo.mvl (/)"}},
        // A folder that only begins like the home folder is not in it.
        {{"/home/pat/a.mvl", "/home/p/x/a.mvl"}, {"a.mvl (/home/pat)", "a.mvl (~/x)"}},
        // Letter case makes another name.
        {{"/a/Solo.mvl", "/b/solo.mvl"}, {"Solo.mvl", "solo.mvl"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecentPresetLabels(c.paths, "/home/p"), c.labels);
    // Without a home folder to shorten, the folder is shown whole.
    EXPECT_EQ(RecentPresetLabels({"/home/p/a.mvl", "/b/a.mvl"}, ""),
              (List{"a.mvl (/home/p)", "a.mvl (/b)"}));
}

TEST_P(RecentListTest, UsedPresetComesFirst)
{
    EXPECT_EQ(WithRecentPreset(GetParam().start, GetParam().used), GetParam().expected);
}

// The list holds at most eight paths, newest first. Starting from /1 to /8, using /9 drops /8 at
// the end, while using /8 moves it to the front and keeps the other seven in their order.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecentListTest,
    testing::Values(RecentCase{"IntoEmpty", {}, "/p/a.mvl", {"/p/a.mvl"}},
                    RecentCase{"NewGoesFirst",
                               {"/p/a.mvl", "/p/b.mvl"},
                               "/p/c.mvl",
                               {"/p/c.mvl", "/p/a.mvl", "/p/b.mvl"}},
                    RecentCase{"KnownMovesToTheFront",
                               {"/p/a.mvl", "/p/b.mvl", "/p/c.mvl"},
                               "/p/c.mvl",
                               {"/p/c.mvl", "/p/a.mvl", "/p/b.mvl"}},
                    RecentCase{"FirstStaysFirst",
                               {"/p/a.mvl", "/p/b.mvl"},
                               "/p/a.mvl",
                               {"/p/a.mvl", "/p/b.mvl"}},
                    RecentCase{"NinthPushesTheOldestOut",
                               {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"},
                               "/9",
                               {"/9", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
                    RecentCase{"KnownInAFullListPushesNothingOut",
                               {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"},
                               "/8",
                               {"/8", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}}),
    [](const testing::TestParamInfo<RecentCase>& info) { return info.param.name; });

// Gives each test its own config object on a file in a test folder, so the player's real
// configuration is neither read nor changed.
class RecentConfigTest : public testing::Test
{
protected:
    void SetUp() override
    {
        path = MakeTestSubdirectory("recent") + "/test.conf";
        // The path is known only here, so the config is built in place inside the optional. An
        // explicit local path with the local-file flag alone means no system-wide file is merged
        // in.
        config.emplace(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    }
    std::string path;
    std::optional<wxFileConfig> config;
};

TEST_F(RecentConfigTest, ListIsKeptUnderNumberedKeys)
{
    WriteRecentPresets(*config, {"/p/a.mvl", "/p/b.mvl", "/p/c.mvl"});
    // Keys count from 1 in list order. The empty default makes a missing key fail the comparison,
    // because no expected path is empty.
    EXPECT_EQ(config->Read("RecentPreset1", ""), "/p/a.mvl");
    EXPECT_EQ(config->Read("RecentPreset3", ""), "/p/c.mvl");
    EXPECT_EQ(ReadRecentPresets(*config), (List{"/p/a.mvl", "/p/b.mvl", "/p/c.mvl"}));

    // A shorter list removes the keys it no longer uses.
    WriteRecentPresets(*config, {"/p/c.mvl"});
    EXPECT_EQ(ReadRecentPresets(*config), List{"/p/c.mvl"});
    // HasEntry tells a removed key from one left behind with an empty value; reading the list back
    // would look the same for both.
    EXPECT_FALSE(config->HasEntry("RecentPreset2"));
    EXPECT_FALSE(config->HasEntry("RecentPreset3"));

    // More than the limit: only the first eight are kept.
    List long_;
    // Ten paths go in, /p/1.mvl to /p/10.mvl. The first eight must come back, and key 9 must not
    // have been written.
    for (int i = 1; i <= 10; ++i)
        long_.push_back(wxString::Format("/p/%d.mvl", i));
    WriteRecentPresets(*config, long_);
    EXPECT_EQ(ReadRecentPresets(*config), List(long_.begin(), long_.begin() + 8));
    EXPECT_FALSE(config->HasEntry("RecentPreset9"));
}

TEST_F(RecentConfigTest, HandEditedListsAreReadSensibly)
{
    // Gaps, empty values and repeats, as a person editing the file might leave them.
    config->Write("RecentPreset1", "/p/a.mvl");
    config->Write("RecentPreset3", "/p/b.mvl");
    config->Write("RecentPreset4", "");
    config->Write("RecentPreset5", "/p/a.mvl");
    config->Write("RecentPreset8", "/p/c.mvl");
    config->Write("RecentPreset9", "/p/d.mvl"); // beyond the list
    // Reading goes on past the missing key 2 and the empty key 4. The repeat in key 5 is dropped
    // in favour of its first place, and key 9 is ignored, which leaves a, b and c from keys 1, 3
    // and 8.
    EXPECT_EQ(ReadRecentPresets(*config), (List{"/p/a.mvl", "/p/b.mvl", "/p/c.mvl"}));
    EXPECT_EQ(WithoutRecentPreset(ReadRecentPresets(*config), "/p/b.mvl"),
              (List{"/p/a.mvl", "/p/c.mvl"}));
}

// ---- Folders -----------------------------------------------------------------------------

TEST(PresetFolderTest, UserFolderFollowsTheXdgDataDirectory)
{
    const wxString home = wxGetHomeDir();
    {
        // Each case has its own block, so one ScopedEnv is destroyed before the next is
        // constructed and the settings do not overlap.
        ScopedEnv data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(UserPresetFolder(), "/data/home/MVLMidiBreathCtrl/presets");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(UserPresetFolder(), home + "/.local/share/MVLMidiBreathCtrl/presets");
    }
    {
        // The XDG rules ignore a relative path: it would depend on the working directory.
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(UserPresetFolder(), home + "/.local/share/MVLMidiBreathCtrl/presets");
    }
}

TEST(PresetFolderTest, EnsureCreatesMissingFoldersPrivately)
{
    const std::string base = MakeTestSubdirectory("ensure");
    // Three levels are missing below the base folder, so the call has to create the parents as
    // well as the last folder.
    const std::string folder = base + "/a/b/presets";
    EXPECT_TRUE(EnsurePresetFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    struct stat st;
    // An assertion that ends the test, since st holds nothing to compare if stat fails.
    ASSERT_EQ(stat((base + "/a").c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. The topmost new folder is checked
    // because a parent could easily be created with the wider default mode while the last folder
    // gets 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(EnsurePresetFolder(folder)) << "an existing folder is fine";

    Touch(base + "/file");
    EXPECT_FALSE(EnsurePresetFolder(base + "/file")) << "a file is in the way";
    EXPECT_FALSE(EnsurePresetFolder(base + "/file/presets"));
}

struct StartCase
{
    const char* name;
    const char* lastPreset; // relative to the test folder unless absolute; "" for none
    bool forSave;
    const char* expected; // "user", "starter", "mine", or "link"
};

class DialogFolderTest : public testing::TestWithParam<StartCase>
{
};

TEST_P(DialogFolderTest, StartsWhereThePlayerKeepsPresets)
{
    const std::string base = MakeTestSubdirectory("start");
    // The user folder is not created here, yet several cases expect it: PresetDialogFolder picks a
    // path without needing the player's folder to exist.
    const std::string user = base + "/user", starter = base + "/starter", mine = base + "/mine";
    fs::create_directories(starter);
    fs::create_directories(mine);
    // This throws if the link is already there, so every case needs a base folder without one.
    fs::create_directory_symlink(starter, base + "/link");
    std::string last = GetParam().lastPreset;
    // An empty string must stay empty, as it means no last preset. Otherwise "mine/lead.mvl"
    // becomes a path below the base folder. No preset file is created, so the choice depends on
    // the folder alone.
    if (!last.empty() && last[0] != '/')
        last = base + "/" + last;
    const std::string expected = base + "/" + GetParam().expected;

    EXPECT_EQ(
        PresetDialogFolder(wxString(last), GetParam().forSave, wxString(starter), wxString(user))
            .utf8_string(),
        expected);
}

// The starter folder is offered for loading but not for saving, which falls back to the player's
// folder. The link case has a folder whose text differs from the starter path, so comparing
// strings would not recognise it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogFolderTest,
    testing::Values(StartCase{"NoLastPresetLoad", "", false, "user"},
                    StartCase{"NoLastPresetSave", "", true, "user"},
                    StartCase{"LastPresetsFolder", "mine/lead.mvl", false, "mine"},
                    StartCase{"LastPresetsFolderForSave", "mine/lead.mvl", true, "mine"},
                    StartCase{"LastPresetsFolderGone", "gone/lead.mvl", false, "user"},
                    StartCase{"LoadFromTheStarterFolder", "starter/linear.mvl", false, "starter"},
                    StartCase{"SaveAfterAStarterPreset", "starter/linear.mvl", true, "user"},
                    StartCase{"SaveAfterAStarterPresetThroughALink", "link/linear.mvl", true,
                              "user"}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST(PresetFolderTest, RelativeLastPresetIsNeverTheWorkingDirectory)
{
    // "lead.mvl" alone has the working directory as its folder; the dialog must not go there.
    const wxString user = "/nowhere/user";
    EXPECT_EQ(PresetDialogFolder("lead.mvl", false, "", user), user);
    EXPECT_EQ(PresetDialogFolder("./lead.mvl", true, "", user), user);
}

TEST(PresetFolderTest, StartFolderCreatesThePlayersFolderWhenItIsUsed)
{
    const std::string data = MakeTestSubdirectory("xdg-data");
    // Moves the player's folder into the test directory, so that the creation checked below does
    // not touch the real one.
    ScopedEnv env("XDG_DATA_HOME", data.c_str());
    const std::string user = data + "/MVLMidiBreathCtrl/presets";
    const std::string mine = MakeTestSubdirectory("mine");

    // This check has to come before the next call, which creates the player's folder. x.mvl does
    // not exist, but its folder does, and that is enough to use it.
    EXPECT_EQ(PresetDialogStartFolder(wxString(mine + "/x.mvl"), true), wxString(mine));
    EXPECT_FALSE(fs::exists(user)) << "not created while another folder is used";
    EXPECT_EQ(PresetDialogStartFolder("", false), wxString(user));
    EXPECT_TRUE(fs::is_directory(user));
}

// ---- Starter presets ---------------------------------------------------------------------

TEST(StarterPresetTest, FilesAreListedByNameWithTitles)
{
    const std::string folder = MakeTestSubdirectory("starters");
    // The names are created out of order to show that the result is sorted. notes.txt has the
    // wrong extension, and sub.mvl below is a directory, so neither may be listed.
    for (const char* name : {"strong-attack.mvl", "linear.mvl", "notes.txt", "b_c.mvl"})
        Touch(folder + "/" + name);
    fs::create_directory(folder + "/sub.mvl");

    const List files = PresetFilesIn(wxString(folder));
    // Stops the test on a mismatch, because the title checks index the first three entries.
    ASSERT_EQ(files, (List{wxString(folder + "/b_c.mvl"), wxString(folder + "/linear.mvl"),
                           wxString(folder + "/strong-attack.mvl")}));
    // A title drops the folder and extension, turns hyphens and underscores into spaces and
    // capitalises the first letter: b_c.mvl gives "B c".
    EXPECT_EQ(StarterPresetTitle(files[0]), "B c");
    EXPECT_EQ(StarterPresetTitle(files[1]), "Linear");
    EXPECT_EQ(StarterPresetTitle(files[2]), "Strong attack");
    EXPECT_EQ(StarterPresetTitle("/x/bite-as-pitch-bend.mvl"), "Bite as pitch bend");
    EXPECT_TRUE(PresetFilesIn(wxString(folder + "/missing")).empty());
}

// A starter preset goes by its menu title wherever the window names it; the player's own files,
// one with a starter's file name among them, by their file names.
TEST(StarterPresetTest, ShownNamesAreTheMenusTitles)
{
    const std::string folder = MakeTestSubdirectory("installed");
    const std::string mine = MakeTestSubdirectory("own");
    for (const std::string& file : {folder + "/soft-start.mvl", mine + "/soft-start.mvl"})
        Touch(file);
    // Gives the starter folder a second path inside the player's own folder, so a starter preset
    // must be recognised by where the path leads, not by how it is spelled.
    fs::create_symlink(folder, mine + "/link");
    const wxString starters(folder);
    EXPECT_EQ(PresetShownName(wxString(folder + "/soft-start.mvl"), starters), "Soft start");
    EXPECT_EQ(PresetShownName(wxString(mine + "/link/soft-start.mvl"), starters), "Soft start")
        << "the same folder through a link";
    EXPECT_EQ(PresetShownName(wxString(mine + "/soft-start.mvl"), starters), "soft-start.mvl");
    // With no starter folder given, no file counts as a starter preset and the plain file name is
    // shown.
    EXPECT_EQ(PresetShownName(wxString(folder + "/soft-start.mvl"), ""), "soft-start.mvl");

    // Both files are called soft-start.mvl, but one is shown by its title. The shown names differ,
    // so neither needs its folder added.
    EXPECT_EQ(RecentPresetLabels({wxString(folder + "/soft-start.mvl"),
                                  wxString(mine + "/soft-start.mvl"), wxString(mine + "/a.mvl")},
                                 "/home/p", starters),
              (List{"Soft start", "soft-start.mvl", "a.mvl"}));
}

} // namespace
