// Kelvaro where the user sees it: a real X server with a window manager (xvfb_session.sh), keys
// and clicks through the X server (xdotool), the program itself for start-up and its end. The
// window's headings as drawn on the screen, with the IPA fonts and without them (KELVARO_FONTS
// says which this run has).
#include "conversion/ConversionRun.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <memory>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

bool Click(const QWidget* w)
{
    return ClickAt(w->mapToGlobal(w->rect().center()));
}

// Where there is ink in a picture of dark text on a light ground.
QRect Ink(const QImage& image)
{
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// Every process whose environment holds name=value.
QStringList ProcessesWith(const QByteArray& name, const QByteArray& value)
{
    QStringList found;
    const QByteArray entry = name + '=' + value;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().split('\0').contains(entry))
            found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(ReadAll(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
    }
    return found;
}

} // namespace

class TestXvfb : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void headingsShowTheirCaptions();
    void keysStayInResolutionField();
    void setupConvertsAtOnce();
    void signalEndsStartUpBox_data();
    void signalEndsStartUpBox();
    void noSessionBusLaunched_data();
    void noSessionBusLaunched();
    void numberOnPageListAndComingBack();

private:
    // The window shown and made active through the window manager.
    void showForm(const QString& interpreter);
    // A copy of the program beside its window's library in a folder of the case, so its pages
    // go to the case's folder; the stand-in interpreter set in its settings.
    void installProgram();
    std::unique_ptr<QProcess> startProgram(const QStringList& files, const QProcessEnvironment& env);
    QProcessEnvironment programEnvironment() const;

    QString bin_, config_, standIn_;
};

void TestXvfb::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    const QString desktop = DesktopProblem();
    QVERIFY2(desktop.isEmpty(), qPrintable(desktop));
}

void TestXvfb::init()
{
    startCase();
}

void TestXvfb::cleanup()
{
    endCase();
}

void TestXvfb::showForm(const QString& interpreter)
{
    startForm(interpreter);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(Activate(form_->winId()));
}

void TestXvfb::installProgram()
{
    bin_ = root_ + QStringLiteral("bin/");
    config_ = root_ + QStringLiteral("config");
    QVERIFY(QDir().mkpath(bin_));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), bin_ + QStringLiteral("kelvaro")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY),
                        bin_ + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
    standIn_ = copyInterpreter(QStringLiteral("stand-in-gs"));
    QVERIFY(!standIn_.isEmpty());
    QVERIFY(WriteSettings(config_, "[General]\nGSPath=" + standIn_.toUtf8() + "\n"));
}

QProcessEnvironment TestXvfb::programEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root_ + QStringLiteral("user-cache"));
    return env;
}

std::unique_ptr<QProcess> TestXvfb::startProgram(const QStringList& files, const QProcessEnvironment& env)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(bin_ + QStringLiteral("kelvaro"), QStringList{QStringLiteral("--")} + files);
    return p;
}

// ---------------------------------------------------------------------------------------------

// "Page", "DPI" and "BAR" read whole on the screen: each heading's ink there is that of its
// caption drawn in its font with room to spare, in whatever font stands in for the design's.
void TestXvfb::headingsShowTheirCaptions()
{
    const QByteArray fonts = qgetenv("KELVARO_FONTS");
    bool ipa = false;
    for (const QString& family : QFontDatabase::families())
        ipa = ipa || family.startsWith(QLatin1String("IPA"));
    if (fonts == "installed")
        QVERIFY2(ipa, "the IPA fonts (fonts-ipafont-gothic, fonts-ipafont-mincho) are not installed");
    else if (fonts == "without-ipa")
        QVERIFY2(!ipa, "FONTCONFIG_FILE was to hide the IPA fonts, and fontconfig still lists them");
    else
        QFAIL("KELVARO_FONTS must say which fonts this run has: installed or without-ipa");

    showForm(QStringLiteral("/usr/bin/gs"));
    QScreen* screen = form_->screen();
    for (const char* name : {"Label1", "DPI", "Label5"}) {
        auto* label = child<QLabel>(name);
        qInfo("%s \"%s\" in %s", name, qPrintable(label->text()), qPrintable(QFontInfo(label->font()).family()));
        const QFontMetrics metrics(label->font());
        QImage caption(metrics.horizontalAdvance(label->text()) + 40, metrics.height() + 40, QImage::Format_RGB32);
        caption.fill(label->palette().color(label->backgroundRole()));
        {
            QPainter p(&caption);
            p.setFont(label->font());
            p.setPen(label->palette().color(label->foregroundRole()));
            p.drawText(20, 20 + metrics.ascent(), label->text());
        }
        const QRect whole = Ink(caption);
        QVERIFY(!whole.isEmpty());
        // What the X server shows where the label stands, once it has been drawn.
        QRect shown;
        const QPoint at = label->mapToGlobal(QPoint(0, 0));
        WaitUntil([&] {
            shown = Ink(screen->grabWindow(0, at.x(), at.y(), label->width(), label->height()).toImage());
            return shown.width() >= whole.width() - 1 && shown.height() >= whole.height() - 1;
        }, 5000);
        QVERIFY2(std::abs(shown.width() - whole.width()) <= 1 && std::abs(shown.height() - whole.height()) <= 1,
                 qPrintable(QStringLiteral("%1 shows ink %2 x %3 in %4 x %5; its caption's is %6 x %7")
                                .arg(QLatin1String(name)).arg(shown.width()).arg(shown.height())
                                .arg(label->width()).arg(label->height()).arg(whole.width()).arg(whole.height())));
    }
}

