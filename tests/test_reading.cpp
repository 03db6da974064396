// Reading on and back: where Space, Shift+Space and BackSpace take the view, and the keys that show
// a page from its head, in drag and scroll-bar mode. Then what the page area shows after a
// document that gave no pages, where the page buttons point after the page on show changed under
// them, and the status bar's height as its text comes and goes.
#include "display/ReadOn.h"
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

using namespace kelvaro;
using namespace kelvaro::test;

Q_DECLARE_METATYPE(ReadStep::Kind)

namespace {
// Pages whose height tells which one is on show: page n is 4000 + 100n pixels high in its file,
// half that on show, with the margin.
QByteArray TallPages(int count)
{
    QByteArray script;
    for (int n = 1; n <= count; ++n)
        script += "size 400 " + QByteArray::number(4000 + 100 * n) + "\npage\n";
    return script;
}
int ShownHeight(int page)
{
    return (4000 + 100 * page) / 2 + 4;
}
} // namespace

class TestReading : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void steps_data();
    void steps();
    void keys_data();
    void keys();
    void awaitedPageFromItsHead();
    void openingFocusesPage_data();
    void openingFocusesPage();
    void findWithoutDocument();
    void pagelessDocumentClearsPage_data();
    void pagelessDocumentClearsPage();
    void buttonsFollowShownPage_data();
    void buttonsFollowShownPage();
    void statusBarKeepsHeight_data();
    void statusBarKeepsHeight();

private:
    int viewStart() const;
    // A key where the user types it: to the control with the focus.
    void type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QString gs_;
};

void TestReading::initTestCase()
{
    keepSettingsAside();
}

void TestReading::init()
{
    startCase();
    gs_ = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs_.isEmpty());
    startForm(gs_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestReading::cleanup()
{
    endCase();
}

int TestReading::viewStart() const
{
    const ScrollBox* box = form_->ScrollBox1();
    return box->barVisible(Qt::Vertical) ? box->position(Qt::Vertical) : -box->surfaceOffset().y();
}

void TestReading::type(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : form_.get(), Qt::Key(key), modifiers);
}

// ---------------------------------------------------------------------------------------------
// The rule

void TestReading::steps_data()
{
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("view");
    QTest::addColumn<ReadStep::Kind>("kind");
    QTest::addColumn<int>("to");

    const auto on = ReadStep::Scroll;
    // A page of 2000 in a view of 500, a line of 20: a screen is 480, the foot at 1500.
    QTest::newRow("on from the head") << true << 0 << 2000 << 500 << on << 480;
    QTest::newRow("on from mid page") << true << 480 << 2000 << 500 << on << 960;
    QTest::newRow("on: the last screen stops at the foot") << true << 1400 << 2000 << 500 << on << 1500;
    QTest::newRow("on at the foot") << true << 1500 << 2000 << 500 << ReadStep::NextPage << 0;
    QTest::newRow("on past the foot (dragged)") << true << 1800 << 2000 << 500 << ReadStep::NextPage << 0;
    QTest::newRow("on: dragged below the head, no row passed over") << true << -100 << 2000 << 500 << on << 380;
    QTest::newRow("on: the page fits the view") << true << 0 << 400 << 500 << ReadStep::NextPage << 0;
    QTest::newRow("on: a fitting page dragged down") << true << -50 << 400 << 500 << ReadStep::NextPage << 0;
    QTest::newRow("on: a view lower than a line still moves") << true << 0 << 2000 << 10 << on << 1;
    QTest::newRow("back from the foot") << false << 1500 << 2000 << 500 << on << 1020;
    QTest::newRow("back: the first screen stops at the head") << false << 300 << 2000 << 500 << on << 0;
    QTest::newRow("back at the head") << false << 0 << 2000 << 500 << ReadStep::PreviousPage << 0;
    QTest::newRow("back: dragged below the head") << false << -100 << 2000 << 500 << ReadStep::PreviousPage << 0;
    QTest::newRow("back: dragged past the foot") << false << 1800 << 2000 << 500 << on << 1320;
    QTest::newRow("back: the page fits the view") << false << 30 << 400 << 500 << ReadStep::PreviousPage << 0;
}

void TestReading::steps()
{
    QFETCH(bool, forward);
    QFETCH(int, start);
    QFETCH(int, page);
    QFETCH(int, view);
    QFETCH(ReadStep::Kind, kind);
    QFETCH(int, to);
    const ReadStep step = forward ? ReadOn(start, page, view, 20) : ReadBack(start, page, view, 20);
    QCOMPARE(step.kind, kind);
    if (kind == ReadStep::Scroll)
        QCOMPARE(step.start, to);
}

// ---------------------------------------------------------------------------------------------
// The keys in the window

