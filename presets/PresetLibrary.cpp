/*
 * Remembers recently used presets in the configuration, turns their paths into menu-style labels,
 * and finds or creates the folders that presets live in. The recent list is a plain vector with
 * the newest first: it is read, passed through the functions that add or remove a path, and
 * written back, with no copy kept here. For a file dialog, the starter and user folders are worked
 * out first, then weighed against the last preset's folder. The starter folder also decides how a
 * preset is named, so a path under it shows a title instead of a file name.
 */
#include "presets/PresetLibrary.h"

#include <wx/config.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {
const char* const RECENT_KEY = "RecentPreset";
const char* const APP_FOLDER = "MVLMidiBreathCtrl";

wxString RecentKey(int i)
{
    // Keys count from 1: index 0 is stored under "RecentPreset1".
    return wxString::Format("%s%d", RECENT_KEY, i + 1);
}

bool IsFolder(const wxString& path)
{
    return !path.empty() && wxFileName::DirExists(path);
}

// The folder's real path, links resolved; the path as given when it cannot be resolved.
wxString RealFolder(const wxString& folder)
{
    // Given no buffer, realpath allocates the result, which has to be released with free once it
    // is copied. It fails for a folder that does not exist.
    char* resolved = ::realpath(folder.fn_str(), nullptr);
    if (!resolved)
        return wxFileName::DirName(folder).GetPath();
    const wxString real = wxString(resolved, *wxConvFileName);
    std::free(resolved);
    return real;
}

// Two paths name the same folder (the starter folder may be reached through a link).
bool SameFolder(const wxString& a, const wxString& b)
{
    // An empty path matches nothing, not even another empty one, so without a starter folder no
    // preset counts as a starter.
    return !a.empty() && !b.empty() && RealFolder(a) == RealFolder(b);
}
} // namespace

std::vector<wxString> ReadRecentPresets(wxConfigBase& config)
{
    std::vector<wxString> list;
    for (int i = 0; i < RECENT_PRESET_LIMIT; ++i) {
        wxString path;
        // Gaps and repeats are skipped and the rest close up: slots holding A, nothing, A, B give
        // the list A, B.
        if (config.Read(RecentKey(i), &path) && !path.empty() &&
            std::find(list.begin(), list.end(), path) == list.end())
            list.push_back(path);
    }
    return list;
}

void WriteRecentPresets(wxConfigBase& config, const std::vector<wxString>& list)
{
    const int count = std::min<int>(static_cast<int>(list.size()), RECENT_PRESET_LIMIT);
    for (int i = 0; i < RECENT_PRESET_LIMIT; ++i) {
        if (i < count) {
            // An entry is written only when its value differs, so saving an unchanged list alters
            // nothing.
            if (config.Read(RecentKey(i), wxString()) != list[static_cast<size_t>(i)])
                config.Write(RecentKey(i), list[static_cast<size_t>(i)]);
        } else if (config.HasEntry(RecentKey(i))) {
            // Slots past the end of a shortened list must go, or removed presets would come back
            // at the next read.
            config.DeleteEntry(RecentKey(i));
        }
    }
}

std::vector<wxString> WithRecentPreset(std::vector<wxString> list, const wxString& path)
{
    // Removing the path first moves a known preset to the front instead of listing it twice: A, B,
    // C with C added becomes C, A, B.
    list = WithoutRecentPreset(std::move(list), path);
    list.insert(list.begin(), path);
    if (list.size() > RECENT_PRESET_LIMIT)
        list.resize(RECENT_PRESET_LIMIT);
    return list;
}

std::vector<wxString> WithoutRecentPreset(std::vector<wxString> list, const wxString& path)
{
    // Paths are compared as text, so two spellings of one file are separate entries.
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    return list;
}

wxString UnderHome(const wxString& path, const wxString& home)
{
    // The added slash keeps a sibling out: with home "/home/me", "/home/me/x" becomes "~/x" but
    // "/home/meg/x" stays whole.
    if (!home.empty() && home != "/" && (path == home || path.StartsWith(home + "/")))
        return "~" + path.Mid(home.length());
    return path;
}

std::vector<wxString> RecentPresetLabels(const std::vector<wxString>& list, const wxString& home,
                                         const wxString& starterFolder)
{
    std::vector<wxString> names;
    for (const wxString& path : list)
        names.push_back(PresetShownName(path, starterFolder));
    std::vector<wxString> labels;
    for (size_t i = 0; i < list.size(); ++i) {
        wxString label = names[i];
        // Names that clash all get their folder, the first one too: "/a/x.mvl" and "/b/x.mvl"
        // become "x.mvl (/a)" and "x.mvl (/b)".
        if (std::count(names.begin(), names.end(), names[i]) > 1) {
            wxString folder = wxFileName(list[i]).GetPath();
            if (folder.empty())
                folder = "/";
            label << " (" << UnderHome(folder, home) << ")";
        }
        labels.push_back(label);
    }
    return labels;
}

