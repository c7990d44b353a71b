/*
 * Shows a set list as rows and changes it through buttons, renaming in place and learning from
 * MIDI input. The member `list` is what counts: an edit changes it first, then ShowEntries
 * rebuilds the rows from it and ShowState sets which buttons can be pressed. Edits stay in memory
 * until SaveTo writes them, and Open replaces the whole list. Learning crosses threads:
 * StartLearning opens the inputs, their wake queues TakeMessages on the GUI thread, and Learnt
 * offers what came to the selected entry until a message is accepted. Failures to read, save or
 * learn are told in the note below the rows.
 */
#include "ui/SetListDialog.h"

#include "presets/PresetLibrary.h"
#include "session/FollowInputs.h"
#include "session/Session.h"
#include "ui/GtkAccess.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {
constexpr int BORDER = 12;
const char* const SET_LIST_FILTER = "Set lists (*.json)|*.json|All files|*";

// Used as column indices by ShowEntries, so the order must match the AppendColumn calls in the
// constructor.
enum Column
{
    COLUMN_NAME,
    COLUMN_PRESET,
    COLUMN_PROGRAM,
    COLUMN_FOOTSWITCH,
};

wxString Utf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// The columns' short forms: "3", "3, channel 2"; "CC 80, channel 1", "Note 60, channel 10".
wxString ShortText(const SelectMessage& message)
{
    // A message that is neither a note nor a control change gets no prefix, so a program change
    // reads as its bare number.
    wxString text;
    if (message.kind == SelectMessage::Kind::Note)
        text = "Note ";
    else if (message.kind == SelectMessage::Kind::ControlChange)
        text = "CC ";
    text << message.number;
    // Channel 0 stands for no particular channel here and is left out of the text.
    if (message.channel)
        text << ", channel " << message.channel;
    return text;
}
} // namespace

