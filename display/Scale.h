// Pages on screens of any scale: one page pixel per device pixel. The resolution the user picks
// is the page's dots per inch as seen; the interpreter renders at that times the screen's
// device pixel ratio, and the page is drawn unscaled.
#pragma once

#include "display/Resolution.h"

#include <QRect>
#include <QSize>

namespace kelvaro {

// The logical size a picture of `pixels` device pixels covers at `ratio`: partly covered
// logical pixels count, so nothing of the page is cut off.
QSize ShownSize(QSize pixels, double ratio);

// A count of a page file's pixels rendered at `scale` times the chosen resolution: what they come
// to at the chosen one, to be halved by the 2 x 2 reduction as ever by the reader of the count.
int ShownPixels(int filePixels, double scale);

// A window frame `wanted` (position and size, frame included) put on a screen whose free area
// is `screen`: no larger than the area, and moved in where it would hang off it.
QRect FitWindow(QRect wanted, QRect screen);

} // namespace kelvaro
