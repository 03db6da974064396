// Bad input through the real window: page files, document names and settings that are wrong
// in every way we could think of. Each row checks what the user is told, that the window still
// works afterwards, and that nothing was written outside the document's own cache folder.
#include "conversion/DocumentCache.h"
#include "display/Pbm.h"
#include "platform/ErrorReport.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// The [General] values of a settings file as they stand on disk (not through QSettings, which
// keeps what it wrote in memory): key to text, outer quotes taken off.
QMap<QString, QString> FileValues(const QString& file)
{
    QMap<QString, QString> out;
    bool general = false;
    for (const QByteArray& raw : ReadAll(file).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            general = line == QLatin1String("[General]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!general || eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        out.insert(line.left(eq).trimmed(), value);
    }
    return out;
}

} // namespace

class TestBadInput : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pageFiles_data();
    void pageFiles();
    void pageGoneBeforeClick_data();
    void pageGoneBeforeClick();
    void names_data();
    void names();
    void settings_data();
    void settings();

private:
    void checkUsable();

    QString settings_, gs_, good_;
    SavedEnvironment env_;
    QList<QByteArray> rawNames_; // files whose names Qt cannot give back, removed by their bytes
};

// Each case runs in its own folder: the current folder, the home and XDG folders, the temp
// folder and the settings all point into it, so a stray write would land where we look.
void TestBadInput::init()
{
    startCase();
    settings_ = root_ + QStringLiteral("settings");
    for (const char* d : {"settings", "home/.cache", "home/.config", "home/.local/share", "home/.local/state", "tmp",
                          "bin"})
        QVERIFY(QDir().mkpath(root_ + QLatin1String(d)));

    env_.set("HOME", QFile::encodeName(root_ + QStringLiteral("home")));
    env_.set("XDG_CACHE_HOME", QFile::encodeName(root_ + QStringLiteral("home/.cache")));
    env_.set("XDG_CONFIG_HOME", QFile::encodeName(root_ + QStringLiteral("home/.config")));
    env_.set("XDG_DATA_HOME", QFile::encodeName(root_ + QStringLiteral("home/.local/share")));
    env_.set("XDG_STATE_HOME", QFile::encodeName(root_ + QStringLiteral("home/.local/state")));
    env_.set("TMPDIR", QFile::encodeName(root_ + QStringLiteral("tmp")));
    QVERIFY(QDir::setCurrent(root_));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_);

    gs_ = copyInterpreter(QStringLiteral("bin/gs"));
    QVERIFY(!gs_.isEmpty());
    good_ = root_ + QStringLiteral("good.pbm");
    QVERIFY(test::WriteFile(good_, test::PbmBytes(100, 61, Pattern)));
}

void TestBadInput::cleanup()
{
    const CaseEnd end = stopCase();
    env_.restore();
    for (const QByteArray& raw : std::exchange(rawNames_, {}))
        ::unlink(raw.constData());
    dir_.reset();
    const QString left = leftBehind(end);
    QVERIFY2(left.isEmpty(), qPrintable(left));
    QVERIFY2(end.errors.isEmpty(), qPrintable(QStringLiteral("left unchecked: ") + end.errors.join(QLatin1Char('\n'))));
    QVERIFY2(end.messages.isEmpty(), qPrintable(QStringLiteral("left unchecked: ") + end.messages.join(QLatin1Char('\n'))));
}

// The window still works: a good page dropped on it shows as it must, without a word.
void TestBadInput::checkUsable()
{
    const QStringList errorsBefore = rec_->errors;
    Guarded([&] { form_->WMDropFiles({good_}); });
    QCOMPARE(rec_->errors, errorsBefore);
    QCOMPARE(form_->S.PageWidth, 100);
    QCOMPARE(form_->S.PageHeight, 61);
    QCOMPARE(shows(good_), QString());
}

// ---------------------------------------------------------------------------------------------
// Page files, opened by the open rule as a drop or the command line does

