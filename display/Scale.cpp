/*
 * Turns device pixels into logical sizes and fits a window into a screen's free area; ratios and
 * scales that are zero, negative or not finite count as 1.
 */
#include "display/Scale.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

QSize ShownSize(QSize pixels, double ratio)
{
    if (!(ratio > 0) || !std::isfinite(ratio))
        ratio = 1;
    // A hair below whole for ratios such as 1.1 whose products are not exact.
    const auto side = [ratio](int v) { return v <= 0 ? 0 : int(std::ceil(v / ratio - 1e-9)); };
    return {side(pixels.width()), side(pixels.height())};
}

int ShownPixels(int filePixels, double scale)
{
    if (!(scale > 0) || !std::isfinite(scale) || scale == 1)
        return filePixels;
    return int(std::lround(filePixels / scale));
}

QRect FitWindow(QRect wanted, QRect screen)
{
    if (screen.isEmpty())
        return wanted;
    // Bounding the size first means that a frame pushed back from one edge cannot cross the
    // opposite one: 1200 wide on a 1000 wide screen becomes 1000.
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(screen.size()));
    if (fitted.right() > screen.right())
        fitted.moveRight(screen.right());
    if (fitted.bottom() > screen.bottom())
        fitted.moveBottom(screen.bottom());
    if (fitted.left() < screen.left())
        fitted.moveLeft(screen.left());
    if (fitted.top() < screen.top())
        fitted.moveTop(screen.top());
    return fitted;
}

} // namespace kelvaro
