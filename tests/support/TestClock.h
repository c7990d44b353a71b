// A monitor clock that moves only when a test moves it, so that rules about time ("about a
// second", "ten seconds") are tested without waiting. Safe to read from any thread.
#pragma once

#include "session/Monitor.h"

#include <atomic>
#include <chrono>

class TestClock : public MonitorClock
{
public:
    TimePoint Now() const override { return TimePoint(Duration(ticks.load())); }
    void Advance(std::chrono::nanoseconds by) { ticks += Duration(by).count(); }

private:
    using Duration = TimePoint::duration;
    // Far from zero, so that a time before "now" is never before the clock's epoch.
    std::atomic<Duration::rep> ticks{Duration(std::chrono::hours(1)).count()};
};
