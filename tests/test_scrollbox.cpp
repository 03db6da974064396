// The page area: bar limits, positions tied to the surface, and what ends up on screen.
#include "platform/ScrollBox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <algorithm>

using kelvaro::ScrollBox;
using kelvaro::Surface;

namespace {

// Drives a ScrollBox and its Surface through setters, real bar input and resizing, then checks
// that model, scroll bar widgets and surface offset agree. An axis whose bar is drawn can scroll
// by its range less the visible extent, and one without a bar not at all; a drawn bar takes its
// thickness from the other axis. Expected values are built from that thickness, which depends on
// the style, so the data slots need a running QApplication. The tests usually size the box with
// SetInner, set ranges and flags, and then move it; the pixel tests read images of known content
// back.
int Thickness()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// Sizes the box so the room inside its frame is w x h.
void SetInner(ScrollBox* box, int w, int h)
{
    // The frame lies on both sides, so a frame of 2 and a room of 600 x 500 need a box of 604 x
    // 504.
    const int f = box->frameWidth();
    box->resize(w + 2 * f, h + 2 * f);
}

QPoint ExpectedOffset(const ScrollBox& box)
{
    // A position of 150 puts the surface at -150. This holds as long as the surface was moved
    // through positions; scrollContents and setSurfacePos break the tie.
    return {-box.position(Qt::Horizontal), -box.position(Qt::Vertical)};
}

// Each pixel tells where in the picture it sits (to a 32 x 64 cell, plus the cell's index).
void PaintPattern(QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        // Assumes two bytes a pixel, so the picture must be in the 16-bit RGB format.
        auto* line = reinterpret_cast<quint16*>(picture.scanLine(y));
        // Red takes x within the cell, green y within the cell, and blue the cell's index. The
        // pixel (37, 70) gets red 5, green 6 and blue 1 + 3 * 1 = 4. A shift that is wrong by a
        // few pixels shows in red or green, one by a whole cell in blue.
        for (int x = 0; x < picture.width(); ++x)
            line[x] = quint16(((x & 31) << 11) | ((y & 63) << 5) | (((x >> 5) + 3 * (y >> 6)) & 31));
    }
}

QStyleOptionSlider SliderOption(const QScrollBar* sb)
{
    // QScrollBar fills such an option in a protected method, so the fields the style needs to
    // place arrows and thumb are copied by hand.
    QStyleOptionSlider opt;
    opt.initFrom(sb);
    opt.subControls = QStyle::SC_All;
    opt.orientation = sb->orientation();
    opt.minimum = sb->minimum();
    opt.maximum = sb->maximum();
    opt.sliderPosition = sb->sliderPosition();
    opt.sliderValue = sb->value();
    opt.singleStep = sb->singleStep();
    opt.pageStep = sb->pageStep();
    opt.upsideDown = false;
    // initFrom knows nothing of the direction, and styles read it from this state flag too.
    if (sb->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    return opt;
}

QPoint SubControlCenter(const QScrollBar* sb, QStyle::SubControl control)
{
    const QStyleOptionSlider opt = SliderOption(sb);
    // The point is in the bar's own coordinates, as QTest's mouse functions expect.
    return sb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, control, sb).center();
}

// How barActions() works the bar: with mouse events for the arrow and the thumb, with slider
// actions for the other two.
enum class BarAction { ArrowClick, LineUp, PageDown, ThumbDrag };

} // namespace

// Lets BarAction be a test data column. The macro has to stand at global scope and before the
// first use of the type in a column.
Q_DECLARE_METATYPE(BarAction)

class TestScrollBox : public QObject {
    Q_OBJECT

private slots:
    void startState();
    void limits_data();
    void limits();
    void setPositionPullsIn_data();
    void setPositionPullsIn();
    void flagOffReturnsToZero_data();
    void flagOffReturnsToZero();
    void resizePullsIn_data();
    void resizePullsIn();
    void scrollContentsIgnoresLimits_data();
    void scrollContentsIgnoresLimits();
    void barActions_data();
    void barActions();
    void pixelsAfterScroll();
    void canvasMemory();
    void surfaceMouse_data();
    void surfaceMouse();
};

