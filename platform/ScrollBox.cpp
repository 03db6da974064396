#include "platform/ScrollBox.h"

#include "platform/ErrorReport.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kelvaro {

namespace {
constexpr int kPictureSide = 2300;
constexpr int kLineStep = 4;
const QColor kSilver(192, 192, 192); // 0xC618 once stored as RGB16
// Highlights in colour, so they stand out on a page of greys.
const QColor kHighlight(255, 200, 0, 90);
const QColor kCurrentHighlight(255, 110, 0, 140);
const QColor kCurrentEdge(220, 60, 0);
const QColor kSelection(40, 110, 255, 80);
// On a dark page the same hues, less see-through: over black ink-free paper the light ones
// above would be barely there.
const QColor kDarkHighlight(255, 200, 0, 150);
const QColor kDarkCurrentHighlight(255, 110, 0, 200);
const QColor kDarkCurrentEdge(255, 150, 60);
const QColor kDarkSelection(70, 140, 255, 160);

qsizetype CanvasBytes(QSize page, qsizetype* rowBytes = nullptr)
{
    // Rows of 16-bit pixels, each starting on 4 bytes as QImage's own do.
    const qsizetype bpl = (qsizetype(page.width()) * 2 + 3) & ~qsizetype(3);
    if (rowBytes)
        *rowBytes = bpl;
    return bpl * page.height();
}

std::shared_ptr<uchar[]> NewStore(qsizetype bytes)
{
    return std::shared_ptr<uchar[]>(new (std::nothrow) uchar[std::size_t(bytes)]);
}

int LogicalSide(int pixels, double ratio)
{
    // A hair below whole: products such as 1.1 x 10 are not exact.
    return pixels <= 0 ? 0 : int(std::ceil(pixels / ratio - 1e-9));
}
} // namespace

int CentredStart(int page, int view)
{
    return page < view ? (view - page) / 2 : 0;
}

