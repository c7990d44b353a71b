/*
 * Checks, each on its own, the steps that turn raw MIDI bytes into a marker on a response curve.
 * Routings are packed and unpacked first, since a damaged one must not match a real stream.
 * ClassifyMidiInput is then given messages and two routings and must name the sensor and its
 * value, or sensor -1 for no reading. Last, LocateReading must find where a value lies on a curve
 * table and how long the marker stays. The tests share no state; small helpers build the routings
 * and tables.
 */
#include "link/MonitorInput.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Stores its arguments unchecked, which lets the tests build routings that are out of range. The
// default cc of 0 serves the message types that carry no controller number.
MonitorRouting Route(int channel, int message, int cc = 0)
{
    MonitorRouting routing;
    routing.channel = channel;
    routing.message = message;
    routing.cc = cc;
    return routing;
}

// The argument order fixes the sensor numbers the tests expect: breath is index 0, bite is index
// 1.
MonitorReading Classify(const std::vector<unsigned char>& bytes, MonitorRouting breath,
                        MonitorRouting bite)
{
    const MonitorRouting routing[SENSOR_COUNT] = {breath, bite};
    return ClassifyMidiInput(bytes.data(), bytes.size(), routing);
}
} // namespace

TEST(MonitorRouting, PackRoundTripsEveryValidRouting)
{
    for (int channel = 0; channel < MIDI_CHANNEL_COUNT; ++channel)
        for (int message = 0; message < MESSAGE_TYPE_COUNT; ++message)
            for (int cc : {0, 1, 2, 64, 127}) {
                // Channels and message types are tried in full; cc only at both ends of its range,
                // 0 and 127, and at a few values between.
                const MonitorRouting out =
                    MonitorRouting::unpack(Route(channel, message, cc).pack());
                EXPECT_EQ(channel, out.channel);
                EXPECT_EQ(message, out.message);
                EXPECT_EQ(cc, out.cc);
            }
}

// A corrupt routing value must not wrap round onto a real one and claim another stream.
TEST(MonitorRouting, OutOfRangeValuesMatchNothing)
{
    // Stands in for sensor 1 and listens to controller 99, which no case sends, so a match could
    // only come from the damaged routing.
    const MonitorRouting none = Route(0, MSG_CONTROL_CHANGE, 99);
    // Each bad value becomes an ordinary one if its high bits are dropped: channel 16 turns into
    // 0, channel -1 into 15 (hence status 0xBF), cc 135 into 7 with seven bits kept, and 256 + 7
    // into 7 with eight. The bytes are chosen to hit that wrapped routing.
    const struct
    {
        MonitorRouting routing;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {Route(16, MSG_CONTROL_CHANGE, 7), {0xB0, 7, 50}},
        {Route(-1, MSG_CONTROL_CHANGE, 7), {0xBF, 7, 50}},
        {Route(0, MSG_CONTROL_CHANGE, 135), {0xB0, 7, 50}},
        {Route(0, MSG_CONTROL_CHANGE, 256 + 7), {0xB0, 7, 50}},
        {Route(0, 5 + 256, 7), {0xB0, 7, 50}},
    };
    for (const auto& c : cases) {
        const MonitorRouting packed = MonitorRouting::unpack(c.routing.pack());
        EXPECT_EQ(-1, Classify(c.bytes, packed, none).sensor)
            << "channel " << c.routing.channel << " message " << c.routing.message << " cc "
            << c.routing.cc;
    }
}