void TestBadInput::pageFiles_data()
{
    QTest::addColumn<QString>("kind");     // how x.pbm is made: "file" from bytes, or what it is
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fault");    // in the error; empty: no error
    QTest::addColumn<int>("width");        // of the page shown; -1: nothing is shown
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("raster"); // what the decoder takes as the raster

    const QByteArray none;
    const QString file = QStringLiteral("file");
    QTest::newRow("empty") << file << QByteArray("") << "the file is empty" << -1 << -1 << none;
    QTest::newRow("P4 alone") << file << QByteArray("P4") << "the header ends before the width" << -1 << -1 << none;
    QTest::newRow("no size") << file << QByteArray("P4\n# a comment and nothing more\n")
                             << "the header ends before the width" << -1 << -1 << none;
    QTest::newRow("no height") << file << QByteArray("P4\n16\n") << "the header ends before the height" << -1 << -1
                               << none;
    QTest::newRow("negative") << file << QByteArray("P4\n-16 16\n\xff\xff") << "the width is negative" << -1 << -1
                              << none;
    QTest::newRow("2^31-1 square") << file << QByteArray("P4\n2147483647 2147483647\n")
                                   << "page size 2147483647 x 2147483647 is too large" << -1 << -1 << none;
    QTest::newRow("2^40 wide") << file << QByteArray("P4\n1099511627776 16\n")
                               << "page size 1099511627776 x 16 is too large" << -1 << -1 << none;
    QTest::newRow("width x height beyond 64 bits")
        << file << QByteArray("P4\n4294967296 4294967296\n") << "page size 4294967296 x 4294967296 is too large" << -1
        << -1 << none;
    QTest::newRow("a number beyond 64 bits") << file << QByteArray("P4\n18446744073709551621 16\n")
                                             << "the width is too large" << -1 << -1 << none;
    QTest::newRow("width not a number") << file << QByteArray("P4\nwide 16\n") << "the width is not a number" << -1
                                        << -1 << none;
    QTest::newRow("height not a number") << file << QByteArray("P4\n16 tall\n") << "the height is not a number"
                                         << -1 << -1 << none;
    QTest::newRow("digits then letters") << file << QByteArray("P4\n16px 16\n") << "the width is not a number" << -1
                                         << -1 << none;
    QTest::newRow("P1") << file << QByteArray("P1\n2 2\n0 1\n1 0\n") << "not a raw PBM file (it starts with \"P1\")"
                        << -1 << -1 << none;
    QTest::newRow("P5") << file << QByteArray("P5\n2 2\n255\n\x01\x02\x03\x04") << "not a raw PBM file (it starts with \"P5\")"
                        << -1 << -1 << none;
    // The decoder's reading: "#" ends the width like a line end, so the page is 1 x 0 and
    // "10\n..." is its (unused) raster. Netpbm reads it the same way.
    QTest::newRow("comment inside a number") << file << QByteArray("P4\n1#c\n0 10\n\xff\xff") << "" << 1 << 0 << none;
    QTest::newRow("zero by zero") << file << QByteArray("P4\n0 0\n") << "" << 0 << 0 << none;
    // The CR is the one blank after the height; the LF is the raster's first byte.
    QTest::newRow("CR LF after the height") << file << QByteArray("P4\n16 2\r\n\xff\x00\xf0\x0f", 13) << "" << 16 << 2
                                            << QByteArray("\n\xff\x00\xf0", 4);
    const QByteArray eight("\x81\x42\x24\x18\x18\x24\x42\x81\xff\x00", 10);
    QTest::newRow("truncated raster") << file << QByteArray("P4\n32 8\n") + eight << "" << 32 << 8 << eight;
    QTest::newRow("trailing garbage") << file << QByteArray("P4\n16 4\n") + eight.left(8) + "and then some text"
                                      << "" << 16 << 4 << eight.left(8);
    QTest::newRow("largest page, no raster") << file << QByteArray("P4\n16000 16000\n") << "" << 16000 << 16000
                                             << none;
    QTest::newRow("folder") << "folder" << none << "" << -1 << -1 << none;
    QTest::newRow("below a regular file") << "below a file" << none << "" << -1 << -1 << none;
    QTest::newRow("named pipe") << "pipe" << none << "" << -1 << -1 << none;
    QTest::newRow("dangling link") << "dangling" << none << "" << -1 << -1 << none;
    // A read that fails (EIO), as on a failing disk: /proc/self/mem at offset 0 gives it, to root too.
    QTest::newRow("read fails") << "read error" << none << "Input/output error" << -1 << -1 << none;
    QTest::newRow("no read permission") << "locked" << test::PbmBytes(64, 64) << "Permission denied" << -1 << -1
                                        << none;
}

