// The window at a device pixel ratio set by QT_SCALE_FACTOR (CTest runs this at 1, 1.25, 1.5, 2):
// the page rendered for it and drawn one page pixel per device pixel, the same size as at scale
// 1, centred; its pixel counts, hit boxes, selection and W's fit as at scale 1. Also the rules
// that need no window: render resolutions, shown sizes, centring, fitting a window to a screen,
// and the ratio Qt will choose, worked out before Qt is loaded.
#include "display/Scale.h"
#include "display/Zoom.h"
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "shell/ScreenScale.h"
#include "tests/TestSupport.h"
#include "display/Thumbnails.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// 3 x 2 inches, two words: 540 x 360 pixels at 90 dpi, 270 x 180 once reduced.
const QByteArray kWordPage = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 216 144\n%%Pages: 1\n%%EndComments\n"
                             "%%Page: 1 1\n<< /PageSize [216 144] >> setpagedevice\n"
                             "/Helvetica findfont 24 scalefont setfont 20 60 moveto (Kelvaro viewer) show\n"
                             "showpage\n%%EOF\n";

QRect InkOf(const QImage& image, QRect within = {})
{
    within = within.isNull() ? image.rect() : within & image.rect();
    QRect ink;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    return ink;
}
} // namespace

class TestScaled : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void renderDpi_data();
    void renderDpi();
    void shownSize_data();
    void shownSize();
    void shownPixels_data();
    void shownPixels();
    void centredStart_data();
    void centredStart();
    void fitWindow_data();
    void fitWindow();
    void ratioBeforeQt_data();
    void ratioBeforeQt();
    void xftDpi_data();
    void xftDpi();

    void pageAtTheScreensScale();
    void hitBoxesAndSelection();
    void widthFitAsAtScaleOne();
    void thumbnailsAtTheScreensScale();

private:
    bool convert();
    double scale_ = 1;
};

void TestScaled::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    bool ok = false;
    scale_ = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble(&ok);
    QVERIFY2(ok && scale_ > 0, "QT_SCALE_FACTOR must be a number");
}

void TestScaled::renderDpi_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("render");
    QTest::newRow("scale 1") << 90 << 1.0 << 90;
    QTest::newRow("scale 2") << 90 << 2.0 << 180;
    QTest::newRow("scale 1.25, half rounds up") << 90 << 1.25 << 113;
    QTest::newRow("scale 1.5") << 90 << 1.5 << 135;
    QTest::newRow("highest at 2") << 600 << 2.0 << 1200;
    QTest::newRow("lowest at 1.1") << 10 << 1.1 << 11;
    QTest::newRow("no ratio") << 90 << 0.0 << 90;
    QTest::newRow("not a number") << 90 << qQNaN() << 90;
}

void TestScaled::renderDpi()
{
    QFETCH(int, dpi);
    QFETCH(double, ratio);
    QFETCH(int, render);
    QCOMPARE(RenderDpi(dpi, ratio), render);
}

void TestScaled::shownSize_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("scale 1") << QSize(274, 184) << 1.0 << QSize(274, 184);
    QTest::newRow("scale 2, odd side rounds up") << QSize(544, 365) << 2.0 << QSize(272, 183);
    QTest::newRow("scale 1.5") << QSize(409, 274) << 1.5 << QSize(273, 183);
    QTest::newRow("scale 1.1, exact product") << QSize(11, 110) << 1.1 << QSize(10, 100);
    QTest::newRow("empty") << QSize(0, 0) << 2.0 << QSize(0, 0);
}

void TestScaled::shownSize()
{
    QFETCH(QSize, pixels);
    QFETCH(double, ratio);
    QFETCH(QSize, shown);
    QCOMPARE(ShownSize(pixels, ratio), shown);
}

void TestScaled::shownPixels_data()
{
    QTest::addColumn<int>("file");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pixels");
    QTest::newRow("scale 1") << 1530 << 1.0 << 1530;
    QTest::newRow("scale 2") << 1080 << 2.0 << 540;
    QTest::newRow("1.25, rendered at 113 for 90") << 678 << 113 / 90.0 << 540;
    QTest::newRow("1.5") << 811 << 1.5 << 541;
    QTest::newRow("none") << 0 << 2.0 << 0;
    QTest::newRow("no scale") << 700 << 0.0 << 700;
}

void TestScaled::shownPixels()
{
    QFETCH(int, file);
    QFETCH(double, scale);
    QFETCH(int, pixels);
    QCOMPARE(ShownPixels(file, scale), pixels);
}

void TestScaled::centredStart_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("start");
    QTest::newRow("narrower") << 274 << 605 << 165;
    QTest::newRow("odd room") << 100 << 201 << 50;
    QTest::newRow("as wide") << 605 << 605 << 0;
    QTest::newRow("wider") << 1490 << 605 << 0;
    QTest::newRow("no view") << 10 << 0 << 0;
}

