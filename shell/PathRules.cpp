#include "shell/PathRules.h"

#include <QDir>
#include <QFileInfo>

namespace kelvaro {

QString ExtractFileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExtractFilePath(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FileExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return {};
    return path.mid(dot);
}

namespace {
// ".ps" or ".PS" for "ps": one case throughout, so ".Ps" is no match.
bool IsExt(const QString& ext, const char* lower)
{
    const QString l = QLatin1Char('.') + QLatin1String(lower);
    return ext == l || ext == l.toUpper();
}
} // namespace

OpenRule OpenRuleOf(const QString& path)
{
    const QString ext = FileExtension(path);
    const int n = int(ext.size());
    if (IsExt(ext, "pbm"))
        return {OpenKind::Page, DocKind::PostScript, false, n};
    if (IsExt(ext, "ps"))
        return {OpenKind::Document, DocKind::PostScript, false, n};
    if (IsExt(ext, "eps"))
        return {OpenKind::Document, DocKind::Eps, false, n};
    if (IsExt(ext, "pdf"))
        return {OpenKind::Document, DocKind::Pdf, false, n};
    if (IsExt(ext, "gz")) {
        const QString inner = FileExtension(path.left(path.size() - n));
        const int m = int(inner.size());
        if (IsExt(inner, "ps"))
            return {OpenKind::Document, DocKind::PostScript, true, n + m};
        if (IsExt(inner, "eps"))
            return {OpenKind::Document, DocKind::Eps, true, n + m};
    }
    return {};
}

OpenKind OpenKindOf(const QString& path)
{
    return OpenRuleOf(path).kind;
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).isFile();
}

QString MissingFilesMessage(int count)
{
    return QString::number(count) + QStringLiteral("個のファイルがねえっす");
}

QString ChooseCacheRoot(const QString& exeDir, const QString& userCacheDir)
{
    const QString beside = exeDir + QLatin1String("KLV_PBMS/");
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
