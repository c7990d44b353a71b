#include "store/RuntimeFolder.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char* const USER_RUNTIME_ROOT = "/run/user";

// Why `dir` is not a directory that is ours and that nobody else can enter; null when it is.
// When `mayTighten` is set, a directory of ours that others can only read or enter is closed with
// chmod; one that others can write to is refused, since they may have put anything in it.
const char* WhyNotPrivateFolder(const std::string& dir, bool mayTighten)
{
    struct stat st;
    if (dir.empty() || dir[0] != '/')
        return "it is not an absolute path";
    if (lstat(dir.c_str(), &st) != 0)
        return "it cannot be found";
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != geteuid())
        return "it belongs to another user";
    if ((st.st_mode & 077) == 0)
        return nullptr;
    if ((st.st_mode & 022) != 0)
        return "other users can write to it";
    if (!mayTighten)
        return "other users can enter it";
    return chmod(dir.c_str(), 0700) == 0 ? nullptr : "its permissions cannot be narrowed";
}

namespace {
// The socket path must fit sockaddr_un, or the socket would get a truncated name.
bool SocketPathFits(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

std::string WithoutTrailingSlashes(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Takes `dir` (creating it with mode 0700 when `create` is set) if it is private and a socket
// name fits in it; otherwise adds the reason to `notices` when the directory is there at all.
bool TakeDirectory(const std::string& dir, const std::string& name, bool create, bool mayTighten,
                   wxArrayString* notices)
{
    const char* why = nullptr;
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        why = std::strerror(errno);
    if (!why)
        why = WhyNotPrivateFolder(dir, mayTighten);
    if (!why && !SocketPathFits(dir, name))
        why = "its path is too long for a socket name";
    if (why && notices)
        notices->Add(wxString::Format("Refused %s as the single-instance service folder: %s",
                                      wxString::FromUTF8(dir), why));
    return why == nullptr;
}

// The user's own cache folder: $XDG_CACHE_HOME when absolute, otherwise ~/.cache.
std::string CacheHome()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return WithoutTrailingSlashes(cache);
    const std::string home(wxGetHomeDir().fn_str());
    if (home.empty() || home[0] != '/')
        return std::string();
    return WithoutTrailingSlashes(home) + "/.cache";
}

// A name for this machine that can be part of a file name: a home folder can be shared between
// machines, each with its own first instance.
std::string HostWord()
{
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        return "localhost";
    std::string word(name);
    std::replace(word.begin(), word.end(), '/', '_');
    return word.substr(0, 40);
}

} // namespace

wxString PrivateRuntimeFolder(const std::string& name, wxArrayString* notices,
                              const std::string& root)
{
    // The login manager sets XDG_RUNTIME_DIR to the user's own <root>/<uid>; a start over ssh or
    // from cron lacks the variable, and then that folder is taken all the same, so both starts
    // meet there. A variable that names another private folder is followed: that is how a
    // sandbox (or a test) keeps its instances apart from the desktop's.
    const std::string own = WithoutTrailingSlashes(root) + "/" + std::to_string(geteuid());
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] != '\0') {
        const std::string dir = WithoutTrailingSlashes(runtime);
        if (TakeDirectory(dir, name, false, false, notices))
            return wxString::FromUTF8(dir);
    }
    // Where there is no such folder (a container, a system without a login manager), nothing
    // is said about it.
    struct stat st;
    if (lstat(own.c_str(), &st) == 0 && TakeDirectory(own, name, false, false, notices))
        return wxString::FromUTF8(own);
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        base = tmp;
    const std::string shared = WithoutTrailingSlashes(base) + "/mvl-" + std::to_string(geteuid());
    if (TakeDirectory(shared, name, true, true, notices))
        return wxString::FromUTF8(shared);
    // Somebody else may have made that name first (a shared temporary folder): a folder in the
    // user's own home cannot be taken that way.
    const std::string cache = CacheHome();
    if (cache.empty())
        return wxString();
    {
        wxLogNull quiet; // a folder that cannot be made is reported below
        wxFileName::Mkdir(wxString::FromUTF8(cache), 0700, wxPATH_MKDIR_FULL);
    }
    const std::string mine = cache + "/mvl-" + HostWord();
    if (TakeDirectory(mine, name, true, true, notices))
        return wxString::FromUTF8(mine);
    return wxString();
}
