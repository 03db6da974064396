#include "conversion/DocumentCache.h"
#include "platform/ErrorReport.h"
#include "platform/Process.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "ui_Main.h"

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

void TForm1::Timer1Timer()
{
    ui->ComboBox1->setCurrentIndex(S.CurrentPage - 1);
    if (S.FirstPagePath.isEmpty())
        return;
    if (S.FirstPagePending && PageReady(1)) {
        S.FirstPagePending = false;
        LoadPbmPage(S.FirstPagePath);
        setStatus(QString());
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
}

void TForm1::EndOfRun()
{
    S.ConversionPending = false;
    setStatus(QString());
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
    if (count == 0)
        setStatus(!startProblem_.isEmpty()
                      ? startProblem_
                      : QStringLiteral("No pages were produced from \u201c%1\u201d.").arg(ExtractFileName(S.DocPath)));
    RunInfo(stamp, paths).save(S.DocCacheDir + QLatin1String(kInfoFileName));
}

} // namespace kelvaro
