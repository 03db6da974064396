// The window at start-up: settings read, files opened from the command line and from drops,
// pages drawn through the window, and the controls as they stand before anything happens.
#include "display/Pbm.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStatusBar>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <unistd.h>

#include <optional>

using kelvaro::Guarded;
using kelvaro::TForm1;
namespace test = kelvaro::test;
using test::Child;
using test::Missing;
using test::ModesBind;
using test::Pattern;

namespace {

// The picture the window must show after loading a width x height page drawn by pixel.
QImage ExpectedPicture(int width, int height, const std::function<bool(int, int)>& pixel)
{
    // The picture is fixed at 2300 a side, the least the surface takes, so this helper fits only
    // pages whose area stays within that. Larger pages are checked against their own file instead.
    QImage img(2300, 2300, QImage::Format_RGB16);
    // The white area is half the page plus 4 each way, and the rest of the surface is silver. A
    // page of 100 x 61 gives 54 x 34.
    const int areaW = width / 2 + 4, areaH = height / 2 + 4;
    // Only whole source bytes are drawn, each giving 4 shown pixels: a width of 100 has 12 whole
    // bytes, so 48 columns. Integer division drops an odd last row: 61 rows give 30. Columns 48 to
    // 53 and rows 30 to 33 of that page's area therefore stay white.
    const int shownW = 4 * (width / 8), shownH = height / 2;
    for (int y = 0; y < img.height(); ++y) {
        // Format_RGB16 keeps each pixel in two bytes, so a row can be written as quint16 values,
        // the type the shade constants are compared in.
        auto* line = reinterpret_cast<quint16*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            quint16 v = kelvaro::kSilver;
            if (x < areaW && y < areaH) {
                v = kelvaro::kWhite;
                if (x < shownW && y < shownH) {
                    // Each shown pixel stands for a 2 x 2 block of the page. pixel answers true
                    // for black, so the count runs from 0 (all four black) to 4 (all white) and
                    // picks the grey of that index. With no function given every pixel counts as
                    // white, which gives index 4.
                    int white = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            white += (pixel && pixel(2 * x + dx, 2 * y + dy)) ? 0 : 1;
                    v = kelvaro::kGreys[white];
                }
            }
            line[x] = v;
        }
    }
    return img;
}

QComboBox* Combo(const TForm1& form, const char* name)
{
    return Child<QComboBox>(form, name);
}
QToolButton* Tool(const TForm1& form, const char* name)
{
    return Child<QToolButton>(form, name);
}
QLabel* Label(const TForm1& form, const char* name)
{
    return Child<QLabel>(form, name);
}

} // namespace

// Qt Test runs init and cleanup around each data row, so every row starts with fresh fixture
// state: the folder behind tmp_ and path(), and the recorder rec_ that collects errors and
// messages. Most tests then build their own TForm1, run FormCreate inside Guarded, act on the
// window and read the result from its state S, its controls and rec_. None may rely on a window or
// a file from an earlier test.
class TestWindow : public QObject, private test::SettingsFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startSettings_data();
    void startSettings();
    void startState();
    void controls_data();
    void controls();
    void designFaces_data();
    void designFaces();

    void openRule_data();
    void openRule();
    void documentsGoToConversion();
    void oneMessagePerDrop();
    void dragEnter();
    void dropEvent_data();
    void dropEvent();
    void passedOverBesideConverting();
    void controlsAfterFirstPage_data();
    void controlsAfterFirstPage();

    void pageThroughWindow();
    void smallerPageLeavesNothingOfLarger();
    void largePageGrowsSurface_data();
    void largePageGrowsSurface();
    void resolutionEnterApplies();
    void badPageFiles_data();
    void badPageFiles();

private:
    // Kept out of the slots section: Qt Test runs each private slot as a test of its own, and this
    // one only writes files for the tests that call it.
    void makeOpenFixture() const;
};

