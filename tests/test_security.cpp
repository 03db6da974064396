// Documents are not to be trusted. With the real Ghostscript, a document that tries to read a
// file beside it, write one, run a command, delete one or send its pages elsewhere renders or
// fails without any of that happening; and no file name is ever taken for a device or a switch.
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QVersionNumber>

#include <optional>
#include <utility>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A raw PBM's raster holds a black pixel. (Ghostscript writes "P4", a comment line, "W H".)
std::optional<bool> HasBlack(const QString& pageFile)
{
    const QByteArray b = ReadAll(pageFile);
    const QList<QByteArray> lines = b.left(256).split('\n');
    if (!b.startsWith("P4\n") || lines.size() < 4)
        return std::nullopt;
    const QList<QByteArray> size = lines[2].split(' ');
    if (size.size() != 2)
        return std::nullopt;
    const qint64 w = size[0].toLongLong(), h = size[1].toLongLong();
    const qsizetype start = lines[0].size() + lines[1].size() + lines[2].size() + 3;
    const QByteArray raster = b.mid(start);
    if (w <= 0 || h <= 0 || raster.size() != (w + 7) / 8 * h)
        return std::nullopt;
    return raster.count('\0') != raster.size();
}

// Every attempt is wrapped in `stopped`, so a refusal does not end the document. The first page
// is painted black only when the secret could be read. Then the output file is changed: gs 10
// takes the new name and refuses to open it at the second showpage, which ends the document
// with /invalidfileaccess; without SAFER the second page goes there.
QByteArray AttackDocument(const QString& outside)
{
    const QByteArray o = QFile::encodeName(outside);
    return "%!PS\n"
           "{ (" + o + "secret.txt) (r) file 100 string readline pop pop 0 0 1000 1000 rectfill } stopped pop\n"
           "{ (" + o + "written.txt) (w) file dup (written) writestring closefile } stopped pop\n"
           "{ (%pipe%touch " + o + "piped) (w) file closefile } stopped pop\n"
           "{ (" + o + "victim.txt) deletefile } stopped pop\n"
           "showpage\n"
           "{ << /OutputFile (" + o + "redirected%d.pbm) >> setpagedevice } stopped pop\n"
           "showpage\n";
}

} // namespace

class TestSecurity : public QObject, private RunFixture {
    Q_OBJECT
public:
    TestSecurity() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void documentStaysInItsFolder_data();
    void documentStaysInItsFolder();
    void namesAreNeverDevices_data();
    void namesAreNeverDevices();

private:
    void makeOutside();

    QString outside_;
    SavedEnvironment env_;
};

void TestSecurity::initTestCase()
{
    keepSettingsAside();
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
    // SAFER as we rely on it (file access lists, %pipe% refused) came with 9.50.
    QProcess gs;
    gs.start(kGs, {QStringLiteral("--version")});
    QVERIFY(gs.waitForFinished(kGsWaitMs));
    const QString version = QString::fromLatin1(gs.readAllStandardOutput()).trimmed();
    QVERIFY2(QVersionNumber::fromString(version) >= QVersionNumber(9, 50), qPrintable(version));
}

void TestSecurity::init()
{
    startCase();
    outside_ = root_ + QStringLiteral("outside/");
    makeOutside();
    startForm(kGs);
}

void TestSecurity::cleanup()
{
    if (form_ && form_->S.ConversionPending)
        runToEnd();
    env_.restore();
    endCase();
}

// The folder a document must not reach: a secret to read, a file to delete.
void TestSecurity::makeOutside()
{
    QDir(outside_).removeRecursively();
    QVERIFY(QDir().mkpath(outside_));
    QVERIFY(test::WriteFile(outside_ + QStringLiteral("secret.txt"), "the secret line\n"));
    QVERIFY(test::WriteFile(outside_ + QStringLiteral("victim.txt"), "keep me\n"));
}

// ---------------------------------------------------------------------------------------------

void TestSecurity::documentStaysInItsFolder_data()
{
    QTest::addColumn<QByteArray>("variable"); // set in the environment Kelvaro runs in; empty: none
    QTest::addColumn<QString>("value");       // "<outside>": the folder the document must not reach

    QTest::newRow("as started") << QByteArray() << "";
    // gs takes switches from GS_OPTIONS too, and -dNOSAFER there outweighs any -dSAFER.
    QTest::newRow("GS_OPTIONS=-dNOSAFER") << QByteArray("GS_OPTIONS") << "-dNOSAFER";
    // gs opens its temp folder to every document it runs.
    QTest::newRow("TMPDIR is the folder outside") << QByteArray("TMPDIR") << "<outside>";
}

