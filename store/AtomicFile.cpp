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

// The umask, read without changing it: umask(2) can only be read by setting it, which would race
// with threads creating files meanwhile.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    return 022;
}

mode_t ModeFor(const std::string& target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}

bool WriteAll(int fd, const std::string& contents)
{
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// A temporary file in `folder`, open for writing; its name in `name`. The name is short, so that
// it fits wherever the file it replaces fits.
int CreateTemporary(const std::string& folder, std::string& name)
{
    name = folder + (folder == "/" ? "" : "/") + ".mvl-XXXXXX";
    return mkostemp(name.data(), O_CLOEXEC);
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

bool ReplaceFileAtomically(const std::string& path, const std::string& contents, std::string& why)
{
    const std::string target = ResolveLinks(path);
    const std::string folder = FolderOf(target);
    std::string temporary;
    const int fd = CreateTemporary(folder, temporary);
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    // fsync before the rename: the new name must never point at contents still only in memory.
    bool ok = fchmod(fd, ModeFor(target)) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        why = Reason(error);
        return false;
    }
    // The rename itself is on the disk only once the folder is.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}