void TestWindow::initTestCase()
{
    // By default Qt asks the application to quit when the last visible window closes, and the
    // tests that follow still need its event loop.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestWindow::init()
{
    startCase();
}

// Qt Test calls this after a failed check too, where the test function has returned early, so the
// fixture is ended whichever way a test goes.
void TestWindow::cleanup()
{
    endCase();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TestWindow::startSettings_data()
{
    // Null and empty differ here: startSettings tests isNull() to decide whether a file is written
    // at all, so a row with an empty but non-null array would get an empty settings file.
    QTest::addColumn<QByteArray>("ini"); // null: no settings file at all
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("listText");
    QTest::addColumn<QSize>("outer"); // 0 in a side: none stored, the design's client size plus the frame
    QTest::addColumn<QPoint>("topLeft"); // (-1, -1): not checked
    QTest::addColumn<QString>("gs");
    QTest::addColumn<QString>("warnKey"); // empty: nothing may be warned about

    // Each side is judged by itself, so a row can store one and leave the other to the design:
    // QSize(640, 0) means a stored width of 640 and the design's height.
    const QSize design(0, 0);
    const QPoint any(-1, -1);
    const QString gs = QStringLiteral("/usr/bin/gs");
    QTest::newRow("no file") << QByteArray() << 90 << 5 << "90" << design << any << gs << "";
    QTest::newRow("DPI 150") << QByteArray("[General]\nDPI=150\n") << 150 << 8 << "150" << design << any << gs << "";
    // A value in range but absent from the list is still taken: no item is selected (index -1) and
    // the field shows the number itself.
    QTest::newRow("DPI 75 not listed") << QByteArray("[General]\nDPI=75\n") << 75 << -1 << "75" << design << any << gs
                                       << "";
    // This row and the next are the two ends of the accepted range, 10 and 600. The rows with 9
    // and 5000 lie outside it, and they fall back to 90 with a warning that names the key.
    QTest::newRow("DPI 10 lowest") << QByteArray("[General]\nDPI=10\n") << 10 << -1 << "10" << design << any << gs << "";
    QTest::newRow("DPI 600 highest") << QByteArray("[General]\nDPI=600\n") << 600 << -1 << "600" << design << any << gs
                                     << "";
    QTest::newRow("only WindowWidth") << QByteArray("[General]\nWindowWidth=640\n") << 90 << 5 << "90"
                                      << QSize(640, 0) << any << gs << "";
    QTest::newRow("every value")
        << QByteArray("[General]\nWindowTop=40\nWindowLeft=30\nWindowWidth=620\nWindowHeight=430\nDPI=120\n"
                      "GSPath=/opt/gs/bin/gs\n")
        << 120 << 7 << "120" << QSize(620, 430) << QPoint(30, 40) << "/opt/gs/bin/gs" << "";
    // A key that is present but empty counts as a setting: the path stays empty and does not fall
    // back to /usr/bin/gs, and nothing is warned about.
    QTest::newRow("empty GSPath") << QByteArray("[General]\nGSPath=\n") << 90 << 5 << "90" << design << any << ""
                                  << "";
    QTest::newRow("DPI abc") << QByteArray("[General]\nDPI=abc\n") << 90 << 5 << "90" << design << any << gs
                             << "DPI";
    QTest::newRow("DPI 5000") << QByteArray("[General]\nDPI=5000\n") << 90 << 5 << "90" << design << any << gs
                              << "DPI";
    QTest::newRow("DPI 9") << QByteArray("[General]\nDPI=9\n") << 90 << 5 << "90" << design << any << gs << "DPI";
    // A number with a fraction is refused whole, not cut to 120, so the resolution is the default
    // 90.
    QTest::newRow("DPI 120.5") << QByteArray("[General]\nDPI=120.5\n") << 90 << 5 << "90" << design << any << gs
                               << "DPI";
    // The largest side taken without a warning. The window itself opens no larger than its screen,
    // so here the shown size and the stored size differ, and startSettings checks them separately.
    QTest::newRow("largest window") << QByteArray("[General]\nWindowWidth=8192\nWindowHeight=8192\n") << 90 << 5
                                    << "90" << QSize(8192, 8192) << any << gs << "";
    // Shown, a window this size had no backing store and crashed at its first paint.
    QTest::newRow("window beyond any screen")
        << QByteArray("[General]\nWindowWidth=1000000\nWindowHeight=640\n") << 90 << 5 << "90" << QSize(0, 640)
        << any << gs << "WindowWidth";
    // One bad side does not spoil the other: the width falls back to the design's while the stored
    // height of 400 is kept.
    QTest::newRow("WindowWidth wide") << QByteArray("[General]\nWindowWidth=wide\nWindowHeight=400\n") << 90 << 5
                                      << "90" << QSize(0, 400) << any << gs << "WindowWidth";
}

void TestWindow::startSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, dpi);
    QFETCH(int, index);
    QFETCH(QString, listText);
    QFETCH(QSize, outer);
    QFETCH(QPoint, topLeft);
    QFETCH(QString, gs);
    QFETCH(QString, warnKey);

    // The file has to be in place before start-up reads it, which happens in StartUpPrinted below.
    if (!ini.isNull())
        QVERIFY(test::WriteSettings(tmp_->path(), ini));
    TForm1 form;
    // Checked before start-up runs, so a wrong settings location fails here and not as a puzzling
    // value further down.
    QCOMPARE(TForm1::SettingsFile(), test::SettingsFileIn(tmp_->path()));
    const QString printed = test::StartUpPrinted(form);

    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QCOMPARE(form.S.Dpi, dpi);
    QCOMPARE(Combo(form, "ComboBox2")->currentIndex(), index);
    QCOMPARE(Combo(form, "ComboBox2")->currentText(), listText);
    // Never larger than its screen; what was stored is kept for a larger one.
    QCOMPARE(form.OuterSize(), test::ExpectedOuterSize(form, outer).boundedTo(form.screen()->availableGeometry().size()));
    // The size remembered for storing is not cut to the screen, unlike the one above. Were the two
    // mixed up, one session on a small screen would shrink the stored window for good.
    QCOMPARE(form.StoredOuterSize(), test::ExpectedOuterSize(form, outer));
    // x comes from WindowLeft and y from WindowTop: the row that stores both has Top=40 and
    // Left=30 and expects (30, 40). The frame's corner is compared, not the client area's.
    if (topLeft != QPoint(-1, -1))
        QCOMPARE(form.frameGeometry().topLeft(), topLeft);
    QCOMPARE(form.S.InterpreterPath, gs);
    QVERIFY(!form.S.InterpreterPath.isNull() || gs.isEmpty());
    if (warnKey.isEmpty()) {
        QVERIFY2(!printed.contains(QLatin1String("kelvaro:")), qPrintable(printed));
    } else {
        // Two conditions: the program's own prefix shows that the line is its warning, and the key
        // shows that it concerns the setting this row spoils.
        QVERIFY2(printed.contains(QLatin1String("kelvaro:")) && printed.contains(warnKey), qPrintable(printed));
    }
}

void TestWindow::startState()
{
    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    QVERIFY(form.acceptDrops());
    QCOMPARE(form.Work.width(), 2300);
    QCOMPARE(form.Work.height(), 2300);
    QVERIFY(!Combo(form, "ComboBox1")->isEnabled());
    QVERIFY(!Tool(form, "SpeedButton1")->isEnabled());
    QVERIFY(!Tool(form, "SpeedButton2")->isEnabled());
    QVERIFY(!form.ScrollBox1()->barVisible(Qt::Vertical));
    QVERIFY(!form.ScrollBox1()->barVisible(Qt::Horizontal));
    // geometry() leaves the window frame out, so this is the design's client size whatever frame
    // the platform adds.
    QCOMPARE(form.geometry().size(), QSize(700, 557));
    QCOMPARE(form.windowTitle(), QStringLiteral("Kelvaro"));
    QCOMPARE(Combo(form, "ComboBox1")->count(), 1);
    QCOMPARE(Combo(form, "ComboBox1")->itemText(0), QStringLiteral("0"));
    QComboBox* dpiList = Combo(form, "ComboBox2");
    QVERIFY(dpiList->isEditable());
    QStringList items;
    for (int i = 0; i < dpiList->count(); ++i)
        items.append(dpiList->itemText(i));
    // The order matters as well as the values, because other tests check indexes into this list:
    // 40 is 0, 90 is 5, 120 is 7 and 150 is 8. A new item in the middle moves those expected
    // numbers.
    QCOMPARE(items, (QStringList{"40", "50", "60", "70", "80", "90", "100", "120", "150"}));
    QCOMPARE(Child<QWidget>(form, "Button1")->toolTip(), QStringLiteral("GhostScriptインタプリタのパスを指定できます"));
    QCOMPARE(form.statusBar(), Child<QStatusBar>(form, "StatusBar1"));
    QCOMPARE(form.Timer1()->interval(), 800);
    // The timer runs from start-up, before there is any document. Tests that need to choose the
    // moment of each tick must stop it and call Timer1Timer themselves.
    QVERIFY(form.Timer1()->isActive());
    QVERIFY(rec_->messages.isEmpty());
}

void TestWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("within"); // the control it sits in, at any depth
    QTest::addColumn<QRect>("geometry"); // a null rect: not checked; an empty one: only the place
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("text"); // null: not checked
    // An int so that it can hold three answers: 0 unticked, 1 ticked, and -1 for controls that are
    // no check box.
    QTest::addColumn<int>("checked");  // -1: not checked

    const QString client = QStringLiteral("Client");
    // Left null on purpose: controls() skips the text check for a null string, while an empty
    // literal would demand an empty text.
    const QString none;
    // Headings keep their place; their size is their caption's, in whatever font stands in.
    QTest::newRow("Label1") << "Label1" << "QLabel" << client << QRect(16, 3, 0, 0) << true << false << "Page" << -1;
    QTest::newRow("ComboBox1") << "ComboBox1" << "QComboBox" << client << QRect(8, 24, 49, 21) << false << false
                               << none << -1;
    QTest::newRow("SpeedButton1") << "SpeedButton1" << "QToolButton" << client << QRect(8, 56, 25, 22) << false
                                  << false << none << -1;
    QTest::newRow("SpeedButton2") << "SpeedButton2" << "QToolButton" << client << QRect(32, 56, 25, 22) << false
                                  << false << none << -1;
    QTest::newRow("Panel1") << "Panel1" << "QFrame" << client << QRect(8, 88, 49, 105) << true << false << none << -1;
    QTest::newRow("Label4") << "Label4" << "QLabel" << "Panel1" << QRect() << true << false << " PS Info" << -1;
    QTest::newRow("DPI") << "DPI" << "QLabel" << client << QRect(16, 211, 0, 0) << true << false << "DPI" << -1;
    QTest::newRow("ComboBox2") << "ComboBox2" << "QComboBox" << client << QRect(8, 232, 49, 21) << true << false
                               << none << -1;
    QTest::newRow("Label5") << "Label5" << "QLabel" << client << QRect(16, 272, 0, 0) << true << false << "BAR" << -1;
    QTest::newRow("CheckBox1") << "CheckBox1" << "QCheckBox" << client << QRect(8, 288, 97, 17) << true << false
                               << "SCROLL" << 0;
    QTest::newRow("CheckBox2") << "CheckBox2" << "QCheckBox" << client << QRect(8, 304, 97, 17) << true << false
                               << "STATUS" << 1;
    QTest::newRow("CheckBox3") << "CheckBox3" << "QCheckBox" << client << QRect(8, 320, 97, 17) << true << false
                               << "CONT" << 0;
    QTest::newRow("Button1") << "Button1" << "QPushButton" << client << QRect(8, 344, 49, 25) << true << false
                             << "SETUP" << -1;
    QTest::newRow("Button2") << "Button2" << "QPushButton" << client << QRect(8, 376, 49, 25) << true << false
                             << "PRINT" << -1;
    QTest::newRow("Label3") << "Label3" << "QLabel" << client << QRect() << true << true << none << -1;
    QTest::newRow("Label2") << "Label2" << "QLabel" << client << QRect() << true << true << none << -1;
    QTest::newRow("ScrollBox1") << "ScrollBox1" << "kelvaro::ScrollBox" << client << QRect(64, 0, 0, 0) << true << false << none
                                << -1;
    QTest::newRow("Image1") << "Image1" << "kelvaro::Surface" << "ScrollBox1" << QRect(0, 0, 2300, 2300) << true
                            << false << none << -1;
    QTest::newRow("StatusBar1") << "StatusBar1" << "QStatusBar" << "Form1" << QRect() << true << false << none << -1;
}

void TestWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, within);
    QFETCH(QRect, geometry);
    QFETCH(bool, enabled);
    QFETCH(bool, hidden);
    QFETCH(QString, text);
    QFETCH(int, checked);

    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));

    // findChild looks through all depths by object name, so the names in the table must match
    // those the window gives its controls.
    auto* w = form.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // The meta-object gives the most derived class that has Q_OBJECT, with its namespace. A
    // subclass with its own Q_OBJECT put in place of a listed class would fail here even if it
    // behaved the same.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    // findChild never returns the object it is called on, so the window itself needs a case of its
    // own; the StatusBar1 row, which sits in Form1, takes it.
    auto* outer = form.objectName() == within ? &form : form.findChild<QWidget*>(within);
    QVERIFY2(outer && outer->isAncestorOf(w), qPrintable(within));
    if (!geometry.isNull() && geometry.size().isEmpty())
        QCOMPARE(w->pos(), geometry.topLeft());
    else if (!geometry.isNull())
        QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->isEnabled(), enabled);
    // The window is never shown here, so isVisible() would be false for every control. isHidden()
    // tells whether the control itself was hidden.
    QCOMPARE(w->isHidden(), hidden);
    // Labels, buttons and check boxes all have a property called text, so one lookup by name
    // serves them without a cast to each class.
    if (!text.isNull())
        QCOMPARE(w->property("text").toString(), text);
    if (checked >= 0)
        QCOMPARE(qobject_cast<QCheckBox*>(w)->isChecked(), checked == 1);
}

// Each control's face of the design is named by a family installed here (the IPA fonts for the
// MS faces, and for the others what fontconfig picks in their place), so the font database
// takes it at once instead of searching every font for a fallback; the face drawn is that one.
void TestWindow::designFaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("bold");
    QTest::newRow("window") << "Form1" << "IPAPGothic" << false;
    QTest::newRow("Label1") << "Label1" << "IPAPMincho" << true;
    QTest::newRow("ComboBox1") << "ComboBox1" << "IPAGothic" << false;
    QTest::newRow("Label4") << "Label4" << "DejaVu Sans" << false;
    QTest::newRow("ComboBox2") << "ComboBox2" << "IPAPGothic" << false;
    QTest::newRow("Label5") << "Label5" << "Nimbus Roman" << true;
    QTest::newRow("CheckBox2") << "CheckBox2" << "DejaVu Sans" << false;
    QTest::newRow("CheckBox3") << "CheckBox3" << "DejaVu Sans" << false;
    QTest::newRow("Button1") << "Button1" << "Nimbus Roman" << true;
}

