// The launcher's run, started before any of Qt is loaded from what it reads of the command line
// and the settings file itself, and start-up's check of it: taken over when it is the run
// start-up would start, ended with nothing left of it when not, never started when unsure.
#include "TestSupport.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "conversion/PageSplit.h"
#include "shell/EarlyStart.h"
#include "shell/QuickStart.h"
#include "shell/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

extern char** environ;

using namespace kelvaro;
using namespace kelvaro::test;

class TestQuickStart : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void takenOverOrNot_data();
    void takenOverOrNot();
    void endedWhereStartUpChoosesOtherwise();
    void interpreterThatCannotRun();
    void programThroughAPipe_data();
    void programThroughAPipe();

private:
    QuickInputs inputs(const QStringList& args) const;
    QString exeDir() const { return tmp_->path() + QStringLiteral("/bin/"); }
    QString folderOf(const QString& base) const { return exeDir() + QStringLiteral("KLV_PBMS/") + base + QLatin1Char('/'); }

    std::unique_ptr<QTemporaryDir> tmp_;
    QString settingsFile_;
};

void TestQuickStart::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(exeDir()));
    settingsFile_ = OpenSettings().fileName();
    QFile::remove(settingsFile_);
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile_).absolutePath()));
}

void TestQuickStart::cleanup()
{
    QFile::remove(settingsFile_);
    tmp_.reset();
}

// As the launcher reads them, with the folders start-up's Qt reads too.
QuickInputs TestQuickStart::inputs(const QStringList& args) const
{
    QuickInputs in;
    for (const QString& a : args)
        in.args.push_back(QFile::encodeName(a).toStdString());
    in.exeDir = QFile::encodeName(exeDir()).toStdString();
    in.configHome = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).toStdString();
    in.cacheHome = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).toStdString();
    for (char** e = environ; *e; ++e)
        in.environment.emplace_back(*e);
    return in;
}

void TestQuickStart::takenOverOrNot_data()
{
    QTest::addColumn<QByteArray>("settings"); // "-" for no settings file; %DOC% and %GS% filled in
    QTest::addColumn<QString>("name");        // the document, in the temporary folder
    QTest::addColumn<QStringList>("options"); // before the document
    QTest::addColumn<int>("dpi");             // of the run taken over; 0: the launcher starts none

    QTest::newRow("no settings yet") << QByteArray("-") << "a.ps" << QStringList() << 90;
    QTest::newRow("the usual resolution") << QByteArray("[General]\nDPI=120\nWindowWidth=700\n") << "a.ps"
                                          << QStringList() << 120;
    QTest::newRow("left at a resolution of its own")
        << QByteArray("[General]\nDPI=120\n\n[Places]\n1\\Path=/elsewhere.ps\n1\\DPI=75\n2\\Path=%DOC%\n2\\DPI=60\n")
        << "a.ps" << QStringList() << 60;
    QTest::newRow("places not kept") << QByteArray("[General]\nDPI=120\nRememberPlaces=false\n[Places]\n1\\Path=%DOC%\n1\\DPI=60\n")
                                     << "a.ps" << QStringList() << 120;
    QTest::newRow("another interpreter") << QByteArray("[General]\nGSPath=%GS%\n") << "a.ps" << QStringList() << 90;
    QTest::newRow("an EPS figure, after options")
        << QByteArray("-") << "fig.EPS" << QStringList{"--timings", "--timeout", "5", "--"} << 90;
    QTest::newRow("a name gs would read as a switch") << QByteArray("-") << "-dNOSAFER.ps" << QStringList{"--"} << 90;
    // Left to start-up, which reads and reports them itself.
    QTest::newRow("a PDF") << QByteArray("-") << "a.pdf" << QStringList() << 0;
    QTest::newRow("gzip'd") << QByteArray("-") << "a.ps.gz" << QStringList() << 0;
    QTest::newRow("help") << QByteArray("-") << "a.ps" << QStringList{"--help"} << 0;
    QTest::newRow("one of Qt's options") << QByteArray("-") << "a.ps" << QStringList{"-platform", "offscreen"} << 0;
    QTest::newRow("a quoted resolution") << QByteArray("[General]\nDPI=\"120\"\n") << "a.ps" << QStringList() << 0;
    QTest::newRow("a place's path in quotes") << QByteArray("[Places]\n1\\Path=\"/x, y.ps\"\n1\\DPI=60\n") << "a.ps"
                                              << QStringList() << 0;
}

