// Rules that need no window: names, the cache layout, the stamp, the info file, arguments.
#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "display/GoTo.h"
#include "display/PageLoader.h"
#include "shell/CommandLine.h"
#include "shell/PathRules.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;

// Calls the path, cache, timestamp, info file, interpreter argument and typed input functions and
// compares their results with literal expected values. Qt Test runs the private slots by itself; a
// slot with a _data twin runs once for each row the twin adds, and QFETCH picks the columns by
// name, so names and types must agree in both. Slots that touch the disk make their own
// QTemporaryDir, so no slot depends on another or on the order they run in. A failed QCOMPARE or
// QVERIFY returns from the slot, and the checks after it are skipped for that row.
class TestRules : public QObject {
    Q_OBJECT
private slots:
    void openKind_data();
    void openKind();
    void pathParts();
    void pageFileName_data();
    void pageFileName();
    void baseName_data();
    void baseName();
    void cacheDirStaysInsideRoot();
    void stamp();
    void docStampOfFile();
    void infoFileBytes();
    void infoListLineEnds();
    void infoSaveFailureNamesFile();
    void countAndClearWithGap();
    void arguments_data();
    void arguments();
    void infoPanelText();
    void missingMessage();
    void goTo_data();
    void goTo();
    void dragOption_data();
    void dragOption();
};

void TestRules::openKind_data()
{
    QTest::addColumn<QString>("path");
    // The enum travels as an int, so it needs no metatype declaration to serve as a column.
    QTest::addColumn<int>("kind");
    QTest::newRow("pbm") << "/a/page.pbm" << int(OpenKind::Page);
    QTest::newRow("PBM") << "/a/page.PBM" << int(OpenKind::Page);
    // Mixed case is not folded: ".pbm" and ".PBM" are pages, ".Pbm" is neither, and the ".ps" rows
    // follow the same rule.
    QTest::newRow("Pbm") << "/a/page.Pbm" << int(OpenKind::Ignored);
    QTest::newRow("ps") << "/a/doc.ps" << int(OpenKind::Document);
    QTest::newRow("PS") << "doc.PS" << int(OpenKind::Document);
    QTest::newRow("Ps") << "/a/doc.Ps" << int(OpenKind::Ignored);
    QTest::newRow("README") << "/a/README" << int(OpenKind::Ignored);
    // The last extension alone would be ".gz", which the next row ignores; it is the ".ps" before
    // it that makes this a document.
    QTest::newRow("ps.gz") << "/a/archive.ps.gz" << int(OpenKind::Document);
    QTest::newRow("gz") << "/a/archive.gz" << int(OpenKind::Ignored);
    // A dot in a folder name does not count as an extension of the file.
    QTest::newRow("dot in folder") << "/a/dir.ps/file" << int(OpenKind::Ignored);
    QTest::newRow("only extension") << "/a/.ps" << int(OpenKind::Document);
}

void TestRules::openKind()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QCOMPARE(int(OpenKindOf(path)), kind);
}

void TestRules::pathParts()
{
    QCOMPARE(ExtractFileName("/usr/bin/gs"), QString("gs"));
    // The folder part keeps its closing slash, so folder plus file name gives the input back:
    // "/usr/bin/" + "gs".
    QCOMPARE(ExtractFilePath("/usr/bin/gs"), QString("/usr/bin/"));
    QCOMPARE(ExtractFileName("gs"), QString("gs"));
    // Without a slash the folder part is empty rather than "./".
    QCOMPARE(ExtractFilePath("gs"), QString());
    QCOMPARE(FileExtension("/a.b/c"), QString());
    QCOMPARE(FileExtension("/a/b.c.d"), QString(".d"));
}

void TestRules::pageFileName_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("name");
    // Three digits are a minimum width, not a limit: 42 becomes 042, while 1000 keeps its four
    // digits. The interpreter is told to write "%03d.pbm", and both must agree or the written
    // pages would not be found.
    QTest::newRow("1") << 1 << "/c/doc/001.pbm";
    QTest::newRow("42") << 42 << "/c/doc/042.pbm";
    QTest::newRow("999") << 999 << "/c/doc/999.pbm";
    QTest::newRow("1000") << 1000 << "/c/doc/1000.pbm";
    QTest::newRow("1200") << 1200 << "/c/doc/1200.pbm";
}

