/*
 * Works out where pages stacked in one column stand, turns scroll positions into pages and
 * fractions of pages and back, and keeps decoded pictures to a byte budget. PageColumn's setters
 * store sizes and raise dirty_; the next query for a position runs layOut, which rebuilds the tops
 * and the width in one pass. The free functions do their sums on a column's queries and keep
 * nothing. DecodedPages knows nothing of the column: its caller says which pages to keep.
 */
#include "display/Continuous.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

void PageColumn::setCount(int count)
{
    count = std::max(0, count);
    if (count == count_)
        return;
    count_ = count;
    dirty_ = true;
}

// Pages may come in any order: sizes_ grows with empty entries, which known() reports as not
// known. The count rises to take the page in and is not lowered here.
void PageColumn::setPage(int page, QSize size)
{
    if (page < 1)
        return;
    if (int(sizes_.size()) < page)
        sizes_.resize(std::size_t(page));
    if (sizes_[std::size_t(page - 1)] == size)
        return;
    sizes_[std::size_t(page - 1)] = size;
    count_ = std::max(count_, page);
    dirty_ = true;
}

bool PageColumn::known(int page) const
{
    return page >= 1 && page <= int(sizes_.size()) && !sizes_[std::size_t(page - 1)].isEmpty();
}

void PageColumn::setStandIn(QSize size)
{
    if (size.isEmpty() || size == standIn_)
        return;
    standIn_ = size;
    dirty_ = true;
}

void PageColumn::clear()
{
    sizes_.clear();
    count_ = 0;
    dirty_ = true;
}

// tops_ has one entry more than there are pages, for the column's end. Two pages 100 high give
// tops 8 and 116 and the end 224; an empty column has just the 8.
void PageColumn::layOut() const
{
    if (!dirty_)
        return;
    tops_.resize(std::size_t(count_) + 1);
    width_ = 0;
    int y = kPageGap;
    QSize last = standIn_;
    for (int n = 1; n <= count_; ++n) {
        if (known(n))
            last = sizes_[std::size_t(n - 1)];
        tops_[std::size_t(n - 1)] = y;
        y += last.height() + kPageGap;
        width_ = std::max(width_, last.width());
    }
    tops_[std::size_t(count_)] = y;
    dirty_ = false;
}

// Looks back for the nearest known page, the rule layOut follows with `last`, so sizes and tops
// agree.
QSize PageColumn::size(int page) const
{
    if (known(page))
        return sizes_[std::size_t(page - 1)];
    for (int n = std::min(page, int(sizes_.size())); n >= 1; --n)
        if (known(n))
            return sizes_[std::size_t(n - 1)];
    return standIn_;
}

int PageColumn::top(int page) const
{
    layOut();
    return tops_[std::size_t(std::clamp(page, 1, std::max(1, count_)) - 1)];
}

QRect PageColumn::rect(int page, int width) const
{
    const QSize s = size(page);
    const int across = std::max(width, this->width());
    return QRect(QPoint((across - s.width()) / 2, top(page)), s);
}

int PageColumn::height() const
{
    layOut();
    return tops_[std::size_t(count_)];
}

int PageColumn::width() const
{
    layOut();
    return width_;
}

// With two pages 100 high (tops 8 and 116), y = 110 finds page 1, whose bottom is 108, and so
// gives page 2; y = 220 is past page 2's bottom but still gives 2, as no page follows.
int PageColumn::pageAt(int y) const
{
    if (count_ == 0)
        return 0;
    layOut();
    // The last page whose top is at or above y ... unless y is in the gap after it.
    const auto end = tops_.begin() + count_;
    const int n = int(std::upper_bound(tops_.begin(), end, y) - tops_.begin());
    if (n == 0)
        return 1;
    const int bottom = tops_[std::size_t(n - 1)] + size(n).height();
    if (y >= bottom && n < count_)
        return n + 1;
    return n;
}

// y1 itself is outside the span. With tops 8 and 116 and pages 100 high, 0 to 112 finds page 2 for
// the end and steps back to {1, 1}; 109 to 115 lies in the gap and gives {0, 0}.
std::pair<int, int> PageColumn::pagesBetween(int y0, int y1) const
{
    if (count_ == 0 || y1 <= y0)
        return {0, 0};
    const int first = pageAt(y0);
    // Below the last page, or all within one gap.
    if (top(first) + size(first).height() <= y0 || top(first) >= y1)
        return {0, 0};
    int last = pageAt(y1 - 1);
    // At a gap pageAt gives the page under it, which does not show yet.
    if (top(last) >= y1)
        --last;
    return {first, std::max(first, last)};
}

