// The first keys after the window opens, where the user types them: a real X server with a window
// manager (xvfb_session.sh), keys through the X server (xdotool), the window built as the program
// builds it, its controls drawn late. No click comes before the keys: they reach the page.
#include "conversion/ConversionRun.h"
#include "display/ReadOn.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "shell/Settings.h"
#include "tests/TestSupport.h"

#include "shell/Copy.h"
#include "shell/Find.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <memory>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Tall pages, so the page area shows a quarter of one; the stand-in's text run gives "Page N".
const QByteArray kTallPages = "size 1200 4000\npage 14\n";

// A manual of fourteen Letter pages typeset by groff, "This is page N." on page N.
bool MakeManual(const QString& path)
{
    QByteArray source = ".LP\n";
    for (int n = 1; n <= 14; ++n)
        source += (n > 1 ? ".bp\n" : "") + QByteArray("This is page ") + QByteArray::number(n) + ".\n";
    QProcess groff;
    groff.setStandardOutputFile(path);
    groff.start(QStringLiteral("groff"), {QStringLiteral("-ms"), QStringLiteral("-Tps")});
    if (!groff.waitForStarted())
        return false;
    groff.write(source);
    groff.closeWriteChannel();
    return groff.waitForFinished() && groff.exitStatus() == QProcess::NormalExit && groff.exitCode() == 0 &&
           QFileInfo(path).size() > 0;
}

} // namespace

class TestFirstKeys : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstKeysReachThePage_data();
    void firstKeysReachThePage();
    void noDocumentKeysStayOffTheFields();
    void selectAllWaitsForTheText_data();
    void selectAllWaitsForTheText();

private:
    // The window as the program makes it: the controls drawn once page 1 is on show or at the
    // first key, the document given on the command line; shown and made active by the window
    // manager.
    void startAsProgram(const QString& document, const QString& interpreter = {});
    // How far the page's top stands above the page area's top.
    int viewStart() const;
    // What the X server shows in the page area.
    QImage pageAreaOnScreen() const;
    QString clipboardThroughX() const;
};

void TestFirstKeys::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    const QString desktop = DesktopProblem();
    QVERIFY2(desktop.isEmpty(), qPrintable(desktop));
    QVERIFY(QFileInfo(QStringLiteral(KELVARO_CLIPBOARD_READER)).isExecutable());
}

void TestFirstKeys::init()
{
    startCase();
}

void TestFirstKeys::cleanup()
{
    endCase();
}

void TestFirstKeys::startAsProgram(const QString& document, const QString& interpreter)
{
    const QString gs = interpreter.isEmpty() ? copyInterpreter(QStringLiteral("gs")) : interpreter;
    QVERIFY(!gs.isEmpty());
    QSettings settings = OpenSettings();
    settings.setValue(QStringLiteral("GSPath"), gs);
    settings.sync();
    // Drawn at the first key or page only, not after the program's quarter second: the keys
    // come before them however slowly the machine makes the window active.
    form_ = std::make_unique<TForm1>(nullptr, TForm1::Controls::AfterFirstPage, 10 * kWaitMs);
    EarlyStart early;
    early.cacheRoot = cache_;
    form_->AdoptEarlyStart(std::move(early));
    Guarded([&] { form_->FormCreate(document.isEmpty() ? QStringList() : QStringList{document}); });
    QCOMPARE(form_->S.InterpreterPath, gs);
    // As the program does: only a first page to wait for holds the controls back.
    if (!form_->S.ConversionPending || !form_->S.FirstPagePending || !form_->Run() || !form_->Run()->running())
        form_->FillInControls();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(Activate(form_->winId()));
}

int TestFirstKeys::viewStart() const
{
    const ScrollBox* box = form_->ScrollBox1();
    return box->barVisible(Qt::Vertical) ? box->position(Qt::Vertical) : -box->surfaceOffset().y();
}

