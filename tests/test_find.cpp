// Finding text: the text run's arguments, the reader of its output, the search with its
// typography, stepping between hits, the hits' boxes against the real interpreter's pixels.
#include "TestSupport.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "conversion/TextFormat.h"
#include "display/PageLoader.h"
#include "display/PageText.h"
#include "display/TextCopy.h"
#include "display/TextSearch.h"
#include "display/Turn.h"
#include "platform/ScrollBox.h"

#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A three-page document, as realDocument checks. The path is fixed when the test is built, so the
// working directory of the test run does not matter.
const QString kFindDoc = QStringLiteral(KELVARO_SOURCE_DIR "/tests/data/find.ps");

// Runs the real interpreter with these arguments; its output when it failed.
QString RunGs(const QStringList& args)
{
    QProcess gs;
    // Errors and ordinary output share one channel, so the text returned after a failure holds
    // whatever the interpreter said on either of them.
    gs.setProcessChannelMode(QProcess::MergedChannels);
    gs.start(kGs, args);
    // waitForFinished() is false after the time limit and also when the program could not be
    // started, so both end in the same message. Any text returned means failure and an empty
    // string means success, which lets callers compare with QString() and have the reason printed
    // by a failing test.
    if (!gs.waitForFinished(kGsWaitMs)) {
        gs.kill();
        // The killed child is waited for, so that the QProcess is not destroyed while its program
        // still runs.
        gs.waitForFinished();
        return QStringLiteral("gs did not end");
    }
    // The exit status comes first because the exit code means something only after a normal exit.
    if (gs.exitStatus() != QProcess::NormalExit || gs.exitCode() != 0)
        return QStringLiteral("gs failed: ") + QString::fromLocal8Bit(gs.readAll());
    return {};
}

// The text run as the window starts it: our text program beside us, running the real interpreter.
QString RunText(const QString& dir, const QString& doc)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The program is looked for in the folder of the test executable, so the build has to put the
    // two side by side. The folder in dir must end in a slash, since file names are appended to it
    // directly.
    run.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kTextProgramName),
              TextRunArguments(kGs, dir, doc));
    if (!run.waitForFinished(kGsWaitMs)) {
        run.kill();
        run.waitForFinished();
        return QStringLiteral("the text run did not end");
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return QStringLiteral("the text run failed: ") + QString::fromLocal8Bit(run.readAll());
    return {};
}

// The document's text as the text run writes it, page after page, into the index.
QString LoadText(const QString& dir, TextIndex& index, int& pages)
{
    // Set before the loop, so a folder with no first page gives 0 pages and still an empty string.
    // Having no text at all is therefore no error here; noSearchableText relies on that.
    pages = 0;
    // Pages are numbered from 1 and the count stops at the first number that has no file, so files
    // after a gap would not be read.
    for (int n = 1; QFile::exists(PageTextFileName(dir, n)); ++n) {
        const QByteArray bytes = ReadAll(PageTextFileName(dir, n));
        // The divisor is the number of file units to a point, so the positions come out in points
        // whatever resolution the text run used. The view only borrows from bytes, which stays
        // alive until the end of this turn of the loop.
        TextReadResult r = ReadPageText(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                        kTextResolution / 72.0);
        if (!r.problem.empty())
            return QStringLiteral("page %1: %2").arg(n).arg(QString::fromStdString(r.problem));
        // One file must hold one page. With more or fewer, the page numbers in the index would no
        // longer be those in the file names.
        if (r.pages.size() != 1)
            return QStringLiteral("page %1 holds %2 pages").arg(n).arg(r.pages.size());
        index.setPage(n, std::move(r.pages[0]));
        pages = n;
    }
    return {};
}

// The characters from first to last as they stand on the page: line ends left out.
QString Chars(const TextPage& page, int first, int last)
{
    // Built in UTF-32, so one index in the page is one character, also beyond the 16-bit range. A
    // last past the end is cut to the page, and a last of -1 gives an empty string, as readerCases
    // needs for empty pages. The first index must not be negative.
    std::u32string s;
    for (int k = first; k <= last && k < int(page.chars.size()); ++k)
        if (page.chars[std::size_t(k)].c != U'\n')
            s += page.chars[std::size_t(k)].c;
    return QString::fromStdU32String(s);
}

// A line as the text run writes it: characters 6 points wide each, a blank where the text has
// " ", and the line's end as a character of its own.
void AddLine(TextPage& page, const std::u32string& text, float baseline, float size = 10)
{
    // The text starts 72 points from the left, so character k spans 72 + 6k to 78 + 6k. For "ab"
    // that gives 72 to 78, 78 to 84, and 84 to 90 for the line end. The expected boxes and points
    // in boxesPerLine and wordsBetween_data are counted from these numbers.
    float x = 72;
    // The joined string is a temporary, which the range-for keeps alive for the whole loop.
    for (const char32_t c : text + U"\n") {
        TextChar ch;
        ch.x0 = x;
        ch.x1 = x + 6;
        ch.baseline = baseline;
        ch.size = size;
        // y grows down the page, so the top is the baseline less the ascent. With size 10 and
        // baseline 100 the box runs from y 92 to 102.2.
        ch.y0 = baseline - kAscent * size;
        ch.y1 = baseline + kDescent * size;
        ch.c = c;
        page.chars.push_back(ch);
        x += 6;
    }
}

// Lines as AddLine writes them, with "[" and "]" marking what is selected (left out of the text).
TextPage MarkedPage(const QStringList& lines, std::vector<TextHit>& spans)
{
    TextPage page;
    float baseline = 100;
    // A stack of the "[" not closed yet. It is kept across lines, so a selection can run over
    // several of them, and it lets selections nest: "[a [b] c]" gives the inner span 2 to 2 first
    // and then the outer span 0 to 4.
    std::vector<int> open;
    for (const QString& line : lines) {
        std::u32string text;
        // A mark is noted at the index the next real character will have on the page: what earlier
        // lines put there, their line ends included, plus what this line has so far. After "The
        // quick" the second line starts at index 10.
        std::vector<std::pair<int, char32_t>> marks; // at the index into the line's text
        for (const char32_t c : line.toStdU32String()) {
            if (c == U'[' || c == U']')
                marks.emplace_back(int(page.chars.size() + text.size()), c);
            else
                text += c;
        }
        for (const auto& [at, mark] : marks) {
            if (mark == U'[') {
                open.push_back(at);
            } else {
                // A "]" stands at the index after the last selected character, hence the -1, since
                // spans include both ends. Every "]" needs an earlier "[", or back() would be
                // called on an empty vector. A "[" that is never closed gives no span.
                spans.push_back({1, open.back(), at - 1});
                open.pop_back();
            }
        }
        AddLine(page, text, baseline);
        baseline += 14;
    }
    return page;
}

// The view does not own its bytes, so the array must outlive it. A temporary array is fine as an
// argument, because it lives until the call has returned.
std::string_view View(const QByteArray& b)
{
    return {b.constData(), std::size_t(b.size())};
}

} // namespace

class FindTest : public QObject {
    Q_OBJECT

private slots:
    void textArguments();
    void readerCases_data();
    void readerCases();
    void readerIsBoundedOnCutOutput();
    void realPageRoundTrip();
    void realDocument_data();
    void realDocument();
    void figureBoxes();
    void typography_data();
    void typography();
    void steps_data();
    void steps();
    void boxesPerLine();
    void noSearchableText();
    void statusTexts_data();
    void statusTexts();
    void waitingTexts_data();
    void waitingTexts();
    void highlightsDrawn();
    void copiedText_data();
    void copiedText();
    void wordsBetween_data();
    void wordsBetween();
    void pagePointTurnsBack();
    void hitBroughtIntoView_data();
    void hitBroughtIntoView();
};