// The scrollTop > 0 test spares a column that fits the view whole, which would otherwise count as
// scrolled to its end.
int PageInView(const PageColumn& column, int scrollTop, int viewHeight)
{
    // Scrolled to the end, the last page is the one in view, however small the pages there.
    if (scrollTop > 0 && scrollTop + viewHeight >= column.height())
        return column.count();
    return column.pageAt(scrollTop + viewHeight / 2);
}

int ScrollTopFor(const PageColumn& column, int page, double fraction, int viewHeight)
{
    if (column.count() == 0)
        return 0;
    const int into = int(std::lround(std::clamp(fraction, 0.0, 1.0) * column.size(page).height()));
    // FractionAtTop reads the position in the gap back as 0 of the same page, since pageAt gives
    // the page under a gap.
    const int y = fraction <= 0 ? column.top(page) - kPageGap : column.top(page) + into;
    return std::clamp(y, 0, std::max(0, column.height() - viewHeight));
}

double FractionAtTop(const PageColumn& column, int scrollTop, int* page)
{
    const int n = column.pageAt(scrollTop);
    if (page)
        *page = n;
    if (n == 0)
        return 0;
    const int h = column.size(n).height();
    return h > 0 ? std::clamp(double(scrollTop - column.top(n)) / h, 0.0, 1.0) : 0.0;
}

double FractionAtMiddle(const PageColumn& column, int page, int scrollTop, int viewHeight)
{
    if (page < 1 || page > column.count())
        return 0;
    const int h = column.size(page).height();
    const int middle = scrollTop + viewHeight / 2;
    return h > 0 ? std::clamp(double(middle - column.top(page)) / h, 0.0, 1.0) : 0.0;
}

int ScrollTopForMiddle(const PageColumn& column, int page, double fraction, int viewHeight)
{
    if (column.count() == 0)
        return 0;
    page = std::clamp(page, 1, column.count());
    const int y = column.top(page) + int(std::lround(std::clamp(fraction, 0.0, 1.0) * column.size(page).height()));
    return std::clamp(y - viewHeight / 2, 0, std::max(0, column.height() - viewHeight));
}

int DeclaredPageCount(const QByteArray& head)
{
    // The first that gives a number: "(atend)" defers it to the trailer, which is not read.
    for (qsizetype at = head.indexOf("%%Pages:"); at >= 0; at = head.indexOf("%%Pages:", at + 1)) {
        if (at > 0 && head[at - 1] != '\n' && head[at - 1] != '\r')
            continue;
        qsizetype end = at + 8;
        while (end < head.size() && head[end] != '\n' && head[end] != '\r')
            ++end;
        bool ok = false;
        // Only the first word counts, so "%%Pages: 12 1" gives 12; a value that is no number
        // leaves ok false and the search goes on.
        const QList<QByteArray> words = head.mid(at + 8, end - at - 8).simplified().split(' ');
        const int n = words.isEmpty() ? 0 : words.front().toInt(&ok);
        if (ok && n > 0)
            return std::min(n, 1000000);
    }
    return 0;
}

std::pair<int, int> PagesToHold(int first, int last, int count, int ahead)
{
    if (count <= 0 || first < 1)
        return {0, 0};
    return {std::max(1, first - ahead), std::min(count, std::max(first, last) + ahead)};
}

const QImage* DecodedPages::find(int page) const
{
    const auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : &it->second;
}

void DecodedPages::insert(int page, QImage image, int keepFirst, int keepLast)
{
    if (const auto it = pages_.find(page); it != pages_.end()) {
        bytes_ -= it->second.sizeInBytes();
        pages_.erase(it);
    }
    bytes_ += image.sizeInBytes();
    pages_.emplace(page, std::move(image));
    const auto distance = [&](int n) { return n < keepFirst ? keepFirst - n : n > keepLast ? n - keepLast : 0; };
    // The map is in page order and distance grows outward, so the farthest page is at one end.
    // Keeping 4..5 while holding 1, 4, 5 and 7 drops 1 (3 away) before 7 (2 away). The page just
    // inserted may itself go.
    while (bytes_ > budget_ && !pages_.empty()) {
        auto lowest = pages_.begin();
        auto highest = std::prev(pages_.end());
        auto far = distance(lowest->first) >= distance(highest->first) ? lowest : highest;
        if (distance(far->first) == 0)
            break;
        bytes_ -= far->second.sizeInBytes();
        pages_.erase(far);
    }
}

void DecodedPages::clear()
{
    pages_.clear();
    bytes_ = 0;
}

std::vector<int> DecodedPages::held() const
{
    std::vector<int> pages;
    for (const auto& entry : pages_)
        pages.push_back(entry.first);
    return pages;
}

} // namespace kelvaro
