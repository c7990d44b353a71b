// Creation of the RtMidi objects with a MIDI API that works on this system.
//
// MVL_MIDI_API ("alsa" or "jack", RtMidi's API names) chooses the API. Without it every compiled
// API is tried in RtMidi's order (ALSA before JACK), each by name: RtMidi's own choice
// (RtMidi::UNSPECIFIED) takes the first API that has ports at that moment, so an object made
// while no controller was plugged in could land on JACK and the next one on ALSA, while the rest
// of the program looks up ports on the system that opens. An ALSA object fails when the
// sequencer cannot be opened; a JACK object whose server cannot be reached counts as not created,
// since it would show no ports and open none. When no API works the first error is thrown.
#pragma once

#include <RtMidi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

extern const char* const MIDI_API_VARIABLE; // "MVL_MIDI_API"

std::unique_ptr<RtMidiIn> MakeRtMidiIn(const std::string& clientName, unsigned queueSize);
std::unique_ptr<RtMidiOut> MakeRtMidiOut(const std::string& clientName);

// The APIs to try, in order: the one named (MVL_MIDI_API's value) alone, or with no name (null or
// empty) the compiled ones as given. A name that is no compiled API gives none.
std::vector<RtMidi::Api> MidiApiCandidates(const char* named,
                                           const std::vector<RtMidi::Api>& compiled);

// The API the MIDI objects are made on: the first candidate that can be used (ALSA: the sequencer
// opens; JACK: a server answers), RtMidi::UNSPECIFIED when none can. The port lookups ask this
// with the same candidates, so that they look where the objects are made.
RtMidi::Api ChooseMidiApi(const std::vector<RtMidi::Api>& candidates,
                          const std::function<bool(RtMidi::Api)>& usable);

// MidiApiCandidates for this process: MVL_MIDI_API and RtMidi's compiled APIs.
std::vector<RtMidi::Api> MidiApiCandidates();
