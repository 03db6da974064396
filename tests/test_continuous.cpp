// Continuous mode without a screen: the rules of the column of pages, and the window's view
// through runs of the stand-in interpreter (memory held, the place kept).
#include "display/Continuous.h"
#include "display/ContinuousView.h"
#include "conversion/ConversionRun.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QComboBox>
#include <QScrollBar>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// Builds a column as a run in progress would leave it. An empty size in `known` stands for a page
// not converted yet: it gets no setPage call, so the column has to find a size for it. `count` may
// exceed the list, for pages still to come.
PageColumn Column(const QList<QSize>& known, int count, QSize standIn = QSize(400, 520))
{
    PageColumn c;
    c.setStandIn(standIn);
    // The list counts from 0 and the pages from 1, hence n + 1.
    for (int n = 0; n < known.size(); ++n)
        if (!known[n].isEmpty())
            c.setPage(n + 1, known[n]);
    c.setCount(count);
    return c;
}
} // namespace

class TestContinuous : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase() { keepSettingsAside(); }
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void pagePlaces_data();
    void pagePlaces();
    void pageAtHeight_data();
    void pageAtHeight();
    void pageInView_data();
    void pageInView();
    void placeRoundTrip();
    void declaredPages_data();
    void declaredPages();
    void decodedPagesBounded();

    void scrollingHoldsFewPages();
    void unreadablePageKeepsItsPlace();
    void placeKept_data();
    void placeKept();

private:
    void openContinuous(const QByteArray& script);
    // Goes through form_, so it may be called once startForm has made the form.
    ContinuousView* view() const { return form_->Continuous(); }
};

void TestContinuous::pagePlaces_data()
{
    QTest::addColumn<QList<QSize>>("known"); // empty: not converted yet
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QRect>>("rects"); // across a view 500 wide
    QTest::addColumn<int>("height");

    // Centred in the view: (500 - 300) / 2 = 100. A gap of 8 stands above and below the page, so
    // the column is 8 + 200 + 8 = 216 high.
    QTest::newRow("one page") << QList<QSize>{{300, 200}} << 1 << QList<QRect>{{100, 8, 300, 200}} << 216;
    // A page wider than the view widens the column to 600, and the others are centred in that:
    // (600 - 300) / 2 = 150 and (600 - 100) / 2 = 250. Each top is the one before plus its page's
    // height plus 8.
    QTest::newRow("sizes differ, each centred")
        << QList<QSize>{{300, 200}, {600, 100}, {100, 50}} << 3
        << QList<QRect>{{150, 8, 300, 200}, {0, 216, 600, 100}, {250, 324, 100, 50}} << 382;
    QTest::newRow("pages to come take the last size known")
        << QList<QSize>{{300, 200}, {200, 100}} << 4
        << QList<QRect>{{100, 8, 300, 200}, {150, 216, 200, 100}, {150, 324, 200, 100}, {150, 432, 200, 100}} << 540;
    // Page 2 borrows the size of page 1 before it, not that of page 3 after it: its place runs
    // from 216 to 415, and page 3 starts at 216 + 200 + 8 = 424.
    QTest::newRow("a page not yet whole between two that are")
        << QList<QSize>{{300, 200}, {}, {100, 100}} << 3
        << QList<QRect>{{100, 8, 300, 200}, {100, 216, 300, 200}, {200, 424, 100, 100}} << 532;
    QTest::newRow("none known: the stand-in") << QList<QSize>{} << 2
                                             << QList<QRect>{{50, 8, 400, 520}, {50, 536, 400, 520}} << 1064;
    // Even an empty column keeps its one gap, so its height is 8 and not 0.
    QTest::newRow("no pages") << QList<QSize>{} << 0 << QList<QRect>{} << 8;
}

void TestContinuous::pagePlaces()
{
    QFETCH(QList<QSize>, known);
    QFETCH(int, count);
    QFETCH(QList<QRect>, rects);
    QFETCH(int, height);
    const PageColumn c = Column(known, count);
    QCOMPARE(c.count(), count);
    for (int n = 1; n <= count; ++n)
        QCOMPARE(c.rect(n, 500), rects[n - 1]);
    QCOMPARE(c.height(), height);
}

