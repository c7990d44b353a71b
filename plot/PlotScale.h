// Scale arithmetic of the response plot: grid steps, automatic ranges, conversion between data
// values and pixels, and grid line positions. Plain single-precision arithmetic, no toolkit, so
// every number the plot draws can be checked without a display.
#pragma once

#include <vector>

namespace PlotScale {

// Minimum distance in pixels between neighbouring grid lines.
constexpr int GRID_GAP_X = 30;
constexpr int GRID_GAP_Y = 10;

// A grid step for `range` data units over `pixels` pixels whose lines lie at least `minGap` pixels
// apart: the smallest multiple of `preferredStep` when that is above 0, otherwise the first of
// 1, 2, 5 times a power of ten, starting two decades below the range. A pixel count of 0 or less
// counts as 100, a range of 0 or less as 1, a non-finite preferred step as none. Returns 0 when
// no step can be found (a non-finite range).
float NiceStep(float range, float preferredStep, int pixels, int minGap);

// Whether min..max can be an axis range: finite, max above min and, on a logarithmic axis, min
// above 0.
bool RangeAcceptable(float min, float max, bool logarithmic);

struct Range
{
    float min;
    float max;
};

// The range that fits `values` to whole grid steps (linear) or to decade multiples (logarithmic).
// Values a logarithmic axis cannot show (0 or less) and NaNs are left out. With `extend` the
// current range takes part, so the result can only widen it; a current range that is not
// acceptable for the axis is not used. Returns false when no value takes part.
bool AutoRange(const float* values, int count, bool logarithmic, bool extend, float currentMin,
               float currentMax, float preferredStep, int pixels, int minGap, Range& result);

// Where the plot area lies in the window and which data it shows.
struct Geometry
{
    float xMin = 0;
    float xMax = 1;
    float yMin = 0;
    float yMax = 1;
    bool logX = false;
    bool logY = false;
    int marginX = 0;
    int marginY = 0;
    int plotWidth = 0;
    int plotHeight = 0;
};

struct PixelPoint
{
    int x;
    int y;
    bool ok; // false when a logarithmic axis met a value of 0 or less
};

struct DataPoint
{
    float x;
    float y;
    bool inside; // the pixel lies in the plot area, its frame included
};

// Window pixel of a data point; both coordinates truncated towards zero.
PixelPoint ToPixel(const Geometry& geometry, float x, float y);
// Data point at a window pixel.
DataPoint FromPixel(const Geometry& geometry, int px, int py);

struct GridLine
{
    int offset; // pixels from the plot area's left edge (vertical lines) or top edge (horizontal)
    bool major; // linear lines and each decade's first logarithmic line; the others are minor
};

// Vertical grid lines for the range min..max over a plot area `plotWidth` pixels wide, at most
// GRID_GAP_X pixels apart, left to right; only those with 0 <= offset <= plotWidth. A
// logarithmic axis has lines at 1..9 times each power of ten, and none unless min > 0.
std::vector<GridLine> VerticalGridLines(float min, float max, float preferredStep, bool logarithmic,
                                        int plotWidth);
// Horizontal grid lines likewise, offsets from the top (the maximum is at the top), GRID_GAP_Y.
std::vector<GridLine> HorizontalGridLines(float min, float max, float preferredStep,
                                          bool logarithmic, int plotHeight);

// A rectangle of pixels: x, y its top left corner.
struct Box
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
struct Pixel
{
    int x;
    int y;
};

// Whether the line from a to b, widened by `clearance` pixels on each side, touches `box`.
bool LineTouchesBox(Pixel a, Pixel b, int clearance, const Box& box);

// Where a label of `width` by `height` pixels goes beside a marker centred at `centre` whose
// circle reaches `reach` pixels: inside `area`, clear of the circle, of every line of `curves`
// (polylines, each widened by `clearance`) and of every box of `avoid`. Beside the marker where
// it can (right of and above it, then left and above, right and below, left and below), otherwise
// the free place nearest to the marker. Returns false, and leaves `place` alone, when no place is
// free.
bool PlaceLabel(Pixel centre, int reach, int width, int height, const Box& area,
                const std::vector<std::vector<Pixel>>& curves, int clearance,
                const std::vector<Box>& avoid, Box& place);

// Truncates towards zero; NaN becomes 0 and values beyond a million pixels are held there, so a
// far-off point never overflows an int or the drawing back end.
int TruncatePixel(float value);

} // namespace PlotScale