void TestReading::keys_data()
{
    QTest::addColumn<bool>("bars");   // SCROLL ticked
    QTest::addColumn<int>("page");    // the page on show first
    QTest::addColumn<QString>("at");  // where on it: "head", "mid" (200 down), "foot"
    QTest::addColumn<QString>("keys"); // what is typed, one character a key
    QTest::addColumn<int>("shown");   // the page on show then
    QTest::addColumn<QString>("then"); // where: "head", "foot", "kept" (where the page before
                                       // stood), "screen" (a screen less a line on from 200)

    struct Row {
        const char* name;
        int page;
        const char* at;
        const char* keys;
        int shown;
        const char* then;
    };
    // s Space, S Shift+Space, b BackSpace, d Page Down, u Page Up, h Home, e End, 3 the digit
    // typed and Enter, > the next-page button.
    const Row rows[] = {
        {"Space reads a screen on", 1, "mid", "s", 1, "screen"},
        {"Space at the foot shows the next page's head", 1, "foot", "s", 2, "head"},
        {"Space at the last page's foot stays", 4, "foot", "s", 4, "foot"},
        {"Shift+Space at the head shows the page before at its foot", 2, "head", "S", 1, "foot"},
        {"BackSpace at the head shows the page before at its foot", 3, "head", "b", 2, "foot"},
        {"Page Down shows the next page from its head", 1, "foot", "d", 2, "head"},
        {"Page Up shows the page before from its head", 3, "foot", "u", 2, "head"},
        {"Home shows the first page from its head", 3, "mid", "h", 1, "head"},
        {"End shows the last page from its head", 1, "foot", "e", 4, "head"},
        {"a page number typed on the page shows it from its head", 1, "foot", "3", 3, "head"},
        {"the next-page button keeps the view", 1, "mid", ">", 2, "kept"},
    };
    for (const bool bars : {false, true})
        for (const Row& r : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(r.name), bars ? "scroll bars" : "drag")))
                << bars << r.page << QString::fromLatin1(r.at) << QString::fromLatin1(r.keys) << r.shown
                << QString::fromLatin1(r.then);
}

void TestReading::keys()
{
    QFETCH(bool, bars);
    QFETCH(int, page);
    QFETCH(QString, at);
    QFETCH(QString, keys);
    QFETCH(int, shown);
    QFETCH(QString, then);
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), TallPages(4))));
    QVERIFY(runToEnd());
    QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1());
    if (bars) {
        auto* box = child<QWidget>("CheckBox1");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(form_->ScrollBox1()->barVisible(Qt::Vertical));
        // The click took the focus to the box; Esc gives it back.
        type(Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1());
    }
    choosePage(page - 1);
    ScrollBox* box = form_->ScrollBox1();
    const int view = box->visibleExtent(Qt::Vertical);
    const auto foot = [&](int p) { return ShownHeight(p) - view; };
    QVERIFY(foot(1) > 2 * view);
    form_->Pan(0, viewStart() - (at == QLatin1String("head") ? 0 : at == QLatin1String("mid") ? 200 : foot(page)));
    const int before = viewStart();
    QCOMPARE(before, at == QLatin1String("head") ? 0 : at == QLatin1String("mid") ? 200 : foot(page));

    for (const QChar k : keys) {
        switch (k.toLatin1()) {
        case 's': type(Qt::Key_Space); break;
        case 'S': type(Qt::Key_Space, Qt::ShiftModifier); break;
        case 'b': type(Qt::Key_Backspace); break;
        case 'd': type(Qt::Key_PageDown); break;
        case 'u': type(Qt::Key_PageUp); break;
        case 'h': type(Qt::Key_Home); break;
        case 'e': type(Qt::Key_End); break;
        case '>': QTest::mouseClick(next(), Qt::LeftButton); break;
        default: {
            type(Qt::Key(Qt::Key_0 + k.digitValue()));
            auto* field = form_->findChild<QLineEdit*>(QStringLiteral("GoToField"));
            QVERIFY2(field && field->isVisible(), "the digit opened no Go to page dialog");
            QCOMPARE(field->text(), QString(k));
            QTest::keyClick(field, Qt::Key_Return);
        }
        }
    }
    QCOMPARE(form_->S.CurrentPage, shown);
    QVERIFY(shows(Page(dir, shown), Rows::All).isEmpty());
    const int expected = then == QLatin1String("head")   ? 0
                         : then == QLatin1String("foot") ? foot(shown)
                         : then == QLatin1String("kept") ? before
                                                         : before + view - LineHeight(form_->S.Dpi);
    QCOMPARE(viewStart(), expected);
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000));
    QVERIFY(rec_->errors.isEmpty());
}