void TestContinuous::pageAtHeight_data()
{
    QTest::addColumn<int>("y0");
    QTest::addColumn<int>("y1");
    QTest::addColumn<int>("page");  // holding y0
    QTest::addColumn<int>("first"); // standing between y0 and y1
    QTest::addColumn<int>("last");

    // Pages 200 high at 8, 216, 424; gaps 208..215, 416..423, and 624..631 at the end.
    QTest::newRow("above the first") << -50 << 5 << 1 << 0 << 0;
    // y1 is exclusive: 8 to 9 covers row 8 alone, the first row of page 1.
    QTest::newRow("first page's top") << 8 << 9 << 1 << 1 << 1;
    QTest::newRow("first page's last row") << 207 << 208 << 1 << 1 << 1;
    // pagesBetween answers 0, 0 when it meets no page, while pageAt still names one, here the page
    // below the gap.
    QTest::newRow("in a gap: the page under it") << 210 << 215 << 2 << 0 << 0;
    // Rows 210 to 216 are covered, and 216 is the first row of page 2, so one row is enough to
    // count the page.
    QTest::newRow("gap into a page") << 210 << 217 << 2 << 2 << 2;
    QTest::newRow("over two gaps") << 100 << 500 << 1 << 1 << 3;
    QTest::newRow("middle page whole") << 216 << 416 << 2 << 2 << 2;
    QTest::newRow("below the last") << 700 << 900 << 3 << 0 << 0;
}

void TestContinuous::pageAtHeight()
{
    QFETCH(int, y0);
    QFETCH(int, y1);
    QFETCH(int, page);
    QFETCH(int, first);
    QFETCH(int, last);
    const PageColumn c = Column({{300, 200}, {300, 200}, {300, 200}}, 3);
    QCOMPARE(c.pageAt(y0), page);
    QCOMPARE(c.pagesBetween(y0, y1), std::make_pair(first, last));
}

void TestContinuous::pageInView_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("viewHeight");
    QTest::addColumn<int>("page");

    // Pages 300 high at 8, 316, 624, 932; the column ends at 1240.
    QTest::newRow("at the start") << 0 << 400 << 1;
    // The middle is top + viewHeight / 2 = 300, and page 1 ends at row 307. In the next row it is
    // 317, just past page 2's top at 316.
    QTest::newRow("middle still on page 1") << 100 << 400 << 1;
    QTest::newRow("middle just on page 2") << 117 << 400 << 2;
    // The middle is 111 + 200 = 311, in the gap of rows 308 to 315, and pageAt's rule for gaps
    // decides.
    QTest::newRow("middle in a gap: the page under it") << 111 << 400 << 2;
    QTest::newRow("at the end, the last page though the middle is above it") << 640 << 600 << 4;
    // The middle is row 1000, and page 4 covers rows 932 to 1231.
    QTest::newRow("the whole column in view: the middle's") << 0 << 2000 << 4;
}

void TestContinuous::pageInView()
{
    QFETCH(int, top);
    QFETCH(int, viewHeight);
    QFETCH(int, page);
    const PageColumn c = Column({{300, 300}, {300, 300}, {300, 300}, {300, 300}}, 4);
    QCOMPARE(PageInView(c, top, viewHeight), page);
}

// The place resume and reload keep, and the page head that Page Down goes to.
void TestContinuous::placeRoundTrip()
{
    // Tops are 8, 416 and 1424, and the column is 1832 high. The places tried below all end short
    // of that, at 1500 at the latest, so the rule for the end of the column does not come into
    // play. The first has its middle on page 1, the others on page 2.
    const PageColumn c = Column({{300, 400}, {300, 1000}, {300, 400}}, 3);
    for (int top : {0, 300, 500, 700, 1200}) {
        const int page = PageInView(c, top, 300);
        const double at = FractionAtMiddle(c, page, top, 300);
        QCOMPARE(ScrollTopForMiddle(c, page, at, 300), top);
    }
    // A page's head is shown with its gap above it: 416 - 8 = 408. For page 1 this gives 0, the
    // very start.
    QCOMPARE(ScrollTopFor(c, 2, 0, 300), c.top(2) - kPageGap);
    QCOMPARE(ScrollTopFor(c, 1, 0, 300), 0);
    // Never past the end of the column.
    QCOMPARE(ScrollTopFor(c, 3, 0, 300), c.top(3) - kPageGap);
    // The furthest scroll position is 1832 - 300 = 1532. The foot of page 3 would ask for more in
    // both calls, so both are held to it.
    QCOMPARE(ScrollTopFor(c, 3, 1.0, 300), c.height() - 300);
    QCOMPARE(ScrollTopForMiddle(c, 3, 1.0, 300), c.height() - 300);
}

