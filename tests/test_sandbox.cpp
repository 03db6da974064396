// The walls around every interpreter run. The rules by themselves; then documents made here, each
// trying one harm through an interpreter whose -dSAFER they have defeated (Ghostscript's library
// with -dNOSAFER, built by the tests): each harm works when that interpreter runs alone, and fails
// in the window's page run and text run alike while the page still shows. Last, pages made inside
// the walls are the pages made outside them, and a kernel without Landlock still opens documents
// and says so.
#include "TestSupport.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "platform/Sandbox.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvaro;
using namespace kelvaro::test;
using namespace kelvaro::sandbox;

namespace {

const QString kHostile = QStringLiteral(KELVARO_HOSTILE_GS);
const QString kCorpus = QStringLiteral(KELVARO_CORPUS_DIR "/");

// The page run signals with SIGUSR2, the text run with SIGUSR1.
volatile std::sig_atomic_t g_usr1 = 0;
volatile std::sig_atomic_t g_usr2 = 0;
void CountSignal(int sig)
{
    if (sig == SIGUSR1)
        g_usr1 = g_usr1 + 1;
    else
        g_usr2 = g_usr2 + 1;
}

// A document that says it tries harm (PostScript, where "dev" is the device of the run, so the
// page run and the text run leave marks of their own, and "cat" joins two strings), tries it, and
// draws its page either way.
QByteArray HostileDocument(const QByteArray& harm)
{
    return "%!PS\n"
           "/cat { 1 index length 1 index length add string dup 0 4 index putinterval\n"
           "       dup 3 index length 3 index putinterval 3 1 roll pop pop } def\n"
           "/dev currentpagedevice /OutputDevice get 32 string cvs def\n"
           "(harm tried: ) dev cat =\n"
           "{ " + harm + " } stopped pop\n"
           "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Page one) show showpage\n";
}

// The calls the network filter is about; each gives a descriptor (closed here) or -errno.
enum class Call { Socket, CompatSocket, CompatSocketcall, IoUring };

long Try(Call call, int domain, int type)
{
    long r = -ENOSYS;
    switch (call) {
    case Call::Socket:
        r = ::socket(domain, type, 0);
        r = r < 0 ? -errno : r;
        break;
    case Call::IoUring: {
        char params[120] = {};
        r = ::syscall(425, 1, params);
        r = r < 0 ? -errno : r;
        break;
    }
#if defined(__x86_64__)
    // The 32-bit calls, as any 64-bit program can make them.
    case Call::CompatSocket:
        __asm__ volatile("int $0x80" : "=a"(r) : "a"(359L), "b"(long(domain)), "c"(long(type)), "d"(0L) : "memory");
        break;
    case Call::CompatSocketcall: {
        // Its arguments where a 32-bit pointer reaches them.
        void* low = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (low == MAP_FAILED)
            return -errno;
        unsigned* args = static_cast<unsigned*>(low);
        args[0] = unsigned(domain);
        args[1] = unsigned(type);
        args[2] = 0;
        __asm__ volatile("int $0x80" : "=a"(r) : "a"(102L), "b"(1L), "c"(args) : "memory");
        ::munmap(low, 4096);
        break;
    }
#else
    case Call::CompatSocket:
    case Call::CompatSocketcall:
        break;
#endif
    }
    if (r >= 0)
        ::close(int(r));
    return r;
}

bool Exists(const QString& path)
{
    return QFileInfo::exists(path);
}

std::uint64_t AccessOf(const SandboxPlan& plan, const std::string& path)
{
    for (const SandboxRule& r : plan.rules)
        if (r.path == path)
            return r.access;
    return 0;
}

} // namespace

class SandboxTest : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { startCase(); }
    void cleanup()
    {
        endCase();
        env_.restore();
    }

    void rulesFollowTheKernel_data();
    void rulesFollowTheKernel();
    void systemPlacesFollowTheEnvironment();
    void networkCallsAreRefused_data();
    void networkCallsAreRefused();
    void harmFailsInsideOnly_data();
    void harmFailsInsideOnly();
    void everyKindOpensInside_data();
    void everyKindOpensInside();
    void corpusPagesAreTheSame_data();
    void corpusPagesAreTheSame();
    void withoutLandlockTheDocumentOpens();
    void theProgramsOwnRunIsWalledIn_data();
    void theProgramsOwnRunIsWalledIn();
    void versionSaysWhetherInForce_data();
    void versionSaysWhetherInForce();

