// Reading comfort in the window and its window-free rules: the dark page (Ctrl+I), the
// document's own page labels, and the strip of thumbnails (F9).
#include "TestSupport.h"

#include "conversion/PageLabels.h"
#include "display/PageLoader.h"
#include "display/Pbm.h"
#include "display/Thumbnails.h"
#include "platform/FileNames.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// The plain picture with the page's greys reversed: how the dark page must look. Only the page
// and its margin change; the silver around it stays.
QImage Reversed(QImage picture, QSize page)
{
    for (int y = 0; y < std::min(page.height(), picture.height()); ++y) {
        auto* line = reinterpret_cast<quint16*>(picture.scanLine(y));
        for (int x = 0; x < std::min(page.width(), picture.width()); ++x)
            for (int i = 0; i < 5; ++i)
                if (line[x] == kGreys[i]) {
                    line[x] = kGreys[4 - i];
                    break;
                }
    }
    return picture;
}

// A real PostScript document with a page per label: each "%%Page: label n" comment before it.
QByteArray LabelledDocument(const QStringList& labels)
{
    QByteArray ps = "%!PS-Adobe-3.0\n%%Pages: " + QByteArray::number(labels.size()) +
                    "\n%%EndComments\n/Times-Roman findfont 40 scalefont setfont\n";
    for (int i = 0; i < labels.size(); ++i)
        ps += "%%Page: " + labels[i].toUtf8() + ' ' + QByteArray::number(i + 1) + "\n72 700 moveto (Page " +
              QByteArray::number(i + 1) + ") show showpage\n";
    return ps + "%%EOF\n";
}

const QStringList kLabels{"i", "ii", "iii", "1", "2", "A-1", "(A-2)"};

} // namespace

class ReadingTest : public QObject, private RunFixture {
    Q_OBJECT

private slots:
    void initTestCase() { keepSettingsAside(); }
    void init()
    {
        // Each case starts from no settings: a dark page or a strip one case left on is not the next's.
        QFile::remove(TForm1::SettingsFile());
        startCase();
    }
    void cleanup() { endCase(); }

    // The dark tone in the reduction and the page on show.
    void darkReduction_data();
    void darkReduction();
    void darkPageInTheWindow();
    void darkIsRemembered();
    void boxesStandOutOnTheDarkPage_data();
    void boxesStandOutOnTheDarkPage();
    void screenshotIsDark();

    // Page labels.
    void labelsFromComments_data();
    void labelsFromComments();
    void labelsOfFiles_data();
    void labelsOfFiles();
    void pageOfLabel_data();
    void pageOfLabel();
    void labelsInTheWindow_data();
    void labelsInTheWindow();
    void unlabelledLooksAsBefore();

    // Thumbnails.
    void thumbSize_data();
    void thumbSize();
    void thumbsInView_data();
    void thumbsInView();
    void topToShow_data();
    void topToShow();
    void thumbnailOfAPage();
    void cacheStaysInBudget();
    void thumbnailsAsPagesConvert();
    void fullScreenStripIsNotStored();
    void stripMakesOnlyWhatIsInView();
    void stripWaitsForTheFirstPage();

private:
    bool openShown(const QString& interpreter, const QString& path)
    {
        if (!form_)
            startForm(interpreter);
        form_->show();
        if (!QTest::qWaitForWindowExposed(form_.get()) || !open(path))
            return false;
        return WaitUntil([&] {
            tick();
            return !form_->S.FirstPagePending;
        });
    }
    QString goTo(const QString& typed)
    {
        form_->GoToPageDialog();
        auto* dialog = form_->findChild<QDialog*>(QStringLiteral("GoToDialog"));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("GoToField"));
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        return dialog->findChild<QLabel*>(QStringLiteral("GoToLabel"))->text();
    }
};

// ---------------------------------------------------------------------------------------------

void ReadingTest::darkReduction_data()
{
    QTest::addColumn<int>("path");
    for (ReducePath path : kReducePaths)
        QTest::newRow(ReducePathName(path)) << int(path);
}

