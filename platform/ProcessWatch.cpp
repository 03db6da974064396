/*
 * A watched pid has a pidfd, which turns readable when the process ends, and a notifier that hears
 * it through the event loop. The process is not reaped here.
 */
#include "platform/ProcessWatch.h"

#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

namespace kelvaro {

ProcessExitWatch::ProcessExitWatch(QObject* parent) : QObject(parent) {}

ProcessExitWatch::~ProcessExitWatch()
{
    while (!watches_.empty())
        release(watches_.begin()->first);
}

bool ProcessExitWatch::watch(qint64 pid)
{
#ifdef SYS_pidfd_open
    // A second watch on one pid would overwrite its entry and lose the first descriptor.
    if (pid <= 0 || watches_.count(pid))
        return false;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return false;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    watches_[pid] = {fd, notifier};
    connect(notifier, &QSocketNotifier::activated, this, [this, pid] {
        // Released before the signal, so a slot may already watch the same number again.
        release(pid);
        emit exited(pid);
    });
    return true;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

void ProcessExitWatch::release(qint64 pid)
{
    const auto it = watches_.find(pid);
    if (it == watches_.end())
        return;
    it->second.notifier->setEnabled(false);
    // This can run inside the notifier's own signal, so its deletion waits for the event loop.
    it->second.notifier->deleteLater();
    ::close(it->second.fd);
    watches_.erase(it);
}

} // namespace kelvaro