void TestScrollBox::startState()
{
    ScrollBox box;
    SetInner(&box, 600, 500);
    QCOMPARE(box.frameWidth(), 2);
    QCOMPARE(box.contentsRect().size(), QSize(600, 500));

    Surface* s = box.surface();
    QCOMPARE(s->objectName(), QStringLiteral("Image1"));
    QCOMPARE(s->parentWidget(), box.viewport());
    QCOMPARE(s->size(), QSize(2300, 2300));
    QCOMPARE(s->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(box.surfaceOffset(), QPoint(0, 0));

    // Silver with no pixels behind it until a page comes.
    QVERIFY(s->canvas().isNull());
    // picture() gives a full-sized image even though the canvas is null.
    const QImage& pic = s->picture();
    QCOMPARE(pic.size(), QSize(2300, 2300));
    QCOMPARE(pic.format(), QImage::Format_RGB16);
    for (int y = 0; y < pic.height(); ++y) {
        const auto* line = reinterpret_cast<const quint16*>(pic.constScanLine(y));
        for (int x = 0; x < pic.width(); ++x) {
            // Silver in 5-6-5 bits: red 24, green 48, blue 24.
            if (line[x] != 0xC618)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(line[x], 0, 16)));
        }
    }

    // The range of 1000 is larger than the room either way, yet the limits are 0: with the flag
    // off an axis does not scroll.
    for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        QVERIFY(!box.barVisible(o));
        QCOMPARE(box.range(o), 1000);
        QCOMPARE(box.position(o), 0);
        QCOMPARE(box.limit(o), 0);
        // The box has not been shown, so isVisible() would be false in any case. isVisibleTo asks
        // whether the bar would appear along with the box.
        QVERIFY(!box.scrollBar(o)->isVisibleTo(&box));
    }
    // No bars: the viewport fills the frame's inside (a hidden box is laid out once shown).
    box.show();
    // The layout happens on showing, so the geometry may be compared only after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.viewport()->geometry(), box.contentsRect());
}

void TestScrollBox::limits_data()
{
    QTest::addColumn<bool>("hOn");
    QTest::addColumn<bool>("vOn");
    QTest::addColumn<int>("hRange");
    QTest::addColumn<int>("vRange");
    QTest::addColumn<QSize>("inner");
    QTest::addColumn<bool>("hDrawn");
    QTest::addColumn<bool>("vDrawn");
    QTest::addColumn<int>("hLimit");
    QTest::addColumn<int>("vLimit");

    const int t = Thickness();
    const QSize inner(600, 500);
    // 1000 - 600 leaves 400 to scroll. The height overflows as well, but its flag is off and its
    // limit stays 0.
    QTest::newRow("horizontal only, 1000 over 600") << true << false << 1000 << 1000 << inner
                                                    << true << false << 400 << 0;
    QTest::newRow("vertical only, 1000 over 500") << false << true << 1000 << 1000 << inner
                                                  << false << true << 0 << 500;
    // The vertical bar narrows the width to 600 - t, so the limit is 1000 - (600 - t) = 400 + t;
    // the height works out likewise.
    QTest::newRow("both on, each bar takes from the other") << true << true << 1000 << 1000 << inner
                                                           << true << true << 400 + t << 500 + t;
    QTest::newRow("page of 2300 both ways") << true << true << 2300 << 2300 << inner
                                            << true << true << 2300 - (600 - t) << 2300 - (500 - t);
    // A range equal to the room counts as fitting, so the comparison has to be strict.
    QTest::newRow("range that fits draws no bar") << true << true << 600 << 500 << inner
                                                  << false << false << 0 << 0;
    // The width fits on its own but not beside the vertical bar: second pass brings the bar in.
    QTest::newRow("vertical bar forces horizontal") << true << true << 600 - t / 2 << 1000 << inner
                                                    << true << true << t - t / 2 << 500 + t;
    // With t = 16 the range is 592, which fits into 600. In the row above, the vertical bar leaves
    // 584, so the horizontal bar appears with a limit of 592 - 584 = 8.
    QTest::newRow("same width, no vertical flag") << true << false << 600 - t / 2 << 1000 << inner
                                                  << false << false << 0 << 0;
    QTest::newRow("flags off, large ranges") << false << false << 2300 << 2300 << inner
                                             << false << false << 0 << 0;
}