// Checks the command lines without starting anything. The text run must read the very same
// document as the page run, or hits would be found on pages other than those on show. The names
// are chosen for their first character: Ghostscript takes "-" for a switch, "@" for a file of
// arguments and "%pipe%" for a command to run.
void FindTest::textArguments()
{
    // The "%" in the folder's name is deliberate; the output file name checked below has to cope
    // with it.
    const QString dir = QStringLiteral("/c/KLV_PBMS/100%-x/");
    for (const QString& doc : {QStringLiteral("-x.ps"), QStringLiteral("@args.ps"), QStringLiteral("%pipe%ls.ps"),
                               QStringLiteral("/docs/plain.ps"), QStringLiteral("/docs/figure.eps"),
                               QStringLiteral("/c/x/unpacked.eps"), QStringLiteral("/docs/paper.pdf")}) {
        const QStringList text = TextArguments(dir, doc);
        const QStringList pages = InterpreterArguments(90, dir, doc);
        // A figure's text is cut to its bounding box as its pages are.
        QCOMPARE(text.contains(QStringLiteral("-dEPSCrop")), pages.contains(QStringLiteral("-dEPSCrop")));
        // The document follows directly after -dSAFER, so the switch is in force before the file
        // is read.
        QCOMPARE(text.value(text.size() - 2), QStringLiteral("-dSAFER"));
        QVERIFY(text.contains(QStringLiteral("-sDEVICE=pdfwrite")));
        // Pages turned to suit their text would not be the pages on show.
        QVERIFY(text.contains(QStringLiteral("-dAutoRotatePages=/None")));
        QVERIFY(text.contains(QStringLiteral("-dSAFER")));
        // Without these two Ghostscript would wait for a key after every page and stay at its
        // prompt once the document is done.
        QVERIFY(text.contains(QStringLiteral("-dBATCH")) && text.contains(QStringLiteral("-dNOPAUSE")));
        QCOMPARE(text.last(), pages.last());
        QCOMPARE(text.last(), DocumentArgument(doc));
        // The document is the one argument that is not a switch.
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            QVERIFY2(text[i].startsWith(QLatin1Char('-')), qPrintable(text[i]));
        // Whatever the document is called, its argument must not begin with a character that
        // Ghostscript treats specially, so "-x.ps" has to reach it in some other spelling.
        QVERIFY(!text.last().startsWith(QLatin1Char('-')) && !text.last().startsWith(QLatin1Char('@'))
                && !text.last().startsWith(QLatin1Char('%')));
        // Ghostscript reads the output name as a format, so the folder's own "%" has to be
        // doubled, while "%03d" stays single to become the page number. "100%-x" is thus written
        // "100%%-x".
        QVERIFY(text.contains(QStringLiteral("-sOutputFile=/c/KLV_PBMS/100%%-x/%03d.pdf")));
        // The text program gets the folder first, then the interpreter to run, then that
        // interpreter's arguments unchanged.
        QCOMPARE(TextRunArguments(QStringLiteral("/usr/bin/gs"), dir, doc),
                 QStringList({dir, QStringLiteral("/usr/bin/gs")}) + text);
    }
    // Three digits are the least, not the most: page 7 is "007.txt" and page 1000 simply grows to
    // four digits, so no two pages share a name.
    QCOMPARE(PageTextFileName(QStringLiteral("/c/d/"), 7), QStringLiteral("/c/d/007.txt"));
    QCOMPARE(PageTextFileName(QStringLiteral("/c/d/"), 1000), QStringLiteral("/c/d/1000.txt"));

    // Cleared with the folder, also what a run stopped mid-way leaves (the PDFs of the pages
    // not read yet, a text being written, the scratch folder), and nothing else beside it.
    QTemporaryDir tmp;
    const QString dir2 = tmp.path() + QLatin1Char('/');
    for (const QString& name : {QStringLiteral("001.txt"), QStringLiteral("002.txt"), QStringLiteral("002.pdf"),
                                QStringLiteral("003.pdf"), QStringLiteral("004.pdf"), QStringLiteral("003.txt.part"),
                                QStringLiteral("gs-text-output.txt"), QStringLiteral("text-scratch/gs_1234"),
                                QStringLiteral("001.pbm"), QStringLiteral("keep.txt"), QStringLiteral("keep.pdf")})
        QVERIFY(QDir().mkpath(QFileInfo(dir2 + name).path()) && WriteFile(dir2 + name, "x"));
    // The files named by hand at the end of the list show that clearing goes by the names a run
    // gives its files and not by their endings: "002.txt" goes, "keep.txt" stays.
    ClearDocumentCache(dir2);
    // Folders are listed too, so a scratch folder left behind, even an empty one, would fail this.
    // QDir sorts by name unless told otherwise, which puts keep.pdf first.
    QCOMPARE(QDir(dir2).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("keep.pdf"), QStringLiteral("keep.txt")}));
}

namespace {

struct Written {
    qint64 x0, y0, x1, y1;
    char32_t c;
};

// Pages as the text run writes them.
QByteArray Pages(const std::vector<std::vector<Written>>& pages)
{
    PageTextWriter out;
    for (const std::vector<Written>& page : pages) {
        out.page();
        for (const Written& w : page)
            out.add(w.x0, w.y0, w.x1, w.y1, w.c);
    }
    const std::string bytes = out.take();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// A page's head by hand, claiming `count` characters, and one number of the form by hand.
QByteArray Head(quint32 count)
{
    QByteArray head("KTX1");
    for (int k = 0; k < 4; ++k)
        head += char((count >> (8 * k)) & 0xFF);
    return head;
}

QByteArray Number(quint64 v)
{
    QByteArray out;
    for (; v >= 0x80; v >>= 7)
        out += char(v | 0x80);
    return out + char(v);
}

// A line of text, its last character far out and back, and a code point of four bytes in UTF-8.
const std::vector<Written> kLine = {{720, 1100, 773, 1240, U'a'},         {773, 1100, 822, 1240, U'"'},
                                    {822, 1100, 882, 1240, U'\uFB01'},    {882, 1100, 882, 1240, U' '},
                                    {882, 1080, 950, 1250, U'<'},         {950, 1220, 990, 1220, U'\u00E9'},
                                    {990, 1220, 990, 1220, U'\n'},        {-5000, 900000, 6120, 900010, U'\U0001F600'},
                                    {720, 1300, 780, 1440, U'\u2212'}};
const QString kLineText = QStringLiteral("a\"\uFB01 <\u00E9") + QString::fromStdU32String(U"\U0001F600") +
                          QStringLiteral("\u2212");

} // namespace

void FindTest::readerCases_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("lastPageChars");
    QTest::addColumn<int>("at");      // the byte the problem names; -1 when whole
    QTest::addColumn<QString>("text"); // the last page's characters, line ends left out

