// One run of the interpreter that renders a document's pages into its cache folder. The run owns
// its process: it hears the process end at once, watches the folder, tells which pages are ready,
// and stops the process when asked or when it is destroyed.
#pragma once

#include "platform/ChildProcess.h"

#include <QObject>
#include <QString>

#include <functional>

#include <sys/types.h>

class QFileSystemWatcher;

namespace kelvaro {

class ConversionRun : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString interpreter;
        int dpi = 90;
        QString folder; // the document's cache folder, ends with "/"
        QString docPath;
        bool operator==(const Request&) const = default;
    };

    // Whether a page file holds all the raster its header promises; the page decoder knows.
    using CompleteFn = std::function<bool(const QString& pageFile)>;

    explicit ConversionRun(CompleteFn complete, QObject* parent = nullptr);
    ~ConversionRun() override;

    // Starts the interpreter (the page files of an earlier run must be cleared first). False
    // when it could not start; startError() then says why, and the run counts as ended.
    // May run before the application object exists; watch() is then called once it does.
    bool start(const Request& request);
    // Takes over the interpreter, our child, that another part of the program started for
    // request, as start() would have (the launcher, before any of Qt was loaded).
    void adopt(const Request& request, pid_t pid);
    // Hears the folder and the process end through the event loop from now on.
    void watch();
    // For a run started before the page decoder was at hand.
    void setCompleteCheck(CompleteFn complete) { complete_ = std::move(complete); }
    const Request& request() const { return request_; }
    QString startError() const { return process_.error(); }
    qint64 pid() const { return process_.pid(); }

    bool started() const { return process_.started(); }
    bool running() const { return process_.running(); }
    bool ended() const { return !process_.running(); }
    // Reaps the process when it has ended (the timer's safety net for a missed wake-up).
    void poll() { process_.poll(); }
    // Stops the interpreter and waits until it has gone; no signal follows.
    void stop();

    // Pages 1..n whose files exist, counted on from the last count.
    int pagesWritten();
    // A page is ready once its raster is whole, or the interpreter has moved on to the next page,
    // or the run is over: a page still being written is never shown as if final.
    bool pageReady(int page) const;

    // The interpreter ended with a non-zero status or by a signal, or never started.
    bool failed() const { return !process_.succeeded(); }
    int exitCode() const { return process_.exitCode(); }
    int exitSignal() const { return process_.exitSignal(); }
    QString outputFile() const;

signals:
    // Something in the folder changed: a page appeared or the newest page grew.
    void changed();
    // The interpreter has ended by itself (not when stop() ended it).
    void finished();

private:
    void followNewest();

    CompleteFn complete_;
    ChildProcess process_;
    Request request_;
    QFileSystemWatcher* watcher_ = nullptr;
    int written_ = 0;
    bool stopped_ = false;
};

} // namespace kelvaro
