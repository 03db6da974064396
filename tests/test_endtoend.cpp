// The whole way with the real Ghostscript: a document in, the pages it writes shown as the
// slow reference reduction of those very files says they must look.
#include "platform/ErrorReport.h"
#include "platform/Process.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <utility>

using namespace kelvaro;

namespace {

constexpr int kWaitMs = 60000;
const QString kGs = QStringLiteral("/usr/bin/gs");
const QString kSample = QStringLiteral(KELVARO_SOURCE_DIR "/examples/sample.ps");

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct PageFile {
    qint64 width = 0;
    qint64 height = 0;
    QByteArray bytes;
    qsizetype raster = 0; // where the first row starts
};

// Reads a raw PBM the plain way: "P4", width and height between blanks and # comments, one blank.
PageFile ReadPage(const QString& path)
{
    PageFile p;
    p.bytes = ReadAll(path);
    const QByteArray& b = p.bytes;
    if (!b.startsWith("P4"))
        return {};
    qsizetype pos = 2;
    for (qint64* d : {&p.width, &p.height}) {
        while (pos < b.size() && (b[pos] == '#' || QChar::isSpace(uchar(b[pos])))) {
            if (b[pos] == '#')
                while (pos < b.size() && b[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9')
            *d = *d * 10 + (b[pos++] - '0');
    }
    p.raster = pos + 1;
    return p;
}

// Compares the shown picture with the page file, pixel by pixel: each 2 x 2 block's white
// pixels counted into one of five greys over the top-left (W/8*4) x (H/2), white to half the
// page plus four, silver beyond. Empty when they agree; else the first difference.
QString Mismatch(const QImage& shown, const QString& pageFile)
{
    const PageFile p = ReadPage(pageFile);
    if (p.width <= 0 || p.height <= 0)
        return QStringLiteral("%1 is not a page file").arg(pageFile);
    const qint64 rowBytes = (p.width + 7) / 8;
    if (p.bytes.size() < p.raster + rowBytes * p.height)
        return QStringLiteral("%1 is short").arg(pageFile);
    if (shown.format() != QImage::Format_RGB16)
        return QStringLiteral("the picture is not RGB 5-6-5");
    static const quint16 greys[5] = {0x0000, 0x4208, 0x8410, 0xC618, 0xFFFF};
    auto black = [&](qint64 x, qint64 y) {
        return (uchar(p.bytes[p.raster + y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
    };
    for (int y = 0; y < shown.height(); ++y) {
        const auto* line = reinterpret_cast<const quint16*>(shown.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            quint16 want = 0xC618;
            if (x < 4 * (p.width / 8) && y < p.height / 2) {
                int whites = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        whites += !black(2 * x + dx, 2 * y + dy);
                want = greys[whites];
            } else if (x < p.width / 2 + 4 && y < p.height / 2 + 4) {
                want = 0xFFFF;
            }
            if (line[x] != want)
                return QStringLiteral("pixel (%1,%2) is %3, not %4")
                    .arg(x).arg(y).arg(line[x], 4, 16, QLatin1Char('0')).arg(want, 4, 16, QLatin1Char('0'));
        }
    }
    return {};
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void samplePages();
    void resolutionReachesGs_data();
    void resolutionReachesGs();
    void notPostScript();
    void missingInterpreter();
    void awkwardNames_data();
    void awkwardNames();

private:
    bool open(const QString& path)
    {
        bool found = false;
        Guarded([&] { found = form_->OpenByExtension(path); });
        return found;
    }
    void tick() { Guarded([&] { form_->Timer1Timer(); }); }
    bool runToEnd();
    QString shows(const QString& pageFile) const { return Mismatch(std::as_const(*form_->Image1()).picture(), pageFile); }
    QStringList pageFiles(const QString& dir) const
    {
        return QDir(dir).entryList({QStringLiteral("*.pbm")}, QDir::Files, QDir::Name);
    }

    QTemporaryDir settings_;
    QString startDir_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<test::ReportRecorder> rec_;
    std::unique_ptr<TForm1> form_;
    QString docs_, cache_;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
    QVERIFY(QFileInfo::exists(kSample));
    startDir_ = QDir::currentPath();
}

void TestEndToEnd::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    docs_ = dir_->path() + QStringLiteral("/docs/");
    cache_ = dir_->path() + QStringLiteral("/cache/");
    QVERIFY(QDir().mkpath(docs_));
    QVERIFY(QDir().mkpath(cache_));
    rec_ = std::make_unique<test::ReportRecorder>();
    form_ = std::make_unique<TForm1>();
    form_->Timer1()->stop();
    form_->FormCreate({});
    form_->Timer1()->stop();
    form_->S.CacheRoot = cache_;
    form_->S.InterpreterPath = kGs;
}

void TestEndToEnd::cleanup()
{
    if (form_ && form_->S.ConversionPending)
        runToEnd();
    form_.reset();
    const QStringList errors = rec_ ? rec_->errors : QStringList();
    rec_.reset();
    QDir::setCurrent(startDir_);
    dir_.reset();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

// Ticks until the end is seen (the end test looks at any process running from gs), then once
// more so pages written just before the end are offered.
bool TestEndToEnd::runToEnd()
{
    QDeadlineTimer deadline(kWaitMs);
    while (form_->S.ConversionPending && !deadline.hasExpired()) {
        tick();
        if (form_->S.ConversionPending)
            QTest::qWait(20);
    }
    tick();
    return !form_->S.ConversionPending;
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
    form_->ShowInterpreterOutput();
    QCOMPARE(reports.messages.size(), 1);
    QVERIFY(reports.messages[0].contains(QStringLiteral("Unrecoverable error")));
}

void TestEndToEnd::missingInterpreter()
{
    const QString missing = dir_->path() + QStringLiteral("/no-gs-here");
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
