/*
 * Arithmetic on resolutions, page sizes and places, with no state kept between calls. Page widths
 * are multiplied in 64 bits before they are divided, so a fraction is lost only at the end.
 */
#include "display/Zoom.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

int NextResolution(const QList<int>& list, int dpi)
{
    // While best equals dpi nothing has been found yet, so the list may be in any order.
    int best = dpi;
    for (int r : list)
        if (r > dpi && (best == dpi || r < best))
            best = r;
    return best;
}

int PreviousResolution(const QList<int>& list, int dpi)
{
    int best = dpi;
    for (int r : list)
        if (r < dpi && (best == dpi || r > best))
            best = r;
    return best;
}

int FitWidthResolution(qint64 pageFileWidth, int dpi, int areaWidth)
{
    if (pageFileWidth <= 0 || dpi <= 0)
        return dpi;
    // Shown width at r: pageFileWidth * r / dpi pixels rendered, half of them shown.
    const qint64 fit = 2 * qint64(dpi) * std::max(0, areaWidth) / pageFileWidth;
    return int(std::clamp<qint64>(fit, kMinDpi, kMaxDpi));
}

std::pair<qint64, qint64> PageFileSizeAt(qint64 width, qint64 height, int dpi, int newDpi)
{
    if (dpi <= 0)
        return {width, height};
    // Adding half the divisor rounds to the nearest pixel: 825 pixels at 90 taken to 100 give
    // 165090 / 180 = 917, not 916.
    const auto at = [&](qint64 pixels) { return (2 * pixels * newDpi + dpi) / (2 * qint64(dpi)); };
    return {at(width), at(height)};
}

double FractionInto(int into, int extent)
{
    return extent > 0 ? double(into) / extent : 0.0;
}

int PixelsInto(double fraction, int extent)
{
    return int(std::llround(fraction * std::max(0, extent)));
}

} // namespace kelvaro
