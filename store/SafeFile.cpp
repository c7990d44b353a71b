#include "store/SafeFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const NOT_REGULAR = "not a regular file";
const char* const FOREIGN_LINK = "a symbolic link of another user";
const char* const READ_ONLY = "the file is read-only";
// Short, so that any legal file name can be saved beside it.
const char* const TEMPORARY_PREFIX = ".mvl";
constexpr int TEMPORARY_SUFFIX_LENGTH = 6;
constexpr int MAX_LINKS = 40; // the kernel's own limit on a chain of links

std::string SystemText(int code)
{
    return std::strerror(code);
}

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whose links a save follows: the user's own, and root's.
bool MayFollow(const struct stat& link)
{
    return link.st_uid == geteuid() || link.st_uid == 0;
}

bool ReadLink(const std::string& path, std::string& contents)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            contents.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The name a save to `path` replaces: `path` itself, or the end of its chain of links; and what
// stands there.
ReplaceTarget FindReplacementTarget(const std::string& path, std::string& target,
                                    std::string& failure)
{
    std::string current = path;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                failure = SystemText(errno);
                return ReplaceTarget::Refused;
            }
            target = path; // a new file, or a link that leads nowhere: the name itself
            return ReplaceTarget::New;
        }
        if (S_ISREG(st.st_mode)) {
            target = current;
            // Root may write anything: a file nobody may write is read-only for root too.
            const bool writable =
                access(current.c_str(), W_OK) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
            return writable ? ReplaceTarget::Regular : ReplaceTarget::ReadOnly;
        }
        if (!S_ISLNK(st.st_mode)) {
            failure = NOT_REGULAR;
            return ReplaceTarget::Refused;
        }
        if (!MayFollow(st)) {
            failure = FOREIGN_LINK;
            return ReplaceTarget::Refused;
        }
        std::string contents;
        if (!ReadLink(current, contents)) {
            failure = SystemText(errno);
            return ReplaceTarget::Refused;
        }
        current =
            !contents.empty() && contents[0] == '/' ? contents : FolderOf(current) + "/" + contents;
    }
    failure = SystemText(ELOOP);
    return ReplaceTarget::Refused;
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

// The mode of the file being replaced, or the one a newly created file would get.
mode_t ModeFor(const std::string& target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}

// Gives the file its mode and contents and puts them on the disk.
bool Fill(int fd, mode_t mode, const void* bytes, size_t size, std::string& failure)
{
    if (fchmod(fd, mode) != 0) {
        failure = SystemText(errno);
        return false;
    }
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = SystemText(errno);
            return false;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    if (fsync(fd) != 0) {
        failure = SystemText(errno);
        return false;
    }
    return true;
}

std::string TemporaryName(const std::string& folder)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string name = folder + "/" + TEMPORARY_PREFIX;
    for (int i = 0; i < TEMPORARY_SUFFIX_LENGTH; ++i)
        name += letters[pick(random)];
    return name;
}

// Names the complete unnamed file `fd` in `folder`. False when it cannot be named this way
// (no /proc), with errno set.
bool NameUnnamed(int fd, const std::string& folder, std::string& temporary)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(folder);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Writes a new file in `folder` and names it `temporary`.
bool WriteTemporary(const std::string& folder, mode_t mode, const void* bytes, size_t size,
                    std::string& temporary, std::string& failure)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool filled = Fill(fd, mode, bytes, size, failure);
        const bool named = filled && NameUnnamed(fd, folder, temporary);
        const int nameError = errno;
        close(fd);
        if (named)
            return true;
        if (!filled)
            return false; // never named: nothing to remove
        if (nameError != ENOENT && nameError != EEXIST) {
            failure = SystemText(nameError);
            return false;
        }
        // No /proc to name it through: write it again under a name.
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        failure = SystemText(errno);
        return false;
    }

    temporary = folder + "/" + TEMPORARY_PREFIX + "XXXXXX";
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        failure = SystemText(errno);
        return false;
    }
    bool ok = Fill(fd, mode, bytes, size, failure);
    if (close(fd) != 0 && ok) {
        failure = SystemText(errno);
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // best effort: the rename itself has happened either way
        close(fd);
    }
}