void TestContinuous::declaredPages_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("pages");
    QTest::newRow("said") << QByteArray("%!PS-Adobe-3.0\n%%Pages: 12\n%%EndComments\n") << 12;
    QTest::newRow("with the order") << QByteArray("%!PS-Adobe-3.0\r\n%%Pages: 3 1\r\n") << 3;
    QTest::newRow("at the end: not read") << QByteArray("%!PS-Adobe-3.0\n%%Pages: (atend)\n") << 0;
    // A deferred count does not end the search: a later line with a number still counts.
    QTest::newRow("deferred, then given") << QByteArray("%!PS\n%%Pages: (atend)\n%%Pages: 7\n") << 7;
    QTest::newRow("inside a line: not a comment") << QByteArray("%!PS\n(%%Pages: 9) show\n") << 0;
    QTest::newRow("none") << QByteArray("%!PS\nshowpage\n") << 0;
    QTest::newRow("nonsense") << QByteArray("%!PS\n%%Pages: many\n") << 0;
    // A count too large is cut to 1000000 rather than refused, which bounds the column a document
    // can ask for.
    QTest::newRow("huge") << QByteArray("%!PS\n%%Pages: 99999999\n") << 1000000;
}

void TestContinuous::declaredPages()
{
    QFETCH(QByteArray, head);
    QFETCH(int, pages);
    QCOMPARE(DeclaredPageCount(head), pages);
}

// Past the budget the pages farthest from the view go; those in view stay whatever they cost.
void TestContinuous::decodedPagesBounded()
{
    const QImage page(100, 100, QImage::Format_RGB16); // 20,000 bytes
    // Room for exactly three pages. Each insert also names the first and last page in view, and
    // what goes is chosen by distance from those.
    DecodedPages held(3 * page.sizeInBytes());
    for (int n = 1; n <= 10; ++n)
        held.insert(n, page, n, n);
    QCOMPARE(held.held(), (std::vector<int>{8, 9, 10}));
    QVERIFY(held.bytes() <= held.budget());
    // Back up: the far end goes first.
    held.insert(7, page, 7, 8);
    // Page 10 is two pages from the view of 7 to 8 and page 9 only one, so 10 makes room for 7.
    QCOMPARE(held.held(), (std::vector<int>{7, 8, 9}));
    // In view and over the budget: all kept, nothing else.
    DecodedPages small(page.sizeInBytes());
    for (int n = 4; n <= 6; ++n)
        small.insert(n, page, 4, 6);
    // Page 1 is out of view and the budget is already spent, so the page just inserted is itself
    // the one dropped.
    small.insert(1, page, 4, 6);
    QCOMPARE(small.held(), (std::vector<int>{4, 5, 6}));
    small.clear();
    QCOMPARE(small.bytes(), 0);
}

void TestContinuous::openContinuous(const QByteArray& script)
{
    // The window is shown and exposed before the document is opened, so the view has its real size
    // when the first page arrives. Continuous mode is also set beforehand, so the whole run goes
    // through it.
    startForm(copyInterpreter(QStringLiteral("gs")));
    form_->resize(700, 557);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->SetContinuous(true);
    QVERIFY(open(doc(QStringLiteral("x.ps"), script)));
    QVERIFY(runToEnd());
    QVERIFY(view()->isVisible());
}

