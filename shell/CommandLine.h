// The command-line options, and the answers that need no display: help, version, a bad option.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvaro {

struct CommandLineOptions {
    QCommandLineOption screenshot;
    QCommandLineOption timeout;
    QCommandLineOption timings;
    QCommandLineOption find;
    QCommandLineOption select;
};

// A drag as --select gives it: "X1,Y1,X2,Y2", whole numbers not below 0, in pixels of the page
// as shown. Nothing when the text is not that.
struct Drag {
    QPoint from, to;
};
std::optional<Drag> ParseDrag(const QString& text);

// Describes the program and adds every option and the file arguments to parser.
CommandLineOptions DescribeCommandLine(QCommandLineParser& parser);

// What to print and the exit status when the command line is answered without a window.
struct EarlyAnswer {
    int status = 0;
    QString text; // for standard output; ends with a line break
    bool withQtOptions = false; // --help-all: Qt's own options are listed too
};

// For --help, --help-all and --version; nothing otherwise (a command line that does not parse
// included: Qt's own options are only known to the application object).
// args starts with the program's name, which the usage line shows.
std::optional<EarlyAnswer> AnswerBeforeDisplay(const QStringList& args);

} // namespace kelvaro
