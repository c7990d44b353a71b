// The history of readings without a display or a clock: every time is given.
#include "model/ReadingHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using Point = ReadingHistory::Point;

namespace {

const ReadingHistory::TimePoint T0 = ReadingHistory::TimePoint() + 1000s;

// "age ms:value" per point, oldest first, for readable failures.
std::string Describe(const std::vector<Point>& points)
{
    std::string text;
    for (const Point& p : points) {
        if (!text.empty())
            text += ' ';
        text +=
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(p.age).count()) +
            ":" + std::to_string(p.value);
    }
    return text;
}

} // namespace

// What the window shows at a given moment after a fixed phrase: 40 at 0 s, 90 at 2 s, 60 at 5 s
// (then nothing: a held tone), on a 10-second window.
TEST(ReadingHistory, WindowShowsTheReadingsAndHoldsTheLast)
{
    ReadingHistory history;
    history.Add(0, 40, T0);
    history.Add(0, 90, T0 + 2s);
    history.Add(0, 60, T0 + 5s);

    struct Case
    {
        std::chrono::milliseconds at;
        const char* expected;
    };
    const Case cases[] = {
        // Right after the last reading: every reading, nothing held yet.
        {5000ms, "5000:40 3000:90 0:60"},
        // During the held tone the last reading is drawn up to now.
        {8000ms, "8000:40 6000:90 3000:60 0:60"},
        // The first reading scrolled out: its value holds at the left edge.
        {11000ms, "10000:40 9000:90 6000:60 0:60"},
        // Only the held tone is left: a flat line over the whole window.
        {16000ms, "10000:60 0:60"},
        {60000ms, "10000:60 0:60"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Describe(history.Window(0, T0 + c.at))) << "at " << c.at.count();
    EXPECT_TRUE(history.Window(1, T0 + 6s).empty()) << "the bite sensor has sent nothing";
}

// When the readings end (monitor off, controller gone) nothing is held past that moment, nothing
// is invented for the time without readings, and the picture stops moving once the end has
// scrolled out.
TEST(ReadingHistory, EndedReadingsAreNotHeld)
{
    ReadingHistory history;
    history.Add(0, 70, T0);
    history.Add(1, 30, T0 + 1s);
    history.End(T0 + 4s);
    EXPECT_EQ("6000:70 2000:-1", Describe(history.Window(0, T0 + 6s)));
    EXPECT_EQ("5000:30 2000:-1", Describe(history.Window(1, T0 + 6s)));
    EXPECT_TRUE(history.Moving(T0 + 13s));
    EXPECT_TRUE(history.Window(0, T0 + 14s).empty());
    EXPECT_FALSE(history.Moving(T0 + 14s));

    // A new breath reading starts the breath trace again; the bite's stays ended, and the time
    // between the end and the new reading shows nothing.
    history.Add(0, 10, T0 + 9s);
    EXPECT_EQ("10000:70 7000:-1 2000:10 0:10", Describe(history.Window(0, T0 + 11s)));
    EXPECT_EQ("10000:30 7000:-1", Describe(history.Window(1, T0 + 11s)));
    EXPECT_TRUE(history.Moving(T0 + 18s)) << "the new reading is still in the window";
    // A second end before any new reading does not move the first one.
    history.End(T0 + 30s);
    history.End(T0 + 35s);
    EXPECT_EQ("10000:10 5000:-1", Describe(history.Window(0, T0 + 35s)));
    EXPECT_EQ(4u, history.Size(0));
}

// The picture needs drawing again only while something in it moves: a reading less than a
// window ago. A held tone older than that is a flat line that stays as it is.
TEST(ReadingHistory, MovingOnlyWhileAReadingIsInTheWindow)
{
    ReadingHistory history;
    EXPECT_FALSE(history.Moving(T0));
    history.Add(1, 50, T0);
    struct Case
    {
        std::chrono::milliseconds at;
        bool moving;
    };
    for (const Case& c :
         {Case{0ms, true}, Case{9999ms, true}, Case{10000ms, false}, Case{30000ms, false}})
        EXPECT_EQ(c.moving, history.Moving(T0 + c.at)) << c.at.count();
    EXPECT_EQ(history.Window(1, T0 + 10s).size(), history.Window(1, T0 + 30s).size());
    history.Clear();
    EXPECT_FALSE(history.Moving(T0 + 1s));
    EXPECT_TRUE(history.Window(1, T0 + 1s).empty());
}

// Readings faster than the capacity keeps shorten the span, never grow the memory; the oldest
// go first and the trace starts at the oldest kept (no invented value at the left edge).
TEST(ReadingHistory, MemoryIsBounded)
{
    ReadingHistory history(10s, 8);
    for (int i = 0; i < 1000; ++i)
        history.Add(0, i % 128, T0 + std::chrono::milliseconds(i));
    EXPECT_EQ(8u, history.Size(0));
    const std::vector<Point> points = history.Window(0, T0 + 999ms);
    ASSERT_EQ(8u, points.size());
    EXPECT_EQ(std::chrono::milliseconds(7), points.front().age);
    EXPECT_EQ(992 % 128, points.front().value);
    EXPECT_EQ(999 % 128, points.back().value);
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_LT(points[i].age, points[i - 1].age) << "oldest first, across the ring's wrap";
}

// Times that run backwards (readings stamped on two threads, a caller's "now" taken before the
// last reading) never give a negative age or a trace that runs back; other sensors are ignored.
TEST(ReadingHistory, TimesNeverRunBackwards)
{
    ReadingHistory history;
    history.Add(0, 20, T0 + 3s);
    history.Add(0, 25, T0 + 1s); // stamped earlier, arrived later: counts at 3 s
    history.Add(-1, 99, T0 + 4s);
    history.Add(SENSOR_COUNT, 99, T0 + 4s);
    history.Add(0, ReadingHistory::NO_VALUE, T0 + 4s); // only End ends a trace
    EXPECT_EQ(2u, history.Size(0));
    EXPECT_EQ(0u, history.Size(-1));
    EXPECT_EQ("0:20 0:25", Describe(history.Window(0, T0 + 2s)));
    EXPECT_EQ("1000:20 1000:25 0:25", Describe(history.Window(0, T0 + 4s)));
    EXPECT_TRUE(history.Window(SENSOR_COUNT, T0 + 4s).empty());
    // An end stamped before the last reading ends the readings at that reading.
    history.End(T0);
    EXPECT_EQ("2000:20 2000:25 2000:-1", Describe(history.Window(0, T0 + 5s)));
    EXPECT_FALSE(history.Moving(T0 + 13s));
}
