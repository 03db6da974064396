// The page cache leaves nothing behind: a window that closes takes its document's folder with
// it, a tick that comes after the closing records no run, a document with no base name pages
// into a folder of its own, and the folders of a program that was killed go at the next start.
#include "conversion/ConversionRun.h"
#include "conversion/DocumentWatch.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// Everything directly in a folder, hidden names too.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

class TestCacheFolders : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closeTakesTheFolder_data();
    void closeTakesTheFolder();
    void tickAfterClosingRecordsNothing();
    void rewriteAfterClosingStartsNothing();
    void killedProgramsFoldersGoAtNextStart();

private:
    void closeByKey() { QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier); }
};

void TestCacheFolders::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestCacheFolders::init()
{
    startCase();
}

void TestCacheFolders::cleanup()
{
    endCase();
}

// ---------------------------------------------------------------------------------------------

void TestCacheFolders::closeTakesTheFolder_data()
{
    QTest::addColumn<QString>("name");     // the document's file name
    QTest::addColumn<QString>("folder");   // its folder under the cache root
    QTest::addColumn<QString>("stranger"); // a page past a gap, which closing leaves: the folder stays

    QTest::newRow("plain") << "report.ps" << "report" << "";
    QTest::newRow("with space") << "with space.ps" << "with space" << "";
    QTest::newRow("dash") << "-dash.ps" << "-dash" << "";
    QTest::newRow("no base name") << ".ps" << "_" << "";
    QTest::newRow("a page past a gap stays, and its folder") << "report.ps" << "report" << "007.pbm";
}

// Ctrl+Q clears the document's folder and removes it once it is empty; the cache root itself
// never holds pages.
void TestCacheFolders::closeTakesTheFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, stranger);
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    startForm(gs);
    QVERIFY(open(doc(name, "page 3\n")));
    QVERIFY(runToEnd());
    QVERIFY(textRunToEnd());
    const QString dir = cache_ + folder + QLatin1Char('/');
    QCOMPARE(form_->S.DocCacheDir, dir);
    QCOMPARE(form_->S.PageCount, 3);
    QVERIFY(QFileInfo::exists(Page(dir, 3)));
    QCOMPARE(Entries(cache_), QStringList{folder});
    if (!stranger.isEmpty())
        QVERIFY(WriteFile(dir + stranger, PbmBytes(8, 8)));

    closeByKey();
    QVERIFY(form_->isHidden());
    if (stranger.isEmpty()) {
        QCOMPARE(Entries(cache_), QStringList());
    } else {
        QCOMPARE(Entries(cache_), QStringList{folder});
        QCOMPARE(Entries(dir), QStringList{stranger});
    }
}

// The window's timer may tick in the same pass of the event loop as the closing, after it: that
// tick must not take the stopped run for ended and record the cleared folder as a run of no pages.
// A file closing leaves keeps the folder, so such a record would have somewhere to go.
void TestCacheFolders::tickAfterClosingRecordsNothing()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    startForm(gs);
    const QString written = root_ + QStringLiteral("written");
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page 3\ntouch " + written.toUtf8() + "\nwait go\npage\n")));
    QVERIFY(WaitForFile(written));
    const QString dir = dirOf(QStringLiteral("x"));
    tick();
    QVERIFY(shows(Page(dir, 1), Rows::All).isEmpty());
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(WriteFile(dir + QStringLiteral("009.pbm"), PbmBytes(8, 8)));

    closeByKey();
    QVERIFY(form_->isHidden());
    tick();
    QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("PBMINFO.TXT")), ReadAll(dir + QStringLiteral("PBMINFO.TXT")).constData());
    QCOMPARE(Entries(dir), QStringList{QStringLiteral("009.pbm")});
}

// The event loop goes on after the window has closed (in tests, for --screenshot): the document
// rewritten then starts no reload, no run and no folder.
void TestCacheFolders::rewriteAfterClosingStartsNothing()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    startForm(gs);
    const QString path = doc(QStringLiteral("x.ps"), "page 2\n");
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QVERIFY(textRunToEnd());
    const ConversionRun* last = form_->Run();

    closeByKey();
    QVERIFY(form_->isHidden());
    QCOMPARE(Entries(cache_), QStringList());
    QVERIFY(WriteFile(path, "page 3\n"));
    // Nothing may happen until well past the time the watch lets a rewrite settle.
    const bool started = WaitUntil([&] {
        return !Entries(cache_).isEmpty() || form_->S.ConversionPending || form_->Run() != last ||
               AnyProcessRunsFrom(gs);
    }, DocumentWatch::kDefaultSettleMs + 1500);
    QVERIFY2(!started, qPrintable(Entries(cache_).join(QLatin1Char(' '))));
}

