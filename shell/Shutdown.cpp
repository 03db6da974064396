#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "conversion/DocumentWatch.h"
#include "conversion/FolderClaim.h"
#include "platform/AtomicFile.h"
#include "platform/ErrorReport.h"
#include "shell/Documents.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "ui_Main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace kelvaro {

namespace {
// Enough to tell one version of a file from the next: QSettings writes a new file over the old
// (a new inode), or in place where the folder is closed to it (a new time of last write).
struct FileVersion {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 writtenNs = 0;
    off_t size = 0;
    bool operator==(const FileVersion&) const = default;
};

FileVersion VersionOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}
} // namespace

void TForm1::Button1Click()
{
    QString folder = ExtractFilePath(S.InterpreterPath);
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    QFileDialog* dialog = OpenDialog1();
    dialog->setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    dialog->selectFile(ExtractFileName(S.InterpreterPath));
    const int answer = dialog->exec();
    HideCompletions(dialog);
    if (answer != QDialog::Accepted)
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return;
    S.InterpreterPath = chosen.first();
    // The document on show is converted again at once with the program chosen (after a failed
    // start nothing else would), unless its run with that very program is going or went well.
    if (S.DocPath.isEmpty())
        return;
    const bool fine = run_ && run_->started() && run_->request().interpreter == S.InterpreterPath &&
                      (run_->running() || !run_->failed());
    if (!fine)
        ConvertAgainKeepingPage();
}

void TForm1::FormCloseQuery()
{
    // No tick after this one: the run is over for this window, whatever it had still to say.
    closing_ = true;
    timer_->stop();
    // A rewrite heard from now on would reload into a window that is gone.
    Watch()->stop();
    // The interpreter goes first, so that nothing writes into the folder once it is cleared.
    StopRun();
    DropEarlyStart(early_);
    // Only the folder this window holds is its to clear; letting it go removes it once empty.
    // Without a document the window holds none, and the cache root is left alone.
    if (claim_) {
        S.DocCacheDir = claim_->folder();
        ClearDocumentCache(S.DocCacheDir);
        claim_.reset();
    }
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nimbrel"),
                       QStringLiteral("Kelvaro"));
    const QSize outer = StoredOuterSize();
    settings.setValue(QStringLiteral("WindowWidth"), outer.width());
    settings.setValue(QStringLiteral("WindowHeight"), outer.height());
    // The usual resolution, not one a document came back at.
    settings.setValue(QStringLiteral("DPI"), docs_->usualDpi.value_or(S.Dpi));
    settings.setValue(QStringLiteral("GSPath"), S.InterpreterPath);
    settings.setValue(QStringLiteral("ScrollBars"), ui->CheckBox1->isChecked());
    settings.setValue(QStringLiteral("StatusBar"), ui->CheckBox2->isChecked());
    SaveReading(settings);
    settings.setValue(QStringLiteral("Continuous"), ContinuousOn());
    LeavePlace(settings);
    const FileVersion before = VersionOf(settings.fileName());
    settings.sync();
    // A file with lines it could not read gives FormatError, though it was written all the same;
    // and QSettings keeps the first error it met, so only the file itself tells whether it was.
    const QSettings::Status status = settings.status();
    const bool saved = status == QSettings::NoError ||
                       (status == QSettings::FormatError && VersionOf(settings.fileName()) != before);
    if (!saved) {
        // QSettings does not say why; a trial write of as much beside the file does, in the
        // system's words ("No space left on device"). The old file is untouched either way.
        const QString file = settings.fileName();
        QString why = QFileInfo(file).isDir() ? QString() : WriteProblem(file, before.size + 4096);
        if (why.isEmpty())
            why = QStringLiteral("the file or its folder cannot be written");
        // Refusing to close would fail the same way every time; say so once and go.
        throw Error(QStringLiteral("The settings could not be saved to \u201c%1\u201d: %2. The window closes "
                                   "without them.")
                        .arg(file, why));
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    Guarded([this] { FormCloseQuery(); });
    event->accept();
}

} // namespace kelvaro
