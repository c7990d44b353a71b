#include "app/SingleInstance.h"

#include "store/RuntimeFolder.h"
#include "ui/GtkWindowing.h"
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
#include <functional>
#include <memory>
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

std::string ReadStartupId()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return std::string();
}
// Read before main, so before the toolkit opens the display.
const std::string startupIdAtStart = ReadStartupId();
const char* const LOCK_SUFFIX = ".lock";

wxString ServiceBaseName()
{
    wxString login = wxGetUserId();
    if (login.empty())
        login << static_cast<unsigned long>(geteuid());
    return wxString(IPC_TOPIC) + "-" + login;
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

bool HandOff(const wxString& service, const wxString& fileName, const std::string& startupId)
{
    bool delivered = false;
    {
        // The toolkit's complaints about an unreachable service are not the user's concern.
        wxLogNull quiet;
        auto* client = new MidiClient;
        wxConnectionBase* connection =
            service.empty() ? nullptr : client->MakeConnection("localhost", service, IPC_TOPIC);
        if (connection) {
            if (!startupId.empty())
                connection->Execute(startupId.data(), startupId.size(), wxIPC_PRIVATE);
            connection->Execute(AbsoluteFileName(fileName));
            connection->Disconnect();
            delete connection;
            delivered = true;
        }
        delete client;
    }
    if (!delivered)
        wxMessageBox(BUSY_MESSAGE, APP_TITLE, wxOK | wxICON_INFORMATION);
    return delivered;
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
    // `closed` runs from the event loop after the last such dialog closed.
    explicit ModalDialogWatch(std::function<void()> closed) : closed(std::move(closed))
    {
        Register();
    }
    ~ModalDialogWatch() override
    {
        Unregister();
        *alive = false;
    }

    int Enter(wxDialog* dialog) override
    {
        shown.insert(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        shown.erase(dialog);
        if (!shown.empty() || !wxTheApp)
            return;
        // After the dialog is gone from the screen, not while it is still being closed.
        std::weak_ptr<bool> watching = alive;
        std::function<void()> then = closed;
        wxTheApp->CallAfter([watching, then] {
            if (const auto still = watching.lock(); still && *still)
                then();
        });
    }
    bool any() const { return !shown.empty(); }

private:
    std::set<wxDialog*> shown;
    std::function<void()> closed;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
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

MidiServer::MidiServer()
    : modalWatch(std::make_unique<ModalDialogWatch>([this] { DeliverPending(); }))
{
}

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
    DeliverPending();
}

void MidiServer::DeliverPending()
{
    // A preset loaded below may run a nested event loop (a message box): what arrives meanwhile
    // is read and queued, and delivered in order once it returns.
    if (delivering)
        return;
    delivering = true;
    while (!pending.empty()) {
        const auto found = connections.find(pending.front().id);
        if (found == connections.end()) {
            pending.pop_front(); // refused, or never accepted
            continue;
        }
        // A hand-off accepted before a dialog opened waits until it closes: the preset must not
        // change the settings under it.
        if (pending.front().kind == handoff::HandOffServerSocket::Event::Kind::Execute &&
            ModalDialogShown())
            break;
        const handoff::HandOffServerSocket::Event event = std::move(pending.front());
        pending.pop_front();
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
    // The second start's activation token, for the file name that follows.
    if (format == wxIPC_PRIVATE) {
        startupId.assign(static_cast<const char*>(data), size);
        return true;
    }
    // Besides, only text is ever sent; anything else is not ours to interpret.
    if (!IsTextFormat(format))
        return true;
    const wxString text = GetTextFromData(data, size, format);
    if (!frame)
        return true;
    if (text.empty()) {
        PresentWindow(frame, startupId);
    } else {
        frame->LoadPreset(text);
    }
    return true;
}

wxString PrivateRuntimeDirectory(wxArrayString* notices)
{
    return PrivateRuntimeFolder(std::string(ServiceBaseName().utf8_str()), notices);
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

std::string LauncherStartupId()
{
    return startupIdAtStart;
}

bool ClaimFirstInstance(const wxString& fileName, wxSingleInstanceChecker*& checker,
                        MidiServer*& server, wxArrayString* notices, bool* handedOver,
                        const std::string& startupId)
{
    if (handedOver)
        *handedOver = false;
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
        const bool delivered = HandOff(service, fileName, startupId);
        if (handedOver)
            *handedOver = delivered;
        return false;
    }
    checker = candidate;
    server = CreateServer(service);
    return true;
}
