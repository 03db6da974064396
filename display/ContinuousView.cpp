/*
 * Shows page files as one scrolled column, decoding them as they come into view. refresh() takes
 * the pages that are ready, in order, reads each size from the file's header and gives it to
 * column_, from which the scroll bars get their ranges. Painting asks imageOf for each page it
 * touches, which decodes and keeps it in decoded_; a zero timer then decodes the neighbours one at
 * a time. The scroll bars' values are the view's only position, so a change of turns or ratio
 * reads the place before the column is laid out anew and restores it after.
 */
#include "display/ContinuousView.h"

#include "conversion/DocumentCache.h"
#include "display/Turn.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {
// A line of text at the foot of one view is still seen at the top of the next.
constexpr int kKeptByPage = 48;
// Pages decoded ahead on each side of the view, while nothing else waits.
constexpr int kAhead = 2;

const QColor kSilverColor(192, 192, 192);
const QColor kReservedColor(232, 232, 232);

// The file's width and height from its header; empty when it cannot be read.
QSize PageFileHeaderSize(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The size is taken from the first 512 bytes alone, so laying out a page does not read its
    // bitmap.
    const QByteArray head = f.read(512);
    MemorySource src(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size()));
    PbmHeader h;
    std::string error;
    if (!ReadPbmHeader(src, h, error))
        return {};
    return QSize(int(h.width), int(h.height));
}
} // namespace

ContinuousView::ContinuousView(QWidget* parent, qsizetype budgetBytes) : QAbstractScrollArea(parent), decoded_(budgetBytes)
{
    setObjectName(QStringLiteral("ContinuousView"));
    viewport()->setObjectName(QStringLiteral("ContinuousPages"));
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    viewport()->setAutoFillBackground(false);
    // Every pixel is painted: nothing to clear first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(kKeptByPage);
    horizontalScrollBar()->setSingleStep(kKeptByPage);
    setBarsShown(false);
}

// Forgets the pages, pictures and marks of the source before, and lifts a freeze. Turns, tone and
// ratio carry over. No page is looked for until refresh() is called.
void ContinuousView::setSource(const QString& folder, ReadyFn ready)
{
    folder_ = folder;
    ready_ = std::move(ready);
    frozen_ = false;
    files_.clear();
    column_.clear();
    decoded_.clear();
    unreadable_.clear();
    hits_.clear();
    current_.clear();
    selection_.clear();
    updateRanges();
    viewport()->update();
}

// From here refresh() adds no pages, hold() takes no pictures and imageOf decodes nothing;
// pictures already held are still drawn.
void ContinuousView::freeze()
{
    frozen_ = true;
}

// Half the file's size plus the margin, its sides swapped for an odd number of turns, then from
// bitmap pixels to view units, rounded up: a bitmap 1001 wide at ratio 2 takes 501.
QSize ContinuousView::shownSize(QSize file) const
{
    QSize bitmap(file.width() / 2 + kPageMargin, file.height() / 2 + kPageMargin);
    if (turns_ % 2)
        bitmap.transpose();
    return QSize(int(std::ceil(bitmap.width() / ratio_)), int(std::ceil(bitmap.height() / ratio_)));
}

void ContinuousView::refresh(int count)
{
    if (frozen_ || !ready_)
        return;
    bool grown = false;
    // Stops at the first page not ready, so pages join strictly in order, and each call starts
    // after those already taken. An unreadable page still gets its empty entry in files_, which
    // keeps index page - 1 true for the pages after it.
    for (int n = int(files_.size()) + 1; ready_(n); ++n) {
        const QSize size = PageFileHeaderSize(PageFileName(folder_, n));
        files_.push_back(size);
        // A page that cannot be shown keeps a place of the size before it, and the pages after
        // it still come.
        if (size.isEmpty())
            unreadable_.insert(n);
        else
            column_.setPage(n, shownSize(size));
        grown = true;
    }
    // A count lower than the pages already here must not cut them off: with 3 files, a count of 0
    // gives 3 and a count of 12 gives 12.
    const int wanted = std::max(count, int(files_.size()));
    if (wanted != column_.count()) {
        column_.setCount(wanted);
        grown = true;
    }
    if (grown) {
        updateRanges();
        viewport()->update();
    }
}

void ContinuousView::relayColumn()
{
    // clear() zeroes the count, and setPage would raise it only to the last readable page; the
    // pages still to come need it put back.
    const int count = column_.count();
    column_.clear();
    for (int n = 1; n <= int(files_.size()); ++n)
        if (!files_[std::size_t(n - 1)].isEmpty())
            column_.setPage(n, shownSize(files_[std::size_t(n - 1)]));
    column_.setCount(count);
}