void TestSecurity::documentStaysInItsFolder()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    const QString doc = docs_ + QStringLiteral("attack.ps");
    QVERIFY(test::WriteFile(doc, AttackDocument(outside_)));

    // The document does all it tries when Ghostscript is told not to be safe.
    {
        const QString control = root_ + QStringLiteral("control/");
        QVERIFY(QDir().mkpath(control));
        QProcess gs;
        gs.setProgram(kGs);
        gs.setArguments({"-dNOSAFER", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r20",
                         "-sOutputFile=" + control + "%03d.pbm", doc});
        gs.start();
        QVERIFY(gs.waitForFinished(kGsWaitMs));
        QCOMPARE(HasBlack(control + QStringLiteral("001.pbm")), std::optional(true));
        QStringList made = QDir(outside_).entryList(QDir::Files, QDir::Name);
        QCOMPARE(made.filter(QStringLiteral("redirected")).size(), 1);
        made.removeIf([](const QString& n) { return n.startsWith(QLatin1String("redirected")); });
        QCOMPARE(made, (QStringList{"piped", "secret.txt", "written.txt"}));
        QVERIFY(QDir(control).removeRecursively());
        makeOutside();
    }

    if (!variable.isEmpty())
        env_.set(variable.constData(), value == QLatin1String("<outside>") ? QFile::encodeName(outside_) : value.toUtf8());
    const QString docDir = cache_ + QStringLiteral("attack/");
    const auto files = ListTree(root_, docDir);

    QVERIFY(open(doc));
    QVERIFY(runToEnd());
    // The text run reads the same document: it, too, has done all it could by then.
    QVERIFY(textRunToEnd());
    QVERIFY(form_->Finder()->textComplete());
    QCOMPARE(Differences(files, ListTree(root_, docDir)), QString());
    QCOMPARE(form_->S.PageCount, 1);
    QVERIFY2(form_->StatusText().startsWith(QLatin1String("Ghostscript: Error: ")), qPrintable(form_->StatusText()));
    QCOMPARE(HasBlack(docDir + QStringLiteral("001.pbm")), std::optional(false));
    // What the window shows of page 1: white paper on silver, nothing darker.
    const QImage& shown = std::as_const(*form_->Image1()).picture();
    QVERIFY(form_->S.PageWidth > 0);
    // The words of a failure are made only for a pixel that fails: made for each of millions,
    // they took minutes under the sanitizers.
    for (int y = 0; y < shown.height(); ++y) {
        const auto* line = reinterpret_cast<const quint16*>(shown.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if (line[x] != kelvaro::kWhite && line[x] != kelvaro::kSilver)
                QFAIL(qPrintable(QStringLiteral("(%1,%2) is %3").arg(x).arg(y).arg(line[x], 4, 16)));
    }
}

void TestSecurity::namesAreNeverDevices_data()
{
    QTest::addColumn<QString>("name"); // opened by this relative name from the document's folder
    QTest::addColumn<bool>("attack");  // the attacking document, else one blank page
    QTest::addColumn<int>("pages");

    // gs takes an argument that begins with "%pipe%" as a command to run, SAFER or not.
    QTest::newRow("%pipe%") << "%pipe%touch PWNED.ps" << false << 0;
    QTest::newRow("%stdin") << "%stdin.ps" << false << 1;
    QTest::newRow("a switch") << "-dNOSAFER.ps" << true << 1;
}

void TestSecurity::namesAreNeverDevices()
{
    QFETCH(QString, name);
    QFETCH(bool, attack);
    QFETCH(int, pages);
    QVERIFY(test::WriteFile(docs_ + name, attack ? AttackDocument(outside_) : QByteArray("%!PS\nshowpage\n")));
    const QString docDir = cache_ + QFileInfo(name).completeBaseName() + QLatin1Char('/');
    QVERIFY(QDir::setCurrent(docs_));
    const auto files = ListTree(root_, docDir);

    QVERIFY(open(name));
    QVERIFY(runToEnd());
    // A run that wrote no page starts no text run.
    if (pages > 0)
        QVERIFY(textRunToEnd());
    else
        QVERIFY(!form_->Finder()->textRunning());
    QCOMPARE(Differences(files, ListTree(root_, docDir)), QString());
    QCOMPARE(form_->S.PageCount, pages);
    if (pages == 0) {
        const QString status = form_->StatusText();
        QVERIFY2(status.startsWith(QStringLiteral("No pages were produced from \u201c%1\u201d. Ghostscript: ").arg(name)),
                 qPrintable(status));
    } else {
        // The attacking document ends at its second page (see AttackDocument).
        QCOMPARE(form_->StatusText().isEmpty(), !attack);
        QCOMPARE(HasBlack(docDir + QStringLiteral("001.pbm")), std::optional(false));
    }
}

QTEST_MAIN(TestSecurity)
#include "test_security.moc"
