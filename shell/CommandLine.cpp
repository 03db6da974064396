/*
 * Sets up the command line and answers the part of it that needs no window. One function fills a
 * parser with the description, options and file arguments; the early answer runs it on a parser of
 * its own, so its help text comes from the same definitions as any other parser filled that way.
 * The text of a drag option is checked and turned into points separately, after parsing.
 */
#include "shell/CommandLine.h"

#include "platform/Sandbox.h"

namespace kelvaro {

CommandLineOptions DescribeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Shows PostScript (.ps), EPS figures (.eps), PDF (.pdf) and gzip'd PostScript (.ps.gz, .eps.gz)\n"
        "through Ghostscript, and raw PBM pages (.pbm), each extension in lower or upper case;\n"
        "a document is shown again when its file is rewritten.\n") +
        QString::fromStdString(SandboxStatus()));
    parser.addHelpOption();
    parser.addVersionOption();
    // Filled by position: the entries must stand in the order of the struct's fields. All have the
    // same type, so two swapped ones would still compile and answer for each other.
    CommandLineOptions o{
        QCommandLineOption(
            QStringLiteral("screenshot"),
            QStringLiteral("Open the files, wait for their conversion to end, save a PNG of the window to <file>, and quit."),
            QStringLiteral("file")),
        QCommandLineOption(QStringLiteral("timeout"),
                           QStringLiteral("Seconds to wait for the conversion with --screenshot (default 120)."),
                           QStringLiteral("seconds"), QStringLiteral("120")),
        QCommandLineOption(
            QStringLiteral("timings"),
            QStringLiteral("Print when the first page was painted and the page list filled, beside when the page files were written.")),
        QCommandLineOption(QStringLiteral("find"),
                           QStringLiteral("With --screenshot: once the text is read, find <text> and show its first hit."),
                           QStringLiteral("text")),
        QCommandLineOption(QStringLiteral("select"),
                           QStringLiteral("With --screenshot: once the text is read, select the words a Shift+drag from "
                                          "X1,Y1 to X2,Y2 (pixels of the page as shown) passes over."),
                           QStringLiteral("X1,Y1,X2,Y2")),
    };
    // The help text lists options in the order they are added, so timings comes last here whatever
    // its place in the struct.
    parser.addOption(o.screenshot);
    parser.addOption(o.timeout);
    parser.addOption(o.find);
    parser.addOption(o.select);
    parser.addOption(o.timings);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Documents and page files to open."),
                                 QStringLiteral("[files...]"));
    return o;
}

std::optional<Drag> ParseDrag(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    // Spaces around a number are allowed, an empty part is not: "10, 20,5,8" passes, "10,20,5,"
    // has four parts but fails on the last.
    int v[4];
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        v[k] = parts[k].trimmed().toInt(&ok, 10);
        if (!ok || v[k] < 0 || v[k] > 1000000)
            return std::nullopt;
    }
    // The ends are kept as given, not sorted: "10,20,5,8" drags from (10,20) back to (5,8).
    return Drag{QPoint(v[0], v[1]), QPoint(v[2], v[3])};
}

std::optional<EarlyAnswer> AnswerBeforeDisplay(const QStringList& args)
{
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    // Qt's own options (-platform, -style, ...) are unknown here until the application object
    // takes them out: a command line that does not parse is left to the later, full parse.
    if (!parser.parse(args))
        return std::nullopt;
    // Tested first, so it wins over --help and --version. The text stays empty and only the flag
    // tells the caller to list Qt's options.
    if (parser.isSet(QStringLiteral("help-all")))
        return EarlyAnswer{0, {}, true};
    if (parser.isSet(QStringLiteral("help")))
        return EarlyAnswer{0, parser.helpText()};
    if (parser.isSet(QStringLiteral("version")))
        return EarlyAnswer{0, QStringLiteral("Kelvaro %1\n%2\n").arg(QStringLiteral("0.3"), QString::fromStdString(SandboxStatus()))};
    return std::nullopt;
}

} // namespace kelvaro
