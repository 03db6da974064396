/*
 * Makes small grey pictures of PBM page files and shows them in a scrolling strip. MakeThumbnail
 * reduces a file, ThumbCache keeps the results within a byte budget, and ThumbStrip paints what
 * the cache holds, with a plain box for the rest. Painting does not read files: it queues
 * makeInView() on the event loop, which makes the missing pictures and asks for their slots to be
 * painted again. That round ends when a pass makes nothing new. A page whose file is not ready is
 * passed over and asked for again at the next pass, which refresh() can start.
 */
#include "display/Thumbnails.h"

#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace kelvaro {

QSize ThumbSize(QSize page, QSize box)
{
    if (page.isEmpty() || box.isEmpty())
        return {};
    QSize fitted = page.scaled(box, Qt::KeepAspectRatio);
    // Never larger than the page itself.
    if (fitted.width() > page.width() || fitted.height() > page.height())
        fitted = page;
    // A very narrow page can scale to a width of 0: 10 x 5000 in a box of 100 x 100 gives 0 x 100,
    // raised here to 1 x 100.
    return fitted.expandedTo(QSize(1, 1));
}

PageSpan ThumbsInView(int top, int height, int count, int slotHeight)
{
    if (count <= 0 || height <= 0 || slotHeight <= 0)
        return {};
    top = std::max(0, top);
    const int first = top / slotHeight + 1;
    // The - 1 leaves out a slot that starts right at the lower edge. With slots of 100, top 250
    // and height 200 show pages 3 to 5, but top 0 and height 200 just 1 and 2. Scrolled past the
    // end, last falls below first and a loop over the span does nothing.
    const int last = std::min(count, (top + height - 1) / slotHeight + 1);
    return {first, last};
}

// Scrolls no further than needed: a slot above the view goes to its top, one below it to its
// bottom, and one in view leaves top as it is.
int TopToShow(int page, int top, int height, int slotHeight)
{
    const int slotTop = (page - 1) * slotHeight;
    const int slotBottom = slotTop + slotHeight - kThumbGap; // the gap may stay out of view
    if (slotTop < top)
        return slotTop;
    if (slotBottom > top + height)
        return std::max(0, std::min(slotTop, slotBottom - height));
    // Already wholly in view, so the strip does not move under the user.
    return top;
}

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The number of white pixels of a block from its grey as the plain reduction writes it: the
// greys' low five bits are 0, 8, 16, 24 and 31.
inline int WhiteOf(std::uint16_t grey)
{
    // Adding 1 before the shift makes the uneven last step come out right: 0, 8, 16, 24 and 31
    // give 0, 1, 2, 3 and 4.
    return ((grey & 0x1F) + 1) >> 3;
}
} // namespace

