// "Where is my controller?": the connection diagnosis that mvlctl doctor prints and Help ›
// "Diagnose connection…" shows. Each check has a verdict, what was found, and when something is
// wrong the one thing to do about it.
#pragma once

#include "link/AlsaClientInfo.h"
#include "link/DeviceProbe.h"
#include "link/MidiSystem.h"

#include <string>
#include <vector>

class wxConfigBase;

struct DiagnosisCheck
{
    std::string check; // "USB device", "ALSA", "HID", …
    bool ok = true;
    std::string detail; // what was found
    std::string fix;    // what to do; empty when all is well
};

struct Diagnosis
{
    std::vector<DiagnosisCheck> checks;
    bool controllerAttached = false;

    // 0 all well, 1 something wrong, 3 no controller attached.
    int ExitStatus() const;
};

// Where the diagnosis looks.
struct DiagnosisSources
{
    DeviceProbe& probe;   // sysfs, device nodes, processes, udev, JACK
    AlsaClientInfo& alsa; // the sequencer's clients
    MidiSystem& midi;     // the ports this program sees
    wxConfigBase& config; // the chosen controller
    std::string midiApi;  // MVL_MIDI_API's value; empty when unset
};

// The checks, in the order shown. `device`: the controller to look at, by name, the beginning of
// its name or its device path; empty: the chosen one, else the first attached.
Diagnosis Diagnose(DiagnosisSources& sources, const std::string& device = std::string());

// The checks as plain text, one block per check: for the terminal and for a bug report.
std::string DiagnosisText(const Diagnosis& diagnosis);
