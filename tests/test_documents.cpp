// The kinds of document and what is done with them before and after the interpreter: the open
// rule, folder names and arguments per kind, unpacking gzip, telling a PDF, the orientation
// comments, turning the reduced page, zoom steps, and watching the document for rewrites.
#include "conversion/DocumentCache.h"
#include "conversion/DocumentFile.h"
#include "conversion/DocumentWatch.h"
#include "conversion/Interpreter.h"
#include "display/PageLoader.h"
#include "display/Turn.h"
#include "display/Zoom.h"
#include "shell/PathRules.h"
#include "tests/TestSupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// data as one gzip member, made with zlib here so no tool outside the test is needed.
QByteArray Gzip(const QByteArray& data)
{
    return GzipBytes(data);
}

// Text that does not repeat, so its gzip is not much smaller than itself.
QByteArray Document(int lines)
{
    // The result opens with the PostScript header line and closes with showpage, so it can stand
    // in for a real document in the unpacking and orientation tests.
    QByteArray text = "%!PS-Adobe-3.0\n";
    for (int i = 0; i < lines; ++i)
        text += "% line " + QByteArray::number(i) + " " + QByteArray::number(qint64(i) * 2654435761u % 1000003) + "\n";
    return text + "showpage\n";
}

// Runs fn and turns its outcome into text: the message of a std::exception, or an empty string
// when nothing was thrown. An empty result therefore means success. The message is read as UTF-8
// because the tests look for curly quotes in it. An exception of another type is not caught here
// and would leave the test.
QString ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
} // namespace

// QtTest calls the private slots as tests in the order declared. A slot whose name ends in _data
// fills a table, and the slot of the same name without the ending then runs once per row, fetching
// its columns by name with QFETCH. A column's name and type must therefore match in both. Files
// are made in a QTemporaryDir local to the test, so no test depends on what another left behind.
class TestDocuments : public QObject {
    Q_OBJECT
private slots:
    void openRule_data();
    void openRule();
    void cacheFolder_data();
    void cacheFolder();
    void arguments_data();
    void arguments();
    void clearRemovesUnpacked();

    void gunzip_data();
    void gunzip();
    void gunzipFailureKeepsTarget();
    void gunzipSpecialFile();
    void pdfCheck_data();
    void pdfCheck();

    void orientation_data();
    void orientation();
    void orientationOfFile();
    void turn_data();
    void turn();
    void reserveKeepsPage();
    void decodeOverOlderPage_data();
    void decodeOverOlderPage();

    void zoomSteps_data();
    void zoomSteps();
    void fitWidth_data();
    void fitWidth();

    void watchInPlace();
    void watchRenameAndReArm();
    void watchBurstIsOneReport();
    void watchDeleted();
    void watchDeletedAndPutBack();
};

// ---------------------------------------------------------------------------------------------
// Names

void TestDocuments::openRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("doc");
    QTest::addColumn<bool>("gzip");
    // The enums go through the table as int, so a failed comparison prints numbers. Rows marked
    // ignored still need a doc and a gzip value; ps and false are fillers there, as openRule()
    // compares them for documents only.
    const int page = int(OpenKind::Page), document = int(OpenKind::Document), ignored = int(OpenKind::Ignored);
    const int ps = int(DocKind::PostScript), eps = int(DocKind::Eps), pdf = int(DocKind::Pdf);
    QTest::newRow("pbm") << "/a/p.pbm" << page << ps << false;
    QTest::newRow("PBM") << "/a/p.PBM" << page << ps << false;
    // An extension counts when it is all lower case or all upper case. A mixed one such as Pbm,
    // Ps, Eps or Pdf is ignored.
    QTest::newRow("Pbm") << "/a/p.Pbm" << ignored << ps << false;
    QTest::newRow("ps") << "/a/d.ps" << document << ps << false;
    QTest::newRow("PS") << "d.PS" << document << ps << false;
    QTest::newRow("Ps") << "/a/d.Ps" << ignored << ps << false;
    QTest::newRow("eps") << "/a/fig.eps" << document << eps << false;
    QTest::newRow("EPS") << "/a/fig.EPS" << document << eps << false;
    QTest::newRow("Eps") << "/a/fig.Eps" << ignored << ps << false;
    QTest::newRow("pdf") << "/a/d.pdf" << document << pdf << false;
    QTest::newRow("PDF") << "/a/d.PDF" << document << pdf << false;
    QTest::newRow("Pdf") << "/a/d.Pdf" << ignored << ps << false;
    QTest::newRow("ps.gz") << "/a/paper.ps.gz" << document << ps << true;
    QTest::newRow("PS.GZ") << "/a/PAPER.PS.GZ" << document << ps << true;
    // The two parts of a double extension are judged separately: PS with gz passes although their
    // cases differ, while Gz below fails because that part is itself mixed.
    QTest::newRow("PS.gz") << "/a/PAPER.PS.gz" << document << ps << true;
    QTest::newRow("eps.gz") << "/a/fig.eps.gz" << document << eps << true;
    QTest::newRow("EPS.GZ") << "/a/FIG.EPS.GZ" << document << eps << true;
    QTest::newRow("ps.Gz") << "/a/paper.ps.Gz" << ignored << ps << false;
    // Gzip is accepted around PostScript and EPS only. A packed PDF or page is ignored, and so is
    // a bare .gz, whose name does not tell what is inside.
    QTest::newRow("pdf.gz") << "/a/paper.pdf.gz" << ignored << ps << false;
    QTest::newRow("pbm.gz") << "/a/p.pbm.gz" << ignored << ps << false;
    QTest::newRow("gz alone") << "/a/paper.gz" << ignored << ps << false;
    QTest::newRow("tar.gz") << "/a/src.tar.gz" << ignored << ps << false;
    // Just the file name counts. The .ps belongs to the folder, which leaves y.gz with no kind of
    // its own.
    QTest::newRow("ps in folder name") << "/a/x.ps/y.gz" << ignored << ps << false;
    // Nothing needs to stand before the extension. cacheFolder_data() has the same name, to show
    // which folder it gets.
    QTest::newRow("only extension") << "/a/.ps.gz" << document << ps << true;
    QTest::newRow("README") << "/a/README" << ignored << ps << false;
}