// A program killed with SIGKILL cannot clear its pages; the next program to start clears every
// folder that no running program holds, and only the files Kelvaro writes.
void TestCacheFolders::killedProgramsFoldersGoAtNextStart()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString bin = tmp.path() + QStringLiteral("/bin/");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), bin + QStringLiteral("kelvaro")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY), bin + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
    const QString gs = tmp.path() + QStringLiteral("/stand-in-gs");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_FAKE_GS), gs));
    QVERIFY(WriteSettings(tmp.path() + QStringLiteral("/config"), "[General]\nGSPath=" + gs.toUtf8() + "\n"));
    const QString cache = bin + QStringLiteral("KLV_PBMS/");
    // Runs that never end by themselves, each saying when its pages are there.
    const auto document = [&](const QString& base) {
        const QString path = tmp.path() + QLatin1Char('/') + base + QStringLiteral(".ps");
        const QString mark = tmp.path() + QLatin1Char('/') + base + QStringLiteral("-written");
        return WriteFile(path, "page 2\ntouch " + mark.toUtf8() + "\nwait never\n") ? path : QString();
    };
    const auto start = [&](const QStringList& files) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp.path() + QStringLiteral("/cache"));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(bin + QStringLiteral("kelvaro"), QStringList{QStringLiteral("--")} + files);
        return p;
    };
    const auto endBy = [](QProcess& p, int signal) {
        ::kill(pid_t(p.processId()), signal);
        return p.waitForFinished(kWaitMs);
    };

    // Killed while converting b.ps: its pages stay.
    const QString b = document(QStringLiteral("b"));
    auto killed = start({b});
    QVERIFY(WaitForFile(tmp.path() + QStringLiteral("/b-written")));
    QVERIFY(endBy(*killed, SIGKILL));
    QVERIFY(WaitUntil([&] { return !AnyProcessRunsFrom(gs); }));
    QVERIFY(QFileInfo::exists(Page(cache + QStringLiteral("b/"), 2)));

    // The next program, showing a.ps, clears b/ and keeps the folder it holds.
    const QString a = document(QStringLiteral("a"));
    auto holder = start({a});
    QVERIFY(WaitForFile(tmp.path() + QStringLiteral("/a-written")));
    QVERIFY(WaitUntil([&] { return !QFileInfo::exists(cache + QStringLiteral("b")); }));
    QVERIFY(QFileInfo::exists(Page(cache + QStringLiteral("a/"), 2)));

    // Left by others: a folder holding a file of the user's besides a page, and a gzip'd document
    // unpacked by a program long gone.
    QVERIFY(QDir().mkpath(cache + QStringLiteral("c")));
    QVERIFY(WriteFile(cache + QStringLiteral("c/001.pbm"), PbmBytes(8, 8)));
    QVERIFY(WriteFile(cache + QStringLiteral("c/notes.txt"), "mine\n"));
    // What a text run killed mid-way leaves: a page's PDF not read yet, a text being written,
    // the interpreter's scratch files.
    QVERIFY(WriteFile(cache + QStringLiteral("c/002.pdf"), "%PDF-1.4\n"));
    QVERIFY(WriteFile(cache + QStringLiteral("c/002.txt.part"), "<page>\n"));
    QVERIFY(QDir().mkpath(cache + QStringLiteral("c/text-scratch")));
    QVERIFY(WriteFile(cache + QStringLiteral("c/text-scratch/gs_4Kq2Ab"), "x"));
    QVERIFY(WriteFile(cache + QStringLiteral(".unpacking-2147483647.ps"), "%!PS\n"));
    // A program with no document: a/ is held and stays; c/ is folders later, so once its page
    // has gone, a/ has been looked at.
    auto plain = start({});
    QVERIFY(WaitUntil([&] { return !QFileInfo::exists(cache + QStringLiteral("c/001.pbm")); }));
    QVERIFY(WaitUntil([&] { return !QFileInfo::exists(cache + QStringLiteral(".unpacking-2147483647.ps")); }));
    QCOMPARE(Entries(cache + QStringLiteral("c")), QStringList{QStringLiteral("notes.txt")});
    QVERIFY(QFileInfo::exists(Page(cache + QStringLiteral("a/"), 2)));
    QVERIFY(AnyProcessRunsFrom(gs));

    QVERIFY(endBy(*plain, SIGTERM));
    QVERIFY(endBy(*holder, SIGTERM));
    QCOMPARE(holder->exitStatus(), QProcess::NormalExit);
    QVERIFY(!AnyProcessRunsFrom(gs));
    QCOMPARE(Entries(cache), QStringList{QStringLiteral("c")});
}

QTEST_MAIN(TestCacheFolders)
#include "test_cachefolders.moc"
