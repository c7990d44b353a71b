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

// What a replacement of the file at a path would replace.
enum class ReplaceTarget
{
    New,      // nothing there yet (or a link that leads nowhere): a new file
    Regular,  // a regular file the user may write
    ReadOnly, // a regular file without write permission for the user: replaced only when asked
    Refused,  // anything else (a folder, a named pipe, a device, another user's link)
};

// Follows the links at `path` as ReplaceFile does and says what stands at the end; `failure`
// says why for Refused ("not a regular file", "a symbolic link of another user", the system's
// words).
ReplaceTarget CheckReplaceTarget(const std::string& path, std::string& failure);

// Replaces the file at `path` with `size` bytes. They go into a new file in the same folder,
// unnamed while it is written where the file system allows it (a kill then leaves nothing) and
// otherwise under a short temporary name; it is synced to disk and renamed over the old file, and
// the folder is synced after. Only a regular file is replaced, and a read-only one only with
// `replaceReadOnly` (the rename would otherwise replace what the user cannot write). A symbolic
// link at `path` stays, and the file at the end of its links is replaced; a link that leads
// nowhere is replaced itself. A link is followed only when it belongs to the user or to root:
// another user's link could turn the save against any file of the user's, in whatever folder it
// was left. On failure the old file is as it was, no new file remains, `failure` says why and
// false is returned.
bool ReplaceFile(const std::string& path, const void* bytes, size_t size, std::string& failure,
                 bool replaceReadOnly = false);

// Names longer than this many characters (after escaping) are shown cut in a log line.
constexpr size_t LOG_NAME_LIMIT = 240;

// `name` as a log line shows it: control characters, line and paragraph separators and the
// characters that reorder text as escapes (\n, \t, \x1b, \u2028), a backslash doubled, so that
// the name stays on its line and reads unambiguously. Beyond `limit` characters its middle is
// left out and "…" marks the cut: the beginning and the end (a file's name) stay, and no escape
// is cut in two.
wxString EscapedForLog(const wxString& name, size_t limit = LOG_NAME_LIMIT);
