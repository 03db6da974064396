// Continuous mode where the user sees it: a real X server with a window manager, keys, the wheel
// and the mouse through the X server (xdotool), the pages read back from the screen.
#include "conversion/ConversionRun.h"
#include "display/ContinuousView.h"
#include "platform/ScrollBox.h"
#include "shell/Copy.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

bool MouseTo(const QWidget* w, QPoint at)
{
    // Not --sync: that waits for a move, and the pointer may be there already.
    const QPoint g = w->mapToGlobal(at);
    return XDo({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())}) &&
           WaitUntil([&] { return QCursor::pos(w->screen()) == g; }, 5000);
}

// Each key; "wheel N" for N notches of the wheel down over the page area ("wheel -N": up);
// "drag DY" for a drag with the left button by DY from where the pointer is.
bool Drive(const QStringList& steps)
{
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("drag "))) {
            const int dy = step.mid(5).toInt();
            const QPoint from = QCursor::pos();
            if (!XDo({QStringLiteral("mousedown"), QStringLiteral("1")}))
                return false;
            // In steps, as a hand moves.
            for (int k = 1; k <= 5; ++k)
                if (!XDo({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y() + dy * k / 5)}))
                    return false;
            if (!WaitUntil([&] { return QCursor::pos() == from + QPoint(0, dy); }, 5000) ||
                !XDo({QStringLiteral("mouseup"), QStringLiteral("1")}))
                return false;
        } else if (step.startsWith(QLatin1String("wheel "))) {
            const int n = step.mid(6).toInt();
            if (!XDo({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(n)),
                      QStringLiteral("--delay"), QStringLiteral("30"), n > 0 ? QStringLiteral("5") : QStringLiteral("4")}))
                return false;
        } else if (!XDo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                         QStringLiteral("40"), step})) {
            return false;
        }
    }
    return true;
}

// Empty when the screen shows page n of the view as its file gives it (the part in view); else
// what differs.
QString ScreenShowsPage(ContinuousView* view, int page, const QString& file)
{
    QWidget* area = view->viewport();
    const QSize bitmap = view->bitmapSize(page);
    if (bitmap.isEmpty())
        return QStringLiteral("page %1 has no size in the view").arg(page);
    const QRect onPage = QRect(view->pageOrigin(page), bitmap).intersected(area->rect());
    if (onPage.isEmpty())
        return QStringLiteral("page %1 is not in view").arg(page);
    const QPoint at = area->mapToGlobal(onPage.topLeft());
    const QImage shown = area->screen()
                             ->grabWindow(0, at.x(), at.y(), onPage.width(), onPage.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB16);
    const PageFile f = ReadPage(file);
    const QImage whole = ExpectedPicture(f.width, f.height, f.raster, bitmap);
    return Mismatch(shown, whole.copy(onPage.translated(-view->pageOrigin(page))));
}

bool WaitShows(ContinuousView* view, int page, const QString& file, QString* why)
{
    const bool ok = WaitUntil([&] { return (*why = ScreenShowsPage(view, page, file)).isEmpty(); }, 5000);
    return ok;
}

} // namespace

class TestXvfbContinuous : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void scrollsThroughPages_data();
    void scrollsThroughPages();
    void pagesAppearWhileConverting();
    void findMarksEveryPageInView();
    void copiesWithinAPage();
    void comesBackToThePlace();

private:
    void showForm(const QString& interpreter);
    // Ctrl+M through the X server; the view then shows.
    void turnOn();
    ContinuousView* view() const { return form_->Continuous(); }
};

void TestXvfbContinuous::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "run under tests/xvfb_session.sh: an X server with a window manager");
}

void TestXvfbContinuous::showForm(const QString& interpreter)
{
    startForm(interpreter);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(Activate(form_->winId()));
}

void TestXvfbContinuous::turnOn()
{
    QVERIFY(Drive({QStringLiteral("ctrl+m")}));
    QVERIFY(WaitUntil([&] { return child<QCheckBox>("CheckBox3")->isChecked(); }, 5000));
    // With a document open the view shows at once; else once one is opened.
    QCOMPARE(view()->isVisible(), !form_->S.DocPath.isEmpty());
    QCOMPARE(form_->ScrollBox1()->isVisible(), form_->S.DocPath.isEmpty());
}