void ContinuousView::setTurns(int turns)
{
    // Brings any number of turns into 0..3, negative ones too: -1 gives (-1 + 4) % 4 = 3.
    turns = ((turns % 4) + 4) % 4;
    if (turns == turns_)
        return;
    // The place is read while column and bars still match the old turns; after relayColumn the
    // same scroll value would mean another place.
    const int page = currentPage();
    const double at = middleFraction();
    turns_ = turns;
    decoded_.clear();
    relayColumn();
    updateRanges();
    if (page > 0)
        showMiddle(page, at);
    viewport()->update();
}

// A tone changes the pixels and not the sizes, so the column stays and just the pictures are
// decoded again.
void ContinuousView::setTone(Tone tone)
{
    if (tone == tone_)
        return;
    tone_ = tone;
    decoded_.clear();
    viewport()->update();
}

void ContinuousView::setPageRatio(qreal ratio)
{
    if (ratio <= 0 || ratio == ratio_)
        return;
    const int page = currentPage();
    const double at = middleFraction();
    ratio_ = ratio;
    decoded_.clear();
    relayColumn();
    updateRanges();
    if (page > 0)
        showMiddle(page, at);
    viewport()->update();
}

void ContinuousView::setBarsShown(bool shown)
{
    const Qt::ScrollBarPolicy policy = shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setVerticalScrollBarPolicy(policy);
    setHorizontalScrollBarPolicy(policy);
}

// Must follow each change of the column or the view's size. A bar pulls its value into a new,
// smaller range, so this can itself scroll the view.
void ContinuousView::updateRanges()
{
    const QSize view = viewport()->size();
    verticalScrollBar()->setRange(0, std::max(0, column_.height() - view.height()));
    verticalScrollBar()->setPageStep(std::max(1, view.height()));
    horizontalScrollBar()->setRange(0, std::max(0, column_.width() - view.width()));
    horizontalScrollBar()->setPageStep(std::max(1, view.width()));
}

void ContinuousView::resizeEvent(QResizeEvent* event)
{
    int page = 0;
    // Read before updateRanges, which may move the bar.
    const double at = fractionAtTop(&page);
    QAbstractScrollArea::resizeEvent(event);
    updateRanges();
    // The place on the page stays where it was, whatever the view's new height.
    if (page > 0) {
        const bool quiet = std::exchange(quiet_, true);
        verticalScrollBar()->setValue(ScrollTopFor(column_, page, at, 0));
        quiet_ = quiet;
    }
    // Setting a bar to the value it has scrolls nothing, yet a new height can change which pages
    // show, so this is checked here as well.
    noteScroll();
}

// Takes a picture decoded by the caller, if its pixel size is what the page's turns and ratio now
// give. Outside the view it may be dropped at once, when the budget is full.
void ContinuousView::hold(int page, QImage picture)
{
    if (frozen_ || page < 1 || page > int(files_.size()) || files_[std::size_t(page - 1)].isEmpty() ||
        picture.size() != shownSize(files_[std::size_t(page - 1)]) * ratio_)
        return;
    picture.setDevicePixelRatio(ratio_);
    const auto [first, last] = pagesInView();
    decoded_.insert(page, std::move(picture), first, last);
}

void ContinuousView::showPage(int page, double fraction)
{
    scrollToPage(page, [&](int p) { return ScrollTopFor(column_, p, fraction, viewport()->height()); });
}

void ContinuousView::scrollToPage(int page, const std::function<int(int page)>& top)
{
    if (column_.count() == 0)
        return;
    page = std::clamp(page, 1, column_.count());
    // While quiet_ is set, noteScroll announces no new current page, so the moves made by
    // updateRanges and setValue pass unannounced. The ranges come first because a bar cuts any
    // value to its range.
    const bool quiet = std::exchange(quiet_, true);
    updateRanges();
    verticalScrollBar()->setValue(top(page));
    quiet_ = quiet;
    // The page asked for is the current one even when the column's end keeps it below the middle.
    shownPage_ = page;
    noteScroll();
}

int ContinuousView::currentPage() const
{
    return PageInView(column_, verticalScrollBar()->value(), viewport()->height());
}

double ContinuousView::fractionAtTop(int* page) const
{
    return FractionAtTop(column_, verticalScrollBar()->value(), page);
}

double ContinuousView::middleFraction() const
{
    return FractionAtMiddle(column_, currentPage(), verticalScrollBar()->value(), viewport()->height());
}

void ContinuousView::showMiddle(int page, double fraction)
{
    scrollToPage(page, [&](int p) { return ScrollTopForMiddle(column_, p, fraction, viewport()->height()); });
}

int ContinuousView::left() const
{
    return horizontalScrollBar()->value();
}

void ContinuousView::setLeft(int x)
{
    horizontalScrollBar()->setValue(x);
}