void TestDocuments::openRule()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(int, doc);
    QFETCH(bool, gzip);
    const OpenRule rule = OpenRuleOf(path);
    QCOMPARE(int(rule.kind), kind);
    // OpenKindOf() gives the kind alone and must agree with the full rule on every row, ignored
    // ones included.
    QCOMPARE(int(OpenKindOf(path)), kind);
    if (rule.kind == OpenKind::Document) {
        QCOMPARE(int(rule.doc), doc);
        QCOMPARE(rule.gzip, gzip);
        // What the interpreter is told follows from the name it reads: the document itself,
        // or the unpacked copy named for its kind.
        QCOMPARE(int(DocKindOfName(gzip ? QString(UnpackedFileName(rule.doc)) : path)), doc);
    }
}

void TestDocuments::cacheFolder_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("dir");
    QTest::newRow("ps.gz") << "/d/paper.ps.gz" << "/c/paper/";
    QTest::newRow("PS.GZ") << "/d/PAPER.PS.GZ" << "/c/PAPER/";
    // Only the document's extension is cut, here .eps.gz; an earlier dot in the name stays, giving
    // fig.v2.
    QTest::newRow("eps.gz") << "/d/fig.v2.eps.gz" << "/c/fig.v2/";
    QTest::newRow("eps") << "/d/fig.eps" << "/c/fig/";
    QTest::newRow("pdf") << "/d/paper.pdf" << "/c/paper/";
    // The pair .tar.gz is not a document extension, so the last part alone goes and src.tar
    // remains.
    QTest::newRow("tar.gz keeps one part") << "/d/src.tar.gz" << "/c/src.tar/";
    // With .ps.gz cut off nothing is left. An underscore stands in, since an empty name would make
    // the cache root itself the document's folder.
    QTest::newRow("only extension") << "/d/.ps.gz" << "/c/_/";
    // Cutting .ps.gz from ..ps.gz leaves a single dot, which as a folder name means the cache
    // root. The underscore in front makes it an ordinary name; the next row does the same for
    // three dots.
    QTest::newRow("dots") << "/d/..ps.gz" << "/c/_./";
    QTest::newRow("more dots") << "/d/....eps.gz" << "/c/_.../";
}

void TestDocuments::cacheFolder()
{
    QFETCH(QString, doc);
    QFETCH(QString, dir);
    QCOMPARE(DocCacheDirFor("/c/", doc), dir);
    // cleanPath() resolves "." and ".." and drops the closing slash. A folder of "/c/./" would
    // become "/c" and "/c/../" would become "/", and neither starts with "/c/", so this catches
    // any name that does not lead to a folder below the cache root.
    const QString clean = QDir::cleanPath(DocCacheDirFor("/c/", doc));
    QVERIFY(clean.startsWith("/c/"));
}

void TestDocuments::arguments_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QStringList>("args");
    // The tests ask for 90 dpi and the interpreter is told 180, because a page is reduced two to
    // one in both directions before it is shown. %03d is filled in by the interpreter with the
    // page number, giving names such as 001.pbm.
    const QStringList head = {"-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r180", "-sOutputFile=/c/x/%03d.pbm"};
    QTest::newRow("ps") << int(DocKind::PostScript) << "/d/x.ps" << head + QStringList{"-dSAFER", "/d/x.ps"};
    QTest::newRow("eps") << int(DocKind::Eps) << "/d/x.eps"
                         << head + QStringList{"-dEPSCrop", "-dSAFER", "/d/x.eps"};
    QTest::newRow("pdf") << int(DocKind::Pdf) << "/d/x.pdf" << head + QStringList{"-dSAFER", "/d/x.pdf"};
    // A relative name starting with a dash would be read by the interpreter as a switch. The "./"
    // in front keeps it the same file but makes it plainly a path.
    QTest::newRow("eps named like a switch")
        << int(DocKind::Eps) << "-dx.eps" << head + QStringList{"-dEPSCrop", "-dSAFER", "./-dx.eps"};
    // Ghostscript takes a name starting with %pipe% as a command to run rather than a file to
    // open, so this name gets "./" in front as well.
    QTest::newRow("pdf named like a device")
        << int(DocKind::Pdf) << "%pipe%x.pdf" << head + QStringList{"-dSAFER", "./%pipe%x.pdf"};
    QTest::newRow("unpacked figure") << int(DocKind::Eps) << "/c/x/unpacked.eps"
                                     << head + QStringList{"-dEPSCrop", "-dSAFER", "/c/x/unpacked.eps"};
    // The kind comes from the file name, not from the folders above it. The .eps here is a
    // folder's, so -dEPSCrop must not appear.
    QTest::newRow("EPS in folder name") << int(DocKind::PostScript) << "/d/x.eps/doc"
                                        << head + QStringList{"-dSAFER", "/d/x.eps/doc"};
}

void TestDocuments::arguments()
{
    QFETCH(int, kind);
    QFETCH(QString, doc);
    QFETCH(QStringList, args);
    // The whole list is compared, so the order is checked too: the common switches, then -dEPSCrop
    // for a figure, then -dSAFER, and the document last.
    QCOMPARE(InterpreterArguments(90, "/c/x/", doc, DocKind(kind)), args);
    // The name alone gives the same kind.
    QCOMPARE(InterpreterArguments(90, "/c/x/", doc), args);
}

