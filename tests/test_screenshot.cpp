// The program's --screenshot, with --find, --select and --timeout: the real program on the
// offscreen platform, the real Ghostscript on our sample, and the picture it saves read back
// against the slow reference reduction of Ghostscript's own page file.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// The page's top-left pixel in the picture of a 900 x 800 window: right of the controls, inside
// the page area's frame. Compared: its rows above where the find bar floats.
const QPoint kPageAt(66, 2);
const QSize kCompared(700, 600); // within the page area of a window fitted to an 800 × 800 screen

bool Grey(QRgb c)
{
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

} // namespace

class TestScreenshot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void picture_data();
    void picture();

private:
    QString path(const QString& name) const { return tmp_.path() + QLatin1Char('/') + name; }

    QTemporaryDir tmp_;
    QImage expected_; // page 1 of the sample as the reference reduction gives it
};

void TestScreenshot::initTestCase()
{
    QVERIFY(tmp_.isValid());
    // The program with its window library and text program, so its page cache is this test's.
    QVERIFY(QDir().mkpath(path("bin")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), path("bin/kelvaro")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY),
                        path("bin/") + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_TEXT_PROGRAM), path("bin/kelvaro-text")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_SOURCE_DIR "/examples/sample.ps"), path("sample.ps")));
    QVERIFY(WriteFile(path("stalls.ps"), "page\nwait never\n"));

    // Page 1 as Ghostscript writes it for the viewer at 90 dpi, reduced the slow way.
    expected_ = ReferencePage(path("sample.ps"), 90, path("reference"));
    QVERIFY(!expected_.isNull());
    QVERIFY(expected_.width() >= kCompared.width() && expected_.height() >= kCompared.height());
}

void TestScreenshot::picture_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("stalls");  // the stand-in interpreter, whose run never ends
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // a line of its output (standard output, then error)
    QTest::addColumn<QString>("drawn"); // over the page: "" nothing, "hits", "lines 190 360", or "none" (no picture)

    const QString saved = QStringLiteral("kelvaro: saved a picture of the window to shot.png (%1)");
    QTest::newRow("the page") << QStringList{} << "sample.ps" << false << 0 << saved.arg("Kelvaro  --sample.ps--")
                              << "";
    QTest::newRow("--find") << QStringList{"--find", "points"} << "sample.ps" << false << 0
                            << saved.arg("Hit 1 of 5 (page 1)") << "hits";
    QTest::newRow("--find, not there") << QStringList{"--find", "nonesuch"} << "sample.ps" << false << 0
                                       << saved.arg("\u201Cnonesuch\u201D is not in the document") << "";
    // The four lines the drag passes over, from the middle of the first to the fourth.
    QTest::newRow("--select") << QStringList{"--select", "95,210,430,341"} << "sample.ps" << false << 0
                              << saved.arg("Selected 4 lines: Ctrl+C copies it") << "lines 190 360";
    QTest::newRow("--select, three numbers") << QStringList{"--select", "95,210,430"} << "sample.ps" << false << 1
                                             << "kelvaro: --select wants four whole numbers X1,Y1,X2,Y2, not \"95,210,430\""
                                             << "none";
    QTest::newRow("--timeout, a run that never ends") << QStringList{"--timeout", "1"} << "stalls.ps" << true << 3
                                                      << "kelvaro: the conversion did not end in time; no picture was taken"
                                                      << "none";
}

void TestScreenshot::picture()
{
    QFETCH(QStringList, options);
    QFETCH(QString, document);
    QFETCH(bool, stalls);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, drawn);

    QFile::remove(path("shot.png"));
    const QString config = path("config");
    QVERIFY(WriteSettings(config, "[General]\nWindowWidth=900\nWindowHeight=800\nGSPath=" +
                                      (stalls ? QByteArray(KELVARO_FAKE_GS) : kGs.toUtf8()) + "\n"));
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    viewer.setProcessEnvironment(env);
    viewer.setWorkingDirectory(tmp_.path());
    viewer.start(path("bin/kelvaro"), QStringList{"--screenshot", "shot.png"} + options + QStringList{"--", document});
    QVERIFY(viewer.waitForFinished(kGsWaitMs));
    const QString out = QString::fromUtf8(viewer.readAllStandardOutput());
    const QString err = QString::fromUtf8(viewer.readAllStandardError());
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(viewer.exitCode() == exitCode, qPrintable(out + err));
    QVERIFY2((out + err).split(QLatin1Char('\n')).contains(said), qPrintable(out + err));
    // Its pages went with it.
    const QStringList left = QDir(path("bin/KLV_PBMS")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));

    if (drawn == QLatin1String("none")) {
        QVERIFY(!QFile::exists(path("shot.png")));
        return;
    }
    const QImage shot = QImage(path("shot.png")).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!shot.isNull(), "the picture does not load");
    // The whole window, fitted into the offscreen screen of 800 × 800.
    QVERIFY2(shot.width() >= 780 && shot.height() >= 760, qPrintable(QStringLiteral("%1 x %2").arg(shot.width()).arg(shot.height())));

    // What lies over the page where it differs from the reference: nothing, or tints of the
    // page (a translucent box keeps the ink under it from being grey).
    QRect over;
    long differ = 0, greyDiffer = 0, inkUnder = 0;
    for (int y = 0; y < kCompared.height(); ++y)
        for (int x = 0; x < kCompared.width(); ++x) {
            const QRgb want = expected_.pixel(x, y);
            const QRgb got = shot.pixel(kPageAt.x() + x, kPageAt.y() + y);
            if (got == want)
                continue;
            ++differ;
            greyDiffer += Grey(got);
            inkUnder += qGray(want) < 128;
            over |= QRect(x, y, 1, 1);
        }
    const QString found = QStringLiteral("%1 pixels differ from the page (%2 grey), over %3,%4 %5x%6, %7 of them ink")
                              .arg(differ).arg(greyDiffer).arg(over.x()).arg(over.y()).arg(over.width())
                              .arg(over.height()).arg(inkUnder);
    if (drawn.isEmpty()) {
        QVERIFY2(differ == 0, qPrintable(found));
        return;
    }
    QVERIFY2(differ > 1000 && greyDiffer == 0 && inkUnder > 0, qPrintable(found));
    if (drawn.startsWith(QLatin1String("lines"))) {
        const QStringList band = drawn.split(QLatin1Char(' '));
        QVERIFY2(over.top() >= band[1].toInt() && over.bottom() <= band[2].toInt(), qPrintable(found));
    }
}

QTEST_GUILESS_MAIN(TestScreenshot)
#include "test_screenshot.moc"