void TestWindow::designFaces()
{
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(bool, bold);
    // FormCreate is not called: the faces must already be set when the constructor returns.
    TForm1 form;
    QWidget* w = form.objectName() == name ? &form : form.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // font() gives the family that was asked for, while QFontInfo below gives the one the font
    // system settled on. Both must be the same, or a fallback took the place of the named face.
    QCOMPARE(w->font().family(), family);
    // A family more than one foundry makes is reported as "Family [Foundry]".
    const QFontInfo shown(w->font());
    // Without a foundry indexOf gives -1, and left(-1) returns the whole string, so both forms of
    // the name come out as the bare family.
    QCOMPARE(shown.family().left(shown.family().indexOf(QLatin1String(" ["))), family);
    QCOMPARE(shown.bold(), bold);
}

// ---------------------------------------------------------------------------------------------
// The open rule, from the command line and from a dropped batch

void TestWindow::makeOpenFixture() const
{
    // Each openable page has its own width, so PageWidth tells which one was shown last.
    QVERIFY(test::WriteFile(path("a.pbm"), test::PbmBytes(100, 60)));
    QVERIFY(test::WriteFile(path("B.PBM"), test::PbmBytes(200, 80)));
    QVERIFY(test::WriteFile(path("c.Pbm"), test::PbmBytes(300, 40)));
    // README holds a valid page, as does c.Pbm, so if either is passed over, it is for its name
    // and not for what is in it.
    QVERIFY(test::WriteFile(path("README"), test::PbmBytes(320, 20)));
    QVERIFY(test::WriteFile(path("archive.ps.Gz"), test::GzipBytes("%!PS\nshowpage\n")));
    QVERIFY(test::WriteFile(path("src.tar.gz"), test::GzipBytes("%!PS\nshowpage\n")));
    QVERIFY(test::WriteFile(path("e.Pdf"), "%PDF-1.4\n"));
    QVERIFY(test::WriteFile(path("d.Ps"), "%!PS\nshowpage\n"));
    // A folder whose name ends like a document's: the open rule must look at what the path is, not
    // just at its ending.
    QVERIFY(QDir(tmp_->path()).mkdir("dir.ps"));
    QVERIFY(test::WriteFile(path("dir.ps/notes"), test::PbmBytes(340, 20)));
    // The name passes the open rule but the contents are P5, not P4, so this file gets as far as
    // the page loader and is refused there.
    QVERIFY(test::WriteFile(path("bad.pbm"), "P5\n4 4\n255\n0123456789abcdef"));
}

void TestWindow::openRule_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("pageWidth"); // of the page shown last; 0: none
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("errorFile"); // empty: no error
    QTest::addColumn<QStringList>("passedOver"); // names the status bar must give as passed over

    const QStringList none;
    // Width tells the order: a.pbm is 100 wide and B.PBM 200, so 200 means the batch was opened in
    // the order given and the last page stayed on show. The next row turns the order round.
    QTest::newRow("pbm then PBM") << QStringList{"a.pbm", "B.PBM"} << 200 << none << "" << none;
    QTest::newRow("PBM then pbm") << QStringList{"B.PBM", "a.pbm"} << 100 << none << "" << none;
    // An ending counts only in all small or all capital letters, so .Pbm and .Ps are passed over.
    // The status bar gives the bare file name: dir.ps/notes is expected as notes.
    QTest::newRow("other names ignored")
        << QStringList{"c.Pbm", "README", "d.Ps", "dir.ps/notes"} << 0 << none << ""
        << QStringList{"c.Pbm", "README", "d.Ps", "notes"};
    QTest::newRow("kinds in the wrong case or not ours ignored")
        << QStringList{"archive.ps.Gz", "src.tar.gz", "e.Pdf"} << 0 << none << ""
        << QStringList{"archive.ps.Gz", "src.tar.gz", "e.Pdf"};
    // Four of the five names count as missing: gone.pbm, the folder dir.ps, nowhere/x.ps and gone.
    // a.pbm opens in the middle of them, and one message gives the total.
    QTest::newRow("missing and folders counted")
        << QStringList{"gone.pbm", "a.pbm", "dir.ps", "nowhere/x.ps", "gone"} << 100 << QStringList{Missing(4)} << ""
        << none;
    // A bad page is reported, and the rest of the batch and its count of missing names go on.
    QTest::newRow("bad page, the batch goes on")
        << QStringList{"gone.pbm", "bad.pbm", "a.pbm", "README", "gone2.pbm"} << 100 << QStringList{Missing(2)}
        << "bad.pbm" << QStringList{"README"};
    // Page a.pbm (100) shows, bad.pbm is refused, then B.PBM (200) shows: a failure leaves the
    // batch running, so the final width is 200.
    QTest::newRow("bad page after a good one")
        << QStringList{"a.pbm", "bad.pbm", "B.PBM"} << 200 << none << "bad.pbm" << none;
    QTest::newRow("nothing") << QStringList{} << 0 << none << "" << none;
}

void TestWindow::openRule()
{
    QFETCH(QStringList, names);
    QFETCH(int, pageWidth);
    QFETCH(QStringList, messages);
    QFETCH(QString, errorFile);
    QFETCH(QStringList, passedOver);

    makeOpenFixture();
    QStringList paths;
    for (const QString& n : names)
        paths.append(path(n));

    // Both ways in must follow the same rule. Each pass has its own recorder and window, so
    // neither messages nor the page width of the first can satisfy the checks of the second.
    for (const bool dropped : {false, true}) {
        const char* via = dropped ? "dropped" : "on the command line";
        // The checks below read this recorder and not the fixture's rec_; a new check in this loop
        // has to do the same.
        test::ReportRecorder rec;
        TForm1 form;
        if (dropped) {
            Guarded([&] { form.FormCreate({}); });
            Guarded([&] { form.WMDropFiles(paths); });
        } else {
            Guarded([&] { form.FormCreate(paths); });
        }
        QVERIFY2(form.S.PageWidth == pageWidth, via);
        QVERIFY2(rec.messages == messages, qPrintable(QStringLiteral("%1: %2").arg(via, rec.messages.join('|'))));
        if (errorFile.isEmpty()) {
            QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.join('\n')));
        } else {
            QVERIFY2(rec.errors.size() == 1, via);
            QVERIFY2(rec.errors.first().contains(path(errorFile)), qPrintable(rec.errors.first()));
        }
        // No document was taken for conversion by any of these names.
        QVERIFY2(form.S.DocPath.isEmpty(), qPrintable(form.S.DocPath));
        const QString status = form.StatusText();
        // Compares two truths, so it works both ways: the note must be there when names are
        // expected, and must not be there when none are.
        QVERIFY2(status.startsWith(QLatin1String("Passed over ")) == !passedOver.isEmpty(), qPrintable(status));
        for (const QString& name : passedOver)
            QVERIFY2(status.contains(QStringLiteral("\u201c%1\u201d").arg(name)), qPrintable(status));
    }
}

