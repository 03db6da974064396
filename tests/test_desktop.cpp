// The window on the desktop: ticks that come at once from the folder watch and the
// interpreter's end, keys at window level, the page count while converting, and what the
// interpreter itself printed. The 800 ms timer is stopped throughout, so every tick seen here
// comes from a watcher or from the test.
#include "conversion/DocumentCache.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// How long the watchers get to bring a tick; only a broken watch ever needs it all.
constexpr int kTickMs = 10000;

// Pages whose width tells which one is on screen: page n is 8 + 8n pixels wide.
QByteArray WidePages(int count)
{
    QByteArray script;
    for (int n = 1; n <= count; ++n)
        script += "size " + QByteArray::number(8 + 8 * n) + " 8\npage\n";
    return script;
}

} // namespace

class TestDesktop : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void watchersTickAtOnce_data();
    void watchersTickAtOnce();
    void unfinishedPageWaitsForItsLastBytes();

    void pageKeys_data();
    void pageKeys();
    void homeEndWaitForPageList();
    void openKey_data();
    void openKey();
    void openKeyLeavesNoPopup();
    void quitKeyCloses();
    void tabOrder();

    void progressCountsPages();

    void interpreterOutputFile();
    void runEndStatus_data();
    void runEndStatus();
    void lastErrorLine_data();
    void lastErrorLine();
    void statusBarClick_data();
    void statusBarClick();

private:
    QStatusBar* statusBar() const { return child<QStatusBar>("StatusBar1"); }
    QLabel* progress() const { return form_->ProgressLabel(); }
    bool progressShown() const { return progress()->isVisibleTo(form_.get()); }
    QString output(const QString& base) const { return dirOf(base) + QLatin1String(kOutputFileName); }
    bool showAndActivate();
    bool focusOn(QWidget* w);

    QString gs_;
};

void TestDesktop::initTestCase()
{
    keepSettingsAside();
    QVERIFY(QFileInfo(QStringLiteral(KELVARO_FAKE_GS)).isExecutable());
}

void TestDesktop::init()
{
    startCase();
    gs_ = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs_.isEmpty());
    // What an earlier case saved (closing saves) must not reach this one's start-up.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nimbrel"), QStringLiteral("Kelvaro")).clear();
    startForm(gs_);
}

void TestDesktop::cleanup()
{
    endCase();
}

bool TestDesktop::showAndActivate()
{
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()))
        return false;
    form_->activateWindow();
    return QTest::qWaitForWindowActive(form_.get());
}

bool TestDesktop::focusOn(QWidget* w)
{
    w->setFocus(Qt::OtherFocusReason);
    // An editable box's line edit hands its focus to the box.
    QWidget* holder = w->focusProxy() ? w->focusProxy() : w;
    return WaitUntil([&] { return QApplication::focusWidget() == holder; }, 5000);
}

// ---------------------------------------------------------------------------------------------
// Ticks at once

void TestDesktop::watchersTickAtOnce_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("nextBeforeEnd"); // the folder alone offers page 2
    // The run ends at a gate beside cache/, whose opening the folder watch does not hear: once
    // the window has heard all of the folder, the interpreter's end is the last event.
    QTest::newRow("two pages") << QByteArray("wait go\npage 2\ntouch written\nwait ../../go2\n") << 2 << true;
    // Page 2 is unfinished while the run lasts; the end makes it final, and that same moment
    // must offer it.
    QTest::newRow("dies mid-page")
        << QByteArray("wait go\nsize 40 32\npage\nhalf\ntouch written\nwait ../../go2\ncrash\n") << 2 << false;
}

void TestDesktop::watchersTickAtOnce()
{
    QFETCH(QByteArray, script);
    QFETCH(int, pages);
    QFETCH(bool, nextBeforeEnd);
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), script)));
    QVERIFY(form_->S.FirstPagePending);
    QVERIFY(!form_->Timer1()->isActive());

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QTRY_VERIFY_WITH_TIMEOUT(!form_->S.FirstPagePending, kTickMs);
    QCOMPARE(form_->S.PageWidth, 40);
    QVERIFY(WaitForFile(dir + QStringLiteral("written")));
    QVERIFY(folderHeard());
    QVERIFY(form_->S.ConversionPending); // the folder brought it all: the run waits at go2
    QCOMPARE(next()->isEnabled(), nextBeforeEnd);

    QVERIFY(Touch(root_ + QStringLiteral("go2")));
    QTRY_VERIFY_WITH_TIMEOUT(!form_->S.ConversionPending, kTickMs);
    QTRY_VERIFY_WITH_TIMEOUT(next()->isEnabled(), kTickMs);
    QCOMPARE(form_->S.NextPagePath, dir + QStringLiteral("002.pbm"));
    QCOMPARE(form_->S.PageCount, pages);
    QCOMPARE(pageList()->count(), pages);
    QVERIFY(pageList()->isEnabled());
    QVERIFY(!form_->Timer1()->isActive());
}

