#include "shell/PathRules.h"

#include <QDir>
#include <QFileInfo>

namespace kelvaro {

OpenKind OpenKindOf(const QString& path)
{
    const QString ext = FileExtension(path);
    if (ext == QLatin1String(".pbm") || ext == QLatin1String(".PBM"))
        return OpenKind::Page;
    if (ext == QLatin1String(".ps") || ext == QLatin1String(".PS"))
        return OpenKind::Document;
    return OpenKind::Ignored;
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