void TestRules::pageFileName()
{
    QFETCH(int, page);
    QFETCH(QString, name);
    QCOMPARE(PageFileName("/c/doc/", page), name);
}

void TestRules::baseName_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("dir");
    QTest::newRow("plain") << "/d/report.ps" << "/c/report/";
    // One extension is cut off, the last: "report.old.ps" leaves "report.old".
    QTest::newRow("two dots") << "/d/report.old.ps" << "/c/report.old/";
    // Cutting ".ps" from ".ps" leaves nothing, and an empty name would make the folder the cache
    // root itself. The underscore stands in for it.
    QTest::newRow("only extension") << "/d/.ps" << "/c/_/";
    QTest::newRow("no document") << "" << "/c/_/";
    // Here "." is left, which would also mean the root; the row below leaves "..", the root's
    // parent. A leading underscore turns both into ordinary names.
    QTest::newRow("..ps") << "/d/..ps" << "/c/_./";
    QTest::newRow("...ps") << "/d/...ps" << "/c/_../";
    // The percent sign stays single in the folder name; doubling it is left to
    // InterpreterArguments.
    QTest::newRow("percent") << "/d/50%off.ps" << "/c/50%off/";
    QTest::newRow("relative") << "report.PS" << "/c/report/";
}

void TestRules::baseName()
{
    QFETCH(QString, doc);
    QFETCH(QString, dir);
    QCOMPARE(DocCacheDirFor("/c/", doc), dir);
}

void TestRules::cacheDirStaysInsideRoot()
{
    // Whatever the name, the folder cleaned and rendered into resolves under the root.
    const QString root = "/cache/root/";
    for (const QString doc : {"..ps", "...ps", "/x/../..ps", ".ps", "....ps", "a/..", "..", "."}) {
        // cleanPath resolves "." and ".." and drops the closing slash. A folder equal to the root
        // therefore comes out as "/cache/root", which does not start with "/cache/root/", so
        // landing on the root fails the check just as leaving it does.
        const QString dir = QDir::cleanPath(DocCacheDirFor(root, doc));
        QVERIFY2(dir.startsWith(root), qPrintable(doc + " -> " + dir));
    }
}

void TestRules::stamp()
{
    // The stamp is the seconds since midnight, rounded down to an even number. 9:41:27 is 34887
    // seconds and gives 34886; 23:59:59 is 86399 and gives 86398.
    QCOMPARE(StampOfTime(10, 0, 0), 36000);
    QCOMPARE(StampOfTime(10, 0, 1), 36000);
    QCOMPARE(StampOfTime(9, 41, 27), 9 * 3600 + 41 * 60 + 26);
    QCOMPARE(StampOfTime(23, 59, 59), 86398);
}

void TestRules::docStampOfFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.ps");
    QVERIFY(test::WriteFile(path, "%!PS\n"));
    // This is local time, and the odd second shows that the rounding applies to file times too.
    // The date does not enter the expected value.
    const QDateTime when(QDate(2024, 3, 5), QTime(10, 0, 1));
    QFile f(path);
    // setFileTime needs an open file, and ReadWrite opens it without truncating what was written.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    QCOMPARE(DocStamp(path), 36000);
}

void TestRules::infoFileBytes()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("PBMINFO.TXT");
    RunInfo(34886, {"/v/KLV_PBMS/report/001.pbm", "/v/KLV_PBMS/report/002.pbm"}).save(file);
    QFile f(file);
    // Opened without the Text flag, so the "\r\n" pairs reach the comparison as they are on disk.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("#Kelvaro_v0.1\r\n34886\r\n85DPI\r\n/v/KLV_PBMS/report/001.pbm\r\n"
                                     "/v/KLV_PBMS/report/002.pbm\r\n"));
    // No pages: the three header lines alone.
    RunInfo(0, {}).save(file);
    // The handle has been read to the end of the first contents. Opening it again starts at the
    // top and sees what the second save left, which must replace the longer text rather than
    // follow it.
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("#Kelvaro_v0.1\r\n0\r\n85DPI\r\n"));
}