void TestScaled::centredStart()
{
    QFETCH(int, page);
    QFETCH(int, view);
    QFETCH(int, start);
    QCOMPARE(CentredStart(page, view), start);
}

void TestScaled::fitWindow_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("fitted");
    const QRect screen(0, 0, 1280, 1024);
    QTest::newRow("fits") << QRect(100, 50, 706, 582) << screen << QRect(100, 50, 706, 582);
    QTest::newRow("stored at scale 1, shown at 2") << QRect(0, 0, 706, 582) << QRect(0, 0, 640, 512)
                                                   << QRect(0, 0, 640, 512);
    QTest::newRow("hangs off right and bottom") << QRect(900, 800, 700, 500) << screen << QRect(580, 524, 700, 500);
    QTest::newRow("above and left of it") << QRect(-50, -20, 300, 200) << screen << QRect(0, 0, 300, 200);
    QTest::newRow("second screen") << QRect(1300, 10, 2000, 2000) << QRect(1280, 0, 1920, 1080)
                                   << QRect(1280, 0, 1920, 1080);
    QTest::newRow("no screen") << QRect(5, 5, 9000, 9000) << QRect() << QRect(5, 5, 9000, 9000);
}

void TestScaled::fitWindow()
{
    QFETCH(QRect, wanted);
    QFETCH(QRect, screen);
    QFETCH(QRect, fitted);
    QCOMPARE(FitWindow(wanted, screen), fitted);
}

void TestScaled::ratioBeforeQt_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("xftDpi"); // 0: none set
    QTest::addColumn<double>("ratio"); // 0: cannot tell
    const QStringList x11{QStringLiteral("DISPLAY=:5")};
    QTest::newRow("nothing set") << x11 << 0 << 1.0;
    QTest::newRow("Xft.dpi 192") << x11 << 192 << 2.0;
    QTest::newRow("Xft.dpi 144, passed through") << x11 << 144 << 1.5;
    QTest::newRow("Xft.dpi 120") << x11 << 120 << 1.25;
    QTest::newRow("below 96 is 1") << x11 << 72 << 1.0;
    QTest::newRow("QT_SCALE_FACTOR 2") << x11 + QStringList{"QT_SCALE_FACTOR=2"} << 0 << 2.0;
    QTest::newRow("both multiply") << x11 + QStringList{"QT_SCALE_FACTOR=0.5"} << 192 << 1.0;
    QTest::newRow("rounded") << x11 + QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=Round"} << 144 << 2.0;
    QTest::newRow("rounded, down at a half")
        << x11 + QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=RoundPreferFloor"} << 144 << 1.0;
    QTest::newRow("floor") << x11 + QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=Floor"} << 180 << 1.0;
    QTest::newRow("ceil") << x11 + QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=Ceil"} << 110 << 2.0;
    QTest::newRow("scaling off") << x11 + QStringList{"QT_ENABLE_HIGHDPI_SCALING=0"} << 192 << 1.0;
    QTest::newRow("offscreen ignores Xft.dpi")
        << QStringList{"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=1.5"} << 192 << 1.5;
    QTest::newRow("xcb named") << QStringList{"QT_QPA_PLATFORM=xcb"} << 192 << 2.0;
    QTest::newRow("wayland") << QStringList{"QT_QPA_PLATFORM=wayland"} << 192 << 0.0;
    QTest::newRow("wayland session") << QStringList{"XDG_SESSION_TYPE=wayland"} << 192 << 0.0;
    QTest::newRow("per-screen factors") << x11 + QStringList{"QT_SCREEN_SCALE_FACTORS=2;1"} << 0 << 0.0;
    QTest::newRow("bad factor") << x11 + QStringList{"QT_SCALE_FACTOR=two"} << 0 << 0.0;
    QTest::newRow("unknown policy") << x11 + QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY=Odd"} << 144 << 0.0;
}

void TestScaled::ratioBeforeQt()
{
    QFETCH(QStringList, environment);
    QFETCH(int, xftDpi);
    QFETCH(double, ratio);
    std::vector<std::string> env;
    for (const QString& e : environment)
        env.push_back(e.toStdString());
    const std::optional<double> got = ScreenRatioFor(env, xftDpi > 0 ? std::optional<int>(xftDpi) : std::nullopt);
    if (ratio == 0) {
        QVERIFY2(!got, qPrintable(QString::number(got.value_or(0))));
        return;
    }
    QVERIFY(got);
    QCOMPARE(*got, ratio);
}

