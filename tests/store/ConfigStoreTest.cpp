// The configuration store on disk: values come back as they were written, missing folders are
// made, a store that cannot be written says so once, and the file is replaced so that a kill at
// any moment leaves the old or the new file whole, a symbolic link stays a link, and an unchanged
// store is not written at all. Another process that holds the lock makes a write wait only as long
// as the store may wait, and then fail naming the lock file, or (for a store that must never wait)
// be tried again later; a value that is not UTF-8 is written back as it was and changes no other.
#include "store/ConfigStore.h"
#include "store/AtomicFile.h"
#include "store/FileLock.h"

#include "link/LogCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Temporary files the store's writer left in `folder`.
std::vector<std::string> Leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(".mvl-", 0) == 0)
            names.push_back(entry.path().string());
    return names;
}

struct WriterRun
{
    int exitStatus = -1; // -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, if any
    std::string output;
};

// Runs the store writer (see StoreWriter.cpp) with `arguments`, the extra `environment`
// ("NAME=value") added to this process's own.
WriterRun RunWriter(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {})
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        for (const std::string& variable : environment)
            putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv{const_cast<char*>(MVL_STORE_WRITER_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    WriterRun run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

class ConfigStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTestSubdirectory("store");
        fs::create_directories(dir + "/home");
        fs::create_directories(dir + "/config");
        home.emplace("HOME", dir + "/home");
        configHome.emplace("XDG_CONFIG_HOME", dir + "/config");
    }

    std::string UserFile() const { return std::string(ConfigFilePath().fn_str()); }
    std::string MachineFile() const { return dir + "/etc.conf"; }

    std::unique_ptr<wxConfigBase> Open()
    {
        return OpenConfigStore(ConfigFilePath(), wxString::FromUTF8(MachineFile()));
    }

    // The store's file as the next start reads it.
    wxString Stored(const wxString& key)
    {
        auto store = Open();
        wxString value;
        return store->Read(key, &value) ? value : wxString("<missing>");
    }

    std::string dir;
    std::optional<ScopedEnv> home;
    std::optional<ScopedEnv> configHome;
};

// ---- Values -------------------------------------------------------------------------------------

TEST_F(ConfigStoreTest, ValuesComeBackAsTheyWereWritten)
{
    const wxString values[] = {
        "$HOME/presets/Warm.mvl",
        "${USER}",
        "$(pwd)",
        "%HOME%",
        "100%",
        "C:\\Presets\\new\\tune.mvl",
        "trailing backslash\\",
        "\\$HOME",
        "key=value=more",
        "=",
        "  leading blanks",
        "trailing blanks  ",
        "  both  ",
        "\ttab first",
        "\"quoted\"",
        "\"",
        "say \"hi\"",
        "line\nbreak",
        "# not a comment",
        "[not a group]",
        wxString::FromUTF8("Bläser Ünd Flöte 笛 ß"),
        wxString::FromUTF8("Breath Controller 3.1-17000001 $HOME ${X} %Y%"),
        "",
    };
    {
        auto store = Open();
        int n = 0;
        for (const wxString& value : values)
            store->Write(wxString::Format("Value %d", n++), value);
        ASSERT_TRUE(store->Flush());
    }
    // Read back in the writing process, and by the next start from the file.
    auto store = Open();
    int n = 0;
    for (const wxString& value : values) {
        const wxString key = wxString::Format("Value %d", n++);
        wxString read;
        EXPECT_TRUE(store->Read(key, &read)) << key;
        EXPECT_EQ(value.utf8_string(), read.utf8_string()) << key;
    }
}

