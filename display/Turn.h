// Turning the reduced page by quarter turns, so a landscape page reads left to right. The
// reduction is turned, never converted again, and its greys are copied unchanged.
#pragma once

#include "display/PageLoader.h"

#include <QRect>

namespace kelvaro {

// The white margin the decoder leaves at the right and bottom of a reduced page.
inline constexpr int kPageMargin = 4;

// `from` holds a reduced page as the decoder leaves it: the page, then a white margin 4 pixels
// wide at the right and bottom. `to` gets the page turned clockwise by quarterTurns (any whole
// number; taken modulo 4) with the same margin at its right and bottom.
void TurnPage(WorkBitmap& from, WorkBitmap& to, int quarterTurns, std::uint16_t paper = kWhite);

// Where the pixels of r on a page of width x height (margin not counted) stand once TurnPage
// has turned it.
QRect TurnRect(const QRect& r, int width, int height, int quarterTurns);

} // namespace kelvaro
