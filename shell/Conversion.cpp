// Opening a document, changing the resolution, and the monitor tick: the window's side of a
// conversion run.
#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "conversion/FolderClaim.h"
#include "display/Scale.h"
#include "shell/Documents.h"
#include "platform/AtomicFile.h"
#include "platform/ErrorReport.h"
#include "shell/Copy.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "ui_Main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace kelvaro {

std::unique_ptr<ConversionRun> NewPageRun()
{
    return std::make_unique<ConversionRun>(PageFileComplete);
}

void TForm1::StopRun()
{
    if (run_)
        run_->stop();
    // The text run writes into the same folder and goes with the page run.
    if (find_)
        find_->stopText();
    if (copy_)
        copy_->clear();
}

void TForm1::ReleaseDocument()
{
    StopRun();
    if (claim_) {
        ClearDocumentCache(claim_->folder());
        claim_.reset();
    }
}

void TForm1::Abandon()
{
    ReleaseDocument();
    DropEarlyStart(early_);
}

void TForm1::AdoptEarlyStart(EarlyStart start)
{
    early_ = std::move(start);
}

void TForm1::OpenPsFile(const QString& path)
{
    // One run per window and one writer per folder: the earlier run goes before anything of the
    // new one is written. Another document's pages go with it, as closing would clear them.
    StopRun();
    const bool sameDocument = claim_ && path == S.DocPath;
    startProblem_.clear();
    std::unique_ptr<ConversionRun> adopted;
    if (early_.claim && early_.docPath == path) {
        ReleaseDocument();
        claim_ = std::move(early_.claim);
        const ConversionRun::Request wanted{S.InterpreterPath, RenderResolution(), claim_->folder(), path};
        if (early_.run && early_.run->request() == wanted)
            adopted = std::move(early_.run);
        DropEarlyStart(early_);
    } else if (!sameDocument) {
        ReleaseDocument();
        claim_ = FolderClaim::Claim(S.CacheRoot, path);
    }
    S.DocPath = path;
    awaitedPage_ = 0;
    ReadingRunStarts();
    S.DocCacheDir = claim_ ? claim_->folder() : DocCacheDirFor(S.CacheRoot, S.DocPath);
    if (adopted) {
        run_ = std::move(adopted);
        run_->setCompleteCheck(PageFileComplete);
        run_->watch();
    } else {
        ClearDocumentCache(S.DocCacheDir);
        run_.reset();
        // Without the folder the interpreter could write nothing, so it is not started at all.
        if (claim_) {
            run_ = NewPageRun();
            run_->start({S.InterpreterPath, RenderResolution(), S.DocCacheDir, InterpreterInput()});
        }
    }
    if (run_) {
        connect(run_.get(), &ConversionRun::changed, this, &TForm1::TickSoon);
        connect(run_.get(), &ConversionRun::finished, this, &TForm1::TickSoon);
    }
    if (!claim_)
        startProblem_ = QStringLiteral("Cannot make the cache folder \u201c%1\u201d for the pages of \u201c%2\u201d.")
                            .arg(S.DocCacheDir, ExtractFileName(S.DocPath));
    else if (!run_->started())
        startProblem_ = QStringLiteral("Cannot start the interpreter \u201c%1\u201d: %2.")
                            .arg(S.InterpreterPath, run_->startError());
    setRunStatus(startProblem_.isEmpty() ? QStringLiteral("Converting PS to PBM....") : startProblem_);
    S.ConversionPending = true;
    // A reload or a new resolution keeps the page on show until that page of the new run is
    // ready (Documents.cpp).
    S.FirstPagePending = KeptPage() == 0;
    if (run_ && S.FirstPagePending)
        run_->awaitFirstPageShown();
    S.FirstPagePath = S.DocCacheDir + QLatin1String("001.pbm");
    S.CurrentPage = KeptPage() == 0 ? 1 : KeptPage();
    ui->ComboBox1->setEnabled(false);
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    setWindowTitle(QStringLiteral("Kelvaro  --%1--").arg(ExtractFileName(S.DocPath)));
    // While the interpreter works on the first page, the memory for showing it is mapped, so
    // that its faults are not taken once the page is there.
    if (S.FirstPagePending)
        QTimer::singleShot(0, this, [this] { PreparePageMemory(); });
    ContinuousNewRun();
    Timer1Timer();
}

