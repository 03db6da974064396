#include "display/Turn.h"

#include <algorithm>
#include <cstring>

namespace kelvaro {

namespace {
constexpr int kMargin = kPageMargin;
// Pixels are walked in square tiles, so the column side of a quarter turn stays in the cache.
constexpr int kTile = 64;
} // namespace

void TurnPage(WorkBitmap& from, WorkBitmap& to, int quarterTurns, std::uint16_t paper)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const int w = std::max(0, from.width() - kMargin);
    const int h = std::max(0, from.height() - kMargin);
    const bool across = turns % 2 == 1;
    const int tw = across ? h : w;
    const int th = across ? w : h;
    to.resize(tw + kMargin, th + kMargin);
    to.fill(paper);
    if (turns == 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(to.row(y), from.row(y), std::size_t(w) * 2);
        return;
    }
    if (turns == 2) {
        for (int y = 0; y < h; ++y) {
            const std::uint16_t* src = from.row(h - 1 - y);
            std::uint16_t* dst = to.row(y);
            for (int x = 0; x < w; ++x)
                dst[x] = src[w - 1 - x];
        }
        return;
    }
    // Target pixel (x, y): clockwise it comes from (y, h - 1 - x), the other way from (w - 1 - y, x).
    for (int ty = 0; ty < th; ty += kTile)
        for (int tx = 0; tx < tw; tx += kTile)
            for (int y = ty; y < std::min(th, ty + kTile); ++y) {
                std::uint16_t* dst = to.row(y);
                for (int x = tx; x < std::min(tw, tx + kTile); ++x)
                    dst[x] = turns == 1 ? from.row(h - 1 - x)[y] : from.row(x)[w - 1 - y];
            }
}

QRect TurnRect(const QRect& r, int width, int height, int quarterTurns)
{
    const QRect& c = r;
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: // (x, y) goes to (height - 1 - y, x)
        return QRect(height - c.top() - c.height(), c.left(), c.height(), c.width());
    case 2:
        return QRect(width - c.left() - c.width(), height - c.top() - c.height(), c.width(), c.height());
    case 3: // (x, y) goes to (y, width - 1 - x)
        return QRect(c.top(), width - c.left() - c.width(), c.height(), c.width());
    default:
        return c;
    }
}

} // namespace kelvaro