void TestScrollBox::limits()
{
    QFETCH(bool, hOn);
    QFETCH(bool, vOn);
    QFETCH(int, hRange);
    QFETCH(int, vRange);
    QFETCH(QSize, inner);
    QFETCH(bool, hDrawn);
    QFETCH(bool, vDrawn);
    QFETCH(int, hLimit);
    QFETCH(int, vLimit);

    // The box is not shown in this test, so the figures and the widget geometry must be right
    // after the setters, without help from a show event.
    ScrollBox box;
    SetInner(&box, inner.width(), inner.height());
    QCOMPARE(box.contentsRect().size(), inner);
    box.setRange(Qt::Horizontal, hRange);
    box.setRange(Qt::Vertical, vRange);
    box.setBarVisible(Qt::Horizontal, hOn);
    box.setBarVisible(Qt::Vertical, vOn);

    const int t = Thickness();
    // The bars cross over: the vertical one costs width, the horizontal one height.
    const int hExtent = inner.width() - (vDrawn ? t : 0);
    const int vExtent = inner.height() - (hDrawn ? t : 0);
    QCOMPARE(box.barDrawn(Qt::Horizontal), hDrawn);
    QCOMPARE(box.barDrawn(Qt::Vertical), vDrawn);
    QCOMPARE(box.visibleExtent(Qt::Horizontal), hExtent);
    QCOMPARE(box.visibleExtent(Qt::Vertical), vExtent);
    QCOMPARE(box.limit(Qt::Horizontal), hLimit);
    QCOMPARE(box.limit(Qt::Vertical), vLimit);

    // The widgets show the same model, and sit at the right and bottom edges.
    const QRect room = box.contentsRect();
    QCOMPARE(box.viewport()->geometry(), QRect(room.topLeft(), QSize(hExtent, vExtent)));
    const QScrollBar* hb = box.scrollBar(Qt::Horizontal);
    const QScrollBar* vb = box.scrollBar(Qt::Vertical);
    QCOMPARE(hb->isVisibleTo(&box), hDrawn);
    QCOMPARE(vb->isVisibleTo(&box), vDrawn);
    // A bar that is not drawn still has to carry the maximum of 0, so no stale value is left in
    // it.
    QCOMPARE(hb->maximum(), hLimit);
    QCOMPARE(vb->maximum(), vLimit);
    QCOMPARE(hb->singleStep(), 4);
    QCOMPARE(vb->singleStep(), 4);
    if (hDrawn) {
        // QRect::bottom() is the last row inside, hence the + 1. With the room's top at 2, a
        // height of 500 and t = 16, the last row is 501 and the bar covers rows 486 to 501. Its
        // length is the visible extent, so the corner between two bars stays free.
        QCOMPARE(hb->geometry(), QRect(room.left(), room.bottom() - t + 1, hExtent, t));
        QCOMPARE(hb->pageStep(), hExtent);
    }
    if (vDrawn) {
        QCOMPARE(vb->geometry(), QRect(room.right() - t + 1, room.top(), t, vExtent));
        QCOMPARE(vb->pageStep(), vExtent);
    }
}

void TestScrollBox::setPositionPullsIn_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<Qt::Orientation>("o");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("expectFirst");
    QTest::addColumn<int>("expectSecond");

    // Both flags on, range 1000, room 600 x 500: limits 400 + t and 500 + t.
    const int t = Thickness();
    // The same moves are made in a hidden box: pulling in and moving the surface must not wait for
    // the window.
    for (bool shown : {true, false}) {
        const char* tag = shown ? "shown" : "hidden";
        QTest::addRow("%s: horizontal inside, then back", tag)
            << shown << Qt::Horizontal << 150 << 90 << 150 << 90;
        // 5000 comes back as the limit and -20 as 0, so callers may pass out-of-range values.
        QTest::addRow("%s: horizontal past the limit, then below 0", tag)
            << shown << Qt::Horizontal << 5000 << -20 << 400 + t << 0;
        // The limit itself can be reached, and one more changes nothing.
        QTest::addRow("%s: vertical exactly at the limit, then one past", tag)
            << shown << Qt::Vertical << 500 + t << 501 + t << 500 + t << 500 + t;
        QTest::addRow("%s: vertical below 0, then inside", tag)
            << shown << Qt::Vertical << -7 << 321 << 0 << 321;
    }
}