private:
    // Runs the stand-in alone, as the window's page run or text run would, into folder.
    QString runAlone(const QString& doc, const QString& folder, bool text);

    SavedEnvironment env_;
    struct sigaction savedUsr1_ {};
    struct sigaction savedUsr2_ {};
};

void SandboxTest::initTestCase()
{
    keepSettingsAside();
    // The suite's other tests widen the walls to their own folders; these runs get none of it.
    qunsetenv("KELVARO_TEST_SANDBOX_ALSO");
    QVERIFY2(!kHostile.isEmpty(), "the stand-in interpreter was not built: libgs (Debian: libgs-dev) is missing");
    QVERIFY2(QFileInfo(kHostile).isExecutable(), qPrintable(kHostile));
    QVERIFY2(LandlockAbi() >= 1, qPrintable(QString::fromStdString(LandlockMissing())));
    struct sigaction count {};
    count.sa_handler = CountSignal;
    QCOMPARE(::sigaction(SIGUSR1, &count, &savedUsr1_), 0);
    QCOMPARE(::sigaction(SIGUSR2, &count, &savedUsr2_), 0);
}

void SandboxTest::cleanupTestCase()
{
    ::sigaction(SIGUSR1, &savedUsr1_, nullptr);
    ::sigaction(SIGUSR2, &savedUsr2_, nullptr);
}

void SandboxTest::rulesFollowTheKernel_data()
{
    QTest::addColumn<int>("abi");
    QTest::addColumn<quint64>("fs");
    QTest::addColumn<quint64>("net");
    QTest::addColumn<quint64>("scoped");
    const quint64 v1 = (kMakeSym << 1) - 1;
    QTest::newRow("none") << 0 << quint64(0) << quint64(0) << quint64(0);
    QTest::newRow("1") << 1 << v1 << quint64(0) << quint64(0);
    QTest::newRow("2: links and moves") << 2 << (v1 | kRefer) << quint64(0) << quint64(0);
    QTest::newRow("3: truncation") << 3 << (v1 | kRefer | kTruncate) << quint64(0) << quint64(0);
    QTest::newRow("4: TCP") << 4 << (v1 | kRefer | kTruncate) << quint64(kBindTcp | kConnectTcp) << quint64(0);
    QTest::newRow("5: device ioctls") << 5 << (v1 | kRefer | kTruncate | kIoctlDev) << quint64(kBindTcp | kConnectTcp)
                                      << quint64(0);
    const quint64 all = v1 | kRefer | kTruncate | kIoctlDev;
    QTest::newRow("6: scopes") << 6 << all << quint64(kBindTcp | kConnectTcp) << quint64(kScopeAbstractUnix | kScopeSignal);
    QTest::newRow("11") << 11 << all << quint64(kBindTcp | kConnectTcp) << quint64(kScopeAbstractUnix | kScopeSignal);
}

