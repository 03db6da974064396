// Sharing a document's page run among interpreters: which documents split and where (read off
// real producers' documents and hostile ones), how the shares are balanced, and, with the real
// Ghostscript, that a shared run gives what one interpreter gives.
#include "TestSupport.h"

#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "conversion/PageSplit.h"
#include "conversion/PdfText.h"
#include "display/PageLoader.h"
#include "display/PageText.h"
#include "platform/ChildProcess.h"
#include "platform/FileNames.h"
#include "display/TextSearch.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>

#include <csignal>
#include <sched.h>


using namespace kelvaro;
using namespace kelvaro::test;

Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

const QByteArray kProlog = "%%BeginProlog\n/sq { newpath moveto 20 0 rlineto 0 20 rlineto -20 0 rlineto closepath fill } def\n"
                           "%%EndProlog\n%%BeginSetup\n%%EndSetup\n";

// A conforming document of the pages given (each page's body, without its comment or showpage).
QByteArray Dsc(const QList<QByteArray>& bodies, const QByteArray& prolog = kProlog, const QByteArray& count = {})
{
    QByteArray doc = "%!PS-Adobe-3.0\n%%Pages: " + (count.isEmpty() ? QByteArray::number(bodies.size()) : count) +
                     "\n%%EndComments\n" + prolog;
    for (int n = 1; n <= bodies.size(); ++n)
        doc += "%%Page: " + QByteArray::number(n) + " " + QByteArray::number(n) + "\n" + bodies[n - 1] +
               "\nshowpage\n";
    return doc + "%%Trailer\n%%EOF\n";
}

// A long text document as typesetters write them: procedures in the prolog, a font in the setup,
// every page drawn with those alone. Page n can be made to fail ("failAt").
QByteArray LongDoc(int pages, int lines, int failAt = 0, bool firstDefines = false, int slowTo = 0)
{
    QByteArray doc = "%!PS-Adobe-3.0\n%%Pages: " + QByteArray::number(pages) +
                     "\n%%EndComments\n%%BeginProlog\n/L { moveto show } bind def\n"
                     "/B { 2 copy moveto 30 0 rlineto 0 30 rlineto -30 0 rlineto closepath fill } bind def\n"
                     "%%EndProlog\n%%BeginSetup\n/Times-Roman findfont 9 scalefont setfont\n%%EndSetup\n";
    for (int n = 1; n <= pages; ++n) {
        doc += "%%Page: " + QByteArray::number(n) + " " + QByteArray::number(n) + "\n";
        doc += QByteArray::number(500 - (n * 7) % 400) + " 740 B pop pop\n";
        for (int l = 0; l < lines; ++l)
            doc += "(Line " + QByteArray::number(l) + " of page " + QByteArray::number(n) +
                   ": the quick brown fox jumps over the lazy dog) 60 " + QByteArray::number(720 - l * 7) + " L\n";
        // Bytes to share without text to read: what the interpreter passes over at once.
        for (int l = lines; l < 100; ++l)
            doc += "% a comment of the producer's, as long as a line of text would be, to keep the size\n";
        if (n == failAt)
            doc += "nosuchprocedure\n";
        // Pages 2 to slowTo take their time, in few bytes.
        if (n >= 2 && n <= slowTo)
            doc += "1 1 300000 { pop 100 100 30 30 rectfill } for\n";
        // A procedure of page 1's that every later page runs: a page that depends on another.
        if (firstDefines)
            doc += n == 1 ? "/Foot { (page foot) 300 30 L } def\n" : "Foot\n";
        doc += "showpage\n";
    }
    return doc + "%%Trailer\n%%EOF\n";
}

// A layout of pages of these sizes after a head of 1000 bytes.
PageLayout LayoutOf(const std::vector<qint64>& sizes)
{
    PageLayout layout;
    layout.usable = true;
    qint64 at = 1000;
    for (const qint64 size : sizes) {
        layout.pages.push_back(at);
        at += size;
    }
    layout.trailer = at;
    layout.size = at + 20;
    return layout;
}

// A page's text file with the top and bottom of every box left out: those come from the font's
// height as the PDF writer sums it up over the glyphs of its file, which differ with the pages a
// file holds; the characters and where each begins and ends along the line do not.
QByteArray Across(const QByteArray& text)
{
    const TextReadResult r = ReadPageText({text.constData(), std::size_t(text.size())}, 10.0);
    QByteArray out = QByteArray::fromStdString(r.problem);
    for (const TextPage& page : r.pages)
        for (const TextChar& c : page.chars)
            out += QByteArray::number(std::lround(c.x0 * 10)) + ' ' + QByteArray::number(std::lround(c.x1 * 10)) + ' ' +
                   QByteArray::number(uint(c.c)) + '\n';
    return out;
}

QMap<QString, QByteArray> PageFilesOf(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.pbm")}, QDir::Files))
        files.insert(name, ReadAll(dir + name));
    return files;
}

} // namespace

