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
    // gs reads "-..." as a switch, "@..." as a file of arguments and "%pipe%..." (any "%dev%")
    // as a device: "%pipe%cmd" runs cmd, SAFER or not.
    if (docPath.startsWith(QLatin1Char('-')) || docPath.startsWith(QLatin1Char('@')) ||
        docPath.startsWith(QLatin1Char('%')))
        return QLatin1String("./") + docPath;
    return docPath;
}

DocKind DocKindOfName(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return DocKind::PostScript;
    const QString ext = path.mid(dot);
    if (ext == QLatin1String(".eps") || ext == QLatin1String(".EPS"))
        return DocKind::Eps;
    if (ext == QLatin1String(".pdf") || ext == QLatin1String(".PDF"))
        return DocKind::Pdf;
    return DocKind::PostScript;
}

QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath)
{
    return InterpreterArguments(dpi, docCacheDir, docPath, DocKindOfName(docPath));
}

QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath, DocKind kind)
{
    QStringList args = {
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-dBATCH"),
        QStringLiteral("-sDEVICE=pbmraw"),
        QStringLiteral("-r%1").arg(2 * dpi),
        QStringLiteral("-sOutputFile=") + OutputTemplate(docCacheDir),
    };
    // A figure's page is its bounding box, not a sheet of paper with the figure in a corner.
    if (kind == DocKind::Eps)
        args.append(QStringLiteral("-dEPSCrop"));
    // The default since gs 9.50; older ones would let a document read, write and run anything.
    args.append(QStringLiteral("-dSAFER"));
    args.append(DocumentArgument(docPath));
    return args;
}

} // namespace kelvaro
