#include "platform/ChildProcess.h"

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
    CStrings envp;
    for (const QString& key : env.keys())
        envp.add(QFile::encodeName(key) + '=' + QFile::encodeName(env.value(key)));
    const QByteArray path = QFile::encodeName(resolved);

    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int outFd = -1;
    if (!options.outputFile.isEmpty())
        outFd = ::open(QFile::encodeName(options.outputFile).constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (outFd < 0)
        outFd = nullFd;
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        if (outFd >= 0 && outFd != nullFd)
            ::close(outFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return false;
    }
    char* const* childArgv = argv.array();
    char* const* childEnv = envp.array();
    const pid_t parent = ::getpid();
    // Worked out before the fork; raising the nice value needs no privilege.
    const int niceness = std::clamp(options.niceness, 0, 19);
    const int childNice = niceness > 0 ? std::min(::getpriority(PRIO_PROCESS, 0) + niceness, 19) : 0;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group, so that stopping it also reaches what a wrapper script started;
        // and it dies with us, even when we are killed or crash. A run at our priority gets a
        // session of its own too: where the scheduler shares the processors between sessions
        // first (autogroup), the window's start-up and whatever else runs in our session then
        // take no more than their share from it. A run meant to yield stays in ours.
        if (niceness > 0 || ::setsid() < 0)
            ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Should it fail, the run goes on as it is.
        if (niceness > 0)
            ::setpriority(PRIO_PROCESS, 0, childNice);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
#ifdef SYS_close_range
        // Nothing else of ours crosses the exec, whether or not it was opened close-on-exec.
        ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
        ::execve(path.constData(), childArgv, childEnv);
        const int e = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    if (outFd != nullFd)
        ::close(outFd);
    ::close(nullFd);
    if (pid < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        return false;
    }
    int childErrno = 0;
    ssize_t n;
    do
        n = ::read(report[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    pid_ = pid;
    if (n == sizeof childErrno) {
        reap(true);
        pid_ = 0;
        reaped_ = false;
        error_ = QString::fromLocal8Bit(std::strerror(childErrno));
        return false;
    }
    // The child cannot be reaped by anyone else, so its pid stays its own until we reap it.
    pidfd_ = OpenPidFd(pid);
    if (QCoreApplication::instance())
        watch();
    return true;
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

void ChildProcess::stop(int graceMs)
{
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