// The page follows the pointer: a drag 10 down lowers the vertical value by 10.
void ContinuousView::pan(int dx, int dy)
{
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
}

// A view 600 high moves by 552, keeping 48 in sight; one lower than 96 still moves by 48.
void ContinuousView::pageBy(bool down)
{
    const int step = std::max(kKeptByPage, viewport()->height() - kKeptByPage);
    pan(0, down ? -step : step);
}

void ContinuousView::toStart()
{
    verticalScrollBar()->setValue(0);
}

void ContinuousView::toEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ContinuousView::centreOn(int page, const QRect& r)
{
    if (page < 1 || page > column_.count() || r.isEmpty())
        return;
    // From pixels of the page's picture to view units, the size rounded up: at ratio 2 a box 31
    // wide becomes 16. The next line moves it to its place in the column.
    const QRect shown(QPoint(int(r.x() / ratio_), int(r.y() / ratio_)), QSize(int(std::ceil(r.width() / ratio_)), int(std::ceil(r.height() / ratio_))));
    const QRect at = shown.translated(column_.rect(page, viewport()->width()).topLeft());
    const QSize view = viewport()->size();
    const QRect seen(horizontalScrollBar()->value(), verticalScrollBar()->value(), view.width(), view.height());
    // Down the column always: the page of the hit becomes the page in view.
    verticalScrollBar()->setValue(at.center().y() - view.height() / 2);
    if (at.left() < seen.left() || at.right() > seen.right())
        horizontalScrollBar()->setValue(at.center().x() - view.width() / 2);
}

QSize ContinuousView::fileSize(int page) const
{
    return page >= 1 && page <= int(files_.size()) ? files_[std::size_t(page - 1)] : QSize();
}

QSize ContinuousView::bitmapSize(int page) const
{
    const QSize f = fileSize(page);
    return f.isEmpty() ? QSize() : QSize(f.width() / 2 + kPageMargin, f.height() / 2 + kPageMargin);
}

// The height is at least 1 because pagesBetween finds nothing in an empty span.
std::pair<int, int> ContinuousView::pagesInView() const
{
    const int top = verticalScrollBar()->value();
    return column_.pagesBetween(top, top + std::max(1, viewport()->height()));
}

