// The page area driven through the window with real events: resizing, the SCROLL and STATUS
// boxes, dragging in both modes, the SETUP dialog, and what closing leaves behind.
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using kelvaro::Guarded;
using kelvaro::ScrollBox;
using kelvaro::TForm1;
namespace test = kelvaro::test;
using test::Child;

namespace {

// The SCROLL box. Ticking it shows the bars and switches dragging from moving the surface freely
// (dragMode) to stepping the scroll positions (scrollBarDrag).
QCheckBox* ScrollBoxTick(const TForm1& form)
{
    return Child<QCheckBox>(form, "CheckBox1");
}

// The STATUS box. It shows or hides the status bar, which changes the height left for the page
// area.
QCheckBox* StatusTick(const TForm1& form)
{
    return Child<QCheckBox>(form, "CheckBox2");
}

QStatusBar* StatusBar(const TForm1& form)
{
    return Child<QStatusBar>(form, "StatusBar1");
}

// On the box's indicator, so a left click toggles it.
QPoint OnIndicator(const QCheckBox* box)
{
    return {6, box->height() / 2};
}

// Where the surface's top-left corner stands in the viewport. It goes negative as the page scrolls
// on: positions of 50 and 100 put it at (-50, -100).
QPoint Offset(const TForm1& form)
{
    return form.ScrollBox1()->surfaceOffset();
}

// The two scroll positions, horizontal in x and vertical in y. They are kept apart from Offset
// because the two can disagree: a free drag moves the surface and leaves these at 0.
QPoint Positions(const TForm1& form)
{
    return {form.ScrollBox1()->position(Qt::Horizontal), form.ScrollBox1()->position(Qt::Vertical)};
}

// A mouse move over the surface at local point p with the given buttons held.
void MoveOnSurface(TForm1& form, QPoint p, Qt::MouseButtons buttons)
{
    QWidget* s = form.Image1();
    // A move is not caused by a button, so the button is NoButton and the held ones go in
    // `buttons`, which is what the drag code has to look at.
    QMouseEvent move(QEvent::MouseMove, QPointF(p), s->mapToGlobal(QPointF(p)), Qt::NoButton, buttons,
                     Qt::NoModifier);
    // sendEvent delivers before it returns, so a caller can compare offsets on the very next line.
    QApplication::sendEvent(s, &move);
}

// Runs `drive` on the dialog once it shows (inside its modal loop), whatever opened it.
class WhenShown : public QObject {
public:
    // The dialog must outlive this object, since the destructor uses it again. In setup() the
    // driver is declared after the form and so goes first.
    WhenShown(QWidget* dialog, std::function<void()> drive) : dialog_(dialog), drive_(std::move(drive))
    {
        dialog_->installEventFilter(this);
    }
    ~WhenShown() override { dialog_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Events for other objects, and a second Show after `drive_` has been used up, pass
        // through untouched.
        if (watched == dialog_ && event->type() == QEvent::Show && drive_) {
            // The zero timer puts the call off until the dialog's own event loop runs; called
            // straight from here, it would act on a dialog still being shown. The exchange empties
            // `drive_`, so it runs once, and with `this` as context the call is dropped if this
            // object is destroyed first.
            QTimer::singleShot(0, this, std::exchange(drive_, {}));
        }
        // False lets the dialog handle the event as usual; the filter only watches.
        return false;
    }

private:
    QWidget* dialog_;
    std::function<void()> drive_;
};

} // namespace

// Window tests, each on a form of its own made by shownForm() or directly. Qt Test runs
// initTestCase once, then init and cleanup around each test function and each data row, so the
// fixture is renewed for every row. A slot ending in _data fills the table for the test of the
// same name.
class TestView : public QObject, private test::SettingsFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resizeRule_data();
    void resizeRule();
    void statusBox();
    void scrollBox();
    void scrollBoxActsOnRelease();
    void dragMode();
    void scrollBarDrag_data();
    void scrollBarDrag();
    void clickFocusesPageArea();
    void setup_data();
    void setup();
    void closeClearsCache_data();
    void closeClearsCache();
    void closeWritesSettings_data();
    void closeWritesSettings();
    void closeWithUnwritableSettings();
    void settingsRoundTrip_data();
    void settingsRoundTrip();