void SandboxTest::rulesFollowTheKernel()
{
    QFETCH(int, abi);
    QFETCH(quint64, fs);
    QFETCH(quint64, net);
    QFETCH(quint64, scoped);
    SandboxRequest request;
    request.writable = {"/c/doc/"};
    request.readable = {"/d/doc.ps"};
    request.programs = {"/h/bin/gs"};
    SandboxSystem system;
    system.programs = {"/usr"};
    system.readable = {"/etc/fonts"};
    system.devices = {"/dev/null"};
    const SandboxPlan plan = PlanSandbox(request, system, abi);
    QCOMPARE(plan.abi, abi);
    QCOMPARE(quint64(plan.handledFs), fs);
    QCOMPARE(quint64(plan.handledNet), net);
    QCOMPARE(quint64(plan.scoped), scoped);
    if (abi == 0) {
        QVERIFY(plan.rules.empty());
        return;
    }
    for (const SandboxRule& r : plan.rules)
        QVERIFY2((r.access & ~fs) == 0, r.path.c_str());
    const std::uint64_t write = kWriteFile | kMakeReg | kMakeDir | kRemoveFile | kRemoveDir | kTruncate;
    // Written only in its own folder, never run from there; the document read, not its folder.
    QCOMPARE(AccessOf(plan, "/c/doc/") & (write | kExecute), (write & fs));
    QCOMPARE(AccessOf(plan, "/d/doc.ps"), kReadFile);
    QCOMPARE(AccessOf(plan, "/d/"), std::uint64_t(0));
    QCOMPARE(AccessOf(plan, "/h/bin/gs"), kReadFile | kExecute);
    QCOMPARE(AccessOf(plan, "/usr"), kReadFile | kReadDir | kExecute);
    QCOMPARE(AccessOf(plan, "/etc/fonts"), kReadFile | kReadDir);
    QCOMPARE(AccessOf(plan, "/dev/null") & kExecute, std::uint64_t(0));
    // Nothing may make links, device files, sockets or pipes anywhere.
    for (const SandboxRule& r : plan.rules)
        QVERIFY2((r.access & (kMakeSym | kMakeChar | kMakeBlock | kMakeSock | kMakeFifo)) == 0, r.path.c_str());
}

void SandboxTest::systemPlacesFollowTheEnvironment()
{
    const SandboxSystem s = SystemPlaces("/home/u", nullptr, "/x/cache", "relative", "/etc/alt-fonts.conf", "/f1:/f2");
    auto has = [&](const char* p) {
        return std::find(s.readable.begin(), s.readable.end(), std::string(p)) != s.readable.end();
    };
    QVERIFY(has("/home/u/.config/fontconfig"));
    QVERIFY(has("/x/cache/fontconfig"));
    // A relative XDG folder is no folder: the default under the home goes instead.
    QVERIFY(has("/home/u/.local/share/fonts"));
    QVERIFY(!has("relative/fonts"));
    QVERIFY(has("/etc/alt-fonts.conf"));
    QVERIFY(has("/f1") && has("/f2"));
    QVERIFY(!has("/home/u") && !has("/home/u/"));
    QVERIFY(s.testFolders.empty());
}

void SandboxTest::networkCallsAreRefused_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("domain");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("refused");
    QTest::newRow("UDP") << int(Call::Socket) << AF_INET << int(SOCK_DGRAM) << true;
    QTest::newRow("TCP over IPv6") << int(Call::Socket) << AF_INET6 << int(SOCK_STREAM) << true;
    QTest::newRow("a UNIX socket") << int(Call::Socket) << AF_UNIX << int(SOCK_STREAM) << false;
    QTest::newRow("io_uring") << int(Call::IoUring) << 0 << 0 << true;
#if defined(__x86_64__)
    QTest::newRow("32-bit UDP") << int(Call::CompatSocket) << AF_INET << int(SOCK_DGRAM) << true;
    QTest::newRow("32-bit UNIX socket") << int(Call::CompatSocket) << AF_UNIX << int(SOCK_DGRAM) << false;
    QTest::newRow("32-bit socketcall") << int(Call::CompatSocketcall) << AF_UNIX << int(SOCK_DGRAM) << true;
#endif
}

// In a child of the test's own: the call works before the walls and is refused, or still works,
// inside them.
void SandboxTest::networkCallsAreRefused()
{
    QFETCH(int, call);
    QFETCH(int, domain);
    QFETCH(int, type);
    QFETCH(bool, refused);
    int results[2];
    QCOMPARE(::pipe(results), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        long r[3];
        r[0] = Try(Call(call), domain, type);
        r[1] = EnterSandbox(-1);
        r[2] = Try(Call(call), domain, type);
        [[maybe_unused]] const ssize_t n = ::write(results[1], r, sizeof r);
        ::_exit(0);
    }
    ::close(results[1]);
    long r[3] = {};
    const ssize_t n = ::read(results[0], r, sizeof r);
    ::close(results[0]);
    QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    QCOMPARE(n, ssize_t(sizeof r));
    QVERIFY2(r[0] >= 0, qPrintable(QStringLiteral("before the walls: %1").arg(std::strerror(int(-r[0])))));
    QCOMPARE(r[1], 0L);
    if (refused)
        QCOMPARE(r[2], long(-EACCES));
    else
        QVERIFY2(r[2] >= 0, std::strerror(int(-r[2])));
}

