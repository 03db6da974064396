// Frame time while the wheel scrolls a document from its first page to its last in continuous
// mode, and the window's peak memory meanwhile. Runs on an X server with a window manager
// (bench/scroll.sh starts Xvfb and openbox): each notch of the wheel goes through the X server
// (XTest), and a frame is timed from the wheel event's arrival in the window to the end of the
// page area's paint it brought. The copy to the screen by the X server is not in it.
// Usage: kelvaro_scroll DOCUMENT.ps [--notches N] [--shot FILE.png]
//   --shot: after the notches, the window as the X server shows it, frame and all, to FILE.
#include "bench/ProcStatus.h"
#include "display/ContinuousView.h"
#include "platform/ErrorReport.h"
#include "shell/Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QScrollBar>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times each wheel event on the page area to the end of the paint that follows it.
class FrameClock : public QObject {
public:
    explicit FrameClock(QWidget* area) : area_(area) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != area_)
            return false;
        if (event->type() == QEvent::Wheel && !pending_) {
            pending_ = true;
            clock_.start();
            return false;
        }
        if (event->type() == QEvent::Paint && pending_) {
            // Painted here, inside the clock; the event goes no further.
            area_->removeEventFilter(this);
            qApp->removeEventFilter(this);
            QCoreApplication::sendEvent(area_, event);
            qApp->installEventFilter(this);
            frames.push_back(clock_.nsecsElapsed() / 1e6);
            pending_ = false;
            return true;
        }
        return false;
    }
    bool pending() const { return pending_; }
    std::vector<double> frames;

private:
    QWidget* area_;
    QElapsedTimer clock_;
    bool pending_ = false;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvaro_scroll DOCUMENT.ps [--notches N] [--shot FILE] [--thumbnails]\n");
        return 2;
    }
    long notches = -1;
    QString shot;
    bool thumbnails = false;
    for (int i = 2; i < argc; ++i)
        thumbnails |= qstrcmp(argv[i], "--thumbnails") == 0;
    for (int i = 2; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--notches") == 0)
            notches = std::atol(argv[i + 1]);
        if (qstrcmp(argv[i], "--shot") == 0)
            shot = QString::fromLocal8Bit(argv[i + 1]);
    }
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    kelvaro::SetReporter([](kelvaro::ReportKind, const QString& t) { std::fprintf(stderr, "%s\n", qPrintable(t)); });
    QTemporaryDir tmp;
    // Settings of its own: the user's are neither read nor written.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + "/settings");
    kelvaro::TForm1 form;
    form.FormCreate({});
    form.S.CacheRoot = tmp.path() + "/";
    form.show();
    form.SetContinuous(true);
    // The strip beside the pages, following the page in view as the user scrolls.
    if (thumbnails)
        form.SetThumbnails(true);
    if (!shot.isEmpty()) {
        // For the picture: the bars shown, and a window a little larger than the design's.
        form.resize(820, 640);
        form.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true);
        form.CheckBox1MouseUp();
    }
    const long before = StatusKiB("VmRSS:");
    form.OpenPsFile(QString::fromLocal8Bit(argv[1]));
    QElapsedTimer clock;
    clock.start();
    while (form.S.ConversionPending && clock.elapsed() < 900000)
        app.processEvents(QEventLoop::AllEvents, 50);
    const long converted = StatusKiB("VmHWM:");
    kelvaro::ContinuousView* view = form.Continuous();
    QWidget* area = view->viewport();
    form.activateWindow();
    FrameClock frames(area);
    qApp->installEventFilter(&frames);
    const QPoint middle = area->mapToGlobal(area->rect().center());
    XTestFakeMotionEvent(x, -1, middle.x(), middle.y(), 0);
    XFlush(x);
    QElapsedTimer all;
    all.start();
    long sent = 0;
    // From the notch sent to the X server to its frame painted: the round trip through the
    // server, and whatever the window was doing when the notch came (pages decoded ahead).
    std::vector<double> fromSent;
    QScrollBar* bar = view->verticalScrollBar();
    while (bar->value() < bar->maximum() && (notches < 0 || sent < notches) && all.elapsed() < 900000) {
        const std::size_t timed = frames.frames.size();
        QElapsedTimer sentAt;
        sentAt.start();
        XTestFakeButtonEvent(x, 5, True, 0);
        XTestFakeButtonEvent(x, 5, False, 0);
        XFlush(x);
        ++sent;
        // The next notch once this one is on the page area, as a wheel held turns.
        QElapsedTimer wait;
        wait.start();
        while (frames.frames.size() == timed && wait.elapsed() < 1000)
            app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (frames.frames.size() > timed)
            fromSent.push_back(sentAt.nsecsElapsed() / 1e6);
    }
    const double seconds = all.nsecsElapsed() / 1e9;
    std::printf("pages: %d\nnotches: %ld, frames timed: %zu, %.1f s, reached page %d of %d\n", form.S.PageCount,
                sent, frames.frames.size(), seconds, form.S.CurrentPage, form.S.PageCount);
    std::printf("frame ms: median %.2f, p90 %.2f, p99 %.2f, max %.2f\n", Percentile(frames.frames, 0.5),
                Percentile(frames.frames, 0.9), Percentile(frames.frames, 0.99), Percentile(frames.frames, 1.0));
    std::printf("sent to painted ms: median %.2f, p90 %.2f, p99 %.2f, max %.2f\n", Percentile(fromSent, 0.5),
                Percentile(fromSent, 0.9), Percentile(fromSent, 0.99), Percentile(fromSent, 1.0));
    std::printf("resident before opening: %ld KiB\npeak after converting: %ld KiB\npeak after scrolling: %ld KiB\n"
                "decoded pages held at the end: %d (%lld KiB)\n",
                before, converted, StatusKiB("VmHWM:"), view->decoded().size(),
                (long long)(view->decoded().bytes() / 1024));
    if (!shot.isEmpty()) {
        // What the server has on screen once everything asked for is drawn.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            app.processEvents(QEventLoop::AllEvents, 20);
        XSync(x, False);
        const QRect frame = form.frameGeometry();
        form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(shot);
    }
    form.close();
    XCloseDisplay(x);
    return 0;
}
