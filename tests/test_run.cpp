// The run objects without a window: a child process we own from start to reaping, the page run
// over the stand-in interpreter, and the lock that gives each holder a folder of its own.
#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "conversion/FolderClaim.h"
#include "display/PageLoader.h"
#include "platform/ChildProcess.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
bool ProcessExists(qint64 pid)
{
    // A zombie still answers kill(0); /proc tells it apart.
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

QString Script(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    if (!WriteFile(path, text) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return path;
}
} // namespace

class TestRun : public QObject {
    Q_OBJECT
private slots:
    void exitIsHeard_data();
    void exitIsHeard();
    void startFailures_data();
    void startFailures();
    void stopWaitsUntilGone();
    void stopReachesWhatAWrapperStarted();
    void environmentAndOutput();
    void niceness_data();
    void niceness();
    void pagesReadyAsWritten();
    void folderPerHolder();
};

void TestRun::exitIsHeard_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("signal");
    QTest::newRow("exits 0") << QByteArray("exit 0") << 0 << 0;
    QTest::newRow("exits 3") << QByteArray("exit 3") << 3 << 0;
    QTest::newRow("killed") << QByteArray("kill -9 $$") << -1 << int(SIGKILL);
}

// The end and its status come through the event loop at once, once.
void TestRun::exitIsHeard()
{
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(int, signal);
    QTemporaryDir dir;
    ChildProcess p;
    QSignalSpy finished(&p, &ChildProcess::finished);
    const QString gate = dir.filePath(QStringLiteral("go"));
    // The child waits at a gate, so it is surely running when the test looks.
    QVERIFY(p.start({QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done; %2").arg(gate, QString::fromUtf8(script))},
                     {},
                     {}}));
    QVERIFY(p.running());
    QVERIFY(ProcessExists(p.pid()));
    QVERIFY(!p.succeeded());
    QVERIFY(Touch(gate));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(!p.running());
    QCOMPARE(p.exitCode(), code);
    QCOMPARE(p.exitSignal(), signal);
    QCOMPARE(p.succeeded(), code == 0);
    QVERIFY(!ProcessExists(p.pid())); // reaped, not left a zombie
    QVERIFY(!p.poll());
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TestRun::startFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("why");
    QTest::newRow("none set") << "" << "no interpreter is set";
    QTest::newRow("missing") << "/nonexistent/gs" << "no such program";
    QTest::newRow("not on PATH") << "kelvaro-no-such-program" << "no such program";
    QTest::newRow("a folder") << "/tmp" << "it is not an executable program";
    QTest::newRow("not executable") << "@text" << "it is not an executable program";
    // Executable bits on a file the kernel cannot run: the exec itself fails, and says why.
    QTest::newRow("exec fails") << "@garbage" << "Exec format error";
}

void TestRun::startFailures()
{
    QFETCH(QString, program);
    QFETCH(QString, why);
    QTemporaryDir dir;
    if (program == QLatin1String("@garbage"))
        program = Script(dir, QStringLiteral("garbage"), QByteArray("\x7f" "ELF garbage", 12));
    if (program == QLatin1String("@text")) {
        program = dir.filePath(QStringLiteral("text"));
        QVERIFY(WriteFile(program, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    }
    ChildProcess p;
    QVERIFY(!p.start({program, {}, {}, {}}));
    QCOMPARE(p.error(), why);
    QVERIFY(!p.running());
    QVERIFY(!p.started());
}

void TestRun::stopWaitsUntilGone()
{
    QTemporaryDir dir;
    const QString ready = dir.filePath(QStringLiteral("ready"));
    ChildProcess p;
    QSignalSpy finished(&p, &ChildProcess::finished);
    QVERIFY(p.start({QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("trap '' TERM; touch '%1'; while :; do sleep 0.01; done").arg(ready)},
                     {},
                     {}}));
    QVERIFY(WaitForFile(ready));
    const qint64 pid = p.pid();
    QVERIFY(ProcessExists(pid));
    p.stop(50); // it ignores SIGTERM, so the grace runs out and SIGKILL ends it
    QVERIFY(!p.running());
    QVERIFY(!ProcessExists(pid));
    QCOMPARE(p.exitSignal(), int(SIGKILL));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0); // the owner asked for the end: no news to hear
}

// A wrapper that starts the interpreter as its child: stopping the run reaches that child too.
void TestRun::stopReachesWhatAWrapperStarted()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("inner.pid"));
    ChildProcess p;
    QVERIFY(p.start({QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $! > '%1'; wait").arg(pidFile)},
                     {},
                     {}}));
    QVERIFY(WaitUntil([&] { return !ReadAll(pidFile).trimmed().isEmpty(); }));
    const qint64 inner = ReadAll(pidFile).trimmed().toLongLong();
    QVERIFY(ProcessExists(inner));
    p.stop();
    // The inner process was the wrapper's child, so init reaps it: wait for that, briefly.
    QVERIFY(WaitUntil([&] { return !ProcessExists(inner); }));
}

void TestRun::environmentAndOutput()
{
    QTemporaryDir dir;
    SavedEnvironment env;
    env.set("GS_OPTIONS", "-dNOSAFER");
    env.set("TMPDIR", "/tmp");
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    QVERIFY(WriteFile(out, "old output that must go\n"));
    ChildProcess p;
    QSignalSpy finished(&p, &ChildProcess::finished);
    QVERIFY(p.start({QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("echo \"[${GS_OPTIONS-unset}] $TMPDIR $TEMP $TMP\"; echo to-stderr >&2; read x || echo no-input")},
                     out,
                     dir.path()}));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(p.succeeded());
    const QString expected = QStringLiteral("[unset] %1 %1 %1\nto-stderr\nno-input\n").arg(dir.path());
    QCOMPARE(QString::fromUtf8(ReadAll(out)), expected);
}

