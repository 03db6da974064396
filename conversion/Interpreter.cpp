#include "conversion/Interpreter.h"

#include "platform/FileNames.h"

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

namespace {
// ".ps" or ".PS" for "ps": one case throughout, so ".Ps" is no match.
bool IsExt(const QString& ext, const char* lower)
{
    const QString l = QLatin1Char('.') + QLatin1String(lower);
    return ext == l || ext == l.toUpper();
}
} // namespace

DocumentName DocumentNameOf(const QString& path)
{
    const QString ext = FileExtension(path);
    const int n = int(ext.size());
    if (IsExt(ext, "ps"))
        return {true, DocKind::PostScript, false, n};
    if (IsExt(ext, "eps"))
        return {true, DocKind::Eps, false, n};
    if (IsExt(ext, "pdf"))
        return {true, DocKind::Pdf, false, n};
    if (IsExt(ext, "gz")) {
        const QString inner = FileExtension(path.left(path.size() - n));
        const int m = int(inner.size());
        if (IsExt(inner, "ps"))
            return {true, DocKind::PostScript, true, n + m};
        if (IsExt(inner, "eps"))
            return {true, DocKind::Eps, true, n + m};
    }
    return {};
}

DocKind DocKindOfName(const QString& path)
{
    return DocumentNameOf(path).kind;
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

QStringList TextArguments(const QString& docCacheDir, const QString& docPath)
{
    QStringList args = {
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-dBATCH"),
        // The text device guesses each glyph's width from the font, five to ten times too wide
        // for many producers; a PDF keeps every glyph's real advance.
        QStringLiteral("-sDEVICE=pdfwrite"),
        // The page as the page run draws it, never turned to suit its text.
        QStringLiteral("-dAutoRotatePages=/None"),
        // Only the text is read: pictures and drawing would cost time and room for nothing.
        QStringLiteral("-dFILTERIMAGE"),
        QStringLiteral("-dFILTERVECTOR"),
        QStringLiteral("-sOutputFile=") + OutputTemplate(docCacheDir, QStringLiteral(".pdf")),
    };
    // The boxes must be on the page as the page run cuts it.
    if (DocKindOfName(docPath) == DocKind::Eps)
        args.append(QStringLiteral("-dEPSCrop"));
    args.append(QStringLiteral("-dSAFER"));
    args.append(DocumentArgument(docPath));
    return args;
}

QStringList TextRunArguments(const QString& interpreter, const QString& docCacheDir, const QString& docPath,
                             bool pagesIndependent, bool held)
{
    QStringList args{docCacheDir, interpreter};
    if (held)
        args.prepend(QStringLiteral("--held"));
    if (pagesIndependent)
        args.prepend(QStringLiteral("--pages-independent"));
    return args + TextArguments(docCacheDir, docPath);
}

} // namespace kelvaro