void TestQuickStart::takenOverOrNot()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(int, dpi);
    // Relative, as typed in the folder it is in.
    QVERIFY(QDir::setCurrent(tmp_->path()));
    const bool standIn = settings.contains("%GS%");
    QVERIFY(WriteFile(name, standIn ? QByteArray("page 1\n") : QByteArray("%!PS\nshowpage\n")));
    const QString canonical = QFileInfo(name).canonicalFilePath();
    settings.replace("%DOC%", QFile::encodeName(canonical)).replace("%GS%", KELVARO_FAKE_GS);
    if (settings != "-")
        QVERIFY(WriteFile(settingsFile_, settings));

    QuickStart quick = StartQuick(inputs(options + QStringList{name}));
    const QString base = name.left(name.indexOf(QLatin1Char('.')));
    if (dpi == 0) {
        QCOMPARE(quick.pid, pid_t(-1));
        QCOMPARE(quick.folderFd, -1);
        QVERIFY(!QFileInfo::exists(folderOf(base)));
        return;
    }
    QVERIFY(quick.pid > 0);
    QCOMPARE(QString::fromStdString(quick.folder), folderOf(base));
    const pid_t pid = quick.pid;

    EarlyStart early = StartEarly({name}, exeDir(), &quick);
    QVERIFY(early.run && early.claim);
    QCOMPARE(early.run->pid(), qint64(pid));
    QCOMPARE(early.run->request().dpi, dpi);
    QCOMPARE(early.run->request().interpreter, standIn ? QStringLiteral(KELVARO_FAKE_GS) : kGs);
    QCOMPARE(early.claim->folder(), folderOf(base));
    QVERIFY(early.claim->primary());
    QCOMPARE(quick.pid, pid_t(-1)); // the launcher holds nothing any more
    QCOMPARE(quick.folderFd, -1);
    // The run is a whole one: it writes the page, and the window's end of it hears it end.
    QVERIFY(WaitUntil([&] {
        early.run->poll();
        return !early.run->running();
    }));
    QVERIFY(!early.run->failed());
    QVERIFY(QFileInfo::exists(Page(folderOf(base), 1)));
    // Held as any claim is: a second window on the name pages elsewhere.
    QString why;
    const std::unique_ptr<FolderClaim> second = FolderClaim::Claim(exeDir() + QStringLiteral("KLV_PBMS/"), name, &why);
    QVERIFY2(second, qPrintable(why));
    QVERIFY(!second->primary());

    DropEarlyStart(early);
    QVERIFY(!QFileInfo::exists(folderOf(base)));
}

// The launcher read a resolution that start-up does not take (here: from another settings
// file): its run is ended and its folder cleared before start-up's own run starts there.
void TestQuickStart::endedWhereStartUpChoosesOtherwise()
{
    const QString doc = tmp_->path() + QStringLiteral("/long.ps");
    // Runs until it is stopped, so only the check can end it.
    QVERIFY(WriteFile(doc, "page 2\nwait never\n"));
    QVERIFY(WriteFile(settingsFile_, "[General]\nGSPath=" + QByteArray(KELVARO_FAKE_GS) + "\n"));
    QuickInputs in = inputs({doc});
    in.configHome = QFile::encodeName(tmp_->path() + QStringLiteral("/other")).toStdString();
    QVERIFY(QDir().mkpath(tmp_->path() + QStringLiteral("/other/Nimbrel")));
    QVERIFY(WriteFile(tmp_->path() + QStringLiteral("/other/Nimbrel/Kelvaro.conf"),
                      "[General]\nDPI=150\nGSPath=" + QByteArray(KELVARO_FAKE_GS) + "\n"));
    QuickStart quick = StartQuick(in);
    QVERIFY(quick.pid > 0);
    QCOMPARE(quick.dpi, 150);
    const pid_t pid = quick.pid;
    QVERIFY(WaitForFile(Page(folderOf(QStringLiteral("long")), 2)));

    EarlyStart early = StartEarly({doc}, exeDir(), &quick);
    // Ended and reaped: no such process any more.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    QCOMPARE(quick.pid, pid_t(-1));
    QVERIFY(early.run && early.run->started());
    QVERIFY(early.run->pid() != pid);
    QCOMPARE(early.run->request().dpi, kStartDpi);
    QCOMPARE(early.claim->folder(), folderOf(QStringLiteral("long")));
    QVERIFY(early.claim->primary());
    DropEarlyStart(early);
    QVERIFY(!QFileInfo::exists(folderOf(QStringLiteral("long"))));
    QVERIFY(!AnyProcessRunsFrom(QStringLiteral(KELVARO_FAKE_GS)));
}

