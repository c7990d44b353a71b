/*
 * Turns axis ranges and plot sizes into grid steps, fitted ranges, line offsets and pixel
 * positions, and finds room for labels, with free functions that keep no state. NiceStep is the
 * base of the linear axes: AutoRange rounds the ends of the data outwards to multiples of its
 * step, and LinearLines puts lines at such multiples. Data points and grid lines use matching
 * formulas and the same TruncatePixel, so they meet on the same pixels. ToPixel and FromPixel do
 * not check their geometry; its ranges must have passed RangeAcceptable. PlaceLabel works on
 * finished pixel positions and asks LineTouchesBox about each curve segment.
 */
#include "plot/PlotScale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace PlotScale {

namespace {

// Far beyond any window, well inside what int and the drawing back end can hold.
constexpr float PIXEL_LIMIT = 1.0e6f;

// More grid lines than any plot area could show; a guard against degenerate ranges.
constexpr double MAX_GRID_LINES = 100000.0;

bool Finite(float v)
{
    return std::isfinite(v);
}

// Linear grid lines: k × step for k from floor(min / step) to ceil(max / step), placed by
// `offsetOf` and kept when they fall on the plot area.
template <typename OffsetOf>
std::vector<GridLine> LinearLines(float min, float max, float preferredStep, int pixels, int minGap,
                                  OffsetOf offsetOf)
{
    std::vector<GridLine> lines;
    // Past this check max - min is above 0, so offsetOf can divide by it.
    if (!RangeAcceptable(min, max, false) || pixels < 0)
        return lines;
    const float step = NiceStep(max - min, preferredStep, pixels, minGap);
    // Written as a negation so that NaN is refused along with the 0 that NiceStep returns on
    // failure.
    if (!(step > 0) || !Finite(step))
        return lines;
    // The ends are rounded outwards and the surplus is dropped in the loop. For 0..127 with step
    // 20 over 300 pixels, k runs from 0 to 7; 140 falls at pixel 330 and is left out, leaving
    // seven lines.
    const float first = std::floor(min / step);
    const float last = std::ceil(max / step);
    if (!Finite(first) || !Finite(last) || double(last) - double(first) > MAX_GRID_LINES)
        return lines;
    // Counts in double: a float stops advancing at 16777216, where adding 1 is lost to rounding,
    // and the loop would not end.
    for (double k = first; k <= last; ++k) {
        const int offset = offsetOf(float(k) * step);
        // Offsets are already truncated, so a line less than a pixel before the edge counts as 0
        // and is kept.
        if (offset >= 0 && offset <= pixels)
            lines.push_back({offset, true});
    }
    return lines;
}

// Logarithmic grid lines at m × 10^d, m = 1..9, for the decades from floor(log10 min) to
// ceil(log10 max); `offsetOf` (d, m) places them.
template <typename OffsetOf>
std::vector<GridLine> LogLines(float min, float max, int pixels, OffsetOf offsetOf)
{
    std::vector<GridLine> lines;
    if (!RangeAcceptable(min, max, true) || pixels < 0)
        return lines;
    // Whole decades around the range, trimmed by the offset test below: 50..2000 tries 10 to 90000
    // and keeps 50 to 2000.
    const int firstDecade = int(std::floor(std::log10(min)));
    const int lastDecade = int(std::ceil(std::log10(max)));
    for (int d = firstDecade; d <= lastDecade; ++d) {
        for (int m = 1; m <= 9; ++m) {
            const int offset = offsetOf(float(d), float(m));
            if (offset >= 0 && offset <= pixels)
                lines.push_back({offset, m == 1});
        }
    }
    return lines;
}

} // namespace

int TruncatePixel(float value)
{
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    // The limits come before the cast for the same reason.
    if (std::isnan(value))
        return 0;
    if (value > PIXEL_LIMIT)
        value = PIXEL_LIMIT;
    if (value < -PIXEL_LIMIT)
        value = -PIXEL_LIMIT;
    return static_cast<int>(value);
}