void TestScrollBox::setPositionPullsIn()
{
    QFETCH(bool, shown);
    QFETCH(Qt::Orientation, o);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, expectFirst);
    QFETCH(int, expectSecond);

    QWidget host;
    host.resize(900, 800);
    // The host owns the box and deletes it. As a child the box keeps the size SetInner gives it,
    // whatever a window manager does to the host.
    auto* box = new ScrollBox(&host);
    SetInner(box, 600, 500);
    box->setBarVisible(Qt::Horizontal, true);
    box->setBarVisible(Qt::Vertical, true);
    if (shown) {
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }
    // The other axis holds a position of its own that must not be disturbed.
    const Qt::Orientation other = o == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal;
    // 33 lies inside both limits, so it is stored as given and any later change to it comes from
    // the move on the other axis.
    box->setPosition(other, 33);
    QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));

    box->setPosition(o, first);
    QCOMPARE(box->position(o), expectFirst);
    QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));
    // Position, surface and bar value are three separate records of one number, so they are
    // checked together after each move.
    QCOMPARE(box->scrollBar(o)->value(), expectFirst);

    box->setPosition(o, second);
    QCOMPARE(box->position(o), expectSecond);
    QCOMPARE(box->position(other), 33);
    QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));
    QCOMPARE(box->scrollBar(o)->value(), expectSecond);
}

void TestScrollBox::flagOffReturnsToZero_data()
{
    QTest::addColumn<Qt::Orientation>("off");
    QTest::addColumn<int>("hAfter");
    QTest::addColumn<int>("vAfter");

    // Both start at their limits (400 + t, 500 + t). Dropping one bar gives the other axis
    // t more room, so its limit falls by t and its position follows.
    QTest::newRow("horizontal off") << Qt::Horizontal << 0 << 500;
    QTest::newRow("vertical off") << Qt::Vertical << 400 << 0;
}

void TestScrollBox::flagOffReturnsToZero()
{
    QFETCH(Qt::Orientation, off);
    QFETCH(int, hAfter);
    QFETCH(int, vAfter);

    QWidget host;
    host.resize(900, 800);
    auto* box = new ScrollBox(&host);
    SetInner(box, 600, 500);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    box->setBarVisible(Qt::Horizontal, true);
    box->setBarVisible(Qt::Vertical, true);
    // Any value past the limit lands on it, which spares the test from working the limit out here.
    box->setPosition(Qt::Horizontal, 5000);
    box->setPosition(Qt::Vertical, 5000);
    const int t = Thickness();
    QCOMPARE(box->surfaceOffset(), QPoint(-(400 + t), -(500 + t)));

    box->setBarVisible(off, false);
    // The flag has to bring limit, position and surface to 0 together. A position left behind
    // would tie the surface to a bar nobody can move.
    QCOMPARE(box->limit(off), 0);
    QCOMPARE(box->position(Qt::Horizontal), hAfter);
    QCOMPARE(box->position(Qt::Vertical), vAfter);
    QCOMPARE(box->surfaceOffset(), QPoint(-hAfter, -vAfter));
    QVERIFY(!box->scrollBar(off)->isVisible());

    // Back on: the position stays where the flag left it.
    box->setBarVisible(off, true);
    QCOMPARE(box->position(off), 0);
    QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));
    QVERIFY(box->scrollBar(off)->isVisible());
}

