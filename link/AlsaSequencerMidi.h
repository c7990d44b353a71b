// The ALSA sequencer through libasound itself, for the port lists and the output where RtMidi's
// ALSA back end costs more than the work: an input client with a queue of its own for a list, a
// second connection for the clients' cards, a write for each message. Ports are numbered and named
// as RtMidi's ALSA back end numbers and names them ("client:port client#:port#"), and the clients
// and the output's port carry the names they are given, so that nothing the system shows changes.
#pragma once

#include "link/MidiSystem.h"

#include <memory>
#include <string>

class LinuxDeviceServices;

// The sequencer's ports of one direction (inputs: those one can read from; outputs: those one can
// write to), through one client named `clientName` that lives as long as the scan. The list is read
// again at each count(); name(), devicePath() and an output's openPort() refer to it as last read.
// Throws std::runtime_error when the sequencer cannot be opened.
std::unique_ptr<PortScan> MakeAlsaPortScan(PortDirection direction, const std::string& clientName,
                                           const LinuxDeviceServices& services);

// An output client named `clientName`. openPort makes its one port (named as asked) and connects
// it to the port numbered as in ports(); sendMessages hands all its messages to the sequencer in
// as few writes as its buffer allows and returns once they are in, waiting (never more than a
// second without progress) where the sequencer cannot take them yet. Errors are thrown as
// std::runtime_error.
std::unique_ptr<MidiOutput> MakeAlsaOutput(const std::string& clientName,
                                           const LinuxDeviceServices& services);