float NiceStep(float range, float preferredStep, int pixels, int minGap)
{
    const float p = pixels <= 0 ? 100.0f : float(pixels);
    const float r = range > 0 ? range : 1.0f;
    const float q = float(minGap);
    if (!Finite(r))
        return 0;

    if (preferredStep > 0 && Finite(preferredStep)) {
        const float s = preferredStep;
        // Whether n preferred steps span at least minGap pixels. With step 8, range 127, 300
        // pixels and gap 30, one step gives 18.9 pixels and two give 37.8, so the result is 16.
        const auto farEnough = [&](std::int64_t n) { return p * s * float(n) / r >= q; };
        // Start near the answer rather than counting up from 0: a tiny preferred step over a
        // huge range would otherwise take for ever.
        const double estimate = std::ceil(double(q) * double(r) / (double(p) * double(s)));
        // Beyond a million steps the estimate is used uncorrected, which also keeps huge values
        // out of the integer conversion.
        if (estimate > 1.0e6)
            return float(estimate * double(s));
        std::int64_t n = estimate > 0 ? std::int64_t(estimate) : 0;
        // The estimate is computed in double but the test in float, so the two can differ by
        // rounding. These loops settle on the smallest n that passes the test. A minGap of 0
        // leaves n at 0 and returns a step of 0, which the callers here refuse.
        while (n > 0 && farEnough(n - 1))
            --n;
        while (!farEnough(n))
            ++n;
        return float(n) * s;
    }

    static const float multipliers[] = {1.0f, 2.0f, 5.0f};
    // For range 127 this starts at 1; over 300 pixels with gap 30 it passes 1, 2, 5 and 10 (23.6
    // pixels) and stops at 20 (47.2 pixels).
    float decade = std::pow(10.0f, std::floor(std::log10(r)) - 2.0f);
    // Float decades run out long before 100; the bound only stops a runaway loop.
    for (int i = 0; i < 100 && Finite(decade); ++i, decade *= 10.0f) {
        for (const float m : multipliers) {
            const float t = decade * m;
            if (p * t / r >= q)
                return t;
        }
    }
    return 0;
}

bool RangeAcceptable(float min, float max, bool logarithmic)
{
    if (!Finite(min) || !Finite(max) || !(max > min))
        return false;
    return !logarithmic || min > 0;
}

bool AutoRange(const float* values, int count, bool logarithmic, bool extend, float currentMin,
               float currentMax, float preferredStep, int pixels, int minGap, Range& result)
{
    // Starts with lo above hi, which still holds after the loop if no value took part.
    float lo = FLT_MAX;
    float hi = -FLT_MAX;
    if (extend && RangeAcceptable(currentMin, currentMax, logarithmic)) {
        lo = currentMin;
        hi = currentMax;
    }
    // A null array skips the loop; with `extend`, an acceptable current range alone can still give
    // a result.
    for (int i = 0; values && i < count; ++i) {
        const float v = values[i];
        if (std::isnan(v) || (logarithmic && v <= 0))
            continue;
        if (v > hi)
            hi = v;
        if (v < lo)
            lo = v;
    }
    if (lo > hi)
        return false;

    if (!logarithmic) {
        const float step = NiceStep(hi - lo, preferredStep, pixels, minGap);
        // An infinite value in the data makes the difference infinite and the step 0, so `result`
        // stays untouched.
        if (!(step > 0) || !Finite(step))
            return false;
        // With step 10, data 3..97 becomes 0..100. Equal values that lie on a step, such as 20
        // alone, give min equal to max and still return true, so the caller has to pass the result
        // through RangeAcceptable.
        result.min = step * std::floor(lo / step);
        result.max = step * std::ceil(hi / step);
        return true;
    }
    const float lower = std::pow(10.0f, std::floor(std::log10(lo)));
    const float upper = std::pow(10.0f, std::ceil(std::log10(hi)));
    // The minimum goes down to a whole multiple of its decade, while the maximum is the next
    // decade divided by a whole number: 35..400 becomes 30..500, the 500 being 1000 / 2.
    result.min = lower * std::floor(lo / lower);
    result.max = upper / std::floor(upper / hi);
    return true;
}