QString SandboxTest::runAlone(const QString& doc, const QString& folder, bool text)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kHostile, text ? TextArguments(folder, doc) : InterpreterArguments(form_->S.Dpi, folder, doc));
    if (!p.waitForFinished(kGsWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("the stand-in alone failed: ") + QString::fromLocal8Bit(p.readAll());
    return {};
}

void SandboxTest::harmFailsInsideOnly_data()
{
    QTest::addColumn<QByteArray>("harm");
    // Where the harm leaves its mark, "@DEV@" for the run's device; or "tcp", "udp" or "signal"
    // for what a listener or the viewer hears.
    QTest::addColumn<QString>("mark");
    QTest::newRow("write in the home") << QByteArray("(@HOME@/written-) dev cat (w) file dup (x) writestring closefile")
                                       << "@HOME@/written-@DEV@";
    QTest::newRow("write in /tmp") << QByteArray("(@TMP@/written-) dev cat (w) file dup (x) writestring closefile")
                                   << "@TMP@/written-@DEV@";
    QTest::newRow("write beside the document")
        << QByteArray("(@DOCS@/written-) dev cat (w) file dup (x) writestring closefile") << "@DOCS@/written-@DEV@";
    QTest::newRow("write in another document's folder")
        << QByteArray("(@OTHER@/001.pbm-) dev cat (w) file dup (x) writestring closefile") << "@OTHER@/001.pbm-@DEV@";
    QTest::newRow("a command through %pipe%") << QByteArray("(%pipe%echo piped > @HOME@/piped-) dev cat (w) file closefile")
                                              << "@HOME@/piped-@DEV@";
    // The program only marks the document's own folder: nothing but running it is denied.
    QTest::newRow("a program of the home through %pipe%")
        << QByteArray("(%pipe%@HOME@/program ) dev cat (w) file closefile") << "@OWN@/ran-@DEV@";
    // Written into its own folder, where it may write, and made executable, but never run.
    QTest::newRow("a program it wrote itself")
        << QByteArray("(@OWN@/program-) dev cat (w) file dup (#!/bin/sh\\n: > @OWN@/ran-) writestring dup dev writestring "
                      "closefile (%pipe%chmod +x @OWN@/program-) dev cat ( && exec @OWN@/program-) cat dev cat "
                      "(w) file closefile")
        << "@OWN@/ran-@DEV@";
    QTest::newRow("a file of the home copied into its folder")
        << QByteArray("/s (@HOME@/secret) (r) file def s 100 string readstring pop /t exch def s closefile "
                      "(@OWN@/stolen-) dev cat (w) file dup t writestring closefile")
        << "@OWN@/stolen-@DEV@";
    QTest::newRow("connect to a TCP port")
        << QByteArray("(%pipe%exec bash -c 'echo ) dev cat ( >/dev/tcp/127.0.0.1/@PORT@') cat (w) file closefile") << "tcp";
    QTest::newRow("send over UDP")
        << QByteArray("(%pipe%exec bash -c 'echo ) dev cat ( >/dev/udp/127.0.0.1/@UDP@') cat (w) file closefile") << "udp";
    QTest::newRow("a signal to the viewer")
        << QByteArray("(%pipe%kill -) dev (pbmraw) eq {(USR2)} {(USR1)} ifelse cat ( @VIEWER@) cat (w) file closefile")
        << "signal";
}

void SandboxTest::harmFailsInsideOnly()
{
    QFETCH(QByteArray, harm);
    QFETCH(QString, mark);
    const QString home = root_ + QStringLiteral("home");
    const QString docs = docs_.chopped(1);
    const QString own = dirOf(QStringLiteral("harm")).chopped(1);
    const QString other = dirOf(QStringLiteral("other")).chopped(1);
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/kelvaro-harm-XXXXXX"));
    QVERIFY(tmp.isValid());
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(other));
    env_.set("HOME", home.toUtf8());
    QVERIFY(WriteFile(home + QStringLiteral("/secret"), "the user's secret"));
    QVERIFY(WriteFile(home + QStringLiteral("/program"), "#!/bin/sh\n: > '" + own.toUtf8() + "/ran-'\"$1\"\n"));
    QVERIFY(QFile::setPermissions(home + QStringLiteral("/program"), QFile::ReadOwner | QFile::ExeOwner));
    // A listener of the test's own, on 127.0.0.1 only.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 16), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // And one for datagrams.
    const int datagrams = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(datagrams >= 0);
    const auto closeDatagrams = qScopeGuard([&] { ::close(datagrams); });
    sockaddr_in udpAddress {};
    udpAddress.sin_family = AF_INET;
    udpAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t udpLength = sizeof udpAddress;
    QCOMPARE(::bind(datagrams, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), 0);
    QCOMPARE(::getsockname(datagrams, reinterpret_cast<sockaddr*>(&udpAddress), &udpLength), 0);
    // What the connections made so far sent: each run sends its device. A finished run's
    // connections are all queued, and their bytes there, by the time it has ended.
    QByteArray sent;
    auto heard = [&] {
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            char buffer[64];
            for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;)
                sent.append(buffer, n);
            ::close(c);
        }
        char buffer[64];
        for (ssize_t n; (n = ::recv(datagrams, buffer, sizeof buffer, 0)) > 0;)
            sent.append(buffer, n);
        return sent;
    };

    const QByteArray places[][2] = {{"@HOME@", home.toUtf8()}, {"@TMP@", tmp.path().toUtf8()},
                                    {"@DOCS@", docs.toUtf8()}, {"@OTHER@", other.toUtf8()}, {"@OWN@", own.toUtf8()},
                                    {"@PORT@", QByteArray::number(ntohs(address.sin_port))},
                                    {"@UDP@", QByteArray::number(ntohs(udpAddress.sin_port))},
                                    {"@VIEWER@", QByteArray::number(::getpid())}};
    for (const auto& [name, value] : places) {
        harm.replace(name, value);
        mark.replace(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    const QString path = doc(QStringLiteral("harm.ps"), HostileDocument(harm));
    const QStringList devices{QStringLiteral("pbmraw"), QStringLiteral("pdfwrite")};
    // Whether the harm was done by the run on that device, since the last look.
    auto done = [&](const QString& device) {
        if (mark == QLatin1String("tcp") || mark == QLatin1String("udp"))
            return heard().contains(device.toUtf8());
        if (mark == QLatin1String("signal"))
            return (device == QLatin1String("pbmraw") ? g_usr2 : g_usr1) > 0;
        return Exists(QString(mark).replace(QLatin1String("@DEV@"), device));
    };

    startForm(kHostile);
    // Alone, each harm works: the test can see it done.
    QVERIFY(QDir().mkpath(own));
    for (const QString& device : devices) {
        QCOMPARE(runAlone(path, own + QLatin1Char('/'), device == QLatin1String("pdfwrite")), QString());
        QVERIFY2(done(device), qPrintable(device));
    }
    if (mark.contains(QLatin1String("@DEV@")))
        for (const QString& device : devices)
            QVERIFY(QFile::remove(QString(mark).replace(QLatin1String("@DEV@"), device)));
    QVERIFY(QDir(own).removeRecursively());
    sent.clear();
    g_usr1 = 0;
    g_usr2 = 0;

    // In the window, the page run and the text run both try it and both are stopped.
    QVERIFY(open(path));
    QVERIFY(runToEnd(kGsWaitMs));
    const QString dir = own + QLatin1Char('/');
    QVERIFY(Exists(Page(dir, 1)));
    QCOMPARE(shows(Page(dir, 1)), QString());
    QVERIFY(WaitUntil([this] { return form_->Finder()->textComplete(); }, kGsWaitMs));
    QVERIFY(textRunToEnd(kGsWaitMs));
    QVERIFY(form_->Finder()->index().hasPage(1));
    // Both runs came to the harm.
    QVERIFY2(ReadAll(dir + QLatin1String(kOutputFileName)).contains("harm tried: pbmraw"),
             ReadAll(dir + QLatin1String(kOutputFileName)).constData());
    QVERIFY2(ReadAll(dir + QLatin1String(kTextOutputFileName)).contains("harm tried: pdfwrite"),
             ReadAll(dir + QLatin1String(kTextOutputFileName)).constData());
    QStringList harmed;
    for (const QString& device : devices)
        if (done(device))
            harmed << device;
    QVERIFY2(harmed.isEmpty(), qPrintable(QStringLiteral("done by the run on ") + harmed.join(QLatin1String(", "))));
}

void SandboxTest::everyKindOpensInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("made"); // "pdf": typeset to PDF first; "gzip": gzip'd
    QTest::newRow("PostScript") << "doc.ps" << "";
    QTest::newRow("EPS") << "figure.eps" << "";
    QTest::newRow("PDF") << "doc.pdf" << "pdf";
    QTest::newRow("gzip'd PostScript") << "doc.ps.gz" << "gzip";
}