// An early tick decides what a timed one would: a page still being written waits, and the
// bytes that finish it bring it on screen without waiting for the timer or the run's end.
void TestDesktop::unfinishedPageWaitsForItsLastBytes()
{
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "half\ntouch at-half\nwait go\nfinish\nwait go2\n")));
    QVERIFY(WaitForFile(dir + QStringLiteral("at-half")));
    const QImage before = picture().copy();
    // The watch has ticked since the page appeared: the count has it.
    QTRY_COMPARE_WITH_TIMEOUT(progress()->text(), QStringLiteral("1 page"), kTickMs);
    // Every write of the half page heard and ticked on, and still the page waits.
    QVERIFY(folderHeard());
    QVERIFY(form_->S.FirstPagePending);
    QCOMPARE(form_->S.PageWidth, 0);
    QVERIFY(picture() == before);
    QCOMPARE(form_->StatusText(), kConverting);

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QTRY_VERIFY_WITH_TIMEOUT(!form_->S.FirstPagePending, kTickMs);
    QVERIFY(form_->S.ConversionPending); // still waiting at go2
    QCOMPARE(form_->S.PageWidth, 40);
    QCOMPARE(form_->S.PageHeight, 30);

    QVERIFY(Touch(dir + QStringLiteral("go2")));
    QTRY_VERIFY_WITH_TIMEOUT(!form_->S.ConversionPending, kTickMs);
    QCOMPARE(form_->S.PageCount, 1);
}

// ---------------------------------------------------------------------------------------------
// Keys

void TestDesktop::pageKeys_data()
{
    QTest::addColumn<QString>("focus"); // "ComboBox2.edit": the resolution box's line edit
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    const int none = Qt::NoModifier;
    QTest::newRow("PageDown in the resolution box") << "ComboBox2" << int(Qt::Key_PageDown) << none << 2 << 3;
    QTest::newRow("PageUp in the resolution box") << "ComboBox2" << int(Qt::Key_PageUp) << none << 2 << 1;
    QTest::newRow("PageUp on the first page") << "ComboBox2" << int(Qt::Key_PageUp) << none << 1 << 1;
    QTest::newRow("PageDown on the last page") << "ScrollBox1" << int(Qt::Key_PageDown) << none << 4 << 4;
    QTest::newRow("keypad PageDown") << "ScrollBox1" << int(Qt::Key_PageDown) << int(Qt::KeypadModifier) << 2 << 3;
    QTest::newRow("PageDown in the page list") << "ComboBox1" << int(Qt::Key_PageDown) << none << 2 << 3;
    // A text field needs Home and End for its cursor: the page stays.
    QTest::newRow("End in the resolution text") << "ComboBox2.edit" << int(Qt::Key_End) << none << 2 << 2;
    QTest::newRow("Home in the resolution text") << "ComboBox2.edit" << int(Qt::Key_Home) << none << 3 << 3;
    QTest::newRow("End in the resolution box") << "ComboBox2" << int(Qt::Key_End) << none << 2 << 2;
    QTest::newRow("End on SETUP") << "Button1" << int(Qt::Key_End) << none << 1 << 4;
    QTest::newRow("Home on a check box") << "CheckBox1" << int(Qt::Key_Home) << none << 4 << 1;
}

