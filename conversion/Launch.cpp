#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "platform/ErrorReport.h"
#include "platform/Process.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "ui_Main.h"

#include <QDir>
#include <QLineEdit>

namespace kelvaro {

void TForm1::OpenPsFile(const QString& path)
{
    S.DocPath = path;
    S.DocCacheDir = DocCacheDirFor(S.CacheRoot, S.DocPath);
    ClearDocumentCache(S.DocCacheDir);
    // mkpath: the cache root itself may have been removed since start-up. Without the folder
    // the interpreter could write nothing, so it is not started at all.
    const bool folder = QDir().mkpath(S.DocCacheDir);
    const StartResult start = folder ? StartDetached(S.InterpreterPath,
                                                     InterpreterArguments(S.Dpi, S.DocCacheDir, S.DocPath),
                                                     S.DocCacheDir + QLatin1String(kOutputFileName))
                                     : StartResult{};
    startProblem_.clear();
    if (!folder)
        startProblem_ = QStringLiteral("Cannot make the cache folder \u201c%1\u201d for the pages of \u201c%2\u201d.")
                            .arg(S.DocCacheDir, ExtractFileName(S.DocPath));
    else if (!start.started)
        startProblem_ = QStringLiteral("Cannot start the interpreter \u201c%1\u201d: %2.")
                            .arg(S.InterpreterPath, start.error);
    setStatus(start.started ? QStringLiteral("Converting PS to PBM....") : startProblem_);
    S.ConversionPending = true;
    S.FirstPagePending = true;
    S.FirstPagePath = S.DocCacheDir + QLatin1String("001.pbm");
    S.CurrentPage = 1;
    pagesWritten_ = 0;
    WatchRun(start.started ? start.pid : 0);
    ui->ComboBox1->setEnabled(false);
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    setWindowTitle(QStringLiteral("Kelvaro  --%1--").arg(ExtractFileName(S.DocPath)));
    Timer1Timer();
}

// Converts the current document again at dpi; with none open, only the resolution changes.
static void ChangeResolution(TForm1& form, int dpi)
{
    form.S.Dpi = dpi;
    if (form.S.DocPath.isEmpty())
        return;
    form.S.DocCacheDir = DocCacheDirFor(form.S.CacheRoot, form.S.DocPath);
    ClearDocumentCache(form.S.DocCacheDir);
    form.OpenPsFile(form.S.DocPath);
}

void TForm1::ComboBox2Change()
{
    const int index = ui->ComboBox2->currentIndex();
    bool ok = false;
    const int dpi = index < 0 ? 0 : ui->ComboBox2->itemText(index).toInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("Choose a resolution from the list."));
    ChangeResolution(*this, dpi);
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
    ChangeResolution(*this, dpi);
}

} // namespace kelvaro