Surface::Surface(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Image1"));
    setFixedSize(kPictureSide, kPictureSide);
    // Every exposed pixel comes from the canvas or the silver around it: nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

QImage Surface::picture() const
{
    QImage whole(size() * ratio_, QImage::Format_RGB16);
    whole.fill(kSilver);
    QPainter painter(&whole);
    QImage plain = canvas_;
    plain.setDevicePixelRatio(1);
    painter.drawImage(0, 0, plain);
    return whole;
}

QSize Surface::shownSize() const
{
    return {LogicalSide(canvas_.width(), ratio_), LogicalSide(canvas_.height(), ratio_)};
}

QPoint Surface::toCanvas(QPoint logical) const
{
    return {int(std::floor(logical.x() * ratio_)), int(std::floor(logical.y() * ratio_))};
}

QRect Surface::toLogical(const QRect& r) const
{
    if (ratio_ == 1)
        return r;
    return QRectF(r.x() / ratio_, r.y() / ratio_, r.width() / ratio_, r.height() / ratio_).toAlignedRect();
}

QImage Surface::canvasFor(QSize page)
{
    if (page.isEmpty())
        return QImage();
    qsizetype bpl = 0;
    const qsizetype bytes = CanvasBytes(page, &bpl);
    // A copy of the canvas someone keeps must not change under them: its store is theirs then.
    const bool heldElsewhere = canvas_.constBits() == store_.get() && !canvas_.isDetached();
    if (bytes > storeBytes_ || heldElsewhere) {
        std::shared_ptr<uchar[]> grown = NewStore(bytes);
        if (!grown)
            return QImage();
        store_ = std::move(grown);
        storeBytes_ = bytes;
    }
    auto* keep = new std::shared_ptr<uchar[]>(store_);
    QImage view(
        store_.get(), page.width(), page.height(), bpl, QImage::Format_RGB16,
        [](void* held) { delete static_cast<std::shared_ptr<uchar[]>*>(held); }, keep);
    // An image that could not be made never calls its clean-up.
    if (view.isNull())
        delete keep;
    return view;
}

void Surface::reserve(QSize page)
{
    const qsizetype bytes = page.isEmpty() ? 0 : CanvasBytes(page);
    if (bytes <= storeBytes_)
        return;
    std::shared_ptr<uchar[]> grown = NewStore(bytes);
    if (!grown)
        return;
    // Written now, so the system maps it while nothing waits, not while a page does. A canvas
    // on the old store keeps that store alive.
    std::memset(grown.get(), 0, std::size_t(bytes));
    store_ = std::move(grown);
    storeBytes_ = bytes;
}

void Surface::fitTo(QSize page, double ratio)
{
    if (!(ratio > 0) || !std::isfinite(ratio))
        ratio = 1;
    const QSize want(std::max(kPictureSide, LogicalSide(page.width(), ratio)),
                     std::max(kPictureSide, LogicalSide(page.height(), ratio)));
    if (ratio != ratio_)
        update();
    ratio_ = ratio;
    if (page != canvas_.size()) {
        QImage next = canvasFor(page);
        if (next.isNull() && !page.isEmpty())
            throw Error(QStringLiteral("A page of %1 \u00d7 %2 pixels is too large to show: there is no memory for it.")
                            .arg(page.width())
                            .arg(page.height()));
        next.fill(kSilver);
        canvas_ = std::move(next);
    }
    canvas_.setDevicePixelRatio(ratio_);
    setFixedSize(want);
}

void Surface::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (ratio_ != 1) {
        // Silver where no device pixel is the page's, then the page one to one, clipped: the
        // page's last logical column may be only partly its own.
        const QSize whole(int(canvas_.width() / ratio_), int(canvas_.height() / ratio_));
        QRegion rest = event->region();
        rest -= QRect(QPoint(0, 0), whole);
        for (const QRect& r : rest)
            painter.fillRect(r, kSilver);
        painter.setClipRegion(event->region());
        if (!canvas_.isNull())
            painter.drawImage(QPointF(0, 0), canvas_);
        painter.scale(1 / ratio_, 1 / ratio_);
        for (const QRect& r : selection_)
            painter.fillRect(r, kSelection);
        for (const QRect& r : highlights_)
            painter.fillRect(r, kHighlight);
        painter.setPen(QPen(kCurrentEdge, 0));
        for (const QRect& r : current_) {
            painter.fillRect(r, kCurrentHighlight);
            painter.drawRect(r.adjusted(-1, -1, 0, 0));
        }
        return;
    }
    // Rect by rect: after a diagonal scroll the exposed part is an L, not its bounding box.
    for (const QRect& exposed : event->region()) {
        const QRect fromPicture = exposed & canvas_.rect();
        if (!fromPicture.isEmpty())
            painter.drawImage(fromPicture.topLeft(), canvas_, fromPicture);
        // Around the page, silver; a page swapped for a smaller one leaves nothing behind (we are opaque).
        if (fromPicture != exposed) {
            QRegion rest(exposed);
            rest -= fromPicture;
            for (const QRect& r : rest)
                painter.fillRect(r, kSilver);
        }
    }
    if (highlights_.isEmpty() && current_.isEmpty() && selection_.isEmpty())
        return;
    painter.setClipRegion(event->region());
    for (const QRect& r : selection_)
        painter.fillRect(r, dark_ ? kDarkSelection : kSelection);
    for (const QRect& r : highlights_)
        painter.fillRect(r, dark_ ? kDarkHighlight : kHighlight);
    painter.setPen(dark_ ? kDarkCurrentEdge : kCurrentEdge);
    for (const QRect& r : current_) {
        painter.fillRect(r, dark_ ? kDarkCurrentHighlight : kCurrentHighlight);
        painter.drawRect(r.adjusted(-1, -1, 0, 0));
    }
}

void Surface::setHighlights(const QList<QRect>& boxes, const QList<QRect>& current)
{
    // The edge of a current box is drawn just outside it.
    for (const QRect& r : highlights_ + current_ + boxes + current)
        update(toLogical(r.adjusted(-1, -1, 1, 1)));
    highlights_ = boxes;
    current_ = current;
}

void Surface::setDark(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    if (!highlights_.isEmpty() || !current_.isEmpty() || !selection_.isEmpty())
        update();
}

void Surface::setSelection(const QList<QRect>& boxes)
{
    for (const QRect& r : selection_ + boxes)
        update(toLogical(r));
    selection_ = boxes;
}

void Surface::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    emit mousePressed(event->button(), event->position().toPoint(), event->modifiers());
}

void Surface::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved(event->buttons(), event->position().toPoint());
}

void Surface::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !leftPressed_)
        return;
    leftPressed_ = false;
    // The position is against where the surface stands now, so a drag that moved it still counts.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

