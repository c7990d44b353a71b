// The history of readings without a display or a clock: every time is given.
#include "model/ReadingHistory.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A flood (10 000 readings a second for twelve seconds) keeps the whole span in bounded memory:
// thinned, not shortened. A single spike and a single dip among the flood still show, and the
// trace ends at the latest reading.
TEST(ReadingHistory, AFloodKeepsTheWholeSpanInBoundedMemory)
{
    ReadingHistory history;
    const auto at = [](int i) { return T0 + std::chrono::microseconds(100 * i); };
    const int count = 120000;
    for (int i = 0; i < count; ++i) {
        int value = 40 + i % 20;
        if (i == 70000)
            value = 127; // at 7 s
        if (i == 90001)
            value = 0; // at 9 s
        history.Add(0, value, at(i));
    }
    const ReadingHistory::TimePoint now = at(count - 1);
    EXPECT_LE(history.Size(0), ReadingHistory::DEFAULT_CAPACITY);
    const std::vector<Point> points = history.Window(0, now);
    ASSERT_GE(points.size(), 3u);
    // The value at the left edge, then readings from the first ten milliseconds of the window.
    EXPECT_EQ(ReadingHistory::Duration(10s), points.front().age);
    EXPECT_GE(points[1].age, 10s - 10ms);
    int highest = 0, lowest = 127;
    for (size_t i = 1; i < points.size(); ++i) {
        EXPECT_LE(points[i].age, points[i - 1].age) << "oldest first, across the ring's wrap";
        highest = std::max(highest, points[i].value);
        lowest = std::min(lowest, points[i].value);
    }
    EXPECT_EQ(127, highest);
    EXPECT_EQ(0, lowest);
    EXPECT_EQ(40 + (count - 1) % 20, points.back().value);

    // An end among the flood is kept, and the readings after it start again.
    history.End(now + 1ms);
    history.Add(0, 33, now + 2ms);
    const std::vector<Point> after = history.Window(0, now + 2ms);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(ReadingHistory::NO_VALUE, after[after.size() - 2].value);
    EXPECT_EQ(33, after.back().value);
}

// Readings slower than the slots keep every one of them.
TEST(ReadingHistory, ReadingsAtAPlayersPaceAreAllKept)
{
    ReadingHistory history;
    for (int i = 0; i < 200; ++i)
        history.Add(1, i % 128, T0 + std::chrono::milliseconds(40 * i));
    EXPECT_EQ(200u, history.Size(1));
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
