// Ctrl+G in the window as the user drives it: a page number typed into the dialog goes to that
// page at once, or once the run has written it, or says that there is no such page.
#include "TestSupport.h"

#include "platform/FileNames.h"
#include "shell/Main.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// Five pages: two, a gate, two more, another gate, the last.
const QByteArray kGated = "page 2\nwait go\npage 2\nwait go2\npage\n";
} // namespace

class GoToTest : public QObject, private RunFixture {
    Q_OBJECT

private slots:
    void initTestCase() { keepSettingsAside(); }
    void init() { startCase(); }
    void cleanup() { endCase(); }
    void whileConverting_data();
    void whileConverting();
    void afterConverting_data();
    void afterConverting();
    void typedOnThePageList_data();
    void typedOnThePageList();
    void turningDropsTheWait();
    void beforeTheFirstPage();

private:
    // The window shown and active with the document open and its first page on show.
    bool openShown(const QByteArray& script)
    {
        startForm(copyInterpreter(QStringLiteral("gs")));
        form_->show();
        if (!QTest::qWaitForWindowActive(form_.get()) || !open(doc(QStringLiteral("x.ps"), script)))
            return false;
        return WaitUntil([&] {
            tick();
            return !form_->S.FirstPagePending;
        });
    }
    // Ctrl+G, then the number typed into the dialog and Enter; the dialog's label.
    QString goTo(const QString& typed)
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form_.get(), Qt::Key_G, Qt::ControlModifier);
        auto* dialog = form_->findChild<QDialog*>(QStringLiteral("GoToDialog"));
        // A dialog counts as active while its parent is: wait for the application to say it is.
        if (!dialog || !dialog->isVisible() || !WaitUntil([&] { return QApplication::activeWindow() == dialog; }))
            return QStringLiteral("no dialog");
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("GoToField"));
        if (QApplication::focusWidget() != field)
            return QStringLiteral("the field has no focus");
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        if (dialog->isVisible())
            return QStringLiteral("the dialog stayed");
        if (!WaitUntil([&] { return QApplication::activeWindow() == form_.get() && QApplication::focusWidget(); }))
            return QStringLiteral("the window did not get the focus back");
        return dialog->findChild<QLabel*>(QStringLiteral("GoToLabel"))->text();
    }
};

void GoToTest::whileConverting_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("waiting"); // the status bar before the first gate opens
    QTest::addColumn<int>("page");        // on show once the run has ended
    QTest::addColumn<QString>("status");  // the status bar then

    QTest::newRow("a page written") << "2" << "" << 2 << "";
    QTest::newRow("a page to come") << "4" << "Waiting for page 4 \u2026" << 4 << "";
    QTest::newRow("past the end") << "9" << "Waiting for page 9 \u2026" << 1
                                  << "There is no page 9: \u201Cx.ps\u201D has 5 pages.";
    QTest::newRow("not a number") << "4x" << "\u201C4x\u201D is not a page number: type a whole number from 1 on."
                                  << 1 << "";
}

void GoToTest::whileConverting()
{
    QFETCH(QString, typed);
    QFETCH(QString, waiting);
    QFETCH(int, page);
    QFETCH(QString, status);
    QVERIFY(openShown(kGated));
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(WaitUntil([&] { return FileExists(Page(dir, 2)); }));
    tick();
    QCOMPARE(goTo(typed), QStringLiteral("&Page number (2 converted so far):"));
    QCOMPARE(form_->StatusText(), waiting);
    QCOMPARE(form_->S.CurrentPage, typed == QStringLiteral("2") ? 2 : 1);

    // Shown as soon as it is written, while the run waits at its next gate.
    QVERIFY(Touch(dir + QStringLiteral("go")));
    if (page == 4) {
        QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 4; }));
        QVERIFY(form_->S.ConversionPending);
        QCOMPARE(form_->StatusText(), QString());
    }
    QVERIFY(Touch(dir + QStringLiteral("go2")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, page);
    QVERIFY(shows(Page(dir, page)).isEmpty());
    QCOMPARE(form_->StatusText(), status);
}

