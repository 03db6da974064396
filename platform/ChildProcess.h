// One child process of ours, owned from start to reaping: it dies with us, we hear its end at
// once, and stopping it waits until it is gone.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSocketNotifier;

namespace kelvaro {

// A name without "/" is looked up along PATH; a path is taken as it is. Empty when not found.
QString ResolveProgram(const QString& program);

class ChildProcess : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString program;
        QStringList arguments;
        // Standard output and error are appended to this file, emptied first; empty: /dev/null.
        QString outputFile;
        // TMPDIR, TEMP and TMP for the child; empty leaves them as they are.
        QString scratchDir;
        // Added to the child's nice value (1..19) so it yields the processor; 0 keeps ours.
        int niceness = 0;
        // The run is walled in: it writes only in scratchDir, reads only these files besides the
        // system's (the document), and runs only program and these (the text run's interpreter).
        QStringList readable;
        QStringList programs;
        // Set for the child over ours, each "NAME=value".
        QStringList environment;
        // Standard input a socket of ours, on which the child may wait until release().
        bool held = false;
    };

    explicit ChildProcess(QObject* parent = nullptr);
    // Stops the process when it still runs.
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False, with error() in words for the status bar, when it could not be started (also when
    // the program was found but exec failed). One start per object.
    bool start(const Options& options);
    QString error() const { return error_; }
    // Takes over a child of ours, started by hand as start() would have, instead of starting one.
    void adopt(pid_t pid);
    // Hears the end through the event loop; start() does it when the application object exists.
    void watch();

    qint64 pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !reaped_; }
    bool started() const { return pid_ > 0; }
    // Reaps the process when it has exited; returns running(). Never waits.
    bool poll();
    // SIGTERM to its process group, a short grace, then SIGKILL; reaped before this returns.
    void stop(int graceMs = 500);
    // Tells a child started held that it may go on (a byte on its standard input), once.
    void release();
    bool held() const { return gate_ >= 0; }

    // After the end: the exit code (-1 when a signal ended it) and the signal (0 for none).
    int exitCode() const { return exitCode_; }
    int exitSignal() const { return exitSignal_; }
    // Ended by itself with status 0.
    bool succeeded() const { return reaped_ && exitSignal_ == 0 && exitCode_ == 0; }

signals:
    // Emitted once, from the event loop or from poll()/stop(), when the process has been reaped.
    void finished();

private:
    bool reap(bool block);
    void closeWatch();

    qint64 pid_ = 0;
    int pidfd_ = -1;
    int gate_ = -1; // our end of a held child's standard input
    void closeGate();
    QSocketNotifier* notifier_ = nullptr;
    bool reaped_ = false;
    int exitCode_ = -1;
    int exitSignal_ = 0;
    QString error_;
};

} // namespace kelvaro
