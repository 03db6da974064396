/*
 * Folds page text and typed queries into the same kind of units, so that a search is a comparison
 * unit by unit. IndexPage also records the character each unit came from, which lets find() report
 * hits as character indices although folding adds and drops units. HitRects turns those indices
 * back into pixel boxes and needs the page's characters for it, while StepHit and FindStatusText
 * work on the finished hits and counts alone.
 */
#include "display/TextSearch.h"

#include "display/TextChars.h"

#include <QChar>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// A hyphen at a line's end or a soft hyphen: a typed "-" matches it, anything else passes it.
constexpr char32_t kOptionalHyphen = 0xE000;

// Appends what c is matched as; blanks and soft hyphens are the callers' business.
void AppendFolded(char32_t c, std::u32string& out)
{
    // One character may give several units here, which is why callers cannot count on one unit per
    // character.
    if (const std::u32string_view letters = LigatureLetters(c); !letters.empty()) {
        out += letters;
        return;
    }
    switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B: out += U'\''; return;
    case 0x201C:
    case 0x201D:
    case 0x201E: out += U'"'; return;
    default: break;
    }
    if (IsInvisible(c))
        return;
    if (IsHyphen(c)) {
        out += U'-';
        return;
    }
    // Plain ASCII is folded by hand, 'A' (65) to 'a' (97); the rest goes through Qt, one character
    // to one.
    out += c < 0x80 ? char32_t(c >= U'A' && c <= U'Z' ? c + 32 : c) : char32_t(QChar::toCaseFolded(uint(c)));
}

} // namespace

std::u32string FoldQuery(const QString& query)
{
    std::u32string out;
    for (const char32_t c : query.toStdU32String()) {
        // A blank is added just after something else, so leading blanks vanish and runs shrink to
        // one: "  Foo   Bar " becomes "foo bar" once the last blank is popped below.
        if (IsBlank(c) || IsLineEnd(c)) {
            if (!out.empty() && out.back() != U' ')
                out += U' ';
        } else if (c != kSoftHyphen) {
            AppendFolded(c, out);
        }
    }
    if (!out.empty() && out.back() == U' ')
        out.pop_back();
    return out;
}

IndexedPage IndexPage(TextPage text, bool keepBoxes)
{
    IndexedPage p;
    p.text = std::move(text);
    const std::vector<TextChar>& chars = p.text.chars;
    auto push = [&](char32_t u, int from) {
        p.units += u;
        p.source.push_back(from);
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const int index = int(i);
        const char32_t c = chars[i].c;
        // No space is pushed for this line end, and the unit keeps the hyphen's own index in
        // source. With a blank between hyphen and line end the last unit is a space, so the hyphen
        // stays a plain one.
        if (IsLineEnd(c) && !p.units.empty() && (p.units.back() == U'-' || p.units.back() == kOptionalHyphen)) {
            // "de-" at a line's end and "grees" on the next: found as "degrees" and "de-grees".
            p.units.back() = kOptionalHyphen;
        } else if (IsBlank(c) || IsLineEnd(c)) {
            if (!p.units.empty() && p.units.back() != U' ')
                push(U' ', index);
        } else if (c == kSoftHyphen) {
            push(kOptionalHyphen, index);
        } else {
            AppendFolded(c, p.units);
            // Keeps source as long as units, whatever AppendFolded added. An "fi" ligature at
            // character 7 gives two units that both point to 7; an invisible character gives none.
            p.source.resize(p.units.size(), index);
        }
    }
    p.units.shrink_to_fit();
    p.source.shrink_to_fit();
    if (keepBoxes)
        p.text.chars.shrink_to_fit();
    else
        p.text = TextPage();
    return p;
}

void TextIndex::setPage(int page, IndexedPage indexed)
{
    if (page < 1)
        return;
    // Pages may come out of order: setting page 5 first makes 1 to 4 as unknown pages with no
    // units, which find() passes over.
    if (pages_.size() < std::size_t(page))
        pages_.resize(std::size_t(page));
    Page& p = pages_[std::size_t(page - 1)];
    static_cast<IndexedPage&>(p) = std::move(indexed);
    p.known = true;
    p.anyText = std::any_of(p.units.begin(), p.units.end(), [](char32_t u) { return u != U' ' && u != kOptionalHyphen; });
}

bool TextIndex::hasPage(int page) const
{
    return page >= 1 && std::size_t(page) <= pages_.size() && pages_[std::size_t(page - 1)].known;
}

// The reference points into pages_, so it must not be kept across a setPage() or clear().
const TextPage& TextIndex::page(int page) const
{
    static const TextPage empty;
    return hasPage(page) ? pages_[std::size_t(page - 1)].text : empty;
}

bool TextIndex::anyText() const
{
    return std::any_of(pages_.begin(), pages_.end(), [](const Page& p) { return p.anyText; });
}