void TestScrollBox::resizePullsIn_data()
{
    QTest::addColumn<QSize>("inner");
    QTest::addColumn<int>("hAfter");
    QTest::addColumn<int>("vAfter");

    // Ranges 1000, both flags on, positions start at the limits for 600 x 500: 400 + t, 500 + t.
    const int t = Thickness();
    // 1000 - (700 - t) is 300 + t, and 1000 - (650 - t) is 350 + t. Both are below the old
    // positions, so both are pulled in.
    QTest::newRow("wider and taller") << QSize(700, 650) << 300 + t << 350 + t;
    QTest::newRow("whole page fits") << QSize(1100, 1050) << 0 << 0;
    // 1050 holds the range of 1000, so there is no vertical bar and the full 700 counts: 1000 -
    // 700 = 300, without t.
    QTest::newRow("height fits, so no bar narrows the width") << QSize(700, 1050) << 300 << 0;
    // The limits grow to 500 + t and 600 + t. The old positions are still inside them and must
    // stay.
    QTest::newRow("smaller keeps positions") << QSize(500, 400) << 400 + t << 500 + t;
}

void TestScrollBox::resizePullsIn()
{
    QFETCH(QSize, inner);
    QFETCH(int, hAfter);
    QFETCH(int, vAfter);

    QWidget host;
    // Larger than the largest box in the rows, so the box lies wholly inside the host.
    host.resize(1300, 1200);
    auto* box = new ScrollBox(&host);
    SetInner(box, 600, 500);
    box->setBarVisible(Qt::Horizontal, true);
    box->setBarVisible(Qt::Vertical, true);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    box->setPosition(Qt::Horizontal, 5000);
    box->setPosition(Qt::Vertical, 5000);
    const int t = Thickness();
    QCOMPARE(box->position(Qt::Horizontal), 400 + t);
    QCOMPARE(box->position(Qt::Vertical), 500 + t);

    // Qt sends a visible widget its resize event within the call, so the results can be read
    // without running the event loop.
    SetInner(box, inner.width(), inner.height());
    QCOMPARE(box->contentsRect().size(), inner);
    QCOMPARE(box->position(Qt::Horizontal), hAfter);
    QCOMPARE(box->position(Qt::Vertical), vAfter);
    QCOMPARE(box->surfaceOffset(), QPoint(-hAfter, -vAfter));
    QCOMPARE(box->scrollBar(Qt::Horizontal)->value(), hAfter);
    QCOMPARE(box->scrollBar(Qt::Vertical)->value(), vAfter);
    // The viewport must shrink and grow with the bars as well as with the box.
    QCOMPARE(box->viewport()->size(),
             QSize(box->visibleExtent(Qt::Horizontal), box->visibleExtent(Qt::Vertical)));
}

void TestScrollBox::scrollContentsIgnoresLimits_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << true;
    QTest::newRow("hidden") << false;
}

void TestScrollBox::scrollContentsIgnoresLimits()
{
    QFETCH(bool, shown);

    QWidget host;
    host.resize(900, 800);
    auto* box = new ScrollBox(&host);
    SetInner(box, 600, 500);
    box->setBarVisible(Qt::Horizontal, true);
    box->setBarVisible(Qt::Vertical, true);
    if (shown) {
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }
    box->setPosition(Qt::Horizontal, 40);
    box->setPosition(Qt::Vertical, 60);
    QCOMPARE(box->surfaceOffset(), QPoint(-40, -60));

    // Far beyond anything the bars allow, either way.
    box->scrollContents(300, -3000);
    // The shift adds to the present offset: -40 + 300 = 260 and -60 - 3000 = -3060.
    QCOMPARE(box->surfaceOffset(), QPoint(260, -3060));
    // Positions and bars know nothing of that shift, so from here on ExpectedOffset does not apply
    // and the offsets are written out.
    QCOMPARE(box->position(Qt::Horizontal), 40);
    QCOMPARE(box->position(Qt::Vertical), 60);
    QCOMPARE(box->scrollBar(Qt::Horizontal)->value(), 40);

    // Positions keep moving the surface relative to wherever it now is.
    box->setPosition(Qt::Horizontal, 50);
    // setPosition moves the surface by the change in position: from 40 to 50 is 10 to the left,
    // and 260 becomes 250. Placing the surface at -50 instead would undo the shift.
    QCOMPARE(box->surfaceOffset(), QPoint(250, -3060));

    // This one sets the offset outright and leaves the positions alone too.
    box->setSurfacePos(QPoint(5, 7));
    QCOMPARE(box->surfaceOffset(), QPoint(5, 7));
    QCOMPARE(box->position(Qt::Horizontal), 50);
    QCOMPARE(box->position(Qt::Vertical), 60);
}

