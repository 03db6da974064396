// Coming back where the user left a document: the store of places read and written without a
// window, then the window closed for real and the document opened again from the command line,
// with Ctrl+O and by a drop, driven by key events.
#include "conversion/ConversionRun.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "platform/ScrollBox.h"
#include "shell/EarlyStart.h"
#include "shell/Main.h"
#include "shell/Places.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {
// Five pages larger than the page area, so there is a place on them to come back to: two, the
// gate go, two more, the gate go2, the last. The gates are in the case's folder.
QByteArray Gated(const QString& root)
{
    return "scaled 2400 1400\npage 2\nwait " + root.toUtf8() + "go\npage 2\nwait " + root.toUtf8() + "go2\npage\n";
}

// The same for the real Ghostscript: five Letter pages, each with a mark of its own.
QByteArray RealDocument(int pages)
{
    QByteArray ps("%!PS\n/Helvetica findfont 40 scalefont setfont\n");
    for (int n = 1; n <= pages; ++n)
        ps += "72 700 moveto (Page " + QByteArray::number(n) + ") show 0 0 moveto 612 792 lineto stroke showpage\n";
    return ps;
}

QString Back(int page)
{
    return QStringLiteral("Back at page %1 \u2014 Home for the first page").arg(page);
}
} // namespace

class TestPlaces : public QObject, private RunFixture {
    Q_OBJECT
public:
    TestPlaces() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init() { startCase(); }
    void cleanup();

    void storeReads_data();
    void storeReads();
    void storeKeepsTheLatest();
    void comeBack_data();
    void comeBack();
    void resolutionIsTheDocuments();

private:
    QString settingsFile() const { return SettingsFileIn(settingsDir_->path()); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void focusPageArea();
    bool bars() const { return child<QCheckBox>("CheckBox1")->isChecked(); }
    QPoint where() const;
    bool showActive();
    // Opens path as the user does: "drop" (on the window) or "Ctrl+O" (the open dialog).
    bool openAsUser(const QString& how, const QString& path);
    // Ctrl+Q, and the window has closed.
    bool quit();
};

void TestPlaces::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(QFileInfo(kGs).isExecutable(), "Ghostscript must be installed at /usr/bin/gs");
}

void TestPlaces::cleanup()
{
    endCase();
    QFile::remove(settingsFile());
}

void TestPlaces::press(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

void TestPlaces::focusPageArea()
{
    form_->ScrollBox1()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1());
}

QPoint TestPlaces::where() const
{
    const ScrollBox* box = form_->ScrollBox1();
    return bars() ? QPoint(box->position(Qt::Horizontal), box->position(Qt::Vertical)) : -box->surfaceOffset();
}

bool TestPlaces::showActive()
{
    form_->show();
    QApplication::setActiveWindow(form_.get());
    return QTest::qWaitForWindowActive(form_.get());
}

bool TestPlaces::openAsUser(const QString& how, const QString& path)
{
    if (how == QLatin1String("drop")) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &enter);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &drop);
        return enter.isAccepted() && form_->S.DocPath == path;
    }
    // The dialog is modal: its Open button is pressed from its own event loop once it shows.
    QFileDialog* dialog = form_->DocumentDialog();
    dialog->selectFile(path);
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (dialog->isVisible() && open && open->isEnabled()) {
            driver.stop();
            open->click();
        }
    });
    driver.start();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    driver.stop();
    // No window manager here gives the window its focus back.
    form_->activateWindow();
    return !dialog->isVisible() && form_->S.DocPath == path &&
           WaitUntil([&] { return QApplication::activeWindow() == form_.get(); });
}

bool TestPlaces::quit()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    return form_->Closed() && form_->isHidden();
}

// ---------------------------------------------------------------------------------------------
// The store, without a window