// From end to end of a long document the pages held decoded stay within the budget and near the
// view; the pages in view are always among them.
void TestContinuous::scrollingHoldsFewPages()
{
    openContinuous("size 1200 1600\npage 150\n");
    QCOMPARE(view()->column().count(), 150);
    // A 1200 by 1600 page is shown at half size plus 4 pixels each way, 604 by 804, at 2 bytes a
    // pixel. This one page is the slack allowed over the budget below.
    const qsizetype page = qsizetype(604) * 804 * 2;
    int steps = 0;
    while (view()->verticalScrollBar()->value() < view()->verticalScrollBar()->maximum()) {
        form_->Pan(0, -300);
        // repaint paints at once, where update would only queue it, so the pages in view have been
        // asked for before they are checked.
        view()->viewport()->repaint();
        QCoreApplication::processEvents();
        const auto [first, last] = view()->pagesInView();
        QVERIFY(first >= 1);
        for (int n = first; n <= last; ++n)
            QVERIFY2(view()->decoded().find(n), qPrintable(QString::number(n)));
        QVERIFY2(view()->decoded().bytes() <= view()->decoded().budget() + page,
                 qPrintable(QString::number(view()->decoded().bytes())));
        for (int n : view()->decoded().held())
            QVERIFY2(n >= first - 40 && n <= last + 40, qPrintable(QString::number(n)));
        ++steps;
    }
    // The column is about 150 * 812 pixels high, some 400 steps of 300. Far fewer would mean that
    // the view had jumped over pages and the checks in the loop had missed them.
    QVERIFY(steps > 300);
    QCOMPARE(form_->S.CurrentPage, 150);
}

// A page file that cannot be read (the interpreter left it empty) stands as an empty place of the
// size before it; the pages after it come and show all the same.
void TestContinuous::unreadablePageKeepsItsPlace()
{
    openContinuous("size 600 800\npage\nempty\nsize 400 400\npage\n");
    QCOMPARE(view()->column().count(), 3);
    // The size of the bitmap and the size of the place differ here: no bitmap was read, so its
    // size is the invalid QSize(), yet the column still gives the page room.
    QCOMPARE(view()->bitmapSize(2), QSize());
    QCOMPARE(view()->column().size(2), view()->column().size(1));
    QCOMPARE(view()->bitmapSize(3), QSize(204, 204));
    // Far more than the column's height, so the view stops at its end, where the last page is the
    // current one.
    form_->Pan(0, -10000);
    view()->viewport()->repaint();
    QCOMPARE(form_->S.CurrentPage, 3);
    QVERIFY(view()->decoded().find(3));
    QVERIFY(!view()->decoded().find(2));
    QVERIFY(rec_->errors.isEmpty());
}

void TestContinuous::placeKept_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("another resolution") << "dpi";
    QTest::newRow("reload") << "reload";
    QTest::newRow("turned") << "turn";
}

// A resolution change, a reload and a turn keep the page in view and the place on it.
void TestContinuous::placeKept()
{
    QFETCH(QString, how);
    openContinuous("scaled 900 1200\npage 10\n");
    form_->Pan(0, -2000);
    QCoreApplication::processEvents();
    const int page = form_->S.CurrentPage;
    // On page 1 a view that had merely gone back to the start could pass for one that kept its
    // place.
    QVERIFY(page > 1);
    const double at = view()->middleFraction();
    const QSize before = view()->column().size(page);
    if (how == QLatin1String("dpi")) {
        form_->SetResolution(120);
        QVERIFY(runToEnd());
        // Multiplied before dividing, as 240 / 180 in integers would be 1: 900 becomes 1200, and
        // half of that plus 4 is 604. The height comes to 804 the same way.
        QCOMPARE(view()->column().size(page), QSize(900 * 240 / 180 / 2 + 4, 1200 * 240 / 180 / 2 + 4));
    } else if (how == QLatin1String("reload")) {
        QVERIFY(WriteFile(form_->S.DocPath, "scaled 900 1200\npage 11\n"));
        // Waiting for 11 pages tells the new run from the finished one, which had 10 and is not
        // running either.
        QVERIFY(WaitUntil([&] { return form_->Run() && form_->Run()->running() == false && form_->S.PageCount == 11; }));
    } else {
        form_->TurnBy(1);
        // A turn swaps width and height at once, without waiting for a run.
        QCOMPARE(view()->column().size(page), before.transposed());
    }
    // The place is compared only once the view has unfrozen. Each poll ticks the window by hand to
    // move it along.
    QVERIFY(WaitUntil([&] { tick(); return !view()->frozen(); }));
    QCOMPARE(form_->S.CurrentPage, page);
    QCOMPARE(view()->currentPage(), page);
    QVERIFY2(std::abs(view()->middleFraction() - at) < 0.01,
             qPrintable(QStringLiteral("%1 into the page, not %2").arg(view()->middleFraction()).arg(at)));
    // The window's state, the view and the page list each show the page number, and all three must
    // agree.
    QCOMPARE(pageList()->currentText(), QString::number(page));
}

QTEST_MAIN(TestContinuous)
#include "test_continuous.moc"
