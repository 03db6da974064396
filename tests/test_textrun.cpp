// The text run beside the page run, as the kernel sees its processes: the text program, a reader
// process for each of its interpreters and the interpreters yield to the page run, and they all
// go when the text program goes, however it goes.
#include "TestSupport.h"

#include "conversion/Interpreter.h"
#include "conversion/PageSplit.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// One process of a run, from /proc.
struct Proc {
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 session = 0;
    int policy = -1;     // the scheduling class
    QByteArray group;    // its session's weight: "nice N"
    QString program;     // what it runs
};

Proc ProcOf(qint64 pid)
{
    Proc p;
    p.pid = pid;
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the name's ")", counted from the state (field 3).
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 38) {
        p.parent = f[1].toLongLong();
        p.session = f[3].toLongLong();
        p.policy = f[38].toInt();
    }
    const QByteArray group = ReadAll(QStringLiteral("/proc/%1/autogroup").arg(pid)).trimmed();
    p.group = group.mid(group.indexOf(' ') + 1);
    p.program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return p;
}

// The processes writing under folder whose arguments hold `device`.
QList<Proc> RunOf(const QString& folder, const char* device)
{
    QList<Proc> out;
    for (const QString& line : InterpretersWritingUnder(folder))
        if (line.contains(QLatin1String(device)))
            out << ProcOf(line.left(line.indexOf(QLatin1Char(':'))).toLongLong());
    return out;
}

QString Describe(const QList<Proc>& procs)
{
    QStringList out;
    for (const Proc& p : procs)
        out << QStringLiteral("%1 (parent %2, session %3, class %4, %5) %6")
                   .arg(p.pid).arg(p.parent).arg(p.session).arg(p.policy)
                   .arg(QString::fromLatin1(p.group), p.program);
    return out.join(QStringLiteral("; "));
}

constexpr int kIdleClass = 5; // SCHED_IDLE

// The text program itself: the one our window started.
qint64 ProgramOf(const QList<Proc>& text)
{
    for (const Proc& p : text)
        if (p.parent == ::getpid())
            return p.pid;
    return 0;
}

} // namespace

class TextRunTest : public QObject, private RunFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        keepSettingsAside();
        // With no processor beside the page run's, the text run waits for its end.
        QVERIFY2(UsableProcessors() >= 2, "the text run beside the page run needs two processors to be seen");
    }
    void init() { startCase(); }
    void cleanup() { endCase(); }
    void yieldsToThePages();
    void goesWithItsProgram_data();
    void goesWithItsProgram();
    void interpreterGetsOurEnvironment();

private:
    // Opens a document both runs hold at the gate after page 1 and asks for its text; the text
    // program, its reader and its interpreter once all three run.
    bool heldAtTheGate(QList<Proc>& text)
    {
        gs_ = copyInterpreter(QStringLiteral("gs"));
        startForm(gs_);
        if (!open(doc(QStringLiteral("x.ps"), "page\nwait go\npage 2\n")))
            return false;
        folder_ = dirOf(QStringLiteral("x"));
        if (!WaitUntil([&] {
                tick();
                return !form_->S.FirstPagePending;
            }))
            return false;
        find(QStringLiteral("page"));
        return WaitUntil([&] {
            text = RunOf(folder_, "-sDEVICE=pdfwrite");
            return text.size() == 3;
        });
    }
    QString gs_;
    QString folder_;
};

// The page interpreter has a session of its own at the usual weight; the whole text run has one
// at the lowest, and the reader and its interpreter are in the idle class.
void TextRunTest::yieldsToThePages()
{
    QList<Proc> text;
    QVERIFY2(heldAtTheGate(text), qPrintable(Describe(text)));
    const QList<Proc> pages = RunOf(folder_, "-sDEVICE=pbmraw");
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0].session, pages[0].pid);
    QCOMPARE(pages[0].group, QByteArray("nice 0"));
    const qint64 program = ProgramOf(text);
    QVERIFY2(program != 0, qPrintable(Describe(text)));
    int idle = 0;
    for (const Proc& p : text) {
        QVERIFY2(p.session == program && p.group == "nice 19", qPrintable(Describe(text)));
        if (p.pid != program)
            idle += p.policy == kIdleClass;
    }
    // The reader (a child of the text program) and the interpreter (the reader's).
    QVERIFY2(idle == 2, qPrintable(Describe(text)));
    QVERIFY(Touch(folder_ + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QVERIFY(textRunToEnd());
}

void TextRunTest::goesWithItsProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("stopped") << int(SIGTERM);
    QTest::newRow("killed") << int(SIGKILL);
}

// Stopped (told alone: the window tells its whole group) or killed outright: neither the reader
// nor its interpreter outlives the text program.
void TextRunTest::goesWithItsProgram()
{
    QFETCH(int, signal);
    QList<Proc> text;
    QVERIFY2(heldAtTheGate(text), qPrintable(Describe(text)));
    const qint64 program = ProgramOf(text);
    QVERIFY2(program != 0, qPrintable(Describe(text)));
    QCOMPARE(::kill(pid_t(program), signal), 0);
    QVERIFY2(WaitUntil([&] { return InterpretersWritingUnder(folder_).filter(QStringLiteral("pdfwrite")).isEmpty(); }),
             qPrintable(InterpretersWritingUnder(folder_).join(QLatin1Char('\n'))));
    QVERIFY(WaitUntil([&] {
        tick();
        return !form_->Finder()->textRunning();
    }));
    QVERIFY(Touch(folder_ + QStringLiteral("go")));
    QVERIFY(runToEnd());
    rec_->errors.clear();
}

// The text program starts itself again with a setting for its memory, under its own name; the
// interpreter gets the environment the window gave, without it.
void TextRunTest::interpreterGetsOurEnvironment()
{
    QVERIFY2(qgetenv("GLIBC_TUNABLES").isEmpty(), "the test's own environment sets GLIBC_TUNABLES");
    QList<Proc> text;
    QVERIFY2(heldAtTheGate(text), qPrintable(Describe(text)));
    const qint64 program = ProgramOf(text);
    QVERIFY2(program != 0, qPrintable(Describe(text)));
    int interpreters = 0;
    for (const Proc& p : text) {
        const QList<QByteArray> env = ReadAll(QStringLiteral("/proc/%1/environ").arg(p.pid)).split('\0');
        const bool tuned = env.contains("GLIBC_TUNABLES=glibc.malloc.tcache_count=1000");
        if (p.program.endsWith(QLatin1String(kTextProgramName))) {
            QCOMPARE(ReadAll(QStringLiteral("/proc/%1/comm").arg(p.pid)).trimmed(), QByteArray(kTextProgramName));
            QVERIFY2(tuned, qPrintable(Describe({p})));
        } else {
            ++interpreters;
            QVERIFY2(!tuned && !env.contains("GLIBC_TUNABLES=") , qPrintable(Describe({p})));
            for (const QByteArray& v : env)
                QVERIFY2(!v.startsWith("GLIBC_TUNABLES=") && !v.startsWith("KELVARO_TEXT_"), v.constData());
        }
    }
    QCOMPARE(interpreters, 1);
    QVERIFY(Touch(folder_ + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QVERIFY(textRunToEnd());
}

QTEST_MAIN(TextRunTest)
#include "test_textrun.moc"
