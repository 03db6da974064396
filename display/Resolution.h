// The resolution pages are rendered at on a screen of a given scale. Needs no Qt: the launcher,
// which starts the interpreter before any of Qt is loaded, must pick the same.
#pragma once

#include <algorithm>
#include <cmath>

namespace kelvaro {

// The resolution a page is rendered (and reduced) at to show at dpi as the user sees it on a
// screen of `ratio` device pixels per logical pixel: one page pixel per device pixel. The
// interpreter gets twice this.
inline int RenderDpi(int dpi, double ratio)
{
    if (!(ratio > 0) || !std::isfinite(ratio))
        ratio = 1;
    return std::max(1, int(std::lround(dpi * ratio)));
}

} // namespace kelvaro
