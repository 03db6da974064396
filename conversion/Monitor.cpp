#include "conversion/DocumentCache.h"
#include "platform/ErrorReport.h"
#include "platform/Process.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "platform/ProcessWatch.h"
#include "ui_Main.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QTimer>

namespace kelvaro {

// A page is ready once its raster is whole, or the interpreter has moved on to the next
// page, or the run is over: a page still being written is never shown as if final.
bool TForm1::PageReady(int page) const
{
    const QString path = PageFileName(S.DocCacheDir, page);
    if (!FileExists(path))
        return false;
    return !S.ConversionPending || PageFileComplete(path) ||
           FileExists(PageFileName(S.DocCacheDir, page + 1));
}

namespace {
void Unwatch(QFileSystemWatcher* watch)
{
    if (!watch)
        return;
    const QStringList paths = watch->directories() + watch->files();
    if (!paths.isEmpty())
        watch->removePaths(paths);
}
} // namespace

void TForm1::Timer1Timer()
{
    ui->ComboBox1->setCurrentIndex(S.CurrentPage - 1);
    if (S.FirstPagePath.isEmpty())
        return;
    // Before the pages are looked at: it starts watching the newest page, so bytes that make
    // it whole after this look still bring a tick.
    if (S.ConversionPending)
        UpdateProgress();
    if (S.FirstPagePending && PageReady(1)) {
        S.FirstPagePending = false;
        LoadPbmPage(S.FirstPagePath);
        // "Converting..." goes; what the end of the run said stays.
        if (S.ConversionPending)
            setStatus(QString());
        emit firstPageShown();
    }
    if (!ui->SpeedButton1->isEnabled() && S.CurrentPage > 1 &&
        PageReady(S.CurrentPage - 1)) {
        S.PrevPagePath = PageFileName(S.DocCacheDir, S.CurrentPage - 1);
        ui->SpeedButton1->setEnabled(true);
    }
    if (!ui->SpeedButton2->isEnabled() && PageReady(S.CurrentPage + 1)) {
        S.NextPagePath = PageFileName(S.DocCacheDir, S.CurrentPage + 1);
        ui->SpeedButton2->setEnabled(true);
    }
    if (!S.ConversionPending)
        return;
    if (AnyProcessRunsFrom(S.InterpreterPath))
        return;
    EndOfRun();
    // The end makes final a page the pending run held back; offer it now, for no later tick
    // may come (the end was the last thing the watchers will hear).
    Timer1Timer();
}

void TForm1::UpdateProgress()
{
    while (FileExists(PageFileName(S.DocCacheDir, pagesWritten_ + 1)))
        ++pagesWritten_;
    progress_->setText(pagesWritten_ == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(pagesWritten_));
    progress_->show();
    // The folder hears a page file being made, not the bytes written into it; only the newest
    // page can still be unfinished, so its file is watched as well.
    if (folderWatch_) {
        const QStringList newest =
            pagesWritten_ > 0 ? QStringList{PageFileName(S.DocCacheDir, pagesWritten_)} : QStringList();
        if (folderWatch_->files() != newest) {
            if (!folderWatch_->files().isEmpty())
                folderWatch_->removePaths(folderWatch_->files());
            if (!newest.isEmpty())
                folderWatch_->addPaths(newest);
        }
    }
}

void TForm1::TickSoon()
{
    if (tickQueued_)
        return;
    tickQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        tickQueued_ = false;
        Guarded([this] { Timer1Timer(); });
    });
}

// Besides the 800 ms tick, a change in the run's folder and the end of the interpreter bring
// a tick at once, so pages and the end are seen within milliseconds.
void TForm1::WatchRun(qint64 pid)
{
    if (!folderWatch_) {
        folderWatch_ = new QFileSystemWatcher(this);
        connect(folderWatch_, &QFileSystemWatcher::directoryChanged, this, &TForm1::TickSoon);
        connect(folderWatch_, &QFileSystemWatcher::fileChanged, this, &TForm1::TickSoon);
        exitWatch_ = new ProcessExitWatch(this);
        connect(exitWatch_, &ProcessExitWatch::exited, this, &TForm1::TickSoon);
    }
    Unwatch(folderWatch_);
    if (QFileInfo(S.DocCacheDir).isDir())
        folderWatch_->addPath(S.DocCacheDir);
    if (pid > 0)
        exitWatch_->watch(pid);
}

void TForm1::ShowInterpreterOutput()
{
    QFile f(S.DocCacheDir + QLatin1String(kOutputFileName));
    if (S.DocPath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    // The end of a long output is what tells what went wrong.
    constexpr qint64 kShown = 16 * 1024;
    if (f.size() > kShown)
        f.seek(f.size() - kShown);
    const QString text = QString::fromUtf8(f.readAll()).trimmed();
    ShowMessage(text.isEmpty() ? QStringLiteral("Ghostscript printed nothing for \u201c%1\u201d.").arg(ExtractFileName(S.DocPath))
                               : QStringLiteral("Ghostscript said for \u201c%1\u201d:\n\n%2").arg(ExtractFileName(S.DocPath), text));
}

void TForm1::EndOfRun()
{
    S.ConversionPending = false;
    setStatus(QString());
    progress_->hide();
    Unwatch(folderWatch_);
    const qint32 stamp = DocStamp(S.DocPath);
    ui->ComboBox1->clear();
    const int count = CountPages(S.DocCacheDir, FileExists);
    QStringList paths, items;
    paths.reserve(count);
    items.reserve(count);
    for (int n = 1; n <= count; ++n) {
        paths.append(PageFileName(S.DocCacheDir, n));
        items.append(QString::number(n));
    }
    ui->ComboBox1->addItems(items);
    S.PageCount = count;
    ui->Label4->setText(InfoPanelText(S.PageWidth, S.PageHeight, S.PageCount));
    ui->ComboBox1->setEnabled(true);
    ui->ComboBox1->setCurrentIndex(0);
    QString problem = startProblem_;
    if (problem.isEmpty()) {
        QFile output(S.DocCacheDir + QLatin1String(kOutputFileName));
        const QString said = output.open(QIODevice::ReadOnly) ? LastErrorLine(output.readAll()) : QString();
        if (count == 0)
            problem = QStringLiteral("No pages were produced from \u201c%1\u201d.").arg(ExtractFileName(S.DocPath));
        if (!said.isEmpty())
            problem += (problem.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("Ghostscript: ") + said;
        // Pages are written in order, so only the last can have been cut short.
        if (count > 0 && !PageFileComplete(PageFileName(S.DocCacheDir, count)))
            problem += (problem.isEmpty() ? QString() : QStringLiteral(" ")) +
                       QStringLiteral("Page %1 is incomplete: the interpreter stopped while writing it.").arg(count);
    }
    if (!problem.isEmpty())
        setStatus(problem);
    // Without its folder (it could not be made) the run has no record to keep.
    if (QFileInfo(S.DocCacheDir).isDir())
        RunInfo(stamp, paths).save(S.DocCacheDir + QLatin1String(kInfoFileName));
    emit runEnded();
}

} // namespace kelvaro
