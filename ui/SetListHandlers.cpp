// File › "Set list…" and "Follow set list": the dialog that edits a set list, and following one
// while the window is open as mvlctl follow does (session/SetListFollower.h). The set list last
// opened or saved is kept in the configuration.
#include "ui/MidiMainFrame.h"

#include "session/FollowInputs.h"
#include "session/SetListFollower.h"
#include "store/SafeFile.h"
#include "ui/SetListDialog.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>

namespace {
const char* const SET_LIST_KEY = "Set List";
constexpr int FOLLOW_WATCH_MS = 1000;
} // namespace

void MidiMainFrame::OnSetList(wxCommandEvent&)
{
    const wxString path = config->Read(SET_LIST_KEY, wxString());
    SetListDialog dialog(this, *session, path, config->Read("LastPreset", wxString()));
    setListDialog = &dialog;
    dialog.ShowModal();
    setListDialog = nullptr;
    if (dialog.Path().empty() || !dialog.FileChanged())
        return;
    config->Write(SET_LIST_KEY, dialog.Path());
    config->Flush();
    // The list followed changed: it is followed as it is now.
    if (Following())
        StartFollowing(dialog.Path());
}

void MidiMainFrame::OnFollowSetList(wxCommandEvent& event)
{
    if (!event.IsChecked()) {
        StopFollowing();
        wxLogMessage("Set list no longer followed");
        return;
    }
    const wxString path = config->Read(SET_LIST_KEY, wxString());
    if (path.empty()) {
        wxLogMessage(wxString::FromUTF8("Error: no set list: open or save one under File \u203a "
                                        "Set list\u2026"));
    } else {
        StartFollowing(path);
    }
    GetMenuBar()->Check(ID_FOLLOW_SET_LIST, Following());
}

bool MidiMainFrame::StartFollowing(const wxString& path)
{
    StopFollowing();
    // Everything that can be refused is, before anything is sent.
    SetList list;
    std::vector<PresetData> presets;
    try {
        list = ReadSetListFile(std::string(path.fn_str()));
        presets = ReadSetListPresets(list);
    } catch (const SetListError& e) {
        wxLogMessage("Error: %s", EscapedForLog(wxString::FromUTF8(e.what())));
        return false;
    }
    auto inputs = std::make_unique<FollowInputs>(*midiSystem, session->DeviceNameUtf8(),
                                                 session->DevicePathUtf8(), std::string());
    // Woken on a MIDI thread; the messages are taken on the GUI thread.
    inputs->SetWake([this] { CallAfter(&MidiMainFrame::TakeFollowMessages); });
    try {
        inputs->Open();
    } catch (const FollowInputError& e) {
        wxLogMessage("Error: %s", EscapedForLog(wxString::FromUTF8(e.what())));
        return false;
    }
    follower = std::make_unique<SetListFollower>(*session, std::move(list), std::move(presets));
    followInputs = std::move(inputs);
    if (!followWatch.GetOwner()) {
        followWatch.SetOwner(this);
        // Inputs that came (a footswitch plugged in during the show) are opened.
        Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&) {
                if (followInputs)
                    followInputs->Refresh();
                FollowControllerBack();
            },
            followWatch.GetId());
    }
    followWatch.Start(FOLLOW_WATCH_MS);
    wxLogMessage("Following %s (%zu entries) on %zu MIDI inputs",
                 EscapedForLog(wxFileName(path).GetFullName()), follower->List().entries.size(),
                 followInputs->OpenPorts().size());
    if (GetMenuBar())
        GetMenuBar()->Check(ID_FOLLOW_SET_LIST, true);
    ShowControllerStatus();
    return true;
}

void MidiMainFrame::StopFollowing()
{
    followWatch.Stop();
    followInputs.reset();
    follower.reset();
    if (GetMenuBar())
        GetMenuBar()->Check(ID_FOLLOW_SET_LIST, false);
    ShowControllerStatus();
}

void MidiMainFrame::TakeFollowMessages()
{
    if (!followInputs || !follower)
        return;
    for (const std::vector<unsigned char>& message :
         followInputs->Take(std::chrono::milliseconds(0))) {
        // While the set list dialog learns from the inputs, they select nothing.
        SetListSwitch done;
        if (setListDialog || !follower || !follower->Handle(message.data(), message.size(), done))
            continue;
        ShowFollowSwitch(done);
    }
}

void MidiMainFrame::FollowControllerBack()
{
    SetListSwitch done;
    if (follower && follower->ResendIfBack(done))
        ShowFollowSwitch(done);
}

void MidiMainFrame::ShowFollowSwitch(const SetListSwitch& done)
{
    // The entry went at once: the upload its change asked for is done.
    uploadTimer.Stop();
    wxLogMessage("%s", EscapedForLog(wxString::FromUTF8(follower->Line(done))));
    if (!done.again) {
        const SetList& list = follower->List();
        SetPresetTitle(wxString::FromUTF8(list.PresetPath(done.entry)));
        // A switch is one step of the undo history, named after the song.
        RecordStep(wxString::FromUTF8(list.Label(done.entry)));
    }
    ShowControllerStatus();
}
