#include "platform/Spawn.h"

#include "platform/Sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvaro {

namespace {
// Waits until the child has been exec'ed, and closes report. 0 when it was; else errno's value
// from the failed exec, the child reaped.
int AwaitExec(pid_t pid, int report, int* sandboxFault)
{
    int childErrno = 0;
    ssize_t n;
    // A sandbox that could not be entered comes first, as a negative value.
    for (;;) {
        do
            n = ::read(report, &childErrno, sizeof childErrno);
        while (n < 0 && errno == EINTR);
        if (n != sizeof childErrno || childErrno >= 0)
            break;
        if (sandboxFault)
            *sandboxFault = -childErrno;
        childErrno = 0;
    }
    ::close(report);
    if (n != sizeof childErrno)
        return 0;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return childErrno;
}
} // namespace

pid_t Spawn(char* const* argv, char* const* envp, const char* outputFile, int niceness, int* error, int ruleset,
            int* sandboxFault, int input)
{
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int outFd = -1;
    if (outputFile)
        outFd = ::open(outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (outFd < 0)
        outFd = nullFd;
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        if (ruleset >= 0)
            ::close(ruleset);
        if (outFd >= 0 && outFd != nullFd)
            ::close(outFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return -1;
    }
    const pid_t parent = ::getpid();
    // Worked out before the fork; raising the nice value needs no privilege.
    const bool yields = niceness > 0;
    const int childNice = yields ? std::min(::getpriority(PRIO_PROCESS, 0) + std::min(niceness, 19), 19) : 0;

    // The child shares our memory until its exec (no copy of a large window's page tables, a
    // millisecond each): none of our signal handlers may run in it, so every signal waits here
    // until it has its own.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction action {};
            if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
                action.sa_handler != SIG_IGN) {
                action = {};
                action.sa_handler = SIG_DFL;
                ::sigaction(sig, &action, nullptr);
            }
        }
        // Its own process group, so that stopping it also reaches what a wrapper script started;
        // and it dies with us, even when we are killed or crash. A session of its own too: where
        // the scheduler shares the processors between sessions first (autogroup), the window's
        // start-up and whatever else runs in our session then take no more than their share
        // from it. A nice value counts only within a session, so a run meant to yield gets the
        // lowest weight for its whole session, set here: its walls keep the run from /proc.
        if (::setsid() < 0)
            ::setpgid(0, 0);
        else if (yields) {
            const int group = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
            if (group >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(group, "19", 2);
                ::close(group);
            }
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Should it fail, the run goes on as it is.
        if (yields)
            ::setpriority(PRIO_PROCESS, 0, childNice);
        ::dup2(input >= 0 ? input : nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        // Walled in before anything of the document is read; what it starts inherits the walls.
        if (const int e = EnterSandbox(ruleset); e != 0) {
            const int fault = -e;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &fault, sizeof fault);
        }
#ifdef SYS_close_range
        // Nothing else of ours crosses the exec, whether or not it was opened close-on-exec.
        ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
        ::execve(argv[0], argv, envp);
        const int e = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (ruleset >= 0)
        ::close(ruleset);
    if (outFd != nullFd)
        ::close(outFd);
    ::close(nullFd);
    if (pid < 0) {
        *error = forkError;
        ::close(report[0]);
        return -1;
    }
    if (const int e = AwaitExec(pid, report[0], sandboxFault)) {
        *error = e;
        return -1;
    }
    return pid;
}

} // namespace kelvaro