void TestWindow::documentsGoToConversion()
{
    QVERIFY(test::WriteFile(path("x.ps"), "%!PS\nshowpage\n"));
    QVERIFY(test::WriteFile(path("Y.PS"), "%!PS\nshowpage\n"));
    QVERIFY(test::WriteFile(path("z.Ps"), "%!PS\nshowpage\n"));
    // The cache root and the interpreter are set only after FormCreate, since start-up fills the
    // interpreter path from the settings and would replace one set earlier.
    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    // Pages go to our folder, and no interpreter can start: the conversion ends at once.
    form.S.CacheRoot = path("cache/");
    QVERIFY(QDir().mkpath(form.S.CacheRoot));
    form.S.InterpreterPath = path("no-such-gs");

    Guarded([&] { form.WMDropFiles({path("x.ps")}); });
    QCOMPARE(form.S.DocPath, path("x.ps"));
    QVERIFY2(form.windowTitle().contains(QLatin1String("x.ps")), qPrintable(form.windowTitle()));
    Guarded([&] { form.WMDropFiles({path("Y.PS")}); });
    QCOMPARE(form.S.DocPath, path("Y.PS"));
    // z.Ps exists but its ending is in mixed case, so it is passed over and Y.PS stays the current
    // document. Since it exists, it adds no missing-file message either.
    Guarded([&] { form.WMDropFiles({path("z.Ps")}); });
    QCOMPARE(form.S.DocPath, path("Y.PS"));
    QVERIFY(rec_->messages.isEmpty());
}

void TestWindow::oneMessagePerDrop()
{
    makeOpenFixture();
    TForm1 form;
    Guarded([&] { form.FormCreate({path("gone1"), path("gone2")}); });
    Guarded([&] { form.WMDropFiles({path("gone3"), path("a.pbm"), path("gone4"), path("gone5")}); });
    Guarded([&] { form.WMDropFiles({path("a.pbm")}); });
    Guarded([&] { form.WMDropFiles({path("dir.ps")}); });
    // Four batches, three messages: two names gone at start-up, three gone in the first drop
    // (a.pbm exists), none for the second drop, and one for the folder. The count starts afresh
    // with each batch.
    QCOMPARE(rec_->messages, (QStringList{Missing(2), Missing(3), Missing(1)}));
    QVERIFY(rec_->errors.isEmpty());
}

void TestWindow::dragEnter()
{
    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(path("a.pbm"))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as refused, so that an accepted event afterwards can only be the window's
    // doing.
    enter.ignore();
    // sendEvent delivers before it returns and does not take the event over, so the event and its
    // mime data can live on the stack.
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDragLeaveEvent leave; // ends the drag, so no later drop lands on this window
    QApplication::sendEvent(&form, &leave);

    QMimeData text;
    text.setText(QStringLiteral("just words"));
    QDragEnterEvent words(QPoint(300, 200), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    words.ignore();
    QApplication::sendEvent(&form, &words);
    QVERIFY(!words.isAccepted());
}

void TestWindow::dropEvent_data()
{
    // dropEvent takes an entry as a whole address if it contains "://", and otherwise turns it
    // into a file URL in the test's folder.
    QTest::addColumn<QStringList>("urls"); // names in the folder, or whole addresses with "://"
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("pageWidth");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("local files in order") << QStringList{"a.pbm", "gone.pbm", "B.PBM"} << true << 200
                                          << QStringList{Missing(1)};
    QTest::newRow("the other order") << QStringList{"B.PBM", "a.pbm"} << true << 100 << QStringList{};
    // B.PBM would make the width 200 if the address were cut down to its file name and opened. The
    // width stays 100, and the address is not counted as missing.
    QTest::newRow("web address passed over") << QStringList{"a.pbm", "http://example.com/B.PBM"} << true << 100
                                             << QStringList{};
    // The drag is still accepted when it enters, as dropEvent checks for every row; the refusal
    // comes only at the drop, once no local file is found among the addresses.
    QTest::newRow("no local file") << QStringList{"http://example.com/a.pbm"} << false << 0 << QStringList{};
}

void TestWindow::dropEvent()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, accepted);
    QFETCH(int, pageWidth);
    QFETCH(QStringList, messages);

    makeOpenFixture();
    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    QList<QUrl> list;
    for (const QString& u : urls)
        list.append(u.contains(QLatin1String("://")) ? QUrl(u) : QUrl::fromLocalFile(path(u)));
    QMimeData mime;
    mime.setUrls(list);
    // A drop goes where the drag entered and was taken, as it does from the window system.
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(&form, &enter);
    // Entering is accepted for any list of URLs, web addresses included, so this holds for every
    // row. Whether there is something to open is decided at the drop.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(&form, &drop);
    QCOMPARE(form.S.PageWidth, pageWidth);
    QCOMPARE(drop.isAccepted(), accepted);
    QCOMPARE(rec_->messages, messages);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
}

// A drop of a file passed over and a document: the status bar keeps saying that the document
// converts, with the note beside it; the note alone stays once the first page shows.
void TestWindow::passedOverBesideConverting()
{
    const QString gs = path("stand-in-gs");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_FAKE_GS), gs));
    QVERIFY(test::WriteFile(path("notes.txt"), "a note\n"));
    // No page before the gate: opening ticks at once, and a page 1 already there would show.
    QVERIFY(test::WriteFile(path("report.ps"), "wait " + path("go").toUtf8() + "\npage\npage\n"));
    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    // With the window's own timer stopped, only the explicit Timer1Timer calls below move the
    // conversion on after the drop, so the status text is read at a known point.
    form.Timer1()->stop();
    form.S.CacheRoot = path("cache/");
    QVERIFY(QDir().mkpath(form.S.CacheRoot));
    form.S.InterpreterPath = gs;

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path("notes.txt")), QUrl::fromLocalFile(path("report.ps"))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QCOMPARE(form.S.DocPath, path("report.ps"));
    // Read while the gate file does not exist yet, so page 1 cannot have shown and both parts of
    // the text must be there.
    const QString status = form.StatusText();
    QVERIFY2(status.startsWith(QStringLiteral("Converting PS to PBM....")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("Passed over \u201cnotes.txt\u201d")), qPrintable(status));

    QVERIFY(test::Touch(path("go")));
    // Each turn does by hand the tick the stopped timer would have done; without it the window
    // would not notice that the run has ended.
    QVERIFY(test::WaitUntil([&] {
        Guarded([&] { form.Timer1Timer(); });
        return !form.S.ConversionPending;
    }));
    QCOMPARE(form.S.PageCount, 2);
    // The note must now come first in the text: the converting part has gone and the note was not
    // lost with it.
    QVERIFY2(form.StatusText().startsWith(QStringLiteral("Passed over \u201cnotes.txt\u201d")), qPrintable(form.StatusText()));
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
}

