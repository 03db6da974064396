// Selecting words on a page by their boxes, and the text a selection copies as.
#pragma once

#include "display/TextSearch.h"

#include <QPoint>
#include <QPointF>
#include <QString>

#include <vector>

namespace kelvaro {

// The point of the page as written, in points from its top left, under the middle of pixel
// `shown` of the page as shown at dpi: turned by quarterTurns from a page of width x height
// pixels (margin not counted).
QPointF PagePoint(QPoint shown, int width, int height, int quarterTurns, int dpi);

// The words (characters between blanks and line ends) from the one at `from` to the one at `to`
// (points of the page as written) in reading order, whichever comes first; off the words, the
// word of the nearest line that is nearest along it counts. Words that follow each other on a line make one span, so
// each span is drawn as one box a line. None when the page has no words.
std::vector<TextHit> WordsBetween(const TextPage& text, int page, QPointF from, QPointF to);

// Every character of the page, as one span; none when the page holds nothing but blanks.
std::vector<TextHit> WholePage(const TextPage& text, int page);

// The characters of the spans as text to paste elsewhere, in reading order. A line end between
// two of them is a line break, and any other gap (blanks, words left out) one space. A word
// hyphenated at a line end is joined and the hyphen dropped, when the line ends in a hyphen
// after a letter (or a soft hyphen) and the next begins with a letter whose case fits: a lower
// case letter, or a capital after a capital. Ligatures are spelt out, the hyphens and the minus
// sign become "-", soft hyphens and zero-width characters go; quotes stay as typeset and case
// is kept. Empty when the spans hold no character but blanks.
QString CopiedText(const TextPage& text, const std::vector<TextHit>& spans);

// The same for spans in the order given (a selection in the reading order of the page's
// blocks): where the next span does not follow on in the text, it starts a line unless it
// stands on the same line further along, when a space parts them.
QString CopiedInOrder(const TextPage& text, const std::vector<TextHit>& spans);

} // namespace kelvaro
