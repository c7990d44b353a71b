// One instance per user: a second start hands its preset file name to the first instance over
// the toolkit's IPC (a Unix-domain socket in a directory only the user can enter) and ends.
#pragma once

#include <wx/ipc.h>
#include <wx/snglinst.h>
#include <wx/string.h>

extern const char* const IPC_TOPIC; // "MVLMidiBreathCtrl"

class MidiServer : public wxServer
{
public:
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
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

// Decides this process's role. Returns true for the first instance: `checker` is set and
// `server` is set when the service could be created (null otherwise). Returns false for a second
// instance, after handing `fileName` to the first one or showing the busy message.
bool ClaimFirstInstance(const wxString& fileName, wxSingleInstanceChecker*& checker,
                        MidiServer*& server);
