// The window with the new kinds of document: EPS, PDF and gzip'd PostScript through the real
// Ghostscript, reload when the document is rewritten, zoom and turn keys, and panning.
#include "conversion/ConversionRun.h"
#include "conversion/DocumentWatch.h"
#include "display/Zoom.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTransform>
#include <QWheelEvent>

#include <zlib.h>

#include <cstdio>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
QByteArray Gzip(const QByteArray& data)
{
    return GzipBytes(data);
}

// A PostScript document of `pages` letter pages, each with a black bar whose height tells it.
QByteArray Letter(int pages, const QByteArray& header = {})
{
    QByteArray ps = "%!PS-Adobe-3.0\n" + header + "%%Pages: " + QByteArray::number(pages) + "\n%%EndComments\n";
    for (int p = 1; p <= pages; ++p)
        ps += "<< /PageSize [612 792] >> setpagedevice\n72 600 " + QByteArray::number(40 * p) +
              " 100 rectfill 300 72 20 20 rectfill showpage\n";
    return ps;
}

// The page file's reduction turned clockwise by quarter turns, as the top left of the picture
// must show it: the reference reduction, turned by Qt.
QImage TurnedReference(const QString& pageFile, int turns)
{
    const PageFile f = ReadPage(pageFile);
    const QImage full = ExpectedPicture(f.width, f.height, f.raster, QSize(int(f.width / 2 + 4), int(f.height / 2 + 4)));
    return full.copy(0, 0, int(f.width / 2), int(f.height / 2)).transformed(QTransform().rotate(90 * turns));
}

QString ShowsTurned(const QImage& picture, const QString& pageFile, int turns)
{
    const QImage expected = TurnedReference(pageFile, turns);
    if (expected.isNull())
        return QStringLiteral("cannot read ") + pageFile;
    return Mismatch(picture.copy(0, 0, expected.width(), expected.height()), expected);
}

bool ReplaceByRename(const QString& path, const QByteArray& bytes)
{
    const QString temp = path + ".new";
    return WriteFile(temp, bytes) && std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}
} // namespace

class TestReload : public QObject, private RunFixture {
    Q_OBJECT
public:
    TestReload() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reloadKeepsPageUntilReady_data();
    void reloadKeepsPageUntilReady();
    void reloadShorter();
    void deletedKeepsPages();
    void burstIsOneRun();
    void zoomKeys();
    void turnKey();
    void panKeysAndWheel_data();
    void panKeysAndWheel();
    void viewStaysOnPage_data();
    void viewStaysOnPage();

    void kindsWithGs_data();
    void kindsWithGs();
    void refusedFiles_data();
    void refusedFiles();
    void landscapeWithGs();
    void fitWidthWithGs();
    void reloadWithGs();

private:
    void fake();
    void gs();
    bool key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { return form_->HandleKey(k, m); }
    QString status() const { return form_->StatusText(); }
    // The run now going, or that went last, reads at this resolution.
    int runDpi() const { return form_->Run() ? form_->Run()->request().dpi : 0; }

    QString fakeGs_;
};

void TestReload::initTestCase()
{
    keepSettingsAside();
    QVERIFY(QFileInfo(QStringLiteral(KELVARO_FAKE_GS)).isExecutable());
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
}

void TestReload::init()
{
    startCase();
}

void TestReload::cleanup()
{
    endCase();
}

void TestReload::fake()
{
    fakeGs_ = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!fakeGs_.isEmpty());
    startForm(fakeGs_);
}

void TestReload::gs()
{
    startForm(kGs);
}

// ---------------------------------------------------------------------------------------------
// Reload, with the stand-in interpreter

void TestReload::reloadKeepsPageUntilReady_data()
{
    QTest::addColumn<bool>("rename");
    QTest::newRow("written in place") << false;
    QTest::newRow("renamed over it") << true;
}

void TestReload::reloadKeepsPageUntilReady()
{
    QFETCH(bool, rename);
    fake();
    const QString path = doc("x.ps", "page 3\n");
    const QString dir = dirOf("x");
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    choosePage(1);
    QVERIFY(shows(Page(dir, 2)).isEmpty());
    const QImage before = picture().copy();

    // The new version waits at a gate before its second page.
    const QByteArray v2 = "size 48 32\npage\nwait go\npage 2\n";
    QVERIFY(rename ? ReplaceByRename(path, v2) : WriteFile(path, v2));
    QVERIFY(WaitUntil([&] { return ReadPage(Page(dir, 1)).width == 48 && ReadPage(Page(dir, 1)).whole(); }));
    tick();
    QCOMPARE(picture(), before);
    QCOMPARE(form_->S.CurrentPage, 2);

    QVERIFY(Touch(dir + "go"));
    QVERIFY(WaitUntil([&] { tick(); return ReadPage(Page(dir, 2)).whole() && shows(Page(dir, 2)).isEmpty(); }));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->S.PageCount, 3);
    QCOMPARE(status(), QString::fromUtf8("Reloaded \u201cx.ps\u201d"));
    QVERIFY(shows(Page(dir, 2), Rows::All).isEmpty());
}

