// Kelvaro as separate programs: two of them on documents of one base name, the end of the
// program by a signal, and a document opened again at its own resolution. Each runs a copy of
// the executable, so its pages go beside that copy.
#include "conversion/DocumentCache.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// A page of the given size in points, with one line of text.
QByteArray Document(int width, int height, int pages)
{
    QByteArray ps = "%!PS\n<< /PageSize [" + QByteArray::number(width) + " " + QByteArray::number(height) +
                    "] >> setpagedevice\n/Times-Roman findfont 12 scalefont setfont\n";
    for (int i = 1; i <= pages; ++i)
        ps += "36 36 moveto (Page " + QByteArray::number(i) + ") show showpage\n";
    return ps;
}
} // namespace

class TestProcesses : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sameBaseNameInTwoPrograms();
    void endedFromOutside_data();
    void endedFromOutside();
    void windowLibraryMissing_data();
    void windowLibraryMissing();
    void comesBackAtItsResolution();

private:
    // Starts the copy of kelvaro with the files; stdout is read for its timings.
    std::unique_ptr<QProcess> start(const QStringList& files);
    bool waitForLine(QProcess& p, const QByteArray& start);
    QString cacheDir(const QString& folder) const { return tmp_->path() + QStringLiteral("/bin/KLV_PBMS/") + folder + QLatin1Char('/'); }

    std::unique_ptr<QTemporaryDir> tmp_;
    QString exe_;
};

void TestProcesses::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(tmp_->path() + QStringLiteral("/bin")));
    exe_ = tmp_->path() + QStringLiteral("/bin/kelvaro");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), exe_));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY),
                        tmp_->path() + QStringLiteral("/bin/") + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
}

void TestProcesses::cleanup()
{
    tmp_.reset();
}

std::unique_ptr<QProcess> TestProcesses::start(const QStringList& files)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_->path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_->path() + QStringLiteral("/cache"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(exe_, QStringList{QStringLiteral("--timings"), QStringLiteral("--")} + files);
    return p;
}

bool TestProcesses::waitForLine(QProcess& p, const QByteArray& start)
{
    bool found = false;
    WaitUntil([&] {
        while (!found && p.canReadLine())
            found = p.readLine().startsWith(start);
        return found || p.state() == QProcess::NotRunning;
    }, kGsWaitMs);
    return found;
}

