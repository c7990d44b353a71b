/*
 * Derives every wait and age from the last send's time and its carry's end, both read against the
 * injected clock and meaningless until Sent has set sentOnce.
 */
#include "session/UploadPacer.h"

#include <algorithm>

namespace {
// Rounded up: a timer started with the result must not fire before the time has come.
std::chrono::milliseconds CeilMs(std::chrono::steady_clock::duration d)
{
    if (d <= d.zero())
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}
} // namespace

UploadPacer::UploadPacer(Clock clock) : clock(std::move(clock)) {}

std::chrono::milliseconds UploadPacer::Wait() const
{
    if (!sentOnce)
        return std::chrono::milliseconds(0);
    // The later limit wins: with a carry of 130 ms, a call 40 ms after the send gives 90, not 60.
    const TimePoint earliest = std::max(lastSent + UPLOAD_PACE, carried);
    return CeilMs(earliest - clock());
}

void UploadPacer::Sent(std::chrono::milliseconds carry)
{
    lastSent = clock();
    // A negative carry counts as none, so carried never precedes lastSent.
    carried = lastSent + std::max(carry, std::chrono::milliseconds(0));
    sentOnce = true;
}

std::chrono::milliseconds UploadPacer::CarryLeft() const
{
    if (!sentOnce)
        return std::chrono::milliseconds(0);
    return CeilMs(carried - clock());
}

std::chrono::milliseconds UploadPacer::SinceLastSend() const
{
    // Only fit for comparing: adding to it would overflow.
    if (!sentOnce)
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock() - lastSent);
}