void TestScrollBox::barActions_data()
{
    QTest::addColumn<Qt::Orientation>("o");
    QTest::addColumn<BarAction>("action");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected"); // -1: moved forward by some amount

    // Ranges 2300, both flags on, room 600 x 500.
    const int t = Thickness();
    // One click moves by the single step of 4.
    QTest::newRow("horizontal arrow click") << Qt::Horizontal << BarAction::ArrowClick << 0 << 4;
    QTest::newRow("vertical arrow click") << Qt::Vertical << BarAction::ArrowClick << 100 << 104;
    QTest::newRow("horizontal line up") << Qt::Horizontal << BarAction::LineUp << 20 << 16;
    QTest::newRow("vertical line up at 0") << Qt::Vertical << BarAction::LineUp << 0 << 0;
    // A page is the visible height, 500 less the horizontal bar.
    QTest::newRow("vertical page down") << Qt::Vertical << BarAction::PageDown << 100 << 100 + (500 - t);
    QTest::newRow("horizontal page down into the limit")
        << Qt::Horizontal << BarAction::PageDown << 1600 << 2300 - (600 - t);
    // How far the thumb's pixels carry depends on the style's groove and thumb length, so no exact
    // value is given.
    QTest::newRow("horizontal thumb drag") << Qt::Horizontal << BarAction::ThumbDrag << 0 << -1;
    QTest::newRow("vertical thumb drag") << Qt::Vertical << BarAction::ThumbDrag << 0 << -1;
}

void TestScrollBox::barActions()
{
    QFETCH(Qt::Orientation, o);
    QFETCH(BarAction, action);
    QFETCH(int, start);
    QFETCH(int, expected);

    QWidget host;
    host.resize(900, 800);
    auto* box = new ScrollBox(&host);
    SetInner(box, 600, 500);
    box->setRange(Qt::Horizontal, 2300);
    box->setRange(Qt::Vertical, 2300);
    box->setBarVisible(Qt::Horizontal, true);
    box->setBarVisible(Qt::Vertical, true);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    const Qt::Orientation other = o == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal;
    // Set first and compared at the end, to show that working one bar leaves the other axis where
    // it was.
    box->setPosition(other, 70);
    box->setPosition(o, start);
    QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));

    QScrollBar* sb = box->scrollBar(o);
    QVERIFY(sb->isVisible());
    switch (action) {
    case BarAction::ArrowClick:
        // Press and release follow at once, so the arrow's auto-repeat adds no second step.
        QTest::mouseClick(sb, Qt::LeftButton, {}, SubControlCenter(sb, QStyle::SC_ScrollBarAddLine));
        break;
    case BarAction::LineUp:
        // Takes the route of user input through the bar, not through setPosition, so the box must
        // hear of it from the bar.
        sb->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case BarAction::PageDown:
        sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case BarAction::ThumbDrag: {
        const QPoint from = SubControlCenter(sb, QStyle::SC_ScrollBarSlider);
        // The move runs along the bar alone, 60 pixels from the middle of the thumb.
        const QPoint to = from + (o == Qt::Horizontal ? QPoint(60, 0) : QPoint(0, 60));
        QTest::mousePress(sb, Qt::LeftButton, {}, from);
        // A move has no button of its own, hence NoButton, but the bar drags only while the left
        // one is reported as held.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), sb->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sb, &move);
        // Tracking: the position follows the thumb before the button is let go.
        QVERIFY(box->position(o) > start);
        QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));
        QTest::mouseRelease(sb, Qt::LeftButton, {}, to);
        break;
    }
    }

    // The value -1 asks for a move that ends strictly between start and limit; a thumb that jumped
    // to the end would fail.
    if (expected >= 0)
        QCOMPARE(box->position(o), expected);
    else
        QVERIFY(box->position(o) > start && box->position(o) < box->limit(o));
    QCOMPARE(sb->value(), box->position(o));
    QCOMPARE(box->position(other), 70);
    QCOMPARE(box->surfaceOffset(), ExpectedOffset(*box));
}

