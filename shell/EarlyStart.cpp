#include "shell/EarlyStart.h"

#include "conversion/DocumentCache.h"
#include "shell/PathRules.h"

#include <QSettings>
#include <QStandardPaths>

namespace kelvaro {

QString DocumentLeftOnShow(const QStringList& names)
{
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        if (OpenKindOf(*it) == OpenKind::Document && FileExists(*it))
            return *it;
    return {};
}

EarlyStart StartEarly(const QStringList& names, const QString& exeDir)
{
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
    e.claim = FolderClaim::Claim(e.cacheRoot, e.docPath);
    if (!e.claim)
        return e; // the window says why when it opens the document
    ClearDocumentCache(e.claim->folder());
    const ConversionRun::Request request{e.stored->interpreterPath.value_or(QString::fromUtf8(kDefaultInterpreter)),
                                         e.place && e.place->dpi ? *e.place->dpi : e.stored->dpi.value_or(kStartDpi),
                                         e.claim->folder(), e.docPath};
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