// Every path gives the reference's dark pixels, which are the plain ones reversed, for rows of
// every length that reaches each path's whole blocks, tails and white runs.
void ReadingTest::darkReduction()
{
    QFETCH(int, path);
    if (!ReducePathAvailable(ReducePath(path)))
        QFAIL(qPrintable(QStringLiteral("this CPU cannot run the %1 path").arg(ReducePathName(ReducePath(path)))));
    const ReducePath saved = ActiveReducePath();
    QVERIFY(ForceReducePath(ReducePath(path)));
    QRandomGenerator random(7);
    for (int bytes : {1, 7, 8, 15, 16, 17, 31, 32, 33, 64, 95}) {
        const auto n = static_cast<std::size_t>(bytes);
        std::vector<std::uint8_t> upper(n), lower(n);
        for (int j = 0; j < bytes; ++j) {
            // Runs of paper beside ink, so the white shortcut is taken as well.
            const bool paper = (j / 8) % 2 == 1;
            upper[std::size_t(j)] = paper ? 0 : std::uint8_t(random.bounded(256));
            lower[std::size_t(j)] = paper ? 0 : std::uint8_t(random.bounded(256));
        }
        std::vector<std::uint16_t> dark(4 * n), plain(4 * n);
        ReduceRowPair(upper.data(), lower.data(), std::size_t(bytes), dark.data(), Tone::Dark);
        ReduceRowPair(upper.data(), lower.data(), std::size_t(bytes), plain.data(), Tone::Plain);
        for (int j = 0; j < bytes; ++j) {
            std::uint16_t want[4];
            ReduceBytePairReference(upper[std::size_t(j)], lower[std::size_t(j)], want, Tone::Dark);
            for (int k = 0; k < 4; ++k) {
                const std::size_t at = std::size_t(4 * j + k);
                QVERIFY2(dark[at] == want[k], qPrintable(QStringLiteral("%1 bytes, pixel %2").arg(bytes).arg(at)));
                const int white = int(std::find(std::begin(kGreys), std::end(kGreys), plain[at]) - std::begin(kGreys));
                QCOMPARE(dark[at], kGreys[4 - white]);
            }
        }
    }
    ForceReducePath(saved);
}

// Ctrl+I reverses the greys of the page on show, turned or not, and of every page shown after
// it; again, and the page is as printed. Hit boxes are drawn stronger on the dark page.
void ReadingTest::darkPageInTheWindow()
{
    QVERIFY(openShown(copyInterpreter(QStringLiteral("gs")), doc(QStringLiteral("x.ps"), "size 123 85\npage 2\n")));
    QVERIFY(runToEnd());
    const QString dir = dirOf(QStringLiteral("x"));
    const QImage plain = picture();
    QVERIFY(shows(Page(dir, 1)).isEmpty());
    const QSize page(123 / 2 + 4, 85 / 2 + 4);
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_I, Qt::ControlModifier);
    QVERIFY(form_->Dark());
    QVERIFY(form_->Image1()->dark());
    QCOMPARE(picture(), Reversed(plain, page));
    QVERIFY(picture() != plain);

    // The next page is decoded dark, and a turned page keeps its dark margin.
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(picture(), Reversed(ExpectedPicture(123, 85, ReadPage(Page(dir, 2)).raster, picture().size()), page));
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_Right, Qt::ControlModifier);
    const QImage turned = picture();
    const QSize across(page.height(), page.width());
    for (QPoint margin : {QPoint(across.width() - 1, 0), QPoint(0, across.height() - 1)})
        QCOMPARE(turned.pixel(margin), QColor(Qt::black).rgb());
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_Left, Qt::ControlModifier);

    QTest::keyClick(form_->ScrollBox1(), Qt::Key_I, Qt::ControlModifier);
    QVERIFY(!form_->Dark());
    QVERIFY(shows(Page(dir, 2)).isEmpty());
}

// Inverted is written at the close and read at the start.
void ReadingTest::darkIsRemembered()
{
    QVERIFY(openShown(copyInterpreter(QStringLiteral("gs")), doc(QStringLiteral("x.ps"), "page\n")));
    QVERIFY(runToEnd());
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_I, Qt::ControlModifier);
    form_->close();
    QCOMPARE(QSettings(TForm1::SettingsFile(), QSettings::NativeFormat).value("Inverted").toString(),
             QStringLiteral("true"));
    form_.reset();
    startForm(copyInterpreter(QStringLiteral("gs2")));
    QVERIFY(form_->Dark());
    QVERIFY(openShown({}, doc(QStringLiteral("y.ps"), "size 64 40\npage\n")));
    QVERIFY(runToEnd());
    const QImage plain = ExpectedPicture(64, 40, ReadPage(Page(dirOf(QStringLiteral("y")), 1)).raster, picture().size());
    QCOMPARE(picture(), Reversed(plain, QSize(36, 24)));
}

