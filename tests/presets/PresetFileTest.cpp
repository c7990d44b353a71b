// Preset files on disk: what a save leaves behind when it fails or is killed, which symbolic links
// it follows, and what reading says about a file it cannot read, including a named pipe put in
// place of a preset while it is being loaded.
#include "presets/PresetFile.h"

#include "store/SafeFile.h"

#include "FileAccess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects what is logged while it lives.
class LogCapture : public wxLog
{
public:
    LogCapture() : previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(previous); }

    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        lines.push_back(std::string(text.utf8_str()));
    }

private:
    wxLog* previous;
};

PresetData Distinct()
{
    PresetData data = PresetData::Defaults();
    data.routing[0] = Routing{5, 11, MSG_AFTERTOUCH, 3};
    data.routing[1] = Routing{9, 74, MSG_CONTROL_CHANGE, 12};
    for (int k = 0; k < SETTING_COUNT; ++k) {
        data.settings[0][k] = 100 + 37 * k;
        data.settings[1][k] = 900 - 41 * k;
    }
    return data;
}

std::string SystemText(int code)
{
    return std::strerror(code);
}

// Runs `body` in a child process and returns its wait status. The child ends with _exit, so that
// nothing of this process (the test directory's clean-up) runs twice.
int InChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

class PresetFileTest : public testing::Test
{
protected:
    std::string In(const std::string& name) const { return dir + "/" + name; }

    bool Loads(const std::string& path, const PresetData& expected)
    {
        PresetData out;
        wxString why;
        return ReadPresetFile(path, out, why) == PresetReadResult::Ok && why.empty() &&
               out == expected;
    }

    std::string dir = MakeTestSubdirectory("files");
    LogCapture log;
};

// ---- Reading ------------------------------------------------------------------------------

TEST_F(PresetFileTest, ReadsWhatWasSavedDirectlyAndThroughALink)
{
    ASSERT_TRUE(SavePresetFile(In("saved.mvl"), Distinct()));
    fs::create_symlink("saved.mvl", In("link.mvl"));

    EXPECT_TRUE(Loads(In("saved.mvl"), Distinct()));
    EXPECT_TRUE(Loads(In("link.mvl"), Distinct()));
    EXPECT_EQ(fs::file_size(In("saved.mvl")), static_cast<uintmax_t>(PRESET_FILE_SIZE));
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"link.mvl", "saved.mvl"}));
    EXPECT_TRUE(log.lines.empty());
}

struct UnreadableCase
{
    const char* name;
    // Puts something at `path`; returns why that cannot be done here, or empty.
    std::function<std::string(const std::string& path, const WithoutFileOverride& guard)> arrange;
    std::function<std::string()> reason; // empty: the file is read, and is not a preset
};