// The program's window draws its page area first. Its controls get their fonts, the status bar
// and the resolution's field once page 1 is on show, at a key pressed before that, or after a
// while with no page; then they stand as in a window built whole.
void TestWindow::controlsAfterFirstPage_data()
{
    QTest::addColumn<QString>("until");
    QTest::addColumn<bool>("status"); // STATUS stays ticked; else it is unticked before the fill-in
    QTest::newRow("page 1 on show") << "page" << true;
    QTest::newRow("a key first") << "key" << true;
    QTest::newRow("a click first") << "click" << true;
    QTest::newRow("no page in time, STATUS unticked") << "time" << false;
}

void TestWindow::controlsAfterFirstPage()
{
    QFETCH(QString, until);
    QFETCH(bool, status);
    const QString gs = path("stand-in-gs");
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_FAKE_GS), gs));
    QVERIFY(test::WriteFile(path("report.ps"), "wait " + path("go").toUtf8() + "\npage\npage\n"));
    // The last argument is how long the window waits for a page before it fills the controls in
    // anyway. It is short only in the row about that wait; elsewhere it is so long that the
    // fill-in can only come from the page, the key or the click.
    TForm1 form(nullptr, TForm1::Controls::AfterFirstPage, until == "time" ? 200 : 600000);
    Guarded([&] { form.FormCreate({}); });
    form.S.CacheRoot = path("cache/");
    QVERIFY(QDir().mkpath(form.S.CacheRoot));
    form.S.InterpreterPath = gs;
    Guarded([&] { form.WMDropFiles({path("report.ps")}); });
    // The gate keeps the conversion going, so the checks below see the window in its early state
    // however fast the machine is.
    QVERIFY(form.S.ConversionPending);

    QVERIFY(!form.ControlsFilledIn());
    QVERIFY(!form.findChild<QStatusBar*>(QStringLiteral("StatusBar1")));
    QVERIFY(!form.findChild<QWidget*>(QStringLiteral("FindBar")));
    QVERIFY(!Combo(form, "ComboBox2")->isEditable());
    // Painting is held back for everything directly in the client area except the page area, which
    // is how the page gets drawn first. Only direct children are looked at, so a label inside
    // Panel1 is not covered.
    for (QWidget* control : Child<QWidget>(form, "Client")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QCOMPARE(control->updatesEnabled(), control == form.ScrollBox1());
    // What the status bar is to say waits for it.
    QCOMPARE(form.StatusText(), test::kConverting);

    if (!status) {
        // setChecked sends no mouse release, and the window acts on that release, so the handler
        // is called by hand. This is done before the status bar exists, to see that its later
        // creation respects the choice.
        Child<QCheckBox>(form, "CheckBox2")->setChecked(false);
        Guarded([&] { form.CheckBox2MouseUp(); });
    }

    // Three states: empty while no first page has shown, true if the controls were still bare when
    // it did, false if they were filled in already. Only the first signal counts.
    std::optional<bool> drawnFirst;
    connect(&form, &TForm1::firstPageShown, this, [&] {
        if (!drawnFirst)
            drawnFirst = !form.ControlsFilledIn();
    });
    if (until == "page") {
        QVERIFY(test::Touch(path("go")));
        // Nothing here calls Timer1Timer: the window's own timer, left running in this test, has
        // to find the page and set off the fill-in.
        QVERIFY(test::WaitUntil([&] { return form.ControlsFilledIn(); }));
        // value_or(false) also fails the check if the signal never came, which an unset value
        // would otherwise leave unnoticed.
        QVERIFY2(drawnFirst.value_or(false), "the fonts came before page 1");
        QCOMPARE(form.S.CurrentPage, 1);
    } else if (until == "key") {
        // The key is sent to a list that has no edit field yet. It must cause the fill-in and then
        // still reach the new field, where the 5 lands after the 90 already there and makes 905.
        QTest::keyClick(Combo(form, "ComboBox2"), Qt::Key_5);
        QVERIFY(form.ControlsFilledIn());
        // The key went to the field that came for it.
        QCOMPARE(Combo(form, "ComboBox2")->lineEdit()->text(), QStringLiteral("905"));
    } else if (until == "click") {
        QCheckBox* scroll = Child<QCheckBox>(form, "CheckBox1");
        QVERIFY(!scroll->isChecked());
        // The one click has two effects to show: it fills the controls in and it toggles the box,
        // so the bars are on afterwards without a second click.
        QTest::mouseClick(scroll, Qt::LeftButton);
        QVERIFY(form.ControlsFilledIn());
        // The click went to the box, as filled in.
        QVERIFY(scroll->isChecked());
        QVERIFY(form.ScrollBox1()->barVisible(Qt::Vertical));
    } else {
        QVERIFY(test::WaitUntil([&] { return form.ControlsFilledIn(); }));
        // No signal may have come: the gate is still shut, so the wait alone brought the fill-in,
        // and the first page is still awaited.
        QVERIFY(!drawnFirst);
        QVERIFY(form.S.FirstPagePending);
        QCOMPARE(Combo(form, "ComboBox2")->lineEdit()->text(), QStringLiteral("90"));
    }
    if (until != "page")
        QCOMPARE(form.StatusText(), test::kConverting);

    // A window built in the usual way serves as the measure, so the late fill-in is held to the
    // same fonts and places without listing them here.
    TForm1 whole;
    QCOMPARE(form.font(), whole.font());
    for (const char* name : {"Label1", "ComboBox1", "SpeedButton1", "SpeedButton2", "Panel1", "Label4", "DPI",
                             "ComboBox2", "Label5", "CheckBox1", "CheckBox2", "Button1", "Button2"}) {
        const QWidget* later = Child<QWidget>(form, name);
        const QWidget* now = Child<QWidget>(whole, name);
        QVERIFY2(later->updatesEnabled(), name);
        QVERIFY2(later->font() == now->font(), name);
        QVERIFY2(later->geometry() == now->geometry(), name);
    }
    QVERIFY(Combo(form, "ComboBox2")->isEditable());
    QStatusBar* bar = Child<QStatusBar>(form, "StatusBar1");
    QCOMPARE(form.statusBar(), bar);
    // The window is not shown, so isVisible() would be false either way. isVisibleTo tells whether
    // the bar would appear with it, which must follow the STATUS box: off in the row that unticked
    // it.
    QCOMPARE(bar->isVisibleTo(&form), status);
    QVERIFY(!bar->isSizeGripEnabled());
    QCOMPARE(bar->maximumHeight(), Child<QStatusBar>(whole, "StatusBar1")->maximumHeight());
    QCOMPARE(Child<QLabel>(form, "Progress")->parentWidget(), bar);

    // Opens the gate for the rows that got here without a page; in the page row it is open already
    // and this changes nothing.
    QVERIFY(test::Touch(path("go")));
    QVERIFY(test::WaitUntil([&] {
        Guarded([&] { form.Timer1Timer(); });
        return !form.S.ConversionPending;
    }));
    QCOMPARE(form.S.PageCount, 2);
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
}

