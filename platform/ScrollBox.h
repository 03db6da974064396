// The page area: a framed viewport holding the drawing surface, with two scroll bars.
// Drag mode moves the surface freely; scroll-bar mode ties it to the bars' positions.
#pragma once

#include <QFrame>
#include <QImage>
#include <QList>
#include <QRect>

#include <memory>

class QScrollBar;

namespace kelvaro {

// Along one axis: where a page `page` long starts in a view `view` long so that it stands in
// the middle; 0 when it does not fit (it then starts at the view's edge).
int CentredStart(int page, int view);

// The drawing surface (`Image1`): paints from the picture it keeps and reports the mouse.
class Surface : public QWidget {
    Q_OBJECT
public:
    explicit Surface(QWidget* parent = nullptr);

    // The page's pixels, at the surface's top left; the rest of the surface is silver. Empty
    // until a page is shown, so a new window touches no picture memory. Its pixels are device
    // pixels, drawn one to one at any device pixel ratio; so are the boxes below.
    QImage& canvas() { return canvas_; }
    // What the surface shows, whole, in device pixels: the canvas on silver.
    QImage picture() const;
    // Sizes the canvas to the page (device pixels, at `ratio` of them a logical pixel) and the
    // surface to 2300 a side, or the page's side where that is larger. A new canvas size starts
    // silver. Throws Error when there is no memory for it, the canvas as it was.
    void fitTo(QSize page, double ratio = 1);
    double ratio() const { return ratio_; }
    // The page's size on the surface in logical pixels.
    QSize shownSize() const;
    // A point of the surface (logical) as a pixel of the canvas.
    QPoint toCanvas(QPoint logical) const;
    // Canvas pixels as the logical pixels that cover them.
    QRect toLogical(const QRect& r) const;
    // Has memory for a canvas of `page` (or any smaller in bytes) mapped now, ahead of the page,
    // so that showing it takes no page faults. Shows nothing; does nothing when out of memory.
    void reserve(QSize page);

    // Boxes drawn translucent over the picture (in its pixels), those of `current` stronger.
    void setHighlights(const QList<QRect>& boxes, const QList<QRect>& current = {});
    const QList<QRect>& highlights() const { return highlights_; }
    const QList<QRect>& currentHighlights() const { return current_; }
    // The boxes of selected text, drawn in a colour of their own under the highlights.
    void setSelection(const QList<QRect>& boxes);
    const QList<QRect>& selection() const { return selection_; }
    // The page is drawn dark: the boxes above are drawn stronger, to stand out on it.
    void setDark(bool dark);
    bool dark() const { return dark_; }

signals:
    void mousePressed(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers);
    void mouseMoved(Qt::MouseButtons buttons, QPoint pos);
    // A left press released over the surface.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage canvasFor(QSize page);

    // The canvas views this memory, which every image viewing it keeps alive; a page that fits
    // reuses it, so the system maps it once, not for every new page size.
    std::shared_ptr<uchar[]> store_;
    qsizetype storeBytes_ = 0;
    QImage canvas_;
    double ratio_ = 1;
    QList<QRect> highlights_;
    QList<QRect> current_;
    QList<QRect> selection_;
    bool leftPressed_ = false;
    bool dark_ = false;
};

class ScrollBox : public QFrame {
    Q_OBJECT
public:
    explicit ScrollBox(QWidget* parent = nullptr);

    Surface* surface() const { return surface_; }
    QWidget* viewport() const { return viewport_; }

    // Where the surface's top-left corner stands in the viewport.
    QPoint surfaceOffset() const;
    // Puts the surface at p (a control's left and top); positions are left alone.
    void setSurfacePos(QPoint p);
    // Moves the surface by (dx, dy) without any limit, shifting what is on screen.
    void scrollContents(int dx, int dy);
    // The page's size on the surface, from its top left; empty while no page is shown. Every
    // move below keeps the page where it can be seen: its far edge never comes in past the
    // viewport's, nor its near edge out past it. Only a mouse drag takes it further. Along an
    // axis where the page is smaller than the viewport it stands in the middle, in either mode.
    void setPageExtent(QSize page);
    QSize pageExtent() const { return page_; }
    // Moves what is shown by (dx, dy) as the keys and the wheel do: the surface in drag mode,
    // the bars along an axis whose flag is on; up to the page's edges.
    void pan(int dx, int dy);
    // Puts r (in the surface's pixels) as near the middle of the viewport as the page allows,
    // along each axis where it is not well inside the view already.
    void centreOn(const QRect& r);
    // Pulls the view back to the page where it has gone past it (a drag, a smaller page).
    void keepPageInView();

    bool barVisible(Qt::Orientation o) const;
    void setBarVisible(Qt::Orientation o, bool visible);
    int range(Qt::Orientation o) const;
    void setRange(Qt::Orientation o, int range);
    int position(Qt::Orientation o) const;
    // Pulled into 0 .. limit; the surface moves by the opposite of the change.
    void setPosition(Qt::Orientation o, int position);
    // Range less the visible extent, not below 0, while the bar's flag is on; else 0.
    int limit(Qt::Orientation o) const;
    // Room inside the frame along o, less the other bar while that one is drawn.
    int visibleExtent(Qt::Orientation o) const;
    // A bar is drawn while its flag is on and its range exceeds the visible extent.
    bool barDrawn(Qt::Orientation o) const;

    QScrollBar* scrollBar(Qt::Orientation o) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Bar {
        bool visible = false;
        int range = 1000;
        int position = 0;
    };
    Bar& bar(Qt::Orientation o) { return o == Qt::Horizontal ? h_ : v_; }
    const Bar& bar(Qt::Orientation o) const { return o == Qt::Horizontal ? h_ : v_; }
    struct Drawn {
        bool h = false;
        bool v = false;
    };
    Drawn drawnBars() const;
    int barThickness() const;
    void relayout(); // recompute limits, pull positions in, place the bars
    void syncBar(Qt::Orientation o);

    QWidget* viewport_ = nullptr;
    Surface* surface_ = nullptr;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    // Where the surface may stand along o, as far as keeping the page in view goes: start is the
    // pixel of the surface at the viewport's near edge.
    void startLimits(Qt::Orientation o, int& lo, int& hi) const;
    int startOf(Qt::Orientation o) const;
    // How far the surface stands in from the viewport's edge to centre a page that fits.
    int centring(Qt::Orientation o) const;
    // Puts the surface where the bars and the centring say, along axes with bars; in drag mode
    // centres a page that fits. Keeps a larger page in drag mode where it is.
    void placeSurface();
    void moveStart(Qt::Orientation o, int start);

    Bar h_, v_;
    QSize page_;
    QPoint applied_; // the centring the surface's place holds now
    bool syncing_ = false;
};

} // namespace kelvaro
