// The file behind a path and the folders it needs, for the configuration store (which replaces
// the file with ReplaceFile, store/SafeFile.h).
#pragma once

#include <string>

// The file that `path` names: symbolic links are followed (a relative one from the folder of the
// link), so that replacing the file keeps the link. A dangling link names the file it points to;
// a path that is no link names itself.
std::string ResolveLinks(const std::string& path);

// Creates `folder` and any missing parent, each new one with mode 0700. True when it is a folder
// afterwards; otherwise `why` says what stood in the way.
bool MakeFolders(const std::string& folder, std::string& why);