void TestReload::reloadShorter()
{
    fake();
    const QString path = doc("x.ps", "page 3\n");
    const QString dir = dirOf("x");
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    choosePage(2);
    QVERIFY(WriteFile(path, "size 24 16\npage 2\n"));
    QVERIFY(WaitUntil([&] { return status().startsWith("Reloaded"); }));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->S.PageCount, 2);
    QVERIFY(shows(Page(dir, 2), Rows::All).isEmpty());
}

void TestReload::deletedKeepsPages()
{
    fake();
    const QString path = doc("x.ps", "page 2\n");
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    const QImage before = picture().copy();
    QVERIFY(QFile::remove(path));
    QVERIFY(WaitUntil([&] { return status().contains("was deleted"); }));
    QCOMPARE(status(), QString::fromUtf8("\u201cx.ps\u201d was deleted; its pages stay on show."));
    QCOMPARE(picture(), before);
    QCOMPARE(form_->S.PageCount, 2);
    QVERIFY(pageList()->isEnabled());
}

void TestReload::burstIsOneRun()
{
    fake();
    // A burst the machine held up is made again, on a document of its own: opening it sets the
    // watch anew, and what the last burst left waiting goes with the old one.
    const QDeadlineTimer giveUp(kWaitMs);
    for (int attempt = 1;; ++attempt) {
        const QString path = doc(QStringLiteral("x%1.ps").arg(attempt), "page\n");
        QVERIFY(open(path));
        QVERIFY(runToEnd());
        // The window idle: its text run ended and read.
        QVERIFY(textRunToEnd());
        QSignalSpy reports(form_->Watch(), &DocumentWatch::changed);
        // The process tells runs apart; a new run object may take the old one's address.
        const qint64 first = form_->Run()->pid();
        int pages = 0;
        const BurstEnd burst = WriteBurst(
            *form_->Watch(), DocumentWatch::kDefaultSettleMs,
            [&](int n) {
                pages = n % 5 + 2;
                const QByteArray script = "page " + QByteArray::number(pages) + "\n";
                return n % 2 ? WriteFile(path, script) : ReplaceByRename(path, script);
            },
            [&] { return form_->Run()->pid() == first ? QString() : QStringLiteral("a run started"); });
        QVERIFY2(burst.failure.isEmpty(), qPrintable(burst.failure));
        if (burst.held) {
            QVERIFY2(!giveUp.hasExpired(),
                     qPrintable("the machine never let the pieces of a burst come within the settle time: " + burst.heldHow));
            continue;
        }
        QVERIFY(WaitUntil([&] { return status().startsWith("Reloaded"); }));
        QVERIFY(runToEnd());
        QCOMPARE(form_->S.PageCount, pages);
        // A deletion is reported a settle time after it: any second report of the burst came first.
        QVERIFY(QFile::remove(path));
        QVERIFY(WaitUntil([&] { return status().contains("was deleted"); }));
        QCOMPARE(reports.count(), 1);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Keys and the wheel

void TestReload::zoomKeys()
{
    fake();
    QVERIFY(open(doc("x.ps", "page\n")));
    QVERIFY(runToEnd());
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        int dpi;
    };
    const Step steps[] = {
        {Qt::Key_Plus, Qt::ControlModifier, 100},
        {Qt::Key_Equal, Qt::ControlModifier, 120},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 150},
        {Qt::Key_Plus, Qt::ControlModifier, 150}, // the end of the list
        {Qt::Key_0, Qt::ControlModifier, 90},
        {Qt::Key_Minus, Qt::ControlModifier, 80},
    };
    for (const Step& s : steps) {
        ConversionRun* before = form_->Run();
        // The process tells runs apart; a new run object may take the old one's address.
        const qint64 beforePid = before ? before->pid() : 0;
        const int beforeDpi = before ? before->request().dpi : 0;
        QVERIFY(key(s.key, s.mods));
        QCOMPARE(form_->S.Dpi, s.dpi);
        QCOMPARE(dpiBox()->currentText(), QString::number(s.dpi));
        QCOMPARE(runDpi(), s.dpi);
        // A step that changes nothing starts no run.
        QCOMPARE(form_->Run()->pid() == beforePid, s.dpi == beforeDpi);
        QVERIFY(runToEnd());
    }
    for (int i = 0; i < 6; ++i)
        QVERIFY(key(Qt::Key_Minus, Qt::ControlModifier));
    QCOMPARE(form_->S.Dpi, 40);
    QCOMPARE(dpiBox()->currentText(), QString("40"));
    QVERIFY(runToEnd());
}