void ReadingTest::boxesStandOutOnTheDarkPage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRgb>("under"); // the dark page's paper, or its light ink
    for (const char* kind : {"selection", "hit", "current hit"}) {
        QTest::addRow("%s on paper", kind) << kind << qRgb(0, 0, 0);
        QTest::addRow("%s on ink", kind) << kind << qRgb(255, 255, 255);
    }
}

// The selection and the hit boxes, drawn over the dark page, differ from what lies under them by
// at least 100 of 255 in some primary: plain to see on its paper and on its ink.
void ReadingTest::boxesStandOutOnTheDarkPage()
{
    QFETCH(QString, kind);
    QFETCH(QRgb, under);
    Surface surface;
    surface.fitTo(QSize(60, 60));
    surface.canvas().fill(QColor(under));
    surface.setDark(true);
    const QRect box(10, 10, 30, 20);
    if (kind == QLatin1String("selection"))
        surface.setSelection({box});
    else if (kind == QLatin1String("hit"))
        surface.setHighlights({box});
    else
        surface.setHighlights({}, {box});
    const QRgb shown = surface.grab(QRect(0, 0, 60, 60)).toImage().pixel(box.center());
    const int difference = std::max({std::abs(qRed(shown) - qRed(under)), std::abs(qGreen(shown) - qGreen(under)),
                                     std::abs(qBlue(shown) - qBlue(under))});
    QVERIFY2(difference >= 100, qPrintable(QStringLiteral("%1 over %2 is %3: %4 apart")
                                               .arg(kind, QColor(under).name(), QColor(shown).name())
                                               .arg(difference)));
}

// --screenshot pictures the page as the window shows it: dark when Inverted is set.
void ReadingTest::screenshotIsDark()
{
    const QString bin = root_ + QStringLiteral("bin/");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), bin + QStringLiteral("kelvaro")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY),
                        bin + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
    const QString standIn = copyInterpreter(QStringLiteral("stand-in"));
    for (bool dark : {false, true}) {
        const QString config = root_ + (dark ? QStringLiteral("dark") : QStringLiteral("plain"));
        QVERIFY(WriteSettings(config, "[General]\nGSPath=" + standIn.toUtf8() + "\nInverted=" +
                                          (dark ? "true" : "false") + "\n"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root_ + QStringLiteral("user-cache"));
        p.setProcessEnvironment(env);
        const QString shot = config + QStringLiteral(".png");
        p.start(bin + QStringLiteral("kelvaro"),
                {QStringLiteral("--screenshot"), shot, QStringLiteral("--"), doc(QStringLiteral("s.ps"), "size 400 400\npage\n")});
        QVERIFY(p.waitForFinished(kWaitMs));
        QCOMPARE(p.exitCode(), 0);
        const QImage image(shot);
        QVERIFY(!image.isNull());
        // The page's paper, well inside it and off its diagonal line: the 200-pixel page stands
        // centred in the page area, which starts 66 pixels in and ends 5 from the right.
        const QColor paper = image.pixelColor(66 + (image.width() - 71) / 2 + 40, image.height() / 2 - 10);
        QCOMPARE(paper, dark ? QColor(Qt::black) : QColor(Qt::white));
    }
}

// ---------------------------------------------------------------------------------------------