    const QByteArray one = Pages({kLine});
    // Where the page's k-th character begins: a page of its first k is as long.
    auto charAt = [](std::size_t k) { return int(Pages({{kLine.begin(), kLine.begin() + std::ptrdiff_t(k)}}).size()); };
    QTest::newRow("whole") << one << 1 << 9 << -1 << kLineText;
    QTest::newRow("two pages and one empty") << Pages({kLine, {}, kLine}) << 3 << 9 << -1 << kLineText;
    QTest::newRow("empty") << QByteArray() << 0 << 0 << -1 << QString();
    QTest::newRow("page alone") << Pages({{}}) << 1 << 0 << -1 << QString();
    // Cut short by a killed run: everything before the damage stays.
    QTest::newRow("cut in a character") << one.left(charAt(2) + 2) << 1 << 2 << charAt(2) << QStringLiteral("a\"");
    QTest::newRow("cut in a long number") << one.left(charAt(7) + 4) << 1 << 7 << charAt(7)
                                          << QStringLiteral("a\"\uFB01 <\u00E9");
    QTest::newRow("cut after a character") << one.left(charAt(1)) << 1 << 1 << charAt(1) << QStringLiteral("a");
    QTest::newRow("cut in the head") << one.left(6) << 0 << 0 << 0 << QString();
    QTest::newRow("cut in the next page's head") << one + Head(3).left(5) << 1 << 9 << int(one.size()) << kLineText;
    QTest::newRow("more claimed than there is") << Head(0xFFFFFFFF) + one.mid(8) << 1 << 9 << int(one.size())
                                                << kLineText;
    QTest::newRow("not a page") << QByteArray("<page>\n</page>\n") << 0 << 0 << 0 << QString();
    QTest::newRow("something after the last page") << one + "\n" << 1 << 9 << int(one.size()) << kLineText;
    const QByteArray zeros = Number(0) + Number(0) + Number(0) + Number(0);
    QTest::newRow("zero is no character") << one + Head(2) + Number('b') + zeros + Number(0) + zeros << 2 << 1
                                          << int(one.size()) + 8 + 5 << QStringLiteral("b");
    QTest::newRow("a surrogate is no character") << Head(1) + Number(0xD800) + zeros << 1 << 0 << 8 << QString();
    QTest::newRow("past the last code point") << Head(1) + Number(0x110000) + zeros << 1 << 0 << 8 << QString();
    QTest::newRow("a number of six bytes") << Head(1) + Number('a') + QByteArray(5, '\x80') + '\x01' + Number(0)
                                                  + Number(0) + Number(0)
                                           << 1 << 0 << 8 << QString();
    // The form holds no more than a billion units either way (a hundred million points).
    QTest::newRow("a box past the largest") << Head(1) + Number('a') + Number(2'000'000'002) + zeros.left(3) << 1
                                            << 0 << 8 << QString();
    QTest::newRow("a box at the largest") << Head(1) + Number('a') + Number(2'000'000'000) + zeros.left(3) << 1 << 1
                                          << -1 << QStringLiteral("a");
    QTest::newRow("a height past the largest")
        << Head(2) + Number('a') + Number(0) + Number(0) + Number(0) + Number(2'000'000'000) + Number('b') + zeros
               .left(3) + Number(2)
        << 1 << 1 << 8 + 9 << QStringLiteral("a");
}

void FindTest::readerCases()
{
    QFETCH(QByteArray, input);
    QFETCH(int, pages);
    QFETCH(int, lastPageChars);
    QFETCH(int, at);
    QFETCH(QString, text);
    const TextReadResult r = ReadPageText(View(input), 10.0);
    QCOMPARE(int(r.pages.size()), pages);
    if (at < 0)
        QVERIFY2(r.problem.empty(), r.problem.c_str());
    else
        QVERIFY2(QString::fromStdString(r.problem).endsWith(QStringLiteral("(at byte %1)").arg(at)), r.problem.c_str());
    if (pages == 0)
        return;
    const TextPage& last = r.pages.back();
    QCOMPARE(int(last.chars.size()), lastPageChars);
    QCOMPARE(Chars(last, 0, lastPageChars - 1), text);
}

void FindTest::readerIsBoundedOnCutOutput()
{
    // Boxes in points, exactly as written: a box of no height gets one from ten points.
    const TextReadResult r = ReadPageText(View(Pages({kLine})), 10.0);
    QVERIFY(r.problem.empty());
    const std::vector<TextChar>& chars = r.pages.at(0).chars;
    QCOMPARE(chars.size(), kLine.size());
    for (std::size_t k = 0; k < kLine.size(); ++k) {
        const Written& w = kLine[k];
        const TextChar& c = chars[k];
        QCOMPARE(c.c, w.c);
        QCOMPARE(c.x0, float(double(w.x0) / 10));
        QCOMPARE(c.x1, float(double(w.x1) / 10));
        QCOMPARE(c.baseline, float(double(w.y1) / 10));
        if (w.y1 > w.y0) {
            QCOMPARE(c.y0, float(double(w.y0) / 10));
            QCOMPARE(c.y1, float(double(w.y1) / 10));
            QCOMPARE(c.size, c.y1 - c.y0);
        } else {
            QCOMPARE(c.size, 10.0f);
            QVERIFY(qAbs(c.y0 - (c.baseline - kAscent * 10)) < 1e-4f);
            QVERIFY(qAbs(c.y1 - (c.baseline + kDescent * 10)) < 1e-4f);
        }
    }
    // Out of range and no code point as written, so that the window never meets them.
    const TextReadResult held = ReadPageText(View(Pages({{{-9'000'000'000, 0, 9'000'000'000, 5, 0}, {0, 0, 1, 1, 0xD800}}})), 1.0);
    QVERIFY(held.problem.empty());
    QCOMPARE(held.pages.at(0).chars.at(0).x0, -1e9f);
    QCOMPARE(held.pages.at(0).chars.at(0).x1, 1e9f);
    QCOMPARE(held.pages.at(0).chars.at(0).c, U'\uFFFD');
    QCOMPARE(held.pages.at(0).chars.at(1).c, U'\uFFFD');

    // A page that claims four billion characters takes no more room than its bytes can hold.
    const QByteArray claim = Head(0xFFFFFFFF) + QByteArray(100000, 'a');
    const TextReadResult flood = ReadPageText(View(claim), 1.0);
    QVERIFY(!flood.problem.empty());
    QCOMPARE(flood.pages.at(0).chars.size(), std::size_t(100000 / 5));
    QVERIFY(flood.pages.at(0).chars.capacity() <= std::size_t(claim.size()) / 5);

    // Every prefix of a real page reads without fault up to where it is cut.
    const QByteArray page = ReadAll(QStringLiteral(KELVARO_SOURCE_DIR "/fuzz/corpus_text/groff.txt"));
    QVERIFY(page.size() > 1000);
    const std::size_t whole = ReadPageText(View(page), 10.0).pages.at(0).chars.size();
    QVERIFY(whole > 200);
    std::size_t previous = 0;
    for (qsizetype cut = 0; cut <= page.size(); ++cut) {
        const TextReadResult part = ReadPageText(View(page.left(cut)), 10.0);
        const std::size_t chars = part.pages.empty() ? 0 : part.pages.back().chars.size();
        QVERIFY(chars >= previous);
        QVERIFY(chars <= std::size_t(cut) / 5);
        QCOMPARE(part.problem.empty(), cut == 0 || cut == page.size());
        previous = chars;
    }
    QCOMPARE(previous, whole);
}

// The real interpreter's PDF of a page, read by the PDF library, written by the text run and
// read back: the words where the document sets them, to the tenth of a point, and the file just
// what the writer makes of what was read.
void FindTest::realPageRoundTrip()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/');
    QCOMPARE(RunText(dir, kFindDoc), QString());
    struct Set {
        int page;
        const char* word;
        float x, baseline; // where the document moves to, in points from the bottom left
    };
    const Set set[] = {{1, "The", 72, 700},   {1, "staff", 160, 700}, {1, "works", 200, 700},
                       {1, "Temperature", 72, 670}, {1, "fell", 154, 670}, {1, "15", 210, 670},
                       {1, "degrees.", 236, 670},   {2, "Office", 72, 700}, {3, "The", 72, 700}};
    for (int n = 1; n <= 3; ++n) {
        const QByteArray bytes = ReadAll(PageTextFileName(dir, n));
        const TextReadResult r = ReadPageText(View(bytes), 10.0);
        QVERIFY2(r.problem.empty(), r.problem.c_str());
        QCOMPARE(r.pages.size(), std::size_t(1));
        const TextPage& page = r.pages[0];
        QVERIFY(page.chars.size() >= 10);
        std::u32string text;
        PageTextWriter again;
        again.page();
        for (const TextChar& c : page.chars) {
            // Every box is the glyph's, with a height: the ascent rule is never needed here.
            QVERIFY(c.y1 > c.y0);
            QVERIFY(c.x1 >= c.x0 && c.x0 >= 0 && c.x1 <= 612 && c.y0 >= 0 && c.y1 <= 842);
            text += c.c;
            again.add(std::lround(c.x0 * 10), std::lround(c.y0 * 10), std::lround(c.x1 * 10), std::lround(c.y1 * 10), c.c);
        }
        const std::string written = again.take();
        QVERIFY2(written == std::string(bytes.constData(), std::size_t(bytes.size())), qPrintable(QString::number(n)));
        std::vector<float> tops;
        for (const Set& s : set) {
            if (s.page != n)
                continue;
            const std::size_t at = text.find(QString::fromLatin1(s.word).toStdU32String());
            QVERIFY2(at != std::u32string::npos, s.word);
            const TextChar& first = page.chars[at];
            QVERIFY2(first.x0 == s.x, qPrintable(QStringLiteral("%1 at %2, not %3").arg(QLatin1String(s.word)).arg(first.x0).arg(s.x)));
            // Down the page as the document's baseline goes up, by as much: one font, one box height.
            if (tops.empty())
                tops = {first.y0 + s.baseline, first.y1 + s.baseline};
            QVERIFY2(std::lround((first.y0 + s.baseline - tops[0]) * 10) == 0 &&
                         std::lround((first.y1 + s.baseline - tops[1]) * 10) == 0,
                     s.word);
        }
        if (n == 1) {
            // Words set apart get a blank, a glyph and a word set up to it none, a new line a line end.
            QVERIFY(text.find(U"The office staff works\nTemperature fell to \u221215 degrees.\n") == 0);
        }
        if (n == 3)
            QCOMPARE(QString::fromStdU32String(text), QStringLiteral("The staff again."));
    }
}

// The queries go to the text of the real document. The expected texts are what Chars gives, so
// they show the characters as they stand on the page, with line ends left out, and not as the
// query was typed.
void FindTest::realDocument_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("pages");   // the page of every hit
    QTest::addColumn<QString>("firstText");  // the first hit's characters
    QTest::addColumn<float>("size");         // its font size

    QTest::newRow("ligature, then plain, any case") << QStringLiteral("office") << QList<int>{1, 2}
                                                    << QStringLiteral("office") << 14.0f;
    // The query has the hyphen from the keyboard, the page a true minus sign, U+2212. The hit
    // gives back the page's character.
    QTest::newRow("minus sign") << QStringLiteral("-15") << QList<int>{1} << QStringLiteral("\u221215") << 14.0f;
    // The word is broken at a line end on the page. It must be found whether the hyphen is typed,
    // as in the next row, or not; the hyphen belongs to the hit in both cases.
    QTest::newRow("hyphenated line end") << QStringLiteral("extraordinary") << QList<int>{1}
                                         << QStringLiteral("extra-ordinary") << 14.0f;
    QTest::newRow("hyphen typed") << QStringLiteral("Extra-Ordinary") << QList<int>{1}
                                  << QStringLiteral("extra-ordinary") << 14.0f;
    QTest::newRow("mixed case") << QStringLiteral("words") << QList<int>{1, 1} << QStringLiteral("WORDS") << 14.0f;
    // Two blanks in the query match the single line end between the words. Chars drops that line
    // end, which is why the expected text reads "quickbrown".
    QTest::newRow("across two lines") << QStringLiteral("quick  brown") << QList<int>{1}
                                      << QStringLiteral("quickbrown") << 14.0f;
    QTest::newRow("words without blanks") << QStringLiteral("fell to -15 degrees.") << QList<int>{1}
                                          << QStringLiteral("fell to \u221215 degrees.") << 14.0f;
    QTest::newRow("every page") << QStringLiteral("the ") << QList<int>{1, 1, 3} << QStringLiteral("The") << 14.0f;
    QTest::newRow("nowhere") << QStringLiteral("officer") << QList<int>{} << QString() << 0.0f;
    // A query of nothing but blanks finds nothing, rather than every gap between words. The size
    // is not looked at in rows without hits.
    QTest::newRow("empty query") << QStringLiteral("  ") << QList<int>{} << QString() << 0.0f;
}

void FindTest::realDocument()
{
    QFETCH(QString, query);
    QFETCH(QList<int>, pages);
    QFETCH(QString, firstText);
    QFETCH(float, size);

    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/');
    // The text run must come before LoadText, which reads the files it leaves in the folder.
    QCOMPARE(RunText(dir, kFindDoc), QString());
    TextIndex index;
    int pageCount = 0;
    QCOMPARE(LoadText(dir, index, pageCount), QString());
    QCOMPARE(pageCount, 3);

    const std::vector<TextHit> hits = index.find(query);
    QList<int> found;
    for (const TextHit& h : hits)
        found.append(h.page);
    // Compares the number of hits, their pages and their order in one go.
    QCOMPARE(found, pages);
    if (hits.empty())
        return;
    const TextHit& first = hits.front();
    QCOMPARE(Chars(index.page(first.page), first.first, first.last), firstText);

    // The first hit's box on its first line against the glyphs on the page as the real
    // interpreter renders it and the viewer reduces it.
    for (const int dpi : {40, 90, 150}) {
        // The pages are written into the same folder at every resolution, so the file decoded
        // below is always that of the current dpi.
        QCOMPARE(RunGs(InterpreterArguments(dpi, dir, kFindDoc)), QString());
        WorkBitmap bitmap;
        ReduceBuffers buffers;
        DecodePageFile(PageFileName(dir, first.page), bitmap, buffers);
        const QImage picture = bitmap.image();
        // value(0) gives an empty rectangle when there is no box at all, and the next line catches
        // that. For a hit broken over two lines only the part on the first line is measured.
        const QRect box = HitRects(index.page(first.page), first, dpi).value(0);
        QVERIFY(!box.isEmpty());
        // Two pixels of tolerance on every side, for rounding and for strokes that reach slightly
        // past a character's nominal width.
        const QRect window = box.adjusted(-2, -2, 2, 2);
        // A point outside the picture counts as blank, since a window near the page's edge may
        // reach past it. Any shade but pure white is ink, so the soft edges left by the reduction
        // count too.
        auto ink = [&](int x, int y) { return picture.valid(x, y) && picture.pixel(x, y) != 0xFFFFFFFF; };
        QRect inked;
        for (int y = window.top(); y <= window.bottom(); ++y)
            for (int x = window.left(); x <= window.right(); ++x)
                if (ink(x, y))
                    inked |= QRect(x, y, 1, 1);
        // The ring just outside the window is clear, so the glyphs end inside it.
        for (int y = window.top() - 1; y <= window.bottom() + 1; ++y)
            QVERIFY2(!ink(window.left() - 1, y) && !ink(window.right() + 1, y),
                     qPrintable(QStringLiteral("ink beside the box at %1 dpi, row %2 of %3").arg(dpi).arg(y).arg(window.top())));
        for (int x = window.left() - 1; x <= window.right() + 1; ++x)
            QVERIFY2(!ink(x, window.top() - 1) && !ink(x, window.bottom() + 1),
                     qPrintable(QStringLiteral("ink above or below the box at %1 dpi").arg(dpi)));
        const QString where = QStringLiteral("%1 dpi: box %2,%3 %4x%5, ink %6,%7 %8x%9")
                                  .arg(dpi).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                                  .arg(inked.x()).arg(inked.y()).arg(inked.width()).arg(inked.height());
        QVERIFY2(!inked.isEmpty(), qPrintable(where));
        // Only left and right are held to the glyphs this closely. The box is as tall as the type
        // allows, while a word without ascenders or descenders leaves part of that height empty.
        QVERIFY2(qAbs(inked.left() - box.left()) <= 2 && qAbs(inked.right() - box.right()) <= 2, qPrintable(where));
        // Every line's box holds its glyphs from ascender to descender, and is no taller than the type.
        QVERIFY2(box.height() <= qCeil(1.1 * size * dpi / 72) + 2, qPrintable(where));
    }
}

// A figure's page is its bounding box, so a hit's box is where the glyphs are on it.
void FindTest::figureBoxes()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/');
    const QString figure = dir + QStringLiteral("figure.eps");
    // The word starts 20 points right of the bounding box's left edge, so at 90 dpi its box should
    // begin near pixel 25. Measured from the corner of an uncropped sheet it would be 100 points,
    // or 125 pixels, further right.
    QVERIFY(WriteFile(figure, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 300 200\n"
                              "/Helvetica findfont 20 scalefont setfont 120 150 moveto (HELLO) show showpage\n"));
    QCOMPARE(RunText(dir, figure), QString());
    TextIndex index;
    int pageCount = 0;
    QCOMPARE(LoadText(dir, index, pageCount), QString());
    QCOMPARE(pageCount, 1);
    const std::vector<TextHit> hits = index.find(QStringLiteral("hello"));
    // Capitals on the page, small letters in the query: one hit, as the search ignores case.
    QCOMPARE(hits.size(), std::size_t(1));
    const int dpi = 90;
    QCOMPARE(RunGs(InterpreterArguments(dpi, dir, figure)), QString());
    WorkBitmap bitmap;
    ReduceBuffers buffers;
    DecodePageFile(PageFileName(dir, 1), bitmap, buffers);
    const QImage picture = bitmap.image();
    const QRect box = HitRects(index.page(1), hits[0], dpi).value(0);
    QVERIFY(!box.isEmpty());
    // All the ink of the page is the word, and the box holds it within 2 pixels.
    const PageFile file = ReadPage(PageFileName(dir, 1));
    // Two pixels of the file make one pixel of the picture each way, so half the file's size is
    // the page. Anything in the picture beyond the page is not its ink and is left out; the
    // intersection keeps pixel() inside the picture.
    const QRect page = QRect(0, 0, int(file.width / 2), int(file.height / 2)) & picture.rect();
    QRect inked;
    for (int y = page.top(); y <= page.bottom(); ++y)
        for (int x = page.left(); x <= page.right(); ++x)
            if (picture.pixel(x, y) != 0xFFFFFFFF)
                inked |= QRect(x, y, 1, 1);
    const QString where = QStringLiteral("box %1,%2 %3x%4, ink %5,%6 %7x%8")
                              .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                              .arg(inked.x()).arg(inked.y()).arg(inked.width()).arg(inked.height());
    QVERIFY2(!inked.isEmpty(), qPrintable(where));
    QVERIFY2(qAbs(inked.left() - box.left()) <= 2 && qAbs(inked.right() - box.right()) <= 2, qPrintable(where));
    QVERIFY2(box.adjusted(-2, -2, 2, 2).contains(inked), qPrintable(where));
}

