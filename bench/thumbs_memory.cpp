// Peak resident memory while the strip of thumbnails is scrolled from the first page to the
// last of a long document, a screenful at a time, each screenful's pictures made before the
// next: it should stay flat, the strip's pictures bounded whatever the number of pages.
// Usage: kelvaro_thumbs_memory DOCUMENT.ps   (on any platform; bench/thumbs.sh runs it on Xvfb)
#include "bench/ProcStatus.h"
#include "display/Thumbnails.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool AllInView(kelvaro::ThumbStrip& strip)
{
    const kelvaro::PageSpan span = strip.inView();
    for (int page = span.first; page <= span.last; ++page)
        if (!strip.cache().contains(page))
            return false;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvaro_thumbs_memory DOCUMENT.ps\n");
        return 2;
    }
    kelvaro::SetReporter([](kelvaro::ReportKind, const QString& t) { std::fprintf(stderr, "%s\n", qPrintable(t)); });
    QTemporaryDir tmp;
    kelvaro::TForm1 form;
    form.FormCreate({});
    form.S.CacheRoot = tmp.path() + "/";
    form.show();
    form.OpenPsFile(QString::fromLocal8Bit(argv[1]));
    QElapsedTimer clock;
    clock.start();
    while (form.S.ConversionPending && clock.elapsed() < 900000)
        app.processEvents(QEventLoop::AllEvents, 50);
    const long converted = StatusKiB("VmHWM:");
    std::printf("platform: %s\npages: %d\npeak after converting: %ld KiB\n", qPrintable(QGuiApplication::platformName()),
                form.S.PageCount, converted);

    form.SetThumbnails(true);
    kelvaro::ThumbStrip& strip = *form.Thumbnails();
    QScrollBar* bar = strip.scrollBar();
    std::vector<double> stepMs;
    long peakAt100 = 0;
    for (;;) {
        QElapsedTimer step;
        step.start();
        while (!AllInView(strip) && step.elapsed() < 10000)
            app.processEvents();
        stepMs.push_back(double(step.nsecsElapsed()) / 1e6);
        if (peakAt100 == 0 && strip.inView().last >= 100)
            peakAt100 = StatusKiB("VmHWM:");
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + bar->pageStep());
    }
    const long end = StatusKiB("VmHWM:");
    std::sort(stepMs.begin(), stepMs.end());
    std::printf("screenfuls: %zu, pictures made: %d, held at the end: %d (%lld KiB of a %lld KiB budget)\n",
                stepMs.size(), strip.made(), strip.cache().count(), qlonglong(strip.cache().bytes() / 1024),
                qlonglong(strip.cache().budget() / 1024));
    std::printf("a screenful's pictures: median %.1f ms, slowest %.1f ms\n", stepMs[stepMs.size() / 2], stepMs.back());
    std::printf("peak once page 100 was in view: %ld KiB\npeak at the last page: %ld KiB\n", peakAt100, end);
    std::printf("growth from page 100 to page %d: %ld KiB\n", form.S.PageCount, end - peakAt100);
    return strip.inView().contains(form.S.PageCount) ? 0 : 1;
}