void ReadingTest::labelsFromComments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("differ");

    QTest::newRow("no comments") << QByteArray("%!PS\nshowpage\n") << QStringList() << false;
    QTest::newRow("numbers") << QByteArray("%!PS\n%%Page: 1 1\n%%Page: 2 2\n") << QStringList{"1", "2"} << false;
    QTest::newRow("roman, arabic, appendix")
        << QByteArray("%!PS\n%%Page: i 1\n%%Page: ii 2\n%%Page: 1 3\n%%Page: A-1 4\n")
        << QStringList{"i", "ii", "1", "A-1"} << true;
    QTest::newRow("parenthesised") << QByteArray("%%Page: (A 1) 1\n%%Page: (f\\(x\\)) 2\n%%Page: (a(b)c) 3\n")
                                   << QStringList{"A 1", "f(x)", "a(b)c"} << true;
    QTest::newRow("octal escape") << QByteArray("%%Page: (\\101-1) 1\n") << QStringList{"A-1"} << true;
    QTest::newRow("unknown label") << QByteArray("%%Page: ? 1\n%%Page: x 2\n") << QStringList{"", "x"} << true;
    QTest::newRow("label alone") << QByteArray("%%Page: iv\n") << QStringList{"iv"} << true;
    QTest::newRow("CR LF and CR") << QByteArray("%!PS\r\n%%Page: i 1\r\n%%Page: ii 2\r%%Page: iii 3")
                                  << QStringList{"i", "ii", "iii"} << true;
    QTest::newRow("lone CRs between lines of text")
        << QByteArray("%%Page: i 1\rtext\r%%Page: ii 2\rmore text\n%%Page: iii 3\n") << QStringList{"i", "ii", "iii"}
        << true;
    QTest::newRow("not a page comment") << QByteArray("%%Pages: 3\n%%PageOrder: Ascend\n%%PageBoundingBox: 0 0 1 1\n"
                                                      " %%Page: no 1\n%%Page: yes 1\n")
                                        << QStringList{"yes"} << true;
    // A binary section may hold any bytes, a page comment's among them.
    QByteArray binary = "%%Page: a 1\n%%BeginBinary: 24\n";
    binary += QByteArray("\n%%Page: bogus 9\n\x01\x02\x03\x04\x05\x06", 24);
    binary += "%%EndBinary\n%%Page: b 2\n";
    QTest::newRow("binary section") << binary << QStringList{"a", "b"} << true;
    QTest::newRow("data in bytes") << QByteArray("%%BeginData: 16 Hex Bytes\n%%Page: zz 1\nAB\n%%EndData\n%%Page: c 1\n")
                                   << QStringList{"c"} << true;
    QTest::newRow("data in lines") << QByteArray("%%BeginData: 2 ASCII Lines\n%%Page: zz 1\n%%Page: zz 2\n%%Page: d 1\n")
                                   << QStringList{"d"} << true;
    QTest::newRow("embedded document")
        << QByteArray("%%Page: e 1\n%%BeginDocument: fig.eps\n%%Page: 1 1\n%%BeginDocument: in.eps\n%%Page: 1 1\n"
                      "%%EndDocument\n%%Page: 2 2\n%%EndDocument\n%%Page: f 2\n")
        << QStringList{"e", "f"} << true;
    // Read a block of 64 KiB at a time: lines and sections across the blocks' ends.
    QTest::newRow("a line longer than a block") << "%%Page: a 1\n" + QByteArray(100000, 'x') + "\n%%Page: b 2\n"
                                                << QStringList{"a", "b"} << true;
    // 199,980 + 14 + 6 bytes of binary, a page comment near its end.
    QByteArray longBinary = "%%Page: a 1\n%%BeginBinary: 200000\n" + QByteArray(199980, '\n') + "\n%%Page: no 9\n";
    longBinary += "zzzzz\n%%EndBinary\n%%Page: b 2\n";
    QTest::newRow("binary over blocks") << longBinary << QStringList{"a", "b"} << true;
    const QByteArray data = "%%BeginData: 1 ASCII Lines\r\n";
    QByteArray split = "%" + QByteArray(65536 - data.size() + 1 - 2, 'p') + "\n" + data;
    split += "%%Page: zz 1\n%%Page: c 1\n";
    QTest::newRow("CR LF over blocks") << split << QStringList{"c"} << true;
    QTest::newRow("binary past the end") << QByteArray("%%Page: g 1\n%%BeginBinary: 999999\n%%Page: h 2\n")
                                         << QStringList{"g"} << true;
    // Lines of text between the comments are passed over a block at a time: a comment that
    // begins 1, 2 or 3 bytes before a block's end, after an LF or a lone CR.
    for (const int before : {1, 2, 3})
        for (const char* end : {"\n", "\r"}) {
            QByteArray text = "%%Page: a 1\n";
            while (text.size() < 65536 - before - 40)
                text += "0 0 moveto (words) show %% not a comment\n";
            text += QByteArray(65536 - before - 1 - text.size(), 'w') + end + "%%Page: b 2" + end + "%%Page: c 3\n";
            QTest::newRow(qPrintable(QStringLiteral("comment %1 before a block's end after %2")
                                         .arg(before).arg(end[0] == '\n' ? "LF" : "CR")))
                << text << QStringList{"a", "b", "c"} << true;
        }
}