ScrollBox::ScrollBox(QWidget* parent)
    : QFrame(parent),
      viewport_(new QWidget(this)),
      surface_(new Surface(viewport_)),
      hbar_(new QScrollBar(Qt::Horizontal, this)),
      vbar_(new QScrollBar(Qt::Vertical, this))
{
    // A sunken 3-D edge, 2 px on every style (a styled panel is only 1 px under Fusion).
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);

    viewport_->setObjectName(QStringLiteral("viewport"));
    // A solid fill makes the viewport opaque, so scrolling can shift its pixels in place;
    // the opaque surface is cut out of that fill, so nothing is erased under the picture.
    viewport_->setBackgroundRole(QPalette::Dark);
    // Silver, as around the page on the surface: a centred page has the same colour either side.
    QPalette silver = viewport_->palette();
    silver.setColor(QPalette::Dark, kSilver);
    viewport_->setPalette(silver);
    viewport_->setAutoFillBackground(true);
    surface_->move(0, 0);

    for (QScrollBar* sb : {hbar_, vbar_}) {
        sb->setTracking(true);
        sb->setSingleStep(kLineStep);
        sb->setRange(0, 0);
        sb->hide();
        const Qt::Orientation o = sb->orientation();
        // Arrows, trough, thumb, wheel and keys all end up here; our own updates are fenced off.
        connect(sb, &QScrollBar::valueChanged, this, [this, o](int value) {
            if (!syncing_)
                setPosition(o, value);
        });
    }
    relayout();
}

QPoint ScrollBox::surfaceOffset() const
{
    return surface_->pos();
}

void ScrollBox::setSurfacePos(QPoint p)
{
    surface_->move(p);
    applied_ = QPoint();
}

void ScrollBox::scrollContents(int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;
    // QWidget::scroll does nothing at all while hidden, children included.
    if (viewport_->isVisible())
        viewport_->scroll(dx, dy);
    else
        surface_->move(surface_->pos() + QPoint(dx, dy));
}

void ScrollBox::setPageExtent(QSize page)
{
    page_ = page;
    placeSurface();
}

int ScrollBox::centring(Qt::Orientation o) const
{
    if (page_.isEmpty())
        return 0;
    return CentredStart(o == Qt::Horizontal ? page_.width() : page_.height(), visibleExtent(o));
}

void ScrollBox::placeSurface()
{
    for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        const bool h = o == Qt::Horizontal;
        const int c = centring(o);
        int& applied = h ? applied_.rx() : applied_.ry();
        int delta = 0;
        if (bar(o).visible) {
            // The bars' positions stand as they are; only the centring in the place changes.
            delta = c - applied;
        } else if (!page_.isEmpty() && (h ? page_.width() : page_.height()) <= visibleExtent(o)) {
            delta = c - (h ? surface_->x() : surface_->y());
        } else {
            applied = 0;
            continue;
        }
        applied = c;
        if (delta != 0)
            scrollContents(h ? delta : 0, h ? 0 : delta);
    }
}

void ScrollBox::startLimits(Qt::Orientation o, int& lo, int& hi) const
{
    const int extent = visibleExtent(o);
    const int page = o == Qt::Horizontal ? page_.width() : page_.height();
    // The bars start at 0; in drag mode a page smaller than the viewport stands in its middle.
    hi = std::max(0, page - extent);
    lo = bar(o).visible ? 0 : page <= extent ? -CentredStart(page, extent) : 0;
    if (!bar(o).visible && page <= extent)
        hi = lo;
}

int ScrollBox::startOf(Qt::Orientation o) const
{
    if (bar(o).visible)
        return position(o);
    return -(o == Qt::Horizontal ? surface_->x() : surface_->y());
}

void ScrollBox::moveStart(Qt::Orientation o, int start)
{
    if (bar(o).visible) {
        setPosition(o, start);
        return;
    }
    const bool h = o == Qt::Horizontal;
    const int now = startOf(o);
    if (start != now)
        scrollContents(h ? now - start : 0, h ? 0 : now - start);
}

void ScrollBox::pan(int dx, int dy)
{
    for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        const bool h = o == Qt::Horizontal;
        const int d = h ? dx : dy;
        int start = startOf(o) - d;
        if (!page_.isEmpty()) {
            int lo = 0, hi = 0;
            startLimits(o, lo, hi);
            // A view that a drag took past an edge comes back to it.
            start = std::clamp(start, lo, hi);
        }
        moveStart(o, start);
    }
}

