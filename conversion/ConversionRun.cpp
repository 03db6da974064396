#include "conversion/ConversionRun.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace kelvaro {

namespace {
// Processors enough to read the pages' names beside page 1 without holding it up.
constexpr int kCheckBesidePageOne = 4;

QString ShareOutputFile(const QString& folder, int index)
{
    return index == 0 ? folder + QLatin1String(kOutputFileName) : folder + ShareOutputFileName(index);
}
} // namespace

ConversionRun::ConversionRun(CompleteFn complete, QObject* parent) : QObject(parent), complete_(std::move(complete))
{
    connect(&process_, &ChildProcess::finished, this, [this] { shareEnded(0); });
}

ConversionRun::~ConversionRun()
{
    stop();
}

SplitPlan ConversionRun::SplitFor(const Request& request, int processors, bool pagesToo)
{
    // Only PostScript read as it is: a figure is one page, and a PDF has no page comments.
    if (DocKindOfName(request.docPath) != DocKind::PostScript)
        return {{}, {{1, 1}}};
    const QString absolute = QFileInfo(request.docPath).absoluteFilePath();
    return PlanSplit(QFile::encodeName(absolute).toStdString(), processors, false, pagesToo, FirstShareLead(processors));
}

QStringList ConversionRun::ShareArguments(const Request& request, int shareIndex)
{
    const QString program = request.folder + QString::fromStdString(ShareProgramName(shareIndex));
    QStringList args = InterpreterArguments(request.dpi, request.folder, program, DocKind::PostScript);
    // The share reads the document in place; -dSAFER lets it read only what it is told to.
    const QString absolute = QFileInfo(request.docPath).absoluteFilePath();
    args.insert(args.size() - 2, QString::fromStdString(ReadPermission(QFile::encodeName(absolute).toStdString())));
    return args;
}

namespace {
std::string Bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}
} // namespace

bool ConversionRun::start(const Request& request)
{
    request_ = request;
    written_ = 0;
    // The pages' own names are read beside page 1, not before it (checkPages()).
    SplitPlan plan = SplitFor(request, request.processors > 0 ? request.processors : UsableProcessors(), false);
    const std::string absolute = Bytes(QFileInfo(request.docPath).absoluteFilePath());
    if (plan.split() && !WriteShareProgram(plan, 0, absolute, Bytes(request.folder)))
        plan.shares.resize(1);
    shares_ = plan.split() ? plan.shares : std::vector<PageShare>{{1, 0}};
    newest_.assign(shares_.size(), 0);
    ChildProcess::Options options;
    options.program = request.interpreter;
    options.arguments = plan.split() ? ShareArguments(request, 0)
                                     : InterpreterArguments(request.dpi, request.folder, request.docPath);
    options.outputFile = outputFile();
    options.scratchDir = QFileInfo(options.outputFile).absolutePath();
    options.readable = {request.docPath};
    const bool ok = process_.start(options);
    if (ok && plan.split())
        checkPages(std::move(plan.layout));
    if (QCoreApplication::instance())
        watch();
    return ok;
}

// Page 1 has the processors to itself: the later shares start once it is written (and shown),
// after a thread has read the names the pages define and use. Read beside page 1, even in the
// idle class, the 10.7 MB manual's names held page 1 on two processors up by some 10 ms; with
// a processor each for page 1's interpreter, the window, the check and the X server, it is read
// meanwhile, and the later shares start as soon as page 1 is on show.
void ConversionRun::checkPages(PageLayout layout)
{
    layout_ = std::move(layout);
    sharesWaiting_ = true;
    cancelCheck_ = std::make_shared<std::atomic<bool>>(false);
    if ((request_.processors > 0 ? request_.processors : usable_) >= kCheckBesidePageOne)
        dependence_ = startCheck();
}

std::future<std::string> ConversionRun::startCheck()
{
    const std::string doc = Bytes(QFileInfo(request_.docPath).absoluteFilePath());
    return std::async(std::launch::async,
                      [doc, layout = layout_, cancel = cancelCheck_] { return PageDependenceOf(doc, layout, cancel.get()); });
}