void TForm1::ComboBox2Change()
{
    const int index = ui->ComboBox2->currentIndex();
    bool ok = false;
    const int dpi = index < 0 ? 0 : ui->ComboBox2->itemText(index).toInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("Choose a resolution from the list."));
    ChangeResolution(dpi);
}

void TForm1::ComboBox2TextEntered()
{
    const QString typed = ui->ComboBox2->lineEdit()->text();
    // A typed item of the list has already been taken by the box as a choice of that item;
    // the box matches the text as typed, so " 150" is still ours to take.
    if (ui->ComboBox2->findText(typed) >= 0)
        return;
    const QString text = typed.trimmed();
    bool ok = false;
    const int dpi = text.toInt(&ok, 10);
    if (!ok || dpi < 10 || dpi > 600) {
        // Show the resolution still in effect; an editable box's currentText() is the typed text.
        ui->ComboBox2->setEditText(QString::number(S.Dpi));
        throw Error(QStringLiteral("\u201c%1\u201d is not a resolution: type a whole number from 10 to 600.")
                        .arg(text));
    }
    ChangeResolution(dpi);
}

// A page is ready once the run says so, or, with no run pending, once its file exists.
bool TForm1::PageReady(int page) const
{
    const QString path = PageFileName(S.DocCacheDir, page);
    if (!FileExists(path))
        return false;
    return !S.ConversionPending || !run_ || run_->pageReady(page);
}

void TForm1::Timer1Timer()
{
    // A tick due in the same pass as the closing, or brought by the run's last signal, finds
    // the folder cleared: it must not take that for the run's end and record no pages.
    if (closing_)
        return;
    ui->ComboBox1->setCurrentIndex(S.CurrentPage - 1);
    find_->sync();
    copy_->sync();
    SyncReading();
    if (S.FirstPagePath.isEmpty())
        return;
    if (S.ConversionPending)
        UpdateProgress();
    ContinuousTick();
    if (S.FirstPagePending && PageReady(1)) {
        S.FirstPagePending = false;
        LoadPbmPage(S.FirstPagePath);
        // "Converting..." goes, for a page Ctrl+G waits for that word; what the end of the run
        // said stays.
        if (S.ConversionPending)
            setRunStatus(awaitedPage_ > 0 ? awaitedStatus_ : QString());
        if (run_)
            run_->firstPageShown();
        emit firstPageShown();
    }
    // A button goes where it was pointed when it was enabled: after the page on show changed by
    // another way (a reload onto a shorter document), that may be no neighbour of it.
    if (ui->SpeedButton1->isEnabled() && S.PrevPagePath != PageFileName(S.DocCacheDir, S.CurrentPage - 1))
        ui->SpeedButton1->setEnabled(false);
    if (ui->SpeedButton2->isEnabled() && S.NextPagePath != PageFileName(S.DocCacheDir, S.CurrentPage + 1))
        ui->SpeedButton2->setEnabled(false);
    if (!ui->SpeedButton1->isEnabled() && S.CurrentPage > 1 && PageReady(S.CurrentPage - 1)) {
        S.PrevPagePath = PageFileName(S.DocCacheDir, S.CurrentPage - 1);
        ui->SpeedButton1->setEnabled(true);
    }
    if (!ui->SpeedButton2->isEnabled() && PageReady(S.CurrentPage + 1)) {
        S.NextPagePath = PageFileName(S.DocCacheDir, S.CurrentPage + 1);
        ui->SpeedButton2->setEnabled(true);
    }
    AwaitPage();
    if (!S.ConversionPending)
        return;
    // The run ends when its own interpreter has ended; other processes never hold it up. The
    // poll is the safety net for an end the event loop has not brought yet.
    if (run_) {
        run_->poll();
        if (run_->running())
            return;
    }
    EndOfRun();
    // The end makes final a page the pending run held back; offer it now, for no later tick
    // may come (the end was the last thing the run will say).
    Timer1Timer();
}

