#include "platform/ChildProcess.h"

#include "platform/Sandbox.h"
#include "platform/Spawn.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kelvaro {

QString ResolveProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program);
}

namespace {
// NUL-terminated strings and the pointer array execve wants, built before the fork: after it,
// the child may only make async-signal-safe calls.
class CStrings {
public:
    void add(const QByteArray& s) { strings_.push_back(s); }
    char* const* array()
    {
        pointers_.clear();
        for (QByteArray& s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<QByteArray> strings_;
    std::vector<char*> pointers_;
};

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}
} // namespace

ChildProcess::ChildProcess(QObject* parent) : QObject(parent) {}

ChildProcess::~ChildProcess()
{
    stop();
    closeWatch();
    closeGate();
}

bool ChildProcess::start(const Options& options)
{
    if (pid_ > 0) {
        error_ = QStringLiteral("a run was already started");
        return false;
    }
    if (options.program.isEmpty()) {
        error_ = QStringLiteral("no interpreter is set");
        return false;
    }
    const QString resolved = ResolveProgram(options.program);
    const QFileInfo info(resolved);
    if (resolved.isEmpty() || !info.exists()) {
        error_ = QStringLiteral("no such program");
        return false;
    }
    if (!info.isFile() || !info.isExecutable()) {
        error_ = QStringLiteral("it is not an executable program");
        return false;
    }

    CStrings argv;
    argv.add(QFile::encodeName(resolved));
    for (const QString& a : options.arguments)
        argv.add(QFile::encodeName(a));
    // The interpreter runs documents nobody vouches for, so it inherits nothing that widens what
    // they may touch: GS_OPTIONS can hold -dNOSAFER, which outweighs any -dSAFER we give, and gs
    // lets every document read and write its temp folder, so that becomes the run's own folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GS_OPTIONS"));
    if (!options.scratchDir.isEmpty())
        for (const char* name : {"TMPDIR", "TEMP", "TMP"})
            env.insert(QString::fromLatin1(name), options.scratchDir);
    for (const QString& e : options.environment) {
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(e.left(eq), e.mid(eq + 1));
    }
    CStrings envp;
    for (const QString& key : env.keys())
        envp.add(QFile::encodeName(key) + '=' + QFile::encodeName(env.value(key)));
    SandboxRequest walls;
    auto local = [](const QString& path) { return std::string(QFile::encodeName(path).constData()); };
    if (!options.scratchDir.isEmpty())
        walls.writable.push_back(local(options.scratchDir));
    for (const QString& f : options.readable)
        walls.readable.push_back(local(f));
    walls.programs.push_back(local(resolved));
    for (const QString& p : options.programs)
        walls.programs.push_back(local(p));
    std::string why;
    const int ruleset = MakeRuleset(PlanSandbox(walls, SystemPlaces(), LandlockAbi()), &why);
    if (ruleset < 0)
        NoteSandboxMissing(why);

    int error = 0;
    int fault = 0;
    const QByteArray output = QFile::encodeName(options.outputFile);
    // A socket, not a pipe: a byte for a child that has gone raises no SIGPIPE here.
    int gate[2] = {-1, -1};
    if (options.held && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        if (ruleset >= 0)
            ::close(ruleset);
        return false;
    }
    const pid_t pid = Spawn(argv.array(), envp.array(), options.outputFile.isEmpty() ? nullptr : output.constData(),
                            options.niceness, &error, ruleset, &fault, gate[1]);
    if (gate[1] >= 0)
        ::close(gate[1]);
    gate_ = gate[0];
    if (pid < 0) {
        closeGate();
        error_ = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    if (fault != 0)
        NoteSandboxMissing(std::string("the interpreter could not enter its sandbox (") + std::strerror(fault) + ")");
    pid_ = pid;
    // The child cannot be reaped by anyone else, so its pid stays its own until we reap it.
    pidfd_ = OpenPidFd(pid);
    if (QCoreApplication::instance())
        watch();
    return true;
}

void ChildProcess::adopt(pid_t pid)
{
    pid_ = pid;
    reaped_ = false;
    error_.clear();
    // The child cannot be reaped by anyone else, so its pid stays its own until we reap it.
    pidfd_ = OpenPidFd(pid);
    if (QCoreApplication::instance())
        watch();
}

void ChildProcess::watch()
{
    if (notifier_ || pidfd_ < 0 || !running())
        return;
    notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { poll(); });
}

bool ChildProcess::reap(bool block)
{
    if (pid_ <= 0 || reaped_)
        return reaped_;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid_t(pid_), &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    reaped_ = true;
    if (r == pid_t(pid_) && WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (r == pid_t(pid_) && WIFSIGNALED(status)) {
        exitSignal_ = WTERMSIG(status);
    } else {
        exitSignal_ = SIGKILL; // reaped by someone else: its status is lost
    }
    closeWatch();
    return true;
}

void ChildProcess::closeWatch()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
}

bool ChildProcess::poll()
{
    if (!running())
        return false;
    if (reap(false)) {
        emit finished();
        return false;
    }
    return true;
}

void ChildProcess::release()
{
    if (gate_ < 0)
        return;
    const char go = 1;
    [[maybe_unused]] const ssize_t n = ::send(gate_, &go, 1, MSG_NOSIGNAL);
    closeGate();
}

void ChildProcess::closeGate()
{
    if (gate_ >= 0)
        ::close(gate_);
    gate_ = -1;
}

void ChildProcess::stop(int graceMs)
{
    closeGate();
    if (!running())
        return;
    const pid_t pid = pid_t(pid_);
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    if (pidfd_ >= 0) {
        pollfd p {pidfd_, POLLIN, 0};
        int r;
        do
            r = ::poll(&p, 1, graceMs);
        while (r < 0 && errno == EINTR);
    } else {
        for (int waited = 0; waited < graceMs && !reap(false); waited += 5)
            ::usleep(5000);
    }
    // Whatever of its group is still there goes now, the process itself included.
    ::kill(-pid, SIGKILL);
    if (!reaped_)
        ::kill(pid, SIGKILL);
    reap(true);
}

} // namespace kelvaro