// Once page 1 is whole (or its interpreter has moved on or ended), the later shares start.
void ConversionRun::startWaitingShares()
{
    if (!sharesWaiting_ || stopped_ || (awaitShown_ && process_.running()))
        return;
    const QString first = PageFileName(request_.folder, 1);
    if (process_.running() && !FileExists(PageFileName(request_.folder, 2)) &&
        !(complete_ && FileExists(first) && complete_(first)))
        return;
    // A first share that failed before page 1 was whole ends the pages there, and the run with it.
    if (!process_.running() && !process_.succeeded()) {
        sharesWaiting_ = false;
        shareEnded(0);
        return;
    }
    if (!dependence_.valid())
        dependence_ = startCheck();
    // The window never waits for the check: it looks again shortly.
    if (dependence_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (QCoreApplication::instance())
            QTimer::singleShot(2, this, [this] { startWaitingShares(); });
        return;
    }
    sharesWaiting_ = false;
    const std::string dependence = dependence_.get();
    const std::string doc = Bytes(QFileInfo(request_.docPath).absoluteFilePath());
    SplitPlan plan{layout_, shares_};
    // Pages that depend on the ones before them: one interpreter does the rest, running the
    // first share's pages again unseen to have what they define.
    independent_ = dependence.empty();
    if (!dependence.empty()) {
        replayed_ = true;
        plan.shares = {shares_.front(), {shares_.front().last + 1, int(layout_.pages.size())}};
        shares_ = plan.shares;
        newest_.assign(shares_.size(), 0);
    }
    for (int s = 1; s < int(shares_.size()); ++s)
        if (!WriteShareProgram(plan, s, doc, Bytes(request_.folder), replayed_)) {
            // Without its program a share has nothing to run; its end reports what is missing.
            QFile::remove(request_.folder + QString::fromStdString(ShareProgramName(s)));
        }
    startShares(1);
    for (auto& p : others_)
        p->watch();
}

void ConversionRun::awaitFirstPageShown()
{
    awaitShown_ = true;
}

void ConversionRun::firstPageShown()
{
    if (!awaitShown_)
        return;
    awaitShown_ = false;
    // After the page is painted: the paint is the next thing the event loop does.
    QTimer::singleShot(0, this, [this] { startWaitingShares(); });
}

void ConversionRun::startShares(int from)
{
    for (int s = from; s < int(shares_.size()); ++s) {
        auto process = std::make_unique<ChildProcess>();
        connect(process.get(), &ChildProcess::finished, this, [this, s] { shareEnded(s); });
        ChildProcess::Options options;
        options.program = request_.interpreter;
        options.arguments = ShareArguments(request_, s);
        options.outputFile = ShareOutputFile(request_.folder, s);
        options.scratchDir = QFileInfo(options.outputFile).absolutePath();
        // Each share reads the document itself, as the first does.
        options.readable = {request_.docPath};
        ChildProcess* p = process.get();
        others_.push_back(std::move(process));
        p->start(options);
    }
}

void ConversionRun::adopt(const Request& request, pid_t pid, const SplitPlan& plan)
{
    request_ = request;
    written_ = 0;
    process_.adopt(pid);
    shares_ = plan.split() ? plan.shares : std::vector<PageShare>{{1, 0}};
    newest_.assign(shares_.size(), 0);
    // The launcher starts the first share only; the others follow page 1 as in start().
    if (plan.split())
        checkPages(plan.layout);
    if (QCoreApplication::instance())
        watch();
}

void ConversionRun::watch()
{
    process_.watch();
    for (auto& p : others_)
        p->watch();
    if (watcher_ || !running())
        return startWaitingShares();
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        startWaitingShares();
        followNewest();
        emit changed();
    });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        startWaitingShares();
        emit changed();
    });
    if (QFileInfo(request_.folder).isDir())
        watcher_->addPath(request_.folder);
    followNewest();
}

bool ConversionRun::running() const
{
    // Shares yet to start are as good as running: the run has not ended.
    if (process_.running() || (sharesWaiting_ && !stopped_))
        return true;
    for (const auto& p : others_)
        if (p->running())
            return true;
    return false;
}

int ConversionRun::interpretersBusy() const
{
    if (stopped_)
        return 0;
    int busy = process_.running() ? 1 : 0;
    for (const auto& p : others_)
        busy += p->running() ? 1 : 0;
    if (sharesWaiting_)
        busy += int(shares_.size()) - 1;
    return busy;
}

bool ConversionRun::roomFor(int others, int processors) const
{
    if (processors <= 0)
        processors = request_.processors > 0 ? request_.processors : usable_;
    return interpretersBusy() + others <= processors;
}

void ConversionRun::poll()
{
    startWaitingShares();
    process_.poll();
    for (size_t k = 0; k < others_.size(); ++k)
        others_[k]->poll();
}

void ConversionRun::stop()
{
    const bool wasRunning = running();
    stopped_ = true;
    // A check still reading ends within a page; its future waits for it when the run goes.
    cancelCheck_->store(true);
    process_.stop();
    for (auto& p : others_)
        p->stop();
    // A shared run cut short leaves pages past a gap, where clearing the folder stops looking;
    // they are ours, and go with the share programs and the later shares' words.
    if (wasRunning && shares_.size() > 1) {
        int gap = 1;
        while (FileExists(PageFileName(request_.folder, gap)))
            ++gap;
        for (int page = gap + 1; page <= shares_.back().last; ++page)
            QFile::remove(PageFileName(request_.folder, page));
        for (int s = 0; s < int(shares_.size()); ++s) {
            QFile::remove(request_.folder + QString::fromStdString(ShareProgramName(s)));
            if (s > 0)
                QFile::remove(ShareOutputFile(request_.folder, s));
        }
        QFile::remove(request_.folder + QLatin1String(kReplayFileName));
    }
    if (watcher_) {
        delete watcher_;
        watcher_ = nullptr;
    }
}