class TestSplit : public QObject, public RunFixture {
    Q_OBJECT
public:
    TestSplit() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void cleanup();

    void producers_data();
    void producers();
    void hostile_data();
    void hostile();
    void shares_data();
    void shares();
    void pieces_data();
    void pieces();

    void pagesAsOne_data();
    void pagesAsOne();
    void windowAsOne_data();
    void windowAsOne();
    void closedMidRun();
    void checkStopped();
    void roomBeside_data();
    void roomBeside();
    void textAfterPages();
    void piecesGoToWhoeverIsFree();
    void heldTextRun_data();
    void heldTextRun();
};

void TestSplit::initTestCase()
{
    keepSettingsAside();
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
    QVERIFY2(UsableProcessors() >= 2, "the shared run needs two processors to be seen");
}

void TestSplit::cleanup()
{
    if (form_) {
        if (form_->S.ConversionPending)
            runToEnd();
        endCase();
    }
}

// Every producer's document of two pages or more splits, at each of its pages; a one-page
// document has nothing to share.
void TestSplit::producers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pages"); // 0: not split
    QTest::newRow("groff") << "groff.ps" << 2;
    QTest::newRow("TeX, dvips") << "tex.ps" << 2;
    QTest::newRow("TeX, dvips, landscape") << "tex-landscape.ps" << 2;
    QTest::newRow("XSL-FO") << "fop.ps" << 2;
    QTest::newRow("pdftops") << "pdftops.ps" << 2;
    QTest::newRow("pdftops, long manual") << "long-pdftops.ps" << -1;
    QTest::newRow("ps2write") << "ps2write.ps" << 2;
    QTest::newRow("cairo") << "cairo.ps" << 2;
    QTest::newRow("enscript, one page") << "enscript.ps" << 0;
    QTest::newRow("a2ps, one page") << "a2ps.ps" << 0;
}

void TestSplit::producers()
{
    QFETCH(QString, name);
    QFETCH(int, pages);
    const QByteArray doc = ReadAll(QStringLiteral(KELVARO_CORPUS_DIR "/") + name);
    QVERIFY2(!doc.isEmpty(), qPrintable(name));
    // What a reader of the comments counts as pages: lines beginning "%%Page:".
    int counted = 0;
    for (const QByteArray& line : doc.split('\n'))
        counted += line.startsWith("%%Page:") ? 1 : 0;
    if (pages < 0)
        pages = counted;
    const PageLayout layout = ReadPageLayout(std::string_view(doc.constData(), size_t(doc.size())));
    QCOMPARE(layout.usable, pages > 0);
    if (pages == 0)
        return;
    QCOMPARE(int(layout.pages.size()), pages);
    for (int p = 0; p < pages; ++p) {
        const QByteArray at = doc.mid(layout.pages[size_t(p)], 8);
        QCOMPARE(at, QByteArray("%%Page: "));
        QVERIFY(layout.pageEnd(p) > layout.pages[size_t(p)]);
    }
    QVERIFY(doc.mid(layout.headBytes()).startsWith("%%Page:"));
    QVERIFY(doc.mid(layout.trailer).startsWith("%%Trailer"));
    // The launcher's first look never turns away a document that is shared.
    const std::string path = KELVARO_CORPUS_DIR "/" + name.toStdString();
    if (PlanSplit(path, 2, false, false).split())
        QVERIFY(MaySplit(path, 2));
}