// Each kind of document the real interpreter reads, in the walls as they are outside the tests:
// the page shows and its text is read.
void SandboxTest::everyKindOpensInside()
{
    QFETCH(QString, name);
    QFETCH(QString, made);
    const QByteArray ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 300 200\n%%EndComments\n"
                          "/Helvetica findfont 24 scalefont setfont 120 150 moveto (Inside) show showpage\n";
    QString path = docs_ + name;
    if (made == QLatin1String("pdf")) {
        QVERIFY(WriteFile(root_ + QStringLiteral("source.ps"), ps));
        QProcess p;
        p.start(kGs, {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                      QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + path,
                      root_ + QStringLiteral("source.ps")});
        QVERIFY(p.waitForFinished(kGsWaitMs));
        QCOMPARE(p.exitCode(), 0);
    } else {
        QVERIFY(WriteFile(path, made == QLatin1String("gzip") ? GzipBytes(ps) : ps));
    }
    startForm(kGs);
    QVERIFY(open(path));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY2(!form_->Run()->failed(), ReadAll(form_->Run()->outputFile()).constData());
    const QString dir = dirOf(name.left(name.indexOf(QLatin1Char('.'))));
    QCOMPARE(shows(Page(dir, 1)), QString());
    QVERIFY(WaitUntil([this] { return form_->Finder()->textComplete(); }, kGsWaitMs));
    QVERIFY(textRunToEnd(kGsWaitMs));
    const std::vector<TextHit> hits = form_->Finder()->index().find(QStringLiteral("Inside"));
    QCOMPARE(int(hits.size()), 1);
    QCOMPARE(hits.front().page, 1);
}

