// A full disk: every file we write is whole or not there, the user is told in plain words, and a
// run that fills the disk lists what it made.
#include "conversion/DocumentCache.h"
#include "conversion/DocumentFile.h"
#include "display/PageLoader.h"
#include "platform/AtomicFile.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

const QString kNoSpace = QStringLiteral("No space left on device");

// Everything in a folder but the filler and the two files a test expects there.
QStringList Strays(const QString& dir, const QStringList& expected)
{
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name != QLatin1String("filler") && !expected.contains(name))
            out << name;
    return out;
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestFullDisk : public QObject, private RunFixture {
    Q_OBJECT
public:
    TestFullDisk() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void atomicWrite_data();
    void atomicWrite();
    void writersOnFullDisk_data();
    void writersOnFullDisk();
    void diskFullWords_data();
    void diskFullWords();
    void ghostscriptFillsTheDisk();

private:
    // Writes the file as the program does; returns the errors it reported.
    QStringList writeAs(const QString& writer, const QString& folder);
    QString fileOf(const QString& writer, const QString& folder) const;

    std::unique_ptr<SmallDisk> disk_;
};

void TestFullDisk::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    keepSettingsAside();
}

void TestFullDisk::init()
{
    startCase();
}

void TestFullDisk::cleanup()
{
    endCase();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_->path());
    // After the window, whose closing clears its pages there.
    disk_.reset();
}

// ---------------------------------------------------------------------------------------------
// The writer on its own, where no full disk is needed

void TestFullDisk::atomicWrite_data()
{
    QTest::addColumn<QString>("setup"); // what stands at the target's place
    QTest::addColumn<bool>("commit");   // false: the file is dropped after its write
    QTest::addColumn<QString>("error"); // empty: the write succeeds

    QTest::newRow("a new file") << "" << true << "";
    QTest::newRow("over an old file, keeping its mode") << "old 0640" << true << "";
    QTest::newRow("dropped before commit") << "old 0640" << false << "";
    QTest::newRow("the folder is missing") << "no folder" << true << "No such file or directory";
    QTest::newRow("a folder in its place") << "folder" << true << "Is a directory";
}

// Whole or not at all, wherever it fails: the old bytes and mode stay, no temporary is left,
// and the failure is in the system's words.
void TestFullDisk::atomicWrite()
{
    QFETCH(QString, setup);
    QFETCH(bool, commit);
    QFETCH(QString, error);

    const QString dir = root_ + QStringLiteral("out/");
    QVERIFY(QDir().mkpath(dir));
    const QString target = (setup == QLatin1String("no folder") ? root_ + QStringLiteral("gone/") : dir) +
                           QStringLiteral("file.txt");
    const QByteArray old("old bytes\n");
    if (setup.startsWith(QLatin1String("old"))) {
        QVERIFY(test::WriteFile(target, old));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    }
    if (setup == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(target));
    const Listing before = ListTree(root_);

    const QByteArray fresh = QByteArray("new bytes\n").repeated(10000);
    {
        AtomicFile f(target);
        bool ok = f.open() && f.write(fresh.left(7)) && f.write(QByteArrayView(fresh).sliced(7));
        if (commit)
            ok = ok && f.commit();
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(f.errorString(), error);
    }
    if (!commit || !error.isEmpty()) {
        QCOMPARE(Differences(before, ListTree(root_)), QString());
        return;
    }
    QCOMPARE(ReadForCompare(target), fresh);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(ModeOf(target), mode_t(setup.isEmpty() ? 0666 & ~mask : 0640));
    QCOMPARE(Strays(dir, {QStringLiteral("file.txt")}), QStringList());
}

// ---------------------------------------------------------------------------------------------
// Every writer on a full disk

QString TestFullDisk::fileOf(const QString& writer, const QString& folder) const
{
    if (writer == QLatin1String("info file"))
        return folder + QLatin1String(kInfoFileName);
    if (writer == QLatin1String("unpacked document"))
        return folder + QStringLiteral("unpacked.ps");
    return QDir::cleanPath(SettingsFileIn(folder));
}

QStringList TestFullDisk::writeAs(const QString& writer, const QString& folder)
{
    ReportRecorder& rec = *rec_;
    if (writer == QLatin1String("info file")) {
        Guarded([&] { RunInfo(4242, Pages(folder, 3)).save(fileOf(writer, folder)); });
    } else if (writer == QLatin1String("unpacked document")) {
        // The gzip'd document lies on another disk; only its unpacked copy meets the full one.
        QTemporaryDir elsewhere;
        const QString source = elsewhere.filePath(QStringLiteral("paper.ps.gz"));
        if (!test::WriteFile(source, GzipBytes(QByteArray(64 * 1024, 'x'))))
            return {QStringLiteral("cannot write the gzip'd document")};
        Guarded([&] { GunzipFile(source, fileOf(writer, folder), qint64(1) << 30); });
    } else {
        // Closing the window writes the settings, as the user does it.
        TForm1 form;
        Guarded([&] { form.FormCreate({}); });
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return {QStringLiteral("the window was never shown")};
        if (!form.close() || form.isVisible())
            rec.errors << QStringLiteral("the window did not close");
    }
    const QStringList errors = rec.errors;
    rec.errors.clear();
    return errors;
}

void TestFullDisk::writersOnFullDisk_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QByteArray>("old"); // what the file held before; null: there was none

    const QByteArray info("#Kelvaro_v0.1\r\n100\r\n85DPI\r\n/old/001.pbm\r\n");
    const QByteArray settings("[General]\nDPI=120\nGSPath=/opt/gs\nWindowWidth=640\nWindowHeight=480\n");
    QTest::newRow("info file over an old one") << "info file" << info;
    QTest::newRow("info file, none before") << "info file" << QByteArray();
    QTest::newRow("unpacked document over an old one") << "unpacked document" << QByteArray("%!PS\nold\n");
    QTest::newRow("unpacked document, none before") << "unpacked document" << QByteArray();
    QTest::newRow("settings file over an old one") << "settings file" << settings;
    QTest::newRow("settings file, none before") << "settings file" << QByteArray();
}