void TestRules::infoListLineEnds()
{
    InfoList list;
    // "\n", "\r" and "\r\n" each count as one line break, and text() joins the lines with "\r\n".
    // No break is added after "d", since the input had none there.
    list.setText("a\nb\rc\r\nd");
    QCOMPARE(list.text(), QByteArray("a\r\nb\r\nc\r\nd"));
    QTemporaryDir dir;
    QVERIFY(test::WriteFile(dir.filePath("i"), "x\ny\r\n"));
    list.load(dir.filePath("i"));
    // The break that ends the last line does not produce an empty third entry.
    QCOMPARE(list.lines(), QStringList({"x", "y"}));
}

void TestRules::infoSaveFailureNamesFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("missing-folder/PBMINFO.TXT");
    try {
        RunInfo(0, {}).save(file);
        // Reached when save() returns normally; QFAIL then leaves the slot, so a save that fails
        // without throwing cannot pass.
        QFAIL("saving into a missing folder must fail");
    } catch (const std::exception& e) {
        QVERIFY(QString::fromUtf8(e.what()).contains(file));
    }
}

void TestRules::countAndClearWithGap()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/";
    // Page 6 is left out to make the gap.
    for (int n : {1, 2, 3, 4, 5, 7})
        QVERIFY(test::WriteFile(PageFileName(dir, n), "P4\n1 1\n\0"));
    QVERIFY(test::WriteFile(dir + "PBMINFO.TXT", "x"));
    // Counting starts at page 1 and stops at the first page that is not there, so page 7 is not
    // counted.
    QCOMPARE(CountPages(dir, FileExists), 5);
    ClearDocumentCache(dir);
    // Clearing takes pages 1 to 5 and the info file and leaves page 7 behind the gap. A maintainer
    // cannot rely on the folder being empty afterwards.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"007.pbm"}));

    // A folder with a page's name is no page.
    QVERIFY(QDir(dir).mkdir("001.pbm"));
    // The clearing above had to remove the file 001.pbm first, or mkdir would fail. FileExists
    // says no to the folder, so the count ends at 0 although 007.pbm is still there.
    QCOMPARE(CountPages(dir, FileExists), 0);
}

void TestRules::arguments_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QStringList>("args");
    // The switches shared by the rows. Lists are compared element by element, so the order of the
    // arguments counts as well.
    const QStringList sw = {"-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw"};
    // The resolution asked of the interpreter is twice the dpi given: 90 becomes -r180, and 150 in
    // the next row becomes -r300.
    QTest::newRow("plain") << 90 << "/c/report/" << "/d/report.ps"
                           << sw + QStringList{"-r180", "-sOutputFile=/c/report/%03d.pbm", "-dSAFER", "/d/report.ps"};
    QTest::newRow("150") << 150 << "/c/r/" << "r.ps"
                         << sw + QStringList{"-r300", "-sOutputFile=/c/r/%03d.pbm", "-dSAFER", "r.ps"};
    // Each argument is a list element of its own, so spaces and quotes pass through without
    // escaping.
    QTest::newRow("spaces and quotes")
        << 90 << "/c/my \"doc\"/" << "/d/my \"doc\".ps"
        << sw + QStringList{"-r180", "-sOutputFile=/c/my \"doc\"/%03d.pbm", "-dSAFER", "/d/my \"doc\".ps"};
    // gs reads the output name as a format with a page number in it, so a percent sign in the
    // folder is doubled there. The document's name is no format and keeps a single one.
    QTest::newRow("percent") << 90 << "/c/50%off/" << "/d/50%off.ps"
                             << sw + QStringList{"-r180", "-sOutputFile=/c/50%%off/%03d.pbm", "-dSAFER",
                                                 "/d/50%off.ps"};
    // A name starting with a dash would be read as a switch; "./" in front makes it a path.
    QTest::newRow("dash") << 90 << "/c/-x/" << "-x.ps"
                          << sw + QStringList{"-r180", "-sOutputFile=/c/-x/%03d.pbm", "-dSAFER", "./-x.ps"};
    // gs takes "@name" as a file of further arguments, hence the same prefix.
    QTest::newRow("at") << 90 << "/c/@x/" << "@x.ps"
                        << sw + QStringList{"-r180", "-sOutputFile=/c/@x/%03d.pbm", "-dSAFER", "./@x.ps"};
    // An absolute path starts with a slash, so the dash further in needs no prefix.
    QTest::newRow("absolute dash") << 90 << "/c/-x/" << "/d/-x.ps"
                                   << sw + QStringList{"-r180", "-sOutputFile=/c/-x/%03d.pbm", "-dSAFER", "/d/-x.ps"};
    // "%pipe%..." as the document would be a command for gs to run.
    QTest::newRow("percent first") << 90 << "/c/%pipe%touch x/" << "%pipe%touch x.ps"
                                   << sw + QStringList{"-r180", "-sOutputFile=/c/%%pipe%%touch x/%03d.pbm", "-dSAFER",
                                                       "./%pipe%touch x.ps"};
    QTest::newRow("absolute, percent inside") << 90 << "/c/%pipe%x/" << "/d/%pipe%x.ps"
                                              << sw + QStringList{"-r180", "-sOutputFile=/c/%%pipe%%x/%03d.pbm",
                                                                  "-dSAFER", "/d/%pipe%x.ps"};
}