void TestSplit::hostile_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<int>("pages"); // 0: not split
    const QByteArray a = "10 10 sq", b = "30 30 sq", c = "50 50 sq";
    QTest::newRow("conforming") << Dsc({a, b, c}) << 3;
    QByteArray crlf = Dsc({a, b, c});
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << 3;
    QByteArray atEnd = Dsc({a, b, c}, kProlog, "(atend)");
    atEnd.replace("%%Trailer\n", "%%Trailer\n%%Pages: 3\n");
    QTest::newRow("page count at the end") << atEnd << 3;
    QByteArray noCount = Dsc({a, b, c});
    noCount.replace("%%Pages: 3\n", "");
    QTest::newRow("no page count") << noCount << 0;
    QTest::newRow("page count not the pages'") << Dsc({a, b, c}, kProlog, "4") << 0;
    QByteArray order = Dsc({a, b, c});
    order.replace("%%Page: 2 2", "%%Page: 3 3").replace("%%Page: 3 3\n50", "%%Page: 2 2\n50");
    QTest::newRow("pages out of order") << order << 0;
    QByteArray fromTwo = Dsc({a, b});
    fromTwo.replace("%%Page: 2 2", "%%Page: 3 3").replace("%%Page: 1 1", "%%Page: 2 2");
    QTest::newRow("first page numbered 2") << fromTwo << 0;
    QByteArray noEnd = Dsc({a, b});
    noEnd.replace("%%EndProlog\n", "");
    QTest::newRow("prolog never ends") << noEnd << 0;
    QByteArray longer = Dsc({a, b});
    longer.replace("%%EndProlog\n", "%%EndPrologue\n");
    QTest::newRow("a longer keyword is not the end of the prolog") << longer << 0;
    QByteArray setupOpen = Dsc({a, b});
    setupOpen.replace("%%EndSetup\n", "");
    QTest::newRow("setup never ends") << setupOpen << 0;
    QByteArray eps = Dsc({a, b});
    eps.replace("%!PS-Adobe-3.0\n", "%!PS-Adobe-3.0 EPSF-3.0\n");
    QTest::newRow("EPS figure") << eps << 0;
    QByteArray plain = Dsc({a, b});
    plain.replace("%!PS-Adobe-3.0\n", "%!\n");
    QTest::newRow("no structuring header") << plain << 0;
    QTest::newRow("one page") << Dsc({a}) << 0;
    // The section's bytes hold a page comment of their own at a line's start.
    const QByteArray binary = "\n%%Page: 9 9\n(x) pop\n";
    QTest::newRow("page comment inside a binary section")
        << Dsc({a, "%%BeginBinary: " + QByteArray::number(binary.size()) + "\n" + binary + "%%EndBinary\n" + b, c})
        << 3;
    QTest::newRow("binary section past the end") << Dsc({a, "%%BeginBinary: 999999\n(x) pop\n%%EndBinary", b}) << 0;
    QTest::newRow("binary section longer than said")
        << Dsc({a, "%%BeginBinary: 3\n" + binary + "%%EndBinary\n" + b, c}) << 0;
    QTest::newRow("page comment inside data lines")
        << Dsc({a, "%%BeginData: 2 ASCII Lines\n%%Page: 9 9\n(x) pop\n%%EndData\n" + b, c}) << 3;
    QTest::newRow("pages of an embedded figure")
        << Dsc({a, "%%BeginDocument: fig.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\n%%EndDocument\n" + b, c}) << 3;
    QTest::newRow("embedded figure never ends") << Dsc({a, "%%BeginDocument: fig.eps\n" + b, c}) << 0;
    QTest::newRow("a page defines what a later one runs") << Dsc({"/bar { 10 10 sq } def", b, "bar"}) << 0;
    QTest::newRow("a page puts into userdict") << Dsc({a, "userdict /bar { 10 10 sq } put", "bar"}) << 0;
    QTest::newRow("each page defines before it runs")
        << Dsc({"/x 10 def x x sq", "/x 30 def x x sq", "/x 50 def x x sq"}) << 3;
    QTest::newRow("names in strings and comments define nothing")
        << Dsc({"(/bar) pop % /bar", "/bar { 30 30 sq } def bar", c}) << 3;
    QTest::newRow("what each page ends with is set")
        << Dsc({a, b}, kProlog + "<< /EndPage { pop pop true } >> setpagedevice\n") << 0;
    QTest::newRow("a page defines a resource")
        << Dsc({a, "%%BeginResource: procset p\n/p { } def\n%%EndResource\n" + b, c}) << 0;
    QByteArray late = Dsc({a, b});
    late.replace("%%EOF\n", "%%Page: 3 3\n%%EOF\n");
    QTest::newRow("a page after the trailer") << late << 0;
}

void TestSplit::hostile()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, pages);
    const PageLayout layout = ReadPageLayout(std::string_view(doc.constData(), size_t(doc.size())));
    QVERIFY2(layout.usable == (pages > 0), layout.reason.c_str());
    if (pages == 0) {
        QVERIFY(!layout.reason.empty());
        // One interpreter for the whole document, whatever the processors.
        QCOMPARE(SplitPages(layout, 8, 1), (std::vector<PageShare>{{1, std::max(1, int(layout.pages.size()))}}));
        return;
    }
    QCOMPARE(int(layout.pages.size()), pages);
    // Each page from its own comment to the next one's; the page comment inside a section is
    // part of its page.
    for (int p = 0; p < pages; ++p)
        QVERIFY(doc.mid(layout.pages[size_t(p)]).startsWith("%%Page: " + QByteArray::number(p + 1)));
    QCOMPARE(SplitPages(layout, 8, 1).size(), size_t(pages));
}