// Two programs, two documents named manual.ps: each pages into a folder of its own, and closing
// one leaves the other's pages.
void TestProcesses::sameBaseNameInTwoPrograms()
{
    QVERIFY(QDir().mkpath(tmp_->path() + QStringLiteral("/a")));
    QVERIFY(QDir().mkpath(tmp_->path() + QStringLiteral("/b")));
    const QString a = tmp_->path() + QStringLiteral("/a/manual.ps");
    const QString b = tmp_->path() + QStringLiteral("/b/manual.ps");
    QVERIFY(WriteFile(a, Document(144, 72, 1)));  // 2 x 1 inch: 360 x 180 pixels at 180 dpi
    QVERIFY(WriteFile(b, Document(72, 144, 2)));  // 1 x 2 inch, two pages

    auto first = start({a});
    QVERIFY(waitForLine(*first, "timing list_filled"));
    auto second = start({b});
    QVERIFY(waitForLine(*second, "timing list_filled"));

    const QString mine = cacheDir(QStringLiteral("manual")), theirs = cacheDir(QStringLiteral("manual~2"));
    QCOMPARE(ReadPage(Page(mine, 1)).width, 360);
    QVERIFY(!QFileInfo::exists(Page(mine, 2)));
    QCOMPARE(ReadPage(Page(theirs, 1)).width, 180);
    QCOMPARE(ReadPage(Page(theirs, 2)).width, 180);
    QVERIFY(ReadAll(theirs + QStringLiteral("PBMINFO.TXT")).contains(Page(theirs, 2).toUtf8()));

    // Closing the second takes its own folder and nothing of the first's.
    ::kill(pid_t(second->processId()), SIGTERM);
    QVERIFY(second->waitForFinished(kGsWaitMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(theirs));
    QCOMPARE(ReadPage(Page(mine, 1)).width, 360);
    QVERIFY(QFileInfo::exists(mine + QStringLiteral("PBMINFO.TXT")));

    ::kill(pid_t(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(kGsWaitMs));
    QVERIFY(!QFileInfo::exists(Page(mine, 1)));
}

void TestProcesses::endedFromOutside_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM closes as the close box does") << int(SIGTERM);
    QTest::newRow("SIGHUP closes as the close box does") << int(SIGHUP);
    QTest::newRow("SIGKILL still ends the interpreter") << int(SIGKILL);
}

// The interpreter never outlives the program, however it ends.
void TestProcesses::endedFromOutside()
{
    QFETCH(int, signal);
    const QString gs = tmp_->path() + QStringLiteral("/stand-in-gs");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_FAKE_GS), gs));
    QVERIFY(WriteSettings(tmp_->path() + QStringLiteral("/config"), "[General]\nGSPath=" + gs.toUtf8() + "\nDPI=60\n"));
    const QString doc = tmp_->path() + QStringLiteral("/long.ps");
    QVERIFY(WriteFile(doc, "page 2\ntouch written\nwait never\n"));
    auto p = start({doc});
    QVERIFY(waitForLine(*p, "timing open")); // the window is there to close
    const QString dir = cacheDir(QStringLiteral("long"));
    QVERIFY(WaitForFile(dir + QStringLiteral("written")));
    QVERIFY(AnyProcessRunsFrom(gs));

    ::kill(pid_t(p->processId()), signal);
    QVERIFY(p->waitForFinished(kWaitMs));
    QVERIFY(WaitUntil([&] { return !AnyProcessRunsFrom(gs); }));
    if (signal == SIGKILL)
        return; // nothing of ours ran to clear the folder
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo::exists(Page(dir, 1)));
    // The settings were written as at any close.
    QVERIFY(ReadAll(SettingsFileIn(tmp_->path() + QStringLiteral("/config"))).contains("WindowWidth"));
}

void TestProcesses::windowLibraryMissing_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("missing") << false;
    // A pipe in the library's place: loading it waits until the test lets it read that it is
    // empty, so the run is seen going, and its pages written, while the window is not yet there.
    QTest::newRow("unreadable, held while the run writes") << true;
}