void TestRules::arguments()
{
    QFETCH(int, dpi);
    QFETCH(QString, dir);
    QFETCH(QString, doc);
    QFETCH(QStringList, args);
    QCOMPARE(InterpreterArguments(dpi, dir, doc), args);
}

void TestRules::infoPanelText()
{
    // Both sizes are shown halved: 1530 gives 765 and 1980 gives 990. The next line pins the
    // rounding, with 1 giving 0 and 3 giving 1.
    QCOMPARE(InfoPanelText(1530, 1980, 0), QString(" PS Info\n \nPixels\nX=765\nY=990\n\n0 Pages"));
    QCOMPARE(InfoPanelText(1, 3, 12), QString(" PS Info\n \nPixels\nX=0\nY=1\n\n12 Pages"));
}

void TestRules::missingMessage()
{
    QCOMPARE(MissingFilesMessage(2), QString::fromUtf8("2個のファイルがねえっす"));
}

void TestRules::goTo_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("ready");      // pages 1 to this can be shown
    QTest::addColumn<bool>("converting");
    QTest::addColumn<int>("pageCount");  // of the finished run
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("status");

    // %1 takes the typed text and %2 the range. Both go into one arg() call, so a "%2" inside the
    // typed text would not be replaced in turn.
    const QString notAPage = QStringLiteral("\u201C%1\u201D is not a page number: type a whole number %2.");
    QTest::newRow("a page written") << "3" << 5 << true << 0 << int(GoToAnswer::Show) << 3 << "";
    QTest::newRow("blanks around it") << " 12 " << 12 << false << 12 << int(GoToAnswer::Show) << 12 << "";
    QTest::newRow("leading zeros") << "007" << 12 << false << 12 << int(GoToAnswer::Show) << 7 << "";
    // While a run is going on, a page that is not ready may still come, so the answer is to wait.
    // The next row types the same number after the run and gets NoPage.
    QTest::newRow("not written yet") << "40" << 5 << true << 0 << int(GoToAnswer::Wait) << 40
                                     << "Waiting for page 40 \u2026";
    QTest::newRow("past the end") << "40" << 12 << false << 12 << int(GoToAnswer::NoPage) << 40
                                  << "There is no page 40: \u201Cx.ps\u201D has 12 pages.";
    // One page is worded in the singular, and zero pages in the row below as "no pages".
    QTest::newRow("past the end of one page") << "2" << 1 << false << 1 << int(GoToAnswer::NoPage) << 2
                                              << "There is no page 2: \u201Cx.ps\u201D has 1 page.";
    QTest::newRow("no pages at all") << "1" << 0 << false << 0 << int(GoToAnswer::NoPage) << 1
                                     << "There is no page 1: \u201Cx.ps\u201D has no pages.";
    // Numbers below 1 are rejected as no page number at all, with page 0 in the answer, unlike a
    // number past the end, which is kept.
    QTest::newRow("zero") << "0" << 12 << false << 12 << int(GoToAnswer::NotAPage) << 0
                          << notAPage.arg(QStringLiteral("0"), QStringLiteral("from 1 to 12"));
    // The last page is unknown during a run, so the range reads "from 1 on".
    QTest::newRow("negative") << "-3" << 5 << true << 0 << int(GoToAnswer::NotAPage) << 0
                              << notAPage.arg(QStringLiteral("-3"), QStringLiteral("from 1 on"));
    QTest::newRow("a word") << "ten" << 12 << false << 12 << int(GoToAnswer::NotAPage) << 0
                            << notAPage.arg(QStringLiteral("ten"), QStringLiteral("from 1 to 12"));
    QTest::newRow("a fraction") << "2.5" << 12 << false << 12 << int(GoToAnswer::NotAPage) << 0
                                << notAPage.arg(QStringLiteral("2.5"), QStringLiteral("from 1 to 12"));
    // Blanks are trimmed first, so this counts as empty and gets a prompt with no quoted text.
    QTest::newRow("empty") << "  " << 12 << false << 12 << int(GoToAnswer::NotAPage) << 0
                           << "Type a page number from 1 to 12.";
    // More digits than any page number has: no overflow into a page that exists.
    QTest::newRow("too long") << "4294967297" << 12 << false << 12 << int(GoToAnswer::NotAPage) << 0
                              << notAPage.arg(QStringLiteral("4294967297"), QStringLiteral("from 1 to 12"));
    // The status quotes the first 20 characters of the 300 typed, without a mark for the cut.
    QTest::newRow("a long text cut") << QString(300, QLatin1Char('x')) << 12 << false << 12
                                     << int(GoToAnswer::NotAPage) << 0
                                     << notAPage.arg(QString(20, QLatin1Char('x')), QStringLiteral("from 1 to 12"));
}