void ScrollBox::centreOn(const QRect& r)
{
    for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        const bool h = o == Qt::Horizontal;
        const int extent = visibleExtent(o);
        const int now = startOf(o);
        // Already well inside the view along this axis: the text stays where the eye has it.
        const int edge = extent / 8;
        if ((h ? r.left() : r.top()) >= now + edge && (h ? r.right() : r.bottom()) < now + extent - edge)
            continue;
        int start = (h ? r.center().x() : r.center().y()) - extent / 2;
        if (!page_.isEmpty()) {
            int lo = 0, hi = 0;
            startLimits(o, lo, hi);
            // A page that fits stays in the middle.
            if (lo == hi) {
                moveStart(o, lo);
                continue;
            }
            start = std::clamp(start, std::max(lo, 0), std::max(hi, 0));
        }
        moveStart(o, std::max(0, start));
    }
}

void ScrollBox::keepPageInView()
{
    if (page_.isEmpty())
        return;
    for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        int lo = 0, hi = 0;
        startLimits(o, lo, hi);
        moveStart(o, std::clamp(startOf(o), lo, hi));
    }
}

bool ScrollBox::barVisible(Qt::Orientation o) const
{
    return bar(o).visible;
}

void ScrollBox::setBarVisible(Qt::Orientation o, bool visible)
{
    bar(o).visible = visible;
    relayout();
}

int ScrollBox::range(Qt::Orientation o) const
{
    return bar(o).range;
}

void ScrollBox::setRange(Qt::Orientation o, int range)
{
    bar(o).range = std::max(0, range);
    relayout();
}

int ScrollBox::position(Qt::Orientation o) const
{
    return bar(o).position;
}

void ScrollBox::setPosition(Qt::Orientation o, int position)
{
    Bar& b = bar(o);
    const int pulled = std::clamp(position, 0, limit(o));
    const int delta = pulled - b.position;
    b.position = pulled;
    if (o == Qt::Horizontal)
        scrollContents(-delta, 0);
    else
        scrollContents(0, -delta);
    syncBar(o);
}

int ScrollBox::limit(Qt::Orientation o) const
{
    const Bar& b = bar(o);
    return b.visible ? std::max(0, b.range - visibleExtent(o)) : 0;
}

int ScrollBox::visibleExtent(Qt::Orientation o) const
{
    const QSize room = contentsRect().size();
    const Drawn drawn = drawnBars();
    const int extent = o == Qt::Horizontal ? room.width() - (drawn.v ? barThickness() : 0)
                                           : room.height() - (drawn.h ? barThickness() : 0);
    return std::max(0, extent);
}

bool ScrollBox::barDrawn(Qt::Orientation o) const
{
    const Drawn drawn = drawnBars();
    return o == Qt::Horizontal ? drawn.h : drawn.v;
}

QScrollBar* ScrollBox::scrollBar(Qt::Orientation o) const
{
    return o == Qt::Horizontal ? hbar_ : vbar_;
}

// Each bar is first judged against the whole room; a bar that fitted is judged again with the
// room the other bar (if that one did not fit) takes away. Needing a bar only ever shrinks the
// other's room, so this second pass is already stable: a third would change nothing.
ScrollBox::Drawn ScrollBox::drawnBars() const
{
    const QSize room = contentsRect().size();
    const int t = barThickness();
    const bool h0 = h_.visible && h_.range > room.width();
    const bool v0 = v_.visible && v_.range > room.height();
    Drawn drawn;
    drawn.h = h_.visible && h_.range > room.width() - (v0 ? t : 0);
    drawn.v = v_.visible && v_.range > room.height() - (h0 ? t : 0);
    return drawn;
}

int ScrollBox::barThickness() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void ScrollBox::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    relayout();
}

void ScrollBox::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // A new style brings another frame width and bar thickness.
    if (event->type() == QEvent::StyleChange && vbar_)
        relayout();
}

void ScrollBox::relayout()
{
    const QRect room = contentsRect();
    const int t = barThickness();
    const int w = visibleExtent(Qt::Horizontal);
    const int h = visibleExtent(Qt::Vertical);
    viewport_->setGeometry(room.left(), room.top(), w, h);
    hbar_->setGeometry(room.left(), room.top() + h, w, t);
    vbar_->setGeometry(room.left() + w, room.top(), t, h);
    // Limits may have moved: pull both positions in, taking the surface along.
    setPosition(Qt::Horizontal, h_.position);
    setPosition(Qt::Vertical, v_.position);
    placeSurface();
}

void ScrollBox::syncBar(Qt::Orientation o)
{
    QScopedValueRollback<bool> guard(syncing_, true);
    QScrollBar* sb = scrollBar(o);
    sb->setRange(0, limit(o));
    sb->setPageStep(visibleExtent(o));
    sb->setSingleStep(kLineStep);
    sb->setValue(bar(o).position);
    sb->setVisible(barDrawn(o));
}

} // namespace kelvaro