private:
    // A window after start-up, shown and active on the offscreen screen.
    std::unique_ptr<TForm1> shownForm();
    // Sets the outer size of a shown window; the frame stays out of the client size.
    static void setOuter(TForm1& form, QSize outer);
    void loadPage(TForm1& form);
};

void TestView::initTestCase()
{
    // The tests close their windows and carry on. By default Qt asks the application to quit when
    // the last visible window closes, which could end event loops that a test still needs.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestView::init()
{
    startCase();
}

void TestView::cleanup()
{
    // Any error recorded during a test fails it, even if its own checks passed. A test that has
    // failed already is not reported again, and closeWithUnwritableSettings is exempt because it
    // provokes an error and checks it itself.
    QVERIFY2(rec_->errors.isEmpty() || QTest::currentTestFailed() ||
                 QByteArray(QTest::currentTestFunction()) == "closeWithUnwritableSettings",
             qPrintable(rec_->errors.join('\n')));
    endCase();
}

// FormCreate runs before show(), so settings a test wants read at start-up must be written before
// this call. The waits for exposure and activation only warn; the checks in the test decide.
// Activation matters to tests that look at the focus widget.
std::unique_ptr<TForm1> TestView::shownForm()
{
    auto form = std::make_unique<TForm1>();
    Guarded([&] { form->FormCreate({}); });
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("the window was not exposed");
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the window did not become active");
    return form;
}

void TestView::setOuter(TForm1& form, QSize outer)
{
    // resize() takes the client size, so the frame is measured first and taken off. With a frame 4
    // pixels wide, an outer width of 640 would need resize to 636.
    const QSize frame = form.OuterSize() - form.geometry().size();
    form.resize(outer - frame);
    // Lets the pending resize events arrive, so the layout is settled before the caller compares
    // sizes.
    QCoreApplication::processEvents();
}

void TestView::loadPage(TForm1& form)
{
    // Larger than the page area both ways: a page that fits would stand centred in it.
    QVERIFY(test::WriteFile(path("page.pbm"), test::PbmBytes(3200, 3000)));
    Guarded([&] { form.LoadPbmPage(path("page.pbm")); });
    QCOMPARE(form.ScrollBox1()->range(Qt::Vertical), 2300);
}

// ---------------------------------------------------------------------------------------------
// Resizing and the two boxes

void TestView::resizeRule_data()
{
    // The rows follow one rule: the area is the outer width less 71, and the outer height less 45
    // with the status bar or 25 without it. So 1000 x 760 gives 929 x 715 with the bar and 929 x
    // 735 without.
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<bool>("status");
    QTest::addColumn<QSize>("area");

    QTest::newRow("design size") << QSize(700, 557) << true << QSize(629, 512);
    QTest::newRow("larger, status on") << QSize(1000, 760) << true << QSize(929, 715);
    QTest::newRow("larger, status off") << QSize(1000, 760) << false << QSize(929, 735);
    QTest::newRow("smaller, status off") << QSize(300, 200) << false << QSize(229, 175);
    // Here the rule would go negative, 60 - 71 = -11 and 40 - 45 = -5, and the area must stop at 0
    // instead.
    QTest::newRow("too small, status on") << QSize(60, 40) << true << QSize(0, 0);
    // One pixel short without the status bar: 24 - 25 = -1, so the height is 0 here too.
    QTest::newRow("too small, status off") << QSize(50, 24) << false << QSize(0, 0);
}

void TestView::resizeRule()
{
    QFETCH(QSize, outer);
    QFETCH(bool, status);
    QFETCH(QSize, area);

    auto form = shownForm();
    if (!status) {
        // The box starts ticked, so one click turns the status bar off. It is done before the
        // resize, so the new size is laid out without the bar.
        QTest::mouseClick(StatusTick(*form), Qt::LeftButton, {}, OnIndicator(StatusTick(*form)));
        QVERIFY(!StatusTick(*form)->isChecked());
    }
    setOuter(*form, outer);
    QCOMPARE(form->OuterSize(), outer);
    QCOMPARE(form->ScrollBox1()->size(), area);
    QCOMPARE(StatusBar(*form)->isVisible(), status);
}

void TestView::statusBox()
{
    auto form = shownForm();
    setOuter(*form, QSize(800, 600));
    QCheckBox* box = StatusTick(*form);
    // 800 - 71 = 729 and 600 - 45 = 555. Hiding the bar below gives its 20 pixels to the area,
    // making 575.
    QCOMPARE(form->ScrollBox1()->size(), QSize(729, 555));

    QTest::mouseClick(box, Qt::LeftButton, {}, OnIndicator(box));
    QVERIFY(!box->isChecked());
    QVERIFY(!StatusBar(*form)->isVisible());
    QCOMPARE(form->ScrollBox1()->size(), QSize(729, 575));

    QTest::mouseClick(box, Qt::LeftButton, {}, OnIndicator(box));
    QVERIFY(box->isChecked());
    QVERIFY(StatusBar(*form)->isVisible());
    QCOMPARE(form->ScrollBox1()->size(), QSize(729, 555));

    // A key toggles the box, but the page area waits for a mouse release on it.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(!box->isChecked());
    QVERIFY(StatusBar(*form)->isVisible());
    QCOMPARE(form->ScrollBox1()->size(), QSize(729, 555));

    // A right-button release leaves the box as it is and applies its state.
    QTest::mouseClick(box, Qt::RightButton, {}, OnIndicator(box));
    QVERIFY(!box->isChecked());
    QVERIFY(!StatusBar(*form)->isVisible());
    QCOMPARE(form->ScrollBox1()->size(), QSize(729, 575));
}

void TestView::scrollBox()
{
    auto form = shownForm();
    loadPage(*form);
    ScrollBox* area = form->ScrollBox1();
    QCheckBox* box = ScrollBoxTick(*form);

    // Dragged away in drag mode first: ticking puts the surface back at the corner.
    QTest::mousePress(form->Image1(), Qt::LeftButton, {}, QPoint(100, 100));
    // The surface follows the cursor by the distance from the press: (70 - 100, 50 - 100) = (-30,
    // -50). Once it has moved, the same cursor place is (100, 100) in surface coordinates again,
    // hence the point used for the release.
    MoveOnSurface(*form, QPoint(70, 50), Qt::LeftButton);
    QTest::mouseRelease(form->Image1(), Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(Offset(*form), QPoint(-30, -50));

    QTest::mouseClick(box, Qt::LeftButton, {}, OnIndicator(box));
    QVERIFY(box->isChecked());
    QVERIFY(area->barVisible(Qt::Vertical));
    QVERIFY(area->barVisible(Qt::Horizontal));
    QCOMPARE(Offset(*form), QPoint(0, 0));
    QCOMPARE(Positions(*form), QPoint(0, 0));

    area->setPosition(Qt::Horizontal, 50);
    area->setPosition(Qt::Vertical, 100);
    // With the bars on, setting a position moves the surface the opposite way by the same amount.
    QCOMPARE(Offset(*form), QPoint(-50, -100));

    QTest::mouseClick(box, Qt::LeftButton, {}, OnIndicator(box));
    QVERIFY(!box->isChecked());
    QVERIFY(!area->barVisible(Qt::Vertical));
    QVERIFY(!area->barVisible(Qt::Horizontal));
    // Unticking returns the positions to 0, and the surface moves back with them from (-50, -100)
    // to the corner.
    QCOMPARE(Positions(*form), QPoint(0, 0));
    QCOMPARE(Offset(*form), QPoint(0, 0));
}

void TestView::scrollBoxActsOnRelease()
{
    auto form = shownForm();
    loadPage(*form);
    ScrollBox* area = form->ScrollBox1();
    QCheckBox* box = ScrollBoxTick(*form);

    // A key ticks the box; the bars stay off until a mouse release on it.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    // Between the key and the next release the tick and the bars disagree. That is expected: the
    // tick changes at once, the bars wait for a mouse release on the box.
    QVERIFY(box->isChecked());
    QVERIFY(!area->barVisible(Qt::Vertical));
    QVERIFY(!area->barVisible(Qt::Horizontal));

    // A right click does not toggle a check box, so the release alone must bring the bars into
    // line with the tick.
    QTest::mouseClick(box, Qt::RightButton, {}, OnIndicator(box));
    QVERIFY(box->isChecked());
    QVERIFY(area->barVisible(Qt::Vertical));
    QVERIFY(area->barVisible(Qt::Horizontal));

    area->setPosition(Qt::Horizontal, 50);
    area->setPosition(Qt::Vertical, 100);
    QCOMPARE(Offset(*form), QPoint(-50, -100));

    // Pressed on the box, released outside it: still ticked, and the steps run again,
    // which puts the surface at the corner and leaves the positions.
    QTest::mousePress(box, Qt::LeftButton, {}, OnIndicator(box));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(box->width() + 200, box->height() / 2));
    QVERIFY(box->isChecked());
    QCOMPARE(Offset(*form), QPoint(0, 0));
    // The surface is now at the corner while the positions still say (50, 100). The untick below
    // starts from this mismatch.
    QCOMPARE(Positions(*form), QPoint(50, 100));

    // Unticking takes the positions back to 0, and the surface moves back by them.
    QTest::mouseClick(box, Qt::LeftButton, {}, OnIndicator(box));
    QVERIFY(!box->isChecked());
    QCOMPARE(Positions(*form), QPoint(0, 0));
    // The move is relative: positions falling by 50 and 100 push the surface by (+50, +100) from
    // wherever it stands. From the corner that gives (50, 100); in scrollBox() the same step
    // started at (-50, -100) and ended at the corner.
    QCOMPARE(Offset(*form), QPoint(50, 100));
}

// ---------------------------------------------------------------------------------------------
// Dragging the page

void TestView::dragMode()
{
    auto form = shownForm();
    loadPage(*form);
    QWidget* s = form->Image1();
    const QPoint pressed(100, 100);
    QTest::mousePress(s, Qt::LeftButton, {}, pressed);
    // The press stores the point in surface coordinates, and each later move is measured against
    // it.
    QCOMPARE(form->S.DragX, 100);
    QCOMPARE(form->S.DragY, 100);

    // Cursor places in the viewport; the surface reports them against where it stands now.
    for (const QPoint cursor : {QPoint(130, 90), QPoint(160, 200), QPoint(-2500, -2600), QPoint(1500, 1200)}) {
        // Taking off the current offset turns a viewport place into a surface point. For cursor
        // (160, 200) with the surface at (30, -10), the event carries (130, 210); less the press
        // at (100, 100) that adds (30, 110), so the offset becomes (60, 100).
        MoveOnSurface(*form, cursor - Offset(*form), Qt::LeftButton);
        // The point that was pressed stays under the cursor, even far outside the viewport: free
        // dragging has no limits.
        QCOMPARE(Offset(*form) + pressed, cursor);
    }
    // Dragging with the bars off moves the surface only and leaves the scroll positions alone.
    QCOMPARE(Positions(*form), QPoint(0, 0));

    // Only the right button held: nothing moves.
    const QPoint before = Offset(*form);
    MoveOnSurface(*form, QPoint(10, 10), Qt::RightButton);
    QCOMPARE(Offset(*form), before);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(10, 10));

    // Any button sets where a drag starts.
    QTest::mousePress(s, Qt::RightButton, {}, QPoint(50, 60));
    QCOMPARE(form->S.DragX, 50);
    QCOMPARE(form->S.DragY, 60);
    QTest::mouseRelease(s, Qt::RightButton, {}, QPoint(50, 60));
    // The start comes from the right-button press, while the move counts because the left button
    // is held: (80 - 50, 100 - 60) = (30, 40) on top of the earlier offset.
    MoveOnSurface(*form, QPoint(80, 100), Qt::LeftButton);
    QCOMPARE(Offset(*form), before + QPoint(30, 40));
}