// Clearing a document's cache folder takes both possible unpacked copies and the numbered pages,
// and leaves a file it does not know. Both copies are written here although a document has one
// kind, so neither name can be forgotten.
void TestDocuments::clearRemovesUnpacked()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/";
    QVERIFY(WriteFile(dir + kUnpackedFileName, "%!PS\n"));
    QVERIFY(WriteFile(dir + kUnpackedEpsFileName, "%!PS\n"));
    QVERIFY(WriteFile(PageFileName(dir, 1), PbmBytes(8, 2)));
    QVERIFY(WriteFile(dir + "other.txt", "kept"));
    ClearDocumentCache(dir);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"other.txt"}));
}

// ---------------------------------------------------------------------------------------------
// Unpacking and checking

void TestDocuments::gunzip_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("expected"); // what the target holds; empty with an error
    QTest::addColumn<QString>("error");       // a part of the message; empty when it must unpack
    const QByteArray doc = Document(20000); // about 400 KB: several chunks in and out
    const QByteArray packed = Gzip(doc);
    // One GiB, far above any document in the table, for rows in which the limit must play no part.
    const qint64 big = qint64(1) << 30;
    QTest::newRow("whole") << packed << big << doc << QString();
    // The limit is inclusive: a document of exactly that many bytes unpacks, and the "over the
    // limit" row, with a limit one byte lower, fails.
    QTest::newRow("exactly at the limit") << packed << qint64(doc.size()) << doc << QString();
    // Gzip files may be joined end to end, and the result is the contents joined in the same
    // order. Stopping after the first member would lose the second one's %%EOF line.
    QTest::newRow("two members") << packed + Gzip("%%EOF\n") << big << doc + "%%EOF\n" << QString();
    // Zero padding after the last member is passed over, not taken for a damaged second member.
    QTest::newRow("zeros after the member") << packed + QByteArray(300, '\0') << big << doc << QString();
    // 0x1f is the first of the two bytes that open a gzip member. Alone at the end it does not
    // begin another one, so the document still unpacks without an error.
    QTest::newRow("one stray byte after") << packed + QByteArray(1, '\x1f') << big << doc << QString();
    QTest::newRow("empty document") << Gzip("") << big << QByteArray() << QString();
    QTest::newRow("over the limit") << packed << qint64(doc.size() - 1) << QByteArray()
                                    << QString("unpacks to more than %1 bytes").arg(doc.size() - 1);
    // Three MiB of blanks pack very small, so the limit has to be held against what comes out, not
    // against the size of the file. A limit of 2 << 20 bytes is written as 2 MB in the message,
    // while the row above expects its limit in bytes.
    QTest::newRow("limit in MB") << Gzip(QByteArray(3 << 20, ' ')) << qint64(2 << 20) << QByteArray()
                                 << QString("unpacks to more than 2 MB");
    QTest::newRow("plain PostScript") << doc << big << QByteArray() << QString("is not gzip data");
    QTest::newRow("empty file") << QByteArray() << big << QByteArray() << QString("is not gzip data");
    // The same single byte that is ignored after a whole member is an error when it is all there
    // is.
    QTest::newRow("one byte") << QByteArray(1, '\x1f') << big << QByteArray() << QString("is not gzip data");
    QTest::newRow("cut short") << packed.left(packed.size() / 2) << big << QByteArray() << QString("is cut short");
    // A gzip header's fixed part is ten bytes long. With it in place the file is known to be gzip,
    // so the message must say that it is cut short, not that it is no gzip data.
    QTest::newRow("header only") << packed.left(10) << big << QByteArray() << QString("is cut short");
    QByteArray flipped = packed;
    // The byte changed lies in the middle of the compressed data. What the decoder trips over
    // first depends on the data, so the row asks only for the word corrupt and not for a reason.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
    QTest::newRow("corrupt data") << flipped << big << QByteArray() << QString("is corrupt");
    QByteArray badCrc = packed;
    // A member ends in eight bytes: four of CRC-32, then four of length. The sixth byte from the
    // end is the third of the CRC, so the data itself unpacks in full and just the final check
    // fails. "incorrect data check" is zlib's own wording.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 1);
    QTest::newRow("wrong check") << badCrc << big << QByteArray() << QString("is corrupt: incorrect data check");
    // qCompress() puts a four byte length before a zlib stream. With that removed the stream is
    // valid zlib, but it lacks the gzip header and must be refused.
    QTest::newRow("zlib, not gzip") << qCompress(doc).mid(4) << big << QByteArray() << QString("is not gzip data");
}

void TestDocuments::gunzip()
{
    QFETCH(QByteArray, packed);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    // The blank in the folder name makes sure the path is used and quoted as one piece.
    const QString source = tmp.filePath("in dir/paper.ps.gz");
    QVERIFY(QDir().mkpath(tmp.filePath("in dir")));
    // The target has a folder to itself, apart from the source, so the listing at the end shows
    // just what GunzipFile() left there.
    QVERIFY(QDir().mkpath(tmp.filePath("cache")));
    QVERIFY(WriteFile(source, packed));
    const QString target = tmp.filePath("cache/unpacked.ps");
    const QString got = ErrorOf([&] { GunzipFile(source, target, limit); });
    if (error.isEmpty()) {
        QVERIFY2(got.isEmpty(), qPrintable(got));
        QCOMPARE(ReadForCompare(target), expected);
    } else {
        QVERIFY2(got.contains(error), qPrintable(got));
        // A failure must name the source in curly quotes, whatever its reason, so that the reader
        // knows which document is meant.
        QVERIFY2(got.contains(QString::fromUtf8("\u201c%1\u201d").arg(source)), qPrintable(got));
        QVERIFY(!QFile::exists(target));
    }
    // Nothing half written is left beside the target under any name.
    QCOMPARE(QDir(tmp.filePath("cache")).entryList(QDir::Files | QDir::Hidden),
             error.isEmpty() ? QStringList({"unpacked.ps"}) : QStringList());
}