// A page asked for before the run has written it shows from its head once it comes, wherever the
// page on show stood meanwhile.
void TestReading::awaitedPageFromItsHead()
{
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), TallPages(2) + "touch two\nwait go\n" + TallPages(2))));
    QVERIFY(WaitForFile(dir + QStringLiteral("two")));
    tick();
    QCOMPARE(form_->S.CurrentPage, 1);
    form_->Pan(0, -200);
    QCOMPARE(viewStart(), 200);
    type(Qt::Key_4);
    auto* field = form_->findChild<QLineEdit*>(QStringLiteral("GoToField"));
    QVERIFY2(field && field->isVisible(), "the digit opened no Go to page dialog");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(form_->S.CurrentPage, 1);
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 4);
    QVERIFY(shows(Page(dir, 4), Rows::All).isEmpty());
    QCOMPARE(viewStart(), 0);
}

void TestReading::openingFocusesPage_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("opened");
    QTest::newRow("from the resolution field, a document") << "resolution" << "x.ps";
    QTest::newRow("from the find field, a document") << "find" << "x.ps";
    QTest::newRow("from the page list, a page file") << "page list" << "loose.pbm";
}

// Whatever control had the focus, a document or page opened has it on the page, where the keys
// that turn and read its pages go.
void TestReading::openingFocusesPage()
{
    QFETCH(QString, field);
    QFETCH(QString, opened);
    QVERIFY(open(doc(QStringLiteral("first.ps"), "page 2\n")));
    QVERIFY(runToEnd());
    if (field == QLatin1String("find")) {
        type(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), form_->Finder()->field());
    } else {
        QComboBox* box = field == QLatin1String("resolution") ? dpiBox() : pageList();
        box->setFocus(Qt::MouseFocusReason);
        QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == box; }, 5000));
    }
    const QString path = opened.endsWith(QLatin1String(".pbm")) ? docs_ + opened : doc(opened, "page 2\n");
    if (opened.endsWith(QLatin1String(".pbm")))
        QVERIFY(WriteFile(path, PbmBytes(64, 48, Pattern)));
    QVERIFY(open(path));
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000));
    QVERIFY(runToEnd());
    QVERIFY(rec_->errors.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Faults

// With no document open a search says so, not that the word is missing from what was read.
void TestReading::findWithoutDocument()
{
    find(QStringLiteral("Page"));
    QCOMPARE(form_->StatusText(), QStringLiteral("No document is open: Ctrl+O opens one to search."));
    QVERIFY(!form_->Finder()->textRunning());
    // It goes with the find bar, as what it says of hits does.
    type(Qt::Key_Escape);
    QCOMPARE(form_->StatusText(), QString());
}

void TestReading::pagelessDocumentClearsPage_data()
{
    QTest::addColumn<QString>("before"); // what is on show first: "document" or "page file"
    QTest::addColumn<QByteArray>("script");

    QTest::newRow("an empty document after a document") << "document" << QByteArray();
    QTest::newRow("an empty document after a page file") << "page file" << QByteArray();
    QTest::newRow("a document the interpreter cannot read") << "document" << QByteArray("%!PS-Adobe-3.0\nshowpage\n");
}

// Nothing of what was on show before stays: the page area shows no page, the panel gives no
// size, and find and select-all say there is no text to be had.
void TestReading::pagelessDocumentClearsPage()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, script);
    if (before == QLatin1String("document")) {
        QVERIFY(open(doc(QStringLiteral("x.ps"), "page 2\n")));
        QVERIFY(runToEnd());
    } else {
        const QString pbm = docs_ + QStringLiteral("loose.pbm");
        QVERIFY(WriteFile(pbm, PbmBytes(64, 48, Pattern)));
        QVERIFY(open(pbm));
    }
    QVERIFY(form_->Image1()->canvas().width() > 0);
    const QImage silver = [&] {
        QImage empty(form_->Image1()->size(), QImage::Format_RGB32);
        empty.fill(form_->Image1()->picture().pixel(form_->Image1()->width() - 1, form_->Image1()->height() - 1));
        return empty;
    }();

    QVERIFY(open(doc(QStringLiteral("empty.ps"), script)));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 0);
    QVERIFY2(form_->StatusText().startsWith(QStringLiteral("No pages were produced from \u201cempty.ps\u201d.")),
             qPrintable(form_->StatusText()));
    QVERIFY2(Mismatch(picture().convertToFormat(QImage::Format_RGB32), silver).isEmpty(),
             "the page before is still on show");
    QVERIFY2(child<QWidget>("Label4")->property("text").toString().contains(QStringLiteral("X=0\nY=0")),
             qPrintable(child<QWidget>("Label4")->property("text").toString()));
    type(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(form_->Image1()->selection().isEmpty());
    // The search reads the text there is, none, and says so once that is read.
    find(QStringLiteral("Page"));
    QVERIFY(textRunToEnd());
    QVERIFY2(WaitUntil([&] { return form_->StatusText() == QLatin1String("This document has no searchable text"); }, 5000),
             qPrintable(form_->StatusText()));
    QVERIFY(form_->Image1()->highlights().isEmpty());
}