wxString UserPresetFolder()
{
    wxString data;
    // A relative value is ignored like an unset one, since it would depend on the working
    // directory.
    if (!wxGetEnv("XDG_DATA_HOME", &data) || data.empty() || !wxIsAbsolutePath(data))
        data = wxGetHomeDir() + "/.local/share";
    return data + "/" + APP_FOLDER + "/presets";
}

bool EnsurePresetFolder(const wxString& folder)
{
    if (IsFolder(folder))
        return true;
    // mkdir -p with the XDG mode; an existing parent keeps its own mode.
    wxFileName name = wxFileName::DirName(folder);
    wxString path = name.GetVolume().empty() ? "" : name.GetVolume();
    for (const wxString& part : name.GetDirs()) {
        // The path is rebuilt from the root, so the folder passed in has to be absolute.
        path += "/" + part;
        // The second check accepts a folder that something else created between the first check
        // and mkdir.
        if (!wxFileName::DirExists(path) && ::mkdir(path.fn_str(), 0700) != 0 &&
            !wxFileName::DirExists(path))
            return false;
    }
    return IsFolder(folder);
}

namespace {
// Whether the folder holds a preset: the listing stops at the first one, however many follow.
bool HoldsPresets(const wxString& folder)
{
    wxDir dir;
    wxString name;
    return IsFolder(folder) && dir.Open(folder) && dir.GetFirst(&name, "*.mvl", wxDIR_FILES);
}
} // namespace

wxString StarterPresetFolder()
{
    std::vector<wxString> candidates;
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    // From "/usr/bin/app" this leads to "/usr/share/MVLMidiBreathCtrl/presets".
    wxFileName beside = wxFileName::DirName(exe.GetPath());
    beside.RemoveLastDir();
    beside.AppendDir("share");
    beside.AppendDir(APP_FOLDER);
    beside.AppendDir("presets");
    candidates.push_back(beside.GetPath());
#ifdef MVL_STARTER_INSTALL_DIR
    candidates.push_back(MVL_STARTER_INSTALL_DIR);
#endif
#ifdef MVL_STARTER_BUILD_DIR
    candidates.push_back(MVL_STARTER_BUILD_DIR);
#endif
    // The order is the priority, and a folder without presets is passed over for the next.
    for (const wxString& folder : candidates)
        if (HoldsPresets(folder))
            return folder;
    return wxString();
}

std::vector<wxString> PresetFilesIn(const wxString& folder)
{
    std::vector<wxString> files;
    wxDir dir;
    if (!IsFolder(folder) || !dir.Open(folder))
        return files;
    wxString name;
    for (bool more = dir.GetFirst(&name, "*.mvl", wxDIR_FILES); more; more = dir.GetNext(&name))
        files.push_back(folder + "/" + name);
    // A directory listing comes in no particular order.
    std::sort(files.begin(), files.end());
    return files;
}

wxString StarterPresetTitle(const wxString& path)
{
    // "soft-lead_1.mvl" becomes "Soft lead 1".
    wxString title = wxFileName(path).GetName();
    title.Replace("-", " ");
    title.Replace("_", " ");
    if (!title.empty())
        title[0] = wxToupper(title[0]);
    return title;
}

wxString PresetShownName(const wxString& path, const wxString& starterFolder)
{
    const wxFileName file(path);
    if (SameFolder(file.GetPath(), starterFolder))
        return StarterPresetTitle(path);
    return file.GetFullName();
}

wxString PresetDialogFolder(const wxString& lastPreset, bool forSave, const wxString& starterFolder,
                            const wxString& userFolder)
{
    if (!lastPreset.empty()) {
        const wxString folder = wxFileName(lastPreset).GetPath();
        // A last folder that is relative or gone is not offered. The starter folder is offered for
        // opening but not for saving, which goes to the user folder instead.
        if (wxIsAbsolutePath(folder) && IsFolder(folder) &&
            !(forSave && SameFolder(folder, starterFolder)))
            return folder;
    }
    return userFolder;
}

wxString PresetDialogStartFolder(const wxString& lastPreset, bool forSave)
{
    const wxString userFolder = UserPresetFolder();
    const wxString folder =
        PresetDialogFolder(lastPreset, forSave, StarterPresetFolder(), userFolder);
    // The user folder is created only when the dialog is about to start in it.
    if (folder == userFolder)
        EnsurePresetFolder(userFolder);
    return folder;
}