void TestDocuments::gunzipFailureKeepsTarget()
{
    // A failed unpack never replaces what the folder held, not even partly.
    QTemporaryDir tmp;
    const QString source = tmp.filePath("paper.ps.gz");
    const QString target = tmp.filePath("unpacked.ps");
    const QByteArray packed = Gzip(Document(20000));
    // The 20 bytes cut off are the eight of the trailer and the last twelve of the data. Nearly
    // the whole document unpacks before the fault shows, so output written straight to the target
    // would already have destroyed what was there.
    QVERIFY(WriteFile(source, packed.left(packed.size() - 20)));
    QVERIFY(WriteFile(target, "earlier"));
    QVERIFY(ErrorOf([&] { GunzipFile(source, target, 1 << 30); }).contains("cut short"));
    QCOMPARE(ReadForCompare(target), QByteArray("earlier"));

    // A folder that cannot be written: the message names both files.
    const QString missing = tmp.filePath("no such folder/unpacked.ps");
    // The source is made whole again, so the missing target folder is the one thing that can fail
    // now.
    QVERIFY(WriteFile(source, packed));
    const QString why = ErrorOf([&] { GunzipFile(source, missing, 1 << 30); });
    QVERIFY2(why.contains(source) && why.contains(missing), qPrintable(why));
}

void TestDocuments::gunzipSpecialFile()
{
    // A named pipe with a document's name is refused at once rather than waited on.
    QTemporaryDir tmp;
    const QString fifo = tmp.filePath("pipe.ps.gz");
    // Opening a pipe for reading blocks until something opens it for writing, and nothing here
    // does. Without the check on the file type the test would hang instead of failing.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString why = ErrorOf([&] { GunzipFile(fifo, tmp.filePath("out.ps"), 1 << 30); });
    QVERIFY2(why.contains(fifo) && why.contains("not a regular file"), qPrintable(why));
    // CheckPdf() must refuse the pipe for the same reason, before it tries to read a header from
    // it.
    const QString why2 = ErrorOf([&] { CheckPdf(fifo); });
    QVERIFY2(why2.contains("not a regular file"), qPrintable(why2));
    // A source that does not exist must also give an error that names it.
    const QString gone = tmp.filePath("gone.ps.gz");
    QVERIFY(ErrorOf([&] { GunzipFile(gone, tmp.filePath("out.ps"), 1 << 30); }).contains(gone));
}

void TestDocuments::pdfCheck_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pdf");
    QTest::newRow("header") << QByteArray("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n") << true;
    // The header need not be at the very start, but it must come early: after 500 blanks it is
    // found, after 1100 in the next row it is not.
    QTest::newRow("junk before the header") << QByteArray(500, ' ') + "%PDF-1.4\n" << true;
    QTest::newRow("header too late") << QByteArray(1100, ' ') + "%PDF-1.4\n" << false;
    QTest::newRow("text") << QByteArray("This is not a PDF at all.\n") << false;
    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestDocuments::pdfCheck()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pdf);
    // The rule is checked twice: on the bytes in memory, then through CheckPdf() on a file with
    // the same bytes. The file is named paper.pdf in all rows, so the name cannot decide the
    // answer.
    QCOMPARE(LooksLikePdf(bytes), pdf);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("paper.pdf");
    QVERIFY(WriteFile(path, bytes));
    const QString why = ErrorOf([&] { CheckPdf(path); });
    if (pdf) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        QVERIFY2(why.contains(QString::fromUtf8("\u201c%1\u201d is not a PDF document").arg(path)), qPrintable(why));
    }
}

// ---------------------------------------------------------------------------------------------
// Orientation and turning

void TestDocuments::orientation_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<Orientation>("expected");
    QTest::newRow("landscape") << QByteArray("%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%EndComments\n")
                               << QByteArray() << Orientation::Landscape;
    // Line ends of CR LF must not become part of the value, and the blank after the colon may be
    // missing.
    QTest::newRow("CR LF, no blank") << QByteArray("%!PS-Adobe-3.0\r\n%%Orientation:Landscape\r\n") << QByteArray()
                                     << Orientation::Landscape;
    QTest::newRow("portrait") << QByteArray("%!PS-Adobe-3.0\n%%Orientation: Portrait\n") << QByteArray() << Orientation::Portrait;
    QTest::newRow("nothing said") << QByteArray("%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n") << QByteArray()
                                  << Orientation::Portrait;
    QTest::newRow("after the header") << QByteArray("%!PS\n%%EndComments\n%%Orientation: Landscape\n")
                                      << QByteArray() << Orientation::Portrait;
    // The header ends at the first line that is not a comment, even without %%EndComments. The
    // definition of x ends it here, so the orientation that follows does not speak for the whole
    // document.
    QTest::newRow("an embedded figure's") << QByteArray("%!PS\n/x 1 def\n%%Orientation: Landscape\n")
                                          << QByteArray() << Orientation::Portrait;
    QTest::newRow("page orientation is another comment")
        << QByteArray("%!PS\n%%PageOrientation: Landscape\n") << QByteArray() << Orientation::Portrait;
    // (atend) puts the value off to the trailer, which is looked for in the tail. If the tail
    // gives none either, as in the next row, the answer is portrait.
    QTest::newRow("at end: landscape") << QByteArray("%!PS\n%%Orientation: (atend)\n%%EndComments\n")
                                       << QByteArray("%%Trailer\n%%Orientation: Landscape\n%%EOF\n") << Orientation::Landscape;
    QTest::newRow("at end: nothing") << QByteArray("%!PS\n%%Orientation: (atend)\n") << QByteArray("%%EOF\n")
                                     << Orientation::Portrait;
    // The value is matched by case, so landscape in lower case counts as nothing said.
    QTest::newRow("lower case value") << QByteArray("%!PS\n%%Orientation: landscape\n") << QByteArray() << Orientation::Portrait;
    // dvips turns landscape pages clockwise, unless a paper size special said "landplus90 true".
    const QByteArray dvips = "%!PS-Adobe-2.0\n%%Creator: dvips(k) 2022.1\n%%Orientation: Landscape\n"
                             "%%EndComments\n/landplus90{false}def\n";
    // Three things together give seascape: dvips as the creator, the landscape comment, and
    // @landscape used in the body. The rows below change one at a time: landplus90 set to true or
    // no @landscape gives plain landscape, and no orientation comment gives portrait.
    QTest::newRow("dvips") << dvips + "TeXDict begin @landscape end\n" << QByteArray() << Orientation::Seascape;
    QTest::newRow("dvips, turned the other way")
        << dvips + "TeXDict begin /landplus90 true store @landscape end\n" << QByteArray() << Orientation::Landscape;
    QTest::newRow("dvips, its comment alone") << dvips << QByteArray() << Orientation::Landscape;
    QTest::newRow("dvips, portrait") << QByteArray("%!PS\n%%Creator: dvips\n%%EndComments\n@landscape\n")
                                     << QByteArray() << Orientation::Portrait;
}