void TestBadInput::pageFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fault);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, raster);

    QString page = docs_ + QStringLiteral("x.pbm");
    if (kind == QLatin1String("file") || kind == QLatin1String("locked")) {
        QVERIFY(test::WriteFile(page, bytes));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(page));
    } else if (kind == QLatin1String("below a file")) {
        QVERIFY(test::WriteFile(docs_ + QStringLiteral("afile"), "a file, not a folder"));
        page = docs_ + QStringLiteral("afile/x.pbm");
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(page).constData(), 0600), 0);
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(docs_ + QStringLiteral("nowhere.pbm"), page));
    } else if (kind == QLatin1String("read error")) {
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), page));
    }
    if (kind == QLatin1String("locked"))
        QVERIFY(QFile::setPermissions(page, QFileDevice::WriteOwner));
    const bool missing = width < 0 && fault.isEmpty();

    startForm(gs_);
    checkUsable(); // a page on show, so a failure can be seen to leave it there
    const QImage before = picture().copy();
    const std::size_t capacity = form_->Work.capacityBytes();
    const Listing files = ListTree(root_);

    {
        // Root too is refused a file it may not read.
        const ModesBind modes;
        QVERIFY2(modes.active(), qPrintable(modes.whyNot()));
        Guarded([&] { form_->WMDropFiles({page}); });
    }

    QCOMPARE(Differences(files, ListTree(root_)), QString());
    if (missing) {
        QCOMPARE(rec_->messages, QStringList{Missing(1)});
        rec_->messages.clear();
    } else {
        QCOMPARE(rec_->messages, QStringList());
    }
    if (!fault.isEmpty()) {
        QCOMPARE(rec_->errors.size(), 1);
        const QString error = rec_->errors.takeFirst();
        QVERIFY2(error.contains(QStringLiteral("\u201c%1\u201d").arg(page)), qPrintable(error));
        QVERIFY2(error.contains(fault), qPrintable(error));
    } else {
        QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    }
    if (width < 0) {
        // Nothing was decoded into a bigger buffer, and the page on show stays.
        QVERIFY(picture() == before);
        QCOMPARE(form_->S.PageWidth, 100);
        QCOMPARE(form_->Work.capacityBytes(), capacity);
    } else {
        QCOMPARE(form_->S.PageWidth, width);
        QCOMPARE(form_->S.PageHeight, height);
        QCOMPARE(Mismatch(picture(), ExpectedPicture(width, height, raster, picture().size())), QString());
        QVERIFY(form_->Work.capacityBytes() <= std::size_t(kMaxReducedBytes));
    }
    // A loose page changes nothing of the (absent) document.
    QVERIFY(form_->S.DocPath.isEmpty());
    QCOMPARE(form_->windowTitle(), QStringLiteral("Kelvaro"));
    QVERIFY(!pageList()->isEnabled());
    QVERIFY(!prev()->isEnabled());
    QVERIFY(!next()->isEnabled());
    checkUsable();
}

