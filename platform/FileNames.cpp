/*
 * Cuts paths by their text alone; only FileExists() asks the file system.
 */
#include "platform/FileNames.h"

#include <QFileInfo>

namespace kelvaro {

QString ExtractFileName(const QString& path)
{
    // Without a "/" the index is -1, so mid(0) keeps everything.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExtractFilePath(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FileExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // In "a.d/b" the dot at 1 comes before the slash at 3: it belongs to the folder.
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return {};
    return path.mid(dot);
}

QString Quoted(const QString& name)
{
    return QStringLiteral("\u201c%1\u201d").arg(name);
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).isFile();
}

} // namespace kelvaro
