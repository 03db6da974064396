#include "display/TextLayout.h"

#include "display/TextChars.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace kelvaro {

namespace {

bool PartsWords(char32_t c)
{
    return IsBlank(c) || IsLineEnd(c);
}

LayoutBox Frame(int direction, float x0, float y0, float x1, float y1)
{
    switch (direction) {
    case 1: return {y0, -x1, y1, -x0};
    case 2: return {-x1, -y1, -x0, -y0};
    case 3: return {-y1, x0, -y0, x1};
    default: return {x0, y0, x1, y1};
    }
}

LayoutBox Join(const LayoutBox& a, const LayoutBox& b)
{
    return {std::min(a.u0, b.u0), std::min(a.v0, b.v0), std::max(a.u1, b.u1), std::max(a.v1, b.v1)};
}

bool OverlapAlong(const LayoutBox& a, const LayoutBox& b)
{
    return a.u0 < b.u1 && b.u0 < a.u1;
}

bool OverlapAcross(float v0, float v1, const LayoutBox& b)
{
    return v0 <= b.v1 && b.v0 <= v1;
}

float Centre(const LayoutBox& b)
{
    return (b.v0 + b.v1) / 2;
}

// Distance from p to the box along and across the lines.
std::pair<float, float> Distance(const LayoutBox& b, QPointF p)
{
    const float u = float(p.x()), v = float(p.y());
    return {std::max({b.u0 - u, 0.0f, u - b.u1}), std::max({b.v0 - v, 0.0f, v - b.v1})};
}

// Lines of words side by side: words whose middles are level, split where a gap is wider
// than the words are high.
std::vector<LayoutLine> Lines(const std::vector<LayoutWord>& words)
{
    std::vector<int> order(words.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return Centre(words[std::size_t(a)].box) < Centre(words[std::size_t(b)].box);
    });
    struct Row {
        float centre, thick;
        std::vector<int> words;
    };
    std::vector<Row> rows;
    for (const int w : order) {
        const LayoutBox& b = words[std::size_t(w)].box;
        Row* into = nullptr;
        for (auto r = rows.rbegin(); r != rows.rend() && r->centre >= Centre(b) - 2 * std::max(r->thick, b.thick()); ++r)
            if (std::fabs(r->centre - Centre(b)) <= 0.4f * std::max(r->thick, b.thick())) {
                into = &*r;
                break;
            }
        if (into)
            into->words.push_back(w);
        else
            rows.push_back({Centre(b), b.thick(), {w}});
    }
    std::vector<LayoutLine> lines;
    for (Row& r : rows) {
        std::stable_sort(r.words.begin(), r.words.end(),
                         [&](int a, int b) { return words[std::size_t(a)].box.u0 < words[std::size_t(b)].box.u0; });
        LayoutLine line;
        for (const int w : r.words) {
            const LayoutBox& b = words[std::size_t(w)].box;
            if (!line.words.empty()) {
                const LayoutBox& before = words[std::size_t(line.words.back())].box;
                if (b.u0 - before.u1 > kWordGap * std::max(b.thick(), before.thick())) {
                    lines.push_back(std::move(line));
                    line = LayoutLine();
                }
            }
            line.box = line.words.empty() ? b : Join(line.box, b);
            line.words.push_back(w);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Whether b may go on under a in one block: close below it, overlapping along, of a size.
bool Follows(const LayoutBox& a, const LayoutBox& b)
{
    const float thick = std::max(a.thick(), b.thick());
    const float gap = b.v0 - a.v1;
    const float ratio = thick / std::max(0.01f, std::min(a.thick(), b.thick()));
    return OverlapAlong(a, b) && gap >= -0.5f * thick && gap <= kLineGap * thick && ratio <= 1.6f;
}

// Blocks of lines one under the next, close and overlapping along. A line that could go on
// two blocks begins one of its own, as does each of the lines under a line over two (a heading
// over two columns).
std::vector<LayoutBlock> Blocks(std::vector<LayoutLine> lines)
{
    std::stable_sort(lines.begin(), lines.end(), [](const LayoutLine& a, const LayoutLine& b) {
        return std::tie(a.box.v0, a.box.u0) < std::tie(b.box.v0, b.box.u0);
    });
    std::vector<int> under(lines.size(), 0);
    for (std::size_t a = 0; a < lines.size(); ++a)
        for (std::size_t b = a + 1; b < lines.size() && lines[b].box.v0 <= lines[a].box.v1 + 2 * lines[a].box.thick(); ++b)
            if (Follows(lines[a].box, lines[b].box))
                ++under[a];
    std::vector<LayoutBlock> blocks;
    std::vector<int> lastOf; // for each block, the line it ends with
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LayoutLine& line = lines[i];
        int into = -1;
        int candidates = 0;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            if (Follows(blocks[k].lines.back().box, line.box)) {
                into = under[std::size_t(lastOf[k])] == 1 ? int(k) : -1;
                ++candidates;
            }
        }
        if (candidates == 1 && into >= 0) {
            lastOf[std::size_t(into)] = int(i);
            LayoutBlock& b = blocks[std::size_t(into)];
            b.box = Join(b.box, line.box);
            b.lines.push_back(std::move(line));
        } else {
            LayoutBlock b;
            b.box = line.box;
            b.lines.push_back(std::move(line));
            blocks.push_back(std::move(b));
            lastOf.push_back(int(i));
        }
    }
    return blocks;
}

// Whether most of the block's lines end level: set flush right (or justified).
bool FlushRight(const LayoutBlock& b)
{
    float right = b.lines.front().box.u1, thick = 0;
    for (const LayoutLine& l : b.lines)
        right = std::max(right, l.box.u1), thick = std::max(thick, l.box.thick());
    const auto level = std::count_if(b.lines.begin(), b.lines.end(),
                                     [&](const LayoutLine& l) { return right - l.box.u1 <= 0.5f * thick; });
    return 3 * level >= 2 * std::ptrdiff_t(b.lines.size());
}

// A reference card's rows: words set flush left, each with its key set flush right at the far
// side of the column, too far apart to be one line by their gap. A block of keys set flush
// right, every line level with a line of a ragged block to its left, goes into those lines:
// the rows read across. Two columns of text are both flush right (justified) or both ragged,
// and stay apart.
std::vector<LayoutBlock> JoinRows(std::vector<LayoutBlock> blocks)
{
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        LayoutBlock& keys = blocks[k];
        if (keys.lines.size() < 2 || !FlushRight(keys))
            continue;
        // For each line of keys, the line of words level with it and nearest on its left.
        int into = -1;
        std::vector<int> rows;
        for (std::size_t w = 0; w < blocks.size() && into < 0; ++w) {
            if (w == k || FlushRight(blocks[w]))
                continue;
            rows.clear();
            for (const LayoutLine& key : keys.lines) {
                int row = -1;
                for (std::size_t l = 0; l < blocks[w].lines.size(); ++l) {
                    const LayoutBox& line = blocks[w].lines[l].box;
                    if (line.u1 < key.box.u0 &&
                        std::fabs(Centre(line) - Centre(key.box)) <= 0.4f * std::max(line.thick(), key.box.thick()))
                        row = int(l);
                }
                if (row < 0)
                    break;
                rows.push_back(row);
            }
            if (rows.size() == keys.lines.size())
                into = int(w);
        }
        if (into < 0)
            continue;
        // Nothing stands between a row's words and its key.
        bool clear = true;
        for (std::size_t i = 0; i < rows.size() && clear; ++i) {
            const LayoutBox& from = blocks[std::size_t(into)].lines[std::size_t(rows[i])].box;
            const LayoutBox& to = keys.lines[i].box;
            for (std::size_t o = 0; o < blocks.size() && clear; ++o)
                if (o != k && o != std::size_t(into))
                    for (const LayoutLine& l : blocks[o].lines)
                        if (l.box.u0 < to.u0 && l.box.u1 > from.u1 && OverlapAcross(from.v0, from.v1, l.box))
                            clear = false;
        }
        if (!clear)
            continue;
        LayoutBlock& words = blocks[std::size_t(into)];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            LayoutLine& row = words.lines[std::size_t(rows[i])];
            row.words.insert(row.words.end(), keys.lines[i].words.begin(), keys.lines[i].words.end());
            row.box = Join(row.box, keys.lines[i].box);
        }
        words.box = Join(words.box, keys.box);
        blocks.erase(blocks.begin() + std::ptrdiff_t(k));
        --k;
    }
    return blocks;
}

