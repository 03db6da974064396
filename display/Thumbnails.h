// The strip of small pictures of the pages beside the page area, and its window-free rules:
// where each page's picture stands, which are in view, their sizes, and the bounded memory
// that keeps those made.
#pragma once

#include "display/Pbm.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollBar;

namespace kelvaro {

// Each page has a slot of the same size in the strip: a box its picture is fitted into, its
// number under it, and a gap. Same-sized slots put page n at (n - 1) * slot height, whatever
// the pages' sizes, so no page's size must be known to lay out the others.
inline constexpr QSize kThumbBox(96, 124);
inline constexpr int kThumbCaption = 14;
inline constexpr int kThumbGap = 8;
inline constexpr int kThumbSlotHeight = kThumbBox.height() + kThumbCaption + kThumbGap;

// The picture's size for a page of `page` pixels fitted into box, the page's shape kept; at
// least 1 x 1, empty for an empty page.
QSize ThumbSize(QSize page, QSize box = kThumbBox);

// Pages first to last (from 1) whose slots meet the rows top .. top + height - 1 of a strip of
// count pages; first > last when none do.
struct PageSpan {
    int first = 1;
    int last = 0;
    bool contains(int page) const { return page >= first && page <= last; }
};
PageSpan ThumbsInView(int top, int height, int count, int slotHeight = kThumbSlotHeight);

// The strip's top row that shows page's slot whole, moved as little as it must from top.
int TopToShow(int page, int top, int height, int slotHeight = kThumbSlotHeight);

// A page file's picture fitted into box (its shape kept): the 2 x 2 reduction of its rows, each
// picture pixel the mean of the greys it covers. The file is read once, a row
// pair at a time; nothing the size of the page is held. Null when the file cannot be read or
// is no page; rows missing from a page cut short are paper.
QImage MakeThumbnail(const QString& pageFile, ReduceBuffers& buffers, QSize box = kThumbBox);

// The pictures made, at most `budget` bytes of them: past it, those used longest ago go.
class ThumbCache {
public:
    explicit ThumbCache(qsizetype budget) : budget_(budget) {}
    const QImage* find(int page); // marks it used
    void insert(int page, const QImage& picture);
    void clear();
    void setBudget(qsizetype budget);
    qsizetype budget() const { return budget_; }
    qsizetype bytes() const { return bytes_; }
    int count() const { return int(pictures_.size()); }
    bool contains(int page) const { return pictures_.contains(page); }

private:
    void trim();
    struct Entry {
        QImage picture;
        quint64 used = 0;
    };
    QHash<int, Entry> pictures_;
    qsizetype budget_;
    qsizetype bytes_ = 0;
    quint64 clock_ = 0;
};

// The strip. It is told how many pages there are so far and which can be shown (readyFile gives
// a page's file once it is whole, else ""), and makes pictures only for the slots in view, from
// the event loop after it has drawn, not while the window waits for a page. A picture has one
// pixel to a device pixel of the screen the strip is on.
class ThumbStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultBudget = qsizetype(4) << 20;

    explicit ThumbStrip(QWidget* parent = nullptr);

    void setSource(std::function<QString(int)> readyFile);
    // Pages so far; a page that became whole since is made once in view.
    void setPageCount(int count);
    int pageCount() const { return count_; }
    // The page on show: marked, and its slot scrolled into view when it moves.
    void setCurrent(int page);
    int current() const { return current_; }
    // Pictures drawn dark, as the page is.
    void setDark(bool dark);
    // Another run of the document: every picture made goes.
    void reset();
    // Looks again for pages in view without a picture (call when pages may have become whole).
    void refresh();

    ThumbCache& cache() { return cache_; }
    QScrollBar* scrollBar() const { return bar_; }
    // Page n's slot and its picture, in the strip's coordinates, as it is scrolled now.
    QRect slotRect(int page) const;
    QRect pictureRect(int page) const;
    int pageAt(QPoint pos) const;
    PageSpan inView() const;
    // How many pictures have been made since the strip was made (each costs a read of a page).
    int made() const { return made_; }
    // Width of the strip with its scroll bar.
    static int stripWidth();

signals:
    void pageClicked(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void scheduleMaking();
    void makeInView();
    int viewHeight() const { return height(); }

    std::function<QString(int)> readyFile_;
    ThumbCache cache_{kDefaultBudget};
    QSet<int> unreadable_;
    ReduceBuffers buffers_;
    QScrollBar* bar_ = nullptr;
    int count_ = 0;
    int current_ = 0;
    bool dark_ = false;
    bool makingQueued_ = false;
    int made_ = 0;
    qreal ratio_ = 1; // the device pixel ratio the pictures made are for
};

} // namespace kelvaro
