/*
 * Decides from a file's name how it opens, and picks the folder that page files are kept in.
 * OpenRuleOf makes the decision, and OpenKindOf and InterpreterInputPath only read its answer, so
 * the kind and the interpreter's input cannot disagree. ChooseCacheRoot makes folders on disk; the
 * message functions only build text.
 */
#include "shell/PathRules.h"

#include "conversion/DocumentCache.h"
#include "conversion/PrintableText.h"

#include <QDir>
#include <QFileInfo>

namespace kelvaro {

OpenRule OpenRuleOf(const QString& path)
{
    const QString ext = FileExtension(path);
    if (ext == QLatin1String(".pbm") || ext == QLatin1String(".PBM"))
        return {OpenKind::Page, DocKind::PostScript, false};
    const DocumentName doc = DocumentNameOf(path);
    if (doc.document)
        return {OpenKind::Document, doc.kind, doc.gzip};
    return {};
}

QString InterpreterInputPath(const QString& docPath, const QString& docCacheDir)
{
    const OpenRule rule = OpenRuleOf(docPath);
    // Only the name of the unpacked copy is put together here; nothing is unpacked or looked for.
    // The folder is joined as it stands, so it must end with "/".
    return rule.gzip ? docCacheDir + QLatin1String(UnpackedFileName(rule.doc)) : docPath;
}

OpenKind OpenKindOf(const QString& path)
{
    return OpenRuleOf(path).kind;
}

QString MissingFilesMessage(int count)
{
    return QString::number(count) + QStringLiteral("個のファイルがねえっす");
}

QString PassedOverMessage(const QStringList& passedOver)
{
    if (passedOver.isEmpty())
        return {};
    constexpr int kNamed = 5;
    QStringList shown;
    for (const QString& path : passedOver.mid(0, kNamed))
        shown.append(QStringLiteral("\u201c%1\u201d").arg(PrintableLine(ExtractFileName(path))));
    QString names = shown.join(QStringLiteral(", "));
    // Seven files give five names and "and 2 more".
    if (passedOver.size() > kNamed)
        names += QStringLiteral(" and %1 more").arg(passedOver.size() - kNamed);
    return QStringLiteral("Passed over %1: only .ps, .eps, .pdf, .ps.gz, .eps.gz and .pbm files are opened, in lower or "
                          "upper case.")
        .arg(names);
}

QString ChooseCacheRoot(const QString& exeDir, const QString& userCacheDir)
{
    const QString beside = exeDir + QLatin1String("KLV_PBMS/");
    // The result is ignored because mkdir also fails when the folder is already there; the check
    // below decides.
    QDir().mkdir(beside);
    const QFileInfo info(beside);
    if (info.isDir() && info.isWritable())
        return beside;
    // With no user cache folder known, "/KLV_PBMS/" would be made at the top of the file system.
    const QString user = (userCacheDir.isEmpty() ? QDir::tempPath() : userCacheDir) + QLatin1String("/KLV_PBMS/");
    QDir().mkpath(user);
    return user;
}

} // namespace kelvaro