void ReadingTest::labelsFromComments()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, labels);
    QFETCH(bool, differ);
    const QStringList read = PageLabelsFromComments(document);
    QCOMPARE(read, labels);
    QCOMPARE(LabelsDiffer(read), differ);
}

void ReadingTest::labelsOfFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("labels");
    const QByteArray ps = "%!PS\n%%Page: i 1\n%%Page: ii 2\n";
    QTest::newRow("PostScript") << ps << QStringList{"i", "ii"};
    QTest::newRow("gzip'd") << GzipBytes(ps) << QStringList();
    QTest::newRow("PDF") << QByteArray("%PDF-1.4\n%%Page: i 1\n") << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void ReadingTest::labelsOfFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, labels);
    const QString path = root_ + QStringLiteral("doc");
    QVERIFY(WriteFile(path, bytes));
    QCOMPARE(DocumentPageLabels(path), labels);
    QCOMPARE(DocumentPageLabels(root_ + QStringLiteral("missing")), QStringList());
}

void ReadingTest::pageOfLabel_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("page");
    QTest::newRow("roman") << "iii" << 3;
    QTest::newRow("other case") << "III" << 3;
    QTest::newRow("exact case first") << "a-1" << 7;
    QTest::newRow("blanks around") << "  A-1 " << 6;
    QTest::newRow("a number that is a label") << "1" << 4;
    QTest::newRow("no such label") << "9" << 0;
    QTest::newRow("nothing") << "" << 0;
}

void ReadingTest::pageOfLabel()
{
    QFETCH(QString, typed);
    QFETCH(int, page);
    QCOMPARE(PageOfLabel({"i", "ii", "iii", "1", "2", "A-1", "a-1"}, typed), page);
}

void ReadingTest::labelsInTheWindow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("shown");  // at the right of the status bar
    QTest::addColumn<QString>("status"); // the status bar's message
    QTest::newRow("roman") << "ii" << 2 << "page ii" << "";
    QTest::newRow("appendix") << "A-1" << 6 << "page A-1" << "";
    QTest::newRow("parenthesised") << "a-2" << 7 << "page A-2" << "";
    QTest::newRow("arabic label") << "2" << 5 << "page 2" << "";
    QTest::newRow("a number no label has") << "3" << 3 << "page iii" << "";
    QTest::newRow("no such label") << "B-1" << 1 << "page i"
                                   << "No page is labelled \u201CB-1\u201D: type a label or a page number from 1 to 7.";
}

// A labelled document through the real interpreter: the page list names each page's label, the
// status bar the label of the page on show, and Ctrl+G takes a label.
void ReadingTest::labelsInTheWindow()
{
    QFETCH(QString, typed);
    QFETCH(int, page);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    const QString path = docs_ + QStringLiteral("labelled.ps");
    QVERIFY(WriteFile(path, LabelledDocument(kLabels)));
    QVERIFY(openShown(kGs, path));
    QVERIFY(runToEnd(kGsWaitMs));
    QStringList items;
    for (int i = 0; i < pageList()->count(); ++i)
        items << pageList()->itemText(i);
    QCOMPARE(items, QStringList({"1  i", "2  ii", "3  iii", "4  1", "5  2", "6  A-1", "7  A-2"}));
    // The drop-down is wide enough for them.
    QVERIFY(pageList()->view()->minimumWidth() >= pageList()->view()->sizeHintForColumn(0));
    auto* label = child<QLabel>("PageLabel");
    QCOMPARE(label->text(), QStringLiteral("page i"));
    QVERIFY(label->isVisible());

    QCOMPARE(goTo(typed), QStringLiteral("&Page number or label (1 to 7):"));
    QCOMPARE(form_->S.CurrentPage, page);
    QCOMPARE(shows(Page(dirOf(QStringLiteral("labelled")), page)), QString());
    QCOMPARE(label->text(), shown);
    QCOMPARE(form_->StatusText(), status);
    // Chosen from the list, as well.
    choosePage(3);
    QCOMPARE(label->text(), QStringLiteral("page 1"));
}