QImage TestFirstKeys::pageAreaOnScreen() const
{
    const QWidget* viewport = form_->ScrollBox1()->viewport();
    const QPoint at = viewport->mapToGlobal(QPoint(0, 0));
    return form_->screen()->grabWindow(0, at.x(), at.y(), viewport->width(), viewport->height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QString TestFirstKeys::clipboardThroughX() const
{
    bool ok = false;
    const QString text = RunTool(QStringLiteral(KELVARO_CLIPBOARD_READER), {QStringLiteral("clipboard")}, &ok);
    return ok ? text : QStringLiteral("<cannot read the clipboard>");
}

void TestFirstKeys::firstKeysReachThePage_data()
{
    QTest::addColumn<bool>("ghostscript"); // a manual typeset by groff, read by Ghostscript
    QTest::addColumn<QString>("pageText"); // what page N's text holds, with %1 for N
    QTest::newRow("stand-in, keys before page 1 and the controls") << false << "Page %1";
    QTest::newRow("groff manual, Ghostscript") << true << "This is page %1.";
}

// From the first key, with no click: 1 2 Enter (with the stand-in typed before page 1 is even
// written, the controls not drawn yet) shows page 12 from its head; Ctrl+A Ctrl+C copies its
// text; Space reads down page 1 a screen less a line at a time and at its foot shows page 2 from
// its head; Shift+Space and BackSpace go back into page 1's foot; Tab takes the focus to a
// control and Esc gives it back to the page.
void TestFirstKeys::firstKeysReachThePage()
{
    QFETCH(bool, ghostscript);
    QFETCH(QString, pageText);
    const QString dir = dirOf(QStringLiteral("manual"));
    if (ghostscript) {
        const QString manual = docs_ + QStringLiteral("manual.ps");
        QVERIFY2(MakeManual(manual), "groff could not typeset the manual");
        startAsProgram(manual, kGs);
    } else {
        startAsProgram(doc(QStringLiteral("manual.ps"), "wait go\n" + kTallPages));
        QVERIFY(form_->S.FirstPagePending);
        QVERIFY2(!form_->ControlsFilledIn(), "the controls were drawn before the first page or key");
    }
    QVERIFY2(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000),
             "the page area does not have the focus when the window opens");

    QVERIFY(Keys({"1", "2", "Return"}));
    XDo({QStringLiteral("keyup"), QStringLiteral("Return")});
    // The dialog is made when a digit first asks for it; Return has closed it.
    QDialog* dialog = nullptr;
    QVERIFY2(WaitUntil([&] {
                 dialog = form_->findChild<QDialog*>(QStringLiteral("GoToDialog"));
                 return dialog && !dialog->isVisible();
             }, 5000),
             "a digit on the page did not open the Go to page dialog");
    QVERIFY(form_->ControlsFilledIn());
    if (!ghostscript)
        QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY2(WaitUntil([&] { return form_->S.CurrentPage == 12; }, 5000),
             qPrintable(QStringLiteral("on page %1").arg(form_->S.CurrentPage)));
    QVERIFY(shows(Page(dir, 12), Rows::All).isEmpty());
    QCOMPARE(viewStart(), 0);
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000));

    QVERIFY(textRunToEnd(kGsWaitMs));
    QVERIFY(Keys({"ctrl+a", "ctrl+c"}));
    QString copied;
    QVERIFY2(WaitUntil([&] {
                 copied = clipboardThroughX();
                 return copied.contains(pageText.arg(12)) && !copied.contains(pageText.arg(11)) &&
                        !copied.contains(pageText.arg(13));
             }, 5000),
             qPrintable(copied));

    QVERIFY(Keys({"Home"}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 1; }, 5000));
    const ScrollBox* box = form_->ScrollBox1();
    const int view = box->visibleExtent(Qt::Vertical);
    const int page = box->pageExtent().height();
    const int foot = page - view;
    QVERIFY2(foot > 0, qPrintable(QStringLiteral("page %1 high in a view %2 high").arg(page).arg(view)));
    // Down a screen less a line each time, the last step to the foot.
    int start = 0;
    while (start < foot) {
        const int before = start;
        QVERIFY(Keys({"space"}));
        QVERIFY(WaitUntil([&] { return viewStart() != before; }, 5000));
        start = viewStart();
        QCOMPARE(form_->S.CurrentPage, 1);
        QVERIFY2(start == std::min(foot, before + view - LineHeight(form_->S.Dpi)),
                 qPrintable(QStringLiteral("from %1 to %2 in a view %3 high").arg(before).arg(start).arg(view)));
    }
    QVERIFY(Keys({"space"}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 2; }, 5000));
    QCOMPARE(viewStart(), 0);
    QVERIFY(shows(Page(dir, 2), Rows::All).isEmpty());
    // And so on the screen: page 2's head, not the foot of page 1 nor page 2 where page 1 stood.
    // The page stands centred where it is narrower than the view, on silver.
    QImage expected(box->viewport()->size(), QImage::Format_RGB32);
    expected.fill(QColor(Qt::lightGray));
    {
        QPainter painter(&expected);
        painter.drawImage(box->surfaceOffset(), picture().convertToFormat(QImage::Format_RGB32));
    }
    QImage screen;
    QVERIFY2(WaitUntil([&] { return Mismatch(screen = pageAreaOnScreen(), expected).isEmpty(); }, 5000),
             qPrintable(Mismatch(screen, expected)));

    QVERIFY(Keys({"shift+space"}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 1; }, 5000));
    QCOMPARE(viewStart(), foot);
    QVERIFY(Keys({"BackSpace"}));
    QVERIFY(WaitUntil([&] { return viewStart() == std::max(0, foot - (view - LineHeight(form_->S.Dpi))); }, 5000));

    // Tab takes the focus to a control; Esc gives it back to the page, which reads on.
    QVERIFY(Keys({"Tab"}));
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() != form_->ScrollBox1(); }, 5000));
    QVERIFY(Keys({"Escape"}));
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000));
    QVERIFY(Keys({"space"}));
    QVERIFY(WaitUntil([&] { return viewStart() == foot; }, 5000));
    QCOMPARE(form_->S.CurrentPage, 1);
    QVERIFY(rec_->errors.isEmpty());
}