// Each row lays out its lines on a page made by hand, so the search is tested on exact characters
// and without the interpreter. The expected hits again leave out line ends, so a hit over two
// lines reads as one word.
void FindTest::typography_data()
{
    QTest::addColumn<QString>("lines"); // lines of text, "|" between them
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("hits"); // each hit's characters

    QTest::newRow("soft hyphen inside a word") << QStringLiteral("hy\u00ADphen") << QStringLiteral("hyphen")
                                               << QStringList{QStringLiteral("hy\u00ADphen")};
    QTest::newRow("soft hyphen at a line end") << QStringLiteral("hy\u00AD|phen") << QStringLiteral("hyphen")
                                               << QStringList{QStringLiteral("hy\u00ADphen")};
    QTest::newRow("typographic hyphen at a line end") << QStringLiteral("well\u2010|known") << QStringLiteral("well-known")
                                                      << QStringList{QStringLiteral("well\u2010known")};
    // The counterpart of the broken words: only a hyphen at a line end may be passed over. In the
    // middle of a line it is part of the text and has to be typed.
    QTest::newRow("a hyphen inside a line is kept") << QStringLiteral("well-known") << QStringLiteral("wellknown")
                                                    << QStringList{};
    QTest::newRow("non-breaking space") << QStringLiteral("10\u00A0km away") << QStringLiteral("10 km")
                                        << QStringList{QStringLiteral("10\u00A0km")};
    // The three letters typed all lie in one character on the page, U+FB03, so the hit is that
    // single character. Capitals in the query make no difference.
    QTest::newRow("ffi and ffl ligatures") << QStringLiteral("o\uFB03ce ba\uFB04e") << QStringLiteral("FFI")
                                           << QStringList{QStringLiteral("\uFB03")};
    QTest::newRow("a query inside a ligature") << QStringLiteral("ba\uFB04e") << QStringLiteral("baffle")
                                               << QStringList{QStringLiteral("ba\uFB04e")};
    // Folding works in the other direction too: a ligature in the query matches plain letters on
    // the page.
    QTest::newRow("typed ligature") << QStringLiteral("office") << QStringLiteral("o\uFB03ce")
                                    << QStringList{QStringLiteral("office")};
    QTest::newRow("curly apostrophe") << QStringLiteral("don\u2019t") << QStringLiteral("don't")
                                      << QStringList{QStringLiteral("don\u2019t")};
    // The search goes on after the end of a hit. "aaaa" gives 0 to 1 and 2 to 3, but not 1 to 2.
    QTest::newRow("hits do not overlap") << QStringLiteral("aaaa") << QStringLiteral("aa")
                                         << QStringList{QStringLiteral("aa"), QStringLiteral("aa")};
    // A line end without a hyphen separates words just as a blank does, so this query finds
    // nothing while the next one, with a blank, does.
    QTest::newRow("line end is a blank") << QStringLiteral("end|start") << QStringLiteral("endstart") << QStringList{};
    QTest::newRow("line end matches a blank") << QStringLiteral("end|start") << QStringLiteral("end start")
                                              << QStringList{QStringLiteral("endstart")};
    QTest::newRow("Greek case") << QStringLiteral("ΣΟΦΊΑ") << QStringLiteral("σοφία")
                                << QStringList{QStringLiteral("ΣΟΦΊΑ")};
}