void TestReading::buttonsFollowShownPage_data()
{
    QTest::addColumn<int>("pages");     // of the document first
    QTest::addColumn<int>("page");      // on show when it changes
    QTest::addColumn<int>("rewritten"); // its pages once rewritten; 0: converted again at 100 dpi
    QTest::addColumn<int>("shown");     // the page on show then

    QTest::newRow("rewritten one page shorter, on its last page") << 4 << 4 << 3 << 3;
    QTest::newRow("rewritten much shorter, past its new end") << 5 << 4 << 2 << 2;
    QTest::newRow("rewritten as long, mid-document") << 4 << 2 << 4 << 2;
    QTest::newRow("a new resolution on the last page") << 3 << 3 << 0 << 3;
}

// After a reload or a new resolution the buttons go to the neighbours of the page on show, as the
// page list reads.
void TestReading::buttonsFollowShownPage()
{
    QFETCH(int, pages);
    QFETCH(int, page);
    QFETCH(int, rewritten);
    QFETCH(int, shown);
    const QString path = doc(QStringLiteral("x.ps"), "page " + QByteArray::number(pages) + "\n");
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    choosePage(page - 1);
    QCOMPARE(prev()->isEnabled(), page > 1);
    if (rewritten > 0) {
        QVERIFY(WriteFile(path, "size 48 32\npage " + QByteArray::number(rewritten) + "\n"));
        QVERIFY(WaitUntil([&] { return form_->StatusText().startsWith(QStringLiteral("Reloaded")); }));
    } else {
        dpiBox()->setCurrentIndex(dpiBox()->findText(QStringLiteral("100")));
        emit dpiBox()->activated(dpiBox()->currentIndex());
        QCOMPARE(form_->Run()->request().dpi, 100);
    }
    QVERIFY(runToEnd());
    // The tick the reload asked for.
    QVERIFY(WaitUntil([&] { return prev()->isEnabled() == (shown > 1); }, 5000));
    const int count = rewritten > 0 ? rewritten : pages;
    QCOMPARE(form_->S.CurrentPage, shown);
    QCOMPARE(pageList()->currentIndex(), shown - 1);
    QVERIFY(shows(Page(dir, shown), Rows::All).isEmpty());
    QCOMPARE(next()->isEnabled(), shown < count);
    if (shown > 1)
        QCOMPARE(form_->S.PrevPagePath, Page(dir, shown - 1));
    if (shown < count)
        QCOMPARE(form_->S.NextPagePath, Page(dir, shown + 1));

    QTest::mouseClick(prev(), Qt::LeftButton);
    QCOMPARE(form_->S.CurrentPage, shown - 1);
    QVERIFY(shows(Page(dir, shown - 1), Rows::All).isEmpty());
    QVERIFY(rec_->errors.isEmpty());
}

void TestReading::statusBarKeepsHeight_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("no text") << "none";
    QTest::newRow("a message") << "message";
    QTest::newRow("converting, with the count of pages") << "converting";
    QTest::newRow("a message cleared") << "cleared";
}

// The status bar is as high with text as without, and the page area's height does not move.
void TestReading::statusBarKeepsHeight()
{
    QFETCH(QString, state);
    auto* bar = child<QStatusBar>("StatusBar1");
    const int area = form_->ScrollBox1()->height();
    QCOMPARE(bar->currentMessage(), QString());
    if (state == QLatin1String("converting")) {
        QVERIFY(open(doc(QStringLiteral("x.ps"), "page\ntouch one\nwait go\npage\n")));
        QVERIFY(WaitForFile(dirOf(QStringLiteral("x")) + QStringLiteral("one")));
        tick();
        QVERIFY(form_->ProgressLabel()->isVisible());
    } else if (state != QLatin1String("none")) {
        QVERIFY(open(doc(QStringLiteral("x.ps"), "page\n")));
        QVERIFY(runToEnd());
        bar->showMessage(QStringLiteral("Reloaded \u201cx.ps\u201d"));
        if (state == QLatin1String("cleared"))
            bar->clearMessage();
    }
    QVERIFY(WaitUntil([&] { return bar->isVisible() && !bar->geometry().isEmpty(); }, 5000));
    QApplication::processEvents();
    QCOMPARE(bar->height(), 19);
    QCOMPARE(bar->geometry().bottom(), form_->height() - 1);
    QCOMPARE(form_->ScrollBox1()->height(), area);
}

QTEST_MAIN(TestReading)
#include "test_reading.moc"
