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
    Check(!base.contains(QLatin1Char('/')) && base != QLatin1String(".") && base != QLatin1String(".."));
    const QString clean = QDir::cleanPath(dir);
    Check(clean == QDir::cleanPath(root) || clean.startsWith(root));
    Check(QDir::cleanPath(PageFileName(dir, 1)).startsWith(root));

    const QStringList args = InterpreterArguments(90, dir, name);
    Check(args.size() == 7);
    Check(args[5] == QLatin1String("-dSAFER"));
    Check(args.last() == DocumentArgument(name));
    Check(!args.last().startsWith(QLatin1Char('-')) && !args.last().startsWith(QLatin1Char('@')) &&
          !args.last().startsWith(QLatin1Char('%')));
    Check(args.last().endsWith(name));
    // The output template holds exactly one conversion, at its end; every other "%" is doubled.
    QString tmpl = args[4].mid(int(sizeof("-sOutputFile=")) - 1);
    Check(tmpl.endsWith(QLatin1String("%03d.pbm")));
    tmpl.chop(8);
    Check(tmpl.remove(QLatin1String("%%")).count(QLatin1Char('%')) == 0);

    const OpenKind kind = OpenKindOf(name);
    const QString ext = FileExtension(name);
    Check((kind == OpenKind::Ignored) ==
          !(ext == QLatin1String(".ps") || ext == QLatin1String(".PS") || ext == QLatin1String(".pbm") ||
            ext == QLatin1String(".PBM")));
    Check(ExtractFilePath(name) + ExtractFileName(name) == name);
    return 0;
}