void TestView::scrollBarDrag_data()
{
    // Negative values let the rows name places near the far end without knowing the limit, which
    // depends on the size of the area.
    QTest::addColumn<QPoint>("start");   // positions (h, v); a negative value counts back from the limit
    QTest::addColumn<QPoint>("moveTo");  // pressed at (200, 200) on the surface
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QPoint>("expected"); // -1: the limit

    const int left = Qt::LeftButton;
    // The rows fit one step for every 8 pixels dragged, cut toward zero and taken against the
    // direction of the drag. Here 200 - 183 = 17 gives 2 and 200 - 170 = 30 gives 3, so (40, 40)
    // becomes (42, 43).
    QTest::newRow("up-left, toward zero") << QPoint(40, 40) << QPoint(183, 170) << left << QPoint(42, 43);
    QTest::newRow("down-right") << QPoint(40, 40) << QPoint(217, 230) << left << QPoint(38, 37);
    // Seven pixels either way is less than one step, so neither position changes.
    QTest::newRow("under a step") << QPoint(40, 40) << QPoint(207, 193) << left << QPoint(40, 40);
    // 200 pixels are 25 steps back: 8 - 25 stops at 0, while 30 - 25 = 5 is reached in full.
    QTest::newRow("pulled to zero") << QPoint(8, 30) << QPoint(400, 400) << left << QPoint(0, 5);
    // 25 steps forward: from 4 below the limit the horizontal position stops at the limit, and the
    // vertical one goes from 29 below it to 4 below it, written -5.
    QTest::newRow("pulled to the limit") << QPoint(-5, -30) << QPoint(0, 0) << left << QPoint(-1, -5);
    QTest::newRow("right button only") << QPoint(40, 40) << QPoint(100, 100) << int(Qt::RightButton)
                                       << QPoint(40, 40);
    // The left button has to be among those held, not the only one, so this row ends like the
    // first.
    QTest::newRow("both buttons") << QPoint(40, 40) << QPoint(183, 170) << int(Qt::LeftButton | Qt::RightButton)
                                  << QPoint(42, 43);
}

