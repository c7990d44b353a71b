// Preset files on disk: reading one whole, and writing one safely (the save never destroys the
// file it replaces). Shared by the window's preset commands and mvlctl.
#pragma once

#include "presets/PresetRecord.h"

#include <wx/string.h>

// Writes `data` to `path` through a temporary file in the same directory, which replaces `path`
// (by rename) only after the whole record was written, flushed to disk and closed. On any failure
// the temporary file is removed, `path` is left as it was, and false is returned.
bool SavePresetFile(const wxString& path, const PresetData& data);

// The record writer the save uses; WritePreset unless a test puts another in its place to
// simulate a failing write. Returns the writer that was in place.
using PresetWriter = bool (*)(wxOutputStream& file, const PresetData& data);
PresetWriter SetPresetWriter(PresetWriter writer);

// Reads the preset file at `path` into `out` (written only when the result is Ok). A file that
// cannot be opened or read is Corrupt, and `unreadable` then says why; otherwise it is emptied.
PresetReadResult ReadPresetFile(const wxString& path, PresetData& out, wxString& unreadable);