// Reading order: of two blocks one above the other the upper first; of two side by side the
// left one first, unless it lies wholly below the other. Where that leaves a choice, the
// leftmost, then the highest.
std::vector<LayoutBlock> InReadingOrder(std::vector<LayoutBlock> blocks)
{
    const std::size_t n = blocks.size();
    // Each pair is weighed: past this many blocks (words strewn over a chart) from the top down.
    constexpr std::size_t kMaxWeighed = 1000;
    if (n > kMaxWeighed) {
        std::stable_sort(blocks.begin(), blocks.end(), [](const LayoutBlock& a, const LayoutBlock& b) {
            return std::tie(a.box.v0, a.box.u0) < std::tie(b.box.v0, b.box.u0);
        });
        return blocks;
    }
    std::vector<std::vector<int>> after(n);
    std::vector<int> before(n, 0);
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const LayoutBox& A = blocks[a].box;
            const LayoutBox& B = blocks[b].box;
            int first = -1;
            if (OverlapAlong(A, B))
                first = A.v0 <= B.v0 ? int(a) : int(b);
            else if (A.u1 <= B.u0)
                first = A.v0 < B.v1 ? int(a) : -1;
            else
                first = B.v0 < A.v1 ? int(b) : -1;
            if (first < 0)
                continue;
            const int second = first == int(a) ? int(b) : int(a);
            after[std::size_t(first)].push_back(second);
            ++before[std::size_t(second)];
        }
    std::vector<bool> done(n, false);
    std::vector<LayoutBlock> ordered;
    for (std::size_t step = 0; step < n; ++step) {
        int pick = -1;
        const auto better = [&](int k) {
            if (pick < 0)
                return true;
            const LayoutBox& K = blocks[std::size_t(k)].box;
            const LayoutBox& P = blocks[std::size_t(pick)].box;
            return std::tie(K.u0, K.v0) < std::tie(P.u0, P.v0);
        };
        for (std::size_t k = 0; k < n; ++k)
            if (!done[k] && before[k] == 0 && better(int(k)))
                pick = int(k);
        // A ring of "before"s (it takes odd shapes): the highest goes first.
        if (pick < 0)
            for (std::size_t k = 0; k < n; ++k)
                if (!done[k] && (pick < 0 || blocks[k].box.v0 < blocks[std::size_t(pick)].box.v0))
                    pick = int(k);
        done[std::size_t(pick)] = true;
        for (const int k : after[std::size_t(pick)])
            --before[std::size_t(k)];
        ordered.push_back(std::move(blocks[std::size_t(pick)]));
    }
    return ordered;
}

