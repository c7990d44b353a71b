#include "store/ConfigStore.h"

#include "store/AtomicFile.h"
#include "store/FileLock.h"
#include "store/SafeFile.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const CONFIG_STORE_NAME = "MVLMidiBreathCtrl";

namespace {
// The files are UTF-8, but a byte that is not (a value written by another program, a file name
// in another encoding) is kept as it is: it reads as a character of its own from the private use
// area and is written back as the same byte, and no other value changes because of it. The
// toolkit's default would read the whole file as Latin-1 then, and write it back as mojibake.
class FileBytesConversion : public wxMBConvUTF8
{
public:
    FileBytesConversion() : wxMBConvUTF8(MAP_INVALID_UTF8_TO_PUA) {}

    size_t ToWChar(wchar_t* out, size_t outLength, const char* in,
                   size_t inLength = wxNO_LEN) const override
    {
        // The toolkit converts a file's text at once: a byte order mark an editor put at its
        // start is no part of the first key.
        static const char MARK[] = "\xEF\xBB\xBF";
        const size_t length = inLength == wxNO_LEN && in ? std::strlen(in) : inLength;
        if (in && length != wxNO_LEN && length >= 3 && std::memcmp(in, MARK, 3) == 0)
            return wxMBConvUTF8::ToWChar(out, outLength, in + 3,
                                         inLength == wxNO_LEN ? wxNO_LEN : length - 3);
        return wxMBConvUTF8::ToWChar(out, outLength, in, inLength);
    }
    wxMBConv* Clone() const override { return new FileBytesConversion; }
};

const wxMBConv& FileBytes()
{
    static const FileBytesConversion conversion;
    return conversion;
}

enum class DiskState
{
    Missing,   // nothing at the name: a first start
    Read,      // a regular file, read whole
    Unreadable // there, but not a regular file or not readable: `why` says why
};

// The file's bytes. Opening without blocking keeps a pipe from stalling the caller.
DiskState ReadDisk(const std::string& path, std::string& contents, std::string& why)
{
    contents.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) // a folder on the way is missing or a file
            return DiskState::Missing;
        why = std::strerror(errno);
        return DiskState::Unreadable;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        close(fd);
        return DiskState::Unreadable;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            close(fd);
            return DiskState::Unreadable;
        }
        if (got == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return DiskState::Read;
}

// Collects what the toolkit's parser says about a text, and keeps its assertions quiet: a
// malformed line is the user's, not a programming error.
class ParserComplaints : public wxLog
{
public:
    ParserComplaints()
        : previous(wxLog::SetActiveTarget(this)), assertHandler(wxSetAssertHandler(nullptr))
    {
    }
    // The parser names the file it read; `shown` is the name the user knows it by.
    void Rename(const wxString& read, const wxString& shown)
    {
        const std::string from = read.utf8_string();
        const std::string to = shown.utf8_string();
        for (std::string::size_type at = first.find(from); at != std::string::npos;
             at = first.find(from, at + to.size()))
            first.replace(at, from.size(), to);
    }
    ~ParserComplaints() override
    {
        wxLog::SetActiveTarget(previous);
        wxSetAssertHandler(assertHandler);
    }
    ParserComplaints(const ParserComplaints&) = delete;
    ParserComplaints& operator=(const ParserComplaints&) = delete;

    std::string first;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning && first.empty())
            first = message.utf8_string();
    }

private:
    wxLog* previous;
    wxAssertHandler_t assertHandler;
};

// The text as the toolkit's file store, or null when its parser found fault with it: a file the
// program cannot read in full must not be written back with parts of it missing.
std::unique_ptr<wxFileConfig> Parsed(const std::string& text, const wxString& shownName,
                                     std::string& why)
{
    ParserComplaints complaints;
    std::unique_ptr<wxFileConfig> parsed;
    // Read as a file, the way the store reads its own: the toolkit's reader of streams drops the
    // blank lines that a hand-edited file keeps. A file in memory leaves nothing on any disk.
    const int fd = memfd_create("mvl-settings", MFD_CLOEXEC);
    const wxString inMemory = wxString::Format("/proc/self/fd/%d", fd);
    if (fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        parsed =
            std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, inMemory, wxEmptyString,
                                           wxCONFIG_USE_LOCAL_FILE, FileBytes());
        complaints.Rename(inMemory, shownName);
    } else {
        wxMemoryInputStream in(text.data(), text.size());
        parsed = std::make_unique<wxFileConfig>(in, FileBytes());
    }
    if (fd >= 0)
        close(fd);
    parsed->DisableAutoSave(); // a copy to write from, never written itself
    if (!complaints.first.empty()) {
        why = complaints.first;
        return nullptr;
    }
    parsed->SetExpandEnvVars(false);
    return parsed;
}

