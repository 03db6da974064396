// Finding and selecting where the user does it: a real X server with a window manager
// (xvfb_session.sh), keys and the mouse through the X server (xdotool), the real interpreter.
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

const QString kCorpus = QStringLiteral(KELVARO_CORPUS_DIR "/");

QStringList At(QPoint p)
{
    return {QString::number(p.x()), QString::number(p.y())};
}

} // namespace

class XvfbTextTest : public QObject, private RunFixture {
    Q_OBJECT

public:
    XvfbTextTest() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init() { startCase(); }
    void cleanup() { endCase(); }
    void lastPageFoundTypedAtOnce();
    void dragDownOneColumn();

private:
    void showForm();
};

void XvfbTextTest::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "run under tests/xvfb_session.sh: an X server with a window manager");
}

void XvfbTextTest::showForm()
{
    startForm(kGs);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(Activate(form_->winId()));
}

// A word on the last page of a 397-page document alone, typed at once after the open with one
// Enter, comes on show by itself once its page has been read.
void XvfbTextTest::lastPageFoundTypedAtOnce()
{
    constexpr int kPages = 397;
    const QByteArray ps = "%!PS\n/Times-Roman findfont 10 scalefont setfont\n1 1 " + QByteArray::number(kPages) +
                          " { /n exch def\n"
                          "  1 1 40 { 72 exch 740 exch 16 mul sub moveto (A line of ordinary words on page ) show"
                          " n 3 string cvs show } for\n"
                          "  n " + QByteArray::number(kPages) + " eq { 72 60 moveto (A nontrivial word.) show } if\n"
                          "  showpage } for\n";
    showForm();
    QVERIFY(open(doc(QStringLiteral("manual.ps"), ps)));
    QVERIFY(Keys({QStringLiteral("ctrl+f")}));
    QVERIFY(WaitUntil([this] { return form_->Finder()->shown() && QApplication::focusWidget() == static_cast<QWidget*>(form_->Finder()->field()); }));
    QVERIFY(XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("nontrivial")}));
    QVERIFY(Keys({QStringLiteral("Return")}));
    QStringList said;
    const QString found = QStringLiteral("Hit 1 of 1 (page %1)").arg(kPages);
    QVERIFY2(WaitUntil([&] {
        tick();
        const QString now = form_->StatusText();
        if (said.isEmpty() || said.last() != now)
            said << now;
        return QString(now).remove(QStringLiteral(" so far")) == found;
    }, kGsWaitMs), qPrintable(said.join(QStringLiteral(" | "))));
    // On the way it only ever said it was still searching.
    said.removeLast();
    for (const QString& s : said)
        QVERIFY2(s.startsWith(QStringLiteral("Searching for \u201Cnontrivial\u201D")), qPrintable(said.join(QStringLiteral(" | "))));
    QCOMPARE(form_->S.CurrentPage, kPages);
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);
    QVERIFY(shows(Page(dirOf(QStringLiteral("manual")), kPages)).isEmpty());
}

// Shift+drag with the mouse down the middle column of a reference card in three columns, then
// Ctrl+C: the clipboard holds that column's lines alone.
void XvfbTextTest::dragDownOneColumn()
{
    showForm();
    QVERIFY(open(doc(QStringLiteral("card.ps"), ReadAll(kCorpus + QStringLiteral("tex-card.ps")))));
    QVERIFY(runToEnd());
    QVERIFY(WaitUntil([this] { return form_->Finder()->textComplete(); }, kGsWaitMs));
    // Where the words stand on the page as shown, from their hits.
    const auto box = [this](const QString& word) {
        find(word);
        QRect all;
        for (const QRect& r : form_->Image1()->currentHighlights())
            all |= r;
        return all;
    };
    const QRect from = box(QStringLiteral("Finding"));
    const QRect to = box(QStringLiteral("Esc"));
    QVERIFY(!from.isEmpty() && !to.isEmpty());
    QVERIFY(Keys({QStringLiteral("Escape")}));
    QVERIFY(WaitUntil([this] { return !form_->Finder()->shown(); }));
    QGuiApplication::clipboard()->clear();

    QWidget* page = form_->Image1();
    const QPoint start = page->mapToGlobal(QPoint(from.left() + 1, from.center().y()));
    const QPoint end = page->mapToGlobal(QPoint(to.right() - 1, to.center().y()));
    const QPoint middle = (start + end) / 2;
    QVERIFY(XDo(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + At(start) +
                QStringList{QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("mousedown"), QStringLiteral("1"),
                            QStringLiteral("mousemove"), QStringLiteral("--sync")} + At(middle) +
                QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + At(end) +
                QStringList{QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("shift")}));
    QVERIFY2(WaitUntil([this] { return form_->StatusText() == QStringLiteral("Selected 5 lines: Ctrl+C copies it"); }),
             qPrintable(form_->StatusText()));
    QVERIFY(Keys({QStringLiteral("ctrl+c")}));
    const QString column = QStringLiteral("Finding\nFind Ctrl+F\nNext hit F3\nPrevious hit Shift+F3\nClose the bar Esc");
    QVERIFY2(WaitUntil([&] { return QGuiApplication::clipboard()->text() == column; }),
             qPrintable(QGuiApplication::clipboard()->text()));
}

QTEST_MAIN(XvfbTextTest)
#include "test_xvfb_text.moc"
