// The preset commands of the main window: save, load, and applying a loaded record. The reader
// refuses values out of range, so what it gives may go to the session as it is.
#include "presets/PresetFile.h"
#include "presets/PresetLibrary.h"
#include "store/SafeFile.h"
#include "ui/MidiMainFrame.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/slider.h>

namespace {
const char* const LAST_PRESET_KEY = "LastPreset";
const char* const PRESET_EXTENSION = "mvl";
const char* const PRESET_FILTER = "Morvaline Presets (*.mvl)|*.mvl";

// The dialogs take the last preset as a directory to start in and a name to offer.
void SplitLastPreset(const wxString& lastPreset, wxString& directory, wxString& name)
{
    directory.clear();
    name.clear();
    if (lastPreset.empty())
        return;
    const wxFileName file(lastPreset);
    directory = file.GetPath();
    name = file.GetFullName();
}

} // namespace

PresetData MidiMainFrame::CollectPresetData() const
{
    // The session's, with the sliders' positions: a slider's own event reaches the undo history
    // before the session hears of the move.
    PresetData data = session->Data();
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            if (sliders[s][k])
                data.settings[s][k] = sliders[s][k]->GetValue();
    return data;
}

void MidiMainFrame::ApplyPresetData(const PresetData& data)
{
    // The session tells the controls; as for a moved slider: curves, plot, and the upload timer.
    session->SetData(data);
}

void MidiMainFrame::SetPresetTitle(const wxString& path)
{
    SetTitle(wxString::Format("%s - %s", APP_TITLE, PresetShownName(path, starterFolder)));
}

bool MidiMainFrame::SavePresetTo(const wxString& path, bool replaceReadOnly)
{
    wxFileName file(path);
    file.MakeAbsolute();
    if (!SavePresetFile(file.GetFullPath(), CollectPresetData(), replaceReadOnly)) {
        wxLogMessage("Failed to save preset");
        return false;
    }
    config->Write(LAST_PRESET_KEY, file.GetFullPath());
    config->Flush();
    wxLogMessage("Preset %s saved", EscapedForLog(file.GetFullName()));
    SetPresetTitle(file.GetFullPath());
    PresetFileUsed(file.GetFullPath(), false);
    return true;
}

void MidiMainFrame::LoadPreset(const wxString& path)
{
    wxFileName file(path);
    file.MakeAbsolute();
    PresetData data;
    wxString unreadable;
    const PresetReadResult result = ReadPresetFile(file.GetFullPath(), data, unreadable);
    if (result != PresetReadResult::Ok) {
        wxLogMessage("%s", PresetLoadFailure(file.GetFullPath(), result, unreadable));
        return;
    }

    Freeze();
    // From a file (chosen, recent or starter): the session keeps the player's calibration when
    // asked to.
    const std::vector<std::string> notes = session->LoadPresetData(data);
    config->Write(LAST_PRESET_KEY, file.GetFullPath());
    config->Flush();
    wxLogMessage("Preset %s loaded",
                 EscapedForLog(PresetShownName(file.GetFullPath(), starterFolder)));
    for (const std::string& note : notes)
        wxLogMessage("%s", wxString::FromUTF8(note));
    SetPresetTitle(file.GetFullPath());
    PresetFileUsed(file.GetFullPath(), true);
    Thaw();
}

// The file dialog, starting from the last preset saved or loaded; empty when cancelled.
static wxString ChoosePresetFile(wxConfigBase& config, const wxString& title, long style)
{
    wxString directory, name;
    const wxString lastPreset = config.Read(LAST_PRESET_KEY, wxString());
    SplitLastPreset(lastPreset, directory, name);
    directory = PresetDialogStartFolder(lastPreset, (style & wxFD_SAVE) != 0);
    return wxFileSelector(title, directory, name, PRESET_EXTENSION, PRESET_FILTER, style, nullptr);
}

void MidiMainFrame::OnSavePreset(wxCommandEvent& /*event*/)
{
    const wxString chosen =
        ChoosePresetFile(*config, "Save presets", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chosen.empty())
        return;
    wxFileName file(chosen);
    // The dialog leaves a name typed without extension as it is; the dialog's own overwrite
    // prompt saw that name, not the one with the extension. Nor does it tell a read-only file
    // from any other: replacing one is asked here, naming it so.
    const bool typedWithoutExtension = !file.HasExt();
    if (typedWithoutExtension)
        file.SetExt(PRESET_EXTENSION);
    std::string why;
    const ReplaceTarget target = CheckReplaceTarget(std::string(file.GetFullPath().fn_str()), why);
    const bool readOnly = target == ReplaceTarget::ReadOnly;
    if ((typedWithoutExtension && target == ReplaceTarget::Regular) || readOnly) {
        const wxString question =
            readOnly ? "A file named \"%s\" already exists and is read-only. Do you want to "
                       "replace it?"
                     : "A file named \"%s\" already exists. Do you want to replace it?";
        if (wxMessageBox(wxString::Format(question, EscapedForLog(file.GetFullName())), APP_TITLE,
                         wxYES_NO | wxICON_QUESTION) != wxYES)
            return;
    }
    // Anything else that cannot be replaced (a folder, a named pipe, a device, another user's
    // link) is refused by the save, which names the reason.
    SavePresetTo(file.GetFullPath(), readOnly);
}

void MidiMainFrame::OnLoadPreset(wxCommandEvent& /*event*/)
{
    const wxString chosen =
        ChoosePresetFile(*config, "Load presets", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chosen.empty())
        return;
    LoadPreset(chosen);
}
