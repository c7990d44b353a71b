#include "app/SingleInstance.h"

#include "ui/MidiMainFrame.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Why `dir` is not a directory that is ours and that nobody else can enter; null when it is.
// When `mayTighten` is set, a directory of ours that others can only read or enter is closed with
// chmod; one that others can write to is refused, since they may have put anything in it.
const char* WhyNotPrivate(const std::string& dir, bool mayTighten)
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

// The socket path must fit sockaddr_un, or the socket would get a truncated name.
bool SocketPathFits(const std::string& dir)
{
    const std::string path = dir + "/" + std::string(ServiceBaseName().utf8_str());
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
bool TakeDirectory(const std::string& dir, bool create, bool mayTighten, wxArrayString* notices)
{
    const char* why = nullptr;
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        why = std::strerror(errno);
    if (!why)
        why = WhyNotPrivate(dir, mayTighten);
    if (!why && !SocketPathFits(dir))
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

// A second start that runs in a process whose event loop is active (as the toolkit's own client
// does) keeps the loop's socket events going while it waits.
bool WaitDispatchingEvents(int fd, short events, std::chrono::milliseconds timeout)
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop || !wxThread::IsMain())
        return handoff::HandOffClientSocket::PollWait(fd, events, timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            return false;
        if (handoff::HandOffClientSocket::PollWait(fd, events,
                                                   std::min(left, std::chrono::milliseconds(5))) &&
            fd >= 0)
            return true;
        loop->YieldFor(wxEVT_CATEGORY_SOCKET);
    }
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

// Hands the event loop's word that the socket has something to the server.
class MidiServer::SocketWatch : public wxEventLoopSourceHandler
{
public:
    explicit SocketWatch(MidiServer& server) : server(server) {}
    ~SocketWatch() override { delete source; }

    bool Start(int fd)
    {
        source = wxEventLoopBase::AddSourceForFD(fd, this, wxEVENT_SOURCE_INPUT);
        return source != nullptr;
    }
    void OnReadWaiting() override { server.OnSocketReady(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override { server.OnSocketReady(); }

private:
    MidiServer& server;
    wxEventLoopSource* source = nullptr;
};

MidiServer::MidiServer() : modalWatch(std::make_unique<ModalDialogWatch>()) {}

MidiServer::~MidiServer()
{
    socketWatch.reset();
    if (socket) {
        socket.reset();
        unlink(socketPath.fn_str());
    }
    for (auto& [id, accepted] : connections) {
        accepted.connection->SetConnected(false);
        delete accepted.connection;
    }
}

bool MidiServer::Create(const wxString& serviceName)
{
    if (socket)
        return false;
    auto made = std::make_unique<handoff::HandOffServerSocket>(
        [this](handoff::HandOffServerSocket::ConnectionId id, const std::string& topic) {
            const wxString name = wxString::FromUTF8(topic.data(), topic.size());
            wxConnectionBase* connection = OnAcceptConnection(name);
            if (!connection)
                return false;
            connections[id] = {connection, name};
            return true;
        },
        [](const std::string& what) { wxLogDebug("%s", wxString::FromUTF8(what)); });
    std::string error;
    const std::string path(serviceName.fn_str());
    if (!made->Listen(path, error))
        return false;
    auto watch = std::make_unique<SocketWatch>(*this);
    if (!watch->Start(made->Descriptor())) {
        made.reset();
        unlink(path.c_str());
        return false;
    }
    socket = std::move(made);
    socketWatch = std::move(watch);
    socketPath = serviceName;
    return true;
}

void MidiServer::OnSocketReady()
{
    socket->Dispatch(pending);
    // A preset loaded below may run a nested event loop (a message box): what arrives meanwhile
    // is read and queued, and delivered in order once it returns.
    if (delivering)
        return;
    delivering = true;
    while (!pending.empty()) {
        const handoff::HandOffServerSocket::Event event = std::move(pending.front());
        pending.pop_front();
        const auto found = connections.find(event.id);
        if (found == connections.end())
            continue; // refused, or never accepted
        if (event.kind == handoff::HandOffServerSocket::Event::Kind::Execute) {
            found->second.connection->OnExecute(found->second.topic, event.data.data(),
                                                event.data.size(), wxIPCFormat(event.format));
        } else {
            wxConnectionBase* connection = found->second.connection;
            connections.erase(found);
            connection->SetConnected(false);
            connection->OnDisconnect(); // deletes it, as the toolkit's connections do
        }
    }
    delivering = false;
}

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

wxConnectionBase* MidiClient::MakeConnection(const wxString& /*host*/, const wxString& service,
                                             const wxString& topic)
{
    auto channel = std::make_unique<handoff::HandOffClientSocket>(WaitDispatchingEvents);
    const auto outcome =
        channel->Connect(std::string(service.fn_str()), std::string(topic.utf8_str()),
                         HANDOFF_RETRY_TIME, HANDOFF_ANSWER_TIME);
    if (outcome != handoff::HandOffClientSocket::Outcome::Connected)
        return nullptr;
    wxConnectionBase* made = OnMakeConnection();
    auto* connection = dynamic_cast<MidiConnection*>(made);
    if (!connection) {
        if (made) {
            made->SetConnected(false);
            delete made;
        }
        return nullptr;
    }
    connection->channel = std::move(channel);
    return connection;
}

wxConnectionBase* MidiClient::OnMakeConnection()
{
    return new MidiConnection;
}

MidiConnection::~MidiConnection()
{
    // Here, before the toolkit's connection would try to say goodbye over a socket of its own.
    MidiConnection::Disconnect();
}

bool MidiConnection::Disconnect()
{
    if (channel)
        channel->Disconnect();
    SetConnected(false);
    return true;
}

bool MidiConnection::DoExecute(const void* data, size_t size, wxIPCFormat format)
{
    return channel && channel->Execute(data, size, static_cast<std::uint8_t>(format));
}

const void* MidiConnection::Request(const wxString&, size_t*, wxIPCFormat)
{
    return nullptr;
}

bool MidiConnection::StartAdvise(const wxString&)
{
    return false;
}

bool MidiConnection::StopAdvise(const wxString&)
{
    return false;
}

bool MidiConnection::DoPoke(const wxString&, const void*, size_t, wxIPCFormat)
{
    return false;
}

bool MidiConnection::DoAdvise(const wxString&, const void*, size_t, wxIPCFormat)
{
    return false;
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

wxString PrivateRuntimeDirectory(wxArrayString* notices)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = WithoutTrailingSlashes(runtime);
        if (TakeDirectory(dir, false, false, notices))
            return wxString::FromUTF8(dir);
    }
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        base = tmp;
    const std::string shared = WithoutTrailingSlashes(base) + "/mvl-" + std::to_string(geteuid());
    if (TakeDirectory(shared, true, true, notices))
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
    const std::string own = cache + "/mvl-" + HostWord();
    if (TakeDirectory(own, true, true, notices))
        return wxString::FromUTF8(own);
    return wxString();
}

namespace {
wxString ServiceIn(const wxString& dir)
{
    if (dir.empty())
        return wxString();
    return dir + "/" + ServiceBaseName();
}
} // namespace

wxString IpcServiceName()
{
    return ServiceIn(PrivateRuntimeDirectory());
}

wxString InstanceLockPath()
{
    const wxString service = IpcServiceName();
    if (service.empty())
        return wxFileName(wxGetHomeDir(), ServiceBaseName() + LOCK_SUFFIX).GetFullPath();
    return service + LOCK_SUFFIX;
}

bool ClaimFirstInstance(const wxString& fileName, wxSingleInstanceChecker*& checker,
                        MidiServer*& server, wxArrayString* notices)
{
    checker = nullptr;
    server = nullptr;
    wxArrayString refused;
    const wxString service = ServiceIn(PrivateRuntimeDirectory(&refused));
    for (const wxString& line : refused) {
        wxMessageOutputStderr().Printf("%s\n", line);
        if (notices)
            notices->Add(line);
    }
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
