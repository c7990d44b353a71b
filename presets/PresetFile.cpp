#include "presets/PresetFile.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
PresetWriter presetWriter = &WritePreset;

// Values that index the routing boxes or position the sliders. The reader refuses such files
// already; a record that slipped through must not reach the controls.
bool PresetValuesInRange(const PresetData& data)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& routing = data.routing[s];
        if (routing.channel < 0 || routing.channel >= MIDI_CHANNEL_COUNT || routing.cc < 0 ||
            routing.cc >= MIDI_CC_COUNT || routing.message < 0 ||
            routing.message >= MESSAGE_TYPE_COUNT)
            return false;
        for (int k = 0; k < SETTING_COUNT; ++k)
            if (data.settings[s][k] < SETTING_MIN || data.settings[s][k] > SETTING_MAX)
                return false;
    }
    return true;
}

// A path that is a symbolic link keeps the link: the file it points to is the one replaced.
std::string ReplacementTarget(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path; // a dangling link is replaced by the file itself
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// The mode a newly created file would get, or the mode of the file being replaced.
mode_t ModeFor(const std::string& target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void SyncDirectory(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // best effort: the rename itself has happened either way
        close(fd);
    }
}
} // namespace

PresetWriter SetPresetWriter(PresetWriter writer)
{
    const PresetWriter previous = presetWriter;
    presetWriter = writer ? writer : &WritePreset;
    return previous;
}

bool SavePresetFile(const wxString& path, const PresetData& data)
{
    const std::string target = ReplacementTarget(std::string(path.fn_str()));
    const std::string::size_type slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = directory + "." + name + "-XXXXXX";

    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        wxLogSysError("Cannot create a temporary file in \"%s\"", wxString(directory));
        return false;
    }
    bool ok = fchmod(fd, ModeFor(target)) == 0;
    wxFile file(fd);
    if (ok) {
        wxFileOutputStream stream(file);
        ok = presetWriter(stream, data) && stream.IsOk() && stream.GetLength() == PRESET_FILE_SIZE;
    }
    // Flush reaches the disk (fsync), so that the rename never exposes a file still empty there.
    ok = file.Flush() && ok;
    ok = file.Close() && ok;
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        wxLogSysError("Cannot replace \"%s\"", wxString(target));
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(directory);
    return true;
}

PresetReadResult ReadPresetFile(const wxString& path, PresetData& out, wxString& unreadable)
{
    unreadable.clear();
    // Directories, pipes and missing files are all "not a preset"; a pipe would also block.
    if (!wxFileName::FileExists(path)) {
        unreadable = "not a file";
        return PresetReadResult::Corrupt;
    }
    PresetData data;
    PresetReadResult result = PresetReadResult::Corrupt;
    {
        wxLogNull quiet; // the reason is handed back instead
        wxFileInputStream stream(path);
        if (!stream.IsOk()) {
            unreadable = "cannot be opened";
            return PresetReadResult::Corrupt;
        }
        result = ReadPreset(stream, data);
    }
    if (result == PresetReadResult::Ok && !PresetValuesInRange(data))
        result = PresetReadResult::Corrupt;
    if (result == PresetReadResult::Ok)
        out = data;
    return result;
}