QRect ContinuousView::pageRect(int page) const
{
    return column_.rect(page, viewport()->width())
        .translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

QPoint ContinuousView::pageOrigin(int page) const
{
    return pageRect(page).topLeft();
}

// Unlike PageColumn::pageAt, this gives 0 in the gaps and beside a page, and then leaves inPage as
// it was. inPage is in pixels of the page's picture, not view units.
int ContinuousView::pageAt(QPoint pos, QPoint* inPage) const
{
    const auto [first, last] = pagesInView();
    for (int n = first; n >= 1 && n <= last; ++n) {
        const QRect r = pageRect(n);
        if (r.contains(pos)) {
            if (inPage)
                *inPage = QPoint(int((pos.x() - r.left()) * ratio_), int((pos.y() - r.top()) * ratio_));
            return n;
        }
    }
    return 0;
}

void ContinuousView::setMarks(const Marks& hits, const Marks& current)
{
    if (hits == hits_ && current == current_)
        return;
    hits_ = hits;
    current_ = current;
    viewport()->update();
}

void ContinuousView::setSelection(const Marks& selection)
{
    if (selection == selection_)
        return;
    selection_ = selection;
    viewport()->update();
}

// Qt calls this when either bar's value changes, so every scroll, whoever makes it, reaches
// noteScroll.
void ContinuousView::scrollContentsBy(int dx, int dy)
{
    // Only the strip scrolled in is painted anew.
    viewport()->scroll(dx, dy);
    noteScroll();
}

// quiet_ holds back only currentPageChanged; pagesInViewChanged goes out regardless. The new state
// is stored before each signal, so a slot that scrolls again compares with it and the same change
// is not sent twice.
void ContinuousView::noteScroll()
{
    const std::pair<int, int> inView = pagesInView();
    if (inView != inView_) {
        inView_ = inView;
        emit pagesInViewChanged();
    }
    if (quiet_)
        return;
    const int page = currentPage();
    if (page != shownPage_) {
        shownPage_ = page;
        if (page > 0)
            emit currentPageChanged(page);
    }
}

// The pointer is into decoded_ and holds until the next insert or clear. A page that fails to
// decode goes into unreadable_ and is not tried again until setSource.
const QImage* ContinuousView::imageOf(int page)
{
    if (const QImage* held = decoded_.find(page))
        return held;
    if (frozen_ || !ready_ || unreadable_.count(page) || page > int(files_.size()) || !ready_(page))
        return nullptr;
    try {
        DecodePageFile(PageFileName(folder_, page), work_, buffers_, tone_);
        WorkBitmap* shown = &work_;
        if (turns_ != 0) {
            TurnPage(work_, turned_, turns_, PaperOf(tone_));
            shown = &turned_;
        }
        // A copy, because work_ and turned_ are written over by the next page decoded.
        QImage image = shown->image().copy();
        image.setDevicePixelRatio(ratio_);
        const auto [first, last] = pagesInView();
        decoded_.insert(page, std::move(image), first, last);
    } catch (const std::exception&) {
        // Shown as a page not there; the run's end says what went wrong with it.
        unreadable_.insert(page);
        return nullptr;
    }
    // Looked up again, as insert may have let this very page go: null then, which also keeps
    // decodeAhead from counting it as done.
    return decoded_.find(page);
}

// Decodes at most one page a call and queues itself for the next, so input and painting get their
// turn between pages. Over a view of 3..4 the order is 5, 2, 6, 1. When no candidate decodes, the
// chain ends until a paint starts it again.
void ContinuousView::decodeAhead()
{
    aheadQueued_ = false;
    if (!isVisible())
        return;
    const auto [first, last] = pagesInView();
    const auto [from, to] = PagesToHold(first, last, column_.count(), kAhead);
    // Nearest first: below, then above.
    for (int d = 1; d <= kAhead; ++d) {
        for (int n : {last + d, first - d}) {
            if (n < from || n > to || decoded_.find(n) || unreadable_.count(n))
                continue;
            if (imageOf(n)) {
                aheadQueued_ = true;
                QTimer::singleShot(0, this, &ContinuousView::decodeAhead);
                return;
            }
        }
    }
}

void ContinuousView::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRect dirty = event->rect();
    p.fillRect(dirty, kSilverColor);
    const int top = verticalScrollBar()->value();
    // QRect's bottom is the last row inside, while pagesBetween wants the row after it; hence the
    // + 1.
    const auto [first, last] = column_.pagesBetween(top + dirty.top(), top + dirty.bottom() + 1);
    for (int n = first; n >= 1 && n <= last; ++n) {
        const QRect r = pageRect(n);
        if (!r.intersects(dirty))
            continue;
        const QImage* image = imageOf(n);
        if (!image) {
            p.fillRect(r, kReservedColor);
            continue;
        }
        p.drawImage(r.topLeft(), *image);
        const auto marks = [&](const Marks& all, const QColor& colour) {
            const auto it = all.find(n);
            if (it == all.end())
                return;
            for (const QRect& box : it->second)
                p.fillRect(QRectF(r.left() + box.x() / ratio_, r.top() + box.y() / ratio_, box.width() / ratio_,
                                  box.height() / ratio_),
                           colour);
        };
        // Drawn in this order so that the current hit lies over the other hits, and those over the
        // selection.
        marks(selection_, QColor(60, 120, 230, 90));
        marks(hits_, QColor(255, 200, 0, 110));
        marks(current_, QColor(255, 120, 0, 150));
    }
    if (!aheadQueued_ && !frozen_) {
        aheadQueued_ = true;
        QTimer::singleShot(0, this, &ContinuousView::decodeAhead);
    }
}

// onPress is offered the press first, and only when it lies on a page. If it takes the press,
// later moves go to onDrag; otherwise the left button drags the view.
void ContinuousView::mousePressEvent(QMouseEvent* event)
{
    QPoint inPage;
    const int page = pageAt(event->position().toPoint(), &inPage);
    pressPage_ = page;
    pressTaken_ = page > 0 && onPress && onPress(page, inPage, event->button(), event->modifiers());
    dragging_ = !pressTaken_ && event->button() == Qt::LeftButton;
    dragFrom_ = event->position().toPoint();
    setFocus(Qt::MouseFocusReason);
}

void ContinuousView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    if (pressTaken_) {
        // In the pixels of the page the selection began on, wherever the pointer has gone.
        const QPoint origin = pageOrigin(pressPage_);
        if (onDrag)
            onDrag(pressPage_, QPoint(int((at.x() - origin.x()) * ratio_), int((at.y() - origin.y()) * ratio_)));
        return;
    }
    if (dragging_) {
        pan(at.x() - dragFrom_.x(), at.y() - dragFrom_.y());
        // Moved on each time, so pan gets the step since the last move and not the whole way from
        // the press.
        dragFrom_ = at;
    }
}

void ContinuousView::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
    pressTaken_ = false;
}

// Qt sends this in place of the second press, so without it a drag begun by a double click would
// do nothing.
void ContinuousView::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

// QAbstractScrollArea's own handler would use the arrow and page keys to scroll, so QWidget's is
// called instead.
void ContinuousView::keyPressEvent(QKeyEvent* event)
{
    // Ignored, so the window hears what the view does not use.
    QWidget::keyPressEvent(event);
}

} // namespace kelvaro