void TestReload::turnKey()
{
    fake();
    const QString dir = dirOf("x");
    QVERIFY(open(doc("x.ps", "size 120 64\npage 2\n")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->Turns(), 0);
    QVERIFY(key(Qt::Key_Right, Qt::ControlModifier));
    QCOMPARE(form_->Turns(), 1);
    QVERIFY(ShowsTurned(picture(), Page(dir, 1), 1).isEmpty());
    // Turned pages stay turned while paging.
    QVERIFY(key(Qt::Key_PageDown));
    QVERIFY(ShowsTurned(picture(), Page(dir, 2), 1).isEmpty());
    QVERIFY(key(Qt::Key_Left, Qt::ControlModifier));
    QVERIFY(key(Qt::Key_Left, Qt::ControlModifier));
    QCOMPARE(form_->Turns(), 3);
    QVERIFY(ShowsTurned(picture(), Page(dir, 2), 3).isEmpty());
    QVERIFY(key(Qt::Key_Right, Qt::ControlModifier));
    QCOMPARE(form_->Turns(), 0);
    QVERIFY(shows(Page(dir, 2), Rows::All).isEmpty());
}

void TestReload::panKeysAndWheel_data()
{
    QTest::addColumn<bool>("scrollBars");
    QTest::newRow("drag mode") << false;
    QTest::newRow("scroll-bar mode") << true;
}

void TestReload::panKeysAndWheel()
{
    QFETCH(bool, scrollBars);
    fake();
    QVERIFY(open(doc("x.ps", "size 2000 2000\npage\n")));
    QVERIFY(runToEnd());
    ScrollBox* box = form_->ScrollBox1();
    QCheckBox* scroll = child<QCheckBox>("CheckBox1");
    if (scrollBars) {
        QTest::mouseClick(scroll, Qt::LeftButton);
        QVERIFY(scroll->isChecked());
    }
    // Where the page stands: the surface's offset, or the bars' positions.
    const auto where = [&] {
        return scrollBars ? QPoint(-box->position(Qt::Horizontal), -box->position(Qt::Vertical)) : box->surfaceOffset();
    };
    const QPoint start = where();
    QVERIFY(key(Qt::Key_Down));
    QVERIFY(key(Qt::Key_Down));
    QVERIFY(key(Qt::Key_Right));
    const QPoint moved = where() - start;
    QVERIFY2(moved.y() < 0 && moved.x() < 0, qPrintable(QString("%1,%2").arg(moved.x()).arg(moved.y())));
    QCOMPARE(moved.y(), 2 * moved.x());
    QVERIFY(key(Qt::Key_Up));
    QVERIFY(key(Qt::Key_Up));
    QVERIFY(key(Qt::Key_Left));
    QCOMPARE(where(), start);

    // A notch of the wheel down over the page moves it up, as far as one arrow press.
    const QPointF at(10, 10);
    QWheelEvent down(at, form_->Image1()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(form_->Image1(), &down);
    QCOMPARE(where() - start, QPoint(0, moved.y() / 2));
    QWheelEvent sideways(at, form_->Image1()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form_->Image1(), &sideways);
    QCOMPARE(where() - start, QPoint(moved.x(), moved.y() / 2));
}

void TestReload::viewStaysOnPage_data()
{
    QTest::addColumn<bool>("scrollBars");
    QTest::newRow("drag mode") << false;
    QTest::newRow("scroll-bar mode") << true;
}

// The wheel, the keys and a page turn stop at the page's edges; a drag may take the page away,
// and the next of them brings it back.
void TestReload::viewStaysOnPage()
{
    QFETCH(bool, scrollBars);
    fake();
    QVERIFY(open(doc("x.ps", "size 2000 2000\npage\nsize 400 300\npage\n")));
    QVERIFY(runToEnd());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    ScrollBox* box = form_->ScrollBox1();
    if (scrollBars) {
        QTest::mouseClick(child<QCheckBox>("CheckBox1"), Qt::LeftButton);
        QVERIFY(child<QCheckBox>("CheckBox1")->isChecked());
    }
    const QRect view(QPoint(0, 0), box->viewport()->size());
    // The page as it stands in the page area (the surface moves in both modes).
    const auto page = [&] { return QRect(form_->Image1()->pos(), box->pageExtent()); };
    QCOMPARE(box->pageExtent(), QSize(1004, 1004));
    QVERIFY(view.width() < 1004 && view.height() < 1004);
    const auto wheel = [&](int notches, Qt::KeyboardModifiers mods) {
        const QPointF at(10, 10);
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent e(at, form_->Image1()->mapToGlobal(at), QPoint(), QPoint(0, notches < 0 ? -120 : 120),
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
            QApplication::sendEvent(form_->Image1(), &e);
        }
    };
    wheel(-60, Qt::NoModifier);
    QCOMPARE(page().bottom(), view.bottom());
    wheel(-60, Qt::ShiftModifier);
    QCOMPARE(page().right(), view.right());
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(form_.get(), Qt::Key_Up);
    QCOMPARE(page().top(), 0);
    wheel(60, Qt::ShiftModifier);
    QCOMPARE(page().topLeft(), QPoint(0, 0));

    if (!scrollBars) {
        // Dragged far off with the mouse: the page goes, as a drag may take it.
        QWidget* s = form_->Image1();
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(100, 100));
        QMouseEvent move(QEvent::MouseMove, QPointF(-2900, -2900), s->mapToGlobal(QPointF(-2900, -2900)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(-2900, -2900));
        QVERIFY(!page().intersects(view));
        // One arrow press brings it back to its nearest edges.
        QTest::keyClick(form_.get(), Qt::Key_Down);
        QCOMPARE(page().bottomRight(), view.bottomRight());
    }
    // The next page is smaller than the view: it is shown whole, wherever the last one stood.
    QTest::keyClick(form_.get(), Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(box->pageExtent(), QSize(204, 154));
    QVERIFY2(view.contains(page()), qPrintable(QString("%1,%2").arg(page().x()).arg(page().y())));
    wheel(-60, Qt::NoModifier);
    QVERIFY(view.contains(page()));
}

// ---------------------------------------------------------------------------------------------
// The kinds of document, through the real Ghostscript

void TestReload::kindsWithGs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSize>("size"); // of the first page file, at 90 dpi (rendered at 180)
    const QByteArray eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 244 172\n%%EndComments\n"
                           "110 110 100 50 rectfill showpage\n";
    QTest::newRow("eps, cut to its box") << "fig.eps" << eps << "fig" << 1 << QSize(360, 180);
    QTest::newRow("EPS") << "FIG.EPS" << eps << "FIG" << 1 << QSize(360, 180);
    QTest::newRow("ps.gz") << "paper.ps.gz" << Gzip(Letter(3)) << "paper" << 3 << QSize(1530, 1980);
    QTest::newRow("eps.gz") << "fig.eps.gz" << Gzip(eps) << "fig" << 1 << QSize(360, 180);
    // The PDF is made by Ghostscript's pdfwrite in the case itself; see below.
    QTest::newRow("pdf") << "two.pdf" << QByteArray() << "two" << 2 << QSize(1530, 1980);
}

void TestReload::kindsWithGs()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, folder);
    QFETCH(int, pages);
    QFETCH(QSize, size);
    gs();
    QString path = docs_ + name;
    if (bytes.isEmpty()) {
        const QString source = doc("two.ps", Letter(2));
        QProcess pdfwrite;
        pdfwrite.start(kGs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + path, source});
        QVERIFY(pdfwrite.waitForFinished(kGsWaitMs));
        QCOMPARE(pdfwrite.exitCode(), 0);
        QVERIFY(QFile::remove(source));
    } else {
        QVERIFY(WriteFile(path, bytes));
    }
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    const QString dir = dirOf(folder);
    QCOMPARE(form_->S.PageCount, pages);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join("\n")));
    QCOMPARE(status(), QString());
    const PageFile first = ReadPage(Page(dir, 1));
    QCOMPARE(QSize(int(first.width), int(first.height)), size);
    QVERIFY(shows(Page(dir, 1), Rows::All).isEmpty());
    if (name.endsWith(".gz"))
        QVERIFY(QFileInfo::exists(dir + (name.startsWith("fig") ? "unpacked.eps" : "unpacked.ps")));
    // A second resolution converts the same document again, unpacked anew where need be.
    QVERIFY(key(Qt::Key_Minus, Qt::ControlModifier));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, pages);
    QCOMPARE(ReadPage(Page(dir, 1)).width, qint64(size.width()) * 80 / 90);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join("\n")));
}