// Labels that are the page numbers, and no labels, leave the list, the status bar and Ctrl+G as
// they were.
void ReadingTest::unlabelledLooksAsBefore()
{
    const QString path = docs_ + QStringLiteral("numbered.ps");
    QVERIFY(WriteFile(path, LabelledDocument({"1", "2", "3"})));
    QVERIFY(openShown(kGs, path));
    QVERIFY(runToEnd(kGsWaitMs));
    QCOMPARE(pageList()->itemText(2), QStringLiteral("3"));
    QVERIFY(!form_->findChild<QLabel*>(QStringLiteral("PageLabel")));
    QCOMPARE(goTo(QStringLiteral("2")), QStringLiteral("&Page number (1 to 3):"));
    QCOMPARE(form_->S.CurrentPage, 2);
}

// ---------------------------------------------------------------------------------------------

void ReadingTest::thumbSize_data()
{
    QTest::addColumn<QSize>("page");
    QTest::addColumn<QSize>("size");
    QTest::newRow("A4 portrait") << QSize(744, 1052) << QSize(87, 124);
    QTest::newRow("landscape") << QSize(1052, 744) << QSize(96, 67);
    QTest::newRow("the box's shape") << QSize(960, 1240) << QSize(96, 124);
    QTest::newRow("smaller than the box") << QSize(40, 30) << QSize(40, 30);
    QTest::newRow("a hair of a page") << QSize(5000, 2) << QSize(96, 1);
    QTest::newRow("empty") << QSize(0, 100) << QSize();
}

void ReadingTest::thumbSize()
{
    QFETCH(QSize, page);
    QFETCH(QSize, size);
    QCOMPARE(ThumbSize(page), size);
}

void ReadingTest::thumbsInView_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    const int s = kThumbSlotHeight;
    QTest::newRow("top") << 0 << 2 * s << 100 << 1 << 2;
    QTest::newRow("a row into the next") << 0 << 2 * s + 1 << 100 << 1 << 3;
    QTest::newRow("scrolled") << 10 * s + 5 << s << 100 << 11 << 12;
    QTest::newRow("past the last") << 98 * s << 5 * s << 100 << 99 << 100;
    QTest::newRow("no pages") << 0 << 500 << 0 << 1 << 0;
    QTest::newRow("no height") << 0 << 0 << 10 << 1 << 0;
}

void ReadingTest::thumbsInView()
{
    QFETCH(int, top);
    QFETCH(int, height);
    QFETCH(int, count);
    QFETCH(int, first);
    QFETCH(int, last);
    const PageSpan span = ThumbsInView(top, height, count);
    if (last < first) {
        QVERIFY(span.last < span.first);
        return;
    }
    QCOMPARE(span.first, first);
    QCOMPARE(span.last, last);
}

void ReadingTest::topToShow_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("shown");
    const int s = kThumbSlotHeight;
    QTest::newRow("in view") << 2 << 0 << 3 * s << 0;
    QTest::newRow("above") << 2 << 5 * s << 3 * s << s;
    QTest::newRow("below") << 10 << 0 << 3 * s << 10 * s - kThumbGap - 3 * s;
    QTest::newRow("view shorter than a slot") << 10 << 0 << s / 2 << 9 * s;
}

void ReadingTest::topToShow()
{
    QFETCH(int, page);
    QFETCH(int, top);
    QFETCH(int, height);
    QFETCH(int, shown);
    QCOMPARE(TopToShow(page, top, height), shown);
}

