#include "shell/EarlyStart.h"

#include "conversion/DocumentCache.h"
#include "display/Resolution.h"
#include "shell/ScreenScale.h"
#include "conversion/Interpreter.h"
#include "platform/ChildProcess.h"
#include "shell/PathRules.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <utility>

namespace kelvaro {

QString DocumentLeftOnShow(const QStringList& names)
{
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        if (OpenKindOf(*it) == OpenKind::Document && FileExists(*it))
            return *it;
    return {};
}

namespace {
// Whether the launcher's run is the one start-up would start now.
bool SameRun(const QuickStart& quick, const QString& folder, const ConversionRun::Request& request)
{
    if (quick.pid <= 0 || QFile::encodeName(folder) != QByteArray::fromStdString(quick.folder))
        return false;
    QStringList argv{ResolveProgram(request.interpreter)};
    // A shared document: the first share's list.
    argv += !quick.plan.split() && !quick.wholeProgram ? InterpreterArguments(request.dpi, request.folder, request.docPath)
                                                       : ConversionRun::ShareArguments(request, 0);
    if (qsizetype(quick.argv.size()) != argv.size())
        return false;
    for (qsizetype i = 0; i < argv.size(); ++i)
        if (QFile::encodeName(argv[i]) != QByteArray::fromStdString(quick.argv[size_t(i)]))
            return false;
    return QFile::encodeName(folder + QLatin1String(kOutputFileName)) == QByteArray::fromStdString(quick.outputFile);
}
} // namespace

EarlyStart StartEarly(const QStringList& names, const QString& exeDir, QuickStart* quick)
{
    QuickStart none;
    QuickStart& launched = quick ? *quick : none;
    // Whatever happens below, the launcher's run is taken over or ended.
    struct End {
        QuickStart& q;
        ~End() { EndQuick(q); }
    } end{launched};
    EarlyStart e;
    e.docPath = DocumentLeftOnShow(names);
    // A gzip'd document is unpacked and a PDF checked by the window first, with its reports.
    const OpenRule rule = OpenRuleOf(e.docPath);
    if (rule.gzip || rule.doc == DocKind::Pdf)
        e.docPath.clear();
    if (e.docPath.isEmpty())
        return e;
    QSettings settings = OpenSettings();
    e.stored = ReadSettings(settings);
    // A document opened again starts at the resolution it was left at: a second run would
    // cost the first page its head start.
    if (e.stored->rememberPlaces.value_or(true))
        e.place = RecentPlaces(settings).find(e.docPath);
    e.cacheRoot = ChooseCacheRoot(exeDir, QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    // Rendered for the screen's scale, as the window will want it.
    const int dpi = RenderDpi(e.place && e.place->dpi ? *e.place->dpi : e.stored->dpi.value_or(kStartDpi),
                              GuessScreenRatio());
    const QString interpreter = e.stored->interpreterPath.value_or(QString::fromUtf8(kDefaultInterpreter));
    const QString primary = DocCacheDirFor(e.cacheRoot, e.docPath);
    if (QuickRunStarted(launched) && SameRun(launched, primary, {interpreter, dpi, primary, e.docPath})) {
        e.claim = FolderClaim::Adopt(primary, std::exchange(launched.folderFd, -1));
        e.run = std::make_unique<ConversionRun>(nullptr);
        // The launcher shared the document as start-up would.
        e.run->adopt({interpreter, dpi, primary, e.docPath}, std::exchange(launched.pid, -1), launched.plan);
        launched.folder.clear(); // now the claim's
        return e;
    }
    EndQuick(launched);
    e.claim = FolderClaim::Claim(e.cacheRoot, e.docPath);
    if (!e.claim)
        return e; // the window says why when it opens the document
    ClearDocumentCache(e.claim->folder());
    const ConversionRun::Request request{interpreter, dpi, e.claim->folder(), e.docPath};
    // Before the window's libraries are loaded there is no page decoder: the window that adopts
    // the run gives it the check.
    e.run = std::make_unique<ConversionRun>(nullptr);
    e.run->start(request);
    return e;
}

void DropEarlyStart(EarlyStart& early)
{
    if (early.run)
        early.run->stop();
    if (early.claim)
        ClearDocumentCache(early.claim->folder());
    early = EarlyStart();
}

} // namespace kelvaro