// A paging key does what its control does, whichever control has the focus, and the control
// with the focus never sees it.
void TestDesktop::pageKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, from);
    QFETCH(int, to);
    QVERIFY(showAndActivate());
    QVERIFY(open(doc(QStringLiteral("x.ps"), WidePages(4))));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 4);
    choosePage(from - 1);
    QCOMPARE(form_->S.PageWidth, 8 + 8 * from);

    const bool inEdit = focus == QLatin1String("ComboBox2.edit");
    QWidget* target = inEdit ? dpiBox()->lineEdit() : form_->findChild<QWidget*>(focus);
    QVERIFY(target);
    QVERIFY(focusOn(target));
    if (!inEdit)
        target = QApplication::focusWidget();
    QLineEdit* edit = dpiBox()->lineEdit();
    edit->setCursorPosition(1);
    const int dpiIndex = dpiBox()->currentIndex();

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(form_->S.CurrentPage, to);
    QCOMPARE(form_->S.PageWidth, 8 + 8 * to);
    QCOMPARE(pageList()->currentIndex(), to - 1);
    QCOMPARE(prev()->isEnabled(), to > 1);
    QCOMPARE(next()->isEnabled(), to < 4);
    if (to > 1)
        QCOMPARE(form_->S.PrevPagePath, dirOf(QStringLiteral("x")) + QStringLiteral("00%1.pbm").arg(to - 1));
    if (to < 4)
        QCOMPARE(form_->S.NextPagePath, dirOf(QStringLiteral("x")) + QStringLiteral("00%1.pbm").arg(to + 1));
    // The resolution stays, and the text under the cursor is not touched.
    QCOMPARE(form_->S.Dpi, 90);
    QCOMPARE(dpiBox()->currentIndex(), dpiIndex);
    QCOMPARE(edit->text(), QStringLiteral("90"));
    const bool lineKey = (key == Qt::Key_Home || key == Qt::Key_End) && focus.startsWith(QLatin1String("ComboBox2"));
    QCOMPARE(edit->cursorPosition(), !lineKey ? 1 : key == Qt::Key_Home ? 0 : 2);
    QVERIFY(!form_->S.ConversionPending);
    QCOMPARE(rec_->messages, QStringList());
}

// End acts through the page list, which is shut while a run goes on; Home goes to the first page
// then too ("Back at page 15 — Home for the first page" is said while a run goes on).
void TestDesktop::homeEndWaitForPageList()
{
    QVERIFY(showAndActivate());
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), WidePages(3) + "touch three\nwait go\nsize 40 8\npage\n")));
    QVERIFY(WaitForFile(dir + QStringLiteral("three")));
    tick();
    QVERIFY(!form_->S.FirstPagePending);
    QVERIFY(!pageList()->isEnabled());
    QVERIFY(focusOn(form_->ScrollBox1()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown); // the next button works during a run
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->S.PageWidth, 24);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->S.PageWidth, 24);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QCOMPARE(form_->S.CurrentPage, 1);
    QCOMPARE(form_->S.PageWidth, 16);
    QVERIFY(!pageList()->isEnabled());

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QVERIFY(pageList()->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QCOMPARE(form_->S.CurrentPage, 4);
    QCOMPARE(form_->S.PageWidth, 40);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QCOMPARE(form_->S.CurrentPage, 1);
    QCOMPARE(form_->S.PageWidth, 16);
}

void TestDesktop::openKey_data()
{
    QTest::addColumn<QString>("choice"); // what is chosen in the dialog
    QTest::newRow("a page file") << "pbm";
    QTest::newRow("a document") << "ps";
    QTest::newRow("a gzip'd document") << "ps.gz";
    QTest::newRow("a file gone before it is opened") << "gone";
    QTest::newRow("cancel") << "cancel";
}

