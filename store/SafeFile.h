// Opening and replacing files so that what another local user can leave in a shared folder (a
// named pipe, a symbolic link) neither stalls the program nor turns a save against the user's own
// files, and so that a save that fails or is killed leaves nothing behind. No GUI here, and nothing
// about presets: any file of the program may use it.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

// A regular file opened for reading. The open never waits on what sits at the name (a named pipe
// without a writer, a device), and what was opened is checked on the open descriptor itself, so a
// name swapped after any earlier look cannot slip anything else in.
class RegularFileInputStream : public wxInputStream
{
public:
    explicit RegularFileInputStream(const std::string& path);
    ~RegularFileInputStream() override;
    RegularFileInputStream(const RegularFileInputStream&) = delete;
    RegularFileInputStream& operator=(const RegularFileInputStream&) = delete;

    // Why the file could not be opened or read: the system's own words ("Permission denied") or
    // "not a regular file". Empty while all is well; the stream is then in a read error.
    const std::string& Failure() const { return failure; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    int fd = -1;
    std::string failure;
};

// Replaces the file at `path` with `size` bytes. They go into a new file in the same folder,
// unnamed while it is written where the file system allows it (a kill then leaves nothing) and
// otherwise under a short temporary name; it is synced to disk and renamed over the old file, and
// the folder is synced after. A symbolic link at `path` stays, and the file at the end of its
// links is replaced; a link that leads nowhere is replaced itself. A link is followed only where
// the kernel's protection of shared folders (fs.protected_symlinks) would follow it: the link
// belongs to the user or to the folder's owner, or its folder is not both sticky and
// world-writable. On failure the old file is as it was, no new file remains, `failure` says why
// and false is returned.
bool ReplaceFile(const std::string& path, const void* bytes, size_t size, std::string& failure);

// `name` as a log line shows it: control characters, line and paragraph separators and the
// characters that reorder text as escapes (\n, \t, \x1b, \u2028), a backslash doubled, so that
// the name stays on its line and reads unambiguously.
wxString EscapedForLog(const wxString& name);
