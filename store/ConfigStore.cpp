#include "store/ConfigStore.h"

#include "store/AtomicFile.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const CONFIG_STORE_NAME = "MVLMidiBreathCtrl";

namespace {
// The file's bytes, or false when it cannot be read as a regular file (missing, a folder, a pipe:
// opening without blocking keeps a pipe from stalling the caller).
bool ReadRegularFile(const std::string& path, std::string& contents)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    contents.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return ok;
}

// The toolkit's file store, writing the way a file that must survive anything is written. Its
// own Flush deletes the old file before renaming the new one into place, replaces a symbolic link
// with a plain file, and writes whenever a value was set, changed or not.
class ConfigStore : public wxFileConfig
{
public:
    ConfigStore(const wxString& userFile, const wxString& machineFile)
        : wxFileConfig(wxEmptyString, wxEmptyString, userFile, machineFile,
                       wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE),
          userFile(userFile)
    {
        // A stored path or device name may hold "$HOME" or "%": it means just that.
        SetExpandEnvVars(false);
    }

    ~ConfigStore() override
    {
        Flush();
        // The base class would write once more, its own way.
        DisableAutoSave();
    }

    bool Flush(bool /*currentOnly*/ = false) override
    {
        wxMemoryOutputStream memory;
        if (!Save(memory, wxConvUTF8))
            return false;
        std::string text(memory.GetLength(), '\0');
        memory.CopyTo(text.data(), text.size());

        const std::string path(userFile.fn_str());
        const std::string target = ResolveLinks(path);
        std::string onDisk;
        const bool exists = ReadRegularFile(target, onDisk);
        if (exists ? onDisk == text : text.empty())
            return true;

        std::string why;
        const std::string::size_type slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
        if (!MakeFolders(folder.empty() ? "/" : folder, why) ||
            !ReplaceFileAtomically(path, text, why)) {
            // Once per cause: a store that cannot be written says so, and not at every change.
            if (why != lastFailure)
                wxLogMessage("Cannot save the settings in \"%s\": %s", userFile,
                             wxString(why.c_str(), *wxConvCurrent));
            lastFailure = why;
            return false;
        }
        lastFailure.clear();
        return true;
    }

private:
    wxString userFile;
    std::string lastFailure;
};
} // namespace

wxString ConfigFilePath()
{
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME, as they do an empty one.
    wxString folder;
    if (!wxGetEnv("XDG_CONFIG_HOME", &folder) || !folder.StartsWith("/"))
        folder = wxFileName::GetHomeDir() + "/.config";
    return folder + "/" + CONFIG_STORE_NAME + ".conf";
}

wxString MachineConfigFilePath()
{
    return wxString("/etc/") + CONFIG_STORE_NAME + ".conf";
}

std::unique_ptr<wxConfigBase> OpenConfigStore()
{
    return OpenConfigStore(ConfigFilePath(), MachineConfigFilePath());
}

std::unique_ptr<wxConfigBase> OpenConfigStore(const wxString& userFile, const wxString& machineFile)
{
    // The parser checks some malformed lines with assertions; they are no programming error here
    // and must not stop a start-up with the toolkit's assertion dialog. It logs them as well.
    const wxAssertHandler_t assertHandler = wxSetAssertHandler(nullptr);
    auto store = std::make_unique<ConfigStore>(userFile, machineFile);
    wxSetAssertHandler(assertHandler);
    return store;
}
