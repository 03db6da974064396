// The dark page, page labels and the thumbnail strip where the user sees them: a real X server
// with a window manager (xvfb_session.sh), keys and clicks through the X server (xdotool), the
// page's pixels read back from the screen.
#include "display/Thumbnails.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// What the X server shows of a widget's rectangle r (in its own coordinates).
QImage OnScreen(const QWidget* w, QRect r)
{
    const QPoint at = w->mapToGlobal(r.topLeft());
    return w->screen()->grabWindow(0, at.x(), at.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Polls until the screen shows `want` at r of w; the last difference when it never does.
QString ScreenShows(const QWidget* w, QRect r, const QImage& want)
{
    const QImage expected = want.convertToFormat(QImage::Format_RGB32);
    QString why;
    WaitUntil([&] {
        why = Mismatch(OnScreen(w, r), expected);
        return why.isEmpty();
    }, 5000);
    return why;
}

} // namespace

class XvfbReading : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init()
    {
        QFile::remove(TForm1::SettingsFile());
        startCase();
    }
    void cleanup() { endCase(); }

    void darkTwice();
    void labelsThroughListAndGoTo();
    void thumbnailsByF9();

private:
    void showForm(const QString& interpreter)
    {
        startForm(interpreter);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QVERIFY(Activate(form_->winId()));
    }
    // The page as the surface has it, from its top left, as much as the page area shows.
    QRect pageOnScreen() const
    {
        const QSize page = form_->Image1()->canvas().size();
        const QSize view = form_->ScrollBox1()->viewport()->size();
        return QRect(QPoint(0, 0), page.boundedTo(view));
    }
};

void XvfbReading::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "run under tests/xvfb_session.sh: an X server with a window manager");
}

// Ctrl+I: the screen shows the page with its greys reversed; again, and it is as printed.
void XvfbReading::darkTwice()
{
    showForm(copyInterpreter(QStringLiteral("gs")));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "size 300 200\npage\n")));
    QVERIFY(runToEnd());
    const QString page = Page(dirOf(QStringLiteral("x")), 1);
    const QRect r = pageOnScreen();
    const QImage plain = ExpectedPicture(300, 200, ReadPage(page).raster, r.size());
    QCOMPARE(ScreenShows(form_->Image1(), r, plain), QString());

    // The five greys reversed over the page and its margin; silver around it as before.
    QImage dark = plain;
    for (int y = 0; y < 200 / 2 + 4; ++y) {
        auto* line = reinterpret_cast<quint16*>(dark.scanLine(y));
        for (int x = 0; x < 300 / 2 + 4; ++x)
            for (int i = 0; i < 5; ++i)
                if (line[x] == kGreys[i]) {
                    line[x] = kGreys[4 - i];
                    break;
                }
    }
    QVERIFY(Keys({QStringLiteral("ctrl+i")}));
    QCOMPARE(ScreenShows(form_->Image1(), r, dark), QString());
    QVERIFY(Keys({QStringLiteral("ctrl+i")}));
    QCOMPARE(ScreenShows(form_->Image1(), r, plain), QString());
}

