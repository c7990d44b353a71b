// The configuration store: the user's settings file under the XDG configuration folder, and the
// machine-wide file of the same form as a read-only fallback for values the user's file lacks.
// Needs no display, so that command-line tools open the same store as the window program.
#pragma once

#include "store/FileLock.h"

#include <wx/confbase.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// "MVLMidiBreathCtrl": both files are named after it, with ".conf" appended.
extern const char* const CONFIG_STORE_NAME;

// The user's file: $XDG_CONFIG_HOME/MVLMidiBreathCtrl.conf, or ~/.config/MVLMidiBreathCtrl.conf
// when that variable is unset, empty or not an absolute path.
wxString ConfigFilePath();
// The machine-wide file: /etc/MVLMidiBreathCtrl.conf.
wxString MachineConfigFilePath();

// Opens the store on the user's file and the machine-wide one. Every value is read as it was
// written, byte for byte (no environment variables are expanded; a byte that is not UTF-8 is
// written back as it was, and changes nothing else). Flush, and the store's destruction, write the
// user's file only when its text differs from what is on disk, and then atomically (see
// ReplaceFile in store/SafeFile.h), creating its folder when missing; when the file cannot be
// written they log one line naming it and the reason, and the values stay in the store. What the
// parser finds wrong in a file is logged, never asserted: the files are the user's to edit.
std::unique_ptr<wxConfigBase> OpenConfigStore();
std::unique_ptr<wxConfigBase> OpenConfigStore(const wxString& userFile,
                                              const wxString& machineFile);

// Every program that writes the user's file holds its lock file while it reads, changes and
// replaces it: "MVLMidiBreathCtrl.conf.lock" beside the file (beside the file a link leads to).
// A write waits up to FileLock::WAIT for another program that holds it, and then fails, naming
// the lock file, with the changes kept for the next Flush. A program whose writes must never
// wait (the window's event loop) sets a wait of zero and `heldBack`: a write that finds the lock
// held calls `heldBack`, to be tried again with Flush later; when that has gone on for
// `reportAfter` the store logs once that it is trying again, and once it has written, that the
// settings are saved. Stores of other kinds than OpenConfigStore's ignore this.
void SetConfigLockWait(wxConfigBase& store, std::chrono::milliseconds wait,
                       std::function<void()> heldBack = {},
                       std::chrono::milliseconds reportAfter = FileLock::WAIT);
std::chrono::milliseconds ConfigLockWait(const wxConfigBase& store);
// Whether changes wait to be written (a Flush failed or was held back).
bool ConfigWriteDue(const wxConfigBase& store);
// The store's lock, for a program that must know the file can follow before it does what the
// file records (the store command): while it is held, the store's writes in this process take
// it as theirs and do not wait. Null when it cannot be had in `wait` (`why`, `failure` say why);
// for stores of other kinds a guard that holds nothing.
std::unique_ptr<FileLock> LockConfigStore(wxConfigBase& store, std::chrono::milliseconds wait,
                                          std::string& why, FileLock::Failure* failure = nullptr);