SetListDialog::SetListDialog(wxWindow* parent, Session& session, const wxString& path,
                             const wxString& currentPreset)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("Set list"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      session(session), currentPreset(currentPreset)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    fileText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(fileText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, BORDER);

    auto* middle = new wxBoxSizer(wxHORIZONTAL);
    // Editing labels in the first column is how entries are renamed; OnNameEdited takes the
    // result.
    entries = new wxListView(this, wxID_ANY, wxDefaultPosition, wxSize(560, 220),
                             wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_EDIT_LABELS);
    entries->AppendColumn("Name", wxLIST_FORMAT_LEFT, 150);
    entries->AppendColumn("Preset", wxLIST_FORMAT_LEFT, 150);
    entries->AppendColumn("Program Change", wxLIST_FORMAT_LEFT, 130);
    entries->AppendColumn("Footswitch", wxLIST_FORMAT_LEFT, 130);
    SetAccessibleName(entries, "Entries");
    middle->Add(entries, 1, wxEXPAND | wxRIGHT, BORDER);

    auto* side = new wxBoxSizer(wxVERTICAL);
    addButton = new wxButton(this, wxID_ANY, "&Add current preset");
    upButton = new wxButton(this, wxID_UP, "Move &up");
    downButton = new wxButton(this, wxID_DOWN, "Move &down");
    removeButton = new wxButton(this, wxID_REMOVE, "&Remove");
    learnButton = new wxButton(this, wxID_ANY, "&Learn");
    for (wxButton* button : {addButton, upButton, downButton, removeButton, learnButton})
        side->Add(button, 0, wxEXPAND | wxBOTTOM, BORDER / 2);
    middle->Add(side, 0);
    sizer->Add(middle, 1, wxEXPAND | wxALL, BORDER);

    // The fixed width and wxST_NO_AUTORESIZE keep the label from resizing itself with each new
    // text.
    noteText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(560, -1),
                                wxST_NO_AUTORESIZE);
    sizer->Add(noteText, 0, wxEXPAND | wxLEFT | wxRIGHT, BORDER);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* openButton = new wxButton(this, wxID_OPEN, wxString::FromUTF8("&Open\u2026"));
    saveButton = new wxButton(this, wxID_SAVE, "&Save");
    auto* saveAsButton = new wxButton(this, wxID_SAVEAS, wxString::FromUTF8("Save &as\u2026"));
    auto* closeButton = new wxButton(this, wxID_CLOSE, "&Close");
    buttons->Add(openButton, 0, wxRIGHT, BORDER / 2);
    buttons->Add(saveButton, 0, wxRIGHT, BORDER / 2);
    buttons->Add(saveAsButton, 0);
    buttons->AddStretchSpacer();
    buttons->Add(closeButton, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, BORDER);
    // There is no Cancel button, so Escape is tied to Close, which ends the dialog by the standard
    // handling of these two ids.
    SetEscapeId(wxID_CLOSE);
    SetAffirmativeId(wxID_CLOSE);

    addButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddCurrentPreset(); });
    upButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSelected(-1); });
    downButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSelected(+1); });
    removeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelected(); });
    learnButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { StartLearning(); });
    openButton->Bind(wxEVT_BUTTON, &SetListDialog::OnOpen, this);
    saveButton->Bind(wxEVT_BUTTON, &SetListDialog::OnSave, this);
    saveAsButton->Bind(wxEVT_BUTTON, &SetListDialog::OnSaveAs, this);
    // Both events are needed: losing the selection must turn off the buttons that act on a row,
    // just as gaining one turns them on.
    entries->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { ShowState(); });
    entries->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { ShowState(); });
    entries->Bind(wxEVT_LIST_END_LABEL_EDIT, &SetListDialog::OnNameEdited, this);

    SetSizerAndFit(sizer);
    // Open fills the controls, so it comes after they are built. If it fails, the list stays
    // empty, its reason stands in the note, and ShowEntries below shows the dialog as a new list.
    if (!path.empty())
        Open(path);
    ShowEntries();
    // The entry of the preset the window shows, else the first.
    long row = list.entries.empty() ? -1 : 0;
    const std::string current = wxFileName(currentPreset).GetFullPath().utf8_string();
    // The loop runs on after a match, so the last one wins: with the preset at rows 1 and 4, row 4
    // is selected. An empty current preset matches nothing.
    for (size_t k = 0; k < list.entries.size(); ++k)
        if (!current.empty() && list.PresetPath(k) == current)
            row = long(k);
    Select(row);
    CentreOnParent();
}

SetListDialog::~SetListDialog()
{
    // The inputs' threads stop before the dialog they wake goes.
    inputs.reset();
}

// Returns false and leaves the list, path and rows as they were when the file cannot be read,
// because the assignment to `list` is reached only after a complete read.
bool SetListDialog::Open(const wxString& file)
{
    try {
        list = ReadSetListFile(std::string(file.fn_str()));
    } catch (const SetListError& e) {
        Say(Utf8(e.what()));
        return false;
    }
    path = file;
    fileChanged = true;
    // The row that was to learn belonged to the list just replaced. The inputs stay open, and
    // Learnt ignores what they bring.
    learning = false;
    ShowEntries();
    Say(wxString::Format("%zu entries", list.entries.size()));
    return true;
}

// Works on a copy that replaces `list` only after the file is written, so a conflict or a failed
// write leaves the edited list and its path untouched.
bool SetListDialog::SaveTo(const wxString& file)
{
    wxFileName name(file);
    name.MakeAbsolute();
    // Relative presets stay where they are when the list moves to another folder.
    SetList saved = list;
    // The full path comes from `list`, which still has the old folder; the copy gets the name that
    // fits the new one.
    for (size_t k = 0; k < saved.entries.size(); ++k)
        saved.entries[k].preset = PresetNameIn(name.GetPath().utf8_string(), list.PresetPath(k));
    saved.folder = name.GetPath().utf8_string();
    const std::string conflict = saved.Conflict();
    if (!conflict.empty()) {
        Say("Not saved: " + Utf8(conflict));
        return false;
    }
    std::string failure;
    if (!WriteSetListFile(std::string(name.GetFullPath().fn_str()), saved, failure)) {
        Say("Not saved: " + Utf8(failure));
        return false;
    }
    // From here on the entries' names and the folder belong together again, as later PresetPath
    // calls need.
    list = saved;
    path = name.GetFullPath();
    fileChanged = true;
    ShowEntries();
    Say(wxString::Format("Saved %s", name.GetFullName()));
    return true;
}

