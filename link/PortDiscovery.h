// Finding the controller's ports from its stored identity, and listing candidate controllers.
// Every call enumerates afresh and keeps nothing; none of them throws. MIDI library errors are
// logged (wxLogMessage) in the library's own words.
#pragma once

#include "link/MidiSystem.h"

#include <string>
#include <vector>

// Appends one entry per output port that has an input port with the same device path.
void ListControllers(MidiSystem& midi, std::vector<std::string>& names,
                     std::vector<std::string>& paths);
// The same, throwing the MIDI library's error where ListControllers logs it.
void ListControllersOrFail(MidiSystem& midi, std::vector<std::string>& names,
                           std::vector<std::string>& paths);

// Port number of the controller with this identity, or -1.
int FindInputPort(MidiSystem& midi, const std::string& name, const std::string& path);
int FindOutputPort(MidiSystem& midi, const std::string& name, const std::string& path);
// The same lookup through the output object that will open the port.
int FindOutputPort(MidiSystem& midi, MidiOutput& output, const std::string& name,
                   const std::string& path);

// The lookup itself, over a port list the caller has: logs nothing, and lets the library's
// errors through.
int LookupPort(MidiSystem& midi, PortScan& scan, const std::string& name, const std::string& path);

// The connection watch's question, asked through the monitor's own input object without
// touching its open port: is the controller's input port still the one named `openPortName`?
// When it is, the connection to it is made sure of (MidiInput::reconnect). Library errors count
// as "no".
bool InputPortStillThere(MidiSystem& midi, MidiInput& input, const std::string& name,
                         const std::string& path, const std::string& openPortName);

// The label of a port: its library name cut before the first ':'.
std::string PortLabel(const std::string& portName);