void AppendEscape(wxString& out, wxUniChar c)
{
    const wxUint32 code = c.GetValue();
    switch (code) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    out += code < 0x100 ? wxString::Format("\\x%02x", code) : wxString::Format("\\u%04x", code);
}

bool NeedsEscape(wxUint32 code)
{
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x200e || code == 0x200f || code == 0x061c;
}

} // namespace

RegularFileInputStream::RegularFileInputStream(const std::string& path)
{
    // Non-blocking, so that a named pipe without a writer (or a device) cannot hold the open.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failure = SystemText(errno);
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0)
            failure = SystemText(errno);
        else if (!S_ISREG(st.st_mode))
            failure = NOT_REGULAR;
        if (!failure.empty()) {
            close(fd);
            fd = -1;
        } else {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (fd < 0)
        m_lasterror = wxSTREAM_READ_ERROR;
}

RegularFileInputStream::~RegularFileInputStream()
{
    if (fd >= 0)
        close(fd);
}

size_t RegularFileInputStream::OnSysRead(void* buffer, size_t size)
{
    if (fd < 0) {
        m_lasterror = wxSTREAM_READ_ERROR;
        return 0;
    }
    ssize_t got;
    do
        got = read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        failure = SystemText(errno);
        m_lasterror = wxSTREAM_READ_ERROR;
        return 0;
    }
    m_lasterror = got == 0 ? wxSTREAM_EOF : wxSTREAM_NO_ERROR;
    return static_cast<size_t>(got);
}

ReplaceTarget CheckReplaceTarget(const std::string& path, std::string& failure)
{
    std::string target;
    return FindReplacementTarget(path, target, failure);
}

bool ReplaceFile(const std::string& path, const void* bytes, size_t size, std::string& failure,
                 bool replaceReadOnly)
{
    std::string target;
    switch (FindReplacementTarget(path, target, failure)) {
    case ReplaceTarget::Refused:
        return false;
    case ReplaceTarget::ReadOnly:
        if (!replaceReadOnly) {
            failure = READ_ONLY;
            return false;
        }
        break;
    case ReplaceTarget::New:
    case ReplaceTarget::Regular:
        break;
    }
    const std::string folder = FolderOf(target);
    std::string temporary;
    if (!WriteTemporary(folder, ModeFor(target), bytes, size, temporary, failure))
        return false;
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        failure = SystemText(errno);
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

wxString EscapedForLog(const wxString& name, size_t limit)
{
    // Each character as shown: itself, or its escape.
    std::vector<wxString> shown;
    shown.reserve(name.length());
    size_t length = 0;
    for (wxUniChar c : name) {
        wxString piece;
        if (c == '\\')
            piece = "\\\\";
        else if (NeedsEscape(c.GetValue()))
            AppendEscape(piece, c);
        else
            piece = c;
        length += piece.length();
        shown.push_back(std::move(piece));
    }
    wxString out;
    if (length <= limit) {
        out.reserve(length);
        for (const wxString& piece : shown)
            out += piece;
        return out;
    }
    // Whole pieces from both ends, each end up to half of what fits beside the mark.
    const wxString mark = wxString::FromUTF8("\xe2\x80\xa6");
    const size_t half = limit > mark.length() ? (limit - mark.length()) / 2 : 0;
    size_t head = 0, headLength = 0;
    while (head < shown.size() && headLength + shown[head].length() <= half)
        headLength += shown[head++].length();
    size_t tail = shown.size(), tailLength = 0;
    while (tail > head && tailLength + shown[tail - 1].length() <= half)
        tailLength += shown[--tail].length();
    for (size_t i = 0; i < head; ++i)
        out += shown[i];
    out += mark;
    for (size_t i = tail; i < shown.size(); ++i)
        out += shown[i];
    return out;
}