void TestRules::goTo()
{
    QFETCH(QString, typed);
    QFETCH(int, ready);
    QFETCH(bool, converting);
    QFETCH(int, pageCount);
    QFETCH(int, kind);
    QFETCH(int, page);
    QFETCH(QString, status);
    // The lambda stands in for the test of what can be shown: pages 1 to ready, and nothing
    // outside that.
    const GoToAnswer a =
        JudgeGoTo(typed, [&](int n) { return n >= 1 && n <= ready; }, converting, pageCount, QStringLiteral("x.ps"));
    QCOMPARE(int(a.kind), kind);
    QCOMPARE(a.page, page);
    QCOMPARE(a.status, status);
}

void TestRules::dragOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("four numbers") << "60,300,500,420" << true << QPoint(60, 300) << QPoint(500, 420);
    QTest::newRow("blanks around them") << " 1, 2 ,3 ,4 " << true << QPoint(1, 2) << QPoint(3, 4);
    // Rows that must be rejected carry empty points, which dragOption() does not look at.
    QTest::newRow("three") << "1,2,3" << false << QPoint() << QPoint();
    QTest::newRow("five") << "1,2,3,4,5" << false << QPoint() << QPoint();
    QTest::newRow("negative") << "1,-2,3,4" << false << QPoint() << QPoint();
    QTest::newRow("a word") << "1,2,x,4" << false << QPoint() << QPoint();
    // 99999999999 is beyond a 32-bit int and must be refused, not wrapped into some other
    // coordinate.
    QTest::newRow("huge") << "1,2,3,99999999999" << false << QPoint() << QPoint();
    QTest::newRow("empty") << "" << false << QPoint() << QPoint();
}

void TestRules::dragOption()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    const std::optional<Drag> drag = ParseDrag(text);
    // Checked before the points, so a drag that was wrongly refused fails here instead of skipping
    // the block below.
    QCOMPARE(drag.has_value(), valid);
    if (drag) {
        QCOMPARE(drag->from, from);
        QCOMPARE(drag->to, to);
    }
}

// Creates a QCoreApplication without a GUI, so the tests run where there is no display. A test
// that needs a widget does not belong in this class.
QTEST_GUILESS_MAIN(TestRules)
#include "test_rules.moc"
