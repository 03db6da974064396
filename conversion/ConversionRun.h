// One run of the interpreter that renders a document's pages into its cache folder. The run owns
// its processes: it hears each end at once, watches the folder, tells which pages are ready,
// and stops them when asked or when it is destroyed. A document whose pages can be told apart
// is shared among several interpreters (PageSplit.h), each writing only its own pages' files;
// the first has page 1 and starts first, and the run ends when the last one has.
#pragma once

#include "conversion/PageSplit.h"
#include "platform/ChildProcess.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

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
        int processors = 0; // the interpreters the run may share the pages among; 0: one a processor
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
    // request, as start() would have (the launcher, before any of Qt was loaded): for a shared
    // document (plan), the first share's; the others follow page 1.
    void adopt(const Request& request, pid_t pid, const SplitPlan& plan = {});
    // How start() shares request's document among the processors (one share: not split).
    // Without pagesToo, the pages' own names are left for later, as start() leaves them.
    static SplitPlan SplitFor(const Request& request, int processors, bool pagesToo = true);
    // The interpreter's arguments for one share of a split document.
    static QStringList ShareArguments(const Request& request, int shareIndex);
    // The shares, first to last; one for a run that is not split.
    const std::vector<PageShare>& shares() const { return shares_; }
    // Hears the folder and the process end through the event loop from now on.
    void watch();
    // For a run started before the page decoder was at hand.
    void setCompleteCheck(CompleteFn complete) { complete_ = std::move(complete); }
    const Request& request() const { return request_; }
    QString startError() const { return process_.error(); }
    qint64 pid() const { return process_.pid(); }

    bool started() const { return process_.started(); }
    bool running() const;
    bool ended() const { return !running(); }
    // The run's interpreters still running or yet to start.
    int interpretersBusy() const;
    // Whether `others` more processes, each as busy as an interpreter, would have a processor
    // apiece beside the run's (processors: 0 for those this process may run on).
    bool roomFor(int others, int processors = 0) const;
    // The document is shared and its pages were found to depend on none before them.
    bool pagesIndependent() const { return independent_; }
    // The later shares are yet to start (page 1 not yet on show, or its check not yet done).
    bool sharesPending() const { return sharesWaiting_ && !stopped_; }
    // Reaps the processes that have ended (the timer's safety net for a missed wake-up).
    void poll();
    // The window shows page 1 as soon as it is written, and the later shares wait until it has:
    // their start would hold up its painting. Without it they start once page 1 is written.
    void awaitFirstPageShown();
    void firstPageShown();
    // Stops the interpreter and waits until it has gone; no signal follows.
    void stop();

    // Pages 1..n whose files exist, counted on from the last count.
    int pagesWritten();
    // A page is ready once its raster is whole, or the interpreter has moved on to the next page,
    // or the run is over: a page still being written is never shown as if final.
    bool pageReady(int page) const;

    // An interpreter ended with a non-zero status or by a signal, or never started; the first
    // share that did is the one reported, as its failure ends the pages there.
    bool failed() const;
    int exitCode() const { return failedProcess().exitCode(); }
    int exitSignal() const { return failedProcess().exitSignal(); }
    QString outputFile() const;

signals:
    // Something in the folder changed: a page appeared or the newest page grew.
    void changed();
    // The interpreter has ended by itself (not when stop() ended it).
    void finished();

private:
    void followNewest();
    void startShares(int from);
    void startWaitingShares();
    void checkPages(PageLayout layout);
    std::future<std::string> startCheck();
    void shareEnded(int index);
    int shareOf(int page) const;
    const ChildProcess& failedProcess() const;
    int reportedShares() const;
    ChildProcess& processOf(int index) { return index == 0 ? process_ : *others_[size_t(index) - 1]; }
    const ChildProcess& processOf(int index) const { return index == 0 ? process_ : *others_[size_t(index) - 1]; }

    CompleteFn complete_;
    ChildProcess process_; // the first share's
    std::vector<std::unique_ptr<ChildProcess>> others_;
    std::vector<PageShare> shares_;
    std::vector<int> newest_; // each share's pages written so far, counted on
    int cutAt_ = -1;          // the share whose end ended the pages, or -1
    bool ending_ = false;
    bool cutting_ = false;
    bool sharesWaiting_ = false; // the later shares start once page 1 is written
    PageLayout layout_;
    std::future<std::string> dependence_; // why the pages cannot be shared, read once page 1 is whole
    std::shared_ptr<std::atomic<bool>> cancelCheck_ = std::make_shared<std::atomic<bool>>(false);
    bool replayed_ = false;
    bool independent_ = false; // the check found no page that depends on another
    bool awaitShown_ = false;               // they could not: one interpreter runs all the rest
    Request request_;
    QFileSystemWatcher* watcher_ = nullptr;
    int written_ = 0;
    bool stopped_ = false;
    int usable_ = UsableProcessors(); // asked once: the window asks at every tick
};

} // namespace kelvaro