void TestView::scrollBarDrag()
{
    QFETCH(QPoint, start);
    QFETCH(QPoint, moveTo);
    QFETCH(int, buttons);
    QFETCH(QPoint, expected);

    auto form = shownForm();
    loadPage(*form);
    ScrollBox* area = form->ScrollBox1();
    QCheckBox* box = ScrollBoxTick(*form);
    // Ticking first is what makes the drag step the positions; with the box clear the same move
    // would shift the surface freely.
    QTest::mouseClick(box, Qt::LeftButton, {}, OnIndicator(box));
    QVERIFY(box->isChecked());

    const int limitH = area->limit(Qt::Horizontal), limitV = area->limit(Qt::Vertical);
    // The rows start at 40, or up to 29 below the limit. With less room they would stop at an end
    // they are not meant to reach.
    QVERIFY2(limitH > 100 && limitV > 100, "the page must be larger than the area");
    // Turns a row's value into a position: -1 is the limit itself and -5 is limit - 4. Values of 0
    // and up are used as they are.
    const auto fromLimit = [](int v, int limit) { return v < 0 ? limit + 1 + v : v; };
    area->setPosition(Qt::Horizontal, fromLimit(start.x(), limitH));
    area->setPosition(Qt::Vertical, fromLimit(start.y(), limitV));
    const QPoint want(fromLimit(expected.x(), limitH), fromLimit(expected.y(), limitV));

    QTest::mousePress(form->Image1(), Qt::LeftButton, {}, QPoint(200, 200));
    MoveOnSurface(*form, moveTo, Qt::MouseButtons(buttons));
    QCOMPARE(Positions(*form), want);
    // In this mode the surface and the positions must agree exactly, one being the negative of the
    // other.
    QCOMPARE(Offset(*form), -want);
    QTest::mouseRelease(form->Image1(), Qt::LeftButton, {}, moveTo);
}