// A page black on its left half and white on its right gives a picture dark on the left and
// white on the right; grey between where a picture pixel covers both. A page cut short is paper
// below what was written; a file that is no page gives none.
void ReadingTest::thumbnailOfAPage()
{
    const int w = 800, h = 1000;
    const QString path = root_ + QStringLiteral("page.pbm");
    const QByteArray bytes = PbmBytes(w, h, [](int x, int) { return x < 400; });
    QVERIFY(WriteFile(path, bytes));
    ReduceBuffers buffers;
    const QImage picture = MakeThumbnail(path, buffers);
    QCOMPARE(picture.size(), ThumbSize(QSize(w / 2, h / 2)));
    for (int y = 0; y < picture.height(); ++y) {
        QCOMPARE(qGray(picture.pixel(0, y)), 0);
        QCOMPARE(qGray(picture.pixel(picture.width() / 2 - 2, y)), 0);
        QCOMPARE(qGray(picture.pixel(picture.width() / 2 + 2, y)), 255);
        QCOMPARE(qGray(picture.pixel(picture.width() - 1, y)), 255);
    }
    // A 2 x 2 checker is half white everywhere.
    QVERIFY(WriteFile(path, PbmBytes(w, h, [](int x, int y) { return (x + y) % 2 == 0; })));
    const QImage grey = MakeThumbnail(path, buffers);
    QCOMPARE(qGray(grey.pixel(10, 10)), 127);

    QVERIFY(WriteFile(path, bytes.left(bytes.size() / 2)));
    const QImage half = MakeThumbnail(path, buffers);
    QCOMPARE(qGray(half.pixel(0, 2)), 0);
    QCOMPARE(qGray(half.pixel(0, half.height() - 1)), 255);

    QVERIFY(WriteFile(path, "P5\n10 10\n255\n"));
    QVERIFY(MakeThumbnail(path, buffers).isNull());
    QVERIFY(MakeThumbnail(root_ + QStringLiteral("missing.pbm"), buffers).isNull());
    QVERIFY(MakeThumbnail(root_, buffers).isNull());
}

// Past its budget the cache lets go of the pictures used longest ago, never the newest.
void ReadingTest::cacheStaysInBudget()
{
    QImage picture(87, 124, QImage::Format_Grayscale8);
    const qsizetype each = picture.sizeInBytes();
    ThumbCache cache(5 * each);
    for (int page = 1; page <= 40; ++page) {
        cache.insert(page, picture);
        QVERIFY(cache.find(1)); // kept in use
        QVERIFY(cache.bytes() <= cache.budget());
    }
    QCOMPARE(cache.count(), 5);
    QVERIFY(cache.contains(1));
    QVERIFY(cache.contains(40));
    QVERIFY(!cache.contains(35));
    cache.setBudget(2 * each);
    QCOMPARE(cache.count(), 2);
    QVERIFY(cache.contains(40));
}

// F9 shows the strip beside the page area; each page's picture comes once the page is whole,
// while the run goes on; a click on one shows its page.
void ReadingTest::thumbnailsAsPagesConvert()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(openShown(gs, doc(QStringLiteral("x.ps"), "size 400 560\npage\nhalf\nwait go\nfinish\npage\n")));
    const int wide = form_->ScrollBox1()->width();
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F9);
    ThumbStrip* strip = form_->Thumbnails();
    QVERIFY(strip && strip->isVisible());
    QCOMPARE(form_->ScrollBox1()->width(), wide - strip->width());
    QCOMPARE(strip->geometry().left(), form_->ScrollBox1()->geometry().right() + 1);
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(WaitUntil([&] { return QFile(Page(dir, 2)).size() > 0; }));
    QVERIFY(folderHeard());
    QVERIFY(WaitUntil([&] { return strip->cache().contains(1) && strip->pageCount() == 2; }));
    // Page 2 is still being written: no picture of half a page.
    QVERIFY(!strip->cache().contains(2));
    QCOMPARE(strip->current(), 1);

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QVERIFY(WaitUntil([&] { return strip->cache().contains(3); }));
    QVERIFY(strip->cache().contains(2));
    ReduceBuffers buffers;
    QCOMPARE(*strip->cache().find(2), MakeThumbnail(Page(dir, 2), buffers));
    // The pictures go dark with the page: paper, off the page's diagonal line, is black.
    const QRect at = strip->pictureRect(1);
    const QPoint paper(at.width() - 3, 3);
    QCOMPARE(qGray(strip->grab(at).toImage().pixel(paper)), 255);
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(qGray(strip->grab(at).toImage().pixel(paper)), 0);
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_I, Qt::ControlModifier);

    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->pictureRect(3).center());
    QCOMPARE(form_->S.CurrentPage, 3);
    QCOMPARE(shows(Page(dir, 3)), QString());
    QCOMPARE(strip->current(), 3);
    // The keys stay with the page.
    QVERIFY(QApplication::focusWidget() != strip);

    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F9);
    QVERIFY(!strip->isVisible());
    QCOMPARE(form_->ScrollBox1()->width(), wide);
    form_->close();
    QCOMPARE(QSettings(TForm1::SettingsFile(), QSettings::NativeFormat).value("Thumbnails").toString(),
             QStringLiteral("false"));
}