TEST(ClassifyMidiInput, MessagesAgainstRouting)
{
    const MonitorRouting ccBreath = Route(0, MSG_CONTROL_CHANGE, 2);
    const MonitorRouting ccBite = Route(0, MSG_CONTROL_CHANGE, 1);
    // The cc of 2 is deliberate: an aftertouch message has no controller number, so the routing
    // must match whatever its cc holds.
    const MonitorRouting atBreath = Route(0, MSG_AFTERTOUCH, 2);
    const MonitorRouting atBite = Route(3, MSG_AFTERTOUCH);
    const MonitorRouting up = Route(0, MSG_PITCH_BEND_UP);
    const MonitorRouting down = Route(0, MSG_PITCH_BEND_DOWN);
    const MonitorRouting both = Route(0, MSG_PITCH_BEND_BOTH);
    // Channels count from 0 as in the status byte's low four bits, so 9 matches 0xE9, the channel
    // users call 10.
    const MonitorRouting bendCh9 = Route(9, MSG_PITCH_BEND_UP);
    // The one-way bend results fit the 14-bit bend divided by 64, rounded down, with the centre at
    // 128. Up subtracts 128: {0, 96} is 12288, giving 192 and so 64. Down subtracts from 128: lsb
    // 63 gives 0 and so 128, lsb 64 gives 1 and so 127. A negative result is no reading, as for
    // {127, 63} going up. A routing for both directions takes the msb alone.
    const struct
    {
        const char* what;
        std::vector<unsigned char> bytes;
        MonitorRouting breath, bite;
        int sensor, value;
    } cases[] = {
        {"CC of sensor 0", {0xB0, 2, 64}, ccBreath, ccBite, 0, 64},
        {"CC of sensor 1", {0xB0, 1, 10}, ccBreath, ccBite, 1, 10},
        {"CC of another number", {0xB0, 3, 10}, ccBreath, ccBite, -1, 0},
        {"CC on another channel", {0xB1, 2, 10}, ccBreath, ccBite, -1, 0},
        {"CC value 0 is a reading", {0xB0, 2, 0}, ccBreath, ccBite, 0, 0},
        {"both sensors match: sensor 0 first", {0xB0, 2, 5}, ccBreath, ccBreath, 0, 5},
        {"sensor 0 is aftertouch: CC goes to sensor 1",
         {0xB0, 2, 77},
         atBreath,
         Route(0, MSG_CONTROL_CHANGE, 2),
         1,
         77},
        {"sensor 0 is aftertouch, sensor 1 another CC", {0xB0, 2, 77}, atBreath, ccBite, -1, 0},
        {"aftertouch", {0xD0, 99}, atBreath, ccBite, 0, 99},
        {"aftertouch on sensor 1's channel", {0xD3, 42}, ccBreath, atBite, 1, 42},
        {"aftertouch of 3 bytes", {0xD0, 99, 0}, atBreath, ccBite, -1, 0},
        {"aftertouch of 1 byte", {0xD0}, atBreath, ccBite, -1, 0},
        {"CC of 2 bytes", {0xB0, 2}, ccBreath, ccBite, -1, 0},
        {"CC of 4 bytes", {0xB0, 2, 64, 0}, ccBreath, ccBite, -1, 0},
        {"pitch bend of 2 bytes", {0xE0, 64}, up, ccBite, -1, 0},
        {"pitch bend of 4 bytes", {0xE0, 0, 64, 0}, up, ccBite, -1, 0},
        {"note on", {0x90, 60, 100}, ccBreath, ccBite, -1, 0},
        {"pitch bend to a CC sensor", {0xE0, 0, 100}, ccBreath, ccBite, -1, 0},
        {"up, centre", {0xE0, 0, 64}, up, ccBite, 0, 0},
        {"down, centre", {0xE0, 0, 64}, down, ccBite, 0, 0},
        {"up, top", {0xE0, 127, 127}, up, ccBite, 0, 127},
        {"down, top: other direction", {0xE0, 127, 127}, down, ccBite, -1, 0},
        {"down, bottom", {0xE0, 0, 0}, down, ccBite, 0, 128},
        {"down, lsb 63", {0xE0, 63, 0}, down, ccBite, 0, 128},
        {"down, lsb 64", {0xE0, 64, 0}, down, ccBite, 0, 127},
        {"up, just above centre", {0xE0, 64, 64}, up, ccBite, 0, 1},
        {"up, just below centre", {0xE0, 127, 63}, up, ccBite, -1, 0},
        {"up, bottom", {0xE0, 0, 0}, up, ccBite, -1, 0},
        {"both: msb", {0xE0, 127, 100}, both, ccBite, 0, 100},
        {"both: msb 0", {0xE0, 0, 0}, both, ccBite, 0, 0},
        {"bend on channel 10", {0xE9, 0, 96}, ccBreath, bendCh9, 1, 64},
        {"bend on the wrong channel", {0xE8, 0, 96}, ccBreath, bendCh9, -1, 0},
        // The first sensor that matches takes the message even when its reading is dropped.
        {"sensor 0 takes a bend the other way", {0xE0, 0, 0}, up, down, -1, 0},
    };
    for (const auto& c : cases) {
        const MonitorReading reading = Classify(c.bytes, c.breath, c.bite);
        EXPECT_EQ(c.sensor, reading.sensor) << c.what;
        // With sensor -1 the value has no meaning, so the 0 in those rows is only a filler.
        if (c.sensor >= 0) {
            EXPECT_EQ(c.value, reading.value) << c.what;
        }
    }
}