// One change the program made to its store, replayed onto the file as it is on disk when the
// store is written: keys are absolute, so that the replay does not depend on the current group.
struct Change
{
    enum class Kind
    {
        Write,
        DeleteEntry,
        DeleteGroup,
        RenameEntry,
        RenameGroup
    };
    Kind kind;
    wxString key;   // Write, Delete*: the absolute key; Rename*: the group the names are in
    wxString value; // Write: the value; Rename*: the old name
    wxString newName;
    bool deleteEmptyGroup = true;
};

void Replay(const Change& change, wxFileConfig& onto)
{
    switch (change.kind) {
    case Change::Kind::Write:
        onto.Write(change.key, change.value);
        return;
    case Change::Kind::DeleteEntry:
        onto.DeleteEntry(change.key, change.deleteEmptyGroup);
        return;
    case Change::Kind::DeleteGroup:
        onto.DeleteGroup(change.key);
        return;
    case Change::Kind::RenameEntry:
        onto.SetPath(change.key);
        onto.RenameEntry(change.value, change.newName);
        onto.SetPath("/");
        return;
    case Change::Kind::RenameGroup:
        onto.SetPath(change.key);
        onto.RenameGroup(change.value, change.newName);
        onto.SetPath("/");
        return;
    }
}

// The toolkit's file store, writing the way a file that must survive anything, and other programs
// writing the same file, need. Its own Flush deletes the old file before renaming the new one into
// place, replaces a symbolic link with a plain file, writes whenever a value was set, changed or
// not, and writes the whole of what it read at start, undoing what another program wrote since.
// This one writes only the keys the program changed, onto the file as it is at that moment.
class ConfigStore : public wxFileConfig
{
public:
    // `readable`: the user's file can be read (or is not there); `parses`: the parser found no
    // fault with it. Otherwise it is never written.
    ConfigStore(const wxString& userFile, const wxString& machineFile, bool readable, bool parses)
        : wxFileConfig(wxEmptyString, wxEmptyString, readable ? userFile : wxString(), machineFile,
                       (readable ? wxCONFIG_USE_LOCAL_FILE : 0) | wxCONFIG_USE_GLOBAL_FILE,
                       FileBytes()),
          userFile(userFile), leftAlone(!readable || !parses)
    {
        // A stored path or device name may hold "$HOME" or "%": it means just that.
        SetExpandEnvVars(false);
    }

    ~ConfigStore() override
    {
        // The last chance to write what is due: worth a bounded wait, and nobody to ask to try
        // again later.
        lockWait = FileLock::WAIT;
        heldBack = nullptr;
        Flush();
        // The base class would write once more, its own way.
        DisableAutoSave();
    }

