// Where presets live and which were used last: the recent list kept in the configuration, the
// player's own presets folder, and the starter presets installed with the program.
#pragma once

#include <wx/string.h>

#include <vector>

class wxConfigBase;

// ---- Recent presets ----------------------------------------------------------------------------

// The list holds the presets loaded or saved last, most recent first, each once.
constexpr int RECENT_PRESET_LIMIT = 8;

// The list as stored under "RecentPreset1" ... "RecentPreset8"; gaps and repeats are skipped.
std::vector<wxString> ReadRecentPresets(wxConfigBase& config);
// Stores the list (its first RECENT_PRESET_LIMIT entries) and removes the keys it no longer uses.
void WriteRecentPresets(wxConfigBase& config, const std::vector<wxString>& list);
// `path` moved to the front (added when new); the list cut to its limit.
std::vector<wxString> WithRecentPreset(std::vector<wxString> list, const wxString& path);
// The list without `path`.
std::vector<wxString> WithoutRecentPreset(std::vector<wxString> list, const wxString& path);
// `path` as a player reads it: "~" in place of the home folder `home` ("~/band/solo.mvl").
wxString UnderHome(const wxString& path, const wxString& home);
// The menu's labels of the list: each preset's shown name (PresetShownName), followed by its
// folder ("~" for the home folder `home`) only where another entry has the same name:
// "linear.mvl", "Soft start", "solo.mvl (~/band)", "solo.mvl (/media/stick)".
std::vector<wxString> RecentPresetLabels(const std::vector<wxString>& list, const wxString& home,
                                         const wxString& starterFolder = wxString());

// ---- Folders -----------------------------------------------------------------------------------

// The player's presets folder: $XDG_DATA_HOME/MVLMidiBreathCtrl/presets, or
// ~/.local/share/MVLMidiBreathCtrl/presets without that variable. Not created here.
wxString UserPresetFolder();
// Creates `folder` and its missing parents (new folders mode 0700, as the XDG base directory rules
// ask); true when it exists as a folder afterwards.
bool EnsurePresetFolder(const wxString& folder);

// The starter presets' folder of this installation: share/MVLMidiBreathCtrl/presets beside the
// executable's bin/ folder, else the installation prefix's, else the build tree's; empty when
// none exists.
wxString StarterPresetFolder();
// The *.mvl files of `folder`, sorted by name.
std::vector<wxString> PresetFilesIn(const wxString& folder);
// A file's menu title: "soft-start.mvl" gives "Soft start".
wxString StarterPresetTitle(const wxString& path);
// How the player knows the preset at `path` in the log, the title and the recent list: a file of
// the starter presets' folder `starterFolder` by its menu title ("Soft start"), as the menu shows
// it; any other by its file name ("ballad.mvl").
wxString PresetShownName(const wxString& path, const wxString& starterFolder);

// The folder a preset file dialog starts in: that of the last preset, unless there is none, or it
// is gone, or a save would go into the read-only starter folder; then the player's own folder.
// Never the working directory.
wxString PresetDialogFolder(const wxString& lastPreset, bool forSave, const wxString& starterFolder,
                            const wxString& userFolder);
// The same for this installation: the player's folder is created when the dialog is to start there.
wxString PresetDialogStartFolder(const wxString& lastPreset, bool forSave);