void TestRun::niceness_data()
{
    QTest::addColumn<int>("niceness");
    QTest::newRow("ours") << 0;
    QTest::newRow("lower") << 7;
    QTest::newRow("lowest") << 19;
    QTest::newRow("beyond the range") << 40;
    QTest::newRow("negative is ignored") << -5;
}

// The nice value the running child has, as the kernel reports it. Either way it leads a process
// group and a session of its own (the scheduler shares between sessions first); one that yields
// has its session at the lowest weight, as a nice value counts only within the session.
void TestRun::niceness()
{
    QFETCH(int, niceness);
    QTemporaryDir dir;
    const QString gate = dir.filePath(QStringLiteral("go"));
    ChildProcess p;
    QSignalSpy finished(&p, &ChildProcess::finished);
    ChildProcess::Options options{QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done").arg(gate)},
                                  {},
                                  {}};
    options.niceness = niceness;
    QVERIFY(p.start(options));
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(p.pid()));
    // Field 19 (nice) counts from the state, the first field after the name's ")".
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    QVERIFY(fields.size() > 16);
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    QCOMPARE(fields[16].toInt(), std::min(ours + std::clamp(niceness, 0, 19), 19));
    QCOMPARE(fields[2].toLongLong(), qint64(p.pid()));
    QCOMPARE(fields[3].toLongLong(), qint64(p.pid()));
    const QString group = QStringLiteral("/proc/%1/autogroup").arg(p.pid());
    QVERIFY2(QFileInfo::exists(group), "the kernel shares no processors between sessions (no autogroup)");
    const QByteArray weight = ReadAll(group).trimmed();
    QVERIFY2(weight.endsWith(niceness > 0 ? " nice 19" : " nice 0"), weight.constData());
    QVERIFY(Touch(gate));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(p.succeeded());
}

// Pages are offered once whole, or once the next page exists, or at the end; the end is the
// interpreter's own exit.
void TestRun::pagesReadyAsWritten()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("doc/"));
    QVERIFY(QDir().mkpath(folder));
    const QString doc = dir.filePath(QStringLiteral("doc.ps"));
    QVERIFY(WriteFile(doc, "page\nhalf\ntouch one\nwait go\nfinish\nhalf\ntouch two\nwait go2\n"));
    ConversionRun run(PageFileComplete);
    QSignalSpy finished(&run, &ConversionRun::finished);
    QSignalSpy changed(&run, &ConversionRun::changed);
    QVERIFY(run.start({QStringLiteral(KELVARO_FAKE_GS), 90, folder, doc}));
    QVERIFY(WaitForFile(folder + QStringLiteral("one")));
    QVERIFY(run.running());
    QVERIFY(run.pageReady(1));
    QVERIFY(!run.pageReady(2)); // half written
    QVERIFY(!run.pageReady(3));
    QCOMPARE(run.pagesWritten(), 2);

    // The folder is watched by now: what the run writes next is heard.
    changed.clear();
    QVERIFY(Touch(folder + QStringLiteral("go")));
    QVERIFY(WaitUntil([&] { return changed.count() > 0; }));
    QVERIFY(WaitForFile(folder + QStringLiteral("two")));
    QVERIFY(run.pageReady(2)); // whole, and page 3 exists
    QVERIFY(!run.pageReady(3));
    QCOMPARE(run.pagesWritten(), 3);

    QVERIFY(Touch(folder + QStringLiteral("go2")));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(run.ended());
    QVERIFY(!run.failed());
    QVERIFY(run.pageReady(3)); // cut short, but the run is over
    QCOMPARE(LastErrorLine(ReadAll(run.outputFile())), QString());
}

void TestRun::folderPerHolder()
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    auto first = FolderClaim::Claim(root, QStringLiteral("/a/manual.ps"));
    QVERIFY(first);
    QCOMPARE(first->folder(), root + QStringLiteral("manual/"));
    QVERIFY(first->primary());
    // The same base name from another folder, or the same document again, while the first holds.
    auto second = FolderClaim::Claim(root, QStringLiteral("/b/manual.ps"));
    auto third = FolderClaim::Claim(root, QStringLiteral("/a/manual.ps"));
    QVERIFY(second && third);
    QCOMPARE(second->folder(), root + QStringLiteral("manual~2/"));
    QCOMPARE(third->folder(), root + QStringLiteral("manual~3/"));
    QVERIFY(!second->primary());
    // An emptied folder goes with its holder, the document's own as well as a sibling; one that
    // still holds a file stays.
    second.reset();
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("manual~2")));
    first.reset();
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("manual")));
    QVERIFY(WriteFile(third->folder() + QStringLiteral("kept"), "x"));
    third.reset();
    QVERIFY(QFileInfo::exists(root + QStringLiteral("manual~3/kept")));
    auto again = FolderClaim::Claim(root, QStringLiteral("/c/manual.ps"));
    QVERIFY(again);
    QCOMPARE(again->folder(), root + QStringLiteral("manual/"));

    // Names that would leave the root stay inside it.
    auto dots = FolderClaim::Claim(root, QStringLiteral("/x/...ps"));
    QVERIFY(dots);
    QVERIFY(dots->folder().startsWith(root));
    QCOMPARE(QFileInfo(QDir::cleanPath(dots->folder())).dir().absolutePath(), QDir(root).absolutePath());

    QString why;
    QVERIFY(!FolderClaim::Claim(QStringLiteral("/proc/kelvaro-no-root/"), QStringLiteral("x.ps"), &why));
    QVERIFY(!why.isEmpty());
}

QTEST_MAIN(TestRun)
#include "test_run.moc"