// One share has ended. A share that failed, or ended short of its last page, ends the pages
// there, as the one interpreter would have stopped: the later shares go, with their pages.
void ConversionRun::shareEnded(int index)
{
    if (stopped_ || cutting_)
        return;
    if (index == 0)
        startWaitingShares();
    const bool whole = shares_.size() < 2 ||
                       FileExists(PageFileName(request_.folder, shares_[size_t(index)].last));
    if (index + 1 < int(shares_.size()) && (cutAt_ < 0 || index < cutAt_) &&
        (!processOf(index).succeeded() || !whole)) {
        cutAt_ = index;
        cutting_ = true;
        for (int s = index + 1; s < int(shares_.size()); ++s) {
            if (s <= int(others_.size()))
                processOf(s).stop();
            for (int page = shares_[size_t(s)].first; page <= shares_[size_t(s)].last; ++page)
                QFile::remove(PageFileName(request_.folder, page));
        }
        cutting_ = false;
    }
    if (running() || ending_)
        return;
    ending_ = true;
    // What the later interpreters printed goes after the first one's, so the run's words are
    // read as one interpreter's.
    QFile all(outputFile());
    const bool open = others_.empty() || all.open(QIODevice::Append);
    for (int s = 1; s <= int(others_.size()); ++s) {
        QFile part(ShareOutputFile(request_.folder, s));
        if (open && part.open(QIODevice::ReadOnly) && s < reportedShares())
            all.write(part.readAll());
        part.close();
        part.remove();
    }
    all.close();
    // One share may have run a program too, when it was started before the document was read.
    for (int s = 0; s < int(shares_.size()); ++s)
        QFile::remove(request_.folder + QString::fromStdString(ShareProgramName(s)));
    QFile::remove(request_.folder + QLatin1String(kReplayFileName));
    emit finished();
}

// The shares after a cut were stopped by us: what they did is not the run's.
int ConversionRun::reportedShares() const
{
    const int all = int(others_.size()) + 1;
    return cutAt_ >= 0 ? std::min(all, cutAt_ + 1) : all;
}

bool ConversionRun::failed() const
{
    return !failedProcess().succeeded();
}

const ChildProcess& ConversionRun::failedProcess() const
{
    for (int s = 0; s < reportedShares(); ++s)
        if (!processOf(s).succeeded())
            return processOf(s);
    return process_;
}

int ConversionRun::shareOf(int page) const
{
    for (int s = 0; s < int(shares_.size()); ++s)
        if (page <= shares_[size_t(s)].last || shares_[size_t(s)].last == 0)
            return s;
    return int(shares_.size()) - 1;
}

int ConversionRun::pagesWritten()
{
    // Counting resumes at the last known page: with 3 counted, the first file probed is 004.pbm.
    // It halts at the first gap, and the count does not drop if a page is deleted later.
    while (FileExists(PageFileName(request_.folder, written_ + 1)))
        ++written_;
    return written_;
}

// The folder hears a page file being made, not the bytes written into it. Page 1 is shown the
// moment it is whole, so while it is the newest its file is watched as well. A later page is
// taken as its successor appears or its interpreter ends: watching each newest file as it is
// written woke the window for every block written, a hundred times a page.
void ConversionRun::followNewest()
{
    if (!watcher_)
        return;
    QStringList newest;
    for (int s = 0; s < int(shares_.size()); ++s) {
        const PageShare& share = shares_[size_t(s)];
        int& n = newest_[size_t(s)];
        if (n == 0)
            n = share.first - 1;
        while ((share.last == 0 || n < share.last) && FileExists(PageFileName(request_.folder, n + 1)))
            ++n;
        if (n == 1)
            newest.append(PageFileName(request_.folder, n));
    }
    if (watcher_->files() == newest)
        return;
    if (!watcher_->files().isEmpty())
        watcher_->removePaths(watcher_->files());
    if (!newest.isEmpty())
        watcher_->addPaths(newest);
}

bool ConversionRun::pageReady(int page) const
{
    const QString path = PageFileName(request_.folder, page);
    if (!FileExists(path))
        return false;
    if (ended() || (complete_ && complete_(path)))
        return true;
    // The share's interpreter has gone on to the next page, or has ended.
    const int s = shareOf(page);
    if (s <= int(others_.size()) && !processOf(s).running())
        return true;
    const PageShare& share = shares_[size_t(s)];
    return (share.last == 0 || page < share.last) && FileExists(PageFileName(request_.folder, page + 1));
}

QString ConversionRun::outputFile() const
{
    return request_.folder + QLatin1String(kOutputFileName);
}

} // namespace kelvaro