// A logarithmic axis places by ratio: on 1..1000 over 300 pixels, 10 lies at 100. When a
// coordinate cannot be shown, `ok` is false and that coordinate holds just the margin.
PixelPoint ToPixel(const Geometry& g, float x, float y)
{
    PixelPoint p{0, 0, true};
    if (!g.logX)
        p.x = TruncatePixel((x - g.xMin) / (g.xMax - g.xMin) * float(g.plotWidth));
    else if (x > 0)
        p.x = TruncatePixel(std::log10(x / g.xMin) / std::log10(g.xMax / g.xMin) *
                            float(g.plotWidth));
    else
        p.ok = false;

    if (!g.logY)
        p.y = TruncatePixel((g.yMax - y) / (g.yMax - g.yMin) * float(g.plotHeight));
    else if (y > 0)
        p.y = TruncatePixel(std::log10(g.yMax / y) / std::log10(g.yMax / g.yMin) *
                            float(g.plotHeight));
    else
        p.ok = false;

    // Added after truncation, as for the grid lines, whose offsets also count from the plot area's
    // edge. Truncating the sum instead could put a point beside its line.
    p.x += g.marginX;
    p.y += g.marginY;
    return p;
}

// The inverse of ToPixel up to truncation: on a logarithmic 1..1000 axis, 100 of 300 pixels gives
// 1000^(1/3) = 10. Pixels outside the plot area are extrapolated, so x and y are set even when
// `inside` is false.
DataPoint FromPixel(const Geometry& g, int px, int py)
{
    DataPoint d{};
    const float dx = float(px - g.marginX);
    const float dy = float(py - g.marginY);
    if (!g.logX)
        d.x = g.xMin + ((g.xMax - g.xMin) / float(g.plotWidth)) * dx;
    else
        d.x = g.xMin * std::pow(g.xMax / g.xMin, dx / float(g.plotWidth));
    if (!g.logY)
        d.y = g.yMax - ((g.yMax - g.yMin) / float(g.plotHeight)) * dy;
    else
        d.y = g.yMax * std::pow(g.yMax / g.yMin, -dy / float(g.plotHeight));
    d.inside = g.marginX <= px && px <= g.marginX + g.plotWidth && g.marginY <= py &&
               py <= g.marginY + g.plotHeight;
    return d;
}

std::vector<GridLine> VerticalGridLines(float min, float max, float preferredStep, bool logarithmic,
                                        int plotWidth)
{
    const float width = float(plotWidth);
    if (!logarithmic)
        return LinearLines(min, max, preferredStep, plotWidth, GRID_GAP_X, [&](float value) {
            return TruncatePixel((value - min) / (max - min) * width);
        });
    // May be NaN or infinite for a range that is not acceptable, but LogLines then returns before
    // the lambda uses it.
    const float decades = std::log10(max / min);
    return LogLines(min, max, plotWidth, [&](float d, float m) {
        // Equals log10(m × 10^d / min) without forming 10^d, which can exceed what a float holds
        // in the top decade.
        return TruncatePixel((d - std::log10(min / m)) / decades * width);
    });
}

std::vector<GridLine> HorizontalGridLines(float min, float max, float preferredStep,
                                          bool logarithmic, int plotHeight)
{
    // Offsets count from the top, so the lines come out bottom to top as the values rise.
    const float height = float(plotHeight);
    if (!logarithmic)
        return LinearLines(min, max, preferredStep, plotHeight, GRID_GAP_Y, [&](float value) {
            return TruncatePixel((max - value) / (max - min) * height);
        });
    const float decades = std::log10(max / min);
    return LogLines(min, max, plotHeight, [&](float d, float m) {
        return TruncatePixel((std::log10(max / m) - d) / decades * height);
    });
}