QImage MakeThumbnail(const QString& pageFile, ReduceBuffers& buffers, QSize box)
{
    // Only a regular file: a pipe with a page's name would hold the window.
    if (!QFileInfo(pageFile).isFile())
        return {};
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(QFile::encodeName(pageFile).constData(), "rbe"));
    if (!f)
        return {};
    FileSource src(f.get());
    PbmHeader h;
    std::string error;
    if (!ReadPbmHeader(src, h, error))
        return {};
    // Eight page pixels make four reduced ones, and just whole bytes are reduced. A width of 1003
    // gives 125 whole bytes and 500 reduced pixels; the last 3 page pixels are left out.
    const std::size_t wholeBytes = std::size_t(h.width / 8);
    const std::int64_t reducedWidth = std::int64_t(wholeBytes) * 4;
    const std::int64_t reducedHeight = h.height / 2;
    const QSize size = ThumbSize(QSize(int(h.width / 2), int(h.height / 2)), box);
    if (size.isEmpty())
        return {};
    QImage picture(size, QImage::Format_Grayscale8);
    if (picture.isNull())
        return {};
    // White from the start, so rows and columns that get no blocks look like paper.
    picture.fill(255);
    if (wholeBytes == 0 || reducedHeight == 0)
        return picture;

    // A row in the file is padded to a full byte. The partly used byte must be read as well, or
    // each following row would start one byte too early.
    const std::size_t rowBytes = wholeBytes + (h.width % 8 != 0 ? 1 : 0);
    // The buffers are the caller's and only grow, so going from page to page seldom allocates.
    buffers.upper.resize(std::max(buffers.upper.size(), rowBytes));
    buffers.lower.resize(std::max(buffers.lower.size(), rowBytes));
    std::vector<std::uint16_t> reduced(static_cast<std::size_t>(reducedWidth));
    // Where each picture column starts among the reduced pixels, and per column the whites and
    // blocks seen.
    std::vector<std::int64_t> columnStart(std::size_t(size.width()) + 1);
    // Rounding up shares out the pixels without gaps or overlaps: 10 reduced pixels over 4 columns
    // start at 0, 3, 5, 8 and end at 10, so the columns take 3, 2, 3 and 2.
    for (int c = 0; c <= size.width(); ++c)
        columnStart[std::size_t(c)] = (std::int64_t(c) * reducedWidth + size.width() - 1) / size.width();
    std::vector<int> whites(std::size_t(size.width()), 0);
    std::vector<int> blocks(std::size_t(size.width()), 0);
    const auto flush = [&](int y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // Each block is 2 x 2 page pixels, so 4 whites at most: 4 whites in 2 blocks give 255
            // * 4 / 8 = 127. A column without blocks is skipped, which also avoids dividing by
            // zero.
            if (blocks[std::size_t(x)] > 0)
                line[x] = uchar(255 * whites[std::size_t(x)] / (4 * blocks[std::size_t(x)]));
            whites[std::size_t(x)] = 0;
            blocks[std::size_t(x)] = 0;
        }
    };
    // A read may give fewer bytes than asked for, so it is repeated until the row is full or
    // nothing more comes.
    const auto readRow = [&](std::uint8_t* row) {
        std::size_t got = 0;
        while (got < rowBytes) {
            const std::size_t r = src.read(row + got, rowBytes - got);
            if (r == 0)
                break;
            got += r;
        }
        return got == rowBytes;
    };
    int pictureRow = 0;
    for (std::int64_t y = 0; y < reducedHeight; ++y) {
        if (!readRow(buffers.upper.data()) || !readRow(buffers.lower.data()))
            break; // cut short: the rest stays paper
        // ThumbSize never makes the picture taller than the reduced page, so py rises by at most
        // one at a time and no picture row is skipped.
        const int py = int(std::min<std::int64_t>(size.height() - 1, y * size.height() / reducedHeight));
        if (py != pictureRow) {
            flush(pictureRow);
            pictureRow = py;
        }
        // In PBM a 0 bit is white, so rows of zero bytes need no reduction; margins and gaps
        // between lines go quickly this way.
        const auto blank = [wholeBytes](const std::vector<std::uint8_t>& row) {
            return std::all_of(row.data(), row.data() + wholeBytes, [](std::uint8_t b) { return b == 0; });
        };
        const bool paper = blank(buffers.upper) && blank(buffers.lower);
        if (!paper)
            ReduceRowPair(buffers.upper.data(), buffers.lower.data(), wholeBytes, reduced.data());
        for (int c = 0; c < size.width(); ++c) {
            const std::int64_t from = columnStart[std::size_t(c)];
            const std::int64_t to = columnStart[std::size_t(c) + 1];
            int sum = 4 * int(to - from); // a row pair of paper: every block white
            if (!paper) {
                sum = 0;
                for (std::int64_t x = from; x < to; ++x)
                    sum += WhiteOf(reduced[std::size_t(x)]);
            }
            whites[std::size_t(c)] += sum;
            blocks[std::size_t(c)] += int(to - from);
        }
    }
    // The loop writes a row when the next one begins, so the last is still waiting here. In a file
    // cut short it is averaged over the row pairs that were read.
    flush(pictureRow);
    return picture;
}

// ---------------------------------------------------------------------------------------------

const QImage* ThumbCache::find(int page)
{
    const auto it = pictures_.find(page);
    if (it == pictures_.end())
        return nullptr;
    // A look counts as use and puts the picture last in line for trim(). The pointer returned
    // leads into the map, so use it before the cache changes.
    it->used = ++clock_;
    return &it->picture;
}

void ThumbCache::insert(int page, const QImage& picture)
{
    if (const auto it = pictures_.find(page); it != pictures_.end()) {
        // The old picture's bytes come off first, so that bytes_ stays the sum of what the map
        // holds.
        bytes_ -= it->picture.sizeInBytes();
        pictures_.erase(it);
    }
    pictures_.insert(page, Entry{picture, ++clock_});
    bytes_ += picture.sizeInBytes();
    trim();
}