void TestReload::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    QByteArray corrupt = Gzip(Letter(3));
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x5a);
    QTest::newRow("corrupt gzip") << "bad.ps.gz" << corrupt << "is corrupt";
    QTest::newRow("gzip cut short") << "short.ps.gz" << Gzip(Letter(3)).left(40) << "is cut short";
    QTest::newRow("not gzip") << "plain.ps.gz" << Letter(1) << "is not gzip data";
    QTest::newRow("pdf holding text") << "text.pdf" << QByteArray("Just some words.\n") << "is not a PDF document";
}

void TestReload::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    gs();
    // A document on show stays on show when the next cannot be opened.
    const QString good = doc("good.ps", Letter(1));
    QVERIFY(open(good));
    QVERIFY(runToEnd());
    const QImage before = picture().copy();
    const QString path = doc(name, bytes);
    QVERIFY(open(path));
    QCOMPARE(rec_->errors.size(), 1);
    QVERIFY2(rec_->errors.first().contains(QString::fromUtf8("\u201c%1\u201d").arg(path)), qPrintable(rec_->errors.first()));
    QVERIFY2(rec_->errors.first().contains(says), qPrintable(rec_->errors.first()));
    rec_->errors.clear();
    QCOMPARE(form_->S.DocPath, good);
    QVERIFY(!form_->S.ConversionPending);
    QCOMPARE(picture(), before);
    // Nothing was left in the cache: no folder for it, no half-unpacked file.
    QCOMPARE(QDir(cache_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"good"}));
}

