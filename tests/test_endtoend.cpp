// The whole way with the real Ghostscript: a document in, the pages it writes shown as the
// slow reference reduction of those very files says they must look.
#include "display/PageLoader.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

const QString kSample = QStringLiteral(KELVARO_SOURCE_DIR "/examples/sample.ps");

} // namespace

class TestEndToEnd : public QObject, private RunFixture {
    Q_OBJECT
public:
    TestEndToEnd() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void samplePages();
    void resolutionReachesGs_data();
    void resolutionReachesGs();
    void commonPaper_data();
    void commonPaper();
    void notPostScript();
    void missingInterpreter();
    void awkwardNames_data();
    void awkwardNames();

private:
    // Against the slow reference reduction of the file, which must hold all its rows.
    QString shows(const QString& pageFile) const { return RunFixture::shows(pageFile, Rows::All); }
    QStringList pageFiles(const QString& dir) const
    {
        return QDir(dir).entryList({QStringLiteral("*.pbm")}, QDir::Files, QDir::Name);
    }
};

void TestEndToEnd::initTestCase()
{
    keepSettingsAside();
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
    QVERIFY(QFileInfo::exists(kSample));
}

void TestEndToEnd::init()
{
    startCase();
    startForm(kGs);
}

// A run still going is ticked to its end first; then endCase() fails the case if the window's
// closing leaves any interpreter of its own behind.
void TestEndToEnd::cleanup()
{
    if (form_ && form_->S.ConversionPending)
        runToEnd();
    endCase();
}

void TestEndToEnd::samplePages()
{
    QVERIFY(open(kSample));
    const QString dir = cache_ + QStringLiteral("sample/");
    QVERIFY(runToEnd());

    QCOMPARE(pageFiles(dir), (QStringList{"001.pbm", "002.pbm", "003.pbm"}));
    QCOMPARE(form_->S.PageCount, 3);
    QCOMPARE(form_->StatusText(), QString());
    QVERIFY(!form_->S.FirstPagePending);
    const PageFile first = ReadPage(dir + QStringLiteral("001.pbm"));
    QCOMPARE(form_->S.PageWidth, int(first.width));
    QCOMPARE(form_->S.PageHeight, int(first.height));
    QCOMPARE(shows(dir + QStringLiteral("001.pbm")), QString());

    auto* next = form_->findChild<QToolButton*>(QStringLiteral("SpeedButton2"));
    QVERIFY(next->isEnabled());
    next->click();
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(shows(dir + QStringLiteral("002.pbm")), QString());
    QVERIFY(ReadAll(dir + QStringLiteral("002.pbm")) != ReadAll(dir + QStringLiteral("001.pbm")));
}

void TestEndToEnd::resolutionReachesGs_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("text");
    QTest::newRow("choose 150") << false << "150";
    QTest::newRow("type 75") << true << "75";
}

// The width gs writes follows the resolution given: twice the dpi.
void TestEndToEnd::resolutionReachesGs()
{
    QFETCH(bool, typed);
    QFETCH(QString, text);
    const QString dir = cache_ + QStringLiteral("sample/");
    QVERIFY(open(kSample));
    QVERIFY(runToEnd());
    const int width90 = form_->S.PageWidth;
    QVERIFY(width90 > 0);

    auto* box = form_->findChild<QComboBox*>(QStringLiteral("ComboBox2"));
    if (typed) {
        box->lineEdit()->clear();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    } else {
        const int index = box->findText(text);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    const int dpi = text.toInt();
    QCOMPARE(form_->S.Dpi, dpi);
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 3);
    const double want = width90 * (2.0 * dpi) / 180.0;
    QVERIFY2(std::abs(form_->S.PageWidth - want) <= 1.0,
             qPrintable(QStringLiteral("width %1 at %2 dpi, %3 at 90").arg(form_->S.PageWidth).arg(dpi).arg(width90)));
    QCOMPARE(shows(dir + QStringLiteral("001.pbm")), QString());
}

void TestEndToEnd::commonPaper_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("90") << 90;
    QTest::newRow("odd 97") << 97;
    QTest::newRow("150") << 150;
}

// The memory made ready while the first page converts is as wide as a Letter page and as tall
// as an A4 page, exactly as Ghostscript writes them at the resolution in use.
void TestEndToEnd::commonPaper()
{
    QFETCH(int, dpi);
    const QString path = docs_ + QStringLiteral("paper.ps");
    QVERIFY(test::WriteFile(path, "%!PS\n<< /PageSize [595 842] >> setpagedevice showpage\n"
                                  "<< /PageSize [612 792] >> setpagedevice showpage\n"));
    form_->S.Dpi = dpi;
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    WorkBitmap a4, letter;
    ReduceBuffers buffers;
    DecodePageFile(cache_ + QStringLiteral("paper/001.pbm"), a4, buffers);
    DecodePageFile(cache_ + QStringLiteral("paper/002.pbm"), letter, buffers);
    const QSize common = CommonPageSize(dpi);
    QCOMPARE(common, QSize(letter.width(), a4.height()));
    QVERIFY(a4.width() < common.width() && letter.height() < common.height());
}

void TestEndToEnd::notPostScript()
{
    const QString path = docs_ + QStringLiteral("x.ps");
    QVERIFY(test::WriteFile(path, "Dear reader, this letter is plain text.\n"));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 0);
    QCOMPARE(pageFiles(cache_ + QStringLiteral("x/")), QStringList());
    // Ghostscript's own words follow ours, and a click on the status bar shows them all.
    QCOMPARE(form_->StatusText(),
             QStringLiteral("No pages were produced from \u201cx.ps\u201d. Ghostscript: Error: /undefined in Dear"));
    test::ReportRecorder reports;
    form_->ShowOutputBox();
    QCOMPARE(reports.messages.size(), 1);
    QVERIFY(reports.messages[0].contains(QStringLiteral("Unrecoverable error")));
}

void TestEndToEnd::missingInterpreter()
{
    const QString missing = root_ + QStringLiteral("no-gs-here");
    form_->S.InterpreterPath = missing;
    QVERIFY(open(kSample));
    QVERIFY(!form_->S.ConversionPending);
    QCOMPARE(form_->S.PageCount, 0);
    QCOMPARE(form_->StatusText(),
             QStringLiteral("Cannot start the interpreter \u201c%1\u201d: no such program.").arg(missing));
}

void TestEndToEnd::awkwardNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("percent") << "50%off.ps";
    QTest::newRow("leading dash") << "-dash.ps";
}

// Opened by a relative name from the document's folder; pages land in the document's own folder.
void TestEndToEnd::awkwardNames()
{
    QFETCH(QString, name);
    QVERIFY(QFile::copy(kSample, docs_ + name));
    QVERIFY(QDir::setCurrent(docs_));
    QVERIFY(open(name));
    QVERIFY(runToEnd());
    const QString dir = cache_ + QFileInfo(name).completeBaseName() + QLatin1Char('/');
    QCOMPARE(form_->S.DocCacheDir, dir);
    QCOMPARE(pageFiles(dir), (QStringList{"001.pbm", "002.pbm", "003.pbm"}));
    QCOMPARE(form_->S.PageCount, 3);
    QCOMPARE(shows(dir + QStringLiteral("001.pbm")), QString());
    QCOMPARE(QDir(cache_).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QFileInfo(name).completeBaseName()});
    QCOMPARE(pageFiles(docs_), QStringList());
}

QTEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
