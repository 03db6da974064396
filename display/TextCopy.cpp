/*
 * Picks the words between two points of a page and turns the picked spans into text. A pixel goes
 * through PagePoint into page points, WordsBetween finds the words nearest two such points, and
 * the spans that come out hold inclusive indices into the page's characters. Both copying
 * functions run the same loop over those spans, one sorted by index and the other in the order
 * given. Blanks and line ends are never copied themselves: the loop works out each separator from
 * what lies between two characters taken.
 */
#include "display/TextCopy.h"

#include "display/TextChars.h"
#include "display/TextLayout.h"
#include "display/Turn.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvaro {

namespace {

bool PartsWords(char32_t c)
{
    return IsBlank(c) || IsLineEnd(c);
}

bool IsLetter(char32_t c)
{
    return QChar::isLetter(uint(c));
}

// Whether the hyphen at `hyphen`, the last character of its line, splits one word whose rest
// begins at `next`.
bool JoinsAcross(const std::vector<TextChar>& chars, int hyphen, int next)
{
    // Decided before any letter test, so a soft hyphen joins whatever stands on either side of it.
    if (chars[std::size_t(hyphen)].c == kSoftHyphen)
        return true;
    // A hyphen that opens the page has no character before it to look at.
    if (hyphen == 0)
        return false;
    const char32_t before = chars[std::size_t(hyphen - 1)].c;
    const char32_t after = chars[std::size_t(next)].c;
    if (!IsLetter(before) || !IsLetter(after))
        return false;
    // "well-known" is written as it was; "Anglo-Saxon" keeps its hyphen too.
    return QChar::isLower(uint(after)) || (QChar::isUpper(uint(after)) && QChar::isUpper(uint(before)));
}

} // namespace

QPointF PagePoint(QPoint shown, int width, int height, int quarterTurns, int dpi)
{
    if (dpi <= 0)
        return {};
    // The remainder keeps the sign of a negative number, so -1 gives -1 + 4 = 3 here, and 4 gives
    // 0.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool across = turns % 2 != 0;
    // Turned back: the page as shown is height x width after a quarter turn.
    const QPoint written =
        TurnRect(QRect(shown, QSize(1, 1)), across ? height : width, across ? width : height, -turns).topLeft();
    const double points = 72.0 / dpi;
    // Half a pixel is added to reach the pixel's middle: at 144 dpi, pixel 0 lies at 0.25 points.
    return {(written.x() + 0.5) * points, (written.y() + 0.5) * points};
}