// An interpreter whose exec fails leaves nothing of the launcher's behind; start-up then tries
// it itself and reports the failure as for any run.
void TestQuickStart::interpreterThatCannotRun()
{
    const QString doc = tmp_->path() + QStringLiteral("/a.ps");
    QVERIFY(WriteFile(doc, "%!PS\nshowpage\n"));
    const QString junk = tmp_->path() + QStringLiteral("/not-a-program");
    QVERIFY(WriteFile(junk, QByteArray(64, '\x7f')));
    QVERIFY(QFile::setPermissions(junk, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(WriteFile(settingsFile_, "[General]\nGSPath=" + QFile::encodeName(junk) + "\n"));
    QuickStart quick = StartQuick(inputs({doc}));
    QCOMPARE(quick.pid, pid_t(-1));
    QVERIFY(quick.folder.empty());
    QVERIFY(!QFileInfo::exists(folderOf(QStringLiteral("a"))));

    EarlyStart early = StartEarly({doc}, exeDir(), &quick);
    QVERIFY(early.run && !early.run->started());
    QVERIFY2(early.run->startError().contains(QStringLiteral("format")), qPrintable(early.run->startError()));
    DropEarlyStart(early);
    QVERIFY(!QFileInfo::exists(folderOf(QStringLiteral("a"))));
}

namespace {
// Long enough to share among interpreters: a prolog, a setup and pages of text. outOfOrder > 0
// gives that page another's number, which no layout takes.
QByteArray SharedDoc(int pages, int outOfOrder)
{
    QByteArray doc = "%!PS-Adobe-3.0\n%%Pages: " + QByteArray::number(pages) +
                     "\n%%EndComments\n%%BeginProlog\n/L { moveto show } bind def\n%%EndProlog\n"
                     "%%BeginSetup\n/Times-Roman findfont 9 scalefont setfont\n%%EndSetup\n";
    for (int n = 1; n <= pages; ++n) {
        doc += "%%Page: " + QByteArray::number(n) + " " + QByteArray::number(n == outOfOrder ? n + 1 : n) + "\n";
        for (int l = 0; l < 90; ++l)
            doc += "(Line " + QByteArray::number(l) + " of page " + QByteArray::number(n) +
                   ": the quick brown fox jumps over the lazy dog) 60 " +
                   QByteArray::number(720 - l * 7) + " L\n";
        doc += "showpage\n";
    }
    return doc + "%%Trailer\n%%EOF\n";
}
} // namespace

void TestQuickStart::programThroughAPipe_data()
{
    QTest::addColumn<int>("outOfOrder");
    QTest::addColumn<bool>("shared");
    QTest::newRow("shared") << 0 << true;
    QTest::newRow("comments that do not hold") << 31 << false;
}

// A document that may be shared: the launcher starts the first interpreter before it reads the
// document's layout, on a program given through a pipe. The run is the one start-up would start,
// and its pages are the interpreter's own on the whole document, shared or not.
void TestQuickStart::programThroughAPipe()
{
    QFETCH(int, outOfOrder);
    QFETCH(bool, shared);
    QVERIFY2(UsableProcessors() >= 2, "this test needs two processors");
    const int pages = 60;
    const QString doc = tmp_->path() + QStringLiteral("/long.ps");
    QVERIFY(WriteFile(doc, SharedDoc(pages, outOfOrder)));
    QVERIFY(QFileInfo(doc).size() >= 2 * kMinShareBytes);
    QVERIFY(WriteFile(settingsFile_, "[General]\nDPI=20\n"));

    QuickStart quick = StartQuick(inputs({doc}));
    QVERIFY(quick.pid > 0);
    const QString folder = folderOf(QStringLiteral("long"));
    const QString program = folder + QString::fromStdString(ShareProgramName(0));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(program).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    QCOMPARE(quick.plan.split(), shared);
    QCOMPARE(quick.wholeProgram, !shared);
    const pid_t pid = quick.pid;

    EarlyStart early = StartEarly({doc}, exeDir(), &quick);
    QVERIFY(early.run);
    QCOMPARE(early.run->pid(), qint64(pid));
    QCOMPARE(early.run->shares().size() > 1, shared);
    QVERIFY(WaitUntil([&] {
        early.run->poll();
        return !early.run->running();
    }, kGsWaitMs));
    QVERIFY(!early.run->failed());
    QVERIFY2(!QFileInfo::exists(program), "the program's pipe was left in the folder");

    QTemporaryDir alone;
    const QString dir = alone.path() + QLatin1Char('/');
    QProcess gs;
    gs.start(kGs, InterpreterArguments(20, dir, doc));
    QVERIFY(gs.waitForFinished(kGsWaitMs) && gs.exitCode() == 0);
    for (int n = 1; n <= pages; ++n) {
        QFile a(Page(folder, n)), b(Page(dir, n));
        QVERIFY2(a.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("no page %1").arg(n)));
        QVERIFY(b.open(QIODevice::ReadOnly));
        QVERIFY2(a.readAll() == b.readAll(), qPrintable(QStringLiteral("page %1 differs").arg(n)));
    }
    QVERIFY(!QFileInfo::exists(Page(folder, pages + 1)));
    DropEarlyStart(early);
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_GUILESS_MAIN(TestQuickStart)
#include "test_quickstart.moc"