// Typing a resolution: digits, Left and Right, Backspace and W edit the field; Up steps its
// list as the combo box does; none of them pans the page or fits its width.
void TestXvfb::keysStayInResolutionField()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    showForm(gs);
    QVERIFY(open(doc(QStringLiteral("x.ps"), "size 2000 2000\npage 2\n")));
    QVERIFY(runToEnd());
    QVERIFY(textRunToEnd());
    QComboBox* field = dpiBox();
    QVERIFY(Click(field->lineEdit()));
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == field; }));
    const QPoint offset = form_->ScrollBox1()->surfaceOffset();
    const qint64 pid = form_->Run()->pid();

    // Digits that begin no item of the list, so the field completes nothing of its own.
    QVERIFY(Keys({"End", "BackSpace", "BackSpace", "3", "5", "Left", "2"}));
    QVERIFY2(WaitUntil([&] { return field->lineEdit()->text() == QLatin1String("325"); }, 5000),
             qPrintable(field->lineEdit()->text()));
    QCOMPARE(field->lineEdit()->cursorPosition(), 2);
    QVERIFY(Keys({"Right", "w"}));
    QVERIFY2(WaitUntil([&] { return field->lineEdit()->text() == QLatin1String("325w"); }, 5000),
             qPrintable(field->lineEdit()->text()));
    QCOMPARE(form_->ScrollBox1()->surfaceOffset(), offset);
    QCOMPARE(form_->S.Dpi, 90);
    QCOMPARE(form_->Run()->pid(), pid);

    // Up selects the item before 90 and converts at it; the page stays where it stood.
    QVERIFY(Keys({"BackSpace", "Up"}));
    QVERIFY(WaitUntil([&] { return form_->S.Dpi == 80; }, 5000));
    QCOMPARE(field->currentText(), QStringLiteral("80"));
    QVERIFY(runToEnd());
    QCOMPARE(form_->ScrollBox1()->surfaceOffset(), offset);
    QVERIFY(rec_->errors.isEmpty());
}