TEST_F(ConfigStoreTest, HandWrittenValuesAreReadVerbatim)
{
    setenv("MVL_STORE_TEST_X", "expanded", 1);
    WriteText(UserFile(),
              "LastPreset=$HOME/presets/a.mvl\n"
              "MIDI Device=Breath ${MVL_STORE_TEST_X} $MVL_STORE_TEST_X %MVL_STORE_TEST_X%\n");
    EXPECT_EQ("$HOME/presets/a.mvl", Stored("LastPreset"));
    EXPECT_EQ("Breath ${MVL_STORE_TEST_X} $MVL_STORE_TEST_X %MVL_STORE_TEST_X%",
              Stored("MIDI Device"));
    unsetenv("MVL_STORE_TEST_X");
}

// The machine-wide file supplies what the user's file lacks, and stays out of it.
TEST_F(ConfigStoreTest, MachineFileFillsGapsAndIsNotCopied)
{
    WriteText(MachineFile(), "Breath Bending=100\nMIDI Device=Machine\n");
    WriteText(UserFile(), "MIDI Device=Mine\n");
    {
        auto store = Open();
        EXPECT_EQ(100, store->ReadLong("Breath Bending", 0));
        EXPECT_EQ("Mine", store->Read("MIDI Device", ""));
        store->Write("LastPreset", "/p.mvl");
        ASSERT_TRUE(store->Flush());
    }
    EXPECT_EQ("MIDI Device=Mine\nLastPreset=/p.mvl\n", ReadText(UserFile()));
}