void TestPlaces::storeReads_data()
{
    QTest::addColumn<QByteArray>("entries"); // under [Places]; @X@ stands for x.ps's full path
    QTest::addColumn<QString>("asked");      // the name the document is asked for by
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("dpi"); // 0: none
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QStringList>("warned"); // Places/N/Key named on stderr

    const QPointF top;
    QTest::newRow("a whole entry") << QByteArray("1\\Path=@X@\n1\\Page=15\n1\\DPI=120\n1\\X=0.25\n1\\Y=0.5\n"
                                                 "1\\Size=10\n1\\Modified=1000\n")
                                   << "x.ps" << true << 15 << 120 << QPointF(0.25, 0.5) << QStringList{};
    QTest::newRow("asked through a link") << QByteArray("1\\Path=@X@\n1\\Page=4\n") << "link.ps" << true << 4 << 0
                                          << top << QStringList{};
    QTest::newRow("another document only") << QByteArray("1\\Path=/elsewhere/x.ps\n1\\Page=4\n") << "x.ps" << false
                                           << 0 << 0 << top << QStringList{};
    QTest::newRow("the latest of two") << QByteArray("2\\Path=@X@\n2\\Page=3\n1\\Path=@X@\n1\\Page=7\n") << "x.ps"
                                       << true << 7 << 0 << top << QStringList{};
    QTest::newRow("names that are no number") << QByteArray("x\\Path=@X@\nx\\Page=3\n0\\Path=@X@\n0\\Page=5\n"
                                                            "7\\Path=@X@\n7\\Page=9\n")
                                              << "x.ps" << true << 9 << 0 << top << QStringList{};
    QTest::newRow("a path that is a list") << QByteArray("1\\Path=@X@, /y.ps\n1\\Page=4\n") << "x.ps" << false << 0
                                           << 0 << top << QStringList{};
    QTest::newRow("every value bad")
        << QByteArray("1\\Path=@X@\n1\\Page=abc\n1\\DPI=700\n1\\X=1.5\n1\\Y=-0.1\n1\\Size=big\n1\\Modified=1.5\n")
        << "x.ps" << true << 1 << 0 << top
        << QStringList{"Places/1/Page", "Places/1/DPI", "Places/1/X", "Places/1/Y", "Places/1/Size",
                       "Places/1/Modified"};
    QTest::newRow("page 0, a resolution too small")
        << QByteArray("1\\Path=@X@\n1\\Page=0\n1\\DPI=9\n1\\X=nan\n1\\Y=1\n") << "x.ps" << true << 1 << 0
        << QPointF(0, 1) << QStringList{"Places/1/Page", "Places/1/DPI", "Places/1/X"};
    QTest::newRow("a page too large for an int") << QByteArray("1\\Path=@X@\n1\\Page=4294967299\n1\\DPI=60\n")
                                                 << "x.ps" << true << 1 << 60 << top << QStringList{"Places/1/Page"};
}

// A hand-edited settings file: a value of the wrong kind or out of range is passed over with a
// warning, never taken for something else.
void TestPlaces::storeReads()
{
    QFETCH(QByteArray, entries);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    QFETCH(int, page);
    QFETCH(int, dpi);
    QFETCH(QPointF, at);
    QFETCH(QStringList, warned);

    const QString x = doc(QStringLiteral("x.ps"), "page\n");
    QVERIFY(QFile::link(x, docs_ + QStringLiteral("link.ps")));
    entries.replace("@X@", QFileInfo(x).canonicalFilePath().toUtf8());
    QVERIFY(WriteSettings(settingsDir_->path(), "[Places]\n" + entries));

    StderrCapture err;
    QSettings settings = OpenSettings();
    const std::optional<Place> place = RecentPlaces(settings).find(docs_ + asked);
    const QString printed = err.stop();
    QCOMPARE(place.has_value(), found);
    if (found) {
        QCOMPARE(place->page, page);
        QCOMPARE(place->dpi.value_or(0), dpi);
        QCOMPARE(place->at, at);
    }
    for (const QString& key : warned)
        QVERIFY2(printed.contains(QStringLiteral("kelvaro: ignoring the setting %1=").arg(key)), qPrintable(printed));
    QCOMPARE(printed.count(QLatin1String("kelvaro: ")), warned.size());
}