// A page whose button was enabled is taken away or spoilt before the click.
void TestBadInput::pageGoneBeforeClick_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("nextAfterTick"); // a tick offers the page again: the file is still there

    QTest::newRow("deleted") << "delete" << "No such file or directory" << false;
    QTest::newRow("a folder in its place") << "folder" << "it is a folder" << false;
    QTest::newRow("a named pipe in its place") << "pipe" << "not a regular file" << false;
    QTest::newRow("emptied") << "empty" << "the file is empty" << true;
    QTest::newRow("a P5 file in its place") << "P5" << "not a raw PBM file" << true;
}

void TestBadInput::pageGoneBeforeClick()
{
    QFETCH(QString, change);
    QFETCH(QString, fault);
    QFETCH(bool, nextAfterTick);

    startForm(gs_);
    QVERIFY(test::WriteFile(docs_ + QStringLiteral("x.ps"), "page 3\n"));
    Guarded([&] { form_->WMDropFiles({docs_ + QStringLiteral("x.ps")}); });
    QVERIFY(runToEnd());
    const QString dir = cache_ + QStringLiteral("x/");
    const QString second = dir + QStringLiteral("002.pbm");
    QCOMPARE(form_->S.PageCount, 3);
    QVERIFY(next()->isEnabled());
    QCOMPARE(form_->S.NextPagePath, second);
    const QImage first = picture().copy();
    QCOMPARE(shows(dir + QStringLiteral("001.pbm")), QString());
    const Listing files = ListTree(root_, dir);

    QVERIFY(QFile::remove(second));
    if (change == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(second));
    else if (change == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(second).constData(), 0600), 0);
    else if (change == QLatin1String("empty"))
        QVERIFY(test::WriteFile(second, ""));
    else if (change == QLatin1String("P5"))
        QVERIFY(test::WriteFile(second, "P5\n2 2\n255\n\x01\x02\x03\x04"));

    next()->click();
    QCOMPARE(rec_->errors.size(), 1);
    const QString error = rec_->errors.takeFirst();
    QVERIFY2(error.contains(QStringLiteral("\u201c%1\u201d").arg(second)), qPrintable(error));
    QVERIFY2(error.contains(fault), qPrintable(error));
    QCOMPARE(form_->S.CurrentPage, 1);
    QVERIFY(picture() == first);

    // The next tick sets the buttons by the files as they are now.
    tick();
    QVERIFY(!prev()->isEnabled());
    QCOMPARE(next()->isEnabled(), nextAfterTick);
    QCOMPARE(pageList()->currentIndex(), 0);
    QVERIFY(pageList()->isEnabled());
    // The rest of the document can still be reached through the list.
    pageList()->setCurrentIndex(2);
    emit pageList()->activated(2);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QCOMPARE(form_->S.CurrentPage, 3);
    QCOMPARE(shows(dir + QStringLiteral("003.pbm")), QString());
    QVERIFY(prev()->isEnabled() == nextAfterTick);
    QCOMPARE(Differences(files, ListTree(root_, dir)), QString());
}

// ---------------------------------------------------------------------------------------------
// Document names, through the open rule and the stand-in interpreter

void TestBadInput::names_data()
{
    QTest::addColumn<QByteArray>("name");  // the file's name as bytes on disk
    QTest::addColumn<bool>("relative");    // given by name alone, from its own folder
    QTest::addColumn<int>("length");       // > 0: the whole path is this long, through deep folders
    QTest::addColumn<QString>("folder");   // its cache folder under the root; null: it cannot be found

    QTest::newRow("spaces") << QByteArray("my doc.ps") << false << 0 << "my doc";
    QTest::newRow("double quotes") << QByteArray("say \"hi\".ps") << false << 0 << "say \"hi\"";
    QTest::newRow("newline") << QByteArray("two\nlines.ps") << false << 0 << "two\nlines";
    QTest::newRow("percent") << QByteArray("50%off.ps") << false << 0 << "50%off";
    QTest::newRow("leading dash, relative") << QByteArray("-dNOSAFER.ps") << true << 0 << "-dNOSAFER";
    QTest::newRow("leading at, relative") << QByteArray("@args.ps") << true << 0 << "@args";
    QTest::newRow("leading percent, relative") << QByteArray("%stdin.ps") << true << 0 << "%stdin";
    QTest::newRow("..ps") << QByteArray("..ps") << false << 0 << "_.";
    QTest::newRow("...ps") << QByteArray("...ps") << false << 0 << "_..";
    QTest::newRow("..ps, relative") << QByteArray("..ps") << true << 0 << "_.";
    // No base name at all: a folder like any other, never the cache root itself.
    QTest::newRow(".ps") << QByteArray(".ps") << false << 0 << "_";
    QTest::newRow("300 characters") << QByteArray() << false << 300 << "";
    QTest::newRow("4,000 characters") << QByteArray() << false << 4000 << "";
    // Qt turns the bytes into U+FFFD on the way in and cannot give the name back: the file is
    // reported missing, and nothing runs.
    QTest::newRow("not UTF-8") << QByteArray("bad\xff\xfe name.ps") << false << 0 << QString();
}