void TestDocuments::orientation()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(Orientation, expected);
    QCOMPARE(OrientationFromComments(head, tail), expected);
}

void TestDocuments::orientationOfFile()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("long.ps");
    // The trailer lies beyond the first 64 KiB, and the header's value is deferred to it.
    QByteArray text = "%!PS-Adobe-3.0\n%%Orientation: (atend)\n%%EndComments\n" + Document(10000);
    // Guards the test itself: if Document() ever gave shorter text, the trailer could fall within
    // the first part read and the case would prove nothing.
    QVERIFY(text.size() > 128 * 1024);
    QVERIFY(WriteFile(path, text + "%%Trailer\n%%Orientation: Landscape\n%%EOF\n"));
    QCOMPARE(int(DocumentOrientation(path)), int(Orientation::Landscape));
    QVERIFY(WriteFile(path, text + "%%Trailer\n%%EOF\n"));
    QCOMPARE(int(DocumentOrientation(path)), int(Orientation::Portrait));
    // A file that cannot be read gives portrait rather than an error, so the caller needs no
    // handling of its own.
    QCOMPARE(int(DocumentOrientation(tmp.filePath("missing.ps"))), int(Orientation::Portrait));
}

void TestDocuments::turn_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("portrait page") << 160 << 220;
    // A page of 77 by 45 reduces to 38 by 22, the odd column and row being dropped, and a page of
    // 2 by 2 to a single pixel.
    QTest::newRow("odd sides") << 77 << 45;
    QTest::newRow("beyond a tile") << 300 << 270;
    QTest::newRow("one block") << 2 << 2;
}

void TestDocuments::turn()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("001.pbm");
    QVERIFY(WriteFile(path, PbmBytes(width, height, Pattern)));
    WorkBitmap work, turned;
    ReduceBuffers buffers;
    DecodePageFile(path, work, buffers);
    // The reduction unturned, its white margin cut off, is turned by Qt as the reference.
    const QImage page = work.image().copy(0, 0, work.width() - 4, work.height() - 4);
    // The range goes one past both ends of 0 to 3 on purpose: -1 must equal three turns clockwise,
    // and 4 must give the page back unturned.
    for (int turns = -1; turns <= 4; ++turns) {
        TurnPage(work, turned, turns);
        const QImage expectedPage = page.transformed(QTransform().rotate(90 * turns));
        // The margin of four stays at the right and the bottom after the turn; it is not turned
        // along. A page of 160 by 220 reduces to 80 by 110, so one quarter turn gives a bitmap of
        // 114 by 84.
        QCOMPARE(turned.width(), expectedPage.width() + 4);
        QCOMPARE(turned.height(), expectedPage.height() + 4);
        QImage expected(turned.width(), turned.height(), QImage::Format_RGB16);
        expected.fill(QColor(Qt::white));
        // Copied row by row because a QImage may pad its rows, and the two images differ in width.
        // RGB16 has two bytes to a pixel, hence the factor of 2.
        for (int y = 0; y < expectedPage.height(); ++y)
            std::memcpy(expected.scanLine(y), expectedPage.constScanLine(y), std::size_t(expectedPage.width()) * 2);
        const QString diff = Mismatch(turned.image(), expected);
        QVERIFY2(diff.isEmpty(), qPrintable(QString("%1 quarter turns: %2").arg(turns).arg(diff)));
        // A box on the page (a find hit) goes where Qt's turn takes its pixels.
        const QRect box(page.width() / 5, page.height() / 3, qMax(1, page.width() / 3), qMax(1, page.height() / 4));
        // The expected box is found without any formula: it is painted black on a white page,
        // turned by Qt, and the black pixels are gathered again. On a page of 80 by 110 the box is
        // 26 by 27 at (16, 36), and one clockwise turn takes it to 27 by 26 at (47, 16), 47 being
        // 110 - 36 - 27.
        QImage marked(page.size(), QImage::Format_RGB32);
        marked.fill(Qt::white);
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                marked.setPixel(x, y, 0xFF000000);
        const QImage markedTurned = marked.transformed(QTransform().rotate(90 * turns));
        // Starts as a null rectangle, which joined with another yields that other one, so the
        // first black pixel sets the box and the rest widen it.
        QRect expectedBox;
        for (int y = 0; y < markedTurned.height(); ++y)
            for (int x = 0; x < markedTurned.width(); ++x)
                if (markedTurned.pixel(x, y) == 0xFF000000)
                    expectedBox |= QRect(x, y, 1, 1);
        // The width and height passed are those of the page before the turn and without the
        // margin. The bitmap's own size would shift the box by four pixels.
        QCOMPARE(TurnRect(box, page.width(), page.height(), turns), expectedBox);
        // Only the five greys: the turn copies, it never blends.
        for (int y = 0; y < turned.height(); ++y)
            for (int x = 0; x < turned.width(); ++x) {
                const std::uint16_t v = turned.row(y)[x];
                QVERIFY(std::find(std::begin(kGreys), std::end(kGreys), v) != std::end(kGreys));
            }
    }
}

