// Writes the starter presets with the program's own preset writer, or checks a folder of them.
//
//   mvl-make-starter-presets write FOLDER   the build's step that makes the installed files
//   mvl-make-starter-presets check FOLDER   reads every starter preset in FOLDER back and
//                                           compares it with its definition (install test)
#include "presets/PresetRecord.h"
#include "presets/StarterPresets.h"

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/wfstream.h>

#include <cstdio>

namespace {
// The definitions hold file names as UTF-8, hence the explicit conversion; wxFileName puts in the
// separator.
wxString PathIn(const wxString& folder, const std::string& name)
{
    return wxFileName(folder, wxString::FromUTF8(name)).GetFullPath();
}

// Stops at the first failure and leaves the files already written in place, so a false result can
// mean a partly filled folder.
bool WriteAll(const wxString& folder)
{
    // With wxPATH_MKDIR_FULL missing parent folders are created too, and a folder that already
    // exists counts as success.
    if (!wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
        std::fprintf(stderr, "cannot create %s\n", static_cast<const char*>(folder.utf8_str()));
        return false;
    }
    for (const StarterPreset& preset : StarterPresets()) {
        const wxString path = PathIn(folder, preset.fileName);
        wxFileOutputStream file(path);
        // The order matters: the size is asked for only after a successful Close, so that it is
        // the size of the finished file.
        if (!file.IsOk() || !WritePreset(file, preset.data) || !file.Close() ||
            wxFileName::GetSize(path) != PRESET_FILE_SIZE) {
            std::fprintf(stderr, "cannot write %s\n", static_cast<const char*>(path.utf8_str()));
            return false;
        }
    }
    return true;
}

// Carries on after a problem so that one run names each bad preset. Other files in the folder are
// not looked at.
bool CheckAll(const wxString& folder)
{
    bool ok = true;
    for (const StarterPreset& preset : StarterPresets()) {
        const wxString path = PathIn(folder, preset.fileName);
        // Owns the bytes that shown points to, so it has to live as long as the messages below may
        // use them.
        const wxScopedCharBuffer name = path.utf8_str();
        const char* shown = name.data();
        PresetData data;
        // Tested separately so that a missing file is reported as such and not as unreadable.
        if (!wxFileName::FileExists(path)) {
            std::fprintf(stderr, "missing: %s\n", shown);
            ok = false;
            continue;
        }
        wxFileInputStream file(path);
        if (!file.IsOk() || ReadPreset(file, data) != PresetReadResult::Ok) {
            std::fprintf(stderr, "not a readable preset: %s\n", shown);
            ok = false;
        } else if (!(data == preset.data)) {
            std::fprintf(stderr, "settings differ from the definition: %s\n", shown);
            ok = false;
        }
    }
    return ok;
}
} // namespace

// Exit status 0 means done, 1 that writing or checking failed, 2 a wrong command line or no
// wxWidgets; --help also ends with 2, as Parse is then not 0.
int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    static const wxCmdLineEntryDesc options[] = {
        {wxCMD_LINE_PARAM, nullptr, nullptr, "write|check", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "folder", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    wxCmdLineParser parser(options, argc, argv);
    if (parser.Parse() != 0)
        return 2;
    const wxString mode = parser.GetParam(0);
    const wxString folder = parser.GetParam(1);
    if (mode == "write")
        return WriteAll(folder) ? 0 : 1;
    if (mode == "check")
        return CheckAll(folder) ? 0 : 1;
    parser.Usage();
    return 2;
}
