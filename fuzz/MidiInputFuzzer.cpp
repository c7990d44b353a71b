// Fuzzes the monitor's reading of what arrives on the MIDI input: the classification that runs
// on the MIDI thread for every message from any client on the bus, and the location of the
// reading on a sensor's output table that the GUI thread then draws.
//
// Input layout (missing bytes read as 0):
//   byte 0         flags: bit 0 builds the output table from a response curve instead of raw bytes
//   bytes 1..6     routing of sensors 0 and 1: channel, message type, controller number, each a
//                  signed byte so that out-of-range values come up too
//   byte 7         message length, 0..4
//   next length    the message
//   next 4         a value to locate, besides the classified reading
//   the rest       the table: 128 bytes, or six curve settings of two bytes each
#include "link/MonitorInput.h"
#include "model/ResponseCurve.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "monitor input fault: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

class Cursor
{
public:
    Cursor(const uint8_t* data, size_t size) : data(data), size(size) {}

    uint8_t Byte() { return at < size ? data[at++] : 0; }

    uint32_t Word()
    {
        uint32_t word = 0;
        for (int shift = 0; shift < 32; shift += 8)
            word |= static_cast<uint32_t>(Byte()) << shift;
        return word;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

bool InRange(int value, int count)
{
    return value >= 0 && value < count;
}

// The routing reaches the MIDI thread packed into one word; what comes out of the word must be
// what went in when it was valid, and match nothing when it was not.
MonitorRouting PassThroughWord(const MonitorRouting& routing)
{
    const MonitorRouting unpacked = MonitorRouting::unpack(routing.pack());
    const bool valid = InRange(routing.channel, MIDI_CHANNEL_COUNT) &&
                       InRange(routing.message, MESSAGE_TYPE_COUNT) &&
                       InRange(routing.cc, MIDI_CC_COUNT);
    if (valid)
        Expect(unpacked.channel == routing.channel && unpacked.message == routing.message &&
                   unpacked.cc == routing.cc,
               "valid routing changed on its way through the packed word");
    if (!InRange(routing.channel, MIDI_CHANNEL_COUNT))
        Expect(!InRange(unpacked.channel, MIDI_CHANNEL_COUNT), "bad channel became a real one");
    if (!InRange(routing.message, MESSAGE_TYPE_COUNT))
        Expect(!InRange(unpacked.message, MESSAGE_TYPE_COUNT), "bad message became a real one");
    if (!InRange(routing.cc, MIDI_CC_COUNT))
        Expect(!InRange(unpacked.cc, MIDI_CC_COUNT), "bad controller became a real one");
    return unpacked;
}

void CheckReading(const MonitorReading& reading, const std::vector<uint8_t>& message,
                  const MonitorRouting routing[SENSOR_COUNT])
{
    if (reading.sensor == -1)
        return;
    Expect(reading.sensor >= 0 && reading.sensor < SENSOR_COUNT, "reading of no sensor");
    Expect(reading.value >= 0, "negative reading kept");
    Expect(message.size() == 2 || message.size() == 3, "reading from a message of odd length");

    const MonitorRouting& r = routing[reading.sensor];
    const int status = message[0] & 0xF0;
    Expect((message[0] & 0x0F) == r.channel, "reading from another channel");
    switch (status) {
    case 0xB0:
        Expect(message.size() == 3 && r.message == MSG_CONTROL_CHANGE && message[1] == r.cc,
               "control change taken for the wrong sensor");
        break;
    case 0xD0:
        Expect(message.size() == 2 && r.message == MSG_AFTERTOUCH,
               "channel pressure taken for the wrong sensor");
        break;
    case 0xE0:
        Expect(message.size() == 3 && IsPitchBend(r.message),
               "pitch bend taken for the wrong sensor");
        break;
    default:
        Fail("reading from a message that carries none");
    }

    // Well-formed MIDI carries 7-bit data; a reading from it fits the output range (pitch bend
    // down reaches 128 at its far end).
    bool wellFormed = message[0] >= 0x80;
    for (size_t i = 1; i < message.size(); ++i)
        wellFormed = wellFormed && message[i] < 0x80;
    if (wellFormed)
        Expect(reading.value <= 128, "reading beyond the MIDI range");
}

// The active range of a table: from the end of the flat run at its start to the start of the
// flat run at its end.
void ActiveRange(const unsigned x[CURVE_POINTS], int& first, int& last)
{
    first = CURVE_POINTS - 1;
    for (int n = 0; n + 1 < CURVE_POINTS; ++n)
        if (x[n] != x[n + 1]) {
            first = n;
            break;
        }
    last = 0;
    for (int n = CURVE_POINTS - 1; n >= 1; --n)
        if (x[n] != x[n - 1]) {
            last = n;
            break;
        }
}

void CheckLocation(const int table[CURVE_POINTS], unsigned value)
{
    const MarkerLocation where = LocateReading(table, value);
    Expect(where.point >= 0 && where.point < CURVE_POINTS, "marker point outside the curve");
    Expect(where.hideAfterMs == 400 || where.hideAfterMs == 800, "odd marker time");
    Expect(std::isfinite(where.fraction) && where.fraction >= 0.0f && where.fraction <= 1.0f,
           "marker fraction outside 0..1");

    unsigned x[CURVE_POINTS];
    for (int n = 0; n < CURVE_POINTS; ++n)
        x[n] = static_cast<unsigned>(table[n]);
    int first = 0;
    int last = 0;
    ActiveRange(x, first, last);
    const unsigned low = x[first] < x[last] ? x[first] : x[last];
    const unsigned high = x[first] < x[last] ? x[last] : x[first];

    if (value <= low || value >= high) {
        // At or beyond an end of the active range: the marker sits on that end.
        Expect(where.hideAfterMs == 400 && where.fraction == 0.0f, "end reading interpolated");
        Expect(where.point == first || where.point == last, "end reading off the range's ends");
        Expect(x[where.point] == (value <= low ? low : high), "end reading on the wrong end");
        return;
    }
    // Inside: the marker interpolates to the value itself between two neighbouring points.
    Expect(where.hideAfterMs == 800, "inside reading with the end marker time");
    Expect(where.point >= first && where.point < last, "inside reading outside the active range");
    Expect(where.fraction > 0.0f, "inside reading not between two points");
    const double from = x[where.point];
    const double to = x[where.point + 1];
    const double located = from + static_cast<double>(where.fraction) * (to - from);
    Expect(std::fabs(located - value) <= 1e-4 * (1.0 + std::fabs(to - from)),
           "marker does not interpolate to the reading");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Cursor in(data, size);
    const uint8_t flags = in.Byte();

    MonitorRouting routing[SENSOR_COUNT];
    for (MonitorRouting& r : routing) {
        MonitorRouting raw;
        raw.channel = static_cast<int8_t>(in.Byte());
        raw.message = static_cast<int8_t>(in.Byte());
        raw.cc = static_cast<int8_t>(in.Byte());
        r = PassThroughWord(raw);
    }

    // An exact-size copy, so that reading past the message is a heap overflow the sanitizer sees.
    std::vector<uint8_t> message(in.Byte() % 5);
    for (uint8_t& byte : message)
        byte = in.Byte();
    const MonitorReading reading = ClassifyMidiInput(message.data(), message.size(), routing);
    CheckReading(reading, message, routing);
    const unsigned extraValue = in.Word();

    int table[CURVE_POINTS];
    if (flags & 1) {
        int settings[6];
        for (int& setting : settings) {
            const unsigned lowByte = in.Byte();
            const unsigned highByte = in.Byte();
            setting = static_cast<int>((lowByte | highByte << 8) % (SETTING_MAX + 1));
        }
        const ResponseCurve curve = ComputeResponseCurve(settings[0], settings[1], settings[2],
                                                         settings[3], settings[4], settings[5]);
        FillOutputTable(curve, table);
        for (int n = 0; n < CURVE_POINTS; ++n)
            Expect(table[n] >= 0 && table[n] <= 127, "output table value outside 0..127");
    } else {
        for (int& entry : table)
            entry = in.Byte() & 0x7F;
    }

    if (reading.sensor >= 0)
        CheckLocation(table, static_cast<unsigned>(reading.value));
    CheckLocation(table, extraValue);
    return 0;
}
