// The user's private runtime folder: where the program's single-instance service and the locks
// that programs of this project share (one per controller) live. GUI-free, so that the window
// program and command-line tools find the same folder.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <string>

// The folder the login manager makes for each user.
extern const char* const USER_RUNTIME_ROOT; // "/run/user"

// Why `dir` is not a folder of the user's own that nobody else may enter (an absolute path, no
// symbolic link); null when it is. With `mayTighten`, one of ours that others may only read or
// enter is closed with chmod; one that others can write to is always refused.
const char* WhyNotPrivateFolder(const std::string& dir, bool mayTighten = false);

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is set, is the user's own and is
// closed to everybody else; otherwise `<root>/<uid>` under the same conditions (the folder the
// login manager sets the variable to, so that a start without it, over ssh or from cron, still
// meets the desktop's); otherwise "mvl-<uid>" below $TMPDIR (or /tmp), created with mode 0700; when
// somebody else got there first, "mvl-<host>" in the user's cache folder ($XDG_CACHE_HOME or
// ~/.cache), created with mode 0700. Empty when none is safe. A folder must leave room for a
// socket named `longestName` in it. Each folder that is there but refused adds a line saying why
// to `notices`.
wxString PrivateRuntimeFolder(const std::string& longestName, wxArrayString* notices = nullptr,
                              const std::string& root = USER_RUNTIME_ROOT);