// Memory made ready for a larger page leaves the page in the bitmap as it was.
void TestDocuments::reserveKeepsPage()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("001.pbm");
    QVERIFY(WriteFile(path, PbmBytes(160, 220, Pattern)));
    WorkBitmap work;
    ReduceBuffers buffers;
    DecodePageFile(path, work, buffers);
    // copy() takes the pixels out of the bitmap, so the comparison below does not rest on memory
    // that reserve() may replace.
    const QImage before = work.image().copy();
    work.reserve(2000, 3000);
    QVERIFY(work.capacityBytes() >= std::size_t(2000 * 3000 * 2));
    // Reserving changes the capacity, not the size: the bitmap is still 160 / 2 + 4 by 220 / 2 +
    // 4, or 84 by 114.
    QCOMPARE(work.width(), 84);
    QCOMPARE(work.height(), 114);
    QCOMPARE(Mismatch(work.image(), before), QString());
}

// A page decoded where a page full of ink was keeps none of it: outside what its rows give is paper.
void TestDocuments::decodeOverOlderPage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rasterBytes"); // -1: the whole raster
    QTest::addColumn<bool>("dark");
    QTest::newRow("same size") << 200 << 260 << -1 << false;
    // A row of 150 pixels takes 19 bytes, of which 18 are full. Those give 72 shown columns, and
    // the six pixels in the last byte are left as paper.
    QTest::newRow("narrower, a partial last byte") << 150 << 260 << -1 << false;
    QTest::newRow("shorter, an odd last row") << 200 << 101 << -1 << false;
    // 25 bytes to a row and 140 rows: the file stops after 70 of the 130 row pairs, and everything
    // below must be paper.
    QTest::newRow("file ends mid-page") << 200 << 260 << 25 * 140 << false;
    // 67 bytes are three rows of 20 and seven bytes of a fourth. The second row pair is still
    // shown, with its lower row white from pixel 56 on.
    QTest::newRow("file ends inside a row") << 160 << 220 << 20 * 3 + 7 << false;
    QTest::newRow("no raster at all") << 160 << 220 << 0 << false;
    // 91 rows of 19 bytes, an odd number: the last pair shown has its upper row in the file and
    // its lower row missing, which counts as white.
    QTest::newRow("dark, file ends mid-page") << 150 << 220 << 19 * 91 << true;
}

void TestDocuments::decodeOverOlderPage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rasterBytes);
    QFETCH(bool, dark);
    const Tone tone = dark ? Tone::Dark : Tone::Plain;
    QTemporaryDir tmp;
    const QString ink = tmp.filePath("ink.pbm"), page = tmp.filePath("page.pbm");
    // The older page is all ink and larger than any page in the table, so whatever the second
    // decode fails to overwrite shows up as ink.
    QVERIFY(WriteFile(ink, PbmBytes(220, 280, [](int, int) { return true; })));
    const QByteArray whole = PbmBytes(width, height, Pattern);
    const int rowBytes = (width + 7) / 8;
    // The length of the PBM header is what remains once the raster is taken off, so the file can
    // be cut at an exact raster byte.
    const qsizetype header = whole.size() - qsizetype(rowBytes) * height;
    const qsizetype raster = rasterBytes < 0 ? qsizetype(rowBytes) * height : rasterBytes;
    QVERIFY(WriteFile(page, whole.left(header + raster)));

    WorkBitmap work;
    ReduceBuffers buffers;
    DecodePageFile(ink, work, buffers, tone);
    // Makes sure the first decode really left ink behind; GreyOf(tone, 0) is the shade for no
    // white pixels out of four. Without this the test could pass on an empty bitmap.
    QCOMPARE(work.row(0)[0], GreyOf(tone, 0));
    // The same bitmap and buffers are used again on purpose, since what they still hold is the
    // subject of the test.
    DecodePageFile(page, work, buffers, tone);
    QCOMPARE(work.width(), width / 2 + 4);
    QCOMPARE(work.height(), height / 2 + 4);

    // Per pixel: a row pair shows when its upper row has a byte in the file; bits past the end
    // are white; the partial last byte and the odd last row are not shown.
    const auto inkAt = [&](int x, int y) {
        return qsizetype(y) * rowBytes + x / 8 < raster && Pattern(x, y);
    };
    // Each full byte has eight pixels and gives four shown columns; the partial last byte gives
    // none.
    const int shownColumns = 4 * (width / 8);
    QString diff;
    for (int y = 0; y < work.height() && diff.isEmpty(); ++y) {
        // A pair begins at raster byte 2 * y * rowBytes. The odd last row makes no pair, so 101
        // rows show 50.
        const bool rowShown = y < height / 2 && qsizetype(2 * y) * rowBytes < raster;
        for (int x = 0; x < work.width(); ++x) {
            // Starts with four white pixels and takes one off for each inked one. Outside the
            // shown part it stays at four, so the margin and the missing rows are checked as paper
            // by the same comparison.
            int white = 4;
            if (rowShown && x < shownColumns)
                white -= int(inkAt(2 * x, 2 * y)) + int(inkAt(2 * x + 1, 2 * y)) + int(inkAt(2 * x, 2 * y + 1)) +
                         int(inkAt(2 * x + 1, 2 * y + 1));
            if (work.row(y)[x] != GreyOf(tone, white)) {
                diff = QString("pixel %1,%2 is %3, not %4").arg(x).arg(y).arg(work.row(y)[x], 0, 16).arg(GreyOf(tone, white), 0, 16);
                break;
            }
        }
    }
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// ---------------------------------------------------------------------------------------------
// Zoom