void TestView::clickFocusesPageArea()
{
    auto form = shownForm();
    QWidget* other = Child<QPushButton>(*form, "Button1");
    other->setFocus();
    QCOMPARE(QApplication::focusWidget(), other);

    // Sent, not posted by the window system: Qt's own click-to-focus stays out of it.
    QWidget* s = form->Image1();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 40), s->mapToGlobal(QPointF(40, 40)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &press);
    // The press alone must leave the focus where it was; it is the release that moves it to the
    // page area.
    QCOMPARE(QApplication::focusWidget(), other);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 40), s->mapToGlobal(QPointF(40, 40)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(s, &release);
    QCOMPARE(QApplication::focusWidget(), form->ScrollBox1());
}

// ---------------------------------------------------------------------------------------------
// SETUP

void TestView::setup_data()
{
    QTest::addColumn<QString>("gs");     // "{tmp}" stands for the test's folder
    QTest::addColumn<QString>("folder"); // "{cwd}": the current folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("choose"); // "": cancel; "=": accept as offered; else a path to accept
    QTest::addColumn<QString>("result");

    QTest::newRow("choose another") << "{tmp}/bin/gs" << "{tmp}/bin" << "gs" << "{tmp}/other/gs10"
                                    << "{tmp}/other/gs10";
    QTest::newRow("accept as offered") << "{tmp}/bin/gs" << "{tmp}/bin" << "gs" << "=" << "{tmp}/bin/gs";
    QTest::newRow("cancel") << "{tmp}/bin/gs" << "{tmp}/bin" << "gs" << "" << "{tmp}/bin/gs";
    // A bare name has no folder of its own, so the dialog is expected to open in the current one.
    QTest::newRow("name only") << "gswin" << "{cwd}" << "gswin" << "{tmp}/bin/gs9" << "{tmp}/bin/gs9";
    // Cancelling must leave the bare name as it was, not joined to the folder the dialog showed.
    QTest::newRow("name only, cancel") << "gswin" << "{cwd}" << "gswin" << "" << "gswin";
    // The folder part of "/gs" is "/" itself and must not come out empty.
    QTest::newRow("in the root") << "/gs" << "/" << "gs" << "" << "/gs";
}