void TestXvfbContinuous::scrollsThroughPages_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("page"); // the current page after them
    // where the view's top stands then: -1 not checked, -2 the end, -3 one view's height
    QTest::addColumn<int>("top");

    // Pages of 304 x 404 on screen, tops at 8, 420, 832, ...
    QTest::newRow("wheel") << QStringList{"wheel 10"} << 2 << 480;
    QTest::newRow("wheel down and back") << QStringList{"wheel 10", "wheel -4"} << 2 << 288;
    QTest::newRow("Down") << QStringList{"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"} << 2 << 384;
    QTest::newRow("Space") << QStringList{"space"} << 2 << -1;
    QTest::newRow("Page Down: the next page's head") << QStringList{"Next"} << 2 << 412;
    QTest::newRow("Page Down twice, Page Up") << QStringList{"Next", "Next", "Prior"} << 2 << 412;
    QTest::newRow("drag up") << QStringList{"drag -200", "drag -250"} << 2 << 450;
    QTest::newRow("Ctrl+G 4") << QStringList{"ctrl+g", "4", "Return"} << 4 << 1236;
    QTest::newRow("scroll bar, a click under its slider") << QStringList{"bar"} << 2 << -3;
    QTest::newRow("End") << QStringList{"End"} << 6 << -2;
    QTest::newRow("End, Home") << QStringList{"End", "Home"} << 1 << 0;
}