// What the screen shows after the pixels are shifted and only the uncovered strip repainted.
void TestScrollBox::pixelsAfterScroll()
{
    QWidget host;
    host.resize(800, 700);
    auto* box = new ScrollBox(&host);
    box->move(10, 20);
    SetInner(box, 600, 500);
    // Until a fit the canvas is null and there would be no pixels to paint on. Fitting to the
    // surface's own size makes all of it paintable.
    box->surface()->fitTo(box->surface()->size());
    PaintPattern(box->surface()->canvas());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The first full paint must be over before the shifts begin, or it could come later and cover
    // up a wrong one.
    QCoreApplication::processEvents();

    const QImage pic = box->surface()->picture();
    // The grab below takes the host's coordinates, so the viewport's corner is translated into
    // them.
    const QPoint vpInHost = box->viewport()->mapTo(&host, QPoint(0, 0));
    const QSize vpSize = box->viewport()->size();
    // No flag is on, so no bar takes room and the probe points can be fixed numbers.
    QCOMPARE(vpSize, QSize(600, 500));

    struct Step {
        QPoint by;
        QList<QPoint> probes; // viewport points: in the shifted area and in the uncovered strips
    };
    // The offsets add up to (-37, -53), (-16, -38) and (-266, -38). Probes sit on the seams: after
    // the first shift (562, 446) is the last pixel that was moved, after the second (20, 300) and
    // (300, 14) are the last ones uncovered and (21, 15) the first one moved, and after the third
    // the seam runs between x = 349 and x = 350.
    const Step steps[] = {
        {{-37, -53}, {{0, 0}, {300, 200}, {562, 446}, {599, 10}, {10, 499}, {599, 499}}},
        {{21, 15}, {{0, 0}, {20, 300}, {300, 14}, {21, 15}, {300, 200}, {599, 499}}},
        {{-250, 0}, {{0, 0}, {349, 250}, {350, 250}, {599, 499}}},
    };
    for (const Step& step : steps) {
        box->scrollContents(step.by.x(), step.by.y());
        // Let the uncovered strip be painted into the window's backing store.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        const QPoint offset = box->surfaceOffset();
        // grab() paints the viewport anew, so it shows what should be there. The screen image
        // holds the shifted pixels themselves, and a bad shift or an unpainted strip shows up only
        // in that one.
        const QImage rendered = box->viewport()->grab().toImage();
        const QImage onScreen =
            host.screen()->grabWindow(host.winId(), vpInHost.x(), vpInHost.y(), vpSize.width(), vpSize.height())
                .toImage();
        QCOMPARE(rendered.size(), vpSize);
        QCOMPARE(onScreen.size(), vpSize);
        for (const QPoint& p : step.probes) {
            // With the offset (-37, -53) the viewport point (300, 200) shows the picture's pixel
            // (337, 253).
            const QPoint inPicture = p - offset;
            // A probe outside the picture has no colour to compare with, so a badly chosen one
            // fails here.
            QVERIFY(pic.rect().contains(inPicture));
            const QColor want = pic.pixelColor(inPicture);
            QCOMPARE(rendered.pixelColor(p), want);
            QCOMPARE(onScreen.pixelColor(p), want);
        }
    }
}

// Every pixel of a 16-bit image holds `value`.
bool AllOf(const QImage& image, quint16 value)
{
    for (int y = 0; y < image.height(); ++y) {
        // Reads through constScanLine, which does not detach a shared image, and row by row, since
        // rows may be padded. An image without rows passes, so a null one counts as true.
        const auto* line = reinterpret_cast<const quint16*>(image.constScanLine(y));
        if (std::any_of(line, line + image.width(), [value](quint16 v) { return v != value; }))
            return false;
    }
    return true;
}