void ThumbCache::clear()
{
    pictures_.clear();
    bytes_ = 0;
}

void ThumbCache::setBudget(qsizetype budget)
{
    budget_ = budget;
    trim();
}

void ThumbCache::trim()
{
    // The newest picture has the highest stamp and goes last, but it does go when it alone is over
    // the budget, so insert() does not promise that find() will succeed.
    while (bytes_ > budget_ && !pictures_.isEmpty()) {
        auto oldest = pictures_.begin();
        for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        bytes_ -= oldest->picture.sizeInBytes();
        pictures_.erase(oldest);
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr int kSideMargin = 8;
const QColor kStripGround(160, 160, 160);
const QColor kNotYet(205, 205, 205);
const QColor kCurrentMark(40, 110, 255);
} // namespace

ThumbStrip::ThumbStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Thumbnails"));
    // A click shows a page; the keys stay with the page area.
    setFocusPolicy(Qt::NoFocus);
    // Qt then does not clear the background, so paintEvent must fill the whole area it is asked
    // for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setObjectName(QStringLiteral("ThumbnailsBar"));
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->setSingleStep(kThumbSlotHeight / 4);
    // Every scroll comes through here, whether from the bar, the wheel or setCurrent(), so the
    // pages it brings into view get made.
    connect(bar_, &QScrollBar::valueChanged, this, [this] {
        update();
        scheduleMaking();
    });
}

int ThumbStrip::stripWidth()
{
    // The style's bar width, asked once: the window asks at every resize.
    static const int bar = QScrollBar(Qt::Vertical).sizeHint().width();
    return kThumbBox.width() + 2 * kSideMargin + bar;
}

// Cached pictures are kept, so a source for another document needs a reset() as well.
void ThumbStrip::setSource(std::function<QString(int)> readyFile)
{
    readyFile_ = std::move(readyFile);
    refresh();
}

void ThumbStrip::setPageCount(int count)
{
    if (count == count_)
        return;
    count_ = std::max(0, count);
    relayout();
    update();
    scheduleMaking();
}

void ThumbStrip::setCurrent(int page)
{
    if (page == current_)
        return;
    const int before = current_;
    current_ = page;
    // The bar moves before the slots are marked for painting, because slotRect() depends on its
    // value. Both slots are needed: the old one loses its frame, the new one gains it.
    if (page > 0)
        bar_->setValue(TopToShow(page, bar_->value(), viewHeight()));
    update(slotRect(before));
    update(slotRect(page));
}

void ThumbStrip::setDark(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    update();
}

void ThumbStrip::reset()
{
    cache_.clear();
    unreadable_.clear();
    current_ = 0;
    count_ = 0;
    relayout();
    update();
}

void ThumbStrip::refresh()
{
    scheduleMaking();
}

QRect ThumbStrip::slotRect(int page) const
{
    if (page < 1)
        return {};
    // In the widget's coordinates, so the slot of a page scrolled out above has a negative y.
    return QRect(kSideMargin / 2, (page - 1) * kThumbSlotHeight - bar_->value() + kThumbGap / 2,
                 kThumbBox.width() + kSideMargin, kThumbBox.height() + kThumbCaption);
}

namespace {
// The logical pixels a picture takes, the last of them partly where the ratio is fractional.
QSize LogicalSize(const QImage& picture)
{
    const qreal r = picture.devicePixelRatio();
    return QSize(int(std::ceil(picture.width() / r)), int(std::ceil(picture.height() / r)));
}
} // namespace

QRect ThumbStrip::pictureRect(int page) const
{
    const QRect slot = slotRect(page);
    QSize size = kThumbBox;
    // find() stamps the entry as used and so is not const, hence the cast. A page without a
    // picture takes the whole box.
    if (const auto it = const_cast<ThumbCache&>(cache_).find(page))
        size = LogicalSize(*it);
    const int x = slot.left() + (slot.width() - size.width()) / 2;
    const int y = slot.top() + (kThumbBox.height() - size.height()) / 2;
    return QRect(QPoint(x, y), size);
}

int ThumbStrip::pageAt(QPoint pos) const
{
    if (pos.x() < 0 || pos.x() >= width() - (bar_->isVisible() ? bar_->width() : 0))
        return 0;
    const int page = (pos.y() + bar_->value()) / kThumbSlotHeight + 1;
    // Below the last page there is strip but no slot, and 0 says so.
    return page >= 1 && page <= count_ ? page : 0;
}

