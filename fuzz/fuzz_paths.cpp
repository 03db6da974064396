// Arbitrary names through the path rules: the cache folder never leaves the cache root, and
// the document always reaches the interpreter as exactly one argument that is not a switch.
#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "shell/PathRules.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

using namespace kelvaro;

static void Check(bool ok)
{
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString root = QStringLiteral("/cache/KLV_PBMS/");

    const QString dir = DocCacheDirFor(root, name);
    Check(dir.startsWith(root) && dir.endsWith(QLatin1Char('/')));
    const QString base = dir.mid(root.size(), dir.size() - root.size() - 1);
    Check(!base.isEmpty() && !base.contains(QLatin1Char('/')) && base != QLatin1String(".") &&
          base != QLatin1String(".."));
    const QString clean = QDir::cleanPath(dir);
    Check(clean.startsWith(root));
    Check(QDir::cleanPath(PageFileName(dir, 1)).startsWith(root));

    const OpenRule rule = OpenRuleOf(name);
    for (const DocKind docKind : {DocKind::PostScript, DocKind::Eps, DocKind::Pdf}) {
        const QStringList args = InterpreterArguments(90, dir, name, docKind);
        Check(args.size() == (docKind == DocKind::Eps ? 8 : 7));
        Check(args[args.size() - 2] == QLatin1String("-dSAFER"));
        Check(args.last() == DocumentArgument(name));
        Check(!args.last().startsWith(QLatin1Char('-')) && !args.last().startsWith(QLatin1Char('@')) &&
              !args.last().startsWith(QLatin1Char('%')));
        Check(args.last().endsWith(name));
        // The output template holds exactly one conversion, at its end; every other "%" is doubled.
        QString tmpl = args[4].mid(int(sizeof("-sOutputFile=")) - 1);
        Check(tmpl.endsWith(QLatin1String("%03d.pbm")));
        tmpl.chop(8);
        Check(tmpl.remove(QLatin1String("%%")).count(QLatin1Char('%')) == 0);
    }
    // The unpacked copy of a gzip'd document stays inside its folder.
    Check(QDir::cleanPath(dir + QLatin1String(kUnpackedFileName)).startsWith(root));
    Check(QDir::cleanPath(dir + QLatin1String(kUnpackedEpsFileName)).startsWith(root));

    // Each part of the extension in one case: ".ps" ".PS" ".eps" ".EPS" ".pdf" ".PDF" ".pbm"
    // ".PBM", or ".ps"/".eps" in either case followed by ".gz" or ".GZ".
    const QString ext = FileExtension(name);
    auto is = [](const QString& e, const char* lower) {
        return e == QLatin1Char('.') + QLatin1String(lower) || e == (QLatin1Char('.') + QLatin1String(lower)).toUpper();
    };
    const QString inner = FileExtension(name.left(name.size() - ext.size()));
    const bool gz = is(ext, "gz") && (is(inner, "ps") || is(inner, "eps"));
    const bool plain = is(ext, "ps") || is(ext, "eps") || is(ext, "pdf") || is(ext, "pbm");
    Check((rule.kind == OpenKind::Ignored) == !(plain || gz));
    Check(rule.kind != OpenKind::Document || rule.gzip == gz);
    Check(OpenKindOf(name) == rule.kind);
    if (gz) {
        // Both parts go from the folder's name, and nothing else does.
        const QString stem = ExtractFileName(name).chopped(ext.size() + inner.size());
        Check(base == stem || base == QLatin1Char('_') + stem);
    }
    Check(ExtractFilePath(name) + ExtractFileName(name) == name);
    return 0;
}