// Memory made ready ahead is the memory a page that fits in it is shown from, and a copy of the
// canvas someone keeps is never written over nor freed under them.
void TestScrollBox::canvasMemory()
{
    const quint16 silver = 0xC618, black = 0x0000, white = 0xFFFF;
    Surface s;
    s.reserve(QSize(300, 400));
    // Reserving changes nothing that can be seen: no canvas yet, and the surface keeps its size.
    QVERIFY(s.canvas().isNull());
    QCOMPARE(s.size(), QSize(2300, 2300));

    s.fitTo(QSize(300, 400));
    // constBits() gives the address without detaching, so comparing it tells whether the same
    // memory is in use.
    const uchar* ready = s.canvas().constBits();
    s.fitTo(QSize(400, 300));
    // 400 x 300 takes as many bytes as 300 x 400, so it fits into the reserved block although the
    // shape differs.
    QCOMPARE(s.canvas().constBits(), ready);
    QVERIFY(AllOf(s.canvas(), silver));

    s.canvas().fill(black);
    // QImage shares pixels on copying, so this copy refers to the reserved block until one side
    // changes.
    const QImage kept = s.canvas();
    s.fitTo(QSize(100, 100));
    // 100 x 100 would fit into the block, but the copy still uses it, so the surface has to go
    // elsewhere. Reusing the block would turn the copy's black into silver.
    QVERIFY(s.canvas().constBits() != ready);
    QVERIFY(AllOf(kept, black));
    // Larger than anything made ready: new memory, while the kept copy's stays alive.
    s.fitTo(QSize(900, 900));
    s.canvas().fill(white);
    QVERIFY(AllOf(kept, black));
    const QImage pic = s.picture();
    // The page sits in the top left corner of the 2300 x 2300 picture. The next two checks cover
    // the strip to its right, 1400 wide, and the part below it, 1400 high, which must both be
    // silver.
    QVERIFY(AllOf(pic.copy(0, 0, 900, 900), white));
    QVERIFY(AllOf(pic.copy(900, 0, 1400, 2300), silver));
    QVERIFY(AllOf(pic.copy(0, 900, 900, 1400), silver));
}

void TestScrollBox::surfaceMouse_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<int>("clicks");

    QTest::newRow("left, released in place") << Qt::LeftButton << QPoint(30, 40) << 1;
    // A click needs a release on the surface, not at the place of the press, so a drag ends in a
    // click as well. The point is outside the visible 600 x 500, but the event goes straight to
    // the surface.
    QTest::newRow("left, dragged elsewhere on the surface") << Qt::LeftButton << QPoint(900, 1200) << 1;
    QTest::newRow("left, released left of the surface") << Qt::LeftButton << QPoint(-5, 40) << 0;
    // The rows run from 0 to 2299, so 2300 is the first one outside.
    QTest::newRow("left, released just below the surface") << Qt::LeftButton << QPoint(40, 2300) << 0;
    QTest::newRow("right button") << Qt::RightButton << QPoint(30, 40) << 0;
}

void TestScrollBox::surfaceMouse()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, releaseAt);
    QFETCH(int, clicks);

    ScrollBox box;
    SetInner(&box, 600, 500);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    Surface* s = box.surface();
    QSignalSpy pressed(s, &Surface::mousePressed);
    QSignalSpy moved(s, &Surface::mouseMoved);
    QSignalSpy clicked(s, &Surface::clicked);

    const QPoint pressAt(30, 40);
    QTest::mousePress(s, button, {}, pressAt);
    QCOMPARE(pressed.count(), 1);
    // Presses are reported for the right button too; only the click is kept for the left.
    QCOMPARE(pressed.at(0).at(0).value<Qt::MouseButton>(), button);
    QCOMPARE(pressed.at(0).at(1).toPoint(), pressAt);

    QMouseEvent move(QEvent::MouseMove, QPointF(releaseAt), s->mapToGlobal(QPointF(releaseAt)), Qt::NoButton,
                     button, Qt::NoModifier);
    QApplication::sendEvent(s, &move);
    QCOMPARE(moved.count(), 1);
    // A move reports the set of buttons held, where a press reports the single button that caused
    // it.
    QCOMPARE(moved.at(0).at(0).value<Qt::MouseButtons>(), Qt::MouseButtons(button));
    // Points beyond the surface's edges are passed on unclipped, as the rows with -5 and 2300
    // require.
    QCOMPARE(moved.at(0).at(1).toPoint(), releaseAt);

    QTest::mouseRelease(s, button, {}, releaseAt);
    QCOMPARE(clicked.count(), clicks);
}

// Creates the QApplication before any slot runs, which the widgets and Thickness() in the data
// slots depend on.
QTEST_MAIN(TestScrollBox)
#include "test_scrollbox.moc"
