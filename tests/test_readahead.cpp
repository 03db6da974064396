// Reading the text run's files ahead of the window: each page as the window would read it, in
// whatever order the files come, damaged files left alone, a prompt stop; and a search from a
// page on finding what the whole search finds there.
#include "TestSupport.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "display/TextReadAhead.h"
#include "display/TextSearch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

const QString kFindDoc = QStringLiteral(KELVARO_SOURCE_DIR "/tests/data/find.ps");
constexpr double kUnits = kTextResolution / 72.0;

// The real text run's files for the document, in dir.
QString RunText(const QString& dir, const QString& doc)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kTextProgramName),
              TextRunArguments(kGs, dir, doc));
    if (!run.waitForFinished(kGsWaitMs) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return QStringLiteral("the text run failed: ") + QString::fromLocal8Bit(run.readAll());
    return {};
}

// Puts a copy of from in place at to whole, as the text run does: written aside, then renamed.
bool Place(const QString& from, const QString& to)
{
    const QString aside = to + QStringLiteral(".part");
    QFile::remove(aside);
    return QFile::copy(from, aside) && QFile::rename(aside, to);
}

bool SameIndexed(const IndexedPage& a, const IndexedPage& b)
{
    return a.units == b.units && a.source == b.source && a.text.chars.size() == b.text.chars.size();
}

} // namespace

class TestReadAhead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(source_.isValid());
        const QString dir = source_.path() + QLatin1Char('/');
        const QString failed = RunText(dir, kFindDoc);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        while (QFile::exists(PageTextFileName(dir, pages_ + 1)))
            ++pages_;
        QVERIFY2(pages_ >= 3, "the text run wrote fewer pages than the document has");
    }

    // Files that come last first, one by one, and some there before the reading starts: every
    // page is read once it is whole, as the window reads it itself.
    void readsPagesInAnyOrder()
    {
        QTemporaryDir folder;
        const QString dir = folder.path() + QLatin1Char('/');
        const QString from = source_.path() + QLatin1Char('/');
        QVERIFY(Place(PageTextFileName(from, 2), PageTextFileName(dir, 2)));
        // What is not a page's text: the page pictures, a file being written.
        QFile junk(dir + QStringLiteral("001.pbm"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("P4\n1 1\n\0", 8);
        junk.close();
        QVERIFY(QFile::copy(PageTextFileName(from, 1), PageTextFileName(dir, 1) + QStringLiteral(".part")));

        std::atomic<int> woken{0};
        TextReadAhead ahead(dir, [dir](int n) { return PageTextFileName(dir, n); }, kUnits, true, [&] { ++woken; });
        QVERIFY(WaitUntil([&] { return woken > 0; }));
        for (int n = pages_; n >= 1; --n)
            if (n != 2)
                QVERIFY(Place(PageTextFileName(from, n), PageTextFileName(dir, n)));

        for (int n = 1; n <= pages_; ++n) {
            std::optional<IndexedPage> got;
            QVERIFY2(WaitUntil([&] { return bool(got = ahead.take(n)); }), qPrintable(QStringLiteral("page %1 never read").arg(n)));
            TextReadResult r = ReadTextFile(PageTextFileName(dir, n), kUnits);
            QCOMPARE(r.pages.size(), std::size_t(1));
            QVERIFY2(SameIndexed(*got, IndexPage(std::move(r.pages.front()), true)),
                     qPrintable(QStringLiteral("page %1 read otherwise than by the window").arg(n)));
            // Taken once.
            QVERIFY(!ahead.take(n));
        }
        QVERIFY(!ahead.take(pages_ + 1));
    }

    // A file that does not read whole is left to the window, which knows whether more is coming.
    void leavesDamagedFiles()
    {
        QTemporaryDir folder;
        const QString dir = folder.path() + QLatin1Char('/');
        QFile whole(PageTextFileName(source_.path() + QLatin1Char('/'), 1));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QVERIFY(bytes.size() > 16);
        QFile cut(PageTextFileName(dir, 1));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 2));
        cut.close();
        QVERIFY(!ReadTextFile(PageTextFileName(dir, 1), kUnits).problem.empty());

        std::atomic<int> woken{0};
        TextReadAhead ahead(dir, [dir](int n) { return PageTextFileName(dir, n); }, kUnits, false, [&] { ++woken; });
        QVERIFY(Place(PageTextFileName(source_.path() + QLatin1Char('/'), 2), PageTextFileName(dir, 2)));
        std::optional<IndexedPage> second;
        QVERIFY(WaitUntil([&] { return bool(second = ahead.take(2)); }));
        QVERIFY(!ahead.take(1));
        // The window is told to read the damaged one itself; the whole one it waits for.
        QVERIFY(ahead.leftToWindow(1));
        QVERIFY(!ahead.leftToWindow(2));
        QVERIFY(!ahead.leftToWindow(3));
        // Boxes not kept: only what a search needs.
        QVERIFY(second->text.chars.empty());
        QVERIFY(!second->units.empty());
    }

    // Pages the window has already are neither read nor kept; what comes after them is.
    void skipsWhatTheWindowHas()
    {
        QTemporaryDir folder;
        const QString dir = folder.path() + QLatin1Char('/');
        const QString from = source_.path() + QLatin1Char('/');
        TextReadAhead ahead(dir, [dir](int n) { return PageTextFileName(dir, n); }, kUnits, false, nullptr);
        ahead.haveThrough(2);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(Place(PageTextFileName(from, n), PageTextFileName(dir, n)));
        // The files come in order, so once page 3 is read, pages 1 and 2 were passed over.
        QVERIFY(WaitUntil([&] { return bool(ahead.take(3)); }));
        QVERIFY(!ahead.take(1));
        QVERIFY(!ahead.take(2));
    }

    // Its end comes at once, whatever is still coming into the folder.
    void stopsAtOnce()
    {
        QTemporaryDir folder;
        const QString dir = folder.path() + QLatin1Char('/');
        const QString from = PageTextFileName(source_.path() + QLatin1Char('/'), 1);
        QElapsedTimer t;
        {
            auto ahead = std::make_unique<TextReadAhead>(dir, [dir](int n) { return PageTextFileName(dir, n); },
                                                          kUnits, false, nullptr);
            for (int n = 1; n <= 50; ++n)
                QVERIFY(Place(from, PageTextFileName(dir, n)));
            t.start();
            ahead.reset();
        }
        // Well under the time it would take to notice by looking now and then.
        QVERIFY2(t.elapsed() < 5000, qPrintable(QStringLiteral("the reading took %1 ms to stop").arg(t.elapsed())));
    }

    // A search from page k on finds exactly what the whole search finds there.
    void findsFromAPage()
    {
        TextIndex index(false);
        for (int n = 1; n <= pages_; ++n) {
            TextReadResult r = ReadTextFile(PageTextFileName(source_.path() + QLatin1Char('/'), n), kUnits);
            QVERIFY(!r.pages.empty());
            index.setPage(n, std::move(r.pages.front()));
        }
        for (const char* query : {"e", "the", "words"}) {
            const std::vector<TextHit> all = index.find(QString::fromLatin1(query));
            QVERIFY2(!all.empty(), query);
            for (int from = 1; from <= pages_ + 1; ++from) {
                std::vector<TextHit> expected;
                for (const TextHit& h : all)
                    if (h.page >= from)
                        expected.push_back(h);
                QVERIFY(index.find(QString::fromLatin1(query), from) == expected);
            }
        }
    }

private:
    QTemporaryDir source_;
    int pages_ = 0;
};

QTEST_MAIN(TestReadAhead)
#include "test_readahead.moc"