void FindTest::typography()
{
    QFETCH(QString, lines);
    QFETCH(QString, query);
    QFETCH(QStringList, hits);
    TextPage page;
    float baseline = 100;
    for (const QString& line : lines.split(QLatin1Char('|'))) {
        AddLine(page, line.toStdU32String(), baseline);
        baseline += 12;
    }
    TextIndex index;
    // The page is handed over as a copy, as it is needed again for the second index below.
    index.setPage(1, page);
    QStringList found;
    for (const TextHit& h : index.find(query)) {
        QCOMPARE(h.page, 1);
        found.append(Chars(index.page(1), h.first, h.last));
    }
    QCOMPARE(found, hits);
    // The window's index keeps no boxes: the same hits, in less memory.
    TextIndex lean(false);
    lean.setPage(1, page);
    QVERIFY(lean.find(query) == index.find(query));
    // An index made this way holds no characters to look up, so a box for one of its hits has to
    // be worked out from a page obtained elsewhere.
    QVERIFY(lean.page(1).chars.empty());
    QVERIFY(lean.memoryBytes() < index.memoryBytes());
}

// A current of -1 means that no hit has been chosen yet, and the step then starts from the page on
// show. Otherwise it starts from the current hit. The expected index counts from 0, with -1 for no
// hit at all.
void FindTest::steps_data()
{
    QTest::addColumn<QList<int>>("hitPages");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("shownPage");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("wrapped");

    const QList<int> pages{2, 2, 5, 9};
    QTest::newRow("no hits") << QList<int>{} << -1 << 1 << true << -1 << false;
    // Page 3 has no hit, so the first one on a later page is taken: index 2, on page 5. Going back
    // from page 8 leads to the same hit.
    QTest::newRow("first from the shown page") << pages << -1 << 3 << true << 2 << false;
    QTest::newRow("first on the shown page") << pages << -1 << 2 << true << 0 << false;
    // No hit lies on page 10 or after it, so the search starts over at index 0 and says that it
    // wrapped, although no hit was chosen before.
    QTest::newRow("none after the shown page") << pages << -1 << 10 << true << 0 << true;
    QTest::newRow("back from the shown page") << pages << -1 << 8 << false << 2 << false;
    QTest::newRow("none before the shown page") << pages << -1 << 1 << false << 3 << true;
    // From the current hit the step is plain counting: 1 leads to 2, and from the last, 3, it goes
    // on to 0 with the wrap reported.
    QTest::newRow("next") << pages << 1 << 2 << true << 2 << false;
    QTest::newRow("next wraps") << pages << 3 << 10 << true << 0 << true;
    QTest::newRow("previous") << pages << 2 << 5 << false << 1 << false;
    QTest::newRow("previous wraps") << pages << 0 << 2 << false << 3 << true;
    // Even when the step ends on the same hit it counts as a wrap, so the user can be told that
    // there is no other.
    QTest::newRow("one hit wraps to itself") << QList<int>{4} << 0 << 4 << true << 0 << true;
}

