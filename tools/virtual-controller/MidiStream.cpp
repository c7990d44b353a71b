#include "MidiStream.h"

namespace vctrl {

namespace {

// Length of a message with this status byte, 0 when it has no fixed length (SysEx).
size_t MessageLength(unsigned char status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF0:
            return 0;
        default:
            return 1;
        }
    default:
        return 3;
    }
}

} // namespace

void MidiStream::feed(const unsigned char* bytes, size_t count, std::vector<Bytes>& messages)
{
    for (size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (byte >= 0xF8) { // real time: may fall inside any message
            messages.push_back({byte});
            continue;
        }
        if (inSysex) {
            pending.push_back(byte);
            if (byte == 0xF7) {
                messages.push_back(pending);
                pending.clear();
                inSysex = false;
            } else if (byte & 0x80) { // a status byte ends SysEx without its F7
                pending.pop_back();
                messages.push_back(pending);
                pending.clear();
                inSysex = false;
                feed(&byte, 1, messages);
            }
            continue;
        }
        if (byte & 0x80) {
            pending.assign(1, byte);
            expected = MessageLength(byte);
            inSysex = expected == 0;
            // Only channel messages set running status; system common messages cancel it.
            runningStatus = byte < 0xF0 ? byte : 0;
        } else if (pending.empty()) {
            if (!runningStatus)
                continue; // a data byte without a status: nothing a receiver can make of it
            pending.assign(1, runningStatus);
            expected = MessageLength(runningStatus);
            pending.push_back(byte);
        } else {
            pending.push_back(byte);
        }
        if (!inSysex && pending.size() == expected) {
            messages.push_back(pending);
            pending.clear();
        }
    }
}

} // namespace vctrl