// Ctrl+O opens the document dialog; its choice is opened as a drop would open it.
void TestDesktop::openKey()
{
    QFETCH(QString, choice);
    QVERIFY(showAndActivate());
    QFileDialog* dialog = form_->DocumentDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    const QStringList filters = dialog->nameFilters();
    QCOMPARE(filters.size(), 2);
    for (const char* pattern : {"*.ps", "*.PS", "*.eps", "*.EPS", "*.pdf", "*.PDF", "*.ps.gz", "*.PS.GZ", "*.eps.gz",
                                "*.EPS.GZ", "*.pbm", "*.PBM"})
        QVERIFY2(filters[0].split(QRegularExpression(QStringLiteral("[ ()]"))).contains(QLatin1String(pattern)),
                 qPrintable(filters[0] + QLatin1String(" lacks ") + QLatin1String(pattern)));
    QVERIFY2(filters[1].endsWith(QLatin1String("(*)")), qPrintable(filters[1]));

    const QString pbm = docs_ + QStringLiteral("loose.pbm");
    QVERIFY(test::WriteFile(pbm, test::PbmBytes(24, 16, [](int x, int y) { return (x + y) % 3 == 0; })));
    const QString ps = choice == QLatin1String("ps.gz") ? docs_ + QStringLiteral("x.ps.gz") : doc(QStringLiteral("x.ps"), "page 2\n");
    if (choice == QLatin1String("ps.gz"))
        QVERIFY(test::WriteFile(ps, test::GzipBytes("page 2\n")));
    const QString gone = docs_ + QStringLiteral("gone.pbm");
    QVERIFY(test::WriteFile(gone, test::PbmBytes(8, 8)));
    // The file goes away after the dialog has checked it and before it is opened.
    const QMetaObject::Connection vanish =
        connect(dialog, &QFileDialog::fileSelected, this, [&](const QString& f) {
            if (choice == QLatin1String("gone"))
                QFile::remove(f);
        });

    QVERIFY(focusOn(dpiBox()));
    const QImage before = picture().copy();
    // The file is picked before the dialog shows (a shown dialog leaves its name field alone
    // while that has the focus); the modal dialog is then driven from its own event loop and
    // its button pressed once the dialog lets it be pressed.
    dialog->selectFile(choice.startsWith(QLatin1String("ps")) ? ps : choice == QLatin1String("gone") ? gone : pbm);
    bool seen = false, modal = false, gaveUp = false;
    QDeadlineTimer giveUp;
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (!dialog->isVisible())
            return;
        if (!seen) {
            seen = true;
            giveUp = QDeadlineTimer(kTickMs);
            modal = dialog->isModal() || dialog->windowModality() != Qt::NonModal;
            return;
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QPushButton* press = buttons ? buttons->button(choice == QLatin1String("cancel") ? QDialogButtonBox::Cancel
                                                                                         : QDialogButtonBox::Open)
                                     : nullptr;
        if (press && press->isEnabled()) {
            driver.stop();
            press->click();
        } else if (giveUp.hasExpired()) {
            driver.stop();
            gaveUp = true;
            dialog->reject();
        }
    });
    driver.start();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    driver.stop();
    disconnect(vanish);
    QVERIFY(seen);
    QVERIFY(!gaveUp);
    QVERIFY(modal);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(form_->S.Dpi, 90);

    if (choice == QLatin1String("pbm")) {
        QCOMPARE(rec_->messages, QStringList());
        QCOMPARE(form_->S.PageWidth, 24);
        QCOMPARE(form_->S.PageHeight, 16);
        QVERIFY(picture() != before);
        QVERIFY(form_->S.DocPath.isEmpty());
    } else if (choice.startsWith(QLatin1String("ps"))) {
        QCOMPARE(rec_->messages, QStringList());
        QCOMPARE(form_->S.DocPath, ps);
        QVERIFY(runToEnd());
        QCOMPARE(form_->S.PageCount, 2);
    } else if (choice == QLatin1String("gone")) {
        QVERIFY(!QFileInfo::exists(gone));
        QCOMPARE(rec_->messages, QStringList{QStringLiteral("1個のファイルがねえっす")});
        QCOMPARE(form_->S.PageWidth, 0);
        QVERIFY(form_->S.DocPath.isEmpty());
    } else {
        QCOMPARE(rec_->messages, QStringList());
        QCOMPARE(form_->S.PageWidth, 0);
        QVERIFY(form_->S.DocPath.isEmpty());
        QVERIFY(picture() == before);
    }
}

// Ctrl+Q closes the window as its close box does: the document's pages go and the settings
// are written.
void TestDesktop::quitKeyCloses()
{
    QVERIFY(showAndActivate());
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page 2\n")));
    QVERIFY(runToEnd());
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("002.pbm")));
    form_->S.Dpi = 120;
    QVERIFY(focusOn(dpiBox()->lineEdit()));

    QTest::keyClick(dpiBox()->lineEdit(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form_->isVisible());
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("001.pbm")));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("002.pbm")));
    QVERIFY(!QFileInfo::exists(dir + QLatin1String(kInfoFileName)));
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nimbrel"),
                       QStringLiteral("Kelvaro"));
    QCOMPARE(settings.value(QStringLiteral("DPI")).toInt(), 120);
}

