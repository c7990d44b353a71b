/*
 * The stored size is raised to the minimum, the framed window then picks one area by overlap, and
 * size and position are fitted to that area in turn.
 */
#include "ui/WindowPlacement.h"

#include <algorithm>

namespace {
long Overlap(const ScreenRect& a, int x, int y, int width, int height)
{
    const long w = std::min(a.x + a.width, x + width) - std::max(a.x, x);
    const long h = std::min(a.y + a.height, y + height) - std::max(a.y, y);
    // Both spans must be positive: a window beyond the area's right and bottom edges gives two
    // negatives, whose product would count as overlap.
    return w > 0 && h > 0 ? w * h : 0;
}

// Where a span of `length` starting at `start` lies within [areaStart, areaStart + areaLength):
// moved in as little as it takes; at the area's start when it is longer than the area.
int Clamp(int start, int length, int areaStart, int areaLength)
{
    // In an area from 0 to 1920, start 1800 with length 400 gives 1520; length 2000 gives -80,
    // which the outer max lifts to 0.
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}
} // namespace

WindowPlace KeepOnScreen(const WindowPlace& stored, const WindowPlace& minimum,
                         const FrameExtents& frame, const std::vector<ScreenRect>& areas)
{
    WindowPlace place = stored;
    place.width = std::max(place.width, minimum.width);
    place.height = std::max(place.height, minimum.height);
    if (areas.empty())
        return place;
    const int frameWidth = frame.left + frame.right;
    const int frameHeight = frame.top + frame.bottom;

    const ScreenRect* best = &areas.front();
    long most = 0;
    for (const ScreenRect& area : areas) {
        const long overlap =
            Overlap(area, place.x, place.y, place.width + frameWidth, place.height + frameHeight);
        // Strictly greater, so equal overlaps keep the earlier area.
        if (overlap > most) {
            most = overlap;
            best = &area;
        }
    }
    const ScreenRect& area = *best;
    // Size comes before position, because Clamp needs the final framed length.
    place.width = std::max(minimum.width, std::min(place.width, area.width - frameWidth));
    place.height = std::max(minimum.height, std::min(place.height, area.height - frameHeight));
    place.x = Clamp(place.x, place.width + frameWidth, area.x, area.width);
    place.y = Clamp(place.y, place.height + frameHeight, area.y, area.height);
    return place;
}