void TestSplit::shares_data()
{
    QTest::addColumn<std::vector<qint64>>("sizes");
    QTest::addColumn<int>("processors");
    QTest::addColumn<qint64>("minBytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("lead"); // the first share's, in bytes
    const qint64 k = 1024;
    const std::vector<qint64> even(10, 100 * k);
    QTest::newRow("one processor") << even << 1 << 192 * k << 1 << qint64(0);
    QTest::newRow("two processors") << even << 2 << 192 * k << 2 << qint64(0);
    QTest::newRow("four processors") << even << 4 << 192 * k << 4 << qint64(0);
    QTest::newRow("bytes pay for five") << even << 8 << 192 * k << 5 << qint64(0);
    QTest::newRow("more processors than pages") << even << 64 << 1 * k << 10 << qint64(0);
    QTest::newRow("no more than the most") << std::vector<qint64>(100, 100 * k) << 64 << 1 * k << kMaxShares << qint64(0);
    QTest::newRow("too small to pay") << even << 8 << 600 * k << 1 << qint64(0);
    QTest::newRow("one long page first") << std::vector<qint64>{900 * k, 10 * k, 10 * k, 10 * k, 10 * k, 10 * k}
                                         << 2 << 192 * k << 2 << qint64(0);
    QTest::newRow("growing pages")
        << std::vector<qint64>{10 * k, 20 * k, 40 * k, 80 * k, 160 * k, 320 * k, 640 * k} << 3 << 192 * k << 3 << qint64(0);
    // The first interpreter starts ahead of the others: its share has that many bytes more.
    QTest::newRow("first share ahead") << even << 2 << 192 * k << 2 << 300 * k;
    QTest::newRow("ahead on four") << even << 4 << 192 * k << 4 << 240 * k;
    QTest::newRow("ahead by no more than an even part") << even << 2 << 192 * k << 2 << 10000 * k;
}

// Consecutive shares from page 1 to the last, none empty, and none further from an even part
// of the bytes than one page.
void TestSplit::shares()
{
    QFETCH(std::vector<qint64>, sizes);
    QFETCH(int, processors);
    QFETCH(qint64, minBytes);
    QFETCH(int, count);
    QFETCH(qint64, lead);
    const PageLayout layout = LayoutOf(sizes);
    const std::vector<PageShare> shares = SplitPages(layout, processors, minBytes, lead);
    QCOMPARE(int(shares.size()), count);
    QCOMPARE(shares.front().first, 1);
    QCOMPARE(shares.back().last, int(sizes.size()));
    const qint64 total = layout.trailer - layout.headBytes();
    const qint64 largest = *std::max_element(sizes.begin(), sizes.end());
    for (size_t s = 0; s < shares.size(); ++s) {
        QVERIFY(shares[s].first <= shares[s].last);
        if (s > 0)
            QCOMPARE(shares[s].first, shares[s - 1].last + 1);
        // Where the share ends against where an even split would.
        const qint64 end = layout.pageEnd(shares[s].last - 1) - layout.headBytes();
        const qint64 ahead = std::min(lead, total / count);
        const qint64 even = ahead + (total - ahead) * qint64(s + 1) / count;
        QVERIFY2(std::abs(end - even) <= largest,
                 qPrintable(QStringLiteral("share %1 ends at %2, an even part at %3").arg(s + 1).arg(end).arg(even)));
    }
    // A single long page is a share of its own rather than one share's all.
    if (QByteArray(QTest::currentDataTag()) == "one long page first")
        QCOMPARE(shares.front(), (PageShare{1, 1}));
}

void TestSplit::pieces_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("interpreters");
    QTest::addColumn<int>("count");
    QTest::newRow("one interpreter: all as large as may be") << 100 << 1 << 7;
    QTest::newRow("two, a long manual") << 394 << 2 << 27;
    QTest::newRow("eight, a long manual") << 394 << 8 << 35;
    QTest::newRow("fewer pages than the smallest piece") << 3 << 4 << 1;
    QTest::newRow("one page") << 1 << 2 << 1;
    QTest::newRow("no pages") << 0 << 2 << 0;
}

// Consecutive pieces from page 1 to the last, never growing, none above the most nor (but the
// last) below the least; the last ones small, so that no interpreter is left long on its own.
void TestSplit::pieces()
{
    QFETCH(int, pages);
    QFETCH(int, interpreters);
    QFETCH(int, count);
    const std::vector<PageShare> pieces = TextPieces(pages, interpreters, 16, 4);
    QCOMPARE(int(pieces.size()), count);
    int next = 1;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const int size = pieces[k].last - pieces[k].first + 1;
        QCOMPARE(pieces[k].first, next);
        QVERIFY(size >= 1 && size <= 16);
        if (k + 1 < pieces.size())
            QVERIFY2(size >= 4, qPrintable(QString::number(k)));
        if (k > 0)
            QVERIFY(size <= pieces[k - 1].last - pieces[k - 1].first + 1);
        next = pieces[k].last + 1;
    }
    QCOMPARE(next, pages + 1);
    if (interpreters == 1)
        QVERIFY(pieces.size() < 2 || pieces.front().last == 16);
    // With several, the last piece is small.
    if (interpreters > 1 && pages >= 100)
        QVERIFY(pieces.back().last - pieces.back().first + 1 <= 4);
}