void PrintTo(const UnreadableCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnreadablePresetFileTest : public PresetFileTest,
                                 public testing::WithParamInterface<UnreadableCase>
{
};

TEST_P(UnreadablePresetFileTest, IsCorruptAndSaysWhy)
{
    const std::string path = In("bad.mvl");
    WithoutFileOverride guard;
    const std::string cannot = GetParam().arrange(path, guard);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;

    PresetData out = Distinct();
    wxString why = "left over";
    EXPECT_EQ(ReadPresetFile(path, out, why), PresetReadResult::Corrupt);
    EXPECT_EQ(std::string(why.utf8_str()), GetParam().reason());
    EXPECT_EQ(out, Distinct()) << "nothing is read into the record";
    EXPECT_TRUE(log.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadablePresetFileTest,
    testing::Values(
        UnreadableCase{"Missing", [](const std::string&, const WithoutFileOverride&) { return ""; },
                       [] { return SystemText(ENOENT); }},
        UnreadableCase{"Directory",
                       [](const std::string& path, const WithoutFileOverride&) {
                           fs::create_directory(path);
                           return "";
                       },
                       [] { return "not a regular file"; }},
        UnreadableCase{"NamedPipe",
                       [](const std::string& path, const WithoutFileOverride&) {
                           return mkfifo(path.c_str(), 0600) == 0 ? "" : "cannot make a pipe";
                       },
                       [] { return "not a regular file"; }},
        UnreadableCase{"NoPermission",
                       [](const std::string& path, const WithoutFileOverride& guard) {
                           SavePresetFile(path, Distinct());
                           return MakeUnreadable(path, guard);
                       },
                       [] { return SystemText(EACCES); }},
        UnreadableCase{"NotAPreset",
                       [](const std::string& path, const WithoutFileOverride&) {
                           WriteText(path, std::string(PRESET_FILE_SIZE, 'x'));
                           return "";
                       },
                       [] { return ""; }}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// Another user of a shared folder swaps the preset's name between a regular file and a named
// pipe while it is loaded over and over. A load that opened the pipe and waited for a writer
// would never come back.
TEST_F(PresetFileTest, APipeSwappedInWhileLoadingNeverBlocks)
{
    const std::string path = In("shared.mvl");
    const std::string regular = In("regular");
    const std::string pipe = In("pipe");
    const std::string spare = In("spare");
    ASSERT_TRUE(SavePresetFile(path, Distinct()));
    ASSERT_EQ(link(path.c_str(), regular.c_str()), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> pipesMet{0};
    std::mutex mutex;
    std::condition_variable readerFinished;
    bool finished = false;
    bool blocked = false;

    std::thread swapper([&] {
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
        while (elapsed() < 10s && (pipesMet < 20 || elapsed() < 300ms)) {
            for (const std::string* source : {&pipe, &regular}) {
                link(source->c_str(), spare.c_str());
                rename(spare.c_str(), path.c_str()); // atomic: the name always exists
            }
        }
        stop = true;
        std::unique_lock<std::mutex> lock(mutex);
        if (readerFinished.wait_for(lock, 10s, [&] { return finished; }))
            return;
        blocked = true;
        // Opening the pipe's other end lets a reader's open return.
        while (!readerFinished.wait_for(lock, 10ms, [&] { return finished; })) {
            const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
    });

    int loads = 0;
    std::vector<std::string> unexpected;
    while (!stop) {
        PresetData out;
        wxString why;
        const PresetReadResult result = ReadPresetFile(path, out, why);
        ++loads;
        if (result == PresetReadResult::Corrupt && why == "not a regular file")
            ++pipesMet;
        else if (result != PresetReadResult::Ok || !(out == Distinct()))
            unexpected.push_back("load " + std::to_string(loads) + ": \"" +
                                 std::string(why.utf8_str()) + "\"");
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    readerFinished.notify_all();
    swapper.join();

    EXPECT_FALSE(blocked) << "a load waited on the named pipe";
    EXPECT_GT(pipesMet, 0) << "no load met the pipe in " << loads << " loads";
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " loads neither read the preset nor "
                                    << "met the pipe, first: " << unexpected.front();
}

// ---- Saving through symbolic links --------------------------------------------------------

const uid_t SELF = geteuid();

struct LinkCase
{
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class SaveThroughLinkTest : public PresetFileTest, public testing::WithParamInterface<LinkCase>
{
};

// `shared/name.mvl` is a link to the user's own file `home/own.mvl`, left by the link's owner.
TEST_P(SaveThroughLinkTest, FollowsOnlyTheUsersOwnLinks)
{
    const LinkCase& c = GetParam();
    const std::string home = In("home");
    const std::string shared = In("shared");
    fs::create_directory(home);
    fs::create_directory(shared);
    const std::string own = home + "/own.mvl";
    const std::string link = shared + "/name.mvl";
    WriteText(own, "the user's own file");
    fs::create_symlink(own, link);
    if (lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)) != 0 ||
        chown(shared.c_str(), c.folderOwner, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "files of another user need root here";
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);

    const bool saved = SavePresetFile(link, Distinct());

    EXPECT_EQ(saved, c.followed);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself is never replaced";
    EXPECT_EQ(fs::read_symlink(link), own);
    EXPECT_EQ(NamesIn(shared), std::vector<std::string>{"name.mvl"});
    EXPECT_EQ(NamesIn(home), std::vector<std::string>{"own.mvl"});
    if (c.followed) {
        EXPECT_TRUE(Loads(own, Distinct()));
        EXPECT_TRUE(log.lines.empty());
    } else {
        EXPECT_EQ(ReadText(own), "the user's own file");
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0],
                  "Error: could not save \"" + link + "\": a symbolic link of another user");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveThroughLinkTest,
    testing::Values(
        LinkCase{"OtherUsersLinkInStickyWorldWritableFolder", 01777, SELF, OTHER_USER, false},
        LinkCase{"OwnLinkInStickyWorldWritableFolder", 01777, SELF, SELF, true},
        LinkCase{"OwnLinkInAnotherUsersFolder", 0755, OTHER_USER, SELF, true},
        // Another user's link is never followed, whoever owns the folder and however it is open:
        // a band's group-writable folder is as good a trap as /tmp.
        LinkCase{"FolderOwnersLinkInStickyWorldWritableFolder", 01777, OTHER_USER, OTHER_USER,
                 false},
        LinkCase{"OtherUsersLinkInPrivateFolder", 0755, SELF, OTHER_USER, false},
        LinkCase{"OtherUsersLinkInStickyGroupWritableFolder", 01775, SELF, OTHER_USER, false},
        LinkCase{"OtherUsersLinkInGroupWritableFolderWithoutStickyBit", 0775, SELF, OTHER_USER,
                 false},
        LinkCase{"OtherUsersLinkInWorldWritableFolderWithoutStickyBit", 0777, SELF, OTHER_USER,
                 false}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(PresetFileTest, EveryLinkOfAChainIsChecked)
{
    // mine.mvl (the user's, in a private folder) -> shared/theirs.mvl (another user's, in a
    // sticky world-writable folder) -> home/own.mvl
    fs::create_directory(In("home"));
    fs::create_directory(In("shared"));
    const std::string own = In("home/own.mvl");
    WriteText(own, "the user's own file");
    fs::create_symlink(own, In("shared/theirs.mvl"));
    fs::create_symlink("shared/theirs.mvl", In("mine.mvl"));
    if (lchown(In("shared/theirs.mvl").c_str(), OTHER_USER, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "files of another user need root here";
    ASSERT_EQ(chmod(In("shared").c_str(), 01777), 0);

    EXPECT_FALSE(SavePresetFile(In("mine.mvl"), Distinct()));
    EXPECT_EQ(ReadText(own), "the user's own file");
    EXPECT_EQ(log.lines.size(), 1u);

    // The same chain through a link of the user's own is followed to the end.
    ASSERT_EQ(lchown(In("shared/theirs.mvl").c_str(), SELF, static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(SavePresetFile(In("mine.mvl"), Distinct()));
    EXPECT_TRUE(Loads(own, Distinct()));
    EXPECT_TRUE(fs::is_symlink(In("mine.mvl")));
    EXPECT_TRUE(fs::is_symlink(In("shared/theirs.mvl")));
}

TEST_F(PresetFileTest, RelativeAndDanglingLinks)
{
    fs::create_directory(In("sub"));
    fs::create_directory(In("links"));
    WriteText(In("sub/target.mvl"), "old");
    fs::create_symlink("../sub/target.mvl", In("links/relative.mvl"));
    fs::create_symlink("nowhere/missing.mvl", In("dangling.mvl"));

    EXPECT_TRUE(SavePresetFile(In("links/relative.mvl"), Distinct()));
    EXPECT_TRUE(fs::is_symlink(In("links/relative.mvl")));
    EXPECT_TRUE(Loads(In("sub/target.mvl"), Distinct()));

    // A link that leads nowhere is replaced by the file itself.
    EXPECT_TRUE(SavePresetFile(In("dangling.mvl"), Distinct()));
    EXPECT_FALSE(fs::is_symlink(In("dangling.mvl")));
    EXPECT_TRUE(Loads(In("dangling.mvl"), Distinct()));
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"dangling.mvl", "links", "sub"}));
    EXPECT_EQ(NamesIn(In("links")), std::vector<std::string>{"relative.mvl"});
    EXPECT_EQ(NamesIn(In("sub")), std::vector<std::string>{"target.mvl"});
}

// ---- Long names, and what failed or killed saves leave ------------------------------------

TEST_F(PresetFileTest, TheLongestLegalNamesSave)
{
    for (size_t length : {250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".mvl";
        EXPECT_TRUE(SavePresetFile(In(name), Distinct())) << length;
        EXPECT_TRUE(Loads(In(name), Distinct())) << length;
        EXPECT_EQ(NamesIn(dir), std::vector<std::string>{name});
        fs::remove(In(name));
    }
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// The file-size limit stops the write part way: its signal kills the program as a kill from
// outside would, or, when ignored, makes the write fail.
int SaveWithFileSizeLimit(const std::string& path, bool survive)
{
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    rlimit small{100, 100};
    setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, survive ? SIG_IGN : SIG_DFL);
    return SavePresetFile(path, Distinct()) ? 0 : 1;
}

TEST_F(PresetFileTest, ASaveKilledWhileWritingLeavesNothingBehind)
{
    ASSERT_TRUE(SavePresetFile(In("kept.mvl"), Distinct()));
    const std::string before = ReadText(In("kept.mvl"));

    for (const char* name : {"kept.mvl", "new.mvl"}) {
        const int status = InChild([&] { return SaveWithFileSizeLimit(In(name), false); });
        ASSERT_TRUE(WIFSIGNALED(status)) << name << ": the save was not stopped part way";
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"kept.mvl"}) << name;
        EXPECT_EQ(ReadText(In("kept.mvl")), before);
    }
}

// Where the unnamed file cannot be named through /proc, the save writes a named temporary file.
TEST_F(PresetFileTest, SavesWithoutProc)
{
    ASSERT_TRUE(SavePresetFile(In("kept.mvl"), PresetData::Defaults()));
    constexpr int CANNOT = 77;
    const int status = InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            umount2("/proc", MNT_DETACH) != 0)
            return CANNOT;
        return SavePresetFile(In("kept.mvl"), Distinct()) &&
                       SavePresetFile(In("new.mvl"), Distinct())
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == CANNOT)
        GTEST_SKIP() << "cannot hide /proc from a child here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Loads(In("kept.mvl"), Distinct()));
    EXPECT_TRUE(Loads(In("new.mvl"), Distinct()));
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"kept.mvl", "new.mvl"}));
}

struct PresetSaveFailure
{
    const char* name;
    // Arranges the failure; returns why it cannot be set up here, or empty.
    std::function<std::string(const std::string& folder, WithoutFileOverride& guard)> arrange;
    // Saves to `path`; true when the save succeeded.
    std::function<bool(const std::string& path)> save;
    std::function<std::string()> reason;
};

void PrintTo(const PresetSaveFailure& c, std::ostream* out)
{
    *out << c.name;
}

// The folder's names, each with its file's bytes (folders marked only).
std::vector<std::string> Contents(const std::string& folder)
{
    std::vector<std::string> contents;
    for (const std::string& name : NamesIn(folder)) {
        const std::string path = folder + "/" + name;
        contents.push_back(name + ": " + (fs::is_directory(path) ? "folder" : ReadText(path)));
    }
    return contents;
}

class FailedPresetSaveTest : public PresetFileTest,
                             public testing::WithParamInterface<PresetSaveFailure>
{
};

TEST_P(FailedPresetSaveTest, LeavesTheFolderAsItWasAndSaysWhy)
{
    const std::string folder = In("folder");
    fs::create_directory(folder);
    ASSERT_TRUE(SavePresetFile(folder + "/kept.mvl", Distinct()));
    WriteText(folder + "/other", "unrelated");
    WithoutFileOverride guard;
    const std::string cannot = GetParam().arrange(folder, guard);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    const std::vector<std::string> before = Contents(folder);

    for (const char* name : {"kept.mvl", "new.mvl"}) {
        const std::string path = folder + "/" + name;
        log.lines.clear();
        EXPECT_FALSE(GetParam().save(path)) << name;
        EXPECT_EQ(Contents(folder), before) << name;
        if (GetParam().reason) {
            ASSERT_EQ(log.lines.size(), 1u) << name;
            EXPECT_EQ(log.lines[0],
                      "Error: could not save \"" + path + "\": " + GetParam().reason());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedPresetSaveTest,
    testing::Values(
        PresetSaveFailure{"WriteFails", [](const std::string&, WithoutFileOverride&) { return ""; },
                          [](const std::string& path) {
                              const int status =
                                  InChild([&] { return SaveWithFileSizeLimit(path, true); });
                              return !WIFEXITED(status) || WEXITSTATUS(status) != 1;
                          },
                          nullptr}, // logged in the child
        PresetSaveFailure{"FolderNotWritable",
                          [](const std::string& folder, WithoutFileOverride& guard) {
                              chmod(folder.c_str(), 0555);
                              return guard.Active() ? "" : "root keeps the right to write here";
                          },
                          [](const std::string& path) { return SavePresetFile(path, Distinct()); },
                          [] { return SystemText(EACCES); }},
        PresetSaveFailure{"NameTakenByAFolder",
                          [](const std::string& folder, WithoutFileOverride&) {
                              fs::remove(folder + "/kept.mvl");
                              fs::create_directory(folder + "/kept.mvl");
                              WriteText(folder + "/kept.mvl/inside", "");
                              fs::create_directory(folder + "/new.mvl");
                              return "";
                          },
                          [](const std::string& path) { return SavePresetFile(path, Distinct()); },
                          [] { return std::string("not a regular file"); }}),
    [](const testing::TestParamInfo<PresetSaveFailure>& info) { return info.param.name; });

// ---- Only regular files are replaced -------------------------------------------------------

struct TargetCase
{
    const char* name;
    // Puts something at `path`; false when this system cannot make it (no root for a device).
    std::function<bool(const std::string& path)> make;
    const char* reason;
};

void PrintTo(const TargetCase& c, std::ostream* out)
{
    *out << c.name;
}

class SaveTargetTest : public PresetFileTest, public testing::WithParamInterface<TargetCase>
{
};

// A save onto a named pipe, a device or a folder is refused with the reason, and what was there
// stays; nothing is left beside it.
TEST_P(SaveTargetTest, OnlyARegularFileIsReplaced)
{
    const TargetCase& c = GetParam();
    const std::string path = In("target.mvl");
    if (!c.make(path))
        GTEST_SKIP() << "cannot make " << c.name << " here";
    struct stat before;
    ASSERT_EQ(0, lstat(path.c_str(), &before));

    EXPECT_FALSE(SavePresetFile(path, Distinct()));

    struct stat after;
    ASSERT_EQ(0, lstat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"target.mvl"});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Error: could not save \"" + path + "\": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveTargetTest,
    testing::Values(
        TargetCase{"NamedPipe",
                   [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; },
                   "not a regular file"},
        TargetCase{"Folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
                   "not a regular file"},
        TargetCase{"DeviceNode",
                   [](const std::string& path) {
                       // /dev/full's own numbers: a write there would fail, a rename would make
                       // it a plain file.
                       return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
                   },
                   "not a regular file"},
        TargetCase{"LinkToAFolder",
                   [](const std::string& path) { return symlink(".", path.c_str()) == 0; },
                   "not a regular file"}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

// A read-only preset is replaced only when the caller asked for it (after the user said yes); its
// mode stays.
TEST_F(PresetFileTest, AReadOnlyPresetIsReplacedOnlyWhenAsked)
{
    const std::string path = In("kept.mvl");
    ASSERT_TRUE(SavePresetFile(path, PresetData::Defaults()));
    ASSERT_EQ(0, chmod(path.c_str(), 0444));
    std::string why;
    EXPECT_EQ(ReplaceTarget::ReadOnly, CheckReplaceTarget(path, why));

    EXPECT_FALSE(SavePresetFile(path, Distinct()));
    EXPECT_TRUE(Loads(path, PresetData::Defaults()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Error: could not save \"" + path + "\": the file is read-only");

    EXPECT_TRUE(SavePresetFile(path, Distinct(), true));
    EXPECT_TRUE(Loads(path, Distinct()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// ---- File names in log lines --------------------------------------------------------------

TEST(EscapedForLog, KeepsANameOnItsLineAndReadable)
{
    const struct
    {
        wxString name;
        const char* shown;
    } cases[] = {
        {"plain name.mvl", "plain name.mvl"},
        {"two\nlines.mvl", "two\\nlines.mvl"},
        {"tab\tcr\rend", "tab\\tcr\\rend"},
        {wxString("nul") + wxUniChar(0) + "bel\a", "nul\\x00bel\\x07"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {wxString::FromUTF8("Pr\xc3\xa9set \xe2\x99\xaa.mvl"), "Pr\xc3\xa9set \xe2\x99\xaa.mvl"},
        {wxString::FromUTF8("c1\xc2\x9b"
                            "end"),
         "c1\\x9bend"},
        {wxString::FromUTF8("line\xe2\x80\xa8para\xe2\x80\xa9"), "line\\u2028para\\u2029"},
        {wxString::FromUTF8("gpj.\xe2\x80\xaemvl"), "gpj.\\u202emvl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(EscapedForLog(c.name).utf8_str()), c.shown) << c.shown;
}

// A long name keeps its beginning and its end (the file's own name) within the limit, and no
// escape is cut in two.
TEST(EscapedForLog, CutsALongNameInTheMiddle)
{
    wxString hostile;
    for (int i = 0; i < 16384; ++i)
        hostile += wxUniChar(i % 2 ? 0x1b : 0x01);
    const wxString name = "/home/player/" + hostile + "/end.mvl";
    const wxString shown = EscapedForLog(name);
    EXPECT_LE(shown.length(), LOG_NAME_LIMIT);
    EXPECT_GE(shown.length(), LOG_NAME_LIMIT - 8);
    EXPECT_TRUE(shown.StartsWith("/home/player/\\x01\\x1b")) << shown;
    EXPECT_TRUE(shown.EndsWith("/end.mvl")) << shown;
    const wxString mark = wxString::FromUTF8("\xe2\x80\xa6");
    ASSERT_EQ(shown.Freq(mark[0]), 1) << shown;
    // Around the mark: a whole escape ends before it, and one begins after it.
    const wxString before = shown.BeforeFirst(mark[0]);
    const wxString after = shown.AfterFirst(mark[0]);
    EXPECT_EQ(before.length() % 4, (wxString("/home/player/").length()) % 4) << before;
    EXPECT_TRUE(after.StartsWith("\\x") || after.StartsWith("/")) << after;

    // Up to the limit nothing is cut; without a limit nothing ever is.
    EXPECT_EQ(EscapedForLog(wxString('a', LOG_NAME_LIMIT)), wxString('a', LOG_NAME_LIMIT));
    EXPECT_EQ(EscapedForLog(hostile, wxString::npos).length(), 4u * hostile.length());
}

} // namespace
