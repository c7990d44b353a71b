// Creation of the RtMidi objects with a MIDI API that works on this system.
//
// MVL_MIDI_API ("alsa" or "jack", RtMidi's API names) chooses the API. Without it RtMidi's default
// is tried first, then every compiled API in RtMidi's order: RtMidi's default throws when the ALSA
// sequencer cannot be opened instead of moving on to JACK. A JACK object whose server cannot be
// reached counts as not created, since it would show no ports and open none. When no API works
// the first error is thrown.
#pragma once

#include <RtMidi.h>

#include <memory>
#include <string>

extern const char* const MIDI_API_VARIABLE; // "MVL_MIDI_API"

std::unique_ptr<RtMidiIn> MakeRtMidiIn(const std::string& clientName, unsigned queueSize);
std::unique_ptr<RtMidiOut> MakeRtMidiOut(const std::string& clientName);
