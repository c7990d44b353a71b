// Undo and redo of every change to the settings and routing (the Edit menu), and the preset
// library's menus: File > Recent presets and File > Starter presets.
//
// A step is the state of both sensors before and after one action of the player's: a slider drag
// from press to release, one keyboard step of a slider, "Reset sensitivity", a routing change, a
// preset load. Undoing puts the earlier state on the controls and runs the ordinary
// settings-change handling, so the controller receives it through the usual upload.
#include "presets/PresetLibrary.h"
#include "store/SafeFile.h"
#include "ui/MidiMainFrame.h"

#include <wx/accel.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/utils.h>

namespace {
// Text as a menu shows it: a single '&' would mark a mnemonic.
wxString MenuText(const wxString& text)
{
    wxString shown(text);
    shown.Replace("&", "&&");
    return shown;
}

// "&Undo Reset sensitivity (Breath)\tCtrl+Z"; the bare verb when there is no step.
wxString StepLabel(const char* verb, const std::string& step, const char* keys)
{
    wxString label = verb;
    if (!step.empty())
        label << " " << MenuText(wxString::FromUTF8(step));
    return label << "\t" << keys;
}
} // namespace

// ---- Building --------------------------------------------------------------------------------

wxMenu* MidiMainFrame::BuildEditMenu()
{
    auto* menu = new wxMenu;
    menu->Append(wxID_UNDO, StepLabel("&Undo", "", "Ctrl+Z"),
                 "Take back the last change of the settings");
    menu->Append(wxID_REDO, StepLabel("&Redo", "", "Ctrl+Shift+Z"),
                 "Make the change taken back again");
    menu->Enable(wxID_UNDO, false);
    menu->Enable(wxID_REDO, false);
    // Ctrl+Y is the other usual key for Redo; a menu item shows only one.
    wxAcceleratorEntry keys[] = {wxAcceleratorEntry(wxACCEL_CTRL, 'Y', wxID_REDO)};
    SetAcceleratorTable(wxAcceleratorTable(1, keys));
    return menu;
}

void MidiMainFrame::AddPresetLibraryMenus(wxMenu* fileMenu, size_t position)
{
    recentMenu = new wxMenu;
    starterMenu = new wxMenu;
    fileMenu->Insert(position, wxID_ANY, "&Recent presets", recentMenu,
                     "Load one of the presets loaded or saved last");
    fileMenu->Insert(position + 1, wxID_ANY, "S&tarter presets", starterMenu,
                     "Load one of the presets installed with the program");

    // Found at once (its first preset is enough); its presets are read once, when the window is
    // seen or a menu is opened first.
    starterFolder = StarterPresetFolder();
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
        event.Skip();
        FillStarterMenu();
    });

    recentPresets = ReadRecentPresets(*config);
    RefreshRecentMenu();
}

void MidiMainFrame::FillStarterMenu()
{
    if (starterMenuFilled || !starterMenu)
        return;
    starterMenuFilled = true;
    starterPresets = PresetFilesIn(starterFolder);
    if (starterPresets.size() > STARTER_PRESET_MAX)
        starterPresets.resize(STARTER_PRESET_MAX);
    for (size_t i = 0; i < starterPresets.size(); ++i)
        starterMenu->Append(ID_STARTER_PRESET_FIRST + static_cast<int>(i),
                            MenuText(StarterPresetTitle(starterPresets[i])), starterPresets[i]);
    if (starterPresets.empty())
        starterMenu->Append(wxID_ANY, "No starter presets installed")->Enable(false);
}

void MidiMainFrame::StartHistory()
{
    // The state the window was built with is where the first step starts.
    session->StartHistory(CollectPresetData());
    draggedSlider = nullptr;
    // Scroll events do not travel up to the frame: each slider reports its drag itself. Its
    // slider event does reach the frame, where it is seen before OnSettingChanged.
    for (auto& sensorSliders : sliders)
        for (wxSlider* slider : sensorSliders) {
            if (!slider)
                continue;
            slider->Bind(wxEVT_SCROLL_THUMBTRACK, &MidiMainFrame::OnSliderScroll, this);
            slider->Bind(wxEVT_SCROLL_THUMBRELEASE, &MidiMainFrame::OnSliderScroll, this);
            slider->Bind(wxEVT_SCROLL_CHANGED, &MidiMainFrame::OnSliderScroll, this);
        }
    Bind(wxEVT_SLIDER, &MidiMainFrame::OnSliderMoved, this);
    RefreshEditMenu();
}

// ---- Steps -----------------------------------------------------------------------------------

void MidiMainFrame::RecordStep(const wxString& name)
{
    session->RecordStep(CollectPresetData(), name.utf8_string());
}

// GTK reports a drag as thumb-track events while the slider is held and a thumb release when
// it is let go (every one followed by a slider event); keys, clicks beside the thumb and the
// mouse wheel give a "changed" event and a slider event each.
void MidiMainFrame::OnSliderScroll(wxScrollEvent& event)
{
    event.Skip();
    auto* slider = dynamic_cast<wxWindow*>(event.GetEventObject());
    // The slider holds its new position already when either arrives.
    if (event.GetEventType() == wxEVT_SCROLL_THUMBTRACK) {
        draggedSlider = slider;
        return;
    }
    // Released, or changed by other means: the drag (if any) is over.
    draggedSlider = nullptr;
    RecordStep();
}

