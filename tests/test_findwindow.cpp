// The find bar in the window: keys, stepping through hits across pages with the page turning,
// the status texts, hits during a run, and documents with nothing to find.
#include "TestSupport.h"

#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QtTest>

#include <algorithm>
#include <sys/resource.h>

using namespace kelvaro;
using namespace kelvaro::test;

class FindWindowTest : public QObject, private RunFixture {
    Q_OBJECT

private slots:
    void initTestCase() { keepSettingsAside(); }
    void init() { startCase(); }
    void cleanup() { endCase(); }
    void stepsThroughRealDocument();
    void nothingToFind_data();
    void nothingToFind();
    void searchDuringRun();
    void textWaitsForFirstPage();
    void convertedSearchesAtOnce_data();
    void convertedSearchesAtOnce();
    void barKeys();
    void endlessDocument();
    void hitToTheMiddle_data();
    void hitToTheMiddle();
    void loosePageHasNoText();

private:
    FindController* finder() const { return form_->Finder(); }
};

void FindWindowTest::stepsThroughRealDocument()
{
    startForm(kGs);
    const QString path = doc(QStringLiteral("find.ps"), ReadAll(QStringLiteral(KELVARO_SOURCE_DIR "/tests/data/find.ps")));
    QVERIFY(open(path));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(WaitUntil([this] { return finder()->textComplete(); }, kGsWaitMs));

    find(QStringLiteral("office"));
    QVERIFY(!finder()->bar()->isHidden());
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 2 (page 1)"));
    QCOMPARE(form_->S.CurrentPage, 1);
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);
    const QRect first = form_->Image1()->currentHighlights().first();
    // The box is drawn from the page's text read again: it lies over the word's ink.
    const auto inkUnder = [this](const QRect& r) {
        const QImage page = form_->Image1()->picture();
        int dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                dark += page.valid(x, y) && qGray(page.pixel(x, y)) < 128;
        return dark;
    };
    QVERIFY(inkUnder(first) > 10);

    QTest::keyClick(finder()->field(), Qt::Key_Return);
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 2 of 2 (page 2)"));
    QCOMPARE(form_->S.CurrentPage, 2);
    QVERIFY(shows(Page(dirOf(QStringLiteral("find")), 2)).isEmpty());
    QVERIFY(form_->Image1()->currentHighlights().first() != first);
    QVERIFY(inkUnder(form_->Image1()->currentHighlights().first()) > 10);

    QTest::keyClick(form_.get(), Qt::Key_F3);
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 2 (page 1), wrapped to the start"));
    QCOMPARE(form_->S.CurrentPage, 1);
    QVERIFY(shows(Page(dirOf(QStringLiteral("find")), 1)).isEmpty());
    QCOMPARE(form_->Image1()->currentHighlights().first(), first);

    QTest::keyClick(form_.get(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 2 of 2 (page 2), wrapped to the end"));

    // Turning the page by hand shows that page's hits: "the" is twice on page 1.
    find(QStringLiteral("the"), false);
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 2 of 3 (page 1)"));
    QCOMPARE(form_->Image1()->highlights().size(), 2);
    QTest::keyClick(form_.get(), Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    QVERIFY(form_->Image1()->highlights().isEmpty());

    find(QStringLiteral("zebra"));
    QCOMPARE(form_->StatusText(), QStringLiteral("\u201Czebra\u201D is not in the document"));
    QVERIFY(form_->Image1()->highlights().isEmpty());
    find(QStringLiteral(" "));
    QCOMPARE(form_->StatusText(), QString());

    find(QStringLiteral("staff"));
    QVERIFY(!form_->Image1()->highlights().isEmpty());
    QTest::keyClick(finder()->field(), Qt::Key_Escape);
    QVERIFY(finder()->bar()->isHidden());
    QVERIFY(form_->Image1()->highlights().isEmpty());
}

void FindWindowTest::nothingToFind_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("pages");
    QTest::newRow("PostScript error") << QByteArray("%!PS\nnosuchoperator\nshowpage\n") << 0;
    QTest::newRow("pictures only") << QByteArray("%!PS\n0 0 100 100 rectfill showpage\n") << 1;
}

// Searched at once after the run, whether or not the text run has ended yet: its end says it.
void FindWindowTest::nothingToFind()
{
    QFETCH(QByteArray, document);
    QFETCH(int, pages);
    startForm(kGs);
    QVERIFY(open(doc(QStringLiteral("x.ps"), document)));
    QVERIFY(runToEnd(kGsWaitMs));
    rec_->errors.clear();
    QCOMPARE(form_->S.PageCount, pages);
    // A run that wrote no page has no text to read before someone asks for it.
    if (pages == 0)
        QVERIFY(!finder()->textRunning() && !finder()->textComplete());
    find(QStringLiteral("anything"));
    QVERIFY(WaitUntil([this] { return form_->StatusText() == QStringLiteral("This document has no searchable text"); },
                      kGsWaitMs));
    QVERIFY(finder()->textComplete());
}

void FindWindowTest::searchDuringRun()
{
    // The stand-in writes "Page N" as its text; the second page waits for a gate.
    startForm(copyInterpreter(QStringLiteral("gs")));
    const QString path = doc(QStringLiteral("x.ps"), "page\nwait go\npage 2\n");
    QVERIFY(open(path));
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(WaitUntil([&] {
        tick();
        return !form_->S.FirstPagePending;
    }));
    // The first search starts the text run beside the page run; it asks for a page not yet
    // written, so whatever the text run has read by then, no hit is current afterwards.
    find(QStringLiteral("page 2"));
    QVERIFY(WaitUntil([&] { return finder()->index().hasPage(1); }));
    find(QStringLiteral("page"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 1 so far (page 1)"));
    // Not in the pages read so far: the search waits for the rest, saying how far it has got.
    find(QStringLiteral("page 3"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Searching for \u201Cpage 3\u201D \u2026 page 1"));
    QVERIFY(finder()->searching());
    QCOMPARE(form_->S.CurrentPage, 1);

    // Both runs go on past the gate; the search lands on its hit by itself, with no other key.
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(WaitUntil([&] {
        tick();
        return form_->StatusText().startsWith(QStringLiteral("Hit 1 of 1"));
    }, kGsWaitMs));
    QVERIFY2(form_->StatusText().endsWith(QStringLiteral("(page 3)")), qPrintable(form_->StatusText()));
    QVERIFY(!finder()->searching());
    QVERIFY(runToEnd());
    QVERIFY(WaitUntil([&] { return finder()->textComplete(); }));
    find(QStringLiteral("page 3"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 1 (page 3), wrapped to the start"));
    QCOMPARE(form_->S.CurrentPage, 3);
    QVERIFY(shows(Page(dir, 3)).isEmpty());
    find(QStringLiteral("PAGE"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 3 of 3 (page 3)"));
}

// A search before the first page starts nothing; the text run starts once that page shows,
// while the page run goes on.
void FindWindowTest::textWaitsForFirstPage()
{
    startForm(copyInterpreter(QStringLiteral("gs")));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "wait go\npage\nwait go2\npage\n")));
    const QString dir = dirOf(QStringLiteral("x"));
    find(QStringLiteral("page 1"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Searching for \u201Cpage 1\u201D \u2026 reading the text"));
    QVERIFY(form_->S.FirstPagePending);
    QVERIFY(!finder()->textRunning() && !finder()->textComplete());
    QVERIFY(!QFile::exists(dir + QStringLiteral("gs-text-output.txt")));

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(WaitUntil([&] {
        tick();
        return finder()->index().hasPage(1);
    }));
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(!form_->S.FirstPagePending);
    // The search typed before the first page lands on its hit once that page's text is read.
    QVERIFY(WaitUntil([&] { return form_->StatusText() == QStringLiteral("Hit 1 of 1 so far (page 1)"); }));
    // No further hit in the pages read so far: the next step waits rather than wrap.
    QTest::keyClick(finder()->field(), Qt::Key_Return);
    QCOMPARE(form_->StatusText(), QStringLiteral("Searching for \u201Cpage 1\u201D \u2026 page 1"));
}

// The text is read after the page run whether or not the bar was ever opened, at a lower
// priority than the page run; the first search then answers from it without a new run.
void FindWindowTest::convertedSearchesAtOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("PostScript") << "x.ps" << false;
    // The text run reads the copy the page run reads.
    QTest::newRow("gzip'd") << "x.ps.gz" << true;
}

void FindWindowTest::convertedSearchesAtOnce()
{
    QFETCH(QString, name);
    QFETCH(bool, gzip);
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    // Each run notes its nice value and arguments before it becomes the stand-in.
    const QString log = root_ + QStringLiteral("runs.log");
    const QString wrapper = root_ + QStringLiteral("gs-wrapper");
    QVERIFY(WriteFile(wrapper, "#!/bin/sh\necho \"$(nice) $*\" >> '" + log.toUtf8() + "'\nexec '" + gs.toUtf8() + "' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    startForm(wrapper);
    const QByteArray script = "page 3\nwait go\n";
    const QString path = doc(name, gzip ? GzipBytes(script) : script);
    QVERIFY(open(path));
    const QString dir = dirOf(QStringLiteral("x"));
    const QString input = gzip ? dir + QStringLiteral("unpacked.ps") : path;
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QVERIFY(finder()->bar()->isHidden());
    QVERIFY(WaitUntil([this] { return finder()->textComplete(); }));
    QVERIFY(finder()->index().hasPage(3));

    // A run started from here on would wait at the gate for good.
    QVERIFY(QFile::remove(dir + QStringLiteral("go")));
    find(QStringLiteral("PAGE 2"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 1 (page 2)"));
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);
    QVERIFY(shows(Page(dir, 2)).isEmpty());
    QVERIFY(!finder()->textRunning());
    QVERIFY(finder()->textComplete());

    const QStringList runs = QString::fromUtf8(ReadAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(runs.size(), 2);
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    QVERIFY2(runs[0].startsWith(QStringLiteral("%1 ").arg(ours)) && runs[0].contains(QStringLiteral("-sDEVICE=pbmraw")) &&
                 runs[0].endsWith(QLatin1Char(' ') + input),
             qPrintable(runs[0]));
    QVERIFY2(runs[1].startsWith(QStringLiteral("%1 ").arg(std::min(ours + 10, 19))) &&
                 runs[1].contains(QStringLiteral("-sDEVICE=pdfwrite")) && runs[1].endsWith(QLatin1Char(' ') + input),
             qPrintable(runs[1]));
}

// Esc takes the hits and their words in the status bar away; F3 then goes on to the next hit
// with the bar back; Home and End in the field move its cursor, not the page.
void FindWindowTest::barKeys()
{
    startForm(kGs);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QVERIFY(open(doc(QStringLiteral("find.ps"), ReadAll(QStringLiteral(KELVARO_SOURCE_DIR "/tests/data/find.ps")))));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(WaitUntil([this] { return finder()->textComplete(); }, kGsWaitMs));
    find(QStringLiteral("office"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 2 (page 1)"));
    QTest::keyClick(finder()->field(), Qt::Key_Escape);
    QVERIFY(finder()->bar()->isHidden());
    QCOMPARE(form_->StatusText(), QString());

    QTest::keyClick(form_.get(), Qt::Key_F3);
    QVERIFY(!finder()->bar()->isHidden());
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 2 of 2 (page 2)"));
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);

    QLineEdit* field = finder()->field();
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClick(field, Qt::Key_End);
    QCOMPARE(field->cursorPosition(), 6);
    QTest::keyClick(field, Qt::Key_Home);
    QCOMPARE(field->cursorPosition(), 0);
    QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(field->selectedText(), QStringLiteral("office"));
    QCOMPARE(form_->S.CurrentPage, 2);
}

// A document that never ends (a page, then a loop): the pages written so far have their text.
void FindWindowTest::endlessDocument()
{
    startForm(kGs);
    QVERIFY(open(doc(QStringLiteral("endless.ps"), "%!PS\n/Times-Roman findfont 20 scalefont setfont\n"
                                                   "72 700 moveto (Hello looping world) show showpage\n{ } loop\n")));
    QVERIFY(WaitUntil([&] {
        tick();
        return !form_->S.FirstPagePending;
    }, kGsWaitMs));
    find(QStringLiteral("looping"));
    QVERIFY(WaitUntil([&] { return form_->StatusText() == QStringLiteral("Hit 1 of 1 so far (page 1)"); }, kGsWaitMs));
    QVERIFY(form_->S.ConversionPending);
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);
}

void FindWindowTest::hitToTheMiddle_data()
{
    QTest::addColumn<bool>("scrollBars");
    QTest::newRow("drag mode") << false;
    QTest::newRow("scroll-bar mode") << true;
}

// A hit below the view is brought toward the middle of the page area, not to its edge.
void FindWindowTest::hitToTheMiddle()
{
    QFETCH(bool, scrollBars);
    startForm(kGs);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    if (scrollBars)
        QTest::mouseClick(child<QCheckBox>("CheckBox1"), Qt::LeftButton);
    QVERIFY(open(doc(QStringLiteral("tall.ps"), "%!PS\n<< /PageSize [612 2000] >> setpagedevice\n"
                                               "/Times-Roman findfont 12 scalefont setfont\n"
                                               "72 1900 moveto (the top) show 200 1000 moveto (needle) show showpage\n")));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(WaitUntil([this] { return finder()->textComplete(); }, kGsWaitMs));
    find(QStringLiteral("needle"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 1 (page 1)"));
    const QRect hit = form_->Image1()->currentHighlights().value(0).translated(form_->Image1()->pos());
    const QSize view = form_->ScrollBox1()->viewport()->size();
    QVERIFY2(qAbs(hit.center().y() - view.height() / 2) <= 2,
             qPrintable(QStringLiteral("hit at %1 in a view %2 high").arg(hit.center().y()).arg(view.height())));
    QVERIFY(QRect(QPoint(0, 0), view).contains(hit));
}

QTEST_MAIN(FindWindowTest)
#include "test_findwindow.moc"

// A page file opened over the document is no page of it: none of the document's hit boxes or
// selections is drawn over it, nothing on it can be selected, and the next hit brings the
// document's page back.
void FindWindowTest::loosePageHasNoText()
{
    startForm(kGs);
    const QString path = doc(QStringLiteral("find.ps"), ReadAll(QStringLiteral(KELVARO_SOURCE_DIR "/tests/data/find.ps")));
    QVERIFY(open(path));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(WaitUntil([this] { return finder()->textComplete(); }, kGsWaitMs));
    const QString loose = docs_ + QStringLiteral("loose.pbm");
    QVERIFY(QFile::copy(Page(dirOf(QStringLiteral("find")), 2), loose));

    find(QStringLiteral("the"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 3 (page 1)"));
    QCOMPARE(form_->Image1()->highlights().size(), 2);
    QVERIFY(open(loose));
    QVERIFY(shows(loose).isEmpty());
    QVERIFY(form_->Image1()->highlights().isEmpty());
    QTest::keyClick(form_.get(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 3 of 3 (page 3), wrapped to the end"));
    QVERIFY(shows(Page(dirOf(QStringLiteral("find")), 3)).isEmpty());
    QCOMPARE(form_->Image1()->currentHighlights().size(), 1);

    QTest::keyClick(finder()->field(), Qt::Key_Escape);
    QTest::keyClick(form_.get(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!form_->Image1()->selection().isEmpty());
    QVERIFY(open(loose));
    QVERIFY(form_->Image1()->selection().isEmpty());
    QTest::keyClick(form_.get(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(form_->Image1()->selection().isEmpty());
    QCOMPARE(form_->StatusText(), QStringLiteral("A page file has no text to select."));
}
