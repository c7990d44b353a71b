// Replacing a file so that whoever looks at it next (a reader, the next start after a crash, a
// kill or a power loss) finds either the old contents or the new ones, whole.
#pragma once

#include <string>

// The file that `path` names: symbolic links are followed (a relative one from the folder of the
// link), so that replacing the file keeps the link. A dangling link names the file it points to;
// a path that is no link names itself.
std::string ResolveLinks(const std::string& path);

// Creates `folder` and any missing parent, each new one with mode 0700. True when it is a folder
// afterwards; otherwise `why` says what stood in the way.
bool MakeFolders(const std::string& folder, std::string& why);

// Replaces the file `path` names (see ResolveLinks) with `contents`: a temporary file in the same
// folder, with the mode of the file it replaces (a new file gets the default of the umask), synced
// to the disk, renamed over the old file (never deleted first) and the folder synced after. On
// failure the old file is untouched, no temporary file is left, and `why` says what failed.
bool ReplaceFileAtomically(const std::string& path, const std::string& contents, std::string& why);