// Where a point falls: the block under it or the nearest, its nearest line, the nearest word.
struct Place {
    int block = 0, line = 0, word = 0; // word: index into the line's words
    friend bool operator<(const Place& a, const Place& b)
    {
        return std::tie(a.block, a.line, a.word) < std::tie(b.block, b.line, b.word);
    }
};

Place Locate(const TextLayout& layout, QPointF p)
{
    Place at;
    // By its lines: the boxes of blocks side by side can overlap (a paragraph under a table).
    float best = std::numeric_limits<float>::max();
    for (std::size_t k = 0; k < layout.blocks.size(); ++k)
        for (const LayoutLine& line : layout.blocks[k].lines) {
            const auto [along, across] = Distance(line.box, p);
            const float d = std::hypot(along, across);
            if (d < best) {
                best = d;
                at.block = int(k);
            }
        }
    const LayoutBlock& block = layout.blocks[std::size_t(at.block)];
    std::pair<float, float> nearest{std::numeric_limits<float>::max(), 0};
    for (std::size_t l = 0; l < block.lines.size(); ++l) {
        const auto [along, across] = Distance(block.lines[l].box, p);
        if (std::pair{across, along} < nearest) {
            nearest = {across, along};
            at.line = int(l);
        }
    }
    const LayoutLine& line = block.lines[std::size_t(at.line)];
    float along = std::numeric_limits<float>::max();
    for (std::size_t w = 0; w < line.words.size(); ++w) {
        const float d = Distance(layout.words[std::size_t(line.words[w])].box, p).first;
        if (d < along) {
            along = d;
            at.word = int(w);
        }
    }
    return at;
}

// Words first..last of a line as spans: words whose characters follow each other in the text,
// with only blanks between, make one.
void AddLine(const TextLayout& layout, const TextPage& page, int pageNumber, const LayoutLine& line, int first,
             int last, TextSelection& out)
{
    if (first > last)
        return;
    ++out.lines;
    bool open = false;
    for (int w = first; w <= last; ++w) {
        const LayoutWord& word = layout.words[std::size_t(line.words[std::size_t(w)])];
        if (open) {
            TextHit& span = out.spans.back();
            bool follows = word.first > span.last;
            for (int k = span.last + 1; follows && k < word.first; ++k)
                follows = IsBlank(page.chars[std::size_t(k)].c);
            if (follows) {
                span.last = word.last;
                continue;
            }
        }
        out.spans.push_back({pageNumber, word.first, word.last});
        open = true;
    }
}

} // namespace

