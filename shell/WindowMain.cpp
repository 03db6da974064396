// The window's half of the program, from the application object on: a library the launcher
// loads once the interpreter is going.
#include "shell/WindowMain.h"

#include "platform/Application.h"
#include "platform/ErrorReport.h"
#include "platform/Sandbox.h"
#include "platform/SessionBus.h"
#include "platform/TerminationSignals.h"
#include "shell/CommandLine.h"
#include "shell/Copy.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
qint64 NowNs()
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 WrittenNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Wall-clock times in nanoseconds, for bench/latency.py to set against Ghostscript's own.
void PrintTimings(kelvaro::TForm1& form)
{
    std::printf("timing open %lld\n", static_cast<long long>(NowNs()));
    QObject::connect(&form, &kelvaro::TForm1::firstPageShown, &form, [&form] {
        form.repaint();
        std::printf("timing first_page_painted %lld written %lld\n", static_cast<long long>(NowNs()),
                    static_cast<long long>(WrittenNs(form.S.FirstPagePath)));
        std::fflush(stdout);
    });
    QObject::connect(&form, &kelvaro::TForm1::runEnded, &form, [&form] {
        const qint64 now = NowNs();
        const QString last = kelvaro::PageFileName(form.S.DocCacheDir, form.S.PageCount);
        std::printf("timing list_filled %lld pages %d last_written %lld\n", static_cast<long long>(now),
                    form.S.PageCount, static_cast<long long>(form.S.PageCount ? WrittenNs(last) : 0));
        std::fflush(stdout);
    });
}

// The window while main() runs. Qt ends the program with exit() when the display goes away; the
// window is not closed then, so its run is stopped and its pages cleared on the way out.
kelvaro::TForm1* g_window = nullptr;

void LeaveNothingBehind()
{
    if (g_window)
        g_window->Abandon();
}

} // namespace

namespace kelvaro {
namespace {
// Called first: prints the answer and gives its exit status, before any window system is
// reached (so it works over ssh with no display).
std::optional<int> AnswerBeforeDisplay(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const std::optional<EarlyAnswer> early = kelvaro::AnswerBeforeDisplay(args);
    if (!early)
        return std::nullopt;
    int n = argc;
    if (early->withQtOptions) {
        // Qt lists its own options only through its application object; the offscreen
        // platform gives one without a display. process() prints the help and exits 0.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication gui(n, argv);
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        parser.process(gui);
        return 0;
    }
    // A core application names the program in the usage line; unlike the window system's,
    // it connects to nothing.
    QCoreApplication core(n, argv);
    const EarlyAnswer answer = *kelvaro::AnswerBeforeDisplay(args);
    const QByteArray bytes = answer.text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return answer.status;
}
} // namespace

int RunWindow(int argc, char** argv, EarlyStart early)
{
    if (const std::optional<int> status = AnswerBeforeDisplay(argc, argv))
        return *status;

    AvoidSessionBusAutolaunch();
    Application app(argc, argv);

    QCommandLineParser parser;
    const CommandLineOptions options = DescribeCommandLine(parser);
    parser.process(app);

    std::optional<Drag> drag;
    if (parser.isSet(options.select)) {
        drag = ParseDrag(parser.value(options.select));
        if (!drag) {
            std::fprintf(stderr, "kelvaro: --select wants four whole numbers X1,Y1,X2,Y2, not \"%s\"\n",
                         qPrintable(parser.value(options.select)));
            // The run the launcher started for the document goes, and its pages with it.
            DropEarlyStart(early);
            return 1;
        }
    }

    TForm1 form(nullptr, TForm1::Controls::AfterFirstPage);
    g_window = &form;
    std::atexit(LeaveNothingBehind);
    struct Forget {
        ~Forget() { g_window = nullptr; }
    } forget;
    const QString shotPath = parser.value(options.screenshot);
    if (!shotPath.isEmpty()) {
        // Nobody is there to press OK: what a box would say goes to standard error.
        SetReporter([](ReportKind, const QString& text) {
            std::fprintf(stderr, "kelvaro: %s\n", qPrintable(text));
        });
    }
    // Ended from outside, the program closes as from the close box: runs stopped, pages cleared.
    // Nobody may be there to answer a box any more: what one would say goes to standard error.
    HandleTerminationSignals(&form, [&form](int) {
        SetReporter([](ReportKind, const QString& text) { std::fprintf(stderr, "kelvaro: %s\n", qPrintable(text)); });
        form.CloseFromOutside();
    });
    if (parser.isSet(options.timings))
        PrintTimings(form);
    form.AdoptEarlyStart(std::move(early));
    Guarded([&] { form.FormCreate(parser.positionalArguments()); });
    // Ended by a signal while a box of start-up was up: the window has closed before it showed.
    if (form.Closed())
        return 0;
    // Only a conversion going has a first page to wait for; anything else shows whole at once.
    if (!form.S.ConversionPending || !form.S.FirstPagePending || !form.Run() || !form.Run()->running())
        form.FillInControls();
    form.show();
    if (shotPath.isEmpty())
        return app.exec();

    bool ok = false;
    const qint64 limitMs = qint64(parser.value(options.timeout).toDouble(&ok) * 1000);
    QElapsedTimer clock;
    clock.start();
    int status = 2;
    QString findText = parser.value(options.find);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A run may end before its first page was whole; the next tick shows it.
        if (!form.S.ConversionPending && form.S.FirstPagePending && FileExists(form.S.FirstPagePath))
            Guarded([&] { form.Timer1Timer(); });
        if (form.S.ConversionPending && clock.elapsed() < (ok ? limitMs : 120000))
            return;
        if (!findText.isEmpty() && !form.S.ConversionPending) {
            FindController* finder = form.Finder();
            if (finder->bar()->isHidden()) {
                finder->open();
                finder->field()->setText(findText);
            }
            if (!finder->textComplete() && clock.elapsed() < (ok ? limitMs : 120000))
                return;
            Guarded([&] { finder->step(true); });
            findText.clear();
            return; // the picture at the next poll, once the page has been painted
        }
        if (drag && !form.S.ConversionPending) {
            // As a Shift+drag over the page does it, once the page's text is there.
            if (!form.Finder()->pageText(form.S.CurrentPage) && !form.Finder()->textComplete() &&
                clock.elapsed() < (ok ? limitMs : 120000))
                return;
            CopyController* copier = form.Copier();
            Guarded([&] {
                copier->press(Qt::LeftButton, drag->from, Qt::ShiftModifier);
                copier->drag(drag->to);
            });
            drag.reset();
            return;
        }
        form.FillInControls(); // the picture is of the whole window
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

} // namespace kelvaro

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

} // namespace

extern "C" Q_DECL_EXPORT int kelvaro_run_window(int argc, char** argv, kelvaro::QuickStart* quick)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvaro"));
    const QStringList args = ArgumentsOf(argc, argv);
    // Help and version are answered before any run. Else the launcher's run is taken over when
    // it is the one start-up chooses; where it is not, or there is none, the run for the document
    // left on show starts here, before the application object exists.
    kelvaro::EarlyStart early;
    if (!kelvaro::AnswerBeforeDisplay(args)) {
        // Said once, whether or not a run starts now.
        if (kelvaro::LandlockAbi() < 1)
            kelvaro::NoteSandboxMissing(kelvaro::LandlockMissing());
        early = kelvaro::StartEarly(NamesBeforeStart(args), ExeDirBeforeStart(), quick);
    } else if (quick)
        kelvaro::EndQuick(*quick);
    return kelvaro::RunWindow(argc, argv, std::move(early));
}
