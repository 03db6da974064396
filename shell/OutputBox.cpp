// What the interpreter printed in the last run, shown whole on a click on the status bar.
#include "conversion/DocumentCache.h"
#include "conversion/PrintableText.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"
#include "shell/PathRules.h"

#include <QFile>

namespace kelvaro {

void TForm1::ShowOutputBox()
{
    QFile f(S.DocCacheDir + QLatin1String(kOutputFileName));
    if (S.DocPath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    const QString name = PrintableLine(ExtractFileName(S.DocPath));
    const QString text = OutputForBox(f, kOutputBoxLimit);
    if (text.isEmpty())
        ShowMessage(QStringLiteral("Ghostscript printed nothing for \u201c%1\u201d.").arg(name));
    else
        ShowLongText(QStringLiteral("Ghostscript said for \u201c%1\u201d:").arg(name), text);
}

} // namespace kelvaro