// The latest first, the oldest dropped beyond the limit, a document remembered again moved to the
// front, and the others carried over as written, hand edits and all.
void TestPlaces::storeKeepsTheLatest()
{
    const auto name = [&](int n) { return docs_ + QStringLiteral("d%1.ps").arg(n); };
    QVERIFY(WriteSettings(settingsDir_->path(), "[Places]\n1\\Path=/hand/made.ps\n1\\Page=abc\n1\\Extra=kept\n"));
    {
        QSettings settings = OpenSettings();
        RecentPlaces places(settings);
        for (int n = 1; n <= kPlacesKept; ++n) {
            Place p;
            p.page = n;
            p.dpi = 100;
            p.at = QPointF(0.5, 0.25);
            places.remember(name(n), p);
        }
        Place again;
        again.page = 77;
        places.remember(name(50), again);
    }
    QSettings written(settingsFile(), QSettings::IniFormat);
    written.beginGroup(QStringLiteral("Places"));
    QCOMPARE(written.childGroups().size(), kPlacesKept);
    written.endGroup();
    QCOMPARE(written.value(QStringLiteral("Places/1/Path")).toString(), name(50));
    QCOMPARE(written.value(QStringLiteral("Places/1/Page")).toInt(), 77);
    QCOMPARE(written.value(QStringLiteral("Places/2/Path")).toString(), name(100));
    // The hand-made entry was the oldest and went; d1 is now the oldest.
    QCOMPARE(written.value(QStringLiteral("Places/100/Path")).toString(), name(1));

    QSettings settings = OpenSettings();
    RecentPlaces places(settings);
    QCOMPARE(places.find(name(50))->page, 77);
    QCOMPARE(places.find(name(7))->page, 7);
    QCOMPARE(places.find(name(7))->dpi, 100);
    QCOMPARE(places.find(name(7))->at, QPointF(0.5, 0.25));
    QVERIFY(!places.find(QStringLiteral("/hand/made.ps")));

    // With a small limit: a hand edit of an entry that stays is carried over as it was.
    const QByteArray handMade("[Places]\n1\\Path=/hand/made.ps\n1\\Page=abc\n1\\Extra=kept\n");
    QVERIFY(WriteSettings(settingsDir_->path(), handMade));
    {
        QSettings small = OpenSettings();
        RecentPlaces(small, 2).remember(name(1), Place());
    }
    {
        QSettings carried(settingsFile(), QSettings::IniFormat);
        QCOMPARE(carried.value(QStringLiteral("Places/1/Path")).toString(), name(1));
        QCOMPARE(carried.value(QStringLiteral("Places/2/Path")).toString(), QStringLiteral("/hand/made.ps"));
        QCOMPARE(carried.value(QStringLiteral("Places/2/Page")).toString(), QStringLiteral("abc"));
        QCOMPARE(carried.value(QStringLiteral("Places/2/Extra")).toString(), QStringLiteral("kept"));
    }
    {
        QSettings small = OpenSettings();
        RecentPlaces(small, 2).remember(name(2), Place());
    }
    QSettings dropped(settingsFile(), QSettings::IniFormat);
    QCOMPARE(dropped.value(QStringLiteral("Places/1/Path")).toString(), name(2));
    QCOMPARE(dropped.value(QStringLiteral("Places/2/Path")).toString(), name(1));
    QVERIFY(!dropped.contains(QStringLiteral("Places/3/Path")));
}

// ---------------------------------------------------------------------------------------------
// In the window

void TestPlaces::comeBack_data()
{
    QTest::addColumn<QString>("how");      // how it is opened again: command line, Ctrl+O, drop
    QTest::addColumn<bool>("real");        // the real Ghostscript, else the stand-in with gates
    QTest::addColumn<bool>("scrollBars");  // SCROLL ticked in the first session
    QTest::addColumn<bool>("shortened");   // rewritten with two pages between the sessions
    QTest::addColumn<bool>("remember");    // RememberPlaces

    QTest::newRow("command line") << "command line" << false << false << false << true;
    QTest::newRow("Ctrl+O, with scroll bars") << "Ctrl+O" << false << true << false << true;
    QTest::newRow("drop") << "drop" << false << false << false << true;
    QTest::newRow("shortened since") << "drop" << false << false << true << true;
    // With a place stored for the document all the same (by an earlier session that kept them).
    QTest::newRow("setting off") << "drop" << false << true << false << false;
    QTest::newRow("setting off, command line") << "command line" << false << false << false << false;
    QTest::newRow("real Ghostscript, command line") << "command line" << true << false << false << true;
}

