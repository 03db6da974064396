// Finding typed text in pages' text, stepping between the hits, and the hits' boxes on the
// page picture. What the user types plainly is found in spite of case, line ends, ligatures,
// typographic minus signs and hyphens, soft hyphens and non-breaking spaces.
#pragma once

#include "display/PageText.h"

#include <QList>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

namespace kelvaro {

// Characters page..first to page..last (indices into that page's characters, inclusive).
struct TextHit {
    int page = 0; // 1 for the first page
    int first = 0;
    int last = 0;
    friend bool operator==(const TextHit&, const TextHit&) = default;
};

// The query as the units it is matched by: case folded, ligatures spelt out, each run of
// blanks one space, no blank at either end. Empty when there is nothing to find.
std::u32string FoldQuery(const QString& query);

// One page's text as a search matches it; made by IndexPage, which needs no index, so pages can
// be made ready on another thread as their text comes.
struct IndexedPage {
    TextPage text;            // empty unless the boxes are kept
    std::u32string units;     // what the query is matched against
    std::vector<int> source;  // for each unit, the character it came from
};
IndexedPage IndexPage(TextPage text, bool keepBoxes);

// The text of a document's pages, as far as it is known, ready to search.
class TextIndex {
public:
    // Without the boxes it keeps only what a search needs, about a quarter of the memory
    // (8 bytes a character); page() is then empty, and whoever draws hits reads the page again.
    explicit TextIndex(bool keepBoxes = true) : keepBoxes_(keepBoxes) {}

    // Page n's text (n from 1), replacing what it had.
    void setPage(int page, TextPage text) { setPage(page, IndexPage(std::move(text), keepBoxes_)); }
    // The same, made ready by IndexPage with keepsBoxes().
    void setPage(int page, IndexedPage indexed);
    bool keepsBoxes() const { return keepBoxes_; }
    void clear() { pages_.clear(); }
    bool hasPage(int page) const;
    // The text of page n; an empty page when it is not known or the boxes are not kept.
    const TextPage& page(int page) const;
    // Whether any known page holds something other than blanks.
    bool anyText() const;
    // Every hit on fromPage and after, in page order, then in reading order within the page;
    // hits do not overlap.
    std::vector<TextHit> find(const QString& query, int fromPage = 1) const;
    // Heap memory held, in bytes.
    std::size_t memoryBytes() const;

private:
    struct Page : IndexedPage {
        bool known = false;
        bool anyText = false;
    };
    std::vector<Page> pages_;
    bool keepBoxes_ = true;
};

// Where a step from hit `current` (-1: none yet) goes. With no current hit, forward takes the
// first hit on or after shownPage and backward the last on or before it. wrapped says the
// step went past the last hit to the first or the other way round. index is -1 with no hits.
struct HitStep {
    int index = -1;
    bool wrapped = false;
};
HitStep StepHit(const std::vector<TextHit>& hits, int current, int shownPage, bool forward);

// The hit's boxes in the pixels of the page picture at dpi (pages are rendered at 2 x dpi
// and reduced 2 x 2, so a pixel is 72 / dpi points): one box per line it spans.
QList<QRect> HitRects(const TextPage& page, const TextHit& hit, int dpi);

// What the status bar says of a search.
struct FindReport {
    QString query;
    int hitCount = 0;
    int hit = -1;     // the current hit, from 0
    int page = 0;     // its page
    bool wrapped = false;
    bool forward = true;
    bool complete = true; // the text of every page is known
    bool anyText = true;  // some page holds text
    // The step waits for pages still to be read: pagesRead of them so far, of pageCount (0:
    // not known yet).
    bool searching = false;
    int pagesRead = 0;
    int pageCount = 0;
    QString unavailable;  // why the text cannot be read, when it cannot
};
// "Hit 3 of 41 (page 12)", "so far" while pages are missing, a word when the step wrapped;
// "Searching for “X” … page 212 of 397" while the step waits; "“X” is not in the document";
// "This document has no searchable text"; with no hit, why the text cannot be read.
QString FindStatusText(const FindReport& r);

} // namespace kelvaro
