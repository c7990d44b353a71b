/*
 * Points the process's environment at a fresh temporary directory, turns wx assertions into gtest
 * failures, and provides scoped helpers for environment variables and file locks.
 * SetUpTestEnvironment fills testDir, which the other directory functions read, so it has to run
 * before them. The lock helper forks a child and talks to it over two pipes: one reports the lock,
 * the other ends it.
 */
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string testDir;

void RemoveTestDirectory()
{
    std::error_code ec;
    if (!testDir.empty() && !std::getenv("MVL_KEEP_TEST_DIR"))
        fs::remove_all(testDir, ec);
}

void AssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}
} // namespace

void SetUpTestEnvironment()
{
    std::string pattern = (fs::temp_directory_path() / "mvl-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary test directory");
    testDir = pattern;
    fs::create_directories(testDir + "/home");
    fs::create_directories(testDir + "/config");
    fs::create_directories(testDir + "/run");
    chmod((testDir + "/run").c_str(), 0700);
    setenv("HOME", (testDir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (testDir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (testDir + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (testDir + "/run").c_str(), 1);
    std::atexit(RemoveTestDirectory);
}

const std::string& TestDirectory()
{
    return testDir;
}

std::string MakeTestSubdirectory(const std::string& stem)
{
    // One counter serves all stems: "a" then "b" gives a-1 and b-2.
    static std::atomic<int> counter{0};
    std::string dir = testDir + "/" + stem + "-" + std::to_string(++counter);
    fs::create_directories(dir);
    return dir;
}

void InstallAssertHandler()
{
    wxSetAssertHandler(AssertHandler);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name(name)
{
    // previous stays empty when the variable was unset, which makes the destructor remove it again
    // rather than set it to an empty string.
    if (const char* old = std::getenv(name))
        previous = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (previous)
        setenv(name.c_str(), previous->c_str(), 1);
    else
        unsetenv(name.c_str());
}

ForeignLockHolder::ForeignLockHolder(const std::string& path)
{
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    child = fork();
    if (child == 0) {
        close(ready[0]);
        // While the child kept its own copy of this write end, its read below would never see end
        // of file.
        close(release[1]);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock waits for a lock held elsewhere, and the constructor waits with it for the answer.
        const char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        char nothing;
        (void)!read(release[0], &nothing, 1); // returns when the parent closes its end
        // Skips the atexit handlers inherited from the parent; exit would run RemoveTestDirectory
        // while the tests still use the directory.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies without answering ends the read below, and
    // held stays false.
    close(ready[1]);
    close(release[0]);
    control = release[1];
    char answer = 'n';
    held = child > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
}

ForeignLockHolder::~ForeignLockHolder()
{
    Release();
}

void ForeignLockHolder::Release()
{
    // Closing comes before waitpid: the child leaves its read only then, so the reverse order
    // would hang. Resetting both members makes a second call, such as the destructor's, do
    // nothing.
    if (control >= 0)
        close(control);
    control = -1;
    if (child > 0)
        waitpid(child, nullptr, 0);
    child = -1;
}