void FindTest::steps()
{
    QFETCH(QList<int>, hitPages);
    QFETCH(int, current);
    QFETCH(int, shownPage);
    QFETCH(bool, forward);
    QFETCH(int, index);
    QFETCH(bool, wrapped);
    // Stepping depends on the hits' pages and their order, so the character positions are left at
    // 0.
    std::vector<TextHit> hits;
    for (const int p : hitPages)
        hits.push_back({p, 0, 0});
    const HitStep step = StepHit(hits, current, shownPage, forward);
    QCOMPARE(step.index, index);
    QCOMPARE(step.wrapped, wrapped);
}

void FindTest::boxesPerLine()
{
    TextPage page;
    AddLine(page, U"ab cd", 100);
    AddLine(page, U"ef", 124);
    // c d on the first line, e f on the second: 72 + 18 = 90 .. 102 points, then 72 .. 84.
    const TextHit hit{1, 3, 7};
    const QList<QRect> at72 = HitRects(page, hit, 72);
    QCOMPARE(at72.size(), 2);
    // QRect's second corner is still inside the rectangle. The box from 90 to 102 points therefore
    // ends at pixel 101, and the line end after "d", which would reach to 108, is not part of it.
    QCOMPARE(at72[0], QRect(QPoint(90, 92), QPoint(101, 101)));
    QCOMPARE(at72[1], QRect(QPoint(72, 116), QPoint(83, 125)));
    // Twice the resolution, twice the pixels.
    const QList<QRect> at144 = HitRects(page, hit, 144);
    QCOMPARE(at144[0], QRect(QPoint(180, 184), QPoint(203, 203)));
    // A hit that runs past the page's characters gives no box at all, not a shortened one;
    // CopiedText, in contrast, cuts its spans to the page. A hit that ends before it begins gives
    // nothing either.
    QVERIFY(HitRects(page, TextHit{1, 3, 99}, 72).isEmpty());
    QVERIFY(HitRects(page, TextHit{1, 3, 2}, 72).isEmpty());
}

void FindTest::noSearchableText()
{
    // A document with an error before any text: the run fails and leaves nothing to search.
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/');
    const QString broken = dir + QStringLiteral("broken.ps");
    QVERIFY(WriteFile(broken, "%!PS\nnosuchoperator\nshowpage\n"));
    // A non-empty result is RunText's message about a failure, so here the run is required to
    // fail.
    QVERIFY(!RunText(dir, broken).isEmpty());
    // Pictures only: pages with no text.
    const QString pictures = dir + QStringLiteral("pictures.ps");
    QVERIFY(WriteFile(pictures, "%!PS\nnewpath 100 100 moveto 200 200 lineto stroke showpage\n"
                                "0 0 100 100 rectfill showpage\n"));
    // A folder of its own, so that neither run's files can be taken for the other's.
    const QString picturesDir = dir + QStringLiteral("p/");
    QVERIFY(QDir().mkpath(picturesDir));
    QCOMPARE(RunText(picturesDir, pictures), QString());
    // The failed run and the pages of pure drawing must look alike to the search: loading reports
    // no problem, there is no text, and a query finds nothing.
    for (const QString& d : {dir, picturesDir}) {
        TextIndex index;
        int pages = 0;
        QCOMPARE(LoadText(d, index, pages), QString());
        QVERIFY(!index.anyText());
        QVERIFY(index.find(QStringLiteral("a")).empty());
    }
}

void FindTest::statusTexts_data()
{
    QTest::addColumn<int>("count");
    // The index counts from 0, while the text counts from 1: 2 is shown as "Hit 3". With no hit it
    // is -1.
    QTest::addColumn<int>("hit");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("anyText");
    QTest::addColumn<QString>("text");

    QTest::newRow("hit") << 41 << 2 << false << true << true << true << QStringLiteral("Hit 3 of 41 (page 12)");
    QTest::newRow("so far") << 5 << 0 << false << true << false << true << QStringLiteral("Hit 1 of 5 so far (page 12)");
    QTest::newRow("wrapped forward") << 41 << 0 << true << true << true << true
                                     << QStringLiteral("Hit 1 of 41 (page 12), wrapped to the start");
    QTest::newRow("wrapped back") << 41 << 40 << true << false << true << true
                                  << QStringLiteral("Hit 41 of 41 (page 12), wrapped to the end");
    // Without a hit, two flags choose the wording. Only a finished run that found no text at all
    // may say that the document has none; while pages are still being read, the message speaks of
    // the pages so far.
    QTest::newRow("not found") << 0 << -1 << false << true << true << true
                               << QStringLiteral("\u201Cfox\u201D is not in the document");
    QTest::newRow("not found yet") << 0 << -1 << false << true << false << true
                                   << QStringLiteral("\u201Cfox\u201D is not in the pages read so far");
    QTest::newRow("no text") << 0 << -1 << false << true << true << false
                             << QStringLiteral("This document has no searchable text");
    // Text may still come while the run goes on.
    QTest::newRow("no text yet") << 0 << -1 << false << true << false << false
                                 << QStringLiteral("\u201Cfox\u201D is not in the pages read so far");
}

void FindTest::statusTexts()
{
    QFETCH(int, count);
    QFETCH(int, hit);
    QFETCH(bool, wrapped);
    QFETCH(bool, forward);
    QFETCH(bool, complete);
    QFETCH(bool, anyText);
    QFETCH(QString, text);
    FindReport r;
    // The blanks around the word are there on purpose: the messages must quote the query without
    // them.
    r.query = QStringLiteral(" fox ");
    r.hitCount = count;
    r.hit = hit;
    // The same page for all rows, which is why every expected text with a hit says page 12.
    r.page = 12;
    r.wrapped = wrapped;
    r.forward = forward;
    r.complete = complete;
    r.anyText = anyText;
    QCOMPARE(FindStatusText(r), text);
}

void FindTest::waitingTexts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pagesRead"); // -1: the step does not wait
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<QString>("unavailable");
    QTest::addColumn<QString>("text");

    const QString gone = QStringLiteral("Text search is not available: kelvaro-text died (signal 9)");
    QTest::newRow("nothing read yet") << 0 << 0 << 0 << QString() << "Searching for \u201Cfox\u201D \u2026 reading the text";
    QTest::newRow("page of all") << 0 << 212 << 397 << QString() << "Searching for \u201Cfox\u201D \u2026 page 212 of 397";
    QTest::newRow("count not known yet") << 0 << 212 << 0 << QString() << "Searching for \u201Cfox\u201D \u2026 page 212";
    // Hits so far, stepped past them: still waiting for the rest.
    QTest::newRow("hits before") << 3 << 20 << 0 << QString() << "Searching for \u201Cfox\u201D \u2026 page 20";
    QTest::newRow("no text program") << 0 << -1 << 0 << gone << gone;
    QTest::newRow("hits before the text program died") << 5 << -1 << 0 << gone << "Hit 1 of 5 so far (page 12)";
}

void FindTest::waitingTexts()
{
    QFETCH(int, count);
    QFETCH(int, pagesRead);
    QFETCH(int, pageCount);
    QFETCH(QString, unavailable);
    QFETCH(QString, text);
    FindReport r;
    r.query = QStringLiteral(" fox ");
    r.hitCount = count;
    r.hit = count > 0 ? 0 : -1;
    r.page = 12;
    r.complete = false;
    r.searching = pagesRead >= 0;
    r.pagesRead = pagesRead;
    r.pageCount = pageCount;
    r.unavailable = unavailable;
    QCOMPARE(FindStatusText(r), text);
}