// F9 in full screen is for the full screen: closing there stores the window's own strip.
void ReadingTest::fullScreenStripIsNotStored()
{
    const QString gs = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(openShown(gs, doc(QStringLiteral("x.ps"), "page 2\n")));
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F9);
    QVERIFY(form_->ThumbnailsShown());
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F11);
    QVERIFY(form_->PageAreaFullScreen());
    QVERIFY(!form_->ThumbnailsShown());
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F9);
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_F9);
    QVERIFY(!form_->ThumbnailsShown());
    form_->close();
    QCOMPARE(QSettings(TForm1::SettingsFile(), QSettings::NativeFormat).value("Thumbnails").toString(),
             QStringLiteral("true"));
}

// A long document's strip makes pictures only for the slots in view, the current page kept in
// view, and holds no more than its budget while it is scrolled from end to end.
void ReadingTest::stripMakesOnlyWhatIsInView()
{
    QVERIFY(openShown(copyInterpreter(QStringLiteral("gs")), doc(QStringLiteral("x.ps"), "size 400 560\npage 300\n")));
    QVERIFY(runToEnd());
    form_->SetThumbnails(true);
    ThumbStrip* strip = form_->Thumbnails();
    const qsizetype budget = 12 * MakeThumbnail(Page(dirOf(QStringLiteral("x")), 1), form_->Buffers).sizeInBytes();
    strip->cache().setBudget(budget);
    const auto allInView = [&] {
        const PageSpan span = strip->inView();
        for (int page = span.first; page <= span.last; ++page)
            if (!strip->cache().contains(page))
                return false;
        return true;
    };
    QVERIFY(WaitUntil(allInView));
    const PageSpan first = strip->inView();
    QVERIFY(first.first == 1 && first.last >= 3);
    QCOMPARE(strip->made(), first.last);

    QScrollBar* bar = strip->scrollBar();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        QVERIFY(WaitUntil(allInView));
        QVERIFY2(strip->cache().bytes() <= budget, qPrintable(QString::number(strip->cache().bytes())));
    }
    QVERIFY(strip->inView().contains(300));
    // Each page was made once, or again only after it had gone from the cache: about the pages.
    QVERIFY2(strip->made() <= 300 + first.last, qPrintable(QString::number(strip->made())));

    // The next page on show is brought into view.
    QTest::keyClick(form_->ScrollBox1(), Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(strip->current(), 2);
    QVERIFY(strip->inView().contains(2));
    QVERIFY(WaitUntil(allInView));
}

// With the strip left on from the last session, the first page is shown before the strip has
// any slot to draw or picture to make; then it fills in.
void ReadingTest::stripWaitsForTheFirstPage()
{
    {
        QSettings settings(TForm1::SettingsFile(), QSettings::NativeFormat);
        settings.setValue("Thumbnails", true);
    }
    startForm(copyInterpreter(QStringLiteral("gs")));
    ThumbStrip* strip = form_->Thumbnails();
    QVERIFY(strip && form_->ThumbnailsShown());
    int slotsAtFirstPage = -1;
    connect(form_.get(), &TForm1::firstPageShown, this, [&] { slotsAtFirstPage = strip->pageCount() + strip->made(); });
    QVERIFY(openShown({}, doc(QStringLiteral("x.ps"), "page 2\n")));
    QCOMPARE(slotsAtFirstPage, 0);
    QVERIFY(WaitUntil([&] { return strip->cache().contains(1); }));
    QVERIFY(runToEnd());
}

QTEST_MAIN(ReadingTest)
#include "test_readingaids.moc"
