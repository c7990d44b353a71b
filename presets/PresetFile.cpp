// Saving and reading preset files.
#include "presets/PresetFile.h"

#include "store/SafeFile.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stream.h>

#include <string>
#include <vector>

namespace {
PresetWriter presetWriter = &WritePreset;
} // namespace

PresetWriter SetPresetWriter(PresetWriter writer)
{
    const PresetWriter previous = presetWriter;
    presetWriter = writer ? writer : &WritePreset;
    return previous;
}

bool SavePresetFile(const wxString& path, const PresetData& data, bool replaceReadOnly)
{
    // The whole record is made first, so that nothing reaches the disk unless it is complete.
    wxMemoryOutputStream record;
    if (!presetWriter(record, data) || record.GetLength() != PRESET_FILE_SIZE)
        return false;
    std::vector<char> bytes(static_cast<size_t>(record.GetLength()));
    record.CopyTo(bytes.data(), bytes.size());

    std::string failure;
    if (!ReplaceFile(std::string(path.fn_str()), bytes.data(), bytes.size(), failure,
                     replaceReadOnly)) {
        wxLogMessage("Error: could not save \"%s\": %s", EscapedForLog(path), wxString(failure));
        return false;
    }
    return true;
}

PresetReadResult ReadPresetFile(const wxString& path, PresetData& out, wxString& unreadable)
{
    RegularFileInputStream file{std::string(path.fn_str())};
    // The reader takes a cipher block at a time: read from the file in one go, not a block a call.
    wxBufferedInputStream buffered(file);
    PresetData data;
    const PresetReadResult result =
        file.Failure().empty() ? ReadPreset(buffered, data) : PresetReadResult::Corrupt;
    // A read error part way is a file that could not be read, whatever the reader made of it.
    unreadable = wxString(file.Failure());
    if (!unreadable.empty())
        return PresetReadResult::Corrupt;
    if (result == PresetReadResult::Ok)
        out = data;
    return result;
}

wxString PresetLoadFailure(const wxString& path, PresetReadResult result,
                           const wxString& unreadable)
{
    // A file that could not be read says why, and only that: what it holds is not known.
    if (!unreadable.empty())
        return wxString::Format("Error: could not read \"%s\": %s", EscapedForLog(path),
                                unreadable);
    switch (result) {
    case PresetReadResult::Ok:
        return wxString();
    case PresetReadResult::NewerVersion:
        return "Unable to load preset file: it was saved by a newer version";
    case PresetReadResult::Corrupt:
        break;
    }
    return wxString::Format("Error: corrupt or invalid preset file \"%s\"", EscapedForLog(path));
}
