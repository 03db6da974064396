// Kelvaro: a small, fast viewer for PostScript documents.
#include "platform/Application.h"
#include "platform/ErrorReport.h"
#include "shell/CommandLine.h"
#include "platform/TerminationSignals.h"
#include "shell/EarlyStart.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "conversion/DocumentCache.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// The files named on the command line, read before the application object exists (help and
// version have been answered by then); empty when the line cannot be read.
QStringList NamesBeforeStart(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    kelvaro::DescribeCommandLine(parser);
    if (!parser.parse(args))
        return {};
    return parser.positionalArguments();
}

// The window while main() runs. Qt ends the program with exit() when the display goes away; the
// window is not closed then, so its run is stopped and its pages cleared on the way out.
kelvaro::TForm1* g_window = nullptr;

void LeaveNothingBehind()
{
    if (g_window)
        g_window->Abandon();
}

// What QCoreApplication::applicationDirPath() gives, known before the application object.
QString ExeDirBeforeStart()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QLatin1Char('/');
}
} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = kelvaro::AnswerBeforeDisplay(argc, argv))
        return *status;

    // The interpreter gets going while the window is being built.
    QCoreApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvaro"));
    kelvaro::EarlyStart early = kelvaro::StartEarly(NamesBeforeStart(argc, argv), ExeDirBeforeStart());

    kelvaro::Application app(argc, argv);

    QCommandLineParser parser;
    const kelvaro::CommandLineOptions options = kelvaro::DescribeCommandLine(parser);
    parser.process(app);

    kelvaro::TForm1 form;
    g_window = &form;
    std::atexit(LeaveNothingBehind);
    struct Forget {
        ~Forget() { g_window = nullptr; }
    } forget;
    const QString shotPath = parser.value(options.screenshot);
    if (!shotPath.isEmpty()) {
        // Nobody is there to press OK: what a box would say goes to standard error.
        kelvaro::SetReporter([](kelvaro::ReportKind, const QString& text) {
            std::fprintf(stderr, "kelvaro: %s\n", qPrintable(text));
        });
    }
    // Ended from outside, the program closes as from the close box: runs stopped, pages cleared.
    kelvaro::HandleTerminationSignals(&form, [&form](int) { form.close(); });
    if (parser.isSet(options.timings))
        PrintTimings(form);
    form.AdoptEarlyStart(std::move(early));
    kelvaro::Guarded([&] { form.FormCreate(parser.positionalArguments()); });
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
        if (!form.S.ConversionPending && form.S.FirstPagePending && kelvaro::FileExists(form.S.FirstPagePath))
            kelvaro::Guarded([&] { form.Timer1Timer(); });
        if (form.S.ConversionPending && clock.elapsed() < (ok ? limitMs : 120000))
            return;
        if (!findText.isEmpty() && !form.S.ConversionPending) {
            kelvaro::FindController* finder = form.Finder();
            if (finder->bar()->isHidden()) {
                finder->open();
                finder->field()->setText(findText);
            }
            if (!finder->textComplete() && clock.elapsed() < (ok ? limitMs : 120000))
                return;
            kelvaro::Guarded([&] { finder->step(true); });
            findText.clear();
            return; // the picture at the next poll, once the page has been painted
        }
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
