#include "conversion/Interpreter.h"

namespace kelvaro {

QString OutputTemplate(const QString& docCacheDir, const QString& extension)
{
    QString dir = docCacheDir;
    dir.replace(QLatin1Char('%'), QLatin1String("%%"));
    QString ext = extension;
    ext.replace(QLatin1Char('%'), QLatin1String("%%"));
    return dir + QLatin1String("%03d") + ext;
}

QString DocumentArgument(const QString& docPath)
{
    // gs reads "-..." as a switch, "@..." as a file of arguments and "%pipe%..." (any "%dev%")
    // as a device: "%pipe%cmd" runs cmd, SAFER or not.
    if (docPath.startsWith(QLatin1Char('-')) || docPath.startsWith(QLatin1Char('@')) ||
        docPath.startsWith(QLatin1Char('%')))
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
        // The default since gs 9.50; older ones would let a document read, write and run anything.
        QStringLiteral("-dSAFER"),
        DocumentArgument(docPath),
    };
}

QStringList TextArguments(const QString& docCacheDir, const QString& docPath)
{
    return {
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-dBATCH"),
        QStringLiteral("-sDEVICE=txtwrite"),
        // Every character with its box, rather than plain lines of text.
        QStringLiteral("-dTextFormat=0"),
        // Boxes are written in whole device units: tenths of a point keep them sharp at 600 dpi.
        QStringLiteral("-r%1").arg(kTextResolution),
        QStringLiteral("-sOutputFile=") + OutputTemplate(docCacheDir, QStringLiteral(".txt")),
        QStringLiteral("-dSAFER"),
        DocumentArgument(docPath),
    };
}

} // namespace kelvaro