// The shared run writes every page byte for byte as one interpreter does, under the same names,
// and nothing else is left in the folder at its end than one interpreter leaves.
void TestSplit::pagesAsOne_data()
{
    QTest::addColumn<QString>("source"); // a corpus document, or empty for the long text
    QTest::addColumn<int>("dpi");
    QTest::addColumn<bool>("firstDefines");
    QTest::newRow("long text") << QString() << 30 << false;
    QTest::newRow("later pages run what page 1 defines") << QString() << 30 << true;
    QTest::newRow("pdftops manual") << QStringLiteral("long-pdftops.ps") << 20 << false;
}

void TestSplit::pagesAsOne()
{
    QFETCH(QString, source);
    QFETCH(int, dpi);
    QFETCH(bool, firstDefines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString docPath = dir.filePath(QStringLiteral("doc.ps"));
    if (source.isEmpty())
        QVERIFY(WriteFile(docPath, LongDoc(120, 100, 0, firstDefines)));
    else
        QVERIFY(QFile::copy(QStringLiteral(KELVARO_CORPUS_DIR "/") + source, docPath));
    QMap<QString, QByteArray> pages[2];
    QStringList left[2];
    for (int shared = 0; shared < 2; ++shared) {
        const QString folder = dir.filePath(shared ? QStringLiteral("shared/") : QStringLiteral("one/"));
        QVERIFY(QDir().mkpath(folder));
        ConversionRun run(PageFileComplete);
        bool finished = false;
        connect(&run, &ConversionRun::finished, this, [&finished] { finished = true; });
        QVERIFY(run.start({kGs, dpi, folder, docPath, shared ? 4 : 1}));
        QCOMPARE(run.shares().size() > 1, bool(shared));
        QVERIFY(WaitUntil([&] { return finished; }, kGsWaitMs));
        QVERIFY2(!run.failed(), ReadAll(run.outputFile()).constData());
        // Found out beside page 1: the first share as planned, one interpreter for all the rest.
        if (shared && firstDefines)
            QCOMPARE(run.shares().size(), size_t(2));
        if (shared && !firstDefines)
            QVERIFY(run.shares().size() > 2);
        // What the text run is told, so it need not read the pages' names again.
        QCOMPARE(run.pagesIndependent(), shared && !firstDefines);
        pages[shared] = PageFilesOf(folder);
        left[shared] = QDir(folder).entryList(QDir::Files);
    }
    QVERIFY(pages[0].size() >= 80);
    QCOMPARE(pages[1].keys(), pages[0].keys());
    for (auto it = pages[0].cbegin(); it != pages[0].cend(); ++it)
        QVERIFY2(pages[1].value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(left[1], left[0]);
}

// Through the window: the page list, the info file and the status bar are those of one
// interpreter, also when a page of a later share fails.
void TestSplit::windowAsOne_data()
{
    // The text run's interpreters write a file for each piece of a few pages; where in such a
    // file the failing page lies tells how much of it is whole. Pages of a piece late on.
    const QByteArray whole = LongDoc(120, 12);
    const std::vector<PageShare> shares =
        SplitPages(ReadPageLayout(std::string_view(whole.constData(), size_t(whole.size()))), UsableProcessors());
    const std::vector<PageShare> pieces = TextPieces(120, int(shares.size()));
    const PageShare piece = pieces[pieces.size() * 2 / 3];
    const int file = piece.first;
    QVERIFY(piece.last >= file + 3);
    QTest::addColumn<int>("failAt");
    QTest::newRow("every page") << 0;
    QTest::newRow("fails on a text file's first page") << file;
    QTest::newRow("fails on a text file's second page") << file + 1;
    QTest::newRow("fails within a text file") << file + 3;
    // With three shares or more, the shares after it have begun by then: they go, with their pages.
    QTest::newRow("fails at the second share's end") << (shares.size() > 2 ? shares[1].last : file + 3);
}

void TestSplit::windowAsOne()
{
    QFETCH(int, failAt);
    startCase();
    startForm(kGs);
    // The same document, first without the end of its prolog marked: one interpreter for its
    // pages and one for its text, a file a page, as for any document that does not split.
    const QByteArray shared = LongDoc(120, 12, failAt);
    if (failAt) {
        // As many interpreters as without the failing page, so the same pieces.
        const QByteArray whole = LongDoc(120, 12);
        const auto sharesOf = [](const QByteArray& b) {
            return SplitPages(ReadPageLayout(std::string_view(b.constData(), size_t(b.size()))), UsableProcessors());
        };
        QCOMPARE(sharesOf(shared).size(), sharesOf(whole).size());
    }
    QByteArray unmarked = shared;
    unmarked.replace("%%EndProlog\n", "");
    const QString path = doc(QStringLiteral("long.ps"), unmarked);
    const QDateTime written = QFileInfo(path).lastModified();
    const QString folder = dirOf(QStringLiteral("long"));
    form_->S.Dpi = 20;
    QStringList list[2];
    QByteArray info[2];
    QString status[2];
    QStringList files[2];
    QMap<QString, QByteArray> texts[2];
    std::vector<TextHit> hits[2];
    for (int split = 0; split < 2; ++split) {
        if (split) {
            // The same bytes of PostScript and the same time of writing, so the same info file.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(shared) == shared.size());
            QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
        }
        // How many interpreters write at once, and whether page 1 was whole before a second came
        // (as often as the event loop lets the sampler look).
        int most = 0;
        bool firstAlone = true;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            // The page run's, not the text run's.
            const int now = int(InterpretersWritingUnder(folder).filter(QStringLiteral("-sDEVICE=pbmraw")).size());
            if (now > 1 && !PageFileComplete(Page(folder, 1)))
                firstAlone = false;
            most = std::max(most, now);
        });
        QVERIFY(open(path));
        sampler.start(2);
        QVERIFY(runToEnd());
        sampler.stop();
        // Shared, or never more than one interpreter at a time.
        QVERIFY(form_->Run());
        QCOMPARE(form_->Run()->shares().size() > 1, bool(split));
        if (!split)
            QVERIFY2(most <= 1, qPrintable(QString::number(most)));
        QVERIFY(firstAlone);
        for (int i = 0; i < pageList()->count(); ++i)
            list[split] << pageList()->itemText(i);
        info[split] = ReadAll(folder + QLatin1String(kInfoFileName));
        status[split] = form_->StatusText();
        // The page run's own files; the text run may have begun beside it by now.
        files[split] = QDir(folder).entryList({QStringLiteral("*.pbm"), QStringLiteral("share-*")}, QDir::Files);
        // The find bar opened asks for the text; a line of one of the last pages.
        const QString query = QStringLiteral("Line 7 of page 118:");
        find(query);
        QVERIFY(textRunToEnd());
        QVERIFY(form_->Finder()->textComplete());
        for (const QString& name : QDir(folder).entryList({QStringLiteral("[0-9]*.txt")}, QDir::Files))
            texts[split].insert(name, Across(ReadAll(folder + name)));
        find(query);
        hits[split] = form_->Finder()->hits();
        // A window of its own for the shared run, with nothing kept of this one's place.
        form_.reset();
        startForm(kGs);
        form_->S.Dpi = 20;
    }
    QCOMPARE(list[0].size(), failAt ? failAt - 1 : 120);
    QCOMPARE(list[1], list[0]);
    QVERIFY(!info[0].isEmpty());
    QCOMPARE(info[1], info[0]);
    QCOMPARE(status[1], status[0]);
    if (failAt)
        QVERIFY2(status[0].contains(QLatin1String("nosuchprocedure")), qPrintable(status[0]));
    QCOMPARE(files[1], files[0]);
    QCOMPARE(texts[0].size(), list[0].size());
    QCOMPARE(texts[1].keys(), texts[0].keys());
    for (auto it = texts[0].cbegin(); it != texts[0].cend(); ++it)
        QVERIFY2(texts[1].value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(hits[0].size(), failAt ? size_t(0) : size_t(1));
    QVERIFY(hits[1] == hits[0]);
    rec_->errors.clear();
}

// Closing the window while every interpreter works stops them all and leaves the folder empty.
void TestSplit::closedMidRun()
{
    startCase();
    startForm(kGs);
    // The first share's pages slow, so the later ones write theirs while it is on its way; the
    // bytes that slow them move the shares' bounds, until the slow pages are the first share's.
    const auto sharesOf = [](const QByteArray& b) {
        return SplitPages(ReadPageLayout(std::string_view(b.constData(), size_t(b.size()))), UsableProcessors(),
                          kMinShareBytes, FirstShareLead(UsableProcessors()));
    };
    QByteArray bytes = LongDoc(400, 100);
    std::vector<PageShare> shares = sharesOf(bytes);
    for (int round = 0; round < 4; ++round) {
        bytes = LongDoc(400, 100, 0, false, shares[0].last);
        if (sharesOf(bytes) == shares)
            break;
        shares = sharesOf(bytes);
    }
    QVERIFY(shares.size() > 1);
    QCOMPARE(sharesOf(bytes), shares);
    const QString path = doc(QStringLiteral("long.ps"), bytes);
    const QString folder = dirOf(QStringLiteral("long"));
    QVERIFY(open(path));
    // A page of the second share is written while the first share is still on its way: pages
    // past a gap, which clearing the folder does not reach by itself.
    QVERIFY(WaitUntil([&] { return FileExists(Page(folder, shares[1].first)); }, kGsWaitMs));
    QVERIFY2(!FileExists(Page(folder, shares[0].last)), "the first share ended before the second began");
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(form_->close());
    // Gone at once, not some time later.
    QCOMPARE(InterpretersWritingUnder(folder), QStringList());
    QCOMPARE(UnreapedChildren(), QStringList());
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(QDir(folder).entryList(QDir::Files).join(' ')));
    const CaseEnd end = stopCase();
    QVERIFY2(end.leftRunning.isEmpty(), qPrintable(end.leftRunning.join(QLatin1Char('\n'))));
    dir_.reset();
}