void TestReload::landscapeWithGs()
{
    gs();
    const QString dir = dirOf("wide");
    QVERIFY(open(doc("wide.ps", Letter(1, "%%Orientation: Landscape\n"))));
    QVERIFY(runToEnd());
    QCOMPARE(form_->Turns(), 1);
    QVERIFY(ShowsTurned(picture(), Page(dir, 1), 1).isEmpty());
    // The turn key turns on from there; a portrait document opened next starts unturned.
    QVERIFY(key(Qt::Key_Right, Qt::ControlModifier));
    QCOMPARE(form_->Turns(), 2);
    QVERIFY(ShowsTurned(picture(), Page(dir, 1), 2).isEmpty());
    QVERIFY(open(doc("tall.ps", Letter(1))));
    QVERIFY(runToEnd());
    QCOMPARE(form_->Turns(), 0);
    QVERIFY(shows(Page(dirOf("tall"), 1), Rows::All).isEmpty());
}

void TestReload::fitWidthWithGs()
{
    gs();
    QVERIFY(open(doc("x.ps", Letter(1))));
    QVERIFY(runToEnd());
    const int area = form_->ScrollBox1()->visibleExtent(Qt::Horizontal);
    QVERIFY(area > 100);
    QVERIFY(key(Qt::Key_W));
    QVERIFY(runToEnd());
    const int dpi = form_->S.Dpi;
    QCOMPARE(dpiBox()->currentText(), QString::number(dpi));
    QCOMPARE(runDpi(), dpi);
    // The page now fills the width: no wider than the area, and one more dpi would be.
    const qint64 shown = form_->S.PageWidth / 2;
    QVERIFY2(shown <= area && shown + 9 > area, qPrintable(QString("%1 in %2 at %3 dpi").arg(shown).arg(area).arg(dpi)));
}

void TestReload::reloadWithGs()
{
    gs();
    const QString path = doc("x.ps", Letter(3));
    const QString dir = dirOf("x");
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    choosePage(1);
    const QImage before = picture().copy();
    QVERIFY(shows(Page(dir, 2), Rows::All).isEmpty());
    // TeX's way: a new version renamed over the old one; its page 2 differs.
    QByteArray v2 = Letter(3);
    v2.replace("72 600 80 100 rectfill", "72 300 200 200 rectfill");
    QVERIFY(v2 != Letter(3));
    QVERIFY(ReplaceByRename(path, v2));
    QVERIFY(WaitUntil([&] { tick(); return status().startsWith("Reloaded"); }, kGsWaitMs));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 2);
    QVERIFY(picture() != before);
    QVERIFY(shows(Page(dir, 2), Rows::All).isEmpty());
    QCOMPARE(status(), QString::fromUtf8("Reloaded \u201cx.ps\u201d"));
}

QTEST_MAIN(TestReload)
#include "test_reload.moc"
