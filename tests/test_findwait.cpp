// A search typed while the text is still being read: it never says the words are not there
// before every page has been read, says how far it has got, and lands on its hit by itself.
#include "TestSupport.h"

#include "platform/ScrollBox.h"
#include "conversion/PageSplit.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QtTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
bool Waiting(const QString& status)
{
    return status.startsWith(QStringLiteral("Searching for "));
}

// Counts the queued calls an object is sent.
class CallCount : public QObject {
public:
    explicit CallCount(QObject* watched) : watched_(watched) { watched->installEventFilter(this); }
    ~CallCount() override { watched_->removeEventFilter(this); }
    int calls = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        calls += e->type() == QEvent::MetaCall ? 1 : 0;
        return false;
    }

private:
    QObject* watched_;
};
} // namespace

class FindWaitTest : public QObject, private RunFixture {
    Q_OBJECT

public:
    FindWaitTest() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase()
    {
        keepSettingsAside();
        // With no processor beside the page run's, the text run waits for its end.
        QVERIFY2(UsableProcessors() >= 2, "the text run beside the page run needs two processors to be seen");
    }
    void init() { startCase(); }
    void cleanup() { endCase(); }
    void waitsForTheRest_data();
    void waitsForTheRest();
    void waitsIdle();
    void showsTheLatestProgress();
    void lastPageOfLongDocument();

private:
    FindController* finder() const { return form_->Finder(); }
    // Ticks until the status bar says `done` (with "so far" when the page run has yet to end),
    // noting every other text it says on the way.
    // Opens a document the stand-in holds at the gate after page 1, with page 1 on show; dir is
    // its cache folder, where "go" lets it on.
    bool openHeldAfterPage1(QString& dir)
    {
        startForm(copyInterpreter(QStringLiteral("gs")));
        if (!open(doc(QStringLiteral("x.ps"), "page\nwait go\npage 2\n")))
            return false;
        dir = dirOf(QStringLiteral("x"));
        return WaitUntil([&] {
            tick();
            return !form_->S.FirstPagePending;
        });
    }
    bool watchUntil(const QString& done, QStringList& said, int ms)
    {
        return WaitUntil([&] {
            tick();
            const QString now = form_->StatusText();
            const bool there = QString(now).remove(QStringLiteral(" so far")) == done;
            if (!there && (said.isEmpty() || said.last() != now))
                said << now;
            return there;
        }, ms);
    }
};

void FindWaitTest::waitsForTheRest_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("page"); // where it lands

    QTest::newRow("on a page still to come") << "page 3" << "Hit 1 of 1 (page 3)" << true << 3;
    // Back from page 1 is round to the end, which is not read yet.
    QTest::newRow("backward") << "page 3" << "Hit 1 of 1 (page 3), wrapped to the end" << false << 3;
    QTest::newRow("nowhere") << "zebra" << "\u201Czebra\u201D is not in the document" << true << 1;
}

// The stand-in writes "Page N" as each page's text and holds both runs at the gate after page 1.
void FindWaitTest::waitsForTheRest()
{
    QFETCH(QString, query);
    QFETCH(QString, found);
    QFETCH(bool, forward);
    QFETCH(int, page);
    QString dir;
    QVERIFY(openHeldAfterPage1(dir));
    find(query, forward);
    // Page 1 is read, the rest waits at the gate: the search says so, and keeps saying it.
    const QString waiting = QStringLiteral("Searching for \u201C%1\u201D \u2026 page 1").arg(query);
    QVERIFY2(WaitUntil([&] { return form_->StatusText() == waiting; }), qPrintable(form_->StatusText()));
    QVERIFY(finder()->searching());
    tick();
    QCOMPARE(form_->StatusText(), waiting);
    QCOMPARE(form_->S.CurrentPage, 1);
    // Waiting takes no processor: the search looks again when a tick brings something, or the
    // text read ahead does (page 1's, read by the window at the same moment), not in every pass
    // of the event loop.
    {
        CallCount looks(finder());
        for (int pass = 0; pass < 20; ++pass)
            QCoreApplication::processEvents();
        QVERIFY2(looks.calls <= 3, qPrintable(QString::number(looks.calls)));
    }

    // No other key: once the rest is read the search ends by itself, having said nothing else.
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QStringList said;
    QVERIFY2(watchUntil(found, said, kWaitMs), qPrintable(said.join(QStringLiteral(" | "))));
    for (const QString& s : said)
        QVERIFY2(Waiting(s), qPrintable(said.join(QStringLiteral(" | "))));
    QVERIFY(!finder()->searching());
    QCOMPARE(form_->S.CurrentPage, page);
    QVERIFY(shows(Page(dir, page)).isEmpty());
    QVERIFY(runToEnd());
}

