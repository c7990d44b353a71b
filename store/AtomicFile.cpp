#include "store/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Beyond this many links in a row the kernel gives up too (ELOOP).
constexpr int MAX_LINKS = 40;

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string Reason(int error)
{
    return std::strerror(error);
}

} // namespace

std::string ResolveLinks(const std::string& path)
{
    std::string current = path;
    for (int i = 0; i < MAX_LINKS; ++i) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return current;
        const std::string next(target, static_cast<std::size_t>(length));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    return current; // a loop: the write fails on it with the system's own reason
}

bool MakeFolders(const std::string& folder, std::string& why)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = Reason(ENOTDIR);
        return false;
    }
    if (errno != ENOENT) {
        why = Reason(errno);
        return false;
    }
    const std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent, why))
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Reason(errno);
        return false;
    }
    return true;
}