// From the head of page 1, the wheel and the keys run into the next pages; the page in view is
// the current page for the page list and the arrows, and the screen shows it.
void TestXvfbContinuous::scrollsThroughPages()
{
    QFETCH(QStringList, steps);
    QFETCH(int, page);
    QFETCH(int, top);
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    showForm(gs);
    form_->resize(600, 557);
    QVERIFY(open(doc(QStringLiteral("x.ps"), "size 600 800\npage 6\n")));
    QVERIFY(runToEnd());
    turnOn();
    QCOMPARE(form_->S.CurrentPage, 1);
    QCOMPARE(view()->verticalScrollBar()->value(), 0);
    // A click on the page area gives it the keys (the resolution field had them).
    QVERIFY(MouseTo(view()->viewport(), view()->viewport()->rect().center()));
    QVERIFY(XDo({QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY(WaitUntil([&] { return view()->hasFocus(); }, 5000));

    if (steps == QStringList{QStringLiteral("bar")}) {
        // SCROLL ticked, as the user ticks it: the bars show, and a click on the track pages on.
        auto* scroll = child<QCheckBox>("CheckBox1");
        QVERIFY(MouseTo(scroll, QPoint(6, scroll->height() / 2)));
        QVERIFY(XDo({QStringLiteral("click"), QStringLiteral("1")}));
        QScrollBar* bar = view()->verticalScrollBar();
        QVERIFY(WaitUntil([&] { return bar->isVisible(); }, 5000));
        QVERIFY(MouseTo(bar, QPoint(bar->width() / 2, bar->height() - bar->width() * 2)));
        QVERIFY(XDo({QStringLiteral("click"), QStringLiteral("1")}));
        steps.clear();
        top = bar->pageStep();
    }
    QVERIFY(Drive(steps));
    QVERIFY2(WaitUntil([&] { return form_->S.CurrentPage == page; }, 5000),
             qPrintable(QStringLiteral("on page %1").arg(form_->S.CurrentPage)));
    // Nothing more comes: the last step has been heard.
    QVERIFY2(WaitUntil([&] {
        const int v = view()->verticalScrollBar()->value();
        return top == -1 || v == (top == -2 ? view()->verticalScrollBar()->maximum() : top);
    }, 5000), qPrintable(QStringLiteral("the view's top at %1").arg(view()->verticalScrollBar()->value())));
    QCOMPARE(form_->S.CurrentPage, page);
    QCOMPARE(view()->currentPage(), page);
    QCOMPARE(pageList()->currentText(), QString::number(page));
    QCOMPARE(prev()->isEnabled(), page > 1);
    QCOMPARE(next()->isEnabled(), page < 6);
    QString why;
    QVERIFY2(WaitShows(view(), page, Page(dirOf(QStringLiteral("x")), page), &why), qPrintable(why));
    QVERIFY(view()->decoded().bytes() <= view()->decoded().budget());

    // Turned off, the single view shows the page that was in view.
    QVERIFY(Drive({QStringLiteral("ctrl+m")}));
    QVERIFY(WaitUntil([&] { return form_->ScrollBox1()->isVisible() && !view()->isVisible(); }, 5000));
    QCOMPARE(form_->S.CurrentPage, page);
    QVERIFY2(shows(Page(dirOf(QStringLiteral("x")), page)).isEmpty(), qPrintable(shows(Page(dirOf(QStringLiteral("x")), page))));
}

// Pages of different sizes appear as the run writes them, centred; a page still being written
// has its room kept at the size of the one before, and fills in once whole.
void TestXvfbContinuous::pagesAppearWhileConverting()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    showForm(gs);
    turnOn();
    // Sized through the window manager once the view is made: the view takes the page area.
    QVERIFY(XDo({QStringLiteral("windowsize"), QStringLiteral("--sync"), QString::number(form_->winId()),
                 QStringLiteral("760"), QStringLiteral("560")}));
    QVERIFY(WaitUntil([&] { return form_->width() == 760; }, 5000));
    QCOMPARE(view()->width(), form_->OuterSize().width() - 71);
    QCOMPARE(view()->geometry(), form_->ScrollBox1()->geometry());
    const QString x = doc(QStringLiteral("x.ps"), "size 600 800\npage 2\nsize 900 400\nhalf\nwait go\nfinish\nsize 300 300\npage\n");
    QVERIFY(open(x));
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(WaitUntil([&] { tick(); return view()->column().count() == 3; }));
    QVERIFY(form_->S.ConversionPending);
    // Page 3 is not whole: its room is page 2's size, shown empty.
    QCOMPARE(view()->column().size(3), view()->column().size(2));
    QCOMPARE(view()->bitmapSize(3), QSize());
    QVERIFY(MouseTo(view()->viewport(), view()->viewport()->rect().center()));
    QVERIFY(XDo({QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY(WaitUntil([&] { return view()->hasFocus(); }, 5000));
    QVERIFY(Drive({QStringLiteral("End")}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 3; }, 5000));
    QString why;
    QVERIFY2(WaitShows(view(), 2, Page(dir, 2), &why), qPrintable(why));

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QCOMPARE(view()->column().count(), 4);
    QCOMPARE(view()->bitmapSize(3), QSize(454, 204));
    QCOMPARE(view()->bitmapSize(4), QSize(154, 154));
    const int width = view()->viewport()->width();
    for (int n = 1; n <= 4; ++n) {
        const QRect r(view()->pageOrigin(n), view()->bitmapSize(n));
        QVERIFY2(std::abs(r.center().x() - (width - 1) / 2) <= 1, qPrintable(QString::number(n)));
    }
    QVERIFY(Drive({QStringLiteral("End")}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 4; }, 5000));
    for (int n : {3, 4})
        QVERIFY2(WaitShows(view(), n, Page(dir, n), &why), qPrintable(QStringLiteral("page %1: %2").arg(n).arg(why)));
}

namespace {
// Small pages, so several stand in the view at once; each holds the word twice, at its head and
// its foot.
QByteArray WordsDocument(int pages)
{
    QByteArray ps = "%!PS-Adobe-3.0\n%%Pages: " + QByteArray::number(pages) + "\n%%EndComments\n"
                    "<< /PageSize [300 200] >> setpagedevice\n/Helvetica findfont 18 scalefont setfont\n";
    for (int n = 1; n <= pages; ++n)
        ps += "%%Page: " + QByteArray::number(n) + " " + QByteArray::number(n) + "\n"
              "30 160 moveto (Kelvin page " + QByteArray::number(n) + " head) show\n"
              "30 30 moveto (Kelvin page " + QByteArray::number(n) + " foot) show\nshowpage\n";
    return ps + "%%EOF\n";
}
} // namespace

// Find in continuous mode: the hits of every page in view are marked on screen; stepping on
// brings the current hit toward the middle of the view.
void TestXvfbContinuous::findMarksEveryPageInView()
{
    showForm(kGs);
    turnOn();
    QVERIFY(open(doc(QStringLiteral("w.ps"), WordsDocument(8))));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(textRunToEnd());
    QVERIFY(Drive({QStringLiteral("ctrl+f")}));
    QVERIFY(WaitUntil([&] { return form_->Finder()->shown() && QApplication::focusWidget() == form_->Finder()->field(); }, 5000));
    QVERIFY(XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Kelvin")}));
    QVERIFY(Drive({QStringLiteral("Return")}));
    QVERIFY(WaitUntil([&] { return form_->Finder()->hits().size() == 16; }, 10000));
    const auto [first, last] = view()->pagesInView();
    QVERIFY2(last - first >= 1, "several pages are in view");
    QVERIFY(WaitUntil([&] { return int(view()->hits().size()) == last - first + 1; }, 5000));
    QScreen* screen = view()->screen();
    for (int n = first; n <= last; ++n) {
        QVERIFY2(view()->hits().count(n) && view()->hits().at(n).size() >= 1, qPrintable(QString::number(n)));
        // The first hit's box, on the screen: tinted, neither white nor grey.
        const QRect box = view()->hits().at(n).front();
        const QRect on = QRect(view()->pageOrigin(n) + box.topLeft(), box.size()).intersected(view()->viewport()->rect());
        if (on.isEmpty())
            continue;
        const QPoint g = view()->viewport()->mapToGlobal(on.topLeft());
        QVERIFY(WaitUntil([&] {
            const QImage shot = screen->grabWindow(0, g.x(), g.y(), on.width(), on.height()).toImage();
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.red() > c.blue() + 40)
                        return true;
                }
            return false;
        }, 5000));
    }
    // F3 on to a hit on page 6: it stands near the middle of the view.
    for (int k = 0; k < 10; ++k)
        QVERIFY(Drive({QStringLiteral("F3")}));
    QVERIFY(WaitUntil([&] { return form_->Finder()->currentHit() == 10; }, 5000));
    const TextHit hit = form_->Finder()->hits()[10];
    QCOMPARE(hit.page, 6);
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 6; }, 5000));
    QRect box;
    for (const QRect& r : form_->Finder()->shownRects(hit))
        box |= r;
    QVERIFY(!box.isEmpty());
    const int middle = view()->pageOrigin(6).y() + box.center().y();
    QVERIFY2(std::abs(middle - view()->viewport()->height() / 2) <= view()->viewport()->height() / 4,
             qPrintable(QStringLiteral("the hit stands at %1 of %2").arg(middle).arg(view()->viewport()->height())));
}