void TestDocuments::zoomSteps_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");
    QTest::newRow("90") << 90 << 100 << 80;
    // At either end of the list the step gives back the value it was given, and never wraps round.
    QTest::newRow("top of the list") << 150 << 150 << 120;
    QTest::newRow("bottom of the list") << 40 << 50 << 40;
    QTest::newRow("typed between items") << 95 << 100 << 90;
    // A value above the list steps down to its highest item, but stepping up must not bring it
    // down to 150. The row below is the mirror of it.
    QTest::newRow("typed above the list") << 600 << 600 << 150;
    QTest::newRow("typed below the list") << 10 << 40 << 10;
}

void TestDocuments::zoomSteps()
{
    QFETCH(int, dpi);
    QFETCH(int, next);
    QFETCH(int, previous);
    const QList<int> list = {40, 50, 60, 70, 80, 90, 100, 120, 150};
    QCOMPARE(NextResolution(list, dpi), next);
    QCOMPARE(PreviousResolution(list, dpi), previous);
    // With no list to choose from the resolution stays as it is.
    QCOMPARE(NextResolution({}, dpi), dpi);
}

void TestDocuments::fitWidth_data()
{
    QTest::addColumn<qint64>("fileWidth");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("fit");
    // US letter (8.5 in) at 90 dpi is 1530 pixels wide in its file, shown 765 wide.
    QTest::newRow("letter into 629") << qint64(1530) << 90 << 629 << 74;
    // The same letter page interpreted at 150 dpi: 2550 file pixels are shown 1275 wide, again 8.5
    // inches. The fit must be the same 74, as it depends on the paper and not on the resolution in
    // use.
    QTest::newRow("letter from 150") << qint64(2550) << 150 << 629 << 74;
    QTest::newRow("letter into 765") << qint64(1530) << 90 << 765 << 90;
    // 764 / 8.5 is 89.9, and the result is rounded down, because 90 would make the page one pixel
    // wider than the area.
    QTest::newRow("one short of 90") << qint64(1530) << 90 << 764 << 89;
    // The fit stays within 10 and 600. This area would give over 11000 dpi and the next one 2.
    QTest::newRow("wide area, clamped") << qint64(1530) << 90 << 100000 << 600;
    QTest::newRow("narrow area, clamped") << qint64(1530) << 90 << 20 << 10;
    // Without a page there is no width to divide by, and the current resolution comes back.
    QTest::newRow("no page") << qint64(0) << 90 << 629 << 90;
}

void TestDocuments::fitWidth()
{
    QFETCH(qint64, fileWidth);
    QFETCH(int, dpi);
    QFETCH(int, area);
    QFETCH(int, fit);
    QCOMPARE(FitWidthResolution(fileWidth, dpi, area), fit);
}

// ---------------------------------------------------------------------------------------------
// Watching the document

namespace {
// The settle time handed to the watches, in milliseconds. Two tests need several changes to fall
// within it; they check whether that happened and try again if the machine was too slow.
constexpr int kSettleMs = 200;

// Adds to the file in place, so it stays the same file to the watch. It is closed on return, which
// writes out what is buffered before the caller begins to wait for a report.
bool Append(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

// How an editor or TeX puts a new version in place: written elsewhere, then renamed over it.
bool ReplaceByRename(const QString& path, const QByteArray& bytes)
{
    const QString temp = path + ".tmp";
    // POSIX rename() replaces an existing file in one step, which QFile::rename() refuses to do.
    // The temporary file lies in the same folder, so both names are on one file system, as
    // rename() requires.
    return WriteFile(temp, bytes) && ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}
} // namespace

void TestDocuments::watchInPlace()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("doc.ps");
    QVERIFY(WriteFile(path, "%!PS\n"));
    DocumentWatch watch(nullptr, kSettleMs);
    // The spies are attached before the watch starts, so no report can come before they count.
    QSignalSpy changed(&watch, &DocumentWatch::changed), deleted(&watch, &DocumentWatch::deleted);
    watch.watch(path);
    QVERIFY(Append(path, "showpage\n"));
    // Waiting for the first report keeps the next write out of the same settle time; otherwise the
    // two could be joined into one report.
    QVERIFY(WaitUntil([&] { return changed.count() == 1; }));
    // Once more, the same size as before, written in place.
    QVERIFY(WriteFile(path, "%!PS\nshowpage\r"));
    // Both versions are 14 bytes long, so their size alone could not give away this second change.
    QVERIFY(WaitUntil([&] { return changed.count() == 2; }));
    QCOMPARE(deleted.count(), 0);
}

void TestDocuments::watchRenameAndReArm()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("doc.ps");
    QVERIFY(WriteFile(path, "%!PS\n"));
    DocumentWatch watch(nullptr, kSettleMs);
    QSignalSpy changed(&watch, &DocumentWatch::changed), deleted(&watch, &DocumentWatch::deleted);
    watch.watch(path);
    QVERIFY(ReplaceByRename(path, "%!PS\n% second\n"));
    QVERIFY(WaitUntil([&] { return changed.count() == 1; }));
    // The watch follows the new file: a write into it in place is heard too.
    QVERIFY(Append(path, "% third\n"));
    QVERIFY(WaitUntil([&] { return changed.count() == 2; }));
    // A second rename shows that the watch moves on to the new file each time, not just once.
    QVERIFY(ReplaceByRename(path, "%!PS\n% fourth\n"));
    QVERIFY(WaitUntil([&] { return changed.count() == 3; }));
    // For a moment the old file is gone in each replacement by rename, and that must not be told
    // as a deletion.
    QCOMPARE(deleted.count(), 0);
}