TEST(ClassifyMidiInput, EmptyMessageIsNoReading)
{
    const MonitorRouting routing[SENSOR_COUNT] = {Route(0, MSG_CONTROL_CHANGE, 2),
                                                  Route(0, MSG_AFTERTOUCH)};
    EXPECT_EQ(-1, ClassifyMidiInput(nullptr, 0, routing).sensor);
    // Sensor 1 listens for exactly this status, yet a length of 0 means the byte must not be
    // looked at, just as the null pointer before it must not be read.
    const unsigned char byte = 0xD0;
    EXPECT_EQ(-1, ClassifyMidiInput(&byte, 0, routing).sensor);
}

namespace {
// Wrapping the array in a struct allows a table to be returned by value and held by reference in
// the cases.
struct Table
{
    int x[CURVE_POINTS];
};

// Calls f once for each point, in rising order from 0, so every element is set before the table is
// returned.
template <class F> Table MakeTable(F f)
{
    Table t;
    for (int n = 0; n < CURVE_POINTS; ++n)
        t.x[n] = f(n);
    return t;
}
} // namespace

TEST(LocateReading, PointFractionAndHideTime)
{
    // Where a value equals a point inside the curve, the step that ends there wins: 64 is given as
    // point 63 with fraction 1, not point 64 with fraction 0.
    const Table linear = MakeTable([](int n) { return n; });
    // Flat at 10 up to point 20, rising by one per point, flat at 100 from point 110.
    const Table flatEnds = MakeTable([](int n) { return n <= 20 ? 10 : n >= 110 ? 100 : n - 10; });
    // Rises by two per point, so odd values fall between points: 5 lies halfway from 4 at point 2
    // to 6 at point 3.
    const Table steep = MakeTable([](int n) { return n * 2 > 127 ? 127 : n * 2; });
    const Table thirds = MakeTable([](int n) { return n * 3 > 127 ? 127 : n * 3; });
    const Table falling = MakeTable([](int n) { return 127 - n; });
    const Table fallingSteep = MakeTable([](int n) { return 127 - 2 * n < 0 ? 0 : 127 - 2 * n; });
    // With no slope to search, a value at or below 50 goes to the first point and one above it to
    // the last.
    const Table flat = MakeTable([](int) { return 50; });
    const struct
    {
        const char* what;
        const Table& table;
        unsigned value;
        // Index of the point where the step holding the value begins. At an end of the curve it is
        // the point of the flat run next to the slope: for flatEnds, 20 for the low run and 110
        // for the high one.
        int point;
        float fraction;
        // 400 for a value at or beyond an end of the table's output range, 800 for one strictly
        // inside it.
        int hideAfterMs;
    } cases[] = {
        {"linear, bottom", linear, 0, 0, 0.0f, 400},
        {"linear, top", linear, 127, 127, 0.0f, 400},
        {"linear, above the top", linear, 128, 127, 0.0f, 400},
        {"linear, inside lands on the step's end", linear, 64, 63, 1.0f, 800},
        {"flat ends, low run", flatEnds, 10, 20, 0.0f, 400},
        {"flat ends, below the low run", flatEnds, 3, 20, 0.0f, 400},
        {"flat ends, high end", flatEnds, 100, 110, 0.0f, 400},
        {"flat ends, just below the high end", flatEnds, 99, 108, 1.0f, 800},
        {"flat ends, just above the low run", flatEnds, 11, 20, 1.0f, 800},
        {"steep, between points", steep, 5, 2, 0.5f, 800},
        {"steep, top", steep, 127, 64, 0.0f, 400},
        {"steep, just below the top", steep, 126, 62, 1.0f, 800},
        {"thirds, a third of a step", thirds, 1, 0, static_cast<float>(1.0 / 3.0), 800},
        {"thirds, two thirds", thirds, 2, 0, static_cast<float>(2.0 / 3.0), 800},
        {"thirds, last partial step", thirds, 127, 43, 0.0f, 400},
        {"thirds, inside the last step", thirds, 126, 41, 1.0f, 800},
        {"falling, lowest output", falling, 0, 127, 0.0f, 400},
        {"falling, highest output", falling, 127, 0, 0.0f, 400},
        {"falling, above the highest", falling, 200, 0, 0.0f, 400},
        {"falling, inside", falling, 100, 26, 1.0f, 800},
        {"falling steep, between points", fallingSteep, 124, 1, 0.5f, 800},
        {"falling steep, low end", fallingSteep, 0, 64, 0.0f, 400},
        {"flat, at the value", flat, 50, 0, 0.0f, 400},
        {"flat, below", flat, 0, 0, 0.0f, 400},
        {"flat, above", flat, 51, 127, 0.0f, 400},
    };
    for (const auto& c : cases) {
        const MarkerLocation location = LocateReading(c.table.x, c.value);
        EXPECT_EQ(c.point, location.point) << c.what;
        // Thirds have no exact float form, so the comparison allows a few units in the last place.
        EXPECT_FLOAT_EQ(c.fraction, location.fraction) << c.what;
        EXPECT_EQ(c.hideAfterMs, location.hideAfterMs) << c.what;
    }
}

