// Pages one under another, read by scrolling: where each page stands, which one is in view and
// which are worth holding decoded. No window here: sizes and positions in, answers out.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <map>
#include <utility>
#include <vector>

namespace kelvaro {

// Silver between the pages, and above the first.
inline constexpr int kPageGap = 8;

// The column of pages. A page whose size is not known yet (not converted) takes the size of the
// last page known before it, or the stand-in size while none is; so the space of the pages to
// come is there before they are.
class PageColumn {
public:
    // Pages 1..count stand in the column.
    void setCount(int count);
    int count() const { return count_; }
    void setPage(int page, QSize size);
    bool known(int page) const;
    void setStandIn(QSize size);
    void clear();

    QSize size(int page) const;
    // The top of page n (1..count) in the column; its left is centred across the width.
    int top(int page) const;
    QRect rect(int page, int width) const;
    // The column's whole height: the gap, then each page and a gap after it.
    int height() const;
    // The widest page.
    int width() const;
    // The page holding y: in a gap, the page under it; above the first, the first; below the
    // last, the last. 0 when the column is empty.
    int pageAt(int y) const;
    // The first and last pages that stand (partly) between y0 and y1 (y1 > y0); {0, 0} when none.
    std::pair<int, int> pagesBetween(int y0, int y1) const;

private:
    void layOut() const;

    int count_ = 0;
    QSize standIn_{400, 520};
    std::vector<QSize> sizes_;          // index page - 1; empty where unknown
    mutable std::vector<int> tops_;     // index page - 1, plus the column's end
    mutable int width_ = 0;
    mutable bool dirty_ = true;
};

// The page in view: the one holding the middle of the page area; at the column's end, the last.
int PageInView(const PageColumn& column, int scrollTop, int viewHeight);

// The scroll position that puts `fraction` of page n at the top of the view (0: its head, the
// gap above it showing), within 0..the column's end.
int ScrollTopFor(const PageColumn& column, int page, double fraction, int viewHeight);
// How far into its page the view's top stands, as a fraction of the page (0 at its head).
double FractionAtTop(const PageColumn& column, int scrollTop, int* page);

// Where the middle of the view stands on page n, as a fraction of the page (clamped to 0..1);
// and the scroll position that puts that fraction of page n at the middle again.
double FractionAtMiddle(const PageColumn& column, int page, int scrollTop, int viewHeight);
int ScrollTopForMiddle(const PageColumn& column, int page, double fraction, int viewHeight);

// The page count a document's comments give ("%%Pages: 12" in its head); 0 when they give none.
int DeclaredPageCount(const QByteArray& head);

// The pages worth holding decoded for a view over first..last: those, and `ahead` more on each
// side, within 1..count.
std::pair<int, int> PagesToHold(int first, int last, int count, int ahead);

// Decoded pages, held up to a budget of bytes: beyond it, the pages farthest from the view go
// (they are read again from their files if they come back). The pages in view always stay.
class DecodedPages {
public:
    explicit DecodedPages(qsizetype budgetBytes) : budget_(budgetBytes) {}
    const QImage* find(int page) const;
    // Holds the image of page n; then lets pages outside keepFirst..keepLast go, farthest first,
    // until what is held fits the budget.
    void insert(int page, QImage image, int keepFirst, int keepLast);
    void clear();
    qsizetype bytes() const { return bytes_; }
    int size() const { return int(pages_.size()); }
    qsizetype budget() const { return budget_; }
    std::vector<int> held() const;

private:
    qsizetype budget_;
    qsizetype bytes_ = 0;
    std::map<int, QImage> pages_;
};

} // namespace kelvaro