// A check of the pages nobody waits for any more ends without reading them, and never says
// they can be shared.
void TestSplit::checkStopped()
{
    const QByteArray bytes = LongDoc(40, 100);
    const std::string_view doc(bytes.constData(), size_t(bytes.size()));
    const PageLayout layout = ReadPageLayout(doc, false);
    QVERIFY(layout.usable);
    std::atomic<bool> cancel{false};
    QCOMPARE(PageDependence(doc, layout, &cancel), std::string());
    cancel = true;
    QVERIFY(!PageDependence(doc, layout, &cancel).empty());
}

// Whether more interpreters would each have a processor beside the run's: its interpreters
// running and those still to start count.
void TestSplit::roomBeside_data()
{
    QTest::addColumn<int>("runOn");      // the processors the run shares its pages among
    QTest::addColumn<int>("processors"); // those there are
    QTest::addColumn<bool>("room");      // for as many more as the run has shares, while it runs
    QTest::newRow("shared on two of two") << 2 << 2 << false;
    QTest::newRow("shared on two of four") << 2 << 4 << true;
    QTest::newRow("one interpreter, two processors") << 1 << 2 << true;
    QTest::newRow("one interpreter, one processor") << 1 << 1 << false;
}

void TestSplit::roomBeside()
{
    QFETCH(int, runOn);
    QFETCH(int, processors);
    QFETCH(bool, room);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString docPath = dir.filePath(QStringLiteral("doc.ps"));
    QVERIFY(WriteFile(docPath, LongDoc(120, 100)));
    const QString folder = dir.filePath(QStringLiteral("pages/"));
    QVERIFY(QDir().mkpath(folder));
    ConversionRun run(PageFileComplete);
    bool finished = false;
    connect(&run, &ConversionRun::finished, this, [&finished] { finished = true; });
    QVERIFY(run.start({kGs, 20, folder, docPath, runOn}));
    const int shares = int(run.shares().size());
    QCOMPARE(shares, runOn);
    // The first share runs, the others wait for page 1: all of them count.
    QCOMPARE(run.interpretersBusy(), shares);
    QCOMPARE(run.roomFor(shares, processors), room);
    QVERIFY(WaitUntil([&] { return finished; }, kGsWaitMs));
    QCOMPARE(run.interpretersBusy(), 0);
    QVERIFY(run.roomFor(shares, processors));
}