void TestView::setup()
{
    QFETCH(QString, gs);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, choose);
    QFETCH(QString, result);
    const auto fill = [this](QString s) {
        return s.replace(QLatin1String("{tmp}"), tmp_->path()).replace(QLatin1String("{cwd}"), QDir::currentPath());
    };
    // Only the folders are made. None of the interpreter files in the rows exists there, so the
    // dialog has to accept the name of an absent file.
    QVERIFY(QDir(tmp_->path()).mkpath("bin"));
    QVERIFY(QDir(tmp_->path()).mkpath("other"));

    auto form = shownForm();
    form->S.InterpreterPath = fill(gs);
    QFileDialog* dialog = form->OpenDialog1();
    QVERIFY(dialog);

    bool shown = false, modal = false;
    QString seenFolder, seenFile;
    // Must be in place before the click below: the dialog runs its modal loop inside that click,
    // and nothing after it in this test runs until the dialog closes.
    WhenShown driver(dialog, [&] {
        shown = true;
        modal = QApplication::activeModalWidget() == dialog;
        seenFolder = dialog->directory().absolutePath();
        // value(0) gives an empty string when nothing is selected, so a missing offer fails the
        // name check later instead of reading past the list.
        seenFile = dialog->selectedFiles().value(0);
        if (choose.isEmpty()) {
            dialog->reject();
            return;
        }
        if (choose != QLatin1String("="))
            dialog->selectFile(fill(choose));
        QDialog* base = dialog; // accept() is public on QDialog, and still QFileDialog's own
        base->accept();
        if (dialog->isVisible()) // refused: close it anyway, so the test cannot hang
            base->done(QDialog::Rejected);
    });
    QPushButton* setupButton = Child<QPushButton>(*form, "Button1");
    QTest::mouseClick(setupButton, Qt::LeftButton);

    // If the dialog never opened, the driver never ran and the values it gathers are empty; this
    // check says so first.
    QVERIFY(shown);
    QVERIFY(modal);
    // Both sides are cleaned so that a different spelling of the same folder does not count as a
    // difference.
    QCOMPARE(QDir::cleanPath(seenFolder), QDir::cleanPath(fill(folder)));
    QCOMPARE(QFileInfo(seenFile).fileName(), name);
    QCOMPARE(form->S.InterpreterPath, fill(result));
    QVERIFY(!dialog->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Closing

void TestView::closeClearsCache_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QStringList>("files"); // under the cache root

    // A window clears only the folder it holds (the folder tests of test_cachefolders close
    // windows that hold one): one that holds none leaves the cache as it is.
    QTest::newRow("no document") << "" << QStringList{"PBMINFO.TXT", "001.pbm", "002.pbm", "report/001.pbm"};
    QTest::newRow("a document whose folder it never held")
        << "/elsewhere/report.ps" << QStringList{"report/PBMINFO.TXT", "report/001.pbm", "PBMINFO.TXT", "001.pbm"};
}