void TestBadInput::names()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, relative);
    QFETCH(int, length);
    QFETCH(QString, folder);

    QByteArray dir = QFile::encodeName(docs_);
    if (length > 0) {
        // Folders of 200 characters until what is left fits one name (a name is at most 255 bytes).
        qsizetype need = length - dir.size();
        while (need > 250) {
            const qsizetype part = std::min<qsizetype>(200, need - 60);
            dir += QByteArray(part, 'd') + '/';
            need -= part + 1;
        }
        name = QByteArray(need - 3, 'n') + ".ps";
        folder = QString::fromLatin1(name.left(name.size() - 3));
        QVERIFY(QDir().mkpath(QFile::decodeName(dir)));
        QCOMPARE(dir.size() + name.size(), qsizetype(length));
    }
    const QByteArray raw = dir + name;
    {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY2(fd >= 0, raw.constData());
        const QByteArray script("page 2\n");
        QCOMPARE(::write(fd, script.constData(), script.size()), ssize_t(script.size()));
        ::close(fd);
        rawNames_ << raw;
    }
    if (relative)
        QVERIFY(QDir::setCurrent(QFile::decodeName(dir)));
    const QString given = QFile::decodeName(relative ? name : raw);

    startForm(gs_);
    const QString docDir = folder.isNull() ? QString() : QDir::cleanPath(cache_ + folder) + QLatin1Char('/');
    const Listing files = ListTree(root_, docDir);

    Guarded([&] { form_->WMDropFiles({given}); });

    if (folder.isNull()) {
        QCOMPARE(rec_->messages, QStringList{Missing(1)});
        rec_->messages.clear();
        QVERIFY(form_->S.DocPath.isEmpty());
        QVERIFY(!form_->S.ConversionPending);
        QCOMPARE(Differences(files, ListTree(root_)), QString());
        checkUsable();
        return;
    }
    QCOMPARE(form_->S.DocPath, given);
    QCOMPARE(QDir::cleanPath(form_->S.DocCacheDir) + QLatin1Char('/'), docDir);
    QVERIFY(runToEnd());
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QCOMPARE(rec_->messages, QStringList());
    QCOMPARE(form_->StatusText(), QString());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(form_->windowTitle(), QStringLiteral("Kelvaro  --%1--").arg(QFile::decodeName(name)));
    QCOMPARE(shows(docDir + QStringLiteral("001.pbm")), QString());
    // The text run takes the same name and writes into the same folder.
    QVERIFY(textRunToEnd());
    QVERIFY(form_->Finder()->textComplete());
    QVERIFY(form_->Finder()->index().hasPage(2));
    QCOMPARE(QDir(docDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"001.pbm", "001.txt", "002.pbm", "002.txt", "PBMINFO.TXT", "gs-output.txt", "gs-text-output.txt"}));
    QCOMPARE(Differences(files, ListTree(root_, docDir)), QString());
    QVERIFY(next()->isEnabled());
    next()->click();
    QCOMPARE(shows(docDir + QStringLiteral("002.pbm")), QString());
}