std::vector<TextHit> WordsBetween(const TextPage& text, int page, QPointF from, QPointF to)
{
    struct Word {
        int first, last;
        float x0, y0, x1, y1;
    };
    std::vector<Word> words;
    const std::vector<TextChar>& chars = text.chars;
    const int count = int(chars.size());
    for (int k = 0; k < count;) {
        if (PartsWords(chars[std::size_t(k)].c)) {
            ++k;
            continue;
        }
        Word w{k, k, chars[std::size_t(k)].x0, chars[std::size_t(k)].y0, chars[std::size_t(k)].x1,
               chars[std::size_t(k)].y1};
        // Starts at the word's own first character again, so k always moves on and the outer loop
        // ends.
        for (; k < count && !PartsWords(chars[std::size_t(k)].c); ++k) {
            const TextChar& c = chars[std::size_t(k)];
            w.x0 = std::min(w.x0, c.x0), w.y0 = std::min(w.y0, c.y0);
            w.x1 = std::max(w.x1, c.x1), w.y1 = std::max(w.y1, c.y1);
            w.last = k;
        }
        words.push_back(w);
    }
    if (words.empty())
        return {};
    // Whether the lines run across the page or down it (turned text), from how the characters
    // of words follow each other.
    double alongX = 0, alongY = 0;
    // Only steps inside a word are summed, so the jump back at a line end does not count. With
    // single-character words alone both sums stay 0 and the lines are taken to run across.
    for (const Word& w : words)
        for (int k = w.first; k < w.last; ++k) {
            alongX += std::fabs(chars[std::size_t(k) + 1].x0 - chars[std::size_t(k)].x0);
            alongY += std::fabs(chars[std::size_t(k) + 1].y0 - chars[std::size_t(k)].y0);
        }
    const bool across = alongX >= alongY;
    // The word of the nearest line, then the nearest along it: in the margin beside a line its
    // own first or last word counts, not a nearer one of the next line.
    const auto nearest = [&](QPointF p) {
        std::size_t best = 0;
        // Real distances are never negative, so -1 marks that no word has been weighed yet.
        std::pair<double, double> bestDistance{-1, -1};
        for (std::size_t i = 0; i < words.size(); ++i) {
            const Word& w = words[i];
            const double dx = std::max({double(w.x0) - p.x(), 0.0, p.x() - double(w.x1)});
            const double dy = std::max({double(w.y0) - p.y(), 0.0, p.y() - double(w.y1)});
            // Pairs compare by their first part, so the distance to the line decides before the
            // distance along it. For lines at y 100 to 110 and 114 to 124, a point at y 111 is 1
            // from the first and 3 from the second, and the first wins however far off its words
            // are. Equal distances keep the earlier word.
            const std::pair<double, double> distance = across ? std::pair{dy, dx} : std::pair{dx, dy};
            if (bestDistance.first < 0 || distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return best;
    };
    const std::size_t start = nearest(from), end = nearest(to);
    const std::size_t low = std::min(start, end), high = std::max(start, end);
    std::vector<TextHit> spans;
    for (std::size_t i = low; i <= high; ++i) {
        const Word& w = words[i];
        // The first word is never on the same line as another, so spans has an entry before back()
        // is used.
        const bool sameLine = i > low && std::none_of(chars.begin() + words[i - 1].last, chars.begin() + w.first,
                                                      [](const TextChar& c) { return IsLineEnd(c.c); });
        if (sameLine)
            spans.back().last = w.last;
        else
            spans.push_back({page, w.first, w.last});
    }
    return spans;
}

std::vector<TextHit> WholePage(const TextPage& text, int page)
{
    const std::vector<TextChar>& chars = text.chars;
    const auto shows = [](const TextChar& c) { return !PartsWords(c.c) && !IsInvisible(c.c); };
    if (std::none_of(chars.begin(), chars.end(), shows))
        return {};
    return {{page, 0, int(chars.size()) - 1}};
}

namespace {

// Whether b stands on a's line further along, for lines that run in direction.
bool FurtherAlong(const TextChar& a, const TextChar& b, int direction)
{
    const bool across = direction % 2 == 0;
    const float aMid = across ? (a.y0 + a.y1) / 2 : (a.x0 + a.x1) / 2;
    const float bMid = across ? (b.y0 + b.y1) / 2 : (b.x0 + b.x1) / 2;
    // Tolerances scale with the larger character: at 10 high, middles may differ by 4 and boxes
    // may overlap by 1 along the line.
    const float thick = std::max(across ? a.y1 - a.y0 : a.x1 - a.x0, across ? b.y1 - b.y0 : b.x1 - b.x0);
    if (std::fabs(aMid - bMid) > 0.4f * thick)
        return false;
    switch (direction) {
    case 0: return b.x0 >= a.x1 - 0.1f * thick;
    case 1: return b.y0 >= a.y1 - 0.1f * thick;
    case 2: return b.x1 <= a.x0 + 0.1f * thick;
    default: return b.y1 <= a.y0 + 0.1f * thick;
    }
}

QString Copied(const TextPage& text, const std::vector<TextHit>& spans, bool inOrder)
{
    const std::vector<TextChar>& chars = text.chars;
    const int count = int(chars.size());
    std::vector<std::pair<int, int>> runs;
    for (const TextHit& s : spans) {
        // Spans reaching outside the text are cut to it, and those left with nothing are dropped.
        const int first = std::max(0, s.first);
        const int last = std::min(count - 1, s.last);
        if (first <= last)
            runs.emplace_back(first, last);
    }
    if (!inOrder)
        std::sort(runs.begin(), runs.end());
    const int direction = inOrder ? TextDirection(text) : 0;
    // In the given order a later span may go back in the text, so the last index cannot tell what
    // was already copied; each character is marked instead.
    std::vector<bool> taken(inOrder ? std::size_t(count) : 0, false);

    std::u32string out;
    int previous = -1;             // the last character taken that is not a blank
    std::size_t hyphenAt = 0;      // where out holds it, when it is a hyphen
    bool hyphen = false;
    for (const auto& [first, last] : runs) {
        // Sorted runs that overlap copy nothing twice: after 0 to 5, a run 3 to 8 goes on behind
        // the last character taken.
        for (int k = inOrder ? first : std::max(first, previous + 1); k <= last; ++k) {
            const char32_t c = chars[std::size_t(k)].c;
            if (PartsWords(c) || IsInvisible(c))
                continue;
            if (inOrder) {
                if (taken[std::size_t(k)])
                    continue;
                taken[std::size_t(k)] = true;
            }
            // Not following on in the text: where it stands says what parts it from the last.
            bool follows = previous < k;
            // Blanks, line ends and invisible characters between do not break the sequence; a
            // visible character left out does.
            for (int j = previous + 1; inOrder && follows && j < k; ++j)
                follows = PartsWords(chars[std::size_t(j)].c) || IsInvisible(chars[std::size_t(j)].c);
            if (previous >= 0 && !follows) {
                if (FurtherAlong(chars[std::size_t(previous)], chars[std::size_t(k)], direction))
                    out += U' ';
                else if (hyphen && JoinsAcross(chars, previous, k))
                    out.erase(hyphenAt);
                else
                    out += U'\n';
            } else if (previous >= 0) {
                int lineEnds = 0;
                bool apart = false;   // blanks between
                bool skipped = false; // characters left out of the selection between
                for (int j = previous + 1; j < k; ++j) {
                    const char32_t g = chars[std::size_t(j)].c;
                    if (IsLineEnd(g))
                        ++lineEnds;
                    else if (IsBlank(g))
                        apart = true;
                    else if (!IsInvisible(g))
                        skipped = true;
                }
                // Several line ends still write one break, and only a lone one can join a word.
                // For "exam-", a line end and "ple", the hyphen sits at 4 in out, is erased from
                // there, and "example" results.
                if (lineEnds > 0) {
                    if (lineEnds == 1 && !skipped && hyphen && JoinsAcross(chars, previous, k))
                        out.erase(hyphenAt);
                    else
                        out += U'\n';
                } else if (apart || skipped) {
                    out += U' ';
                }
            }
            hyphen = c == kSoftHyphen || IsHyphen(c);
            // Noted before anything is written, so it is the hyphen's own place. A soft hyphen
            // writes nothing, which leaves this equal to the length, and erasing there removes
            // nothing.
            hyphenAt = out.size();
            if (const std::u32string_view letters = LigatureLetters(c); !letters.empty())
                out += letters;
            else if (IsHyphen(c))
                out += U'-';
            else if (c != kSoftHyphen)
                out += c;
            // Skipped characters never get here, so a blank between a hyphen and its line end does
            // not stop the join.
            previous = k;
        }
    }
    return QString::fromStdU32String(out);
}

} // namespace

QString CopiedText(const TextPage& text, const std::vector<TextHit>& spans)
{
    return Copied(text, spans, false);
}

// A character held by two spans is copied once, where the first of them puts it.
QString CopiedInOrder(const TextPage& text, const std::vector<TextHit>& spans)
{
    return Copied(text, spans, true);
}

} // namespace kelvaro