// The old file stays whole, or no file appears; the error names the file and the disk's words;
// no temporary is left behind.
void TestFullDisk::writersOnFullDisk()
{
    QFETCH(QString, writer);
    QFETCH(QByteArray, old);
    disk_ = std::make_unique<SmallDisk>(256 * 1024);
    REQUIRE_DISK(*disk_);

    const QString folder = disk_->path();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    const QString file = fileOf(writer, folder);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    if (!old.isNull())
        QVERIFY(test::WriteFile(file, old));
    QVERIFY(disk_->fill());

    const QStringList errors = writeAs(writer, folder);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("\u201c%1\u201d").arg(file)) && errors[0].contains(kNoSpace),
             qPrintable(errors[0]));
    if (old.isNull())
        QVERIFY2(!QFileInfo::exists(file), qPrintable(ReadForCompare(file)));
    else
        QCOMPARE(ReadForCompare(file), old);
    QCOMPARE(Strays(QFileInfo(file).path(), {QFileInfo(file).fileName()}), QStringList());
}

// ---------------------------------------------------------------------------------------------
// The status bar's words

void TestFullDisk::diskFullWords_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("full");

    const QByteArray gsFull("Error: /ioerror in --showpage--\nOperand stack:\n   1   true\n"
                            "Last OS error: No space left on device\nCurrent file position is 12647\n");
    QTest::newRow("the interpreter says so") << gsFull << qint64(10) * 1024 * 1024 << true;
    QTest::newRow("its words lost, no room left") << QByteArray() << qint64(0) << true;
    QTest::newRow("its words lost, less than a block") << QByteArray("Error: /ioerror in --showpage--\n")
                                                       << kDiskFullBelow - 1 << true;
    QTest::newRow("room enough, another OS error")
        << QByteArray("Error: /undefinedfilename in (x)\nLast OS error: No such file or directory\n")
        << kDiskFullBelow << false;
    QTest::newRow("room unknown, nothing said") << QByteArray("Error: /ioerror in --x--\n") << qint64(-1) << false;
    QTest::newRow("the words in passing only") << QByteArray("%%Title: No space left on device\n")
                                               << kDiskFullBelow * 30 << false;
}

void TestFullDisk::diskFullWords()
{
    QFETCH(QByteArray, output);
    QFETCH(qint64, free);
    QFETCH(bool, full);
    const QString dir = QStringLiteral("/cache/KLV_PBMS/report/");
    const QString said = DiskFullProblem(dir, output, free);
    if (full)
        QCOMPARE(said, QStringLiteral("The disk holding \u201c/cache/KLV_PBMS/report/\u201d is full (%1).").arg(kNoSpace));
    else
        QCOMPARE(said, QString());
}

// ---------------------------------------------------------------------------------------------
// The real interpreter

// Ghostscript runs out of room in the middle of a page: the pages it made are listed, the last
// marked incomplete, the status bar says the disk is full, and the info file that cannot be
// written is reported, never left empty.
void TestFullDisk::ghostscriptFillsTheDisk()
{
    // Pages of 200 x 200 points at 180 dpi: some 31 KB each, so about four fit.
    disk_ = std::make_unique<SmallDisk>(128 * 1024);
    REQUIRE_DISK(*disk_);
    startForm(kGs);
    form_->S.CacheRoot = disk_->path();

    QByteArray ps("%!PS\n<< /PageSize [200 200] >> setpagedevice\n/Helvetica findfont 24 scalefont setfont\n");
    for (int n = 1; n <= 12; ++n)
        ps += "20 100 moveto (Page " + QByteArray::number(n) + ") show showpage\n";
    QVERIFY(open(doc(QStringLiteral("full.ps"), ps)));
    QVERIFY(runToEnd());

    const QString dir = disk_->path() + QStringLiteral("full/");
    const int pages = form_->S.PageCount;
    QVERIFY2(pages >= 2 && pages < 12, qPrintable(QString::number(pages)));
    QCOMPARE(pageList()->count(), pages);
    for (int n = 1; n < pages; ++n)
        QVERIFY2(PageFileComplete(Page(dir, n)), qPrintable(Page(dir, n)));
    QVERIFY(!PageFileComplete(Page(dir, pages)));
    QVERIFY(!QFileInfo::exists(Page(dir, pages + 1)));

    const QString status = form_->StatusText();
    QVERIFY2(status.startsWith(QStringLiteral("The disk holding \u201c%1\u201d is full (%2).").arg(dir, kNoSpace)),
             qPrintable(status));
    QVERIFY2(status.endsWith(QStringLiteral("Page %1 is incomplete: the interpreter stopped while writing it.").arg(pages)),
             qPrintable(status));

    const QString info = dir + QLatin1String(kInfoFileName);
    QCOMPARE(rec_->errors.size(), 1);
    const QString error = rec_->errors.takeFirst();
    QVERIFY2(error.contains(QStringLiteral("\u201c%1\u201d").arg(info)) && error.contains(kNoSpace), qPrintable(error));
    QVERIFY2(!QFileInfo::exists(info), qPrintable(ReadForCompare(info)));
    QCOMPARE(Strays(dir, Pages(dir, pages).replaceInStrings(dir, QString()) << QLatin1String(kOutputFileName)),
             QStringList());
}

QTEST_MAIN(TestFullDisk)
#include "test_fulldisk.moc"
