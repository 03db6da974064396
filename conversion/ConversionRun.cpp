#include "conversion/ConversionRun.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace kelvaro {

ConversionRun::ConversionRun(CompleteFn complete, QObject* parent) : QObject(parent), complete_(std::move(complete))
{
    connect(&process_, &ChildProcess::finished, this, [this] {
        if (!stopped_)
            emit finished();
    });
}

ConversionRun::~ConversionRun()
{
    stop();
}

bool ConversionRun::start(const Request& request)
{
    request_ = request;
    written_ = 0;
    ChildProcess::Options options;
    options.program = request.interpreter;
    options.arguments = InterpreterArguments(request.dpi, request.folder, request.docPath);
    options.outputFile = outputFile();
    options.scratchDir = QFileInfo(options.outputFile).absolutePath();
    options.readable = {request.docPath};
    const bool ok = process_.start(options);
    if (QCoreApplication::instance())
        watch();
    return ok;
}

void ConversionRun::adopt(const Request& request, pid_t pid)
{
    request_ = request;
    written_ = 0;
    process_.adopt(pid);
    if (QCoreApplication::instance())
        watch();
}

void ConversionRun::watch()
{
    process_.watch();
    if (watcher_ || !running())
        return;
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        followNewest();
        emit changed();
    });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &ConversionRun::changed);
    if (QFileInfo(request_.folder).isDir())
        watcher_->addPath(request_.folder);
    followNewest();
}

void ConversionRun::stop()
{
    stopped_ = true;
    process_.stop();
    if (watcher_) {
        delete watcher_;
        watcher_ = nullptr;
    }
}

int ConversionRun::pagesWritten()
{
    while (FileExists(PageFileName(request_.folder, written_ + 1)))
        ++written_;
    return written_;
}

// The folder hears a page file being made, not the bytes written into it; only the newest page
// can still be unfinished, so its file is watched as well.
void ConversionRun::followNewest()
{
    if (!watcher_)
        return;
    const int n = pagesWritten();
    const QStringList newest = n > 0 ? QStringList{PageFileName(request_.folder, n)} : QStringList();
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
    return ended() || (complete_ && complete_(path)) || FileExists(PageFileName(request_.folder, page + 1));
}

QString ConversionRun::outputFile() const
{
    return request_.folder + QLatin1String(kOutputFileName);
}

} // namespace kelvaro
