// Setting up what another local user, a full disk or a kill could leave a preset file in, for the
// tests of preset files on disk.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// Takes away from this thread, while it lives, the capabilities that let root read and write
// files regardless of their permissions; nothing changes for other users. Active() tells whether
// permissions now hold for this thread.
class WithoutFileOverride
{
public:
    WithoutFileOverride();
    ~WithoutFileOverride();
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

    bool Active() const { return active; }

private:
    bool dropped = false;
    bool active = false;
    unsigned savedEffective[2] = {0, 0};
};

// Makes `path` a file this thread cannot open for reading (mode 000, and `guard` active). Empty
// when that worked, otherwise why it cannot be set up here.
std::string MakeUnreadable(const std::string& path, const WithoutFileOverride& guard);

// A user id that is not this process's, for files of "another user".
constexpr uid_t OTHER_USER = 4242;