// Opened with no document, the window has the focus on its page area too: what is typed goes into
// no field, the resolution's least of all.
void TestFirstKeys::noDocumentKeysStayOffTheFields()
{
    startAsProgram(QString());
    QVERIFY2(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000),
             "the page area does not have the focus when the window opens");
    QVERIFY(Keys({"1", "2", "w", "Return"}));
    XDo({QStringLiteral("keyup"), QStringLiteral("Return")});
    QVERIFY(form_->ControlsFilledIn());
    QCOMPARE(dpiBox()->currentText(), QStringLiteral("90"));
    QCOMPARE(form_->S.Dpi, 90);
    QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1());
    QVERIFY(rec_->errors.isEmpty());
    QVERIFY(rec_->messages.isEmpty());
}

void TestFirstKeys::selectAllWaitsForTheText_data()
{
    QTest::addColumn<bool>("ghostscript");
    QTest::addColumn<QString>("then"); // what comes between the keys and the text
    QTest::addColumn<QString>("copied"); // what the clipboard then holds; empty: as before
    QTest::newRow("stand-in, keys before page 1") << false << "" << "Page 1";
    QTest::newRow("groff manual, Ghostscript, keys at once") << true << "" << "This is page 1.";
    QTest::newRow("stand-in, a page turn drops the wait") << false << "turn" << "";
    QTest::newRow("stand-in, another document drops the wait") << false << "open" << "";
}

// Right after the window opens, before the page's text has been read, Ctrl+A Ctrl+C waits for
// that text, saying so, and then copies the page; a page turn or another document drops the wait.
void TestFirstKeys::selectAllWaitsForTheText()
{
    QFETCH(bool, ghostscript);
    QFETCH(QString, then);
    QFETCH(QString, copied);
    const QString before = QStringLiteral("before the keys");
    QGuiApplication::clipboard()->setText(before);
    const QString dir = dirOf(QStringLiteral("manual"));
    if (ghostscript) {
        const QString manual = docs_ + QStringLiteral("manual.ps");
        QVERIFY2(MakeManual(manual), "groff could not typeset the manual");
        startAsProgram(manual, kGs);
    } else {
        startAsProgram(doc(QStringLiteral("manual.ps"), "wait go\n" + kTallPages));
    }
    QVERIFY2(!form_->Finder()->index().hasPage(1), "the text was read before the first key");
    QVERIFY(Keys({"ctrl+a", "ctrl+c"}));
    const CopyController* copier = form_->Copier();
    if (!ghostscript) {
        // Gated: page 1, and so its text, cannot have come yet.
        QVERIFY2(WaitUntil([&] { return form_->StatusText().contains(QStringLiteral("select and copy")); }, 5000),
                 qPrintable(form_->StatusText()));
        QVERIFY2(form_->StatusText().startsWith(QStringLiteral("Waiting for the text of page 1")),
                 qPrintable(form_->StatusText()));
    }
    if (then == QLatin1String("turn")) {
        QVERIFY(Keys({"1", "2", "Return"}));
        XDo({QStringLiteral("keyup"), QStringLiteral("Return")});
        QVERIFY(WaitUntil([&] {
            auto* dialog = form_->findChild<QDialog*>(QStringLiteral("GoToDialog"));
            return dialog && !dialog->isVisible();
        }, 5000));
    } else if (then == QLatin1String("open")) {
        QVERIFY(open(doc(QStringLiteral("other.ps"), "page 3\n")));
    }
    if (!ghostscript && then != QLatin1String("open"))
        QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd(kGsWaitMs));
    QVERIFY(textRunToEnd(kGsWaitMs));
    if (copied.isEmpty()) {
        QVERIFY(WaitUntil([&] { return !copier->waiting(); }, 5000));
        QVERIFY(copier->selection().empty());
        QVERIFY2(!form_->StatusText().startsWith(QStringLiteral("Waiting")), qPrintable(form_->StatusText()));
        QCOMPARE(clipboardThroughX(), before);
        if (then == QLatin1String("turn"))
            QCOMPARE(form_->S.CurrentPage, 12);
    } else {
        QString text;
        QVERIFY2(WaitUntil([&] {
                     text = clipboardThroughX();
                     return text.contains(copied) && !text.contains(QString(copied).replace(QLatin1Char('1'), QLatin1Char('2')));
                 }, 5000),
                 qPrintable(text));
        QVERIFY(!copier->waiting());
        QCOMPARE(form_->S.CurrentPage, 1);
    }
    QVERIFY(rec_->errors.isEmpty());
}

QTEST_MAIN(TestFirstKeys)
#include "test_firstkeys.moc"
