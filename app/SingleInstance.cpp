#include "app/SingleInstance.h"

#include "ui/MidiMainFrame.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char* const IPC_TOPIC = "MVLMidiBreathCtrl";
const char* const BUSY_MESSAGE = "Sorry, the existing instance may be too busy too respond.\n"
                                 "Please close any open dialogs and retry.";

namespace {
const char* const ACCEPTED_TOPIC = "mvlmidibreathctrl";
const char* const LOCK_SUFFIX = ".lock";

wxString ServiceBaseName()
{
    wxString login = wxGetUserId();
    if (login.empty())
        login << static_cast<unsigned long>(geteuid());
    return wxString(IPC_TOPIC) + "-" + login;
}

// A directory that is ours and that nobody else can enter. When `mayTighten` is set, a
// directory of ours that others can only read or enter is closed with chmod; one that others
// can write to is refused, since they may have put anything in it.
bool IsPrivateDirectory(const std::string& dir, bool mayTighten)
{
    struct stat st;
    if (dir.empty() || dir[0] != '/' || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    if (!mayTighten || (st.st_mode & 022) != 0)
        return false;
    return chmod(dir.c_str(), 0700) == 0;
}

// The socket path must fit sockaddr_un, or the toolkit would bind a truncated name.
bool SocketPathFits(const std::string& dir)
{
    const std::string path = dir + "/" + std::string(ServiceBaseName().utf8_str());
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

// True when a process holds a lock on the lock file. The toolkit locks with fcntl; flock is
// tried as well so that the answer does not depend on how the toolkit was built. Must not be
// called while this process holds a lock on the file: closing our descriptor would drop it.
bool LockIsHeld(const wxString& lockPath)
{
    const int fd = open(lockPath.fn_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT; // gone: its owner just ended; unreadable: assume it is held
    struct flock query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_GETLK, &query) != 0 || query.l_type != F_UNLCK;
    if (!held) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            flock(fd, LOCK_UN);
        else
            held = errno == EWOULDBLOCK;
    }
    close(fd);
    return held;
}

wxSingleInstanceChecker* CreateChecker()
{
    const wxFileName lock(InstanceLockPath());
    auto* checker = new wxSingleInstanceChecker;
    checker->Create(lock.GetFullName(), lock.GetPath());
    // The toolkit takes a lock file for live when the process it names exists. After a crash that
    // number can belong to an unrelated process; nobody holds the lock then, so the file goes.
    if (checker->IsAnotherRunning() && !LockIsHeld(lock.GetFullPath())) {
        delete checker;
        unlink(lock.GetFullPath().fn_str());
        checker = new wxSingleInstanceChecker;
        checker->Create(lock.GetFullName(), lock.GetPath());
    }
    return checker;
}

enum class SocketState
{
    Absent,
    Listening,
    Stale,
};

SocketState ProbeSocket(const wxString& path)
{
    const std::string name(path.fn_str());
    struct stat st;
    if (lstat(name.c_str(), &st) != 0)
        return SocketState::Absent;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketState::Stale;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    const int error = errno;
    close(fd);
    if (connected)
        return SocketState::Listening;
    // Refused: a socket file that nobody listens on, left by an instance that crashed.
    return error == ECONNREFUSED ? SocketState::Stale : SocketState::Listening;
}

MidiServer* CreateServer(const wxString& service)
{
    if (service.empty()) {
        wxLogDebug("Failed to create an IPC service.");
        return nullptr;
    }
    switch (ProbeSocket(service)) {
    case SocketState::Listening:
        // Somebody answers there although we hold the lock: leave their service alone.
        wxLogDebug("Failed to create an IPC service.");
        return nullptr;
    case SocketState::Stale:
        unlink(service.fn_str());
        break;
    case SocketState::Absent:
        break;
    }
    auto* server = new MidiServer;
    if (!server->Create(service)) {
        wxLogDebug("Failed to create an IPC service.");
        delete server;
        return nullptr;
    }
    return server;
}

// The first instance has its own working directory, so a relative name is resolved here.
wxString AbsoluteFileName(const wxString& fileName)
{
    if (fileName.empty())
        return fileName;
    wxFileName name(fileName);
    name.MakeAbsolute();
    return name.GetFullPath();
}

void HandOff(const wxString& service, const wxString& fileName)
{
    bool delivered = false;
    {
        // The toolkit's complaints about an unreachable service are not the user's concern.
        wxLogNull quiet;
        auto* client = new MidiClient;
        wxConnectionBase* connection =
            service.empty() ? nullptr : client->MakeConnection("localhost", service, IPC_TOPIC);
        if (connection) {
            connection->Execute(AbsoluteFileName(fileName));
            connection->Disconnect();
            delete connection;
            delivered = true;
        }
        delete client;
    }
    if (!delivered)
        wxMessageBox(BUSY_MESSAGE, APP_TITLE, wxOK | wxICON_INFORMATION);
}
} // namespace

// Remembers the dialogs shown modally through the toolkit's hook. Native dialogs (message boxes,
// file selectors) are not always among the top-level windows or do not answer IsModal().
class MidiServer::ModalDialogWatch : public wxModalDialogHook
{
public:
    ModalDialogWatch() { Register(); }
    ~ModalDialogWatch() override { Unregister(); }