void FindTest::highlightsDrawn()
{
    ScrollBox box;
    box.resize(300, 200);
    box.show();
    Surface* s = box.surface();
    s->fitTo(QSize(200, 150));
    s->canvas().fill(Qt::white);
    const QRect other(10, 10, 30, 12);
    const QRect current(60, 40, 30, 12);
    // The current box is in both lists: the first holds every box, the second those to be drawn
    // more strongly.
    s->setHighlights({other, current}, {current});
    // The surface is painted into an image, so the colours can be compared without reading the
    // screen. The area of 120 by 80 covers both boxes and some bare page.
    const QImage shot = s->grab(QRect(0, 0, 120, 80)).toImage();
    const QColor outside = shot.pixelColor(5, 5);
    const QColor plain = shot.pixelColor(other.center());
    const QColor strong = shot.pixelColor(current.center());
    QCOMPARE(outside, QColor(Qt::white));
    // Translucent boxes tint the page; the current one more.
    QVERIFY(plain != outside && plain.blue() < 255 && plain.red() > 200);
    QVERIFY(strong != plain && strong.blue() < plain.blue());
    // The page shows through: black under a box stays darker than white under it.
    s->canvas().fill(Qt::black);
    s->update();
    const QImage dark = s->grab(QRect(0, 0, 120, 80)).toImage();
    // An opaque box would show the same colour over black as over white; this comparison is what
    // proves it translucent.
    QVERIFY(dark.pixelColor(other.center()).red() < plain.red());
    // Cleared, the page is as it was.
    s->canvas().fill(Qt::white);
    // Leaving out the second list must empty the current boxes too, not keep those of the earlier
    // call.
    s->setHighlights({});
    QVERIFY(s->highlights().isEmpty() && s->currentHighlights().isEmpty());
    QCOMPARE(s->grab(QRect(0, 0, 120, 80)).toImage().pixelColor(current.center()), QColor(Qt::white));
}

// Copying follows rules of its own. Ligatures, hyphens and blanks are made plain as in the search,
// but case and curly quotes stay as printed, and line breaks are kept except where a broken word
// is joined.
void FindTest::copiedText_data()
{
    QTest::addColumn<QStringList>("lines"); // "[" and "]" around what is selected
    QTest::addColumn<QString>("text");

    QTest::newRow("words of a line") << QStringList{"[The quick  brown fox]"} << "The quick brown fox";
    QTest::newRow("line break kept") << QStringList{"[The quick", "brown fox]"} << "The quick\nbrown fox";
    QTest::newRow("hyphenated word joined") << QStringList{"an [extraordi-", "narily long] word"}
                                            << "extraordinarily long";
    QTest::newRow("soft hyphen at a line end joined") << QStringList{"[inter\u00AD", "national]"} << "international";
    QTest::newRow("soft hyphen in a line dropped") << QStringList{"[hy\u00ADphen]"} << "hyphen";
    QTest::newRow("hyphen as a character of its own") << QStringList{"[extra\u2010", "ordinary]"} << "extraordinary";
    QTest::newRow("capitals joined") << QStringList{"[EXTRA-", "ORDINARY]"} << "EXTRAORDINARY";
    // Together with the rows around it this fixes when a hyphen at a line end goes: between small
    // letters, or between capitals as in "EXTRA-ORDINARY". Before a capital that follows a small
    // letter, or after a figure, the hyphen and the break both stay.
    QTest::newRow("hyphen before a capital kept") << QStringList{"[Anglo-", "Saxon]"} << "Anglo-\nSaxon";
    QTest::newRow("hyphen after a figure kept") << QStringList{"[pages 10-", "20]"} << "pages 10-\n20";
    QTest::newRow("dash at a line end kept") << QStringList{"[yes \u2013", "no]"} << "yes \u2013\nno";
    QTest::newRow("hyphen with the next line left out") << QStringList{"[extraordi-]", "narily"} << "extraordi-";
    // The rest of the broken word is not selected, so joining would make "extraordilong". The
    // hyphen is kept and the break stands for what was left out.
    QTest::newRow("next line's first word left out")
        << QStringList{"[an extraordi-]", "narily [long]"} << "an extraordi-\nlong";
    QTest::newRow("a line left out") << QStringList{"[one]", "two", "[three]"} << "one\nthree";
    QTest::newRow("words left out of a line") << QStringList{"[one] two [three]"} << "one three";
    // MarkedPage lists the inner span first, so the spans arrive neither sorted nor apart. Every
    // character must still be copied once and in page order.
    QTest::newRow("spans out of order and overlapping") << QStringList{"[a [b] c]"} << "a b c";
    QTest::newRow("ligatures spelt out") << QStringList{"[\uFB01ne \uFB00 o\uFB03ce \uFB02ow \uFB04 \uFB06]"}
                                         << "fine ff office flow ffl st";
    QTest::newRow("minus and hyphens folded") << QStringList{"[\u221215 \u2011 \uFF0D]"} << "-15 - -";
    QTest::newRow("quotes as typeset") << QStringList{"[\u201Cquoted\u201D it\u2019s \u2018x\u2019]"}
                                       << "\u201Cquoted\u201D it\u2019s \u2018x\u2019";
    QTest::newRow("case kept") << QStringList{"[MixedCase WORDS]"} << "MixedCase WORDS";
    QTest::newRow("blanks of every kind one space") << QStringList{"[a\u00A0\u00A0b\u2003c\u3000d]"} << "a b c d";
    QTest::newRow("zero-width characters dropped") << QStringList{"[zero\u200Bwidth\uFEFF]"} << "zerowidth";
    // The "]" on the second line puts the first line's end inside the selection, so a line break
    // at the end has to go as well as the blanks.
    QTest::newRow("blanks at the ends dropped") << QStringList{"[  padded  ", "]"} << "padded";
    // One character on the page, but two UTF-16 units in the copied string; it must not be split.
    QTest::newRow("beyond the plane of most text") << QStringList{"[\U0001D400x]"} << "\U0001D400x";
    QTest::newRow("nothing but blanks") << QStringList{"[   ]"} << "";
    QTest::newRow("nothing selected") << QStringList{"some words"} << "";
}

void FindTest::copiedText()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    std::vector<TextHit> spans;
    const TextPage page = MarkedPage(lines, spans);
    QCOMPARE(CopiedText(page, spans), text);
    // Spans past the page's ends are cut to it.
    QCOMPARE(CopiedText(page, {{1, -5, -1}, {1, int(page.chars.size()), int(page.chars.size()) + 9}}), QString());
}

void FindTest::wordsBetween_data()
{
    // Two lines of 6-point characters: the first indented by three blanks (from y 92 to 102.2),
    // the second from x = 72 (from y 106).
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("spans"); // words side by side on a line make one

    // In the first line "The" spans x 90 to 108, "quick" 114 to 144, "brown" 150 to 180 and "fox"
    // 186 to 204. In the second, "jumps" spans 72 to 102, "over" 108 to 132 and "it" 138 to 150. A
    // word is taken whole wherever the point falls in it.
    QTest::newRow("a word") << QPointF(120, 97) << QPointF(120, 97) << "quick" << 1;
    // x 146 lies in the blank between 144 and 150, 2 points from "quick" and 4 from "brown".
    QTest::newRow("a point in a blank: the nearer word") << QPointF(146, 97) << QPointF(146, 97) << "quick" << 1;
    QTest::newRow("along a line") << QPointF(120, 97) << QPointF(160, 100) << "quick brown" << 1;
    QTest::newRow("down to the next line") << QPointF(120, 97) << QPointF(110, 110) << "quick brown fox\njumps over"
                                           << 2;
    QTest::newRow("backwards") << QPointF(110, 110) << QPointF(120, 97) << "quick brown fox\njumps over" << 2;
    // The next line starts left of where the drag began: all of it is taken.
    QTest::newRow("from an indented first word") << QPointF(90, 92) << QPointF(150, 116)
                                                 << "The quick brown fox\njumps over it" << 2;
    // Points outside the text count for the nearest word, so a drag from one margin to the other
    // takes both lines to their ends.
    QTest::newRow("margin to margin") << QPointF(10, 97) << QPointF(400, 110) << "The quick brown fox\njumps over it"
                                      << 2;
    // y 104 is 1.8 points below the first line, which ends at 102.2, and 2 above the second, which
    // begins at 106.
    QTest::newRow("between the lines: the nearer") << QPointF(120, 104) << QPointF(120, 104) << "quick" << 1;
}

