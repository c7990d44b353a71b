// The configuration's lock and its bytes: another process that holds the lock makes a write wait
// only as long as the store may wait, and then fail naming the lock file, or (for a store that
// must never wait) be tried again later; a value that is not UTF-8 is written back as it was and
// changes no other value.
#include "store/ConfigStore.h"
#include "store/FileLock.h"

#include "link/LogCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ConfigLockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTestSubdirectory("configlock");
        fs::create_directories(dir + "/config");
        configHome.emplace("XDG_CONFIG_HOME", dir + "/config");
    }

    std::string UserFile() const { return dir + "/config/MVLMidiBreathCtrl.conf"; }
    std::string LockFile() const { return UserFile() + ".lock"; }
    std::unique_ptr<wxConfigBase> Open()
    {
        return OpenConfigStore(wxString::FromUTF8(UserFile()), wxEmptyString);
    }

    std::string dir;
    std::optional<ScopedEnv> configHome;
};

} // namespace

TEST_F(ConfigLockTest, ALockHeldElsewhereIsWaitedForBoundedAndNamed)
{
    ForeignLockHolder other(LockFile());
    ASSERT_TRUE(other.held);
    std::string why;
    FileLock::Failure failure = FileLock::Failure::None;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, FileLock::Take(LockFile(), 300ms, why, &failure));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(FileLock::Failure::HeldElsewhere, failure);
    EXPECT_EQ("\"" + LockFile() + "\" is held by another program", why);

    other.Release();
    const auto first = FileLock::Take(LockFile(), 0ms, why);
    ASSERT_NE(nullptr, first) << why;
    // A second holder in this process shares the lock instead of waiting on itself.
    const auto second = FileLock::Take(LockFile(), 0ms, why);
    EXPECT_NE(nullptr, second) << why;
}

TEST_F(ConfigLockTest, AStoreThatMayWaitFailsNamingTheLockAndWritesLater)
{
    WriteBytes(UserFile(), "Kept=1\n");
    auto store = Open();
    SetConfigLockWait(*store, 200ms);
    store->Write("Changed", "2");
    {
        ForeignLockHolder other(LockFile());
        ASSERT_TRUE(other.held);
        LogCapture log;
        EXPECT_FALSE(store->Flush());
        ASSERT_EQ(1u, log.lines.size());
        EXPECT_EQ("Cannot save the settings in \"" + UserFile() + "\": \"" + LockFile() +
                      "\" is held by another program",
                  log.lines[0]);
        EXPECT_EQ("Kept=1\n", ReadBytes(UserFile()));
        EXPECT_TRUE(ConfigWriteDue(*store));
    }
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ("Kept=1\nChanged=2\n", ReadBytes(UserFile()));
    EXPECT_FALSE(ConfigWriteDue(*store));
}

TEST_F(ConfigLockTest, AStoreThatMustNotWaitAsksToBeTriedAgain)
{
    auto store = Open();
    int heldBack = 0;
    SetConfigLockWait(*store, 0ms, [&heldBack] { ++heldBack; });
    store->Write("Changed", "2");
    {
        ForeignLockHolder other(LockFile());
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
    EXPECT_EQ("Changed=2\n", ReadBytes(UserFile()));
    EXPECT_EQ(2, heldBack);
}

// The session's store command: with the lock held, the store's writes in the process go through.
TEST_F(ConfigLockTest, TheStoresLockHeldInTheProcessLetsItsWritesThrough)
{
    auto store = Open();
    std::string why;
    FileLock::Failure failure;
    {
        ForeignLockHolder other(LockFile());
        EXPECT_EQ(nullptr, LockConfigStore(*store, 100ms, why, &failure));
        EXPECT_EQ(FileLock::Failure::HeldElsewhere, failure);
        EXPECT_NE(std::string::npos, why.find(LockFile())) << why;
    }
    const auto lock = LockConfigStore(*store, 100ms, why, &failure);
    ASSERT_NE(nullptr, lock) << why;
    EXPECT_EQ(LockFile(), lock->Path());
    store->Write("Permanent", "1");
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ("Permanent=1\n", ReadBytes(UserFile()));
    // And another process meanwhile finds it taken.
    pid_t child = fork();
    if (child == 0) {
        const int fd = open(LockFile().c_str(), O_RDWR);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was not held";
}

// Bytes that are not UTF-8 in one value, UTF-8 in others, in keys and in a comment: a write of
// another key changes nothing of them, and the odd value reads back as the same bytes.
TEST_F(ConfigLockTest, ValuesAreKeptByteForByte)
{
    const std::string before = "LastPreset=/home/j\xc3\xb6rg/Presets/warm.mvl\n"
                               "MIDI Device=Breath \xff\xfe Controller\n"
                               "; a note \xe9t\xe9\n"
                               "[Gr\xfcppe]\n"
                               "Fl\xc3\xb6te=\xc3\x9f\x80\n";
    WriteBytes(UserFile(), before);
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
    const std::string after = ReadBytes(UserFile());
    EXPECT_EQ("LastPreset=/home/j\xc3\xb6rg/Presets/warm.mvl\n"
              "MIDI Device=Breath \xff\xfe Controller\n"
              "MIDI\\ Device\\ Path=jack:Breath\n"
              "; a note \xe9t\xe9\n"
              "[Gr\xfcppe]\n"
              "Fl\xc3\xb6te=\xc3\x9f\x80\n",
              after);
}
