// The resolution field and keys, driven by key events through the shown window: a change keeps
// the page on show and its place on it, Enter on the resolution in effect starts nothing, and a
// page too large to show is said to be so, not incomplete.
#include "conversion/ConversionRun.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace kelvaro;
using namespace kelvaro::test;

class TestResolution : public QObject, private RunFixture {
    Q_OBJECT
public:
    TestResolution() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changeKeepsPage_data();
    void changeKeepsPage();
    void enterOnResolutionInEffect_data();
    void enterOnResolutionInEffect();
    void pageTooLarge_data();
    void pageTooLarge();

private:
    // The window shown and active, as a user has it, with the interpreter given.
    void showForm(const QString& interpreter);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Puts the focus in the resolution field, as a click on it does, and replaces its text.
    void typeResolution(const QString& text);
    void focusPageArea();
    // Where the page stands: the surface's offset in drag mode, the bars' positions with bars.
    QPoint where() const;
    bool bars() const;
    qint64 runPid() const { return form_->Run() ? form_->Run()->pid() : 0; }
};

void TestResolution::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
}

void TestResolution::init()
{
    startCase();
}

void TestResolution::cleanup()
{
    endCase();
    QFile::remove(SettingsFileIn(settingsDir_->path()));
}

void TestResolution::showForm(const QString& interpreter)
{
    startForm(interpreter);
    form_->show();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestResolution::press(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

void TestResolution::typeResolution(const QString& text)
{
    dpiBox()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), dpiBox());
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
    QCOMPARE(dpiBox()->lineEdit()->text(), text);
}

void TestResolution::focusPageArea()
{
    form_->ScrollBox1()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1());
}

bool TestResolution::bars() const
{
    return child<QCheckBox>("CheckBox1")->isChecked();
}

QPoint TestResolution::where() const
{
    const ScrollBox* box = form_->ScrollBox1();
    return bars() ? QPoint(box->position(Qt::Horizontal), box->position(Qt::Vertical)) : box->surfaceOffset();
}

// ---------------------------------------------------------------------------------------------

void TestResolution::changeKeepsPage_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("startDpi");
    QTest::addColumn<bool>("scrollBars");
    QTest::addColumn<int>("dpi"); // 0: whatever fits the width

    QTest::newRow("Down in the field steps the list") << "Down" << 90 << false << 100;
    QTest::newRow("typed and Enter") << "75" << 90 << false << 75;
    QTest::newRow("Ctrl+Plus") << "Ctrl+Plus" << 90 << false << 100;
    QTest::newRow("Ctrl+Minus, with scroll bars") << "Ctrl+Minus" << 90 << true << 80;
    QTest::newRow("Ctrl+0") << "Ctrl+0" << 120 << false << 90;
    QTest::newRow("W") << "W" << 90 << false << 0;
}

// On page 2, moved down and right on it, a new resolution converts again: page 2 stays on show
// until page 2 of the new run is ready, which then stands at the same place on the page.
void TestResolution::changeKeepsPage()
{
    QFETCH(QString, how);
    QFETCH(int, startDpi);
    QFETCH(bool, scrollBars);
    QFETCH(int, dpi);

    if (startDpi != 90)
        QVERIFY(WriteSettings(settingsDir_->path(), "[General]\nDPI=" + QByteArray::number(startDpi) + "\n"));
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    showForm(gs);
    QCOMPARE(form_->S.Dpi, startDpi);

    // Pages whose size tells their resolution, wider and taller than the view so the keys can
    // move them; a run stops before its second page until "go".
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "scaled 2400 1400\npage\nwait go\npage 3\n")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 4);
    QVERIFY(QFile::remove(dir + QStringLiteral("go")));

    if (scrollBars) {
        QTest::mouseClick(child<QCheckBox>("CheckBox1"), Qt::LeftButton);
        QVERIFY(bars());
    }
    focusPageArea();
    press(Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right})
        press(key);
    const QPoint before = where();
    QVERIFY2(before.x() != 0 && before.y() != 0, qPrintable(QStringLiteral("%1,%2").arg(before.x()).arg(before.y())));
    const QImage shownBefore = picture().copy();
    const QSize pageBefore = form_->Image1()->canvas().size();
    const qint64 pidBefore = runPid();

    if (how == QLatin1String("Down")) {
        dpiBox()->setFocus(Qt::MouseFocusReason);
        press(Qt::Key_Down);
    } else if (how == QLatin1String("Ctrl+Plus")) {
        press(Qt::Key_Plus, Qt::ControlModifier);
    } else if (how == QLatin1String("Ctrl+Minus")) {
        press(Qt::Key_Minus, Qt::ControlModifier);
    } else if (how == QLatin1String("Ctrl+0")) {
        press(Qt::Key_0, Qt::ControlModifier);
    } else if (how == QLatin1String("W")) {
        press(Qt::Key_W);
    } else {
        typeResolution(how);
        press(Qt::Key_Return);
    }
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QVERIFY(runPid() != pidBefore);
    if (dpi == 0)
        dpi = form_->S.Dpi;
    QVERIFY(dpi != startDpi);
    QCOMPARE(form_->S.Dpi, dpi);
    QCOMPARE(form_->Run()->request().dpi, dpi);

    // The new run has its first page and waits: the page on show stays, where it was.
    QVERIFY(WaitForFile(Page(dir, 1)));
    QVERIFY(WaitUntil([&] { return ReadPage(Page(dir, 1)).whole(); }));
    tick();
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(picture(), shownBefore);
    QCOMPARE(where(), before);

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(WaitUntil([&] {
        tick();
        return ReadPage(Page(dir, 2)).whole() && shows(Page(dir, 2)).isEmpty();
    }));
    QCOMPARE(form_->S.CurrentPage, 2);
    const QSize pageAfter = form_->Image1()->canvas().size();
    QVERIFY(pageAfter != pageBefore);
    // The same fraction of the page scrolled, to the pixel.
    const QPoint after = where();
    const auto same = [](int b, int a, int from, int to) {
        return std::abs(qint64(a) * from - qint64(b) * to) <= std::max(from, to);
    };
    QVERIFY2(same(before.x(), after.x(), pageBefore.width(), pageAfter.width()) &&
                 same(before.y(), after.y(), pageBefore.height(), pageAfter.height()),
             qPrintable(QStringLiteral("(%1,%2) on %3 x %4 became (%5,%6) on %7 x %8")
                            .arg(before.x()).arg(before.y()).arg(pageBefore.width()).arg(pageBefore.height())
                            .arg(after.x()).arg(after.y()).arg(pageAfter.width()).arg(pageAfter.height())));

    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(pageList()->currentText(), QStringLiteral("2"));
    QCOMPARE(form_->StatusText(), QString());
    // Home still goes to the first page.
    focusPageArea();
    press(Qt::Key_Home);
    QCOMPARE(form_->S.CurrentPage, 1);
    QVERIFY(shows(Page(dir, 1), Rows::All).isEmpty());
}