// ---------------------------------------------------------------------------------------------
// Pages drawn through the window

void TestWindow::pageThroughWindow()
{
    // Odd height and a width not a multiple of 8: the last half byte and odd row are not shown.
    const int w = 100, h = 61;
    QVERIFY(test::WriteFile(path("p.pbm"), test::PbmBytes(w, h, Pattern)));
    TForm1 form;
    Guarded([&] { form.FormCreate({}); });
    // Before any page the range is 1000; loading one sets it to the surface's 2300, as checked at
    // the end.
    QCOMPARE(form.ScrollBox1()->range(Qt::Horizontal), 1000);
    // LoadPbmPage only draws one file and does not count pages, so the number the label is to show
    // is put in by hand.
    form.S.PageCount = 3;
    Guarded([&] { form.LoadPbmPage(path("p.pbm")); });
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));

    const QImage& pic = form.Image1()->picture();
    QCOMPARE(pic.size(), QSize(2300, 2300));
    QCOMPARE(pic.format(), QImage::Format_RGB16);
    const QString diff = test::Mismatch(pic, ExpectedPicture(w, h, Pattern));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(form.S.PageWidth, w);
    QCOMPARE(form.S.PageHeight, h);
    // The label gives the halved page: 100 / 2 = 50 and 61 / 2 = 30. X is plain half the width,
    // though only 48 columns are drawn from whole bytes.
    QCOMPARE(Label(form, "Label4")->text(), QStringLiteral(" PS Info\n \nPixels\nX=50\nY=30\n\n3 Pages"));
    QCOMPARE(form.ScrollBox1()->range(Qt::Horizontal), 2300);
    QCOMPARE(form.ScrollBox1()->range(Qt::Vertical), 2300);
}

void TestWindow::smallerPageLeavesNothingOfLarger()
{
    // All black, so anything left of the big page would stand out. That page covers 300 x 250 of
    // the surface, the small one's area only 54 x 34, and all beyond that must be silver again.
    const auto black = [](int, int) { return true; };
    QVERIFY(test::WriteFile(path("big.pbm"), test::PbmBytes(600, 500, black)));
    QVERIFY(test::WriteFile(path("small.pbm"), test::PbmBytes(100, 61, Pattern)));
    TForm1 form;
    Guarded([&] { form.FormCreate({path("big.pbm"), path("small.pbm")}); });
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    const QString diff = test::Mismatch(form.Image1()->picture(), ExpectedPicture(100, 61, Pattern));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(form.S.PageWidth, 100);
    // Pages opened straight from files are not part of a converted document, so the count stays 0
    // although two were loaded.
    QCOMPARE(Label(form, "Label4")->text(), QStringLiteral(" PS Info\n \nPixels\nX=50\nY=30\n\n0 Pages"));
}

void TestWindow::largePageGrowsSurface_data()
{
    QTest::addColumn<QSize>("page");    // in the file, before reduction
    QTest::addColumn<QSize>("surface"); // after loading it
    // A side is half the page plus 4, but at least 2300: 5960 / 2 + 4 = 2984, while 600 / 2 + 4 =
    // 304 stays at 2300.
    QTest::newRow("wide: an A1 page at 90 dpi") << QSize(5960, 600) << QSize(2984, 2300);
    QTest::newRow("tall: letter at 250 dpi") << QSize(600, 5500) << QSize(2300, 2754);
    QTest::newRow("both") << QSize(4700, 4800) << QSize(2354, 2404);
    // The exact boundary: 4592 / 2 + 4 = 2300, so the surface must not grow.
    QTest::newRow("just fits") << QSize(4592, 4592) << QSize(2300, 2300);
}

// The page can be reached to its right and bottom edge, and a smaller page after it brings
// the surface back to 2300 a side.
void TestWindow::largePageGrowsSurface()
{
    QFETCH(QSize, page);
    QFETCH(QSize, surface);
    QVERIFY(test::WriteFile(path("large.pbm"), test::PbmBytes(page.width(), page.height(), Pattern)));
    QVERIFY(test::WriteFile(path("small.pbm"), test::PbmBytes(100, 61, Pattern)));
    TForm1 form;
    Guarded([&] { form.FormCreate({path("large.pbm")}); });
    QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
    kelvaro::ScrollBox* box = form.ScrollBox1();
    QCOMPARE(form.Image1()->size(), surface);
    QCOMPARE(box->range(Qt::Horizontal), surface.width());
    QCOMPARE(box->range(Qt::Vertical), surface.height());
    // Compared with the file itself, since ExpectedPicture draws only a surface of 2300 a side.
    const QString diff = test::Shows(form.Image1()->picture(), path("large.pbm"), test::Rows::All);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // With the bars on, the far corner of the page comes into view.
    Child<QCheckBox>(form, "CheckBox1")->setChecked(true);
    // A change made by setChecked does not switch the bars; the window does that on a mouse
    // release over the box, so its handler is called directly.
    Guarded([&] { form.CheckBox1MouseUp(); });
    for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        // 1 << 20 (1048576) lies far beyond any limit here, so the box has to stop at its last
        // position. There the position plus the visible part must equal the surface's side, or the
        // page's edge could not be reached.
        box->setPosition(o, 1 << 20);
        QCOMPARE(box->position(o) + box->visibleExtent(o), o == Qt::Horizontal ? surface.width() : surface.height());
    }

    Guarded([&] { form.WMDropFiles({path("small.pbm")}); });
    QCOMPARE(form.Image1()->size(), QSize(2300, 2300));
    QCOMPARE(box->range(Qt::Horizontal), 2300);
    const QString small = test::Mismatch(form.Image1()->picture(), ExpectedPicture(100, 61, Pattern));
    QVERIFY2(small.isEmpty(), qPrintable(small));
}