// Every value against rising and falling tables with flat runs and plateaus in the middle: the
// marker always lands inside the curve, between the two points the value lies between.
TEST(LocateReading, StaysInsideTheCurveForEveryValue)
{
    // The jumps leave wide gaps in the output: 20 occurs at no point and has to land halfway
    // between point 29 (0) and point 30 (40).
    const Table plateaus = MakeTable([](int n) {
        return n < 30 ? 0 : n < 60 ? 40 : n < 90 ? 80 : 127;
    });
    const Table fallingPlateaus = MakeTable([](int n) {
        return n < 30 ? 127 : n < 60 ? 80 : n < 90 ? 40 : 0;
    });
    for (const Table* table : {&plateaus, &fallingPlateaus}) {
        // Runs past 127 because a downward bend can read 128, and larger values must stay on the
        // curve too.
        for (unsigned v = 0; v <= 140; ++v) {
            const MarkerLocation location = LocateReading(table->x, v);
            ASSERT_GE(location.point, 0);
            ASSERT_LT(location.point, CURVE_POINTS);
            ASSERT_GE(location.fraction, 0.0f) << v;
            ASSERT_LE(location.fraction, 1.0f) << v;
            // Only a marker inside the range can be checked by interpolation; at an end the value
            // may lie outside the table, as 140 does.
            if (location.hideAfterMs == 800) {
                // Has to stop the test before point + 1 is read below, which would otherwise run
                // past the array.
                ASSERT_LT(location.point, CURVE_POINTS - 1);
                const double a = table->x[location.point];
                const double b = table->x[location.point + 1];
                // The same formula serves the falling table, where b - a is negative: 100 between
                // 127 and 80 needs a fraction of 27/47.
                EXPECT_NEAR(v, a + location.fraction * (b - a), 1e-4) << v;
            }
        }
    }
}