// The launcher starts the interpreter before it loads the window's library (and with it any of
// Qt); when that library cannot be loaded, it says so, and the run it started and its pages go
// with it.
void TestProcesses::windowLibraryMissing()
{
    QFETCH(bool, held);
    const QString library = tmp_->path() + QStringLiteral("/bin/") + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName();
    QVERIFY(QFile::remove(library));
    if (held)
        QCOMPARE(::mkfifo(QFile::encodeName(library).constData(), 0600), 0);
    const QString gs = tmp_->path() + QStringLiteral("/stand-in-gs");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_FAKE_GS), gs));
    QVERIFY(WriteSettings(tmp_->path() + QStringLiteral("/config"), "[General]\nGSPath=" + gs.toUtf8() + "\n"));
    const QString doc = tmp_->path() + QStringLiteral("/long.ps");
    const QString dir = cacheDir(QStringLiteral("long"));
    // The stand-in leaves its mark outside the folder that is cleared, after its pages, and then
    // runs on until it is stopped.
    const QString mark = tmp_->path() + QStringLiteral("/pages-written");
    QVERIFY(WriteFile(doc, "page 2\ntouch " + QFile::encodeName(mark) + "\nwait never\n"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_->path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_->path() + QStringLiteral("/cache"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe_, {QStringLiteral("--"), doc});
    if (held) {
        QVERIFY(WaitForFile(mark));
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(AnyProcessRunsFrom(gs));
        QVERIFY(ReadPage(Page(dir, 2)).whole());
        // Started before any of Qt was loaded: the launcher links none.
        const QByteArray maps = ReadAll(QStringLiteral("/proc/%1/maps").arg(p.processId()));
        QVERIFY(!maps.isEmpty());
        QVERIFY2(!maps.contains("libQt6"), maps.constData());
        // The launcher waits in its open of the pipe; it gets no byte.
        int writer = -1;
        QVERIFY(WaitUntil([&] { return (writer = ::open(QFile::encodeName(library).constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        ::close(writer);
    }
    QVERIFY(p.waitForFinished(kGsWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(p.readAll());
    QVERIFY2(said.startsWith(QStringLiteral("kelvaro: cannot load the window's library: ")), qPrintable(said));
    if (!held)
        QVERIFY2(said.contains(QStringLiteral("libkelvaro_window.so is in neither")), qPrintable(said));
    else
        QVERIFY2(said.contains(library), qPrintable(said));
    QVERIFY(!AnyProcessRunsFrom(gs));
    QVERIFY(!QFileInfo::exists(Page(dir, 1)));
    QVERIFY(!QFileInfo::exists(Page(dir, 2)));
}

// A document named on the command line that was left at 60 dpi on page 2: the launcher starts
// Ghostscript at 60 dpi (-r120) before the window exists, and that one run is the window's; the
// window comes back to page 2 and leaves it there again at its close.
void TestProcesses::comesBackAtItsResolution()
{
    const QString doc = tmp_->path() + QStringLiteral("/doc.ps");
    QVERIFY(WriteFile(doc, Document(144, 72, 3))); // 2 x 1 inch: 240 x 120 pixels at 120 dpi
    const QString log = tmp_->path() + QStringLiteral("/runs.log");
    const QString gs = tmp_->path() + QStringLiteral("/gs-logged");
    QVERIFY(WriteFile(gs, "#!/bin/sh\necho \"$*\" >>'" + log.toUtf8() + "'\nexec /usr/bin/gs \"$@\"\n"));
    QVERIFY(QFile::setPermissions(gs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString config = tmp_->path() + QStringLiteral("/config");
    QVERIFY(WriteSettings(config, "[General]\nGSPath=" + gs.toUtf8() + "\n[Places]\n1\\Path=" +
                                      QFileInfo(doc).canonicalFilePath().toUtf8() + "\n1\\Page=2\n1\\DPI=60\n"));

    auto viewer = start({doc});
    QVERIFY(waitForLine(*viewer, "timing list_filled"));
    QCOMPARE(ReadPage(Page(cacheDir(QStringLiteral("doc")), 1)).width, 240);
    ::kill(pid_t(viewer->processId()), SIGTERM);
    QVERIFY(viewer->waitForFinished(kGsWaitMs));
    QCOMPARE(viewer->exitCode(), 0);
    // One page run, at the resolution the document was left at (a text run may follow it).
    QStringList pageRuns;
    for (const QString& line : QString::fromUtf8(ReadAll(log)).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("pbmraw")))
            pageRuns << line;
    QCOMPARE(pageRuns.size(), 1);
    QVERIFY2(pageRuns.first().contains(QLatin1String("-r120 ")), qPrintable(pageRuns.first()));
    // Left again by the window, not the entry as the test wrote it: the file's size and time
    // are written beside the page only when the place is left.
    QSettings written(SettingsFileIn(config), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("Places/1/Size")).toLongLong(), QFileInfo(doc).size());
    QCOMPARE(written.value(QStringLiteral("Places/1/Modified")).toLongLong(),
             QFileInfo(doc).lastModified().toMSecsSinceEpoch());
    QCOMPARE(written.value(QStringLiteral("Places/1/Page")).toInt(), 2);
    QCOMPARE(written.value(QStringLiteral("Places/1/DPI")).toInt(), 60);
    // The usual resolution is not the document's.
    QCOMPARE(written.value(QStringLiteral("DPI")).toInt(), 90);
}

QTEST_MAIN(TestProcesses)
#include "test_processes.moc"