void SetListDialog::AddCurrentPreset()
{
    if (currentPreset.empty())
        return;
    // A list with a file but no folder takes the file's folder before the entry is added. Without
    // a file the folder is left alone until SaveTo sets it.
    if (list.folder.empty() && !path.empty())
        list.folder = wxFileName(path).GetPath().utf8_string();
    const size_t row = list.Add(std::string(currentPreset.fn_str()));
    ShowEntries();
    Select(long(row));
}

void SetListDialog::MoveSelected(int by)
{
    // The ends do not wrap: with three entries, row 2 moved by +1 gives 3 and nothing happens. The
    // buttons are disabled there too, but this method is public and can be called directly.
    const long row = Selected();
    if (row < 0 || row + by < 0 || row + by >= long(list.entries.size()))
        return;
    list.Move(size_t(row), size_t(row + by));
    ShowEntries();
    // ShowEntries puts the selection back on the old row number, which now holds the neighbour, so
    // the moved entry is selected afterwards.
    Select(row + by);
}

void SetListDialog::RemoveSelected()
{
    const long row = Selected();
    if (row < 0)
        return;
    list.Remove(size_t(row));
    ShowEntries();
    // The entry that moved up into the gap is selected, or the new last one: removing row 2 of
    // three gives min(2, 1) = 1. An emptied list gives -1.
    Select(std::min(row, long(list.entries.size()) - 1));
}

// A row out of range, such as -1 for an empty list, changes no selection, but the buttons are
// still brought up to date.
void SetListDialog::Select(long row)
{
    if (row >= 0 && row < entries->GetItemCount()) {
        entries->Select(row);
        entries->Focus(row);
    }
    ShowState();
}

// The row number, which is also the index into the list's entries, or -1 when no row is selected.
long SetListDialog::Selected() const
{
    return entries->GetFirstSelected();
}

void SetListDialog::StartLearning()
{
    const long row = Selected();
    if (row < 0)
        return;
    // The inputs are opened at the first use and kept until the dialog goes, so learning again
    // reuses them. After a failure they are dropped, and the next press tries afresh.
    if (!inputs) {
        inputs = std::make_unique<FollowInputs>(session.Midi(), session.DeviceNameUtf8(),
                                                session.DevicePathUtf8(), std::string());
        // Woken on a MIDI thread: the messages are taken on the GUI thread.
        inputs->SetWake([this] { CallAfter(&SetListDialog::TakeMessages); });
        try {
            inputs->Open();
        } catch (const FollowInputError& e) {
            inputs.reset();
            Say(Utf8(e.what()));
            return;
        }
    }
    learning = true;
    Say(wxString::Format(wxString::FromUTF8("Press the footswitch or send the program change for "
                                            "%s\u2026"),
                         Utf8(list.Label(size_t(row)))));
    ShowState();
}

void SetListDialog::TakeMessages()
{
    // A wake may have been queued before a failed Open dropped the inputs, so this can run without
    // them.
    if (!inputs)
        return;
    inputs->Refresh();
    // The wait is zero because this runs on the GUI thread. Messages are taken even when nothing
    // is being learnt, and Learnt then drops them.
    for (const std::vector<unsigned char>& message : inputs->Take(std::chrono::milliseconds(0)))
        Learnt(message);
}

void SetListDialog::Learnt(const std::vector<unsigned char>& message)
{
    // The entry is the one selected when the message comes, not one remembered from StartLearning.
    const long row = Selected();
    if (!learning || row < 0)
        return;
    std::string refusal;
    // A refused message leaves learning on, so the player can simply send another.
    if (!list.Learn(size_t(row), message.data(), message.size(), refusal)) {
        Say(Utf8(refusal));
        return;
    }
    // Ends learning before ShowEntries, so that the Learn button is enabled again. Further
    // messages of the same batch are ignored: if a switch's press and release come together, an
    // accepted press is not replaced by the release.
    learning = false;
    SelectMessage learnt;
    SelectMessageOf(message.data(), message.size(), learnt);
    ShowEntries();
    Select(row);
    Say(wxString::Format("%s: %s", Utf8(list.Label(size_t(row))), Utf8(learnt.Text())));
}

