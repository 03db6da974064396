// Peak resident memory while a long document converts and every page is shown in turn:
// it should stay flat, one work bitmap whatever the number of pages.
// Usage: kelvaro_memory DOCUMENT.ps
#include "bench/ProcStatus.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"
#include "ui_Main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

// Drives the main form offscreen: opens the document, pumps events until conversion stops pending
// or 600 seconds pass, then clicks SpeedButton2 until it is disabled. VmHWM is a high-water mark,
// so each later reading includes the earlier phases and the final difference shows only growth
// beyond the previous peak.
int main(int argc, char** argv)
{
    // Must precede QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvaro_memory DOCUMENT.ps\n");
        return 2;
    }
    kelvaro::SetReporter([](kelvaro::ReportKind, const QString& t) { std::fprintf(stderr, "%s\n", qPrintable(t)); });
    // Declared before the form so that it is destroyed after it, and the folder outlives its user.
    QTemporaryDir tmp;
    kelvaro::TForm1 form;
    form.FormCreate({});
    form.S.CacheRoot = tmp.path() + "/";
    form.show();
    const long before = StatusKiB("VmRSS:");
    form.OpenPsFile(QString::fromLocal8Bit(argv[1]));
    QElapsedTimer clock;
    clock.start();
    while (form.S.ConversionPending && clock.elapsed() < 600000)
        app.processEvents(QEventLoop::AllEvents, 50);
    const long converted = StatusKiB("VmHWM:");
    std::printf("pages: %d\nresident before opening: %ld KiB\npeak after converting: %ld KiB\n", form.S.PageCount,
                before, converted);
    int shown = 1;
    long peakAt100 = 0;
    while (form.ui->SpeedButton2->isEnabled()) {
        form.ui->SpeedButton2->click();
        app.processEvents();
        // The count starts at 1, so the 99th click takes this reading; a document with fewer pages
        // leaves peakAt100 at 0.
        if (++shown == 100)
            peakAt100 = StatusKiB("VmHWM:");
    }
    const long end = StatusKiB("VmHWM:");
    std::printf("pages shown one after another: %d\npeak after 100 pages: %ld KiB\npeak after all pages: %ld KiB\n",
                shown, peakAt100, end);
    std::printf("growth from page 100 to page %d: %ld KiB\n", shown, end - peakAt100);
    return form.S.PageCount > 0 ? 0 : 1;
}
