// The configuration store: the user's settings file under the XDG configuration folder, and the
// machine-wide file of the same form as a read-only fallback for values the user's file lacks.
// Needs no display, so that command-line tools open the same store as the window program.
#pragma once

#include <wx/confbase.h>
#include <wx/string.h>

#include <functional>
#include <memory>

// "MVLMidiBreathCtrl": both files are named after it, with ".conf" appended.
extern const char* const CONFIG_STORE_NAME;

// The user's file: $XDG_CONFIG_HOME/MVLMidiBreathCtrl.conf, or ~/.config/MVLMidiBreathCtrl.conf
// when that variable is unset, empty or not an absolute path.
wxString ConfigFilePath();
// The machine-wide file: /etc/MVLMidiBreathCtrl.conf.
wxString MachineConfigFilePath();

// Opens the store on the user's file and the machine-wide one. Every value is read as it was
// written (no environment variables are expanded). Flush, and the store's destruction, write the
// user's file only when its text differs from what is on disk, and then atomically (see
// ReplaceFile in store/SafeFile.h), creating its folder when missing; when the file cannot be
// written they log one line naming it and the reason, and the values stay in the store. What the
// parser finds wrong in a file is logged, never asserted: the files are the user's to edit.
std::unique_ptr<wxConfigBase> OpenConfigStore();
std::unique_ptr<wxConfigBase> OpenConfigStore(const wxString& userFile,
                                              const wxString& machineFile);

// Applies `change` to `config` now and, where `config` is a store opened above, once more onto the
// user's file as it is on disk when the store is next written, under the store's write lock: a
// change that depends on what the file holds (which entry names a controller) is then decided
// against what other programs wrote meanwhile, not against what this one read at start. What
// `change` writes now is not replayed as written: the change is replayed instead.
void ChangeAgainstDisk(wxConfigBase& config, const std::function<void(wxConfigBase&)>& change);
