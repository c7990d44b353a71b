// Helpers for tests that run real windows.
#pragma once

#include <chrono>
#include <functional>

// Dispatches events, timers included, for the given time.
void PumpFor(std::chrono::milliseconds duration);
// Dispatches events until `done` holds or the time-out passes; returns `done()`.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