void TestDesktop::tabOrder()
{
    QVERIFY(showAndActivate());
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page 3\n")));
    QVERIFY(runToEnd());
    choosePage(1);
    QVERIFY(pageList()->isEnabled() && prev()->isEnabled() && next()->isEnabled());
    QVERIFY(focusOn(pageList()));

    QStringList order;
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("<none>"));
    }
    QCOMPARE(order, (QStringList{"SpeedButton1", "SpeedButton2", "ComboBox2", "CheckBox1", "CheckBox2",
                                 "CheckBox3", "Button1", "Button2", "ScrollBox1", "ComboBox1"}));
    // Tabbing through changed nothing.
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->S.Dpi, 90);
}

// ---------------------------------------------------------------------------------------------
// Progress

void TestDesktop::progressCountsPages()
{
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "touch started\nwait go\npage\ntouch one\nwait go1\npage 2\n"
                                             "touch three\nwait go2\npage\n")));
    QVERIFY(WaitForFile(dir + QStringLiteral("started")));
    tick();
    QVERIFY(progressShown());
    QCOMPARE(progress()->text(), QStringLiteral("0 pages"));
    QCOMPARE(form_->StatusText(), kConverting);

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(WaitForFile(dir + QStringLiteral("one")));
    tick();
    QVERIFY(progressShown());
    QCOMPARE(progress()->text(), QStringLiteral("1 page"));
    QVERIFY(!form_->S.FirstPagePending);
    QCOMPARE(form_->StatusText(), QString()); // the first page replaced the converting message

    QVERIFY(Touch(dir + QStringLiteral("go1")));
    QVERIFY(WaitForFile(dir + QStringLiteral("three")));
    tick();
    QVERIFY(progressShown());
    QCOMPARE(progress()->text(), QStringLiteral("3 pages"));
    QCOMPARE(form_->StatusText(), QString());

    QVERIFY(Touch(dir + QStringLiteral("go2")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 4);
    QVERIFY(!progressShown());
    QCOMPARE(form_->StatusText(), QString());

    // A new run starts the count again.
    QVERIFY(test::WriteFile(docs_ + QStringLiteral("x.ps"), "touch started\nwait go\npage\n"));
    QVERIFY(QFile::remove(dir + QStringLiteral("started")));
    QVERIFY(QFile::remove(dir + QStringLiteral("go")));
    QVERIFY(open(docs_ + QStringLiteral("x.ps")));
    QVERIFY(WaitForFile(dir + QStringLiteral("started")));
    tick();
    QVERIFY(progressShown());
    QCOMPARE(progress()->text(), QStringLiteral("0 pages"));
    QCOMPARE(form_->StatusText(), kConverting);
}

// ---------------------------------------------------------------------------------------------
// The interpreter's own words

void TestDesktop::interpreterOutputFile()
{
    const QString path = doc(QStringLiteral("x.ps"),
                             "stdout Processing page 1\nstderr Error: /typecheck in --fill--\npage\nstdout done\n");
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(ReadForCompare(output(QStringLiteral("x"))),
             QByteArray("Processing page 1\nError: /typecheck in --fill--\ndone\n"));

    // Opening it again clears the folder; a run that cannot start leaves no output behind.
    form_->S.InterpreterPath = root_ + QStringLiteral("no-such-gs");
    QVERIFY(open(path));
    QVERIFY(!QFileInfo::exists(output(QStringLiteral("x"))));
    QVERIFY(runToEnd());

    form_->S.InterpreterPath = gs_;
    QVERIFY(test::WriteFile(path, "stderr second run\npage\n"));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(ReadForCompare(output(QStringLiteral("x"))), QByteArray("second run\n"));

    form_->close();
    QVERIFY(!QFileInfo::exists(output(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("001.pbm")));
}

void TestDesktop::runEndStatus_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("more"); // other words may follow the status
    const QString none = QStringLiteral("No pages were produced from \u201cx.ps\u201d.");
    QTest::newRow("pages and an error")
        << QByteArray("page 2\nstderr Error: /ioerror in --showpage--\nexit 1\n") << 2
        << "Ghostscript: Error: /ioerror in --showpage--" << false;
    // Words in the output of a run that ended well are the document's business.
    QTest::newRow("pages and an error line, exit 0")
        << QByteArray("page 2\nstderr Error: /ioerror in --showpage--\n") << 2 << "" << false;
    QTest::newRow("pages and chatter") << QByteArray("stdout Page 1\npage 2\nstderr Loading font\n") << 2 << ""
                                       << false;
    QTest::newRow("no pages, silent") << QByteArray("exit 1\n") << 0 << none + " Ghostscript ended with status 1." << false;
    QTest::newRow("no pages, silent, exit 0") << QByteArray("") << 0 << none << false;
    QTest::newRow("no pages, an error line before the last words")
        << QByteArray("stderr Error: /undefined in foo\nstderr Unrecoverable error, exit code 1\nexit 1\n") << 0
        << none + " Ghostscript: Error: /undefined in foo" << false;
    QTest::newRow("no pages, only a mention")
        << QByteArray("stderr Unrecoverable error, exit code 1\nexit 1\n") << 0
        << none + " Ghostscript: Unrecoverable error, exit code 1" << false;
    // The only page is shown after the run is over; what the run said must stay.
    QTest::newRow("unfinished page, then the interpreter fails")
        << QByteArray("half\nstderr Error: /VMerror in --showpage--\ncrash\n") << 1
        << "Ghostscript: Error: /VMerror in --showpage--" << true;
}

