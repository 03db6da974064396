// Kelvaro: a small, fast viewer for PostScript documents.
//
// This is its launcher. It needs only Qt's core library, so it starts the interpreter for the
// document on the command line within milliseconds of exec; only then does it load the window's
// library, whose Qt widget and window-system libraries take longer to load than that, and hand
// it the running conversion.
#include "shell/CommandLine.h"
#include "shell/EarlyStart.h"
#include "shell/WindowMain.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdio>

namespace {

QStringList ArgumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// The files named on the command line; empty when the line cannot be read here (Qt's own
// options are known only to the application object).
QStringList NamesBeforeStart(const QStringList& args)
{
    QCommandLineParser parser;
    kelvaro::DescribeCommandLine(parser);
    if (!parser.parse(args))
        return {};
    return parser.positionalArguments();
}

// What QCoreApplication::applicationDirPath() gives, known before the application object.
QString ExeDirBeforeStart()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QLatin1Char('/');
}

// Beside the program in a build, in lib/kelvaro/ beside bin/ once installed; never through a
// search path, so nothing else can be loaded in its place.
void* LoadWindowLibrary(const QString& exeDir, QString& why)
{
    const QString name = QStringLiteral("libkelvaro_window.so");
    const QStringList places{exeDir + name,
                             exeDir + QStringLiteral(KELVARO_WINDOW_LIBRARY_FROM_BIN "/") + name};
    for (const QString& place : places) {
        if (!QFileInfo::exists(place))
            continue;
        if (void* library = ::dlopen(QFile::encodeName(place).constData(), RTLD_NOW | RTLD_LOCAL))
            return library;
        why = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    why = QStringLiteral("%1 is in neither %2").arg(name, places.join(QStringLiteral(" nor ")));
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvaro"));
    const QString exeDir = ExeDirBeforeStart();
    const QStringList args = ArgumentsOf(argc, argv);

    // Help and version are answered by the window's half, which also knows Qt's own options.
    kelvaro::EarlyStart early;
    if (!kelvaro::AnswerBeforeDisplay(args))
        early = kelvaro::StartEarly(NamesBeforeStart(args), exeDir);

    QString why;
    void* library = LoadWindowLibrary(exeDir, why);
    auto entry = library ? reinterpret_cast<kelvaro::WindowEntry>(::dlsym(library, kelvaro::kWindowEntry)) : nullptr;
    if (!entry) {
        if (library)
            why = QString::fromLocal8Bit(::dlerror());
        std::fprintf(stderr, "kelvaro: cannot load the window's library: %s\n", qPrintable(why));
        kelvaro::DropEarlyStart(early);
        return 1;
    }
    return entry(argc, argv, &early);
}