// After a start that failed, SETUP: the dialog says what it asks for, the program chosen by a
// typed name and Return converts the document at once, and no completion list stays behind.
void TestXvfb::setupConvertsAtOnce()
{
    showForm(root_ + QStringLiteral("no-such-gs"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page 2\n")));
    QVERIFY2(form_->StatusText().startsWith(QStringLiteral("Cannot start the interpreter")), qPrintable(form_->StatusText()));
    const QString gs = copyInterpreter(QStringLiteral("gs-10"));
    QVERIFY(!gs.isEmpty());
    // A second program the name typed is the start of: the completion list stays up to the end.
    QVERIFY(!copyInterpreter(QStringLiteral("gs-10.old")).isEmpty());

    QFileDialog* dialog = form_->OpenDialog1();
    QString title;
    QStringList types;
    bool popped = false, pressed = false;
    QDeadlineTimer giveUp(kWaitMs);
    QElapsedTimer sinceTyped;
    std::unique_ptr<QProcess> typing;
    const auto xdotool = [&](const QStringList& args) {
        typing = std::make_unique<QProcess>();
        typing->start(QStringLiteral("xdotool"), args);
    };
    // Runs inside the dialog's own event loop: one step at a time, each once the one before has
    // ended and the dialog is there to take it.
    QTimer driver;
    driver.setInterval(10);
    bool busy = false;
    connect(&driver, &QTimer::timeout, this, [&] {
        if (busy || (typing && typing->state() != QProcess::NotRunning))
            return;
        busy = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy};
        if (giveUp.hasExpired()) {
            driver.stop();
            dialog->reject();
            return;
        }
        if (pressed || !dialog->isVisible() || QApplication::activeWindow() != dialog)
            return;
        if (title.isEmpty()) {
            // The title as the window manager shows it, once it has made the dialog active.
            const QString id = QString::number(dialog->winId());
            if (RunTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) != id)
                return;
            title = RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
            if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                for (int i = 0; i < combo->count(); ++i)
                    types << combo->itemText(i);
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            return;
        }
        if (!sinceTyped.isValid()) {
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), gs});
            sinceTyped.start();
            return;
        }
        QWidget* popup = QApplication::activePopupWidget();
        if (popup && popup->isVisible()) {
            // Return while the completion list is up, and its release, so it cannot repeat.
            popped = pressed = true;
            xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("keyup"), QStringLiteral("Return")});
        } else if (sinceTyped.hasExpired(300)) {
            // The list comes once the folder has been read: type the last letter again until then.
            xdotool({QStringLiteral("key"), QStringLiteral("BackSpace"), gs.right(1)});
            sinceTyped.start();
        }
    });
    driver.start();
    QVERIFY(Click(child<QPushButton>("Button1")));
    QVERIFY(WaitUntil([&] { return pressed && !dialog->isVisible() && typing->state() == QProcess::NotRunning; }));
    driver.stop();

    QCOMPARE(title, QStringLiteral("Choose the Ghostscript program"));
    QVERIFY2(!types.isEmpty() && !types.contains(QStringLiteral("All Files (*)")), qPrintable(types.join(", ")));
    QVERIFY(popped);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    for (QCompleter* c : dialog->findChildren<QCompleter*>())
        QVERIFY(!c->popup() || !c->popup()->isVisible());
    QCOMPARE(form_->S.InterpreterPath, gs);
    // Converting already, with the program chosen.
    QVERIFY(form_->Run() && form_->Run()->started());
    QCOMPARE(form_->Run()->request().interpreter, gs);
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(form_->StatusText(), QString());
    QVERIFY(rec_->errors.isEmpty());
}

// ---------------------------------------------------------------------------------------------

void TestXvfb::signalEndsStartUpBox_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("windowUp"); // the window is shown, with the SETUP dialog open

    QTest::newRow("SIGTERM, start-up box") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP, start-up box") << int(SIGHUP) << false;
    QTest::newRow("SIGINT, start-up box") << int(SIGINT) << false;
    QTest::newRow("SIGTERM, SETUP dialog over the window") << int(SIGTERM) << true;
}

// A page file that cannot be shown, named before a document, brings a box before the window is
// shown while the interpreter, started early for the document, runs. A termination signal ends
// the program there and then, box and interpreter and pages; with the window up, too.
void TestXvfb::signalEndsStartUpBox()
{
    QFETCH(int, signal);
    QFETCH(bool, windowUp);
    installProgram();
    const QString written = root_ + QStringLiteral("written");
    const QString longDoc = doc(QStringLiteral("long.ps"), "page 2\ntouch " + written.toUtf8() + "\nwait never\n");
    const QString bad = doc(QStringLiteral("noise.pbm"), "P4\nnot a page\n");
    const QString cache = bin_ + QStringLiteral("KLV_PBMS/");

    auto p = windowUp ? startProgram({longDoc}, programEnvironment())
                      : startProgram({bad, docs_ + QStringLiteral("nope-1.pbm"), longDoc}, programEnvironment());
    QVERIFY(WaitForFile(written));
    if (windowUp) {
        QStringList main;
        QVERIFY(WaitUntil([&] { return !(main = WindowsOf(p->processId(), QStringLiteral("^Kelvaro  --long.ps--$"))).isEmpty(); }));
        QVERIFY(Activate(main.first().toULongLong()));
        // Where the client area stands on the screen, inside the window manager's frame.
        bool ok = false;
        const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), main.first()}, &ok);
        QVERIFY(ok);
        int x = -1, y = -1;
        for (const QString& line : info.split(QLatin1Char('\n'))) {
            const QString l = line.trimmed();
            if (l.startsWith(QLatin1String("Absolute upper-left X:")))
                x = l.section(QLatin1Char(':'), 1).trimmed().toInt();
            if (l.startsWith(QLatin1String("Absolute upper-left Y:")))
                y = l.section(QLatin1Char(':'), 1).trimmed().toInt();
        }
        QVERIFY2(x >= 0 && y >= 0, qPrintable(info));
        // SETUP stands at 8, 344 in the client area, 49 x 25.
        QVERIFY(XDo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x + 32), QString::number(y + 356),
                     QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(WaitUntil([&] { return WindowsOf(p->processId(), QStringLiteral(".")).size() >= 2; }));
    } else {
        QVERIFY(WaitUntil([&] { return !WindowsOf(p->processId(), QStringLiteral("^Kelvaro v0\\.3$")).isEmpty(); }));
        QVERIFY(AnyProcessRunsFrom(standIn_));
    }

    ::kill(pid_t(p->processId()), signal);
    QVERIFY2(WaitUntil([&] { return p->state() == QProcess::NotRunning; }), "the program went on after the signal");
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    QVERIFY(WaitUntil([&] { return !AnyProcessRunsFrom(standIn_); }));
    QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestXvfb::noSessionBusLaunched_data()
{
    QTest::addColumn<bool>("runtimeFolder"); // XDG_RUNTIME_DIR names a folder with no bus in it
    QTest::newRow("no runtime folder") << false;
    QTest::newRow("a runtime folder without a bus") << true;
}

