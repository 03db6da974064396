// Hears at once when a process we started ends, through a pidfd on Linux.
#pragma once

#include <QObject>

#include <map>

class QSocketNotifier;

namespace kelvaro {

class ProcessExitWatch : public QObject {
    Q_OBJECT
public:
    explicit ProcessExitWatch(QObject* parent = nullptr);
    ~ProcessExitWatch() override;
    // False when the system cannot watch it (no pidfd, or the process is gone already).
    bool watch(qint64 pid);
    int watching() const { return int(watches_.size()); }

signals:
    void exited(qint64 pid);

private:
    struct Watch {
        int fd;
        QSocketNotifier* notifier;
    };
    void release(qint64 pid);
    std::map<qint64, Watch> watches_;
};

} // namespace kelvaro