// Page 3, moved into it, at 100 dpi, SCROLL and STATUS as the row has them; Ctrl+Q. The next
// window opens the document at 100 dpi and shows page 3 as soon as it is written, at the same
// place on it, and says so; the check boxes come back as they were.
void TestPlaces::comeBack()
{
    QFETCH(QString, how);
    QFETCH(bool, real);
    QFETCH(bool, scrollBars);
    QFETCH(bool, shortened);
    QFETCH(bool, remember);

    if (!remember)
        QVERIFY(WriteSettings(settingsDir_->path(), "[General]\nRememberPlaces=false\n"));
    const QString gs = real ? kGs : copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    const QString x = doc(QStringLiteral("x.ps"), real ? RealDocument(5) : Gated(root_));
    QVERIFY(Touch(root_ + QStringLiteral("go")) && Touch(root_ + QStringLiteral("go2")));

    // The first session.
    startForm(gs);
    QVERIFY(showActive());
    QVERIFY(open(x));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 5);
    if (scrollBars)
        QTest::mouseClick(child<QCheckBox>("CheckBox1"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>("CheckBox2"), Qt::LeftButton); // STATUS off
    QCOMPARE(bars(), scrollBars);
    focusPageArea();
    press(Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(runToEnd());
    QCOMPARE(form_->Run()->request().dpi, 100);
    press(Qt::Key_PageDown);
    press(Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 3);
    for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right})
        press(key);
    const QPoint left = where();
    const QSize leftSize = form_->Image1()->canvas().size();
    QVERIFY2(left.x() > 0 && left.y() > 0, qPrintable(QStringLiteral("%1,%2").arg(left.x()).arg(left.y())));
    QVERIFY(quit());
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    {
        QSettings written(settingsFile(), QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("ScrollBars")).toBool(), scrollBars);
        QCOMPARE(written.value(QStringLiteral("StatusBar")).toBool(), false);
        QCOMPARE(written.contains(QStringLiteral("Places/1/Path")), remember);
    }
    form_.reset();

    if (shortened) {
        // Another size and another time of last write.
        QVERIFY(WriteFile(x, "scaled 2400 1400\npage 2\n"));
        QFile file(x);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    // Another session chose another usual resolution meanwhile: the document keeps its own.
    {
        QSettings settings = OpenSettings();
        settings.setValue(QStringLiteral("DPI"), 75);
        if (!remember) {
            // What a session that kept places would have left: turned off, it is neither read nor replaced.
            Place stored = PlaceOfFile(x);
            stored.page = 3;
            stored.dpi = 100;
            stored.at = QPointF(0.25, 0.5);
            RecentPlaces(settings).remember(x, stored);
        }
    }
    const int dpi = remember ? 100 : 75;
    // The stand-in stops after page 2 until the test lets it go on.
    QVERIFY(QFile::remove(root_ + QStringLiteral("go")) && QFile::remove(root_ + QStringLiteral("go2")));

    // The second session.
    if (how == QLatin1String("command line")) {
        // As the launcher and the window's start-up do it: the run starts before the window.
        EarlyStart early = StartEarly({x}, root_);
        QVERIFY(early.run && early.run->started());
        QCOMPARE(early.run->request().interpreter, gs);
        QCOMPARE(early.run->request().dpi, dpi);
        const qint64 pid = early.run->pid();
        form_ = std::make_unique<TForm1>();
        form_->Timer1()->stop();
        form_->AdoptEarlyStart(std::move(early));
        Guarded([&] { form_->FormCreate({x}); });
        form_->Timer1()->stop();
        // The run started early is the window's: the first page needs no second run.
        QVERIFY(form_->Run());
        QCOMPARE(form_->Run()->pid(), pid);
        QVERIFY(showActive());
    } else {
        startForm(gs);
        QVERIFY(showActive());
        QVERIFY(openAsUser(how, x));
    }
    QCOMPARE(bars(), scrollBars);
    QVERIFY(!child<QCheckBox>("CheckBox2")->isChecked());
    QVERIFY(child<QStatusBar>("StatusBar1")->isHidden());
    QCOMPARE(form_->Run()->request().dpi, dpi);
    QCOMPARE(dpiBox()->currentText(), QString::number(dpi));
    const QString dir = form_->S.DocCacheDir;

    if (!real) {
        QVERIFY(WaitUntil([&] {
            tick();
            return !form_->S.FirstPagePending;
        }));
        // The shortened one has no gate left to stop at.
        if (!shortened)
            QCOMPARE(form_->S.CurrentPage, 1);
        if (!remember) {
            QCOMPARE(form_->StatusText(), QString());
            QVERIFY(Touch(root_ + QStringLiteral("go")) && Touch(root_ + QStringLiteral("go2")));
            QVERIFY(runToEnd());
            QCOMPARE(form_->S.CurrentPage, 1);
            QCOMPARE(form_->StatusText(), QString());
            QCOMPARE(where(), QPoint(0, 0));
            QVERIFY(quit());
            QSettings written(settingsFile(), QSettings::IniFormat);
            QCOMPARE(written.value(QStringLiteral("Places/1/Page")).toInt(), 3);
            QCOMPARE(written.value(QStringLiteral("Places/1/DPI")).toInt(), 100);
            QVERIFY(!written.contains(QStringLiteral("Places/2/Path")));
            QCOMPARE(written.value(QStringLiteral("DPI")).toInt(), 75);
            return;
        }
        if (shortened) {
            // Fewer pages now: the last one, once the run has ended.
            QVERIFY(runToEnd());
            QCOMPARE(form_->S.PageCount, 2);
            QCOMPARE(form_->S.CurrentPage, 2);
            QVERIFY(shows(Page(dir, 2)).isEmpty());
            QCOMPARE(form_->StatusText(), Back(2) + QStringLiteral(" (\u201Cx.ps\u201D has changed since)"));
            return;
        }
        QCOMPARE(form_->StatusText(), QStringLiteral("Waiting for page 3 \u2026"));
        // Shown as soon as it is written, while the run waits at its next gate.
        QVERIFY(Touch(root_ + QStringLiteral("go")));
        QVERIFY(WaitUntil([&] {
            tick();
            return form_->S.CurrentPage == 3;
        }));
        QVERIFY(form_->S.ConversionPending);
        QCOMPARE(form_->StatusText(), Back(3));
        if (how == QLatin1String("drop")) {
            // Home goes to the first page also while the run goes on, as the status bar says.
            focusPageArea();
            press(Qt::Key_Home);
            QCOMPARE(form_->S.CurrentPage, 1);
            QVERIFY(shows(Page(dir, 1)).isEmpty());
            QVERIFY(Touch(root_ + QStringLiteral("go2")));
            QVERIFY(runToEnd());
            QCOMPARE(form_->S.CurrentPage, 1);
            return;
        }
        QVERIFY(Touch(root_ + QStringLiteral("go2")));
    }
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 3);
    QVERIFY(shows(Page(dir, 3), Rows::All).isEmpty());
    QCOMPARE(pageList()->currentText(), QStringLiteral("3"));
    QCOMPARE(form_->StatusText(), Back(3));
    // The same place on the page.
    QCOMPARE(form_->Image1()->canvas().size(), leftSize);
    const QPoint back = where();
    QVERIFY2(std::abs(back.x() - left.x()) <= 1 && std::abs(back.y() - left.y()) <= 1,
             qPrintable(QStringLiteral("left at %1,%2, back at %3,%4").arg(left.x()).arg(left.y()).arg(back.x()).arg(back.y())));
    focusPageArea();
    press(Qt::Key_Home);
    QCOMPARE(form_->S.CurrentPage, 1);
}

