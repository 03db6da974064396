// Faults around a run: the interpreter killed in the middle of a page or failing at once, and
// places for the pages that cannot be made where they should be.
#include "conversion/DocumentCache.h"
#include "platform/ErrorReport.h"
#include "platform/Process.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "tests/TestSupport.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace kelvaro;

namespace {

constexpr int kWaitMs = 30000;
const QString kConverting = QStringLiteral("Converting PS to PBM....");

bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool Touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Page(const QString& dir, int n)
{
    return dir + QStringLiteral("%1.pbm").arg(n, 3, 10, QLatin1Char('0'));
}

// The picture a page file gives, the slow way: "P4", two numbers between blanks and comments,
// one blank, then each 2 x 2 block counted into one of five greys; bytes the file lacks are
// white. Null when the header cannot be read.
QImage ExpectedPicture(const QString& pageFile, QSize size)
{
    const QByteArray b = ReadAll(pageFile);
    if (!b.startsWith("P4"))
        return {};
    qsizetype pos = 2;
    qint64 dims[2] = {-1, -1};
    for (qint64& d : dims) {
        while (pos < b.size() && (b[pos] == '#' || QChar::isSpace(uchar(b[pos])))) {
            if (b[pos] == '#')
                while (pos < b.size() && b[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        if (pos >= b.size())
            return {};
        d = 0;
        while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9')
            d = d * 10 + (b[pos++] - '0');
    }
    const QByteArray raster = b.mid(pos + 1);
    const qint64 w = dims[0], h = dims[1], rowBytes = (w + 7) / 8;
    static const quint16 greys[5] = {0x0000, 0x4208, 0x8410, 0xC618, 0xFFFF};
    const auto black = [&](qint64 x, qint64 y) {
        const qint64 at = y * rowBytes + x / 8;
        return at < raster.size() && ((uchar(raster[at]) >> (7 - x % 8)) & 1);
    };
    QImage img(size, QImage::Format_RGB16);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint16*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            quint16 v = 0xC618;
            if (x < w / 2 + 4 && y < h / 2 + 4) {
                v = 0xFFFF;
                if (x < 4 * (w / 8) && y < h / 2) {
                    int whites = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            whites += !black(2 * x + dx, 2 * y + dy);
                    v = greys[whites];
                }
            }
            line[x] = v;
        }
    }
    return img;
}

QString Mismatch(const QImage& shown, const QImage& expected)
{
    if (expected.isNull())
        return QStringLiteral("the page file gives no reference");
    if (shown.size() != expected.size() || shown.format() != expected.format())
        return QStringLiteral("the picture's size or format differs");
    for (int y = 0; y < shown.height(); ++y) {
        const auto* a = reinterpret_cast<const quint16*>(shown.constScanLine(y));
        const auto* e = reinterpret_cast<const quint16*>(expected.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if (a[x] != e[x])
                return QStringLiteral("pixel (%1,%2) is %3, not %4")
                    .arg(x).arg(y).arg(a[x], 4, 16, QLatin1Char('0')).arg(e[x], 4, 16, QLatin1Char('0'));
    }
    return {};
}

QString Incomplete(int page)
{
    return QStringLiteral("Page %1 is incomplete: the interpreter stopped while writing it.").arg(page);
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void halfPageNeverShownAsFinal_data();
    void halfPageNeverShownAsFinal();
    void runFailsAtOnce();
    void cacheRootChoice_data();
    void cacheRootChoice();
    void cacheFolderCannotBeMade();

private:
    QString doc(const QString& name, const QByteArray& script)
    {
        const QString path = docs_ + name;
        return test::WriteFile(path, script) ? path : QString();
    }
    bool open(const QString& path)
    {
        bool found = false;
        Guarded([&] { found = form_->OpenByExtension(path); });
        return found;
    }
    void tick() { Guarded([&] { form_->Timer1Timer(); }); }
    bool runToEnd();
    const QImage& picture() const { return std::as_const(*form_->Image1()).picture(); }
    QString shows(const QString& pageFile) const
    {
        return Mismatch(picture(), ExpectedPicture(pageFile, picture().size()));
    }
    QComboBox* pageList() const { return form_->findChild<QComboBox*>(QStringLiteral("ComboBox1")); }
    QToolButton* prev() const { return form_->findChild<QToolButton*>(QStringLiteral("SpeedButton1")); }
    QToolButton* next() const { return form_->findChild<QToolButton*>(QStringLiteral("SpeedButton2")); }
    void choosePage(int index)
    {
        pageList()->setCurrentIndex(index);
        emit pageList()->activated(index);
    }

    QTemporaryDir settings_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString root_, docs_, cache_, gs_;
    std::unique_ptr<test::ReportRecorder> rec_;
    std::unique_ptr<TForm1> form_;
};

void TestFaults::initTestCase()
{
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
}

void TestFaults::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    root_ = dir_->path() + QLatin1Char('/');
    docs_ = root_ + QStringLiteral("docs/");
    cache_ = root_ + QStringLiteral("cache/");
    QVERIFY(QDir().mkpath(docs_));
    QVERIFY(QDir().mkpath(cache_));
    // A copy of the stand-in for every case, so no earlier case's run is taken for this one's.
    gs_ = root_ + QStringLiteral("gs");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_FAKE_GS), gs_));
    QVERIFY(QFile::setPermissions(gs_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    rec_ = std::make_unique<test::ReportRecorder>();
    form_ = std::make_unique<TForm1>();
    form_->Timer1()->stop();
    form_->FormCreate({});
    form_->Timer1()->stop();
    form_->S.CacheRoot = cache_;
    form_->S.InterpreterPath = gs_;
}

void TestFaults::cleanup()
{
    for (const QString& f : QDir(cache_).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        Touch(cache_ + f + QStringLiteral("/go"));
    const bool ended = WaitUntil([&] { return !AnyProcessRunsFrom(gs_); });
    form_.reset();
    const QStringList errors = rec_ ? rec_->errors : QStringList();
    rec_.reset();
    dir_.reset();
    QVERIFY2(ended, "a stand-in was still running at the end of the case");
    QVERIFY2(errors.isEmpty(), qPrintable(QStringLiteral("left unchecked: ") + errors.join(QLatin1Char('\n'))));
}

bool TestFaults::runToEnd()
{
    const bool ended = WaitUntil([&] {
        tick();
        return !form_->S.ConversionPending;
    });
    tick();
    return ended;
}

// ---------------------------------------------------------------------------------------------

void TestFaults::halfPageNeverShownAsFinal_data()
{
    QTest::addColumn<QByteArray>("script"); // stops at a gate with the last page unfinished, then dies
    QTest::addColumn<int>("listed");        // pages listed once the run is over
    QTest::addColumn<int>("reachable");     // the last page one can page to while the run goes on
    QTest::addColumn<bool>("readable");     // the unfinished page has a header to show it by

    QTest::newRow("page 2, half, crash") << QByteArray("size 40 32\npage 2\nhalf\ntouch stuck\nwait go\ncrash\n") << 3
                                         << 2 << true;
    QTest::newRow("the first page half") << QByteArray("size 40 32\nhalf\ntouch stuck\nwait go\ncrash\n") << 1 << 0
                                         << true;
    QTest::newRow("the third page empty") << QByteArray("size 40 32\npage 2\nempty\ntouch stuck\nwait go\ncrash\n")
                                          << 3 << 2 << false;
}

// While the run goes on, the unfinished page is never offered. Once the run has died it is
// listed and can be looked at (the rows it lacks are white), and the status bar says it is
// incomplete, whatever page is on show.
void TestFaults::halfPageNeverShownAsFinal()
{
    QFETCH(QByteArray, script);
    QFETCH(int, listed);
    QFETCH(int, reachable);
    QFETCH(bool, readable);
    const QString dir = cache_ + QStringLiteral("x/");
    const QImage blank = picture().copy();

    QVERIFY(open(doc(QStringLiteral("x.ps"), script)));
    QVERIFY(WaitUntil([&] { return QFileInfo::exists(dir + QStringLiteral("stuck")); }));
    QVERIFY(QFileInfo::exists(Page(dir, listed)));
    tick();
    tick();
    if (reachable == 0) {
        QVERIFY(form_->S.FirstPagePending);
        QVERIFY(picture() == blank);
        QCOMPARE(form_->StatusText(), kConverting);
    } else {
        QVERIFY(!form_->S.FirstPagePending);
        for (int clicks = 0; next()->isEnabled() && clicks < listed; ++clicks)
            next()->click();
        QCOMPARE(form_->S.CurrentPage, reachable);
        QCOMPARE(shows(Page(dir, reachable)), QString());
    }
    tick();
    tick();
    QVERIFY(!next()->isEnabled());
    QVERIFY(form_->S.ConversionPending);

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, listed);
    QCOMPARE(pageList()->count(), listed);
    QCOMPARE(form_->StatusText(), Incomplete(listed));
    if (reachable > 0)
        QCOMPARE(shows(Page(dir, reachable)), QString());

    choosePage(listed - 1);
    if (readable) {
        QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
        QCOMPARE(form_->S.CurrentPage, listed);
        QCOMPARE(shows(Page(dir, listed)), QString());
        // Short indeed: the stand-in's header and fewer than the 32 rows of 5 bytes it promises.
        const QByteArray header("P4\n# Image generated by GPL Ghostscript (device=pbmraw)\n40 32\n");
        QVERIFY(ReadAll(Page(dir, listed)).size() < header.size() + 32 * 5);
    } else {
        QCOMPARE(rec_->errors.size(), 1);
        const QString error = rec_->errors.takeFirst();
        QVERIFY2(error.contains(Page(dir, listed)) && error.contains(QLatin1String("the file is empty")),
                 qPrintable(error));
    }
    QCOMPARE(form_->StatusText(), Incomplete(listed));
    if (listed > 1) {
        choosePage(0);
        QCOMPARE(shows(Page(dir, 1)), QString());
        QCOMPARE(form_->StatusText(), Incomplete(listed));
    }
}

// An interpreter that stops at once with an error: no pages, its words in the status bar and
// behind a click on it, and the next document converts as if nothing had happened.
void TestFaults::runFailsAtOnce()
{
    QVERIFY(open(doc(QStringLiteral("x.ps"), "stderr Error: /undefined in x\nexit 1\n")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 0);
    QCOMPARE(pageList()->count(), 0);
    QVERIFY(pageList()->isEnabled());
    QVERIFY(!prev()->isEnabled());
    QVERIFY(!next()->isEnabled());
    QVERIFY(form_->S.FirstPagePending);
    QCOMPARE(form_->StatusText(),
             QStringLiteral("No pages were produced from \u201cx.ps\u201d. Ghostscript: Error: /undefined in x"));
    form_->ShowInterpreterOutput();
    QCOMPARE(rec_->messages.size(), 1);
    QVERIFY2(rec_->messages.takeFirst().contains(QLatin1String("Error: /undefined in x")), "the output is shown");

    const QString dir = cache_ + QStringLiteral("y/");
    QVERIFY(open(doc(QStringLiteral("y.ps"), "page 2\n")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(form_->StatusText(), QString());
    QCOMPARE(shows(Page(dir, 1)), QString());
    QVERIFY(next()->isEnabled());
}

// ---------------------------------------------------------------------------------------------

void TestFaults::cacheRootChoice_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("chosen"); // "beside", "user" or "temp"
    QTest::addColumn<bool>("made");

    QTest::newRow("nothing there yet") << "" << "beside" << true;
    QTest::newRow("the folder is there") << "folder" << "beside" << true;
    QTest::newRow("a file has its name") << "file" << "user" << true;
    QTest::newRow("the program's folder is gone") << "no program folder" << "user" << true;
    QTest::newRow("no user cache folder is known") << "file, no user folder" << "temp" << true;
    QTest::newRow("neither can be made") << "file, user folder below a file" << "user" << false;
}

// Where the pages go: beside the program when a folder can be had there, else in the user's
// cache. A regular file with the folder's name stops it for anyone, root included.
void TestFaults::cacheRootChoice()
{
    QFETCH(QString, setup);
    QFETCH(QString, chosen);
    QFETCH(bool, made);

    QString exeDir = root_ + QStringLiteral("program/");
    QString user = root_ + QStringLiteral("home/.cache/Nimbrel/Kelvaro");
    const QString temp = root_ + QStringLiteral("tmp");
    QVERIFY(QDir().mkpath(exeDir));
    QVERIFY(QDir().mkpath(temp));
    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(exeDir + QStringLiteral("KLV_PBMS")));
        QVERIFY(test::WriteFile(exeDir + QStringLiteral("KLV_PBMS/001.pbm"), "kept"));
    }
    if (setup.startsWith(QLatin1String("file")))
        QVERIFY(test::WriteFile(exeDir + QStringLiteral("KLV_PBMS"), "a file, not a folder"));
    if (setup == QLatin1String("no program folder"))
        exeDir = root_ + QStringLiteral("gone/");
    if (setup == QLatin1String("file, no user folder"))
        user.clear();
    if (setup == QLatin1String("file, user folder below a file")) {
        QVERIFY(test::WriteFile(root_ + QStringLiteral("plain"), "a file"));
        user = root_ + QStringLiteral("plain/cache");
    }
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    const QString got = ChooseCacheRoot(exeDir, user);
    qputenv("TMPDIR", oldTemp);

    const QString want = chosen == QLatin1String("beside") ? exeDir + QStringLiteral("KLV_PBMS/")
                         : chosen == QLatin1String("user") ? user + QStringLiteral("/KLV_PBMS/")
                                                           : temp + QStringLiteral("/KLV_PBMS/");
    QCOMPARE(got, want);
    QCOMPARE(QFileInfo(got).isDir(), made);
    if (setup.startsWith(QLatin1String("file")))
        QCOMPARE(ReadAll(exeDir + QStringLiteral("KLV_PBMS")), QByteArray("a file, not a folder"));
    if (setup == QLatin1String("folder"))
        QCOMPARE(ReadAll(exeDir + QStringLiteral("KLV_PBMS/001.pbm")), QByteArray("kept"));
    QVERIFY(!QFileInfo::exists(root_ + QStringLiteral("gone")));
}

// When even the document's folder cannot be made, the run does not start and the status bar
// says why, naming the folder; the next document with a usable cache converts as usual.
void TestFaults::cacheFolderCannotBeMade()
{
    QVERIFY(test::WriteFile(root_ + QStringLiteral("afile"), "a file, not a folder"));
    form_->S.CacheRoot = root_ + QStringLiteral("afile/KLV_PBMS/");
    const QString ran = root_ + QStringLiteral("ran");
    QVERIFY(open(doc(QStringLiteral("x.ps"), "touch " + QFile::encodeName(ran) + "\npage\n")));
    const QString status = QStringLiteral("Cannot make the cache folder \u201c%1\u201d for the pages of \u201cx.ps\u201d.")
                               .arg(root_ + QStringLiteral("afile/KLV_PBMS/x/"));
    QCOMPARE(form_->StatusText(), status);
    tick();
    // Had the stand-in started, it would still run (and the run be pending) or have left its mark.
    QVERIFY(!form_->S.ConversionPending);
    QVERIFY(!QFileInfo::exists(ran));
    QCOMPARE(form_->StatusText(), status);
    QCOMPARE(form_->S.PageCount, 0);
    QVERIFY(pageList()->isEnabled());
    QCOMPARE(pageList()->count(), 0);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));

    form_->S.CacheRoot = cache_;
    QVERIFY(open(doc(QStringLiteral("y.ps"), "page 2\n")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(form_->StatusText(), QString());
    QCOMPARE(shows(Page(cache_ + QStringLiteral("y/"), 1)), QString());
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