void TestView::closeClearsCache()
{
    QFETCH(QString, doc);
    QFETCH(QStringList, files);

    const QString root = path("cache") + QLatin1Char('/');
    for (const QString& f : files) {
        QVERIFY(QDir().mkpath(QFileInfo(root + f).path()));
        QVERIFY(test::WriteFile(root + f, test::PbmBytes(16, 16)));
    }
    auto form = shownForm();
    // The fields are set directly, without opening anything, so the window knows a cache root and
    // a document name but holds no folder.
    form->S.CacheRoot = root;
    form->S.DocPath = doc;
    QVERIFY(form->close());
    QVERIFY(form->isHidden());
    for (const QString& f : files)
        QVERIFY2(QFile::exists(root + f), qPrintable(f));
}

void TestView::closeWritesSettings_data()
{
    QTest::addColumn<bool>("minimise");
    QTest::newRow("shown") << false;
    QTest::newRow("minimised") << true;
}

void TestView::closeWritesSettings()
{
    QFETCH(bool, minimise);

    // Another tool left a top; nothing left a left.
    const QString file = test::SettingsFileIn(tmp_->path());
    QVERIFY(test::WriteSettings(tmp_->path(), "[General]\nWindowTop=77\nDPI=150\n"));

    auto form = shownForm();
    // Shows that start-up read the file written above; the value is changed below so that the
    // saved one can be told from it.
    QCOMPARE(form->S.Dpi, 150);
    setOuter(*form, QSize(640, 480));
    QCOMPARE(form->OuterSize(), QSize(640, 480));
    form->move(300, 200);
    form->S.Dpi = 120;
    form->S.InterpreterPath = QStringLiteral("/opt/gs/bin/gs");
    if (minimise) {
        // The size saved must be that of the normal window, 640 x 480, not anything the minimised
        // state reports.
        form->showMinimized();
        QCoreApplication::processEvents();
        QVERIFY(form->isMinimized());
    }
    QVERIFY(form->close());
    QVERIFY(form->isHidden());

    QSettings written(file, QSettings::IniFormat);
    QCOMPARE(written.value("WindowWidth").toString(), QStringLiteral("640"));
    QCOMPARE(written.value("WindowHeight").toString(), QStringLiteral("480"));
    QCOMPARE(written.value("DPI").toString(), QStringLiteral("120"));
    QCOMPARE(written.value("GSPath").toString(), QStringLiteral("/opt/gs/bin/gs"));
    // The window was moved to (300, 200), yet the top stays 77 and no left appears: closing saves
    // the size but not the place, and keeps entries it does not write.
    QCOMPARE(written.value("WindowTop").toString(), QStringLiteral("77"));
    QVERIFY(!written.contains("WindowLeft"));
}

