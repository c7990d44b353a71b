// Keeps every test away from the real user's files: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR point into a fresh temporary directory, removed at exit.
#pragma once

#include <optional>
#include <string>

void SetUpTestEnvironment();
// The temporary directory of this test process.
const std::string& TestDirectory();
// A new empty directory below TestDirectory().
std::string MakeTestSubdirectory(const std::string& stem);
// Reports toolkit assertions as test failures.
void InstallAssertHandler();

// Sets (or, with no value, removes) an environment variable for the life of the object, and puts
// back what was there before.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

// Another process that holds a lock file with flock, as another program of the project would,
// until Release or the object's end. `held` tells whether it took the lock.
class ForeignLockHolder
{
public:
    explicit ForeignLockHolder(const std::string& path);
    ~ForeignLockHolder();
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    void Release();

    bool held = false;

private:
    int child = -1;
    int control = -1;
};
