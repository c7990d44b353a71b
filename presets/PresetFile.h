// Preset files on disk: saving one safely and reading one, for the window's commands and any other
// front end. No GUI here.
#pragma once

#include "presets/PresetRecord.h"

#include <wx/string.h>

// Writes `data` to `path` as ReplaceFile (store/SafeFile.h) does: the complete record replaces
// the old file or the file a permitted symbolic link names, or nothing changes. On failure no
// temporary file remains, what went wrong on the disk is logged in one "Error: " line naming the
// file, and false is returned.
bool SavePresetFile(const wxString& path, const PresetData& data, bool replaceReadOnly = false);

// The record writer the save uses; WritePreset unless a test puts another in its place to
// simulate a failing write. Returns the writer that was in place.
using PresetWriter = bool (*)(wxOutputStream& file, const PresetData& data);
PresetWriter SetPresetWriter(PresetWriter writer);

// Reads the preset file at `path` into `out` (written only when the result is Ok). A file that
// cannot be opened or read is Corrupt, and `unreadable` then says why; otherwise it is emptied.
PresetReadResult ReadPresetFile(const wxString& path, PresetData& out, wxString& unreadable);

// The one line that says why the preset file at `path` did not load, from what ReadPresetFile
// returned: "Error: could not read "…/x.mvl": No such file or directory" for a file that could
// not be read, "Error: corrupt or invalid preset file "…/x.mvl"" for one whose contents are no
// preset, the newer-version line for one made by a newer version; empty for Ok.
wxString PresetLoadFailure(const wxString& path, PresetReadResult result,
                           const wxString& unreadable);