PageSpan ThumbStrip::inView() const
{
    return ThumbsInView(bar_->value(), viewHeight(), count_);
}

void ThumbStrip::relayout()
{
    const int barWidth = bar_->sizeHint().width();
    bar_->setGeometry(width() - barWidth, 0, barWidth, height());
    const int total = count_ * kThumbSlotHeight;
    // A shorter range makes the bar pull its value back into it, which may set off valueChanged
    // and with it a repaint.
    bar_->setRange(0, std::max(0, total - viewHeight()));
    bar_->setPageStep(std::max(1, viewHeight()));
}

void ThumbStrip::resizeEvent(QResizeEvent*)
{
    relayout();
    scheduleMaking();
}

void ThumbStrip::scheduleMaking()
{
    // Many calls before the event loop runs again become one pass. While hidden nothing is queued;
    // the first paint after showing does it.
    if (makingQueued_ || !isVisible())
        return;
    makingQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so that a change during the pass can queue another.
        makingQueued_ = false;
        makeInView();
    });
}

void ThumbStrip::makeInView()
{
    if (!readyFile_ || !isVisible())
        return;
    // One picture pixel to a device pixel: made again for a screen of another scale.
    const qreal ratio = devicePixelRatioF();
    if (ratio != ratio_) {
        ratio_ = ratio;
        cache_.clear();
        unreadable_.clear();
        update();
    }
    const QSize box(int(kThumbBox.width() * ratio), int(kThumbBox.height() * ratio));
    const PageSpan span = inView();
    for (int page = span.first; page <= span.last; ++page) {
        if (cache_.contains(page) || unreadable_.contains(page))
            continue;
        const QString file = readyFile_(page);
        // Not noted as unreadable: the file may still come, and a later pass asks again.
        if (file.isEmpty())
            continue;
        QImage picture = MakeThumbnail(file, buffers_, box);
        picture.setDevicePixelRatio(ratio);
        ++made_;
        if (picture.isNull())
            unreadable_.insert(page);
        else
            cache_.insert(page, picture);
        update(slotRect(page));
    }
}

void ThumbStrip::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), kStripGround);
    const PageSpan span = inView();
    for (int page = span.first; page <= span.last; ++page) {
        const QRect slot = slotRect(page);
        if (!slot.intersects(event->rect()))
            continue;
        const QImage* picture = cache_.find(page);
        if (picture && picture->devicePixelRatio() != devicePixelRatioF())
            picture = nullptr; // made for another screen: made again next
        const QRect at = pictureRect(page);
        if (picture) {
            if (dark_) {
                // Only this copy is inverted; the cached picture stays as made, so switching dark
                // on or off needs no file read.
                QImage dark = *picture;
                dark.invertPixels();
                p.drawImage(at.topLeft(), dark);
            } else {
                p.drawImage(at.topLeft(), *picture);
            }
        } else {
            p.fillRect(at, kNotYet);
        }
        if (page == current_) {
            // A frame round the picture, never over it: a pen's width would reach into its edge
            // at a screen scale above 1.
            const QRegion frame = QRegion(at.adjusted(-3, -3, 3, 3)) - QRegion(at);
            for (const QRect& r : frame)
                p.fillRect(r, kCurrentMark);
        }
        QFont caption = font();
        caption.setBold(page == current_);
        p.setFont(caption);
        p.setPen(page == current_ ? kCurrentMark : QColor(Qt::black));
        p.drawText(QRect(slot.left(), slot.top() + kThumbBox.height(), slot.width(), kThumbCaption),
                   Qt::AlignCenter, QString::number(page));
    }
    // Drawn in view: whatever is not made yet is made next.
    scheduleMaking();
}

void ThumbStrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int page = pageAt(event->position().toPoint());
    if (page > 0)
        emit pageClicked(page);
}

void ThumbStrip::wheelEvent(QWheelEvent* event)
{
    QPoint delta = event->pixelDelta();
    // A mouse wheel without pixel steps reports 120 a notch, which moves half a slot. Turning it
    // away from the user gives a positive delta and scrolls up, hence the subtraction below.
    if (delta.isNull())
        delta = event->angleDelta() * (kThumbSlotHeight / 2) / 120;
    bar_->setValue(bar_->value() - delta.y());
    event->accept();
}

} // namespace kelvaro