void FindTest::wordsBetween()
{
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QString, text);
    QFETCH(int, spans);
    TextPage page;
    AddLine(page, U"   The quick brown fox", 100);
    AddLine(page, U"jumps over it", 114);
    // The same with the lines running down the page, as on a page printed turned.
    TextPage down = page;
    // Only the corners change places: a word that ran from x 90 to 108 now runs from y 90 to 108.
    // The order of the characters stays, so a span means the same text on both pages.
    for (TextChar& c : down.chars) {
        std::swap(c.x0, c.y0);
        std::swap(c.x1, c.y1);
    }
    for (const bool turned : {false, true}) {
        const std::vector<TextHit> words = turned ? WordsBetween(down, 7, from.transposed(), to.transposed())
                                                  : WordsBetween(page, 7, from, to);
        QCOMPARE(int(words.size()), spans);
        // The text is taken from the upright page in both turns of the loop, which works because
        // the indices are the same. Comparing it shows that the choice of words does not depend on
        // the direction of the lines.
        QCOMPARE(CopiedText(page, words), text);
        for (const TextHit& w : words)
            QCOMPARE(w.page, 7);
    }
    // The whole page is every character but the blanks at its ends; a page of blanks, nothing.
    QCOMPARE(CopiedText(page, WholePage(page, 1)), QStringLiteral("The quick brown fox\njumps over it"));
    TextPage blank;
    AddLine(blank, U"   ", 100);
    QVERIFY(WholePage(blank, 1).empty());
    // With no word on the page there is no nearest one either, so the result is empty whatever the
    // points.
    QVERIFY(WordsBetween(blank, 1, from, to).empty());
}

// A pixel of the page as shown is a point of the page as written that the page's turn takes
// to that pixel, at any resolution.
void FindTest::pagePointTurnsBack()
{
    const int width = 300, height = 200; // pixels of the page as written, margin not counted
    // Turns of -1 and 5 are here because the count need not lie between 0 and 3; both functions
    // have to read such a count in the same way.
    for (const int turns : {0, 1, 2, 3, -1, 5}) {
        for (const int dpi : {72, 90, 144}) {
            // The page is 300 by 200 as written and 200 by 300 after a quarter turn. With no
            // coordinate above 199, these pixels lie on the page either way.
            for (const QPoint shown : {QPoint(0, 0), QPoint(12, 170), QPoint(199, 199)}) {
                // The point is the middle of the pixel, so cutting off the fraction below finds
                // the same pixel again. At 144 dpi, unturned, pixel 12 gives 12.5 / 2 = 6.25
                // points, and 6.25 * 2 = 12.5 is cut to 12.
                const QPointF p = PagePoint(shown, width, height, turns, dpi);
                const QPoint written(int(p.x() * dpi / 72.0), int(p.y() * dpi / 72.0));
                QCOMPARE(TurnRect(QRect(written, QSize(1, 1)), width, height, turns).topLeft(), shown);
            }
        }
    }
    // A quarter turn clockwise shows the written page's bottom left at the top left.
    QCOMPARE(PagePoint(QPoint(0, 0), width, height, 1, 72), QPointF(0.5, 199.5));
    // A resolution of 0 must give the null point instead of a division by zero.
    QCOMPARE(PagePoint(QPoint(5, 5), width, height, 0, 0), QPointF());
}

void FindTest::hitBroughtIntoView_data()
{
    QTest::addColumn<bool>("bars");
    // An offset of the surface's top left corner from the view's, hence zero or negative: at -1000
    // the view shows the page from pixel 1000 on.
    QTest::addColumn<QPoint>("start"); // where the surface stands first
    QTest::addColumn<QRect>("hit");

    for (const bool bars : {false, true}) {
        const char* mode = bars ? "bars" : "drag";
        QTest::addRow("%s: below and right", mode) << bars << QPoint(0, 0) << QRect(900, 1200, 60, 14);
        QTest::addRow("%s: above and left", mode) << bars << QPoint(-1000, -1500) << QRect(40, 100, 60, 14);
        // With this start the hit stands at 50, 50 in the view. An eighth of a view 400 wide is
        // 50, so it lies just inside the inner area used at the end of the test.
        QTest::addRow("%s: already in view", mode) << bars << QPoint(-100, -100) << QRect(150, 150, 60, 14);
        // The hit is 900 pixels wide and the box 400, so it cannot be shown whole; only its middle
        // is asked for.
        QTest::addRow("%s: wider than the view", mode) << bars << QPoint(0, -800) << QRect(500, 200, 900, 14);
    }
}

void FindTest::hitBroughtIntoView()
{
    QFETCH(bool, bars);
    QFETCH(QPoint, start);
    QFETCH(QRect, hit);
    ScrollBox box;
    box.resize(400, 300);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    if (bars) {
        // With bars the surface is moved through their positions, which are the offset with its
        // sign turned: a start of -1500 is position 1500, within the range of 2300. Without bars
        // it is placed directly.
        box.setRange(Qt::Horizontal, 2300);
        box.setRange(Qt::Vertical, 2300);
        box.setBarVisible(Qt::Horizontal, true);
        box.setBarVisible(Qt::Vertical, true);
        box.setPosition(Qt::Horizontal, -start.x());
        box.setPosition(Qt::Vertical, -start.y());
    } else {
        box.setSurfacePos(start);
    }
    // Makes sure the start was really reached; otherwise the check at the end that nothing moved
    // would compare with the wrong place.
    QCOMPARE(box.surfaceOffset(), start);
    box.centreOn(hit);
    // The part of the box that shows the page, taken after centreOn and in the box's own
    // coordinates. The hit is in page coordinates and has to be shifted by the surface's offset
    // before the two can be compared.
    const QRect view(QPoint(0, 0), QSize(box.visibleExtent(Qt::Horizontal), box.visibleExtent(Qt::Vertical)));
    const QRect shown = hit.translated(box.surfaceOffset());
    if (hit.width() <= view.width())
        QVERIFY2(view.contains(shown), qPrintable(QStringLiteral("%1,%2").arg(shown.x()).arg(shown.y())));
    else // its middle, at least
        QVERIFY(view.contains(shown.center()) && view.intersects(shown));
    if (bars) {
        // The bars follow the surface.
        QCOMPARE(box.position(Qt::Horizontal), -box.surfaceOffset().x());
        QCOMPARE(box.position(Qt::Vertical), -box.surfaceOffset().y());
        QCOMPARE(box.scrollBar(Qt::Vertical)->value(), box.position(Qt::Vertical));
    }
    // The view less an eighth on each side. A hit that already stood in there must leave the
    // surface alone, so stepping between close hits does not make the page jump.
    const QRect wellInside = view.adjusted(view.width() / 8, view.height() / 8, -view.width() / 8, -view.height() / 8);
    if (wellInside.contains(hit.translated(start)))
        QCOMPARE(box.surfaceOffset(), start); // nothing moves when it is well in view
    // Bringing a hit near the page's top or left edge to the middle must not pull that edge into
    // the view.
    QVERIFY(box.surfaceOffset().x() <= 0 && box.surfaceOffset().y() <= 0);
}

// The application object made here is also what RunText needs to find its own folder. The class is
// declared in a source file, so its generated code has to be included after it.
QTEST_MAIN(FindTest)
#include "test_find.moc"
