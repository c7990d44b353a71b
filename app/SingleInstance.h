// One instance per user: a second start hands its preset file name to the first instance over
// the toolkit's IPC (a Unix-domain socket in a directory only the user can enter) and ends.
#pragma once

#include <wx/ipc.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include <memory>

extern const char* const IPC_TOPIC; // "MVLMidiBreathCtrl"

// The message a second instance shows when the first one does not take the hand-off.
extern const char* const BUSY_MESSAGE;

class MidiServer : public wxServer
{
public:
    MidiServer();
    ~MidiServer() override;

    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

    // True while one of the program's dialogs is shown modally: a top-level dialog whose
    // IsModal() holds, or a native dialog (message box, file selector) that the toolkit announced
    // through its modal dialog hook since this server exists.
    bool ModalDialogShown() const;

private:
    class ModalDialogWatch;
    std::unique_ptr<ModalDialogWatch> modalWatch;
};

class MidiClient : public wxClient
{
public:
    wxConnectionBase* OnMakeConnection() override;
};

class MidiConnection : public wxConnection
{
public:
    bool OnExecute(const wxString& topic, const void* data, size_t size,
                   wxIPCFormat format) override;
};

// The per-user service name: "MVLMidiBreathCtrl-<login>" placed as a socket in the user's
// private runtime directory. Empty when no safe directory can be had.
wxString IpcServiceName();

// The user's private runtime directory: $XDG_RUNTIME_DIR when it is the user's own and closed to
// everybody else, otherwise "mvl-<uid>" below $TMPDIR (or /tmp), created with mode 0700. Empty
// when neither is safe.
wxString PrivateRuntimeDirectory();

// Where the instance checker keeps its lock: beside the service, with ".lock" added (the socket
// itself takes the service's own name). In the home directory when there is no service.
wxString InstanceLockPath();

// Decides this process's role. Returns true for the first instance: `checker` is set and
// `server` is set when the service could be created (null otherwise). Returns false for a second
// instance, after handing `fileName` to the first one or showing the busy message.
bool ClaimFirstInstance(const wxString& fileName, wxSingleInstanceChecker*& checker,
                        MidiServer*& server);