// Shift+drag over a word of a page in view selects on that page, whichever is current, and
// Ctrl+C copies it.
void TestXvfbContinuous::copiesWithinAPage()
{
    showForm(kGs);
    turnOn();
    QVERIFY(open(doc(QStringLiteral("w.ps"), WordsDocument(4))));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(textRunToEnd());
    // Page 2's head: its first line, from the left of "Kelvin" to past "head".
    const QSize size = view()->bitmapSize(2);
    const QPoint origin = view()->pageOrigin(2);
    QVERIFY2(origin.y() + size.height() / 3 < view()->viewport()->height(), "page 2 is in view");
    const int dpi = form_->S.Dpi;
    const int y = origin.y() + int((200 - 160 - 6) * dpi / 72.0);
    QVERIFY(MouseTo(view()->viewport(), QPoint(origin.x() + int(20 * dpi / 72.0), y)));
    QVERIFY(XDo({QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("mousedown"), QStringLiteral("1")}));
    QVERIFY(MouseTo(view()->viewport(), QPoint(origin.x() + int(250 * dpi / 72.0), y)));
    QVERIFY(XDo({QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("shift")}));
    QVERIFY(WaitUntil([&] { return !form_->Copier()->selection().empty(); }, 5000));
    QCOMPARE(form_->Copier()->selection().front().page, 2);
    QVERIFY(view()->selection().count(2));
    QVERIFY(Drive({QStringLiteral("ctrl+c")}));
    QVERIFY(WaitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("Kelvin page 2 head"); }, 5000));
}

// A document left in continuous mode and opened again comes back to the page in view and to the
// same place on it; the mode itself is kept in the settings.
void TestXvfbContinuous::comesBackToThePlace()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    showForm(gs);
    form_->resize(600, 557);
    turnOn();
    const QString x = doc(QStringLiteral("x.ps"), "size 600 800\npage 8\n");
    QVERIFY(open(x));
    QVERIFY(runToEnd());
    QVERIFY(MouseTo(view()->viewport(), view()->viewport()->rect().center()));
    QVERIFY(Drive({QStringLiteral("wheel 40")}));
    QVERIFY(WaitUntil([&] { return view()->verticalScrollBar()->value() == 40 * 48; }, 5000));
    const int page = form_->S.CurrentPage;
    QVERIFY(page >= 4);
    const double at = view()->middleFraction();

    QVERIFY(open(doc(QStringLiteral("y.ps"), "size 600 800\npage 2\n")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 1);
    QVERIFY(open(x));
    QVERIFY(runToEnd());
    QVERIFY(WaitUntil([&] { tick(); return form_->S.CurrentPage == page; }, 5000));
    QCOMPARE(view()->currentPage(), page);
    QVERIFY2(std::abs(view()->middleFraction() - at) < 0.01,
             qPrintable(QStringLiteral("%1 into the page, not %2").arg(view()->middleFraction()).arg(at)));
    QString why;
    QVERIFY2(WaitShows(view(), page, Page(dirOf(QStringLiteral("x")), page), &why), qPrintable(why));

    form_->close();
    QSettings settings(TForm1::SettingsFile(), QSettings::NativeFormat);
    QCOMPARE(settings.value(QStringLiteral("Continuous")).toString(), QStringLiteral("true"));
}

QTEST_MAIN(TestXvfbContinuous)
#include "xvfb_continuous.moc"
