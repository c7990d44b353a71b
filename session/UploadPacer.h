// When the window's uploads go. A change after a quiet spell goes at once; changes that follow
// within a burst go at a steady pace: one upload at a time, the next (with the newest settings,
// since an upload always sends what the window shows when it goes) no sooner than UPLOAD_PACE
// after the one before, and never while what that one sent is still on its way to the
// controller. So a held key or a drag is heard while it moves, and the last state is always sent.
#pragma once

#include <chrono>
#include <functional>

// The shortest time between two uploads of a burst.
constexpr std::chrono::milliseconds UPLOAD_PACE{100};

class UploadPacer
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Tests and benchmarks give a clock of their own.
    using Clock = std::function<TimePoint()>;

    explicit UploadPacer(Clock clock = &std::chrono::steady_clock::now);

    TimePoint Now() const { return clock(); }
    // How long from now until the next upload may go; zero when it may go at once.
    std::chrono::milliseconds Wait() const;
    // Something was sent now; it is on its way to the controller for `carry` more (the MIDI
    // server's periods that take it there).
    void Sent(std::chrono::milliseconds carry);
    // How long what was sent last is still on its way; zero once it has arrived.
    std::chrono::milliseconds CarryLeft() const;
    // How long ago the last send was; nothing sent yet counts as long ago.
    std::chrono::milliseconds SinceLastSend() const;

    void SetClock(Clock replacement) { clock = std::move(replacement); }

private:
    Clock clock;
    bool sentOnce = false;
    TimePoint lastSent{};
    TimePoint carried{};
};