// With no session bus about, the program starts none: no dbus-launch is run (the one on PATH
// here marks that it was), and nothing that Kelvaro started outlives it.
void TestXvfb::noSessionBusLaunched()
{
    QFETCH(bool, runtimeFolder);
    installProgram();
    const QString fakeBin = root_ + QStringLiteral("fake-bin/");
    const QString mark = root_ + QStringLiteral("dbus-launch-ran");
    QVERIFY(QDir().mkpath(fakeBin));
    QVERIFY(WriteFile(fakeBin + QStringLiteral("dbus-launch"), "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\nexit 1\n"));
    QVERIFY(QFile::setPermissions(fakeBin + QStringLiteral("dbus-launch"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment env = programEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeFolder) {
        const QString runtime = root_ + QStringLiteral("runtime");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    env.insert(QStringLiteral("PATH"), fakeBin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const QByteArray tag = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    env.insert(QStringLiteral("KELVARO_TEST_TAG"), QString::fromLatin1(tag));

    auto p = startProgram({doc(QStringLiteral("x.ps"), "page 2\n")}, env);
    QStringList window;
    QVERIFY(WaitUntil([&] { return !(window = WindowsOf(p->processId(), QStringLiteral("^Kelvaro  --x.ps--$"))).isEmpty(); }));
    QVERIFY(Activate(window.first().toULongLong()));
    QVERIFY(Keys({"ctrl+q"}));
    QVERIFY(XDo({QStringLiteral("keyup"), QStringLiteral("ctrl+q")}));
    QVERIFY2(WaitUntil([&] { return p->state() == QProcess::NotRunning; }), "Ctrl+Q did not close the window");
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(mark), "Kelvaro ran dbus-launch");
    const QStringList left = ProcessesWith("KELVARO_TEST_TAG", tag);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("outlived Kelvaro: ") + left.join(QStringLiteral(", "))));
}

// "1", "5", Return typed through the X server at typing speed while the page list has the focus
// go to page 15. Closed with Ctrl+Q and opened again, the document comes back to that page and
// the status bar says so; Home then goes to the first page.
void TestXvfb::numberOnPageListAndComingBack()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    showForm(gs);
    const QString x = doc(QStringLiteral("x.ps"), "page 20\n");
    QVERIFY(open(x));
    QVERIFY(runToEnd());
    pageList()->setFocus(Qt::OtherFocusReason);
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == pageList(); }, 5000));
    QVERIFY(Keys({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("Return")}));
    // Return closed the dialog: its release goes nowhere else.
    XDo({QStringLiteral("keyup"), QStringLiteral("Return")});
    QVERIFY2(WaitUntil([&] { return form_->S.CurrentPage == 15; }, 5000),
             qPrintable(QStringLiteral("on page %1").arg(form_->S.CurrentPage)));
    QVERIFY(!form_->findChild<QDialog*>(QStringLiteral("GoToDialog"))->isVisible());
    QVERIFY(Activate(form_->winId()));
    QVERIFY(Keys({QStringLiteral("ctrl+q")}));
    QVERIFY(WaitUntil([&] { return form_->Closed(); }, 5000));
    form_.reset();

    showForm(gs);
    QVERIFY(open(x));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 15);
    QVERIFY(shows(Page(dirOf(QStringLiteral("x")), 15)).isEmpty());
    QCOMPARE(child<QStatusBar>("StatusBar1")->currentMessage(),
             QStringLiteral("Back at page 15 \u2014 Home for the first page"));
    QVERIFY(child<QStatusBar>("StatusBar1")->isVisible());
    // A click on the page takes the focus from the resolution field, which keeps Home for itself.
    QVERIFY(Click(form_->ScrollBox1()));
    QVERIFY(WaitUntil([&] { return QApplication::focusWidget() == form_->ScrollBox1(); }, 5000));
    QVERIFY(Keys({QStringLiteral("Home")}));
    QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 1; }, 5000));
}

QTEST_MAIN(TestXvfb)
#include "test_xvfb.moc"