// Files written by the toolkit's own store read the same and are written the same: comments,
// blank lines, groups and quoting stay as they were.
TEST_F(ConfigStoreTest, FileTextIsTheToolkitsOwn)
{
    const std::string text = "# my settings\n"
                             "MIDI Device=Breath Controller 3.1-17000001\n"
                             "\n"
                             "LastPreset=\" /tmp/odd name.mvl\"\n"
                             "Breath Bending=500\n"
                             "[Extra]\n"
                             "Kept=yes\n";
    const std::string plainFile = dir + "/plain.conf";
    WriteText(UserFile(), text);
    WriteText(plainFile, text);
    {
        auto store = Open();
        store->Write("Breath Bending", 720L);
        store->Write("Bite MIDI CC", 2L);
        ASSERT_TRUE(store->Flush());
    }
    {
        wxFileConfig plain(wxEmptyString, wxEmptyString, wxString::FromUTF8(plainFile),
                           wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        plain.Write("Breath Bending", 720L);
        plain.Write("Bite MIDI CC", 2L);
        ASSERT_TRUE(plain.Flush());
    }
    EXPECT_EQ(ReadText(plainFile), ReadText(UserFile()));
    EXPECT_EQ(" /tmp/odd name.mvl", Stored("LastPreset"));
    EXPECT_EQ("yes", Stored("Extra/Kept"));
}

// ---- Folders ------------------------------------------------------------------------------------

struct FolderCase
{
    const char* name;
    // XDG_CONFIG_HOME: below the test's folder when it starts with '/', as it is otherwise;
    // nullopt: unset.
    std::optional<std::string> configHome;
    const char* expectedFile; // below the test's folder
    std::vector<const char*> createdFolders;
};

class ConfigStoreFolderTest : public ConfigStoreTest, public testing::WithParamInterface<FolderCase>
{
};

// A new account has no ~/.config; XDG_CONFIG_HOME may name a folder not made yet. The store
// makes them (mode 0700, as the XDG base directory rules ask) when it first writes.
TEST_P(ConfigStoreFolderTest, MissingFoldersAreMadePrivateAtTheFirstWrite)
{
    const FolderCase& c = GetParam();
    fs::remove_all(dir + "/home");
    fs::create_directories(dir + "/home");
    std::optional<std::string> variable = c.configHome;
    if (variable && variable->rfind("/", 0) == 0)
        variable = dir + *variable;
    ScopedEnv configHomeHere("XDG_CONFIG_HOME", variable);
    EXPECT_EQ(dir + c.expectedFile, UserFile());

    LogCapture log;
    {
        auto store = Open();
        store->Write("MIDI Device", "Breath Controller 3.1-17000001");
        EXPECT_TRUE(store->Flush());
    }
    EXPECT_EQ(std::vector<std::string>(), log.lines);
    EXPECT_EQ("Breath Controller 3.1-17000001", Stored("MIDI Device"));
    for (const char* folder : c.createdFolders)
        EXPECT_EQ(0700u, ModeOf(dir + folder)) << folder;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConfigStoreFolderTest,
                         testing::Values(FolderCase{"HomeWithoutDotConfig",
                                                    std::nullopt,
                                                    "/home/.config/MVLMidiBreathCtrl.conf",
                                                    {"/home/.config"}},
                                         FolderCase{"EmptyVariableMeansHome",
                                                    std::string(),
                                                    "/home/.config/MVLMidiBreathCtrl.conf",
                                                    {"/home/.config"}},
                                         FolderCase{"RelativeVariableIsIgnored",
                                                    std::string("relative/config"),
                                                    "/home/.config/MVLMidiBreathCtrl.conf",
                                                    {"/home/.config"}},
                                         FolderCase{"NestedConfigHome",
                                                    std::string("/new/deeper/config"),
                                                    "/new/deeper/config/MVLMidiBreathCtrl.conf",
                                                    {"/new", "/new/deeper", "/new/deeper/config"}}),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Stores that cannot be written --------------------------------------------------------------

struct UnwritableCase
{
    const char* name;
    // Makes the store unwritable below the test's folder; returns what must not change there.
    void (*prepare)(const std::string& dir);
    const char* folder; // XDG_CONFIG_HOME below the test's folder
    int error;          // the reason the line gives
    // Set where something stands at the file's name that cannot be read: the store says so when
    // it opens, with this reason, and then never writes.
    const char* readReason = nullptr;
};

class ConfigStoreUnwritableTest : public ConfigStoreTest,
                                  public testing::WithParamInterface<UnwritableCase>
{
};

// Root may write anywhere: permissions are tried by the writer process as "nobody". Every folder
// on the way must then let it pass.
void OpenTheWayForNobody(const std::string& folder)
{
    if (geteuid() != 0)
        return;
    for (fs::path p = folder; p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            chmod(p.c_str(), (st.st_mode & 07777) | 0111);
    }
}

void GiveToNobody(const std::string& path)
{
    if (geteuid() != 0)
        return;
    if (const passwd* nobody = getpwnam("nobody")) {
        ASSERT_EQ(0, chown(path.c_str(), nobody->pw_uid, nobody->pw_gid)) << path;
    }
}

TEST_P(ConfigStoreUnwritableTest, OneLineNamesTheFileAndTheReasonAndNothingChanges)
{
    const UnwritableCase& c = GetParam();
    if (geteuid() == 0 && !getpwnam("nobody")) {
        GTEST_SKIP() << "running as root and there is no user \"nobody\" to try permissions as";
    }
    const std::string folder = dir + c.folder;
    ScopedEnv configHomeHere("XDG_CONFIG_HOME", folder);
    c.prepare(dir);
    OpenTheWayForNobody(dir);

    const WriterRun run = RunWriter({"--as-nobody", "MIDI Device=Breath Controller"});
    ASSERT_EQ(0, run.exitStatus) << run.output;
    const std::string line = c.readReason ? "log: Cannot read the settings in \"" + UserFile() +
                                                "\": " + c.readReason +
                                                "; running on defaults, the file is left as it is\n"
                                          : "log: Cannot save the settings in \"" + UserFile() +
                                                "\": " + std::strerror(c.error) + "\n";
    // One line for both flushes and the store's end: the same cause is not repeated.
    EXPECT_EQ(line + "not flushed\nnot flushed\n", run.output);
    // Nothing was left behind, and the store's file did not appear.
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        EXPECT_EQ(std::vector<std::string>(), Leftovers(folder));
        EXPECT_FALSE(fs::is_regular_file(UserFile()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigStoreUnwritableTest,
    testing::Values(UnwritableCase{"ReadOnlyConfigFolder",
                                   [](const std::string& dir) {
                                       fs::create_directories(dir + "/ro");
                                       GiveToNobody(dir + "/ro");
                                       chmod((dir + "/ro").c_str(), 0500);
                                   },
                                   "/ro", EACCES},
                    UnwritableCase{"ReadOnlyHomeWithoutConfigFolder",
                                   [](const std::string& dir) {
                                       GiveToNobody(dir + "/home");
                                       chmod((dir + "/home").c_str(), 0500);
                                   },
                                   "/home/.config", EACCES},
                    UnwritableCase{"ConfigFolderIsAFile",
                                   [](const std::string& dir) { WriteText(dir + "/file", "x"); },
                                   "/file", ENOTDIR},
                    UnwritableCase{"StoreFileIsAFolder",
                                   [](const std::string& dir) {
                                       fs::create_directories(dir + "/cfg/MVLMidiBreathCtrl.conf");
                                       GiveToNobody(dir + "/cfg");
                                   },
                                   "/cfg", EISDIR, "not a regular file"}),
    [](const testing::TestParamInfo<UnwritableCase>& info) {
        return std::string(info.param.name);
    });

// ---- How the file is replaced -------------------------------------------------------------------

struct FileIdentity
{
    ino_t inode;
    timespec modified;
};

FileIdentity IdentityOf(const std::string& path)
{
    struct stat st
    {
    };
    stat(path.c_str(), &st);
    return {st.st_ino, st.st_mtim};
}

// Starting and quitting with nothing changed leaves the file alone; a change replaces it whole
// (a new file renamed into place), keeping its mode.
TEST_F(ConfigStoreTest, OnlyAChangedStoreIsWritten)
{
    WriteText(UserFile(), "MIDI Device=Breath Controller\nBreath Bending=500\n");
    chmod(UserFile().c_str(), 0640);
    const FileIdentity before = IdentityOf(UserFile());
    {
        auto store = Open();
        store->Write("MIDI Device", "Breath Controller");
        store->Write("Breath Bending", 500L);
        EXPECT_TRUE(store->Flush());
    }
    const FileIdentity unchanged = IdentityOf(UserFile());
    EXPECT_EQ(before.inode, unchanged.inode);
    EXPECT_EQ(before.modified.tv_sec, unchanged.modified.tv_sec);
    EXPECT_EQ(before.modified.tv_nsec, unchanged.modified.tv_nsec);

    {
        auto store = Open();
        store->Write("Breath Bending", 501L);
    } // written when the store goes, as at the program's exit
    EXPECT_NE(before.inode, IdentityOf(UserFile()).inode);
    EXPECT_EQ("MIDI Device=Breath Controller\nBreath\\ Bending=501\n", ReadText(UserFile()));
    EXPECT_EQ(0640u, ModeOf(UserFile()));
    EXPECT_EQ(std::vector<std::string>(), Leftovers(dir + "/config"));
}

// The user edits the file while the program runs; a program that set nothing keeps the edit.
TEST_F(ConfigStoreTest, AStoreThatSetNothingLeavesAnEditedFileAlone)
{
    WriteText(UserFile(), "MIDI Device=Breath Controller\n");
    {
        auto store = Open();
        EXPECT_EQ("Breath Controller", store->Read("MIDI Device", ""));
        WriteText(UserFile(), "MIDI Device=Edited\n");
        EXPECT_TRUE(store->Flush());
    }
    EXPECT_EQ("MIDI Device=Edited\n", ReadText(UserFile()));
}

TEST_F(ConfigStoreTest, ANewFileGetsTheUmasksMode)
{
    const mode_t old = umask(027);
    {
        auto store = Open();
        store->Write("LastPreset", "/p.mvl");
    }
    umask(old);
    EXPECT_EQ(0640u, ModeOf(UserFile()));
}

struct LinkCase
{
    const char* name;
    const char* linkText;   // what the store's file, a symbolic link, points to
    const char* targetFile; // the file that must receive the text, below the test's folder
};

class ConfigStoreLinkTest : public ConfigStoreTest, public testing::WithParamInterface<LinkCase>
{
};

// A store file kept in a dotfiles folder and linked into place stays linked: the file it names is
// replaced.
TEST_P(ConfigStoreLinkTest, ALinkedFileIsReplacedThroughTheLink)
{
    const LinkCase& c = GetParam();
    fs::create_directories(dir + "/dotfiles");
    WriteText(dir + "/dotfiles/mvl.conf", "MIDI Device=Old\n");
    fs::create_symlink(dir + "/dotfiles/mvl.conf", dir + "/dotfiles/second-link");
    std::string linkText = c.linkText;
    if (linkText.rfind("DIR", 0) == 0)
        linkText = dir + linkText.substr(3);
    fs::create_symlink(linkText, UserFile());
    {
        auto store = Open();
        EXPECT_EQ("Old", store->Read("MIDI Device", ""));
        store->Write("MIDI Device", "New");
        EXPECT_TRUE(store->Flush());
    }
    ASSERT_TRUE(fs::is_symlink(UserFile()));
    EXPECT_EQ(linkText, fs::read_symlink(UserFile()).string());
    EXPECT_EQ("MIDI\\ Device=New\n", ReadText(dir + c.targetFile));
    EXPECT_EQ(std::vector<std::string>(), Leftovers(dir + "/dotfiles"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, ConfigStoreLinkTest,
    testing::Values(LinkCase{"Absolute", "DIR/dotfiles/mvl.conf", "/dotfiles/mvl.conf"},
                    LinkCase{"Relative", "../dotfiles/mvl.conf", "/dotfiles/mvl.conf"},
                    LinkCase{"LinkToALink", "../dotfiles/second-link", "/dotfiles/mvl.conf"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A kill at the moment the new file is renamed into place, before or after the rename: the file
// is there, whole, with the old text or the new.
TEST_F(ConfigStoreTest, AKillAtTheRenameLeavesTheOldOrTheNewFileWhole)
{
    std::string old;
    for (int i = 0; i < 100; ++i)
        old += "Old Key " + std::to_string(i) + "=" + std::string(40, 'a' + i % 26) + "\n";
    const std::vector<std::string> environment = {
        "LD_PRELOAD=" MVL_KILL_AT_RENAME_PATH,
        "MVL_KILL_AT_RENAME=/MVLMidiBreathCtrl.conf",
        // The sanitizer builds' runtime would refuse to come second after the preloaded shim.
        std::string("ASAN_OPTIONS=") +
            (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") + std::string(":") : "") +
            "verify_asan_link_order=0",
    };

    WriteText(UserFile(), old);
    WriterRun run = RunWriter({"MIDI Device=New Controller"}, environment);
    EXPECT_EQ(SIGKILL, run.signal) << "the writer never renamed: " << run.output;
    EXPECT_TRUE(old == ReadText(UserFile())) << "the file holds:\n" << ReadText(UserFile());

    std::vector<std::string> after = environment;
    after.push_back("MVL_KILL_AFTER_RENAME=1");
    run = RunWriter({"MIDI Device=New Controller"}, after);
    EXPECT_EQ(SIGKILL, run.signal) << "the writer never renamed: " << run.output;
    EXPECT_TRUE(old + "MIDI\\ Device=New Controller\n" == ReadText(UserFile()))
        << "the file holds:\n"
        << ReadText(UserFile());
}

// ---- Several writers ---------------------------------------------------------------------------

// The window opens the store at start; mvlctl writes the same file while the window runs. What
// each wrote survives the other's write, whatever order they flush in: a writer changes only the
// keys it set, onto the file as it is then.
TEST_F(ConfigStoreTest, AWriterKeepsWhatAnotherWroteSinceItOpened)
{
    WriteText(UserFile(), "MIDI Device=Breath Controller\nBreath Bending=500\n"
                          "RecentPreset1=/a.mvl\nRecentPreset2=/b.mvl\n");
    auto window = Open();
    {
        auto tool = Open();
        tool->Write("Breath Bending", 700L);
        tool->Write("Breath MIDI Channel", 3L);
        ASSERT_TRUE(tool->Flush());
    }
    window->Write("Window X", 40L);
    window->DeleteEntry("RecentPreset2");
    ASSERT_TRUE(window->Flush());
    {
        auto tool = Open();
        tool->Write("MIDI Device", "Other Controller");
    }
    window.reset(); // the window's exit writes nothing it did not change since

    auto reread = Open();
    EXPECT_EQ("Other Controller", reread->Read("MIDI Device", ""));
    EXPECT_EQ(700, reread->ReadLong("Breath Bending", 0));
    EXPECT_EQ(3, reread->ReadLong("Breath MIDI Channel", 0));
    EXPECT_EQ(40, reread->ReadLong("Window X", 0));
    EXPECT_EQ("/a.mvl", reread->Read("RecentPreset1", ""));
    EXPECT_FALSE(reread->HasEntry("RecentPreset2"));
}

// Two processes writing at once: each key every one of them set is in the file at the end.
TEST_F(ConfigStoreTest, WritersAtOnceLoseNothing)
{
    constexpr int KEYS = 40;
    WriterRun first, second;
    std::thread other([&] { second = RunWriter({"--keys", "Tool", std::to_string(KEYS)}); });
    first = RunWriter({"--keys", "Window", std::to_string(KEYS)});
    other.join();
    ASSERT_EQ("flushed\n", first.output);
    ASSERT_EQ("flushed\n", second.output);

    auto store = Open();
    int missing = 0;
    for (const char* prefix : {"Window", "Tool"})
        for (int i = 0; i < KEYS; ++i)
            if (store->ReadLong(wxString(prefix) + wxString::Format("%d", i), -1) != i)
                ++missing;
    EXPECT_EQ(0, missing) << ReadText(UserFile());
    EXPECT_EQ(std::vector<std::string>(), Leftovers(dir + "/config"));
}

// A file that is there but cannot be read in full is never replaced: the program says so once
// and runs on defaults. Root reads any mode, so the unreadable file is tried as "nobody".
TEST_F(ConfigStoreTest, AnUnreadableFileIsNeverReplaced)
{
    if (geteuid() == 0 && !getpwnam("nobody"))
        GTEST_SKIP() << "running as root and there is no user \"nobody\" to try permissions as";
    const std::string text = "MIDI Device=Breath Controller\nRecentPreset1=/a.mvl\n";
    WriteText(UserFile(), text);
    GiveToNobody(dir + "/config");
    GiveToNobody(UserFile());
    chmod(UserFile().c_str(), 0);
    OpenTheWayForNobody(dir);

    const WriterRun run = RunWriter({"--as-nobody", "MIDI Device=Other"});
    ASSERT_EQ(0, run.exitStatus) << run.output;
    EXPECT_EQ("log: Cannot read the settings in \"" + UserFile() + "\": " + std::strerror(EACCES) +
                  "; running on defaults, the file is left as it is\nnot flushed\nnot flushed\n",
              run.output);
    chmod(UserFile().c_str(), 0600);
    EXPECT_EQ(text, ReadText(UserFile()));
}

// Text the parser finds fault with, at start or when the store is written, is left as it is;
// what could be read at start is used.
TEST_F(ConfigStoreTest, AFileTheParserRejectsIsNeverReplaced)
{
    const std::string broken = "MIDI Device=Breath Controller\n[Breath] stray\nRecentPreset1=/a\n";
    WriteText(UserFile(), broken);
    {
        LogCapture log;
        auto store = Open();
        EXPECT_EQ("Breath Controller", store->Read("MIDI Device", ""));
        store->Write("MIDI Device", "Other");
        EXPECT_FALSE(store->Flush());
        store.reset();
        const std::string said = "The settings in \"" + UserFile() +
                                 "\" are not all readable; the file is left as it is and nothing "
                                 "is saved in it";
        EXPECT_EQ(1, std::count(log.lines.begin(), log.lines.end(), said))
            << testing::PrintToString(log.lines);
    }
    EXPECT_EQ(broken, ReadText(UserFile()));

    // Readable at start, broken by the time the store is written.
    WriteText(UserFile(), "MIDI Device=Breath Controller\n");
    LogCapture log;
    auto store = Open();
    WriteText(UserFile(), broken);
    store->Write("MIDI Device", "Other");
    EXPECT_FALSE(store->Flush());
    EXPECT_FALSE(store->Flush());
    EXPECT_EQ(broken, ReadText(UserFile()));
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(0u, log.lines[0].find("Cannot read the settings in \"" + UserFile() + "\": file '" +
                                    UserFile() + "'"))
        << log.lines[0];
    EXPECT_NE(std::string::npos, log.lines[0].find("; they are left as they are")) << log.lines[0];
}

} // namespace

// ---- The lock and the bytes ------------------------------------------------------------------

TEST_F(ConfigStoreTest, ALockHeldElsewhereIsWaitedForBoundedAndNamed)
{
    ForeignLockHolder other((UserFile() + ".lock"));
    ASSERT_TRUE(other.held);
    std::string why;
    FileLock::Failure failure = FileLock::Failure::None;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, FileLock::Take((UserFile() + ".lock"), 300ms, why, &failure));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(FileLock::Failure::HeldElsewhere, failure);
    EXPECT_EQ("\"" + (UserFile() + ".lock") + "\" is held by another program", why);

    other.Release();
    const auto first = FileLock::Take((UserFile() + ".lock"), 0ms, why);
    ASSERT_NE(nullptr, first) << why;
    // A second holder in this process shares the lock instead of waiting on itself.
    const auto second = FileLock::Take((UserFile() + ".lock"), 0ms, why);
    EXPECT_NE(nullptr, second) << why;
}

TEST_F(ConfigStoreTest, AStoreThatMayWaitFailsNamingTheLockAndWritesLater)
{
    WriteText(UserFile(), "Kept=1\n");
    auto store = Open();
    SetConfigLockWait(*store, 200ms);
    store->Write("Changed", "2");
    {
        ForeignLockHolder other((UserFile() + ".lock"));
        ASSERT_TRUE(other.held);
        LogCapture log;
        EXPECT_FALSE(store->Flush());
        ASSERT_EQ(1u, log.lines.size());
        EXPECT_EQ("Cannot save the settings in \"" + UserFile() + "\": \"" +
                      (UserFile() + ".lock") + "\" is held by another program",
                  log.lines[0]);
        EXPECT_EQ("Kept=1\n", ReadText(UserFile()));
        EXPECT_TRUE(ConfigWriteDue(*store));
    }
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ("Kept=1\nChanged=2\n", ReadText(UserFile()));
    EXPECT_FALSE(ConfigWriteDue(*store));
}

TEST_F(ConfigStoreTest, AStoreThatMustNotWaitAsksToBeTriedAgain)
{
    auto store = Open();
    int heldBack = 0;
    SetConfigLockWait(*store, 0ms, [&heldBack] { ++heldBack; });
    store->Write("Changed", "2");
    {
        ForeignLockHolder other((UserFile() + ".lock"));
        ASSERT_TRUE(other.held);
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(store->Flush());
        EXPECT_FALSE(store->Flush());
        EXPECT_LT(std::chrono::steady_clock::now() - start, FileLock::WAIT / 4);
        EXPECT_EQ(2, heldBack);
        // Held back for less than another program would wait: nothing to say yet.
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        EXPECT_FALSE(fs::exists(UserFile()));
    }
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ("Changed=2\n", ReadText(UserFile()));
    EXPECT_EQ(2, heldBack);
}

// Held back for longer than another program would wait: said once while it lasts, and once more
// when the settings are saved at last.
TEST_F(ConfigStoreTest, AWriteHeldBackLongSaysSoAndSaysWhenItIsSaved)
{
    auto store = Open();
    SetConfigLockWait(
        *store, 0ms, [] {}, 50ms);
    store->Write("Changed", "2");
    LogCapture log;
    {
        ForeignLockHolder other(UserFile() + ".lock");
        ASSERT_TRUE(other.held);
        EXPECT_FALSE(store->Flush());
        EXPECT_TRUE(log.lines.empty());
        const auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < 60ms)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(store->Flush());
        EXPECT_FALSE(store->Flush());
    }
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ((std::vector<std::string>{"Cannot save the settings in \"" + UserFile() +
                                            "\" yet: \"" + UserFile() +
                                            ".lock\" is held by another program; trying again",
                                        "The settings are saved in \"" + UserFile() + "\" now"}),
              log.lines);
}

// The session's store command: with the lock held, the store's writes in the process go through.
TEST_F(ConfigStoreTest, TheStoresLockHeldInTheProcessLetsItsWritesThrough)
{
    auto store = Open();
    std::string why;
    FileLock::Failure failure;
    {
        ForeignLockHolder other((UserFile() + ".lock"));
        EXPECT_EQ(nullptr, LockConfigStore(*store, 100ms, why, &failure));
        EXPECT_EQ(FileLock::Failure::HeldElsewhere, failure);
        EXPECT_NE(std::string::npos, why.find((UserFile() + ".lock"))) << why;
    }
    const auto lock = LockConfigStore(*store, 100ms, why, &failure);
    ASSERT_NE(nullptr, lock) << why;
    EXPECT_EQ((UserFile() + ".lock"), lock->Path());
    store->Write("Permanent", "1");
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ("Permanent=1\n", ReadText(UserFile()));
    // And another process meanwhile finds it taken.
    pid_t child = fork();
    if (child == 0) {
        const int fd = open((UserFile() + ".lock").c_str(), O_RDWR);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was not held";
}

// Bytes that are not UTF-8 in one value, UTF-8 in others, in keys and in a comment: a write of
// another key changes nothing of them, and the odd value reads back as the same bytes.
TEST_F(ConfigStoreTest, ValuesAreKeptByteForByte)
{
    const std::string before = "LastPreset=/home/j\xc3\xb6rg/Presets/warm.mvl\n"
                               "MIDI Device=Breath \xff\xfe Controller\n"
                               "; a note \xe9t\xe9\n"
                               "[Gr\xfcppe]\n"
                               "Fl\xc3\xb6te=\xc3\x9f\x80\n";
    WriteText(UserFile(), before);
    {
        auto store = Open();
        wxString device;
        ASSERT_TRUE(store->Read("MIDI Device", &device));
        // Written back as read (the program stores the chosen controller again at every start).
        store->Write("MIDI Device", device);
        store->Write("MIDI Device Path", "jack:Breath");
        EXPECT_TRUE(store->Flush());
        wxString preset;
        ASSERT_TRUE(store->Read("LastPreset", &preset));
        EXPECT_EQ("/home/j\xc3\xb6rg/Presets/warm.mvl", preset.utf8_string());
    }
    const std::string after = ReadText(UserFile());
    EXPECT_EQ("LastPreset=/home/j\xc3\xb6rg/Presets/warm.mvl\n"
              "MIDI Device=Breath \xff\xfe Controller\n"
              "MIDI\\ Device\\ Path=jack:Breath\n"
              "; a note \xe9t\xe9\n"
              "[Gr\xfcppe]\n"
              "Fl\xc3\xb6te=\xc3\x9f\x80\n",
              after);

    // A byte order mark an editor wrote is no part of the first key.
    WriteText(UserFile(), "\xef\xbb\xbfMIDI Device=Breath Controller 3.1\n");
    EXPECT_EQ("Breath Controller 3.1", Stored("MIDI Device"));
}