void TForm1::UpdateProgress()
{
    const int written = run_ ? run_->pagesWritten() : 0;
    progress_->setText(written == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(written));
    // Until the status bar is made, the label has no place of its own in the window.
    if (statusBar_)
        progress_->show();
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

// What went wrong in the run that just ended, in words for the status bar; empty when nothing did.
QString TForm1::RunProblem(int count) const
{
    if (!startProblem_.isEmpty())
        return startProblem_;
    QStringList parts;
    if (count == 0)
        parts << QStringLiteral("No pages were produced from \u201c%1\u201d.").arg(ExtractFileName(S.DocPath));
    // A document may print the word "error" and convert well: the interpreter's words count
    // only when it failed or gave nothing.
    const bool failed = run_ && run_->failed();
    QByteArray printed;
    if (failed || count == 0) {
        QFile output(S.DocCacheDir + QLatin1String(kOutputFileName));
        if (output.open(QIODevice::ReadOnly))
            printed = output.readAll();
        const QString said = LastErrorLine(printed);
        if (!said.isEmpty())
            parts << QStringLiteral("Ghostscript: ") + said;
        else if (failed && run_->exitSignal() != 0)
            parts << QStringLiteral("Ghostscript was ended by signal %1.").arg(run_->exitSignal());
        else if (failed)
            parts << QStringLiteral("Ghostscript ended with status %1.").arg(run_->exitCode());
    }
    // Pages are written in order, so only the last can have been cut short.
    if (count > 0 && !PageFileComplete(PageFileName(S.DocCacheDir, count)))
        parts << QStringLiteral("Page %1 is incomplete: the interpreter stopped while writing it.").arg(count);
    // First, as it tells what to do; the disk itself tells when the interpreter's words were lost
    // on it.
    if (!parts.isEmpty()) {
        const QString full = DiskFullProblem(S.DocCacheDir, printed, FreeBytes(S.DocCacheDir));
        if (!full.isEmpty())
            parts.prepend(full);
    }
    return parts.join(QLatin1Char(' '));
}

void TForm1::EndOfRun()
{
    S.ConversionPending = false;
    setRunStatus(QString());
    progress_->hide();
    const qint32 stamp = DocStamp(S.DocPath);
    ui->ComboBox1->clear();
    const int count = CountPages(S.DocCacheDir, FileExists);
    QStringList paths, items;
    paths.reserve(count);
    items.reserve(count);
    for (int n = 1; n <= count; ++n) {
        paths.append(PageFileName(S.DocCacheDir, n));
        items.append(PageListItem(n));
    }
    ui->ComboBox1->addItems(items);
    S.PageCount = count;
    ui->Label4->setText(InfoPanelText(ShownPixels(S.PageWidth, docs_->shownScale),
                                      ShownPixels(S.PageHeight, docs_->shownScale), S.PageCount));
    ui->ComboBox1->setEnabled(true);
    ui->ComboBox1->setCurrentIndex(0);
    // A document that gave no pages leaves nothing of the one before on show; a page kept through
    // a reload or a new resolution stays.
    if (count == 0 && S.FirstPagePending)
        ClearPageArea();
    const QString problem = RunProblem(count);
    if (!problem.isEmpty())
        setRunStatus(problem);
    // The note has been read beside the run; the next run is not the batch's.
    batchNote_.clear();
    // Without its folder (it could not be made) the run has no record to keep.
    if (QFileInfo(S.DocCacheDir).isDir())
        RunInfo(stamp, paths).save(S.DocCacheDir + QLatin1String(kInfoFileName));
    find_->pageRunEnded();
    emit runEnded();
}

} // namespace kelvaro
