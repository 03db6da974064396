// Finding text in a long document: the text run's cost against the page run's, the time of a
// search once the text is loaded, and the memory the loaded text takes against its files.
// Usage: kelvaro_find_bench DOCUMENT.ps [DPI]   (python3 bench/make_long_ps.py long.ps 400)
#include "bench/ProcStatus.h"
#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "display/PageText.h"
#include "display/TextSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvaro;

namespace {


double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of one run of the program with these arguments into an emptied folder; -1 on
// failure.
double TimeRun(const QString& dir, const QString& program, const QStringList& args)
{
    ClearDocumentCache(dir);
    QProcess gs;
    gs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    gs.start(program, args);
    if (!gs.waitForFinished(600000) || gs.exitCode() != 0)
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvaro_find_bench DOCUMENT.ps [DPI]\n");
        return 2;
    }
    const QString doc = QString::fromLocal8Bit(argv[1]);
    const int dpi = argc > 2 ? std::atoi(argv[2]) : 90;
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/');

    std::vector<double> pageRuns, textRuns;
    for (int i = 0; i < 3; ++i) {
        const QString gs = QStringLiteral("/usr/bin/gs");
        pageRuns.push_back(TimeRun(dir, gs, QStringList{QStringLiteral("-q")} + InterpreterArguments(dpi, dir, doc)));
        // The text run as the window starts it: our helper, running gs with the PDF device.
        textRuns.push_back(TimeRun(dir, QStringLiteral(KELVARO_TEXT_PROGRAM), TextRunArguments(gs, dir, doc)));
    }
    const double pageMs = Median(pageRuns), textMs = Median(textRuns);
    if (pageMs < 0 || textMs < 0) {
        std::fprintf(stderr, "gs failed on %s\n", argv[1]);
        return 1;
    }

    // Load every page's text as the window does (no boxes kept), and weigh it.
    const long rssBefore = StatusKiB("VmRSS:");
    qint64 fileBytes = 0;
    TextIndex index(false);
    QElapsedTimer load;
    load.start();
    int pages = 0;
    for (int n = 1; QFile::exists(PageTextFileName(dir, n)); ++n) {
        QFile f(PageTextFileName(dir, n));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = f.readAll();
        fileBytes += bytes.size();
        TextReadResult r = ReadPageText({bytes.constData(), std::size_t(bytes.size())}, kTextResolution / 72.0);
        if (!r.pages.empty())
            index.setPage(n, std::move(r.pages.front()));
        pages = n;
    }
    const double loadMs = double(load.nsecsElapsed()) / 1e6;
    const long rssAfter = StatusKiB("VmRSS:");

    std::printf("document: %s, %d pages, page run at %d dpi\n", argv[1], pages, dpi);
    std::printf("page run %.0f ms, text run %.0f ms: text / pages = %.2f (medians of 3)\n", pageMs, textMs,
                textMs / pageMs);
    std::printf("loading the text: %.0f ms\n", loadMs);
    std::printf("text files %.1f MB; index %.1f MB (%.2f x); resident growth %.1f MB (%.2f x)\n", fileBytes / 1e6,
                double(index.memoryBytes()) / 1e6, double(index.memoryBytes()) / double(fileBytes),
                double(rssAfter - rssBefore) * 1024 / 1e6, double(rssAfter - rssBefore) * 1024 / double(fileBytes));

    std::printf("| query | hits | ms per query (median of 9) |\n|---|---|---|\n");
    for (const char* q : {"fox", "lazy dog", "page 399", "Line 48 of page 400", "absent words", "e"}) {
        std::vector<double> times;
        std::size_t hits = 0;
        for (int i = 0; i < 9; ++i) {
            QElapsedTimer t;
            t.start();
            hits = index.find(QString::fromUtf8(q)).size();
            times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("| %s | %zu | %.2f |\n", q, hits, Median(times));
    }
    return 0;
}