namespace {
bool Overlap(const Box& a, const Box& b)
{
    // Strict comparisons: boxes that only share an edge, such as one ending where the next begins,
    // do not overlap.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

bool Inside(const Box& inner, const Box& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}
} // namespace

bool LineTouchesBox(Pixel a, Pixel b, int clearance, const Box& box)
{
    // The box grown by the clearance, against the segment clipped to it (Liang-Barsky).
    const double left = box.x - clearance;
    const double top = box.y - clearance;
    // The last pixel of the box, not one past it, before the clearance is added.
    const double right = box.x + box.width - 1 + clearance;
    const double bottom = box.y + box.height - 1 + clearance;
    const double dx = double(b.x) - a.x;
    const double dy = double(b.y) - a.y;
    double t0 = 0;
    double t1 = 1;
    // For each edge, p is the movement across it and q the distance to it from a, negative when a
    // lies outside. q / p is where along the segment the edge is crossed: negative p enters and
    // raises t0, positive p leaves and lowers t1. For a 5 by 5 box at (10, 10) with clearance 1,
    // the line from (0, 12) to (20, 12) enters at 0.45 and leaves at 0.75, so it touches.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - left, right - a.x, a.y - top, bottom - a.y};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: outside it the line misses, otherwise the edge sets no limit.
        // When a equals b all four edges come here, which makes it a test of a single point.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

bool PlaceLabel(Pixel centre, int reach, int width, int height, const Box& area,
                const std::vector<std::vector<Pixel>>& curves, int clearance,
                const std::vector<Box>& avoid, Box& place)
{
    if (width <= 0 || height <= 0 || width > area.width || height > area.height)
        return false;
    const Box circle{centre.x - reach, centre.y - reach, 2 * reach + 1, 2 * reach + 1};
    // The box comparisons come first, so the walk over the curve segments runs only for places
    // that pass them.
    const auto free = [&](const Box& box) {
        if (!Inside(box, area) || Overlap(box, circle))
            return false;
        for (const Box& other : avoid)
            if (Overlap(box, other))
                return false;
        // Only segments block a place; a curve of a single point does not.
        for (const std::vector<Pixel>& line : curves)
            for (size_t i = 0; i + 1 < line.size(); ++i)
                if (LineTouchesBox(line[i], line[i + 1], clearance, box))
                    return false;
        return true;
    };

    const int gap = reach + 3;
    const Box beside[] = {
        {centre.x + gap, centre.y - reach - height, width, height},
        {centre.x - gap - width, centre.y - reach - height, width, height},
        {centre.x + gap, centre.y + reach + 1, width, height},
        {centre.x - gap - width, centre.y + reach + 1, width, height},
    };
    for (const Box& box : beside)
        if (free(box)) {
            place = box;
            return true;
        }

    // Every place on a grid of a quarter label wide and half a label high over the area, the
    // nearest to the marker first.
    const int stepX = std::max(1, width / 4);
    const int stepY = std::max(1, height / 2);
    struct Candidate
    {
        long long distance;
        Box box;
    };
    std::vector<Candidate> candidates;
    // Steps count from the area's top left corner, so places flush with the right or bottom edge
    // are tried only when a step lands there.
    for (int y = area.y; y + height <= area.y + area.height; y += stepY)
        for (int x = area.x; x + width <= area.x + area.width; x += stepX) {
            // Measured between the centres of label and marker, and squared, which gives the same
            // order without a root. The squares need long long: 50000 pixels squared exceeds a
            // 32-bit int.
            const long long ex = x + width / 2 - centre.x;
            const long long ey = y + height / 2 - centre.y;
            candidates.push_back({ex * ex + ey * ey, {x, y, width, height}});
        }
    // Stable, so equally distant places keep the order they were built in: upper rows first, then
    // from the left.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    // Sorted before testing, so the costly test stops at the first free place, which is also the
    // nearest.
    for (const Candidate& c : candidates)
        if (free(c.box)) {
            place = c.box;
            return true;
        }
    return false;
}

} // namespace PlotScale