// On two processors the page run takes both: the text run a search asks for waits until a
// page interpreter has ended, and then finds what one interpreter's text would.
void TestSplit::textAfterPages()
{
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &two);
            ++taken;
        }
    QVERIFY2(CPU_COUNT(&two) == 2, "this test needs two processors");
    QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
    struct Restore {
        cpu_set_t all;
        ~Restore() { sched_setaffinity(0, sizeof all, &all); }
    } restore{all};
    startCase();
    startForm(kGs);
    form_->S.Dpi = 20;
    const QString path = doc(QStringLiteral("long.ps"), LongDoc(120, 12));
    const QString folder = dirOf(QStringLiteral("long"));
    bool beside = false;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        const QStringList running = InterpretersWritingUnder(folder);
        if (running.filter(QStringLiteral("-sDEVICE=pbmraw")).size() >= 2 &&
            !running.filter(QStringLiteral("-sDEVICE=pdfwrite")).isEmpty())
            beside = true;
    });
    sampler.start(2);
    QVERIFY(open(path));
    QCOMPARE(form_->Run()->shares().size(), size_t(2));
    // Asked for at once: it would start once page 1 is on show.
    find(QStringLiteral("Line 7 of page 118:"));
    QVERIFY(runToEnd());
    QVERIFY(textRunToEnd());
    sampler.stop();
    QVERIFY2(!beside, "a text interpreter ran beside both page interpreters");
    find(QStringLiteral("Line 7 of page 118:"));
    QCOMPARE(form_->Finder()->hits().size(), size_t(1));
    rec_->errors.clear();
}

