#include "link/MonitorInput.h"

namespace {
// A field that is out of its range packs as 0xFF, which matches no message: a corrupt routing
// value must not wrap round onto a real channel or controller number.
unsigned PackField(int value, int count)
{
    return value >= 0 && value < count ? static_cast<unsigned>(value) : 0xFFu;
}

// The reading a sensor gets from the message, or false when the message is not this sensor's.
bool Match(const MonitorRouting& routing, const unsigned char* bytes, size_t length, int& reading)
{
    const int status = bytes[0] & 0xF0;
    const int channel = bytes[0] & 0x0F;
    if (routing.channel != channel)
        return false;
    switch (status) {
    case 0xB0:
        if (length != 3 || routing.message != MSG_CONTROL_CHANGE || routing.cc != bytes[1])
            return false;
        reading = bytes[2];
        return true;
    case 0xD0:
        if (length != 2 || routing.message != MSG_AFTERTOUCH)
            return false;
        reading = bytes[1];
        return true;
    case 0xE0: {
        if (length != 3 || !IsPitchBend(routing.message))
            return false;
        const int lsb = bytes[1];
        const int msb = bytes[2];
        if (routing.message == MSG_PITCH_BEND_UP)
            reading = 2 * msb - 128 + (lsb >> 6);
        else if (routing.message == MSG_PITCH_BEND_DOWN)
            reading = 128 - 2 * msb - (lsb >> 6);
        else
            reading = msb;
        return true;
    }
    default:
        return false;
    }
}
} // namespace

unsigned MonitorRouting::pack() const
{
    return PackField(channel, MIDI_CHANNEL_COUNT) | PackField(message, MESSAGE_TYPE_COUNT) << 8 |
           PackField(cc, MIDI_CC_COUNT) << 16;
}

MonitorRouting MonitorRouting::unpack(unsigned word)
{
    MonitorRouting routing;
    routing.channel = static_cast<int>(word & 0xFF);
    routing.message = static_cast<int>(word >> 8 & 0xFF);
    routing.cc = static_cast<int>(word >> 16 & 0xFF);
    return routing;
}

MonitorReading ClassifyMidiInput(const unsigned char* bytes, size_t length,
                                 const MonitorRouting routing[SENSOR_COUNT])
{
    MonitorReading result;
    if (bytes == nullptr || length == 0)
        return result;
    for (int sensor = 0; sensor < SENSOR_COUNT; ++sensor) {
        int reading = 0;
        if (!Match(routing[sensor], bytes, length, reading))
            continue;
        // The first sensor that matches takes the message, even when its reading is a bend in
        // the other direction and so is dropped.
        if (reading >= 0) {
            result.sensor = sensor;
            result.value = reading;
        }
        return result;
    }
    return result;
}

MarkerLocation LocateReading(const int table[CURVE_POINTS], unsigned value)
{
    unsigned x[CURVE_POINTS];
    for (int n = 0; n < CURVE_POINTS; ++n)
        x[n] = static_cast<unsigned>(table[n]);

    // Skip the flat runs at both ends: the marker sits where the output starts or stops changing.
    int i = CURVE_POINTS - 1;
    for (int n = 0; n < CURVE_POINTS - 1; ++n) {
        if (x[n] != x[n + 1]) {
            i = n;
            break;
        }
    }
    int j = 0;
    for (int n = CURVE_POINTS - 1; n >= 1; --n) {
        if (x[n] != x[n - 1]) {
            j = n;
            break;
        }
    }

    MarkerLocation location;
    const bool rising = x[j] > x[i];
    const unsigned low = rising ? x[i] : x[j];
    const unsigned high = rising ? x[j] : x[i];
    if (value <= low) {
        location.point = rising ? i : j;
        return location;
    }
    if (value >= high) {
        location.point = rising ? j : i;
        return location;
    }
    // Strictly inside the active range, so i < j and the walk stops before j: X[k] is on one side
    // of the value and X[k + 1] on the other (or equal), never the same as X[k].
    int k = i;
    if (rising) {
        while (k < j && x[k + 1] < value)
            ++k;
    } else {
        while (k < j && x[k + 1] > value)
            ++k;
    }
    const double fraction = (static_cast<double>(value) - static_cast<double>(x[k])) /
                            (static_cast<double>(x[k + 1]) - static_cast<double>(x[k]));
    location.point = k;
    location.fraction = static_cast<float>(fraction);
    location.hideAfterMs = 800;
    return location;
}

bool IsForeignReading(const unsigned char* bytes, size_t length,
                      const MonitorRouting routing[SENSOR_COUNT])
{
    if (bytes == nullptr || length == 0)
        return false;
    const int status = bytes[0] & 0xF0;
    const bool readingKind = (status == 0xB0 && length == 3) || (status == 0xD0 && length == 2) ||
                             (status == 0xE0 && length == 3);
    if (!readingKind)
        return false;
    for (int sensor = 0; sensor < SENSOR_COUNT; ++sensor) {
        int reading = 0;
        if (Match(routing[sensor], bytes, length, reading))
            return false;
    }
    return true;
}

std::string DescribeReadingMessage(const unsigned char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0)
        return std::string();
    const std::string channel = " on channel " + std::to_string((bytes[0] & 0x0F) + 1);
    switch (bytes[0] & 0xF0) {
    case 0xB0:
        return length >= 2 ? "Control Change " + std::to_string(bytes[1]) + channel : std::string();
    case 0xD0:
        return "Aftertouch" + channel;
    case 0xE0:
        return "Pitch Bend" + channel;
    default:
        return std::string();
    }
}