    int Enter(wxDialog* dialog) override
    {
        shown.insert(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override { shown.erase(dialog); }
    bool any() const { return !shown.empty(); }

private:
    std::set<wxDialog*> shown;
};

MidiServer::MidiServer() : modalWatch(std::make_unique<ModalDialogWatch>()) {}

MidiServer::~MidiServer() = default;

bool MidiServer::ModalDialogShown() const
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
            return true;
    }
    return modalWatch->any();
}

wxConnectionBase* MidiServer::OnAcceptConnection(const wxString& topic)
{
    if (topic.Lower() != ACCEPTED_TOPIC)
        return nullptr;
    // A hand-off must not change the settings under an open dialog.
    if (ModalDialogShown())
        return nullptr;
    return new MidiConnection;
}

wxConnectionBase* MidiClient::OnMakeConnection()
{
    return new MidiConnection;
}

bool MidiConnection::OnExecute(const wxString& /*topic*/, const void* data, size_t size,
                               wxIPCFormat format)
{
    auto* frame = dynamic_cast<MidiMainFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    // Only text is ever sent; anything else is not ours to interpret.
    if (!IsTextFormat(format))
        return true;
    const wxString text = GetTextFromData(data, size, format);
    if (!frame)
        return true;
    if (text.empty()) {
        frame->Show();
        frame->Iconize(false);
        frame->Raise();
    } else {
        frame->LoadPreset(text);
    }
    return true;
}

wxString PrivateRuntimeDirectory()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir(runtime);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (IsPrivateDirectory(dir, false) && SocketPathFits(dir))
            return wxString::FromUTF8(dir);
    }
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        base = tmp;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/mvl-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return wxString();
    if (!IsPrivateDirectory(dir, true) || !SocketPathFits(dir))
        return wxString();
    return wxString::FromUTF8(dir);
}

wxString IpcServiceName()
{
    const wxString dir = PrivateRuntimeDirectory();
    if (dir.empty())
        return wxString();
    return dir + "/" + ServiceBaseName();
}

wxString InstanceLockPath()
{
    const wxString service = IpcServiceName();
    if (service.empty())
        return wxFileName(wxGetHomeDir(), ServiceBaseName() + LOCK_SUFFIX).GetFullPath();
    return service + LOCK_SUFFIX;
}

bool ClaimFirstInstance(const wxString& fileName, wxSingleInstanceChecker*& checker,
                        MidiServer*& server)
{
    checker = nullptr;
    server = nullptr;
    const wxString service = IpcServiceName();
    wxSingleInstanceChecker* candidate = CreateChecker();
    if (candidate->IsAnotherRunning()) {
        delete candidate;
        HandOff(service, fileName);
        return false;
    }
    checker = candidate;
    server = CreateServer(service);
    return true;
}
