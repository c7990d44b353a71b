// One instance per user: a second start hands its preset file name to the first instance over
// the toolkit's IPC protocol (a Unix-domain socket in a directory only the user can enter) and
// ends. When a launcher gave the second start an activation token (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID on X11), it goes first, as an execute in the private data format,
// which a first instance of an older build ignores; the first instance brings its window forward
// with it, as only a window with such a token may on Wayland. The classes are the toolkit's IPC classes; their transport is the program's own
// (app/HandOffSocket.h), which reads the protocol with bounds and answers bursts of starts.
#pragma once

#include "app/HandOffSocket.h"

#include <wx/arrstr.h>
#include <wx/ipc.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>

extern const char* const IPC_TOPIC; // "MVLMidiBreathCtrl"

// The message a second instance shows when the first one does not take the hand-off.
extern const char* const BUSY_MESSAGE;

// How long a second start keeps trying to reach the first instance's socket (missing while the
// first instance sets it up, full during a burst of starts), and how long it then waits for the
// answer to its topic, before it shows the busy message.
constexpr std::chrono::milliseconds HANDOFF_RETRY_TIME{3000};
constexpr std::chrono::milliseconds HANDOFF_ANSWER_TIME{10000};

class MidiServer : public wxServer
{
public:
    MidiServer();
    ~MidiServer() override;

    // Listens at `serviceName`, a socket path; the connections are served from the event loop.
    bool Create(const wxString& serviceName) override;
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

    // True while one of the program's dialogs is shown modally: a top-level dialog whose
    // IsModal() holds, or a native dialog (message box, file selector) that the toolkit announced
    // through its modal dialog hook since this server exists.
    bool ModalDialogShown() const;

    // The connections open now (accepted and not yet disconnected).
    size_t ConnectionCount() const { return connections.size(); }

private:
    class ModalDialogWatch;
    class SocketWatch;
    struct Accepted
    {
        wxConnectionBase* connection;
        wxString topic;
    };
    void OnSocketReady();
    // Carries out the hand-offs read so far, in order, while no modal dialog is shown.
    void DeliverPending();

    std::unique_ptr<ModalDialogWatch> modalWatch;
    std::unique_ptr<handoff::HandOffServerSocket> socket;
    std::unique_ptr<SocketWatch> socketWatch;
    wxString socketPath;
    std::map<handoff::HandOffServerSocket::ConnectionId, Accepted> connections;
    std::deque<handoff::HandOffServerSocket::Event> pending;
    bool delivering = false;
};

class MidiClient : public wxClient
{
public:
    // Connects to the socket `service` (the host is always this machine) and offers `topic`;
    // tries again for a short while when the socket is not there or is full.
    wxConnectionBase* MakeConnection(const wxString& host, const wxString& service,
                                     const wxString& topic) override;
    wxConnectionBase* OnMakeConnection() override;
};

class MidiConnection : public wxConnection
{
public:
    MidiConnection() = default;
    ~MidiConnection() override;

    bool OnExecute(const wxString& topic, const void* data, size_t size,
                   wxIPCFormat format) override;
    bool Disconnect() override;

    // The hand-off uses execute only; the rest of the toolkit's protocol is refused.
    const void* Request(const wxString& item, size_t* size = nullptr,
                        wxIPCFormat format = wxIPC_TEXT) override;
    bool StartAdvise(const wxString& item) override;
    bool StopAdvise(const wxString& item) override;

protected:
    bool DoExecute(const void* data, size_t size, wxIPCFormat format) override;
    bool DoPoke(const wxString& item, const void* data, size_t size, wxIPCFormat format) override;
    bool DoAdvise(const wxString& item, const void* data, size_t size, wxIPCFormat format) override;

private:
    friend class MidiClient;
    // The activation token that came before the file name on this connection.
    std::string startupId;
    // A second start's connection; none on the first instance's side, where the server reads.
    std::unique_ptr<handoff::HandOffClientSocket> channel;
};

// The per-user service name: "MVLMidiBreathCtrl-<login>" placed as a socket in the user's
// private runtime directory. Empty when no safe directory can be had.
wxString IpcServiceName();

// The user's private runtime directory (see PrivateRuntimeFolder in store/RuntimeFolder.h) with
// room for the service's socket.
wxString PrivateRuntimeDirectory(wxArrayString* notices = nullptr);

// Where the instance checker keeps its lock: beside the service, with ".lock" added (the socket
// itself takes the service's own name). In the home directory when there is no service.
wxString InstanceLockPath();

// The startup identifier the launcher gave this process (XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID), as it was when the process started: GTK takes it out of the environment
// when it opens the display. Empty when there was none.
std::string LauncherStartupId();

// Decides this process's role. Returns true for the first instance: `checker` is set and
// `server` is set when the service could be created (null otherwise). Returns false for a second
// instance, after handing `fileName` to the first one (`handedOver` then set) or showing the busy
// message. Directories refused on the way are reported on standard error and added to `notices`.
// A second start hands `startupId` over with the file name.
bool ClaimFirstInstance(const wxString& fileName, wxSingleInstanceChecker*& checker,
                        MidiServer*& server, wxArrayString* notices = nullptr,
                        bool* handedOver = nullptr,
                        const std::string& startupId = LauncherStartupId());