int TextDirection(const TextPage& page)
{
    double dx = 0, dy = 0;
    const std::vector<TextChar>& chars = page.chars;
    for (std::size_t k = 0; k + 1 < chars.size(); ++k) {
        if (PartsWords(chars[k].c) || PartsWords(chars[k + 1].c))
            continue;
        dx += chars[k + 1].x0 + chars[k + 1].x1 - chars[k].x0 - chars[k].x1;
        dy += chars[k + 1].y0 + chars[k + 1].y1 - chars[k].y0 - chars[k].y1;
    }
    if (std::fabs(dx) >= std::fabs(dy))
        return dx >= 0 ? 0 : 2;
    return dy > 0 ? 1 : 3;
}

QPointF ToFrame(const TextLayout& layout, QPointF p)
{
    const LayoutBox b = Frame(layout.direction, float(p.x()), float(p.y()), float(p.x()), float(p.y()));
    return {b.u0, b.v0};
}

TextLayout LayOut(const TextPage& page)
{
    TextLayout layout;
    layout.direction = TextDirection(page);
    const std::vector<TextChar>& chars = page.chars;
    const int count = int(chars.size());
    for (int k = 0; k < count;) {
        if (PartsWords(chars[std::size_t(k)].c)) {
            ++k;
            continue;
        }
        LayoutWord w;
        w.first = k;
        bool boxed = false;
        for (; k < count && !PartsWords(chars[std::size_t(k)].c); ++k) {
            const TextChar& c = chars[std::size_t(k)];
            const LayoutBox b = Frame(layout.direction, c.x0, c.y0, c.x1, c.y1);
            w.box = boxed ? Join(w.box, b) : b;
            boxed = true;
            w.last = k;
        }
        // Zero-width characters alone are nothing to select.
        if (std::any_of(chars.begin() + w.first, chars.begin() + w.last + 1,
                        [](const TextChar& c) { return !IsInvisible(c.c); }))
            layout.words.push_back(w);
    }
    layout.blocks = InReadingOrder(JoinRows(Blocks(Lines(layout.words))));
    return layout;
}

TextSelection SelectBetween(const TextLayout& layout, const TextPage& page, int pageNumber, QPointF from, QPointF to)
{
    TextSelection out;
    if (layout.blocks.empty())
        return out;
    const QPointF p = ToFrame(layout, from), q = ToFrame(layout, to);
    Place start = Locate(layout, p), end = Locate(layout, q);
    if (end < start)
        std::swap(start, end);
    // The drag's rectangle across the lines.
    const float v0 = float(std::min(p.y(), q.y())), v1 = float(std::max(p.y(), q.y()));
    const LayoutBox swept{float(std::min(p.x(), q.x())), v0, float(std::max(p.x(), q.x())), v1};
    for (int k = start.block; k <= end.block; ++k) {
        const LayoutBlock& block = layout.blocks[std::size_t(k)];
        const int lines = int(block.lines.size());
        int firstLine = 0, lastLine = lines - 1;
        if (k != start.block || k != end.block) {
            // The lines the rectangle passes over.
            while (firstLine < lines && !OverlapAcross(v0, v1, block.lines[std::size_t(firstLine)].box))
                ++firstLine;
            while (lastLine >= 0 && !OverlapAcross(v0, v1, block.lines[std::size_t(lastLine)].box))
                --lastLine;
        }
        if (k == start.block)
            firstLine = start.line, lastLine = std::max(lastLine, start.line);
        if (k == end.block)
            lastLine = end.line, firstLine = std::min(firstLine, end.line);
        if (k != start.block && k != end.block) {
            const bool met = swept.u0 <= block.box.u1 && block.box.u0 <= swept.u1 && OverlapAcross(v0, v1, block.box);
            if (!met)
                continue;
        }
        for (int l = firstLine; l <= lastLine; ++l) {
            const LayoutLine& line = block.lines[std::size_t(l)];
            const int firstWord = k == start.block && l == start.line ? start.word : 0;
            const int lastWord = k == end.block && l == end.line ? end.word : int(line.words.size()) - 1;
            AddLine(layout, page, pageNumber, line, firstWord, lastWord, out);
        }
    }
    return out;
}

TextSelection SelectAll(const TextLayout& layout, const TextPage& page, int pageNumber)
{
    TextSelection out;
    for (const LayoutBlock& block : layout.blocks)
        for (const LayoutLine& line : block.lines)
            AddLine(layout, page, pageNumber, line, 0, int(line.words.size()) - 1, out);
    return out;
}

} // namespace kelvaro