void GoToTest::afterConverting_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("status");

    QTest::newRow("a page") << " 4 " << 4 << "";
    QTest::newRow("past the end") << "6" << 1 << "There is no page 6: \u201Cx.ps\u201D has 5 pages.";
    QTest::newRow("zero") << "0" << 1 << "\u201C0\u201D is not a page number: type a whole number from 1 to 5.";
    QTest::newRow("nothing") << "" << 1 << "Type a page number from 1 to 5.";
}

void GoToTest::afterConverting()
{
    QFETCH(QString, typed);
    QFETCH(int, page);
    QFETCH(QString, status);
    QVERIFY(openShown("page 5\n"));
    QVERIFY(runToEnd());
    QCOMPARE(goTo(typed), QStringLiteral("&Page number (1 to 5):"));
    QCOMPARE(form_->S.CurrentPage, page);
    QVERIFY(shows(Page(dirOf(QStringLiteral("x")), page)).isEmpty());
    QCOMPARE(form_->StatusText(), status);
    // The page list follows.
    QCOMPARE(pageList()->currentIndex(), page - 1);
}

void GoToTest::typedOnThePageList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("status");

    QTest::newRow("one digit") << "4" << 4 << "";
    QTest::newRow("two digits") << "12" << 12 << "";
    QTest::newRow("past the end") << "16" << 1 << "There is no page 16: \u201Cx.ps\u201D has 15 pages.";
}

// A digit typed while the page list has the focus opens the Ctrl+G dialog with that digit in it;
// the rest of the number goes on in the dialog.
void GoToTest::typedOnThePageList()
{
    QFETCH(QString, typed);
    QFETCH(int, page);
    QFETCH(QString, status);
    QVERIFY(openShown("page 15\n"));
    QVERIFY(runToEnd());
    pageList()->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), pageList());
    QTest::keyClick(pageList(), typed.at(0).toLatin1());
    auto* dialog = form_->findChild<QDialog*>(QStringLiteral("GoToDialog"));
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(WaitUntil([&] { return QApplication::activeWindow() == dialog; }));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("GoToField"));
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->text(), typed.left(1));
    // The list did not take the digit for a page of its own.
    QCOMPARE(form_->S.CurrentPage, 1);
    QTest::keyClicks(field, typed.mid(1));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(form_->S.CurrentPage, page);
    QVERIFY(shows(Page(dirOf(QStringLiteral("x")), page)).isEmpty());
    QCOMPARE(pageList()->currentIndex(), page - 1);
    QCOMPARE(form_->StatusText(), status);
}

// Waiting for a page, the user turns to another one: the wait is dropped, and its words with it.
void GoToTest::turningDropsTheWait()
{
    QVERIFY(openShown(kGated));
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(WaitUntil([&] {
        tick();
        return next()->isEnabled();
    }));
    QCOMPARE(goTo(QStringLiteral("5")), QStringLiteral("&Page number (2 converted so far):"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Waiting for page 5 \u2026"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(Touch(dir + QStringLiteral("go2")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->StatusText(), QString());
}

// Asked for while the first page is still being written: the status bar keeps saying what it
// waits for once the first page shows, until that page is there.
void GoToTest::beforeTheFirstPage()
{
    startForm(copyInterpreter(QStringLiteral("gs")));
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "wait go\npage 2\nwait go2\npage 3\n")));
    const QString dir = dirOf(QStringLiteral("x"));
    QCOMPARE(form_->StatusText(), kConverting);
    QCOMPARE(goTo(QStringLiteral("4")), QStringLiteral("&Page number (0 converted so far):"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Waiting for page 4 \u2026"));
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(WaitUntil([&] {
        tick();
        return !form_->S.FirstPagePending;
    }));
    QCOMPARE(form_->S.CurrentPage, 1);
    QCOMPARE(form_->StatusText(), QStringLiteral("Waiting for page 4 \u2026"));
    QVERIFY(Touch(dir + QStringLiteral("go2")));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 4; }));
    QVERIFY(shows(Page(dir, 4)).isEmpty());
    QCOMPARE(form_->StatusText(), QString());
    QVERIFY(runToEnd());
}

QTEST_MAIN(GoToTest)
#include "test_goto.moc"