void MidiMainFrame::OnSliderMoved(wxCommandEvent& event)
{
    event.Skip(); // on to OnSettingChanged
    if (!draggedSlider)
        RecordStep();
}

// ---- Undo and redo ---------------------------------------------------------------------------

void MidiMainFrame::RestoreSettings(const PresetData& data)
{
    Freeze();
    ApplyPresetData(data); // the settings-change handling: curves, plot, upload, title mark
    Thaw();
    const PresetData shown = CollectPresetData();
    session->StepShown(shown);
    // The title names a preset: its mark tells whether the settings still differ from it.
    const wxString title = GetTitle();
    if (title != APP_TITLE && presetState) {
        const wxString bare = title.EndsWith("*") ? title.Left(title.length() - 1) : title;
        SetTitle(*presetState == shown ? bare : bare + "*");
    }
    RefreshEditMenu();
}

void MidiMainFrame::OnUndo(wxCommandEvent&)
{
    draggedSlider = nullptr;
    RecordStep(); // a change not yet recorded is the one to take back
    if (session->CanUndo())
        RestoreSettings(session->Undo());
}

void MidiMainFrame::OnRedo(wxCommandEvent&)
{
    draggedSlider = nullptr;
    RecordStep(); // a new change drops what could be redone
    if (session->CanRedo())
        RestoreSettings(session->Redo());
}

void MidiMainFrame::OnUpdateUndoRedo(wxUpdateUIEvent& event)
{
    // A change made by a path that did not end its step yet counts as one when the menu opens.
    if (!draggedSlider)
        RecordStep();
    if (event.GetId() == wxID_UNDO) {
        event.Enable(session->History().CanUndo());
        event.SetText(StepLabel("&Undo", session->History().UndoName(), "Ctrl+Z"));
    } else {
        event.Enable(session->History().CanRedo());
        event.SetText(StepLabel("&Redo", session->History().RedoName(), "Ctrl+Shift+Z"));
    }
}

void MidiMainFrame::RefreshEditMenu()
{
    wxMenuBar* bar = GetMenuBar();
    if (!bar || !session || !bar->FindItem(wxID_UNDO))
        return;
    bar->SetLabel(wxID_UNDO, StepLabel("&Undo", session->History().UndoName(), "Ctrl+Z"));
    bar->SetLabel(wxID_REDO, StepLabel("&Redo", session->History().RedoName(), "Ctrl+Shift+Z"));
    bar->Enable(wxID_UNDO, session->History().CanUndo());
    bar->Enable(wxID_REDO, session->History().CanRedo());
}

// ---- Preset library --------------------------------------------------------------------------

void MidiMainFrame::PresetFileUsed(const wxString& path, bool loaded)
{
    if (loaded)
        RecordStep(wxString::Format("Load preset %s", PresetShownName(path, starterFolder)));
    presetState = CollectPresetData();
    recentPresets = WithRecentPreset(ReadRecentPresets(*config), path);
    WriteRecentPresets(*config, recentPresets);
    config->Flush();
    RefreshRecentMenu();
}

void MidiMainFrame::RefreshRecentMenu()
{
    if (!recentMenu)
        return;
    while (recentMenu->GetMenuItemCount() > 0)
        recentMenu->Destroy(recentMenu->FindItemByPosition(0));
    const std::vector<wxString> labels =
        RecentPresetLabels(recentPresets, wxGetHomeDir(), starterFolder);
    for (size_t i = 0; i < recentPresets.size() && i < RECENT_PRESET_LIMIT; ++i)
        recentMenu->Append(wxID_FILE1 + static_cast<int>(i),
                           wxString::Format("&%zu %s", i + 1, MenuText(labels[i])),
                           recentPresets[i]);
    if (recentPresets.empty())
        recentMenu->Append(wxID_ANY, "No recent presets")->Enable(false);
}

void MidiMainFrame::OnRecentPreset(wxCommandEvent& event)
{
    const size_t i = static_cast<size_t>(event.GetId() - wxID_FILE1);
    if (event.GetId() < wxID_FILE1 || i >= recentPresets.size())
        return;
    const wxString path = recentPresets[i];
    if (!wxFileName::FileExists(path)) {
        wxLogMessage("Preset %s no longer exists; removed from the recent presets",
                     EscapedForLog(path));
        recentPresets = WithoutRecentPreset(ReadRecentPresets(*config), path);
        WriteRecentPresets(*config, recentPresets);
        config->Flush();
        RefreshRecentMenu();
        return;
    }
    LoadPreset(path);
}

void MidiMainFrame::OnStarterPreset(wxCommandEvent& event)
{
    const size_t i = static_cast<size_t>(event.GetId() - ID_STARTER_PRESET_FIRST);
    if (event.GetId() < ID_STARTER_PRESET_FIRST || i >= starterPresets.size())
        return;
    LoadPreset(starterPresets[i]);
}