// A text interpreter the processors do not serve holds up no page: the others take every piece
// as they come to it, and write what one interpreter writes.
void TestSplit::piecesGoToWhoeverIsFree()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray shared = LongDoc(120, 12);
    QByteArray unmarked = shared;
    unmarked.replace("%%EndProlog\n", "");
    const QString docs[2] = {dir.filePath(QStringLiteral("one.ps")), dir.filePath(QStringLiteral("shared.ps"))};
    QVERIFY(WriteFile(docs[0], unmarked) && WriteFile(docs[1], shared));
    // The shared run's first interpreter stops itself before it begins, telling us who it is.
    const QString held = dir.filePath(QStringLiteral("held"));
    const QString gs = dir.filePath(QStringLiteral("gs"));
    QVERIFY(WriteFile(gs, "#!/bin/sh\ncase \"$*\" in *text-share-1.ps*) echo $$ > '" + QFile::encodeName(held) +
                              "'; kill -STOP $$;; esac\nexec " + QFile::encodeName(kGs) + " \"$@\"\n"));
    QVERIFY(QFile::setPermissions(gs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kTextProgramName);
    QMap<QString, QByteArray> texts[2];
    for (int split = 0; split < 2; ++split) {
        const QString folder = dir.filePath(split ? QStringLiteral("shared/") : QStringLiteral("one/"));
        QVERIFY(QDir().mkpath(folder));
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(program, TextRunArguments(gs, folder, docs[split], false));
        QVERIFY(run.waitForStarted());
        if (split) {
            QVERIFY(WaitUntil([&] { return !ReadAll(held).trimmed().isEmpty(); }, kGsWaitMs));
            const pid_t first = pid_t(ReadAll(held).trimmed().toLongLong());
            // Every page's text while the first interpreter has not even begun.
            const auto texts = [&] { return QDir(folder).entryList({QStringLiteral("[0-9]*.txt")}, QDir::Files).size(); };
            QVERIFY2(WaitUntil([&] { return texts() == 120; }, kGsWaitMs), qPrintable(QString::number(texts())));
            const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(first));
            QVERIFY2(stat.mid(stat.lastIndexOf(')') + 2, 1) == "T", stat.constData());
            QCOMPARE(run.state(), QProcess::Running);
            QCOMPARE(::kill(first, SIGCONT), 0);
        }
        QVERIFY(run.waitForFinished(kGsWaitMs));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        // The pages' texts, and nothing of the run's own left.
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left.size(), 120);
        for (const QString& name : left)
            texts[split].insert(name, Across(ReadAll(folder + name)));
    }
    QCOMPARE(texts[1].keys(), texts[0].keys());
    for (auto it = texts[0].cbegin(); it != texts[0].cend(); ++it)
        QVERIFY2(texts[1].value(it.key()) == it.value(), qPrintable(it.key()));
}

void TestSplit::heldTextRun_data()
{
    QTest::addColumn<bool>("released");
    QTest::newRow("released") << true;
    QTest::newRow("stopped before") << false;
}

// A text run started held makes its plan and waits, no interpreter started, until it is let go;
// stopped while it waits, it leaves nothing behind.
void TestSplit::heldTextRun()
{
    QFETCH(bool, released);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString doc = dir.filePath(QStringLiteral("shared.ps"));
    QVERIFY(WriteFile(doc, LongDoc(120, 12)));
    // The interpreter says when it has been run.
    const QString ran = dir.filePath(QStringLiteral("ran"));
    const QString gs = dir.filePath(QStringLiteral("gs"));
    QVERIFY(WriteFile(gs, "#!/bin/sh\necho >> '" + QFile::encodeName(ran) + "'\nexec " + QFile::encodeName(kGs) +
                              " \"$@\"\n"));
    QVERIFY(QFile::setPermissions(gs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString folder = dir.filePath(QStringLiteral("cache/"));
    QVERIFY(QDir().mkpath(folder));
    ChildProcess run;
    ChildProcess::Options options;
    options.program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kTextProgramName);
    options.arguments = TextRunArguments(gs, folder, doc, false, true);
    options.outputFile = folder + QStringLiteral("text-output");
    options.scratchDir = folder;
    options.readable = {doc};
    options.programs = {gs, kGs, QStringLiteral("/bin/sh")};
    options.held = true;
    QVERIFY2(run.start(options), qPrintable(run.error()));
    QVERIFY(run.held());
    // Ready: every piece's claim and every interpreter's program written, and asleep at the gate.
    const QString scratch = folder + QLatin1String(kTextScratchFolder);
    const auto asleep = [&] {
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(run.pid()));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "S" &&
               ReadAll(QStringLiteral("/proc/%1/wchan").arg(run.pid())).contains("poll");
    };
    QVERIFY(WaitUntil([&] {
        return !QDir(scratch).entryList({QStringLiteral("text-share-*")}, QDir::Files).isEmpty() &&
               !QDir(scratch).entryList({QStringLiteral("claim-*")}, QDir::Files).isEmpty() && asleep();
    }, kGsWaitMs));
    QCOMPARE(ReadAll(QStringLiteral("/proc/%1/task/%1/children").arg(run.pid())).trimmed(), QByteArray());
    QVERIFY(!QFile::exists(ran));
    if (released) {
        run.release();
        QVERIFY(!run.held());
        QVERIFY(WaitUntil([&] { return !run.poll(); }, kGsWaitMs));
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(QFile::exists(ran));
        QVERIFY(QFile::exists(PageTextFileName(folder, 120)));
    } else {
        run.stop();
        QCOMPARE(run.exitCode(), 128 + SIGTERM);
        QVERIFY(!QFile::exists(ran));
        QVERIFY(!QFile::exists(PageTextFileName(folder, 1)));
    }
    QVERIFY(!QFileInfo::exists(scratch));
}

QTEST_MAIN(TestSplit)
#include "test_split.moc"