wxString SetListDialog::Note() const
{
    return noteText->GetLabel();
}

void SetListDialog::ShowEntries()
{
    // Deleting the items loses the selection, so it is noted first and put back by row number, not
    // by entry. Callers that change the order or number of entries select the right row themselves
    // afterwards.
    const long selected = Selected();
    entries->DeleteAllItems();
    for (size_t k = 0; k < list.entries.size(); ++k) {
        const SetListEntry& entry = list.entries[k];
        const long row = entries->InsertItem(long(k), Utf8(list.Label(k)));
        entries->SetItem(row, COLUMN_PRESET, Utf8(entry.preset));
        entries->SetItem(row, COLUMN_PROGRAM, ShortText(entry.programChange));
        entries->SetItem(row, COLUMN_FOOTSWITCH,
                         entry.hasFootswitch ? ShortText(entry.footswitch) : wxString());
    }
    if (selected >= 0 && selected < entries->GetItemCount())
        entries->Select(selected);
    fileText->SetLabel(path.empty() ? wxString("A new set list") : UnderHome(path, wxGetHomeDir()));
    ShowState();
}

// With three entries, row 0 allows only Move down, row 2 only Move up, and row -1 neither of them,
// nor Remove or Learn.
void SetListDialog::ShowState()
{
    const long row = Selected();
    const long count = long(list.entries.size());
    addButton->Enable(!currentPreset.empty());
    addButton->SetToolTip(
        currentPreset.empty()
            ? wxString("Load or save a preset first")
            : wxString::Format("Adds %s", wxFileName(currentPreset).GetFullName()));
    upButton->Enable(row > 0);
    downButton->Enable(row >= 0 && row + 1 < count);
    removeButton->Enable(row >= 0);
    // Stays off while learning, until a message is accepted or another list is opened.
    learnButton->Enable(row >= 0 && !learning);
    saveButton->Enable(!path.empty());
}

void SetListDialog::Say(const wxString& text)
{
    noteText->SetLabel(text);
}

void SetListDialog::OnOpen(wxCommandEvent&)
{
    const wxString chosen =
        wxFileSelector("Open set list", wxFileName(path).GetPath(), wxEmptyString, "json",
                       SET_LIST_FILTER, wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    // The selector returns an empty string when it is cancelled, and the list then stays as it is.
    if (!chosen.empty())
        Open(chosen);
}

void SetListDialog::OnSave(wxCommandEvent& event)
{
    // The button is disabled without a path, but a call that comes anyway asks for a name.
    if (path.empty())
        OnSaveAs(event);
    else
        SaveTo(path);
}

void SetListDialog::OnSaveAs(wxCommandEvent&)
{
    const wxString chosen =
        wxFileSelector("Save set list", wxFileName(path).GetPath(), wxFileName(path).GetFullName(),
                       "json", SET_LIST_FILTER, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, this);
    if (!chosen.empty())
        SaveTo(chosen);
}

void SetListDialog::OnNameEdited(wxListEvent& event)
{
    if (event.IsEditCancelled() || event.GetIndex() < 0 ||
        size_t(event.GetIndex()) >= list.entries.size())
        return;
    // Spaces at both ends are cut, so "  Intro " is kept as "Intro" and a name of spaces alone
    // counts as empty.
    wxString name = event.GetLabel();
    list.entries[size_t(event.GetIndex())].name = name.Trim().Trim(false).utf8_string();
    // The label shown is the list's ("Song 2" for an empty name), set once the edit has ended.
    event.Veto();
    // Queued because ShowEntries deletes every item, including the one whose edit is still ending.
    CallAfter(&SetListDialog::ShowEntries);
}