// ---------------------------------------------------------------------------------------------
// Settings

void TestBadInput::settings_data()
{
    QTest::addColumn<QByteArray>("ini");   // the file's bytes; null: a folder stands in its place
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("gs");
    QTest::addColumn<QSize>("outer");      // 0 in a side: the design's size
    QTest::addColumn<QStringList>("warned"); // keys named on stderr; "file": the file itself
    QTest::addColumn<QStringList>("kept");   // "Key=value" lines the user had that must outlive the close
    QTest::addColumn<bool>("closeFails");
    QTest::addColumn<QByteArray>("later");   // written over the file while the window is open; null: nothing

    const QString gs = QStringLiteral("/usr/bin/gs");
    const QSize design(0, 0);
    auto row = [&](const char* name, const QByteArray& body, int dpi, const QString& path, QSize outer,
                   const QStringList& warned, const QStringList& kept = {}) {
        QTest::newRow(name) << QByteArray("[General]\n" + body) << dpi << path << outer << warned << kept << false
                            << QByteArray();
    };
    row("top: a word", "WindowTop=high\nWindowLeft=30\nDPI=120\n", 120, gs, design, {"WindowTop"},
        {"WindowLeft=30", "WindowTop=high"});
    row("top: beyond the range", "WindowTop=1048577\n", 90, gs, design, {"WindowTop"});
    row("top: empty", "WindowTop=\nGSPath=/opt/gs/bin/gs\n", 90, "/opt/gs/bin/gs", design, {"WindowTop"});
    row("left: a fraction", "WindowLeft=12.5\nWindowTop=40\n", 90, gs, design, {"WindowLeft"}, {"WindowTop=40"});
    row("left: below the range", "WindowLeft=-1048577\n", 90, gs, design, {"WindowLeft"});
    row("width: negative", "WindowWidth=-640\nWindowHeight=400\n", 90, gs, QSize(0, 400), {"WindowWidth"});
    row("width: empty", "WindowWidth=\n", 90, gs, design, {"WindowWidth"});
    row("width: 8193", "WindowWidth=8193\nWindowHeight=300\n", 90, gs, QSize(0, 300), {"WindowWidth"});
    // A 64-bit number (2^32 + 600) written as a typed value (type 4, eight bytes): its low 32
    // bits are no width.
    row("width: a 64-bit number", "WindowWidth=@Variant(\\0\\0\\0\\x4\\0\\0\\0\\x1\\0\\0\\x2X)\n", 90, gs, design,
        {"WindowWidth"});
    row("height: a word", "WindowHeight=tall\n", 90, gs, design, {"WindowHeight"});
    row("height: beyond 64 bits", "WindowHeight=99999999999999999999\n", 90, gs, design, {"WindowHeight"});
    row("DPI: 0", "DPI=0\n", 90, gs, design, {"DPI"});
    row("DPI: 601", "DPI=601\n", 90, gs, design, {"DPI"});
    row("DPI: empty", "DPI=\n", 90, gs, design, {"DPI"});
    row("DPI: hexadecimal", "DPI=0x96\n", 90, gs, design, {"DPI"});
    row("DPI: a date", "DPI=@Variant(\\0\\0\\0\\xe\\0%\\x84\\xe2)\n", 90, gs, design, {"DPI"});
    row("DPI: a list", "DPI=90, 120\n", 90, gs, design, {"DPI"});
    row("GSPath: a list", "GSPath=/usr/local/bin/gs, -dNOSAFER\nDPI=120\n", 120, gs, design, {"GSPath"});
    row("GSPath: no value at all", "GSPath=@Invalid()\n", 90, gs, design, {"GSPath"});
    row("every value bad",
        "WindowTop=a\nWindowLeft=b\nWindowWidth=c\nWindowHeight=d\nDPI=e\nGSPath=f, g\n", 90, gs, design,
        {"WindowTop", "WindowLeft", "WindowWidth", "WindowHeight", "DPI", "GSPath"});
    // Lines the reader cannot make sense of: what it can read stands, and closing saves.
    QTest::newRow("a section left open") << QByteArray("[General\nDPI=150\nWindowTop=40\n") << 150 << gs << design
                                         << QStringList{"file"} << QStringList{"WindowTop=40"} << false << QByteArray();
    QByteArray garbage("\n[\xff\xfe\n");
    for (int i = 0; i < 600; ++i)
        garbage.append(char((i * 131 + 7) & 0xff));
    QTest::newRow("binary garbage") << garbage << 90 << gs << design << QStringList{"file"} << QStringList{} << false
                                    << QByteArray();
    QTest::newRow("a folder in its place") << QByteArray() << 90 << gs << design << QStringList{"file"}
                                           << QStringList{} << true << QByteArray();
    // Another program spoils the file while the window is open: closing reads it again (with a
    // format error) and still writes the four values.
    QTest::newRow("garbage written while open") << QByteArray("[General]\nWindowTop=40\nDPI=120\n") << 120 << gs
                                                << design << QStringList{} << QStringList{} << false << garbage;
}