void TestDesktop::runEndStatus()
{
    QFETCH(QByteArray, script);
    QFETCH(int, pages);
    QFETCH(QString, status);
    QFETCH(bool, more);
    QVERIFY(open(doc(QStringLiteral("x.ps"), script)));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, pages);
    QCOMPARE(form_->S.FirstPagePending, pages == 0);
    const QString said = form_->StatusText();
    if (more)
        QVERIFY2(said.startsWith(status + QLatin1Char(' ')), qPrintable(said));
    else
        QCOMPARE(said, status);
    QVERIFY(!progressShown());
    tick();
    QCOMPARE(form_->StatusText(), said);
}

void TestDesktop::lastErrorLine_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing") << QByteArray() << "";
    QTest::newRow("no error") << QByteArray("GPL Ghostscript 10.02\nProcessing pages 1 through 2.\nPage 1\n") << "";
    QTest::newRow("one error line")
        << QByteArray("GPL Ghostscript 10.02\nError: /undefined in foo\nOperand stack:\n\n") << "Error: /undefined in foo";
    QTest::newRow("the last of two") << QByteArray("Error: /a in x\nmore\nError: /b in y\nend\n") << "Error: /b in y";
    QTest::newRow("error line beats a later mention")
        << QByteArray("Error: /ioerror in --x--\nUnrecoverable error, exit code 1\n") << "Error: /ioerror in --x--";
    QTest::newRow("the last mention, any case")
        << QByteArray("an ERROR here\nsome Errors there\nclean end\n") << "some Errors there";
    QTest::newRow("lower-case error: is a mention") << QByteArray("error: first\nerror: second\n") << "error: second";
    QTest::newRow("blanks and CR LF") << QByteArray("  Error: /x in y  \r\nok\r\n") << "Error: /x in y";
    QTest::newRow("no line end") << QByteArray("Error: /rangecheck in z") << "Error: /rangecheck in z";
}

void TestDesktop::lastErrorLine()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, line);
    QCOMPARE(LastErrorLine(output), line);
}

