#include "conversion/DocumentCache.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"
#include "shell/PathRules.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QSettings>

namespace kelvaro {

void TForm1::Button1Click()
{
    QString folder = ExtractFilePath(S.InterpreterPath);
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    openDialog_->setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    openDialog_->selectFile(ExtractFileName(S.InterpreterPath));
    if (openDialog_->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = openDialog_->selectedFiles();
    if (!chosen.isEmpty())
        S.InterpreterPath = chosen.first();
}

void TForm1::FormCloseQuery()
{
    S.DocCacheDir = DocCacheDirFor(S.CacheRoot, S.DocPath);
    ClearDocumentCache(S.DocCacheDir);
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nimbrel"),
                       QStringLiteral("Kelvaro"));
    const QSize outer = StoredOuterSize();
    settings.setValue(QStringLiteral("WindowWidth"), outer.width());
    settings.setValue(QStringLiteral("WindowHeight"), outer.height());
    settings.setValue(QStringLiteral("DPI"), S.Dpi);
    settings.setValue(QStringLiteral("GSPath"), S.InterpreterPath);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        // Refusing to close would fail the same way every time; say so once and go.
        throw Error(QStringLiteral("The settings could not be saved to \u201c%1\u201d: the file or its folder "
                                   "cannot be written. The window closes without them.")
                        .arg(settings.fileName()));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    Guarded([this] { FormCloseQuery(); });
    event->accept();
}

} // namespace kelvaro