void TestView::closeWithUnwritableSettings()
{
    // The settings folder would have to be made inside a plain file: no one, root included, can.
    QVERIFY(test::WriteFile(path("afile"), "not a folder"));
    // Done before the window is made, so that the window works with this path from start-up on.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("afile"));
    const QString root = path("cache") + QLatin1Char('/');
    QVERIFY(QDir().mkpath(root));

    auto form = shownForm();
    // Start-up must cope with the unusable folder silently, so that the single error counted below
    // belongs to what follows.
    QVERIFY(rec_->errors.isEmpty());
    form->S.CacheRoot = root;
    // A document whose folder the window holds, with a page in it (its interpreter is missing).
    form->S.InterpreterPath = path("no-such-gs");
    QVERIFY(test::WriteFile(path("x.ps"), "%!PS\n"));
    Guarded([&] { form->OpenByExtension(path("x.ps")); });
    const QString page = form->S.DocCacheDir + "001.pbm";
    QVERIFY(test::WriteFile(page, test::PbmBytes(16, 16)));
    QVERIFY(form->close());
    QVERIFY(form->isHidden());
    // Exactly one error, naming the settings file. It does not stop the close: the window is
    // hidden and the page in its cache folder is gone.
    QCOMPARE(rec_->errors.size(), 1);
    QVERIFY2(rec_->errors.first().contains(test::SettingsFileIn(path("afile"))), qPrintable(rec_->errors.first()));
    QVERIFY(!QFile::exists(page));
}

void TestView::settingsRoundTrip_data()
{
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("gs");
    QTest::addColumn<int>("index");

    // Each within the test screen (800 x 800): a larger one opens fitted to it.
    QTest::newRow("listed resolution") << QSize(640, 480) << 120 << "/opt/gs/bin/gs" << 7;
    QTest::newRow("typed resolution, no interpreter") << QSize(780, 700) << 75 << "" << -1;
    QTest::newRow("highest, bare name") << QSize(500, 400) << 600 << "gs" << -1;
}

void TestView::settingsRoundTrip()
{
    QFETCH(QSize, outer);
    QFETCH(int, dpi);
    QFETCH(QString, gs);
    QFETCH(int, index);

    {
        auto first = shownForm();
        setOuter(*first, outer);
        first->S.Dpi = dpi;
        first->S.InterpreterPath = gs;
        // Closing is what writes the settings, so it has to happen before the second window reads
        // them.
        QVERIFY(first->close());
    }
    TForm1 next;
    Guarded([&] { next.FormCreate({}); });
    // Checked before the window is shown: the saved size must already be applied by FormCreate.
    QCOMPARE(next.OuterSize(), outer);
    QCOMPARE(next.S.Dpi, dpi);
    QCOMPARE(Child<QComboBox>(next, "ComboBox2")->currentIndex(), index);
    QCOMPARE(next.S.InterpreterPath, gs);
    // Shown, it keeps that size: the next close writes the same again.
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QCOMPARE(next.OuterSize(), outer);
}

QTEST_MAIN(TestView)
#include "test_view.moc"