    bool Flush(bool /*currentOnly*/ = false) override
    {
        // A store nothing was set in leaves the file alone, even when the user edited it
        // meanwhile.
        if (changes.empty())
            return true;
        // A file the program could not read at start, in full, is the user's to mend: no write
        // can be sure to keep what it holds. That was said once when it was read.
        if (leftAlone)
            return false;

        const std::string path(userFile.fn_str());
        const std::string target = ResolveLinks(path);
        std::string why;
        const std::string::size_type slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
        if (!MakeFolders(folder.empty() ? "/" : folder, why))
            return Failed("Cannot save the settings in \"%s\": %s", why);

        // Held while the file is read, changed and replaced, so that two programs writing at once
        // both see their changes kept. A lock file beside the file (the file itself is replaced,
        // so it cannot carry the lock). Without a lock file (a folder that cannot be written) the
        // write fails anyway, and says why.
        FileLock::Failure lockFailure = FileLock::Failure::None;
        const std::unique_ptr<FileLock> lock =
            FileLock::Take(target + ".lock", lockWait, why, &lockFailure);
        if (lockFailure == FileLock::Failure::HeldElsewhere)
            return HeldBack(why);
        std::string onDisk;
        const DiskState state = ReadDisk(target, onDisk, why);
        if (state == DiskState::Unreadable)
            return Failed(LEFT_ALONE, why);
        std::unique_ptr<wxFileConfig> merged = Parsed(onDisk, EscapedForLog(userFile), why);
        if (!merged)
            return Failed(LEFT_ALONE, why);
        for (const Change& change : changes)
            Replay(change, *merged);

        wxMemoryOutputStream memory;
        if (!merged->Save(memory, FileBytes()))
            return false;
        std::string text(memory.GetLength(), '\0');
        memory.CopyTo(text.data(), text.size());
        if (state == DiskState::Read ? onDisk == text : text.empty()) {
            Written();
            return true;
        }
        if (!ReplaceFile(path, text.data(), text.size(), why))
            return Failed("Cannot save the settings in \"%s\": %s", why);
        Written();
        return true;
    }

    bool RenameEntry(const wxString& oldName, const wxString& newName) override
    {
        if (!wxFileConfig::RenameEntry(oldName, newName))
            return false;
        changes.push_back({Change::Kind::RenameEntry, GetPath() + "/", oldName, newName, true});
        return true;
    }
    bool RenameGroup(const wxString& oldName, const wxString& newName) override
    {
        if (!wxFileConfig::RenameGroup(oldName, newName))
            return false;
        changes.push_back({Change::Kind::RenameGroup, GetPath() + "/", oldName, newName, true});
        return true;
    }
    bool DeleteEntry(const wxString& key, bool deleteEmptyGroup = true) override
    {
        const wxString absolute = Absolute(key);
        if (!wxFileConfig::DeleteEntry(key, deleteEmptyGroup))
            return false;
        changes.push_back({Change::Kind::DeleteEntry, absolute, {}, {}, deleteEmptyGroup});
        return true;
    }
    bool DeleteGroup(const wxString& key) override
    {
        const wxString absolute = Absolute(key);
        if (!wxFileConfig::DeleteGroup(key))
            return false;
        changes.push_back({Change::Kind::DeleteGroup, absolute, {}, {}, true});
        return true;
    }

protected:
    // Longs and binary values are written through this too. Every value set is the program's
    // own say, even one equal to what it read at start ("Make permanent" of the settings it
    // started with must win over what another program made permanent since).
    bool DoWriteString(const wxString& key, const wxString& value) override
    {
        const wxString absolute = Absolute(key);
        if (!wxFileConfig::DoWriteString(key, value))
            return false;
        changes.push_back({Change::Kind::Write, absolute, value, {}, true});
        return true;
    }

private:
    static constexpr const char* LEFT_ALONE =
        "Cannot read the settings in \"%s\": %s; they are left as they are";

    wxString Absolute(const wxString& key) const
    {
        if (key.StartsWith("/"))
            return key;
        return GetPath() + "/" + key;
    }

    bool Failed(const char* format, const std::string& why)
    {
        // Once per cause: a store that cannot be written says so, and not at every change.
        const std::string cause = std::string(format) + why;
        if (cause != lastFailure)
            wxLogMessage(format, EscapedForLog(userFile), wxString::FromUTF8(why));
        lastFailure = cause;
        return false;
    }

    void Written()
    {
        // Whoever was told that the settings wait for the lock learns that they are saved now.
        if (heldBackReported)
            wxLogMessage("The settings are saved in \"%s\" now", EscapedForLog(userFile));
        heldBackReported = false;
        heldBackSince.reset();
        lastFailure.clear();
        changes.clear();
    }