// Ctrl+O starts in the folder of the page on show; a name typed into the dialog pops up its
// completion list, which must go with the dialog and leave the keys to the window.
void TestDesktop::openKeyLeavesNoPopup()
{
    QVERIFY(showAndActivate());
    const QString other = root_ + QStringLiteral("other/");
    QVERIFY(QDir().mkpath(other));
    QVERIFY(test::WriteFile(other + QStringLiteral("shown.pbm"), test::PbmBytes(24, 16)));
    QVERIFY(test::WriteFile(other + QStringLiteral("loose1.pbm"), test::PbmBytes(40, 16)));
    QVERIFY(test::WriteFile(other + QStringLiteral("loose2.pbm"), test::PbmBytes(56, 16)));
    QVERIFY(open(other + QStringLiteral("shown.pbm")));
    QFileDialog* dialog = form_->DocumentDialog();
    QString startFolder;
    bool popped = false, pressed = false;
    QDeadlineTimer giveUp(kTickMs);
    QElapsedTimer sinceTyped;
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (!dialog->isVisible())
            return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (startFolder.isEmpty()) {
            startFolder = dialog->directory().absolutePath() + QLatin1Char('/');
            name->setFocus();
            QTest::keyClicks(name, QStringLiteral("loose"));
            sinceTyped.start();
            return;
        }
        QWidget* popup = QApplication::activePopupWidget();
        // The list comes from the folder's model, read in a thread of its own; keys typed before
        // it was read complete nothing, so the last one is typed again until it has been.
        if (!popup && !pressed && sinceTyped.hasExpired(300)) {
            QTest::keyClick(name, Qt::Key_Backspace);
            QTest::keyClicks(name, QStringLiteral("e"));
            sinceTyped.start();
        }
        if (popup && popup->isVisible() && !pressed) {
            popped = true;
            // Type the rest and press Open while the list is still up.
            QTest::keyClicks(name, QStringLiteral("2.pbm"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (buttons && buttons->button(QDialogButtonBox::Open)->isEnabled()) {
                pressed = true;
                buttons->button(QDialogButtonBox::Open)->click();
            }
        } else if (giveUp.hasExpired()) {
            driver.stop();
            dialog->reject();
        }
    });
    driver.start();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    driver.stop();
    QCOMPARE(startFolder, other);
    QVERIFY2(popped, "the completion list never showed");
    QVERIFY(pressed);
    QCOMPARE(form_->S.PageWidth, 56);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    for (QCompleter* c : dialog->findChildren<QCompleter*>())
        QVERIFY(!c->popup() || !c->popup()->isVisible());
    QCOMPARE(rec_->errors, QStringList());
}

void TestDesktop::statusBarClick_data()
{
    QTest::addColumn<bool>("document");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("shown"); // empty: no message
    QTest::addColumn<QStringList>("within"); // a long output: each must be in the message
    QTest::newRow("no document") << false << QByteArray() << "" << QStringList();
    QTest::newRow("what it said")
        << true << QByteArray("stderr Error: /undefined in foo\nstdout Unrecoverable error, exit code 1\nexit 1\n")
        << "Ghostscript said for \u201cx.ps\u201d:\n\nError: /undefined in foo\nUnrecoverable error, exit code 1"
        << QStringList();
    QTest::newRow("bytes that do not print")
        << true << QByteArray("stderr Error: /undefined in \xff\x01V\x80\xe6\x96\nexit 1\n")
        << "Ghostscript said for \u201cx.ps\u201d:\n\nError: /undefined in \\xff\\x01V\\x80\\xe6\\x96" << QStringList();
    QTest::newRow("silent") << true << QByteArray("page\n") << "Ghostscript printed nothing for \u201cx.ps\u201d."
                            << QStringList();
    // Far beyond what a message box would keep: the whole of it is shown.
    QByteArray longer = "stderr the very first line\n";
    for (int i = 0; i < 400; ++i)
        longer += "stderr " + QByteArray(90, char('a' + i % 26)) + "\n";
    longer += "stderr Error: the very last line\n";
    QTest::newRow("long output: all of it")
        << true << longer << "Error: the very last line"
        << QStringList{"\n\nthe very first line\n", "\n" + QString(90, QLatin1Char('a' + 200 % 26)) + "\n"};
}

void TestDesktop::statusBarClick()
{
    QFETCH(bool, document);
    QFETCH(QByteArray, script);
    QFETCH(QString, shown);
    QFETCH(QStringList, within);
    QVERIFY(showAndActivate());
    if (document) {
        QVERIFY(open(doc(QStringLiteral("x.ps"), script)));
        QVERIFY(runToEnd());
    }
    QTest::mouseClick(statusBar(), Qt::LeftButton, {}, QPoint(20, statusBar()->height() / 2));
    if (shown.isEmpty()) {
        QCOMPARE(rec_->messages, QStringList());
        return;
    }
    QCOMPARE(rec_->messages.size(), 1);
    const QString message = rec_->messages[0];
    if (within.isEmpty()) {
        QCOMPARE(message, shown);
        return;
    }
    QVERIFY2(message.startsWith(QStringLiteral("Ghostscript said for \u201cx.ps\u201d:\n\n")), qPrintable(message.left(80)));
    QVERIFY(message.endsWith(shown));
    for (const QString& part : within)
        QVERIFY2(message.contains(part), qPrintable(part));
    QVERIFY(message.size() > 400 * 91);
}

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