void TestDocuments::watchBurstIsOneReport()
{
    // A burst the machine held up is made again, on a watch of its own.
    for (QDeadlineTimer giveUp(kWaitMs);;) {
        // The folder, the watch and the spies are new for each attempt, so a late report from an
        // abandoned one cannot be counted in the next.
        QTemporaryDir tmp;
        const QString path = tmp.filePath("doc.ps");
        QVERIFY(WriteFile(path, "%!PS\n"));
        DocumentWatch watch(nullptr, kSettleMs);
        QSignalSpy changed(&watch, &DocumentWatch::changed), deleted(&watch, &DocumentWatch::deleted);
        watch.watch(path);
        // Written piece by piece, in place and by renames over it.
        const BurstEnd burst = WriteBurst(
            watch, kSettleMs,
            [&](int n) {
                // Every third piece, n = 2, 5, 8 and so on, replaces the file by rename and the
                // others append to it, so the burst also crosses the moments when the watch has to
                // move to a new file.
                return n % 3 == 2 ? ReplaceByRename(path, "%!PS\n" + QByteArray(n, 'x')) : Append(path, "% more\n");
            },
            [&] { return changed.count() + deleted.count() == 0 ? QString() : QStringLiteral("the watch reported"); });
        // A failure ends the test, while a held burst only means that the pieces came too far
        // apart to prove anything. That case is tried again until the time for all attempts is
        // used up.
        QVERIFY2(burst.failure.isEmpty(), qPrintable(burst.failure));
        if (burst.held) {
            QVERIFY2(!giveUp.hasExpired(),
                     qPrintable("the machine never let the pieces of a burst come within the settle time: " + burst.heldHow));
            continue;
        }
        QVERIFY(WaitUntil([&] { return changed.count() >= 1; }));
        // The deletion's report comes a settle time after it, so any second report of the burst
        // would have come before it.
        QVERIFY(QFile::remove(path));
        QVERIFY(WaitUntil([&] { return deleted.count() == 1; }));
        // Checked only now, after the deletion was reported: right after the first report a second
        // one might still have been on its way.
        QCOMPARE(changed.count(), 1);
        return;
    }
}

void TestDocuments::watchDeleted()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("doc.ps");
    QVERIFY(WriteFile(path, "%!PS\n"));
    DocumentWatch watch(nullptr, kSettleMs);
    QSignalSpy changed(&watch, &DocumentWatch::changed), deleted(&watch, &DocumentWatch::deleted);
    watch.watch(path);
    QVERIFY(QFile::remove(path));
    QVERIFY(WaitUntil([&] { return deleted.count() == 1; }));
    // A deletion is told by its own signal and must not come as a change as well.
    QCOMPARE(changed.count(), 0);
    // Written again after the deletion: a new version to show.
    QVERIFY(WriteFile(path, "%!PS\n% back\n"));
    // The watch goes on after reporting the deletion, and it follows the path: the file heard here
    // is a new one under the old name.
    QVERIFY(WaitUntil([&] { return changed.count() == 1; }));
    watch.stop();
    QVERIFY(Append(path, "x"));
}

// Deleted, the deletion heard, and put back before the settle time, unchanged: no deletion to
// report, and a new file all the same.
void TestDocuments::watchDeletedAndPutBack()
{
    // An attempt the machine held up past the settle time is made again, on a watch of its own.
    for (QDeadlineTimer giveUp(kWaitMs);;) {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("doc.ps");
        const QByteArray bytes = "%!PS\n% back\n";
        QVERIFY(WriteFile(path, bytes));
        // Written an hour ago, so the copy put back differs by its time even where the clock of
        // the file system is coarse.
        QFile file(path);
        // Setting the time needs an open file. ReadWrite leaves the contents alone, where
        // WriteOnly would empty the file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        // Closed before the watch starts, so nothing done in preparation can be taken for a
        // change.
        file.close();
        DocumentWatch watch(nullptr, kSettleMs);
        QSignalSpy changed(&watch, &DocumentWatch::changed), deleted(&watch, &DocumentWatch::deleted);
        const WatchReports heard(watch);
        watch.watch(path);
        QElapsedTimer clock;
        // Started before the file is removed, so the time measured is never shorter than the gap
        // between removal and return.
        clock.start();
        // The count is taken before the removal, so that heardSince() looks for something heard
        // because of it.
        const int seen = heard.count();
        QVERIFY(QFile::remove(path));
        // The file may go back only after the watch has heard of the deletion. Put back sooner, it
        // could pass for a plain rewrite and the case would go untested.
        QVERIFY(heard.heardSince(seen));
        QVERIFY(WriteFile(path, bytes));
        // Past the settle time a deletion may rightly have been reported, so the attempt says
        // nothing about the case and is dropped.
        if (clock.elapsed() >= kSettleMs) {
            QVERIFY2(!giveUp.hasExpired(), "the machine never let a file be put back within the settle time");
            continue;
        }
        QVERIFY(WaitUntil([&] { return changed.count() == 1; }));
        QCOMPARE(deleted.count(), 0);
        return;
    }
}

// The guiless main makes a QCoreApplication, so the tests run without a display. QImage needs no
// more than that, and the event loop the watch's signals depend on is there.
QTEST_GUILESS_MAIN(TestDocuments)
#include "test_documents.moc"