// The resolution a document comes back at is its own: the DPI list shows it while it is on show,
// another document opens at the usual one, and the settings keep the usual one. Replacing a
// document keeps its place without a close.
void TestPlaces::resolutionIsTheDocuments()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs.isEmpty());
    const QString x = doc(QStringLiteral("x.ps"), "page 5\n");
    const QString y = doc(QStringLiteral("y.ps"), "page 3\n");
    const QString z = doc(QStringLiteral("z.ps"), "page 3\n");
    startForm(gs);
    QVERIFY(showActive());
    QVERIFY(openAsUser(QStringLiteral("drop"), x));
    QVERIFY(runToEnd());
    focusPageArea();
    press(Qt::Key_Plus, Qt::ControlModifier); // 100, chosen: the usual one from now on
    QVERIFY(runToEnd());
    press(Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);

    QVERIFY(openAsUser(QStringLiteral("drop"), y));
    QCOMPARE(form_->Run()->request().dpi, 100);
    QVERIFY(runToEnd());
    press(Qt::Key_0, Qt::ControlModifier); // 90, chosen
    QVERIFY(runToEnd());

    QVERIFY(openAsUser(QStringLiteral("drop"), x));
    QCOMPARE(form_->Run()->request().dpi, 100);
    QCOMPARE(dpiBox()->currentText(), QStringLiteral("100"));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(form_->StatusText(), Back(2));

    QVERIFY(openAsUser(QStringLiteral("drop"), z));
    QCOMPARE(form_->Run()->request().dpi, 90);
    QCOMPARE(dpiBox()->currentText(), QStringLiteral("90"));
    QVERIFY(runToEnd());
    QCOMPARE(form_->StatusText(), QString());

    // Page 1 was left in y: it opens as any document does, with nothing to say.
    QVERIFY(openAsUser(QStringLiteral("drop"), y));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.CurrentPage, 1);
    QCOMPARE(form_->StatusText(), QString());

    QVERIFY(openAsUser(QStringLiteral("drop"), x));
    QCOMPARE(form_->Run()->request().dpi, 100);
    QVERIFY(quit());
    QSettings written(settingsFile(), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("DPI")).toInt(), 90);
    const auto key = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };
    QCOMPARE(written.value(QStringLiteral("Places/1/Path")).toString(), key(x));
    QCOMPARE(written.value(QStringLiteral("Places/2/Path")).toString(), key(y));
    QCOMPARE(written.value(QStringLiteral("Places/3/Path")).toString(), key(z));
    // Closed while still on its way back to page 2: that place stands, as the latest.
    QCOMPARE(written.value(QStringLiteral("Places/1/Page")).toInt(), 2);
    QCOMPARE(written.value(QStringLiteral("Places/1/DPI")).toInt(), 100);
}

QTEST_MAIN(TestPlaces)
#include "test_places.moc"