void TestScaled::xftDpi_data()
{
    QTest::addColumn<QString>("resources");
    QTest::addColumn<int>("dpi"); // 0: none
    QTest::newRow("alone") << "Xft.dpi:\t192\n" << 192;
    QTest::newRow("among others") << "*customization:\t-color\nXft.antialias:\t1\nXft.dpi:  144\nXft.hinting: 1\n" << 144;
    QTest::newRow("no line end") << "Xft.dpi: 120" << 120;
    QTest::newRow("not whole") << "Xft.dpi: 96.5\n" << 0;
    QTest::newRow("another resource") << "Xft.dpis: 192\nXcursor.size: 48\n" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestScaled::xftDpi()
{
    QFETCH(QString, resources);
    QFETCH(int, dpi);
    QCOMPARE(XftDpiIn(resources.toStdString()).value_or(0), dpi);
}

bool TestScaled::convert()
{
    startForm(kGs);
    form_->show();
    if (!QTest::qWaitForWindowActive(form_.get()) || !open(doc(QStringLiteral("word.ps"), kWordPage)) || !runToEnd())
        return false;
    return WaitUntil([this] { return form_->Finder()->textComplete(); }, kGsWaitMs);
}

// Rendered at the screen's scale, drawn one page pixel per device pixel, as large as at scale 1
// and centred; the info panel counts as at scale 1.
void TestScaled::pageAtTheScreensScale()
{
    QVERIFY(convert());
    QCOMPARE(form_->ScreenRatio(), scale_);
    const int render = RenderDpi(90, scale_);
    QCOMPARE(form_->Run()->request().dpi, render);
    const PageFile file = ReadPage(Page(form_->S.DocCacheDir, 1));
    QVERIFY(file.whole());
    QCOMPARE(file.width, qint64(std::lround(3 * 2 * render)));
    Surface* surface = form_->Image1();
    QCOMPARE(surface->canvas().size(), QSize(int(file.width / 2 + 4), int(file.height / 2 + 4)));
    // Its size on screen, in logical pixels, is its size at scale 1 (274 x 184), give or take
    // the rounding of the resolution and the white edge that is not scaled.
    const QSize shown = surface->shownSize();
    QVERIFY2(std::abs(shown.width() - 274) <= 2 && std::abs(shown.height() - 184) <= 2,
             qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
    QVERIFY(child<QLabel>("Label4")->text().contains(QStringLiteral("X=270\nY=180")));

    // Centred both ways in the page area.
    ScrollBox* box = form_->ScrollBox1();
    const QPoint at(CentredStart(shown.width(), box->visibleExtent(Qt::Horizontal)),
                    CentredStart(shown.height(), box->visibleExtent(Qt::Vertical)));
    QVERIFY(at.x() > 0 && at.y() > 0);
    QCOMPARE(box->surfaceOffset(), at);

    // What the page area draws, in device pixels: the canvas one to one at the page's place,
    // silver beside it.
    const QImage drawn = box->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(drawn.size(), box->viewport()->size() * scale_);
    const QPoint origin = (QPointF(at) * scale_).toPoint();
    const QImage page = surface->canvas().convertToFormat(QImage::Format_RGB32);
    long differ = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            differ += drawn.pixel(origin.x() + x, origin.y() + y) != page.pixel(x, y);
    QCOMPARE(differ, 0L);
    QVERIFY(InkOf(page).isValid());
    QCOMPARE(drawn.pixel(origin.x() - 2, origin.y() + 10), qRgb(192, 192, 192));
    QCOMPARE(drawn.pixel(origin.x() + page.width() + 1, origin.y() + 10), qRgb(192, 192, 192));

    // With scroll bars too (in the room they leave), and back in drag mode.
    auto* scroll = child<QCheckBox>("CheckBox1");
    for (const bool bars : {true, false}) {
        QTest::mouseClick(scroll, Qt::LeftButton, {}, QPoint(6, scroll->height() / 2));
        QCOMPARE(scroll->isChecked(), bars);
        QCOMPARE(box->barDrawn(Qt::Vertical), bars);
        QCOMPARE(box->surfaceOffset(), QPoint(CentredStart(shown.width(), box->visibleExtent(Qt::Horizontal)),
                                              CentredStart(shown.height(), box->visibleExtent(Qt::Vertical))));
        QCOMPARE(box->visibleExtent(Qt::Horizontal) < box->viewport()->parentWidget()->contentsRect().width(), bars);
    }
    QCOMPARE(box->surfaceOffset(), at);
}

// Each hit's box is over its word's ink on the canvas, and a Shift+drag over the second word
// where it shows selects and copies that word alone.
void TestScaled::hitBoxesAndSelection()
{
    QVERIFY(convert());
    const QImage canvas = form_->Image1()->canvas().copy();
    QRect hits[2];
    const QString words[2] = {QStringLiteral("Kelvaro"), QStringLiteral("viewer")};
    for (int k = 0; k < 2; ++k) {
        find(words[k]);
        for (const QRect& r : form_->Image1()->currentHighlights())
            hits[k] |= r;
        // The ink about the box, a space's width around it, is all inside it.
        const int room = int(6 * scale_);
        const QRect ink = InkOf(canvas, hits[k].adjusted(-room, -room, room, room));
        QVERIFY(ink.isValid());
        QVERIFY2(hits[k].adjusted(-1, -1, 1, 1).contains(ink),
                 qPrintable(QStringLiteral("%1: hit %2,%3 %4x%5, ink %6,%7 %8x%9").arg(words[k])
                                .arg(hits[k].x()).arg(hits[k].y()).arg(hits[k].width()).arg(hits[k].height())
                                .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
        QVERIFY(hits[k].width() < ink.width() * 3 / 2 && hits[k].height() < ink.height() * 2);
    }
    QVERIFY(hits[0].right() < hits[1].left());
    QTest::keyClick(static_cast<QWidget*>(form_->Finder()->field()), Qt::Key_Escape);

    // Within the second word, through its middle, where it shows.
    Surface* surface = form_->Image1();
    const QRect word = surface->toLogical(hits[1]);
    const QPoint from(word.left() + 2, word.center().y()), to(word.right() - 2, word.center().y());
    QGuiApplication::clipboard()->clear();
    QTest::mousePress(surface, Qt::LeftButton, Qt::ShiftModifier, from);
    const QPointF at = to;
    QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::ShiftModifier, to);
    QCOMPARE(surface->selection().size(), 1);
    QVERIFY(surface->selection().first().adjusted(-1, -1, 1, 1).contains(hits[1]));
    QTest::keyClick(form_.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("viewer"));
}

// W picks the resolution it picks at scale 1 for the same page area, and the page then fits it.
void TestScaled::widthFitAsAtScaleOne()
{
    QVERIFY(convert());
    ScrollBox* box = form_->ScrollBox1();
    const int area = box->visibleExtent(Qt::Horizontal);
    const int expected = FitWidthResolution(540, 90, area);
    QVERIFY(expected > 90);
    // A click on the page takes the keys there, away from the resolution field.
    QTest::mouseClick(form_->Image1(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_W);
    // The file at scale 1 would be 540 wide; at this scale the rounding of the resolution may
    // give one less.
    QVERIFY2(std::abs(form_->S.Dpi - expected) <= 1, qPrintable(QString::number(form_->S.Dpi)));
    QVERIFY(WaitUntil([&] { return form_->KeptPage() == 0 && form_->Run()->request().dpi ==
                                       RenderDpi(form_->S.Dpi, scale_); }, kGsWaitMs));
    QVERIFY(runToEnd());
    QVERIFY2(form_->Image1()->shownSize().width() <= area + 4,
             qPrintable(QString::number(form_->Image1()->shownSize().width())));
}

// The strip's pictures have one pixel to a device pixel: at scale 2 twice the pixels each way of
// a picture at scale 1, in the same room, drawn one to one.
void TestScaled::thumbnailsAtTheScreensScale()
{
    QVERIFY(convert());
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F9);
    ThumbStrip* strip = form_->Thumbnails();
    QVERIFY(strip && strip->isVisible());
    QVERIFY(WaitUntil([&] { return strip->cache().contains(1); }));
    const QImage picture = *strip->cache().find(1);
    const PageFile file = ReadPage(Page(form_->S.DocCacheDir, 1));
    QVERIFY(file.whole());
    const QSize page(int(file.width / 2), int(file.height / 2));
    const QSize box(int(kThumbBox.width() * scale_), int(kThumbBox.height() * scale_));
    QCOMPARE(picture.size(), ThumbSize(page, box));
    QCOMPARE(picture.devicePixelRatio(), scale_);
    const QRect at = strip->pictureRect(1);
    const QSize room = ThumbSize(page, kThumbBox);
    QVERIFY2(std::abs(at.width() - room.width()) <= 1 && std::abs(at.height() - room.height()) <= 1,
             qPrintable(QStringLiteral("%1 x %2 for %3 x %4").arg(at.width()).arg(at.height()).arg(room.width()).arg(room.height())));

    // Where a logical pixel is a whole number of device pixels, the strip shows the picture one
    // to one.
    if (scale_ != std::floor(scale_))
        return;
    const QImage drawn = strip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(drawn.size(), strip->size() * scale_);
    const QPoint origin = (QPointF(at.topLeft()) * scale_).toPoint();
    const QImage expected = picture.convertToFormat(QImage::Format_RGB32);
    long differ = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            differ += drawn.pixel(origin.x() + x, origin.y() + y) != expected.pixel(x, y);
    QCOMPARE(differ, 0L);
}

QTEST_MAIN(TestScaled)
#include "test_scaled.moc"
