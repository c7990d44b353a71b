#include "link/WireFormat.h"

namespace {
// Every byte after the status must stay below 0x80: a value with the top bit set would be read by
// the controller as the start of a new message. Values in their documented ranges pass unchanged.
MidiMessage Cc(unsigned char controller, int value)
{
    return {WIRE_STATUS, controller, static_cast<unsigned char>(value & 0x7F)};
}
} // namespace

unsigned char MessageTypeCode(int message)
{
    // Low nibble: the status nibble of the message sent; bits 4 and 5: the pitch-bend variant.
    switch (message) {
    case MSG_CONTROL_CHANGE:
        return 0x0B;
    case MSG_AFTERTOUCH:
        return 0x0D;
    case MSG_PITCH_BEND_UP:
        return 0x0E;
    case MSG_PITCH_BEND_DOWN:
        return 0x2E;
    case MSG_PITCH_BEND_BOTH:
        return 0x3E;
    default:
        return 0x0B;
    }
}

std::vector<MidiMessage> EncodeSensorUpload(const SensorUpload& upload)
{
    std::vector<MidiMessage> messages;
    messages.reserve(SENSOR_UPLOAD_MESSAGES);
    messages.push_back(Cc(WIRE_COMMAND, WIRE_SELECT_BASE + upload.sensor));
    for (int i = 0; i < CURVE_POINTS; ++i) {
        messages.push_back(Cc(WIRE_INDEX, i));
        messages.push_back(Cc(WIRE_VALUE, upload.table[i]));
    }
    messages.push_back(Cc(WIRE_ATTACK_HIGH, upload.attack >> 7));
    messages.push_back(Cc(WIRE_ATTACK_LOW, upload.attack));
    messages.push_back(Cc(WIRE_DECAY_HIGH, upload.decay >> 7));
    messages.push_back(Cc(WIRE_DECAY_LOW, upload.decay));
    messages.push_back(Cc(WIRE_CHANNEL, upload.routing.channel));
    messages.push_back(Cc(WIRE_CC, upload.routing.cc));
    messages.push_back(Cc(WIRE_TS, upload.routing.ts));
    messages.push_back(Cc(WIRE_COMMAND, MessageTypeCode(upload.routing.message)));
    return messages;
}

MidiMessage StoreCommand()
{
    return Cc(WIRE_COMMAND, WIRE_STORE);
}