std::vector<TextHit> TextIndex::find(const QString& query, int fromPage) const
{
    std::vector<TextHit> hits;
    const std::u32string q = FoldQuery(query);
    if (q.empty())
        return hits;
    for (std::size_t n = std::size_t(std::max(fromPage, 1) - 1); n < pages_.size(); ++n) {
        const std::u32string& t = pages_[n].units;
        const std::size_t size = t.size();
        std::size_t start = 0;
        while (start < size) {
            // The first unit of the query is never an optional hyphen, so a plain scan finds
            // every place a hit can start.
            const std::size_t at = q[0] == U'-' ? std::min(t.find(U'-', start), t.find(kOptionalHyphen, start))
                                                : t.find(q[0], start);
            // npos is the largest value, so the smaller of the two finds above is the nearer
            // hyphen, or npos when there is neither.
            if (at == std::u32string::npos)
                break;
            std::size_t i = at;
            std::size_t j = 0;
            std::size_t lastMatched = at;
            while (j < q.size() && i < size) {
                // With the text d, e, optional hyphen, g, r, e, e, s, the query "degrees" steps
                // over the hyphen without advancing j, and "de-grees" uses it up as its own "-".
                if (t[i] == kOptionalHyphen) {
                    if (q[j] == U'-') {
                        lastMatched = i;
                        ++j;
                    }
                    ++i;
                } else if (t[i] == q[j]) {
                    lastMatched = i;
                    ++i;
                    ++j;
                } else {
                    break;
                }
            }
            if (j == q.size()) {
                hits.push_back({int(n) + 1, pages_[n].source[at], pages_[n].source[lastMatched]});
                // Going on behind the hit keeps hits apart: "aa" in "aaaa" is found at 0 and 2,
                // not at 1. After a mismatch the scan moves just one unit on.
                start = i;
            } else {
                start = at + 1;
            }
        }
    }
    return hits;
}

std::size_t TextIndex::memoryBytes() const
{
    std::size_t bytes = pages_.capacity() * sizeof(Page);
    for (const Page& p : pages_)
        bytes += p.text.chars.capacity() * sizeof(TextChar) + p.units.capacity() * sizeof(char32_t) +
                 p.source.capacity() * sizeof(int);
    return bytes;
}

// Counts on hits being in page order, as find() gives them. A current outside the list is treated
// as no current hit. With hits on pages 2 and 5 and page 6 shown, forward finds none ahead and
// wraps to the first.
HitStep StepHit(const std::vector<TextHit>& hits, int current, int shownPage, bool forward)
{
    const int count = int(hits.size());
    if (count == 0)
        return {};
    if (current >= 0 && current < count) {
        if (forward)
            return current + 1 < count ? HitStep{current + 1, false} : HitStep{0, true};
        return current > 0 ? HitStep{current - 1, false} : HitStep{count - 1, true};
    }
    if (forward) {
        for (int k = 0; k < count; ++k)
            if (hits[std::size_t(k)].page >= shownPage)
                return {k, false};
        return {0, true};
    }
    for (int k = count - 1; k >= 0; --k)
        if (hits[std::size_t(k)].page <= shownPage)
            return {k, false};
    return {count - 1, true};
}

QList<QRect> HitRects(const TextPage& page, const TextHit& hit, int dpi)
{
    QList<QRect> rects;
    const auto& chars = page.chars;
    // An index without boxes hands out an empty page, so its hits end here with no rectangles.
    if (hit.first < 0 || hit.last < hit.first || std::size_t(hit.last) >= chars.size() || dpi <= 0)
        return rects;
    const double scale = dpi / 72.0;
    auto flush = [&](float x0, float y0, float x1, float y1) {
        // Edges to the nearest pixel edge: a pixel belongs to the box when its centre does.
        const int left = int(std::lround(x0 * scale));
        const int top = int(std::lround(y0 * scale));
        const int right = int(std::lround(x1 * scale));
        const int bottom = int(std::lround(y1 * scale));
        // QRect's second corner is the last pixel inside, hence the - 1: edges 10 and 20 cover
        // pixels 10 to 19.
        rects.append(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    };
    // One box per line: the hit's characters between its line ends.
    bool open = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int k = hit.first; k <= hit.last; ++k) {
        const TextChar& c = chars[std::size_t(k)];
        if (IsLineEnd(c.c)) {
            if (open)
                flush(x0, y0, x1, y1);
            open = false;
            continue;
        }
        if (!open) {
            x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
            open = true;
            continue;
        }
        x0 = std::min(x0, c.x0);
        y0 = std::min(y0, c.y0);
        x1 = std::max(x1, c.x1);
        y1 = std::max(y1, c.y1);
    }
    if (open)
        flush(x0, y0, x1, y1);
    return rects;
}

QString FindStatusText(const FindReport& r)
{
    if (r.searching) {
        QString text = QStringLiteral("Searching for \u201C%1\u201D \u2026 ").arg(r.query.trimmed());
        if (r.pagesRead <= 0)
            return text + QStringLiteral("reading the text");
        // Each number is filled into its own piece before joining, so a "%1" typed in the query
        // stays as typed.
        text += QStringLiteral("page %1").arg(r.pagesRead);
        if (r.pageCount >= r.pagesRead)
            text += QStringLiteral(" of %1").arg(r.pageCount);
        return text;
    }
    if (r.hitCount == 0) {
        if (!r.unavailable.isEmpty())
            return r.unavailable;
        // Asked only once all pages are known, since text may still turn up in a later one.
        if (r.complete && !r.anyText)
            return QStringLiteral("This document has no searchable text");
        const QString quoted = QStringLiteral("\u201C%1\u201D").arg(r.query.trimmed());
        return r.complete ? quoted + QStringLiteral(" is not in the document")
                          : quoted + QStringLiteral(" is not in the pages read so far");
    }
    QString text = QStringLiteral("Hit %1 of %2").arg(r.hit + 1).arg(r.hitCount);
    if (!r.complete)
        text += QStringLiteral(" so far");
    text += QStringLiteral(" (page %1)").arg(r.page);
    if (r.wrapped)
        text += r.forward ? QStringLiteral(", wrapped to the start") : QStringLiteral(", wrapped to the end");
    return text;
}

} // namespace kelvaro
