#include "conversion/Interpreter.h"

namespace kelvaro {

QString OutputTemplate(const QString& docCacheDir)
{
    QString dir = docCacheDir;
    dir.replace(QLatin1Char('%'), QLatin1String("%%"));
    return dir + QLatin1String("%03d.pbm");
}

QString DocumentArgument(const QString& docPath)
{
    if (docPath.startsWith(QLatin1Char('-')) || docPath.startsWith(QLatin1Char('@')))
        return QLatin1String("./") + docPath;
    return docPath;
}

QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath)
{
    return {
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-dBATCH"),
        QStringLiteral("-sDEVICE=pbmraw"),
        QStringLiteral("-r%1").arg(2 * dpi),
        QStringLiteral("-sOutputFile=") + OutputTemplate(docCacheDir),
        DocumentArgument(docPath),
    };
}

} // namespace kelvaro
