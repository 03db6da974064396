// Kelvaro: a small, fast viewer for PostScript documents.
#include "platform/Application.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"
#include "shell/PathRules.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    kelvaro::Application app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows PostScript documents (.ps, .PS) through Ghostscript, and raw PBM pages (.pbm, .PBM)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Open the files, wait for their conversion to end, save a PNG of the window to <file>, and quit."),
        QStringLiteral("file"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for the conversion with --screenshot (default 120)."),
                                     QStringLiteral("seconds"), QStringLiteral("120"));
    parser.addOption(screenshot);
    parser.addOption(timeout);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Documents and page files to open."),
                                 QStringLiteral("[files...]"));
    parser.process(app);

    kelvaro::TForm1 form;
    const QString shotPath = parser.value(screenshot);
    if (!shotPath.isEmpty()) {
        // Nobody is there to press OK: what a box would say goes to standard error.
        kelvaro::SetReporter([](kelvaro::ReportKind, const QString& text) {
            std::fprintf(stderr, "kelvaro: %s\n", qPrintable(text));
        });
    }
    kelvaro::Guarded([&] { form.FormCreate(parser.positionalArguments()); });
    form.show();
    if (shotPath.isEmpty())
        return app.exec();

    bool ok = false;
    const qint64 limitMs = qint64(parser.value(timeout).toDouble(&ok) * 1000);
    QElapsedTimer clock;
    clock.start();
    int status = 2;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A run may end before its first page was whole; the next tick shows it.
        if (!form.S.ConversionPending && form.S.FirstPagePending && kelvaro::FileExists(form.S.FirstPagePath))
            kelvaro::Guarded([&] { form.Timer1Timer(); });
        if (form.S.ConversionPending && clock.elapsed() < (ok ? limitMs : 120000))
            return;
        if (form.S.ConversionPending) {
            std::fprintf(stderr, "kelvaro: the conversion did not end in time; no picture was taken\n");
            status = 3;
        } else if (form.grab().save(shotPath, "PNG")) {
            std::printf("kelvaro: saved a picture of the window to %s (%s)\n", qPrintable(shotPath),
                        qPrintable(form.StatusText().isEmpty() ? form.windowTitle() : form.StatusText()));
            status = 0;
        } else {
            std::fprintf(stderr, "kelvaro: cannot write the picture %s\n", qPrintable(shotPath));
            status = 1;
        }
        app.quit();
    });
    poll.start(50);
    app.exec();
    return status;
}
