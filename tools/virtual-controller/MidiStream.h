// Splits a raw MIDI byte stream (a rawmidi device's, which has no message boundaries) into whole
// messages, as a sequencer client would receive them: running status restored, real-time bytes
// as messages of their own wherever they fall, SysEx from F0 to F7.
#pragma once

#include "ControllerState.h"

#include <vector>

namespace vctrl {

class MidiStream
{
public:
    // Appends the messages that `bytes` completes to `messages`.
    void feed(const unsigned char* bytes, size_t count, std::vector<Bytes>& messages);

private:
    Bytes pending;
    unsigned char runningStatus = 0;
    size_t expected = 0; // length of the message in `pending`, 0 for SysEx
    bool inSysex = false;
};

} // namespace vctrl