// While it waits, the search leaves the window idle: it looks again as text comes, not over and
// over, which would take a processor from the runs it waits for.
void FindWaitTest::waitsIdle()
{
    QString dir;
    QVERIFY(openHeldAfterPage1(dir));
    find(QStringLiteral("page 2"));
    QVERIFY(WaitUntil([&] { return finder()->searching() && finder()->textRunning(); }));
    // Each round handles what is there and returns; one with nothing to handle is idle. The
    // window's timers come every few milliseconds at most.
    int busy = 0;
    while (busy < 10000 && QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents))
        ++busy;
    QVERIFY2(busy < 10000, "the window never went idle");
    QVERIFY(finder()->searching());
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QStringList said;
    QVERIFY2(watchUntil(QStringLiteral("Hit 1 of 1 (page 2)"), said, kWaitMs), qPrintable(said.join(QStringLiteral(" | "))));
    QVERIFY(runToEnd());
}

// Pages read in a burst are told of no more often than the eye follows, but the last of them is
// told: the search says how far it has read once the text stops coming.
void FindWaitTest::showsTheLatestProgress()
{
    startForm(copyInterpreter(QStringLiteral("gs")));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page\nwait go\npage 3\nwait more\npage\n")));
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(WaitUntil([&] {
        tick();
        return !form_->S.FirstPagePending;
    }));
    find(QStringLiteral("zebra"));
    const QString query = QStringLiteral("Searching for \u201Czebra\u201D \u2026 page %1");
    QVERIFY2(WaitUntil([&] { return form_->StatusText() == query.arg(1); }), qPrintable(form_->StatusText()));
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY2(WaitUntil([&] { return form_->StatusText() == query.arg(4); }), qPrintable(form_->StatusText()));
    QVERIFY(finder()->searching());
    QVERIFY(Touch(dir + QStringLiteral("more")));
    QStringList said;
    QVERIFY2(watchUntil(QStringLiteral("\u201Czebra\u201D is not in the document"), said, kWaitMs),
             qPrintable(said.join(QStringLiteral(" | "))));
    QVERIFY(runToEnd());
}

// A long document with the word on its last page alone, found with one Enter typed before the
// first page shows: the real interpreter and text run, from the open to the hit on show.
void FindWaitTest::lastPageOfLongDocument()
{
    constexpr int kPages = 397;
    QByteArray ps = "%!PS\n/Times-Roman findfont 10 scalefont setfont\n1 1 " + QByteArray::number(kPages) +
                    " { /n exch def\n"
                    "  1 1 40 { 72 exch 740 exch 16 mul sub moveto (A line of ordinary words on page ) show"
                    " n 3 string cvs show } for\n"
                    "  n " + QByteArray::number(kPages) + " eq { 72 60 moveto (A nontrivial word.) show } if\n"
                    "  showpage } for\n";
    startForm(kGs);
    QVERIFY(open(doc(QStringLiteral("long.ps"), ps)));
    find(QStringLiteral("nontrivial"));
    QVERIFY2(Waiting(form_->StatusText()), qPrintable(form_->StatusText()));
    QStringList said;
    const QString found = QStringLiteral("Hit 1 of 1 (page %1)").arg(kPages);
    QVERIFY2(watchUntil(found, said, kGsWaitMs), qPrintable(said.join(QStringLiteral(" | "))));
    for (const QString& s : said)
        QVERIFY2(Waiting(s), qPrintable(said.join(QStringLiteral(" | "))));
    QCOMPARE(form_->S.PageCount, kPages);
    QCOMPARE(form_->S.CurrentPage, kPages);
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);
    QVERIFY(shows(Page(dirOf(QStringLiteral("long")), kPages)).isEmpty());
}

QTEST_MAIN(FindWaitTest)
#include "test_findwait.moc"