// A labelled document made here, through the real interpreter: the page list's entries name the
// labels, End and the status bar say the last page's, Ctrl+G takes a label.
void XvfbReading::labelsThroughListAndGoTo()
{
    const QString path = docs_ + QStringLiteral("labelled.ps");
    QByteArray ps = "%!PS-Adobe-3.0\n%%Pages: 6\n%%EndComments\n/Times-Roman findfont 40 scalefont setfont\n";
    const QList<QByteArray> labels{"i", "ii", "1", "2", "A-1", "(A-2)"};
    for (int i = 0; i < labels.size(); ++i)
        ps += "%%Page: " + labels[i] + ' ' + QByteArray::number(i + 1) + "\n72 700 moveto (" + QByteArray::number(i + 1) +
              ") show showpage\n";
    QVERIFY(WriteFile(path, ps));
    showForm(kGs);
    QVERIFY(open(path));
    QVERIFY(runToEnd(kGsWaitMs));

    // The drop-down opened with a click holds the entries whole.
    QComboBox* list = pageList();
    QVERIFY(ClickAt(list->mapToGlobal(list->rect().center())));
    QAbstractItemView* view = list->view();
    QVERIFY(WaitUntil([&] { return view->isVisible(); }, 5000));
    QCOMPARE(list->itemText(4), QStringLiteral("5  A-1"));
    QVERIFY2(view->viewport()->width() >= view->sizeHintForColumn(0),
             qPrintable(QStringLiteral("%1 < %2").arg(view->viewport()->width()).arg(view->sizeHintForColumn(0))));
    QVERIFY(Keys({QStringLiteral("Escape")}));
    XDo({QStringLiteral("keyup"), QStringLiteral("Escape")});
    QVERIFY(WaitUntil([&] { return !view->isVisible(); }, 5000));

    auto* label = child<QLabel>("PageLabel");
    QVERIFY(Keys({QStringLiteral("End")}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 6; }, 5000));
    QCOMPARE(label->text(), QStringLiteral("page A-2"));
    QVERIFY(label->isVisible());
    QVERIFY(form_->rect().contains(QRect(label->mapTo(form_.get(), QPoint(0, 0)), label->size())));

    for (const auto& [typed, want] : {std::pair{"A-1", 5}, std::pair{"ii", 2}, std::pair{"2", 4}}) {
        QVERIFY(Keys({QStringLiteral("ctrl+g")}));
        auto* dialog = form_->findChild<QDialog*>(QStringLiteral("GoToDialog"));
        QVERIFY(WaitUntil([&] { return dialog && dialog->isVisible(); }, 5000));
        QVERIFY(XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QString::fromLatin1(typed)}));
        QVERIFY(Keys({QStringLiteral("Return")}));
        XDo({QStringLiteral("keyup"), QStringLiteral("Return")});
        QVERIFY2(WaitUntil([&] { return form_->S.CurrentPage == want && !dialog->isVisible(); }, 5000),
                 qPrintable(QStringLiteral("%1: on page %2").arg(QLatin1String(typed)).arg(form_->S.CurrentPage)));
        QVERIFY(shows(Page(dirOf(QStringLiteral("labelled")), want)).isEmpty());
        QVERIFY(Activate(form_->winId()));
    }
    QCOMPARE(label->text(), QStringLiteral("page 2"));
}

// F9 shows the strip beside the page area, with each page's picture on the screen; a click on
// one shows that page; F9 again gives the page area its width back.
void XvfbReading::thumbnailsByF9()
{
    showForm(copyInterpreter(QStringLiteral("gs")));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "size 400 560\npage 5\n")));
    QVERIFY(runToEnd());
    QVERIFY(Keys({QStringLiteral("F9")}));
    QVERIFY(WaitUntil([&] { return form_->Thumbnails() && form_->Thumbnails()->isVisible(); }, 5000));
    ThumbStrip* strip = form_->Thumbnails();
    // Beside the page area, at its right.
    const int wide = form_->ScrollBox1()->width() + strip->width();
    QCOMPARE(strip->mapTo(form_.get(), QPoint(0, 0)),
             form_->ScrollBox1()->mapTo(form_.get(), QPoint(form_->ScrollBox1()->width(), 0)));
    QCOMPARE(strip->height(), form_->ScrollBox1()->height());
    QVERIFY(WaitUntil([&] { return strip->cache().contains(1) && strip->cache().contains(3); }, 5000));
    for (int page : {1, 3}) {
        const QImage picture = strip->cache().find(page)->copy();
        QCOMPARE(ScreenShows(strip, strip->pictureRect(page), picture), QString());
    }
    // The wheel over the strip scrolls it, and what comes into view is pictured.
    const QPoint over = strip->mapToGlobal(strip->rect().center());
    QVERIFY(XDo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(over.x()),
                 QString::number(over.y()), QStringLiteral("click"), QStringLiteral("5")}));
    QVERIFY(WaitUntil([&] { return strip->scrollBar()->value() > 0; }, 5000));
    QVERIFY(WaitUntil([&] { return strip->cache().contains(strip->inView().last); }, 5000));
    QVERIFY(ClickAt(strip->mapToGlobal(strip->pictureRect(3).center())));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 3; }, 5000));
    QVERIFY(shows(Page(dirOf(QStringLiteral("x")), 3)).isEmpty());
    QCOMPARE(strip->current(), 3);
    // The keys are still the page's: the next page comes, marked in the strip.
    QVERIFY(Keys({QStringLiteral("Next")}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 4 && strip->current() == 4; }, 5000));

    QVERIFY(Keys({QStringLiteral("F9")}));
    QVERIFY(WaitUntil([&] { return !strip->isVisible(); }, 5000));
    QCOMPARE(form_->ScrollBox1()->width(), wide);
}

QTEST_MAIN(XvfbReading)
#include "test_xvfb_reading.moc"
