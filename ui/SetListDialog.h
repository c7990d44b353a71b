// File › "Set list…": a set list's entries in their order, with what selects each; the player
// adds the preset the window last loaded or saved, moves and removes entries, names them, and
// sets what selects one by pressing the footswitch or sending the program change ("Learn").
// The list's rules (names of presets, free program numbers, refusals) are the core's
// (presets/SetList.h); the inputs learnt from are those a follower would listen on.
#pragma once

#include "presets/SetList.h"

#include <wx/dialog.h>

#include <memory>
#include <string>

class FollowInputs;
class MidiSystem;
class Session;
class wxButton;
class wxListEvent;
class wxListView;
class wxStaticText;

class SetListDialog : public wxDialog
{
public:
    // `path`: the set list to show (empty: a new one); `currentPreset`: the preset "Add current
    // preset" adds (empty: none).
    SetListDialog(wxWindow* parent, Session& session, const wxString& path,
                  const wxString& currentPreset);
    ~SetListDialog() override;

    const SetList& List() const { return list; }
    // The file shown, once opened or saved; empty for a list never saved.
    const wxString& Path() const { return path; }
    // Whether the file was saved (or another opened) while the dialog was open.
    bool FileChanged() const { return fileChanged; }

    // What the dialog's buttons do, for the window's tests too.
    bool Open(const wxString& file);
    bool SaveTo(const wxString& file);
    void AddCurrentPreset();
    void MoveSelected(int by);
    void RemoveSelected();
    void Select(long row);
    long Selected() const;
    void StartLearning();
    // A message from the inputs while learning (the GUI thread).
    void Learnt(const std::vector<unsigned char>& message);
    bool Learning() const { return learning; }
    wxString Note() const;
    wxListView& EntriesView() { return *entries; }

private:
    void ShowEntries();
    void ShowState();
    void Say(const wxString& text);
    void TakeMessages();
    void OnOpen(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnSaveAs(wxCommandEvent& event);
    void OnNameEdited(wxListEvent& event);

    Session& session;
    SetList list;
    wxString path;
    wxString currentPreset;
    bool fileChanged = false;
    bool learning = false;
    std::unique_ptr<FollowInputs> inputs;

    wxListView* entries = nullptr;
    wxStaticText* fileText = nullptr;
    wxStaticText* noteText = nullptr;
    wxButton* addButton = nullptr;
    wxButton* removeButton = nullptr;
    wxButton* upButton = nullptr;
    wxButton* downButton = nullptr;
    wxButton* learnButton = nullptr;
    wxButton* saveButton = nullptr;
};