    // Another program holds the lock. A store that may wait has waited its time and fails; one
    // that must not wait keeps its changes due, asks to be tried again, and says once that it
    // cannot write when that has gone on for as long as the other would have waited.
    bool HeldBack(const std::string& why)
    {
        if (lockWait.count() > 0 || !heldBack)
            return Failed("Cannot save the settings in \"%s\": %s", why);
        const auto now = std::chrono::steady_clock::now();
        if (!heldBackSince)
            heldBackSince = now;
        if (!heldBackReported && now - *heldBackSince >= reportAfter) {
            wxLogMessage("Cannot save the settings in \"%s\" yet: %s; trying again",
                         EscapedForLog(userFile), wxString::FromUTF8(why));
            heldBackReported = true;
        }
        heldBack();
        return false;
    }

public:
    std::chrono::milliseconds lockWait = FileLock::WAIT;
    std::function<void()> heldBack;
    std::chrono::milliseconds reportAfter = FileLock::WAIT;

    std::string LockPath() const { return ResolveLinks(std::string(userFile.fn_str())) + ".lock"; }
    bool WriteDue() const { return !changes.empty() && !leftAlone; }

private:
    std::optional<std::chrono::steady_clock::time_point> heldBackSince;
    bool heldBackReported = false;

    wxString userFile;
    bool leftAlone;
    std::string lastFailure;
    // What was set or deleted since the file was last written, in order.
    std::vector<Change> changes;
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

void SetConfigLockWait(wxConfigBase& store, std::chrono::milliseconds wait,
                       std::function<void()> heldBack, std::chrono::milliseconds reportAfter)
{
    if (auto* own = dynamic_cast<ConfigStore*>(&store)) {
        own->lockWait = wait;
        own->heldBack = std::move(heldBack);
        own->reportAfter = reportAfter;
    }
}

std::chrono::milliseconds ConfigLockWait(const wxConfigBase& store)
{
    if (const auto* own = dynamic_cast<const ConfigStore*>(&store))
        return own->lockWait;
    return FileLock::WAIT;
}

bool ConfigWriteDue(const wxConfigBase& store)
{
    const auto* own = dynamic_cast<const ConfigStore*>(&store);
    return own && own->WriteDue();
}

std::unique_ptr<FileLock> LockConfigStore(wxConfigBase& store, std::chrono::milliseconds wait,
                                          std::string& why, FileLock::Failure* failure)
{
    if (failure)
        *failure = FileLock::Failure::None;
    const auto* own = dynamic_cast<const ConfigStore*>(&store);
    if (!own)
        return FileLock::Nothing();
    std::string folderWhy;
    const std::string lockPath = own->LockPath();
    const std::string folder = lockPath.substr(0, lockPath.rfind('/'));
    if (!folder.empty())
        MakeFolders(folder, folderWhy); // a failure shows in the lock file's own
    return FileLock::Take(lockPath, wait, why, failure);
}

std::unique_ptr<wxConfigBase> OpenConfigStore()
{
    return OpenConfigStore(ConfigFilePath(), MachineConfigFilePath());
}

std::unique_ptr<wxConfigBase> OpenConfigStore(const wxString& userFile, const wxString& machineFile)
{
    // A file that is there but cannot be read is not read in part and never replaced: the program
    // runs on defaults and says so once. One with lines the parser finds fault with gives what it
    // can (the parser says what it skipped) and is never replaced either: writing it back would
    // lose or change what the user wrote there.
    std::string text, why;
    const std::string target = ResolveLinks(std::string(userFile.fn_str()));
    const DiskState state = ReadDisk(target, text, why);
    const bool readable = state != DiskState::Unreadable;
    const bool parses = state != DiskState::Read || Parsed(text, userFile, why) != nullptr;
    if (!readable)
        wxLogMessage("Cannot read the settings in \"%s\": %s; running on defaults, the file is "
                     "left as it is",
                     EscapedForLog(userFile), wxString::FromUTF8(why));

    // The parser checks some malformed lines with assertions; they are no programming error here
    // and must not stop a start-up with the toolkit's assertion dialog. It logs them as well.
    const wxAssertHandler_t assertHandler = wxSetAssertHandler(nullptr);
    auto store = std::make_unique<ConfigStore>(userFile, machineFile, readable, parses);
    wxSetAssertHandler(assertHandler);
    if (readable && !parses)
        wxLogMessage("The settings in \"%s\" are not all readable; the file is left as it is "
                     "and nothing is saved in it",
                     EscapedForLog(userFile));
    return store;
}
