// The readings of the last seconds, per sensor, with the time each arrived: what the history of
// readings draws, and what a terminal tool could print. Plain C++, no clock of its own: every call
// is given its time, so that it can be tested without waiting.
//
// The controller sends a reading only when the value changes, so a held tone is one reading
// followed by silence: the window of a time range ends with the last reading held up to "now",
// until the readings end (monitor mode off, the controller gone), after which nothing is held.
#pragma once

#include "model/Sensors.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

class ReadingHistory
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    // Ten seconds: long enough to see a phrase's attack and decay and what a filter does.
    static constexpr std::chrono::milliseconds DEFAULT_SPAN{10000};
    // Per sensor. The span is cut into slots of span / (capacity / 3 - 1); within a slot no
    // more than three readings are kept (the lowest, the highest and the latest), so the whole
    // span fits at any rate: a flood is thinned, never shortened. 4096 gives slots of about
    // 7 ms, finer than a pixel of the strip.
    static constexpr std::size_t DEFAULT_CAPACITY = 4096;
    explicit ReadingHistory(Duration span = DEFAULT_SPAN, std::size_t capacity = DEFAULT_CAPACITY);

    // A reading of `sensor` (0..SENSOR_COUNT-1) at `when`; ignored for another sensor. A time
    // earlier than the sensor's last reading (two threads stamping in turn) counts as that
    // reading's time, so that the times never run backwards.
    void Add(int sensor, int value, TimePoint when);
    // The readings end at `when` (monitor mode off, the controller gone): nothing is held after
    // it, and nothing is drawn from there until the sensor's next reading.
    void End(TimePoint when);
    void Clear();

    // The value of a point where a trace ends (the readings ended there); the next point starts
    // it again.
    static constexpr int NO_VALUE = -1;
    struct Point
    {
        Duration age; // before "now": 0 is now, span is the window's left edge
        int value;    // or NO_VALUE
    };
    // What to draw of `sensor` for the window (now - span, now], oldest first: the value that
    // held at the window's left edge (when a reading came before it), every reading and end
    // inside, and the last value held up to now unless the readings ended after it. Empty when
    // nothing of the sensor shows in the window. A `now` before the last reading counts as that
    // reading's time.
    std::vector<Point> Window(int sensor, TimePoint now) const;

    // Whether the window drawn at `now` can differ from the one drawn later: true while a
    // reading or the end of the readings lies less than a span before `now`. Once false, the
    // picture stays as it is and nothing needs to be drawn again until the next reading.
    bool Moving(TimePoint now) const;

    // How many readings and ends are kept for `sensor` (at most the capacity).
    std::size_t Size(int sensor) const;
    Duration Span() const { return span; }

private:
    struct Reading
    {
        TimePoint when;
        int value;
    };
    // A ring of at most `capacity` readings and ends, oldest at `first`, `count` of them.
    struct Ring
    {
        std::vector<Reading> items;
        std::size_t first = 0;
        std::size_t count = 0;
        const Reading& at(std::size_t i) const { return items[(first + i) % items.size()]; }
        Reading& at(std::size_t i) { return items[(first + i) % items.size()]; }
    };

    Duration span;
    std::size_t capacity;
    Duration slot;
    std::array<Ring, SENSOR_COUNT> rings;

    void Push(int sensor, int value, TimePoint when);
    void Append(Ring& ring, const Reading& reading);
};