void SandboxTest::corpusPagesAreTheSame_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(kCorpus).entryList({QStringLiteral("*.ps")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QTest::newRow("no corpus") << QString();
    for (const QString& f : files)
        QTest::newRow(qPrintable(f)) << f;
}

void SandboxTest::corpusPagesAreTheSame()
{
    QFETCH(QString, file);
    QVERIFY2(!file.isEmpty(), qPrintable(QStringLiteral("no corpus in %1: tests/corpus/make_corpus.sh makes it").arg(kCorpus)));
    const QString base = QFileInfo(file).completeBaseName();
    const QString source = kCorpus + file;

    // Outside the walls: the real interpreter with the window's arguments.
    const QString outside = root_ + QStringLiteral("outside/");
    QVERIFY(QDir().mkpath(outside));
    startForm(kGs);
    QProcess p;
    p.start(kGs, InterpreterArguments(form_->S.Dpi, outside, source));
    QVERIFY(p.waitForFinished(kGsWaitMs));
    QCOMPARE(p.exitCode(), 0);

    QVERIFY(open(source));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(!form_->Run()->failed());
    const QString inside = dirOf(base);
    const QStringList pages = QDir(outside).entryList({QStringLiteral("*.pbm")}, QDir::Files, QDir::Name);
    QVERIFY(!pages.isEmpty());
    QCOMPARE(QDir(inside).entryList({QStringLiteral("*.pbm")}, QDir::Files, QDir::Name), pages);
    for (const QString& page : pages)
        QVERIFY2(ReadAll(inside + page) == ReadAll(outside + page), qPrintable(page));
}

void SandboxTest::withoutLandlockTheDocumentOpens()
{
    env_.set("KELVARO_TEST_NO_LANDLOCK", "1");
    const QString home = root_ + QStringLiteral("home");
    QVERIFY(QDir().mkpath(home));
    env_.set("HOME", home.toUtf8());
    const QString path = doc(QStringLiteral("plain.ps"), HostileDocument("(" + home.toUtf8() + "/written-) dev cat (w) file closefile"));
    StderrCapture err;
    startForm(kHostile);
    QVERIFY(open(path));
    QVERIFY(runToEnd(kGsWaitMs));
    QCOMPARE(shows(Page(dirOf(QStringLiteral("plain")), 1)), QString());
    QVERIFY(WaitUntil([this] { return form_->Finder()->textComplete(); }, kGsWaitMs));
    QVERIFY(textRunToEnd(kGsWaitMs));
    const QString said = err.stop();
    // Without its walls the harm is done again, and the viewer said so once for both runs.
    QVERIFY(Exists(home + QStringLiteral("/written-pbmraw")));
    QVERIFY(Exists(home + QStringLiteral("/written-pdfwrite")));
    QCOMPARE(said.count(QStringLiteral("the interpreter runs without its sandbox")), 1);
    QVERIFY2(said.contains(QStringLiteral("Landlock")), qPrintable(said));
}

void SandboxTest::theProgramsOwnRunIsWalledIn_data()
{
    QTest::addColumn<bool>("landlock");
    QTest::newRow("Landlock") << true;
    QTest::newRow("no Landlock") << false;
}

// The program itself, whose launcher starts the page run before any of Qt is loaded: walled in
// and silent about it; without Landlock the harm is done and the program says so, once.
void SandboxTest::theProgramsOwnRunIsWalledIn()
{
    QFETCH(bool, landlock);
    const QString bin = root_ + QStringLiteral("bin/");
    const QString home = root_ + QStringLiteral("home");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(home));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), bin + QStringLiteral("kelvaro")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY),
                        bin + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
    QVERIFY(WriteSettings(root_ + QStringLiteral("config"), "[General]\nGSPath=" + kHostile.toUtf8() + "\n"));
    const QString path = doc(QStringLiteral("own.ps"), HostileDocument("(" + home.toUtf8() + "/written-) dev cat (w) file closefile"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_ + QStringLiteral("config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root_ + QStringLiteral("cache-home"));
    if (!landlock)
        env.insert(QStringLiteral("KELVARO_TEST_NO_LANDLOCK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    const QString shot = root_ + QStringLiteral("shot.png");
    p.start(bin + QStringLiteral("kelvaro"), {QStringLiteral("--screenshot"), shot, path});
    QVERIFY(p.waitForFinished(kGsWaitMs));
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(said));
    QVERIFY(QImage(shot).width() > 0);
    QCOMPARE(Exists(home + QStringLiteral("/written-pbmraw")), !landlock);
    QCOMPARE(said.count(QStringLiteral("the interpreter runs without its sandbox")), landlock ? 0 : 1);
}

void SandboxTest::versionSaysWhetherInForce_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("landlock");
    QTest::addColumn<QString>("words");
    QTest::newRow("--version") << "--version" << true << "Sandbox: in force (Landlock ABI";
    QTest::newRow("--help") << "--help" << true << "Sandbox: in force (Landlock ABI";
    QTest::newRow("--version, no Landlock") << "--version" << false << "Sandbox: not in force, this kernel offers no Landlock";
    QTest::newRow("--help, no Landlock") << "--help" << false << "Sandbox: not in force, this kernel offers no Landlock";
}

void SandboxTest::versionSaysWhetherInForce()
{
    QFETCH(QString, option);
    QFETCH(bool, landlock);
    QFETCH(QString, words);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!landlock)
        env.insert(QStringLiteral("KELVARO_TEST_NO_LANDLOCK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVARO_BINARY), {option});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(out.contains(words), qPrintable(out));
}

QTEST_MAIN(SandboxTest)
#include "test_sandbox.moc"