// ---------------------------------------------------------------------------------------------

void TestResolution::enterOnResolutionInEffect_data()
{
    QTest::addColumn<bool>("going"); // the run at that resolution still goes
    QTest::newRow("while its run goes") << true;
    QTest::newRow("after its run") << false;
}

// Enter, held or pressed again and again, on the resolution whose run goes or went already
// neither stops nor restarts the interpreter; another resolution still converts again.
void TestResolution::enterOnResolutionInEffect()
{
    QFETCH(bool, going);
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    showForm(gs);
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), going ? "page\nwait go\npage\n" : "page 2\n")));
    if (going)
        QVERIFY(WaitUntil([&] { tick(); return !form_->S.FirstPagePending; }));
    else
        QVERIFY(runToEnd());
    const qint64 pid = runPid();
    QVERIFY(pid > 0);

    dpiBox()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(dpiBox()->currentText(), QStringLiteral("90"));
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Return);
    // A repeat of a held key comes as a press marked so.
    QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), Qt::Key_Return, QString(), Qt::NoModifier);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        QApplication::sendEvent(QApplication::focusWidget(), &repeat);
    }
    QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), Qt::Key_Return, QString(), Qt::NoModifier);
    typeResolution(QStringLiteral(" 90"));
    press(Qt::Key_Enter);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QCOMPARE(runPid(), pid);
    QCOMPARE(form_->S.Dpi, 90);
    if (going) {
        QVERIFY(!HasExited(pid));
        QVERIFY(Touch(dir + QStringLiteral("go")));
    }
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);

    typeResolution(QStringLiteral("100"));
    press(Qt::Key_Return);
    QVERIFY(runPid() != pid);
    QCOMPARE(form_->Run()->request().dpi, 100);
    QVERIFY(runToEnd());
}

// ---------------------------------------------------------------------------------------------

void TestResolution::pageTooLarge_data()
{
    QTest::addColumn<int>("points"); // the page's width; 10 points high
    QTest::addColumn<QString>("typed"); // empty: only opened, at 90 dpi

    // 27,000 points at 180 dpi: 67,500 pixels, 33,754 after reduction, more than a side may be.
    QTest::newRow("too large as opened") << 27000 << "";
    // 20,000 points: 50,000 pixels at 90 dpi, and 83,333 at 150.
    QTest::newRow("too large at the resolution typed") << 20000 << "150";
}

// A page too large to show is reported as such; a whole page is never called incomplete, and a
// resolution at which the page on show would be too large is refused before anything changes.
void TestResolution::pageTooLarge()
{
    QFETCH(int, points);
    QFETCH(QString, typed);
    showForm(kGs);
    const QString dir = dirOf(QStringLiteral("wide"));
    const QByteArray ps = "%!PS\n<< /PageSize [" + QByteArray::number(points) +
                          " 10] >> setpagedevice\n0 0 moveto 300 8 lineto stroke showpage\n";
    QVERIFY(open(doc(QStringLiteral("wide.ps"), ps)));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 1);
    QVERIFY(ReadAll(dir + QStringLiteral("PBMINFO.TXT")).contains(Page(dir, 1).toUtf8()));
    QVERIFY2(!form_->StatusText().contains(QStringLiteral("incomplete")), qPrintable(form_->StatusText()));

    if (typed.isEmpty()) {
        QCOMPARE(rec_->errors.size(), 1);
        QVERIFY2(rec_->errors.first().contains(QStringLiteral("page size 67500 x 25 is too large")),
                 qPrintable(rec_->errors.first()));
        rec_->errors.clear();
        return;
    }
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QVERIFY(shows(Page(dir, 1), Rows::All).isEmpty());
    const QImage shown = picture().copy();
    const qint64 pid = runPid();

    typeResolution(typed);
    press(Qt::Key_Return);
    QCOMPARE(rec_->errors.size(), 1);
    QVERIFY2(rec_->errors.first().contains(QStringLiteral("too large to show")), qPrintable(rec_->errors.first()));
    rec_->errors.clear();
    QCOMPARE(dpiBox()->currentText(), QStringLiteral("90"));
    QCOMPARE(form_->S.Dpi, 90);
    QCOMPARE(runPid(), pid);
    QCOMPARE(picture(), shown);
    QVERIFY(shows(Page(dir, 1), Rows::All).isEmpty());
}

QTEST_MAIN(TestResolution)
#include "test_resolution.moc"