void TestBadInput::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, dpi);
    QFETCH(QString, gs);
    QFETCH(QSize, outer);
    QFETCH(QStringList, warned);
    QFETCH(QStringList, kept);
    QFETCH(bool, closeFails);
    QFETCH(QByteArray, later);

    const QString file = SettingsFileIn(settings_);
    if (ini.isNull())
        QVERIFY(QDir().mkpath(file));
    else
        QVERIFY(WriteSettings(settings_, ini));

    // Start-up must be the first to read the file: QSettings parses a file once a process and
    // reports a format error to that first reader only.
    form_ = std::make_unique<TForm1>();
    const QString printed = StartUpPrinted(*form_);
    QCOMPARE(TForm1::SettingsFile(), file);

    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QCOMPARE(form_->S.Dpi, dpi);
    QCOMPARE(form_->S.InterpreterPath, gs);
    QCOMPARE(form_->OuterSize(), ExpectedOuterSize(*form_, outer));
    QCOMPARE(child<QComboBox>("ComboBox2")->currentText(), QString::number(dpi)); // every row's is listed
    for (const QString& key : warned) {
        const QString named = key == QLatin1String("file") ? file : QStringLiteral("setting %1=").arg(key);
        QVERIFY2(printed.contains(QLatin1String("kelvaro: ")) && printed.contains(named), qPrintable(printed));
    }
    QCOMPARE(printed.count(QLatin1String("kelvaro: ")), warned.size());

    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    checkUsable();
    if (!later.isNull())
        QVERIFY(test::WriteFile(file, later));
    const QSize closing = form_->StoredOuterSize();
    QVERIFY(form_->close());
    QVERIFY(form_->isHidden());
    if (closeFails) {
        QCOMPARE(rec_->errors.size(), 1);
        const QString error = rec_->errors.takeFirst();
        QVERIFY2(error.contains(QStringLiteral("\u201c%1\u201d").arg(file)), qPrintable(error));
        QVERIFY(QFileInfo(file).isDir());
        return;
    }
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    // Read back from the disk: the four values written at close, and what the user had besides.
    const QMap<QString, QString> values = FileValues(file);
    QCOMPARE(values.value(QStringLiteral("WindowWidth")), QString::number(closing.width()));
    QCOMPARE(values.value(QStringLiteral("WindowHeight")), QString::number(closing.height()));
    QCOMPARE(values.value(QStringLiteral("DPI")), QString::number(dpi));
    QCOMPARE(values.value(QStringLiteral("GSPath")), gs);
    for (const QString& line : kept) {
        const QStringList kv = line.split(QLatin1Char('='));
        QCOMPARE(values.value(kv[0]), kv[1]);
    }
}

QTEST_MAIN(TestBadInput)
#include "test_badinput.moc"