// Enter in the resolution field applies what the field shows: a typed number, and an item of
// the list typed after it, even the item that was selected before. A typed number that is no
// item is shown after a restart, with no item selected.
void TestWindow::resolutionEnterApplies()
{
    // Held by pointer so that the window can be replaced by a second one later, which plays the
    // restart.
    auto form = std::make_unique<TForm1>();
    Guarded([&] { form->FormCreate({}); });
    QComboBox* dpi = Combo(*form, "ComboBox2");
    const auto enter = [&](const char* text) {
        // Typing replaces the selection; without it the digits would join the number already in
        // the field.
        dpi->lineEdit()->selectAll();
        QTest::keyClicks(dpi->lineEdit(), QString::fromLatin1(text));
        QTest::keyClick(dpi->lineEdit(), Qt::Key_Return);
    };
    struct Step {
        const char* typed;
        int dpi;
        int index;
    };
    // 300 between two 40s takes the selection off the list and back to item 0. The repeated 40
    // then covers Enter when the selected item does not change, where a change signal alone would
    // not do.
    for (const Step& step : {Step{"40", 40, 0}, Step{"300", 300, -1}, Step{"40", 40, 0}, Step{"40", 40, 0},
                             Step{"250", 250, -1}}) {
        enter(step.typed);
        QVERIFY2(rec_->errors.isEmpty(), qPrintable(rec_->errors.join('\n')));
        QCOMPARE(form->S.Dpi, step.dpi);
        QCOMPARE(dpi->currentIndex(), step.index);
        QCOMPARE(dpi->currentText(), QString::fromLatin1(step.typed));
    }
    // Closing writes the settings, so it has to come before the second window's FormCreate, which
    // reads them. That is how 250 gets from one window to the next.
    form->close();
    form = std::make_unique<TForm1>();
    Guarded([&] { form->FormCreate({}); });
    QCOMPARE(form->S.Dpi, 250);
    QCOMPARE(Combo(*form, "ComboBox2")->currentIndex(), -1);
    QCOMPARE(Combo(*form, "ComboBox2")->currentText(), QStringLiteral("250"));
}

void TestWindow::badPageFiles_data()
{
    QTest::addColumn<QString>("name");
    // The row "empty" passes QByteArray(""), which is not null, so badPageFiles does create that
    // file, with no bytes in it.
    QTest::addColumn<QByteArray>("bytes"); // null: not created
    QTest::addColumn<int>("kind");         // 0 plain, 1 folder, 2 unreadable, 3 its folder is a file
    QTest::addColumn<QString>("fault");

    const QByteArray none;
    QTest::newRow("missing") << "gone.pbm" << none << 0 << "No such file or directory";
    QTest::newRow("folder") << "folder.pbm" << none << 1 << "folder";
    QTest::newRow("no read permission") << "locked.pbm" << test::PbmBytes(64, 64) << 2 << "Permission denied";
    QTest::newRow("under a file") << "plain/x.pbm" << none << 3 << "Not a directory";
    QTest::newRow("P1") << "p1.pbm" << QByteArray("P1\n2 2\n0 1\n1 0\n") << 0 << "not a raw PBM";
    QTest::newRow("P5") << "p5.pbm" << QByteArray("P5\n2 2\n255\n\x01\x02\x03\x04") << 0 << "not a raw PBM";
    QTest::newRow("text") << "text.pbm" << QByteArray("Dear reader,\nthis is not a page.\n") << 0
                          << "not a raw PBM";
    QTest::newRow("empty") << "empty.pbm" << QByteArray("") << 0 << "empty";
    QTest::newRow("negative width") << "neg.pbm" << QByteArray("P4\n-16 16\n") << 0 << "negative";
    QTest::newRow("negative height") << "negh.pbm" << QByteArray("P4\n16 -16\n") << 0 << "negative";
    // A header alone is enough: the sizes must be refused before memory is asked for or pixels are
    // read, as 2000000 x 2000000 would be 500 billion bytes.
    QTest::newRow("huge") << "huge.pbm" << QByteArray("P4\n2000000 2000000\n") << 0 << "too large";
    // The width has 23 digits, more than a 64-bit integer can hold. It must be reported as too
    // large, not wrap round to some small width that looks valid.
    QTest::newRow("beyond any number") << "big.pbm" << QByteArray("P4\n99999999999999999999999 8\n") << 0
                                       << "too large";
}

void TestWindow::badPageFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(QString, fault);

    const QString file = path(name);
    if (kind == 1)
        QVERIFY(QDir(tmp_->path()).mkdir(name));
    if (kind == 3)
        QVERIFY(test::WriteFile(path("plain"), "a file, not a folder"));
    if (!bytes.isNull())
        QVERIFY(test::WriteFile(file, bytes));
    // Done after the file is written. The owner keeps write permission only, so opening it for
    // reading must fail.
    if (kind == 2)
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));

    // A good page goes in first, so that the checks at the end can show that a failed load leaves
    // the picture, the page size and the label as they were.
    QVERIFY(test::WriteFile(path("good.pbm"), test::PbmBytes(100, 61, Pattern)));
    TForm1 form;
    Guarded([&] { form.FormCreate({path("good.pbm")}); });
    QVERIFY(rec_->errors.isEmpty());
    // copy() takes pixels of its own, so a load that painted into the window's picture could not
    // change the one kept for comparison.
    const QImage before = form.Image1()->picture().copy();
    const QString label = Label(form, "Label4")->text();

    {
        // Root too is refused a file it may not read.
        const ModesBind modes;
        // If the permission rule could not be put in force, the unreadable row would prove
        // nothing, so the test stops here with the reason.
        QVERIFY2(modes.active(), qPrintable(modes.whyNot()));
        Guarded([&] { form.LoadPbmPage(file); });
    }
    // Exactly one error for one bad file, and it must carry both the full path and the cause, so
    // that a user can tell which page failed and why.
    QCOMPARE(rec_->errors.size(), 1);
    const QString& error = rec_->errors.first();
    QVERIFY2(error.contains(file), qPrintable(error));
    QVERIFY2(error.contains(fault), qPrintable(error));
    QVERIFY(form.Image1()->picture() == before);
    QCOMPARE(form.S.PageWidth, 100);
    QCOMPARE(form.S.PageHeight, 61);
    QCOMPARE(Label(form, "Label4")->text(), label);
}

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
