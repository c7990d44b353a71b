#include "model/ReadingHistory.h"

#include <algorithm>

ReadingHistory::ReadingHistory(Duration spanKept, std::size_t capacityKept)
    : span(spanKept > Duration::zero() ? spanKept : Duration(DEFAULT_SPAN)),
      capacity(std::max<std::size_t>(capacityKept, 2))
{
}

void ReadingHistory::Push(int sensor, int value, TimePoint when)
{
    Ring& ring = rings[sensor];
    const std::size_t size = ring.items.size();
    if (size > 0)
        when = std::max(when, ring.at(size - 1).when);
    if (size < capacity) {
        // The ring is in order while it fills: first stays 0.
        ring.items.push_back({when, value});
    } else {
        ring.items[ring.first] = {when, value};
        ring.first = (ring.first + 1) % size;
    }
}

void ReadingHistory::Add(int sensor, int value, TimePoint when)
{
    if (sensor < 0 || sensor >= SENSOR_COUNT || value < 0)
        return;
    Push(sensor, value, when);
}

void ReadingHistory::End(TimePoint when)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Ring& ring = rings[s];
        if (!ring.items.empty() && ring.at(ring.items.size() - 1).value != NO_VALUE)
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
    return sensor >= 0 && sensor < SENSOR_COUNT ? rings[sensor].items.size() : 0;
}

std::vector<ReadingHistory::Point> ReadingHistory::Window(int sensor, TimePoint now) const
{
    std::vector<Point> points;
    if (sensor < 0 || sensor >= SENSOR_COUNT || rings[sensor].items.empty())
        return points;
    const Ring& ring = rings[sensor];
    const std::size_t size = ring.items.size();
    const Reading& last = ring.at(size - 1);
    now = std::max(now, last.when);
    const TimePoint left = now - span;

    // The first item inside the window; the one before it gives the value at the left edge.
    std::size_t lo = 0;
    std::size_t hi = size;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ring.at(mid).when <= left)
            lo = mid + 1;
        else
            hi = mid;
    }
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
        if (!ring.items.empty() && ring.at(ring.items.size() - 1).when > now - span)
            return true;
    return false;
}
