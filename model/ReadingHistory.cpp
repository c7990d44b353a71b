/*
 * Keeps one ring of timed readings per sensor and turns it into the points of a trace. Add and End
 * both go through Push, which thins a crowded slot and leaves the writing to Append. Window and
 * Moving read the rings against a time the caller gives, and both rely on Push never letting times
 * run backwards within a ring.
 */
#include "model/ReadingHistory.h"

#include <algorithm>

// The floor of 6 keeps the divisor capacity / 3 - 1 at 1 or more, and a slot lasts at least one
// tick because Push divides by it. With the defaults, 4096 / 3 - 1 = 1364 and 10 s / 1364 is about
// 7.3 ms.
ReadingHistory::ReadingHistory(Duration spanKept, std::size_t capacityKept)
    : span(spanKept > Duration::zero() ? spanKept : Duration(DEFAULT_SPAN)),
      capacity(std::max<std::size_t>(capacityKept, 6)),
      slot(std::max<Duration>(span / Duration::rep(capacity / 3 - 1), Duration(1)))
{
}

void ReadingHistory::Append(Ring& ring, const Reading& reading)
{
    // Places that Push freed by taking readings back are used first, so thinning a full ring costs
    // no older reading.
    if (ring.count < ring.items.size()) {
        ring.at(ring.count) = reading;
        ++ring.count;
    } else if (ring.items.size() < capacity) {
        // The ring is in order while it fills: first stays 0.
        ring.items.push_back(reading);
        ++ring.count;
    } else {
        ring.items[ring.first] = reading;
        ring.first = (ring.first + 1) % ring.items.size();
    }
}

void ReadingHistory::Push(int sensor, int value, TimePoint when)
{
    Ring& ring = rings[size_t(sensor)];
    if (ring.count > 0)
        when = std::max(when, ring.at(ring.count - 1).when);
    const Reading reading{when, value};
    if (value == NO_VALUE) {
        Append(ring, reading);
        return;
    }
    // The readings of this slot so far (an end closes a slot's group).
    const auto slotOf = [this](TimePoint t) { return t.time_since_epoch() / slot; };
    const auto here = slotOf(when);
    std::size_t group = 0;
    while (group < 3 && group < ring.count) {
        const Reading& r = ring.at(ring.count - 1 - group);
        if (r.value == NO_VALUE || slotOf(r.when) != here)
            break;
        ++group;
    }
    if (group < 3) {
        Append(ring, reading);
        return;
    }
    // Three already: keep the lowest and the highest of the slot and the latest, in their order.
    Reading candidates[4] = {ring.at(ring.count - 3), ring.at(ring.count - 2),
                             ring.at(ring.count - 1), reading};
    // Strict comparisons keep the earlier of equal values. After 5, 9, 7 a new 6 leaves 5, 9, 6;
    // four equal readings leave just the first and the latest.
    int low = 0, high = 0;
    for (int i = 1; i < 4; ++i) {
        if (candidates[i].value < candidates[low].value)
            low = i;
        if (candidates[i].value > candidates[high].value)
            high = i;
    }
    ring.count -= 3;
    for (int i = 0; i < 4; ++i)
        if (i == low || i == high || i == 3)
            Append(ring, candidates[i]);
}

void ReadingHistory::Add(int sensor, int value, TimePoint when)
{
    // NO_VALUE is -1, so a negative value let in here could pass for an end.
    if (sensor < 0 || sensor >= SENSOR_COUNT || value < 0)
        return;
    Push(sensor, value, when);
}

void ReadingHistory::End(TimePoint when)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Ring& ring = rings[size_t(s)];
        if (ring.count > 0 && ring.at(ring.count - 1).value != NO_VALUE)
            Push(s, NO_VALUE, when);
    }
}

void ReadingHistory::Clear()
{
    for (Ring& ring : rings)
        ring = Ring();
}

std::size_t ReadingHistory::Size(int sensor) const
{
    return sensor >= 0 && sensor < SENSOR_COUNT ? rings[size_t(sensor)].count : 0;
}

std::vector<ReadingHistory::Point> ReadingHistory::Window(int sensor, TimePoint now) const
{
    std::vector<Point> points;
    if (sensor < 0 || sensor >= SENSOR_COUNT || rings[size_t(sensor)].count == 0)
        return points;
    const Ring& ring = rings[size_t(sensor)];
    const std::size_t size = ring.count;
    const Reading& last = ring.at(size - 1);
    now = std::max(now, last.when);
    const TimePoint left = now - span;

    // The first item inside the window; the one before it gives the value at the left edge.
    std::size_t lo = 0;
    std::size_t hi = size;
    // A reading exactly at `left` counts as before the window and supplies the edge value.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ring.at(mid).when <= left)
            lo = mid + 1;
        else
            hi = mid;
    }
    // For a 10 s span, now at 20 s and readings 40 at 8 s and 60 at 15 s, the points (age, value)
    // are (10 s, 40), (5 s, 60) and (0 s, 60).
    points.reserve(size - lo + 2);
    if (lo > 0 && ring.at(lo - 1).value != NO_VALUE)
        points.push_back({span, ring.at(lo - 1).value});
    for (std::size_t i = lo; i < size; ++i)
        points.push_back({now - ring.at(i).when, ring.at(i).value});
    if (last.value != NO_VALUE && last.when < now)
        points.push_back({Duration::zero(), last.value});
    return points;
}

bool ReadingHistory::Moving(TimePoint now) const
{
    for (const Ring& ring : rings)
        if (ring.count > 0 && ring.at(ring.count - 1).when > now - span)
            return true;
    return false;
}
