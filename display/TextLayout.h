// A page's words grouped by where they stand: lines of words side by side, blocks of lines
// one under another (a column, a paragraph, a table's column), and the blocks in reading order.
// The rows of a reference card (words, and far from them a key set flush right) are lines.
// Selecting with the mouse follows it, so a drag down one column stays in that column.
#pragma once

#include "display/TextSearch.h"

#include <QPointF>

#include <vector>

namespace kelvaro {

// Which way the lines run on the page as written: 0 from left to right, 1 down the page, 2
// from right to left (upside down), 3 up the page.
int TextDirection(const TextPage& page);

// Boxes are in the page's reading frame: along the line is u, from line to line v.
struct LayoutBox {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float thick() const { return v1 - v0; }
};

struct LayoutWord {
    int first = 0, last = 0; // its characters
    LayoutBox box;
};

struct LayoutLine {
    std::vector<int> words; // along the line
    LayoutBox box;
};

struct LayoutBlock {
    std::vector<LayoutLine> lines; // from the first down
    LayoutBox box;
};

struct TextLayout {
    int direction = 0;
    std::vector<LayoutWord> words;
    std::vector<LayoutBlock> blocks; // in reading order
};

// Words on one line further apart than this many times their height stand in different
// blocks (a gutter between columns, a table's columns); lines further apart than this many
// times their height begin another block.
inline constexpr float kWordGap = 1.0f;
inline constexpr float kLineGap = 1.0f;

TextLayout LayOut(const TextPage& page);

// The point (in points of the page as written) in the layout's frame.
QPointF ToFrame(const TextLayout& layout, QPointF p);

struct TextSelection {
    std::vector<TextHit> spans; // in reading order; characters side by side in the text make one
    int lines = 0;              // lines of blocks it takes words of
};

// What a drag from `from` to `to` (points of the page as written) selects: in each block it
// passes over, the lines it passes, in reading order; in the blocks of its ends, from the word
// under (or nearest) the end. A block the drag's rectangle does not meet gives nothing.
TextSelection SelectBetween(const TextLayout& layout, const TextPage& page, int pageNumber, QPointF from, QPointF to);

// Every line of every block, in reading order.
TextSelection SelectAll(const TextLayout& layout, const TextPage& page, int pageNumber);

} // namespace kelvaro
