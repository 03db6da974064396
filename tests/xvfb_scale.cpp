// The window on desktops of other scales, where the user sees it: a real X server and window
// manager (xvfb_session.sh) whose Xft.dpi resource is KELVARO_XFT_DPI (CTest runs 96, 144 and
// 192), keys through the X server, the screen grabbed from it. The page's pixels on the screen
// against the page file, one to one; its size against scale 1; centred; F11 and back; and the
// program's window within the screen over sessions of two scales.
#include "display/Resolution.h"
#include "display/Thumbnails.h"
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "shell/ScreenScale.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// The window's frame on the screen in device pixels, as the window manager has placed it:
// the client's place and size from xwininfo, the frame's from _NET_FRAME_EXTENTS.
QRect FrameOnScreen(const QString& wid)
{
    bool ok = false;
    const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), wid}, &ok);
    if (!ok)
        return {};
    int x = 0, y = 0, w = 0, h = 0;
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        const int v = l.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (l.startsWith(QLatin1String("Absolute upper-left X:")))
            x = v;
        else if (l.startsWith(QLatin1String("Absolute upper-left Y:")))
            y = v;
        else if (l.startsWith(QLatin1String("Width:")))
            w = v;
        else if (l.startsWith(QLatin1String("Height:")))
            h = v;
    }
    const QString extents = RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), wid, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList m = extents.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    if (m.size() != 4)
        return QRect(x, y, w, h);
    const int left = m[0].trimmed().toInt(), right = m[1].trimmed().toInt();
    const int top = m[2].trimmed().toInt(), bottom = m[3].trimmed().toInt();
    return QRect(x - left, y - top, w + left + right, h + top + bottom);
}

// The X screen's size in device pixels.
QSize DisplaySize()
{
    const QStringList wh = RunTool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).split(QLatin1Char(' '));
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// 3 x 2 inches, two lines of text and a hatch of thin lines: 270 x 180 pixels at 90 dpi.
const QByteArray kPage =
    "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 216 144\n%%Pages: 2\n%%EndComments\n"
    "/page { << /PageSize [216 144] >> setpagedevice\n"
    "  /Helvetica findfont 24 scalefont setfont 20 90 moveto (Kelvaro viewer) show\n"
    "  /Times-Roman findfont 9 scalefont setfont 20 70 moveto (Sharp at every scale, page ) show show\n"
    "  0.3 setlinewidth 20 4 200 { dup 10 moveto 40 add 50 lineto stroke } for showpage } def\n"
    "%%Page: 1 1\n(1) page\n%%Page: 2 2\n(2) page\n%%EOF\n";

} // namespace

class TestXvfbScale : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void pageOnScreenAtTheScale();
    void fullScreenAndBack();
    void thumbnailsInFullScreen_data();
    void thumbnailsInFullScreen();
    void windowWithinScreenAcrossScales();
    void launcherRendersForTheScale();

private:
    void showForm();
    // The program and its window's library copied into the case's folder; its settings there.
    void installProgram(const QByteArray& settings);
    QProcessEnvironment programEnvironment(double factor = 1) const;
    QString bin_, config_;
    // Where on the screen the page file's reduced picture shows one to one: searched about
    // `near` (device pixels); (-1, -1) when nowhere there. *why says what was seen last.
    QPoint pageFoundAt(const PageFile& file, QPoint near, QString* why) const;

    int xftDpi_ = 0;
    double ratio_ = 1;
};

void TestXvfbScale::initTestCase()
{
    keepSettingsAside();
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "run under tests/xvfb_session.sh: an X server with a window manager");
    xftDpi_ = qEnvironmentVariableIntValue("KELVARO_XFT_DPI");
    QVERIFY2(xftDpi_ >= 96, "KELVARO_XFT_DPI must name the desktop's Xft.dpi (96, 144, 192)");
    ratio_ = xftDpi_ / 96.0;
}

void TestXvfbScale::showForm()
{
    startForm(kGs);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(Activate(form_->winId()));
}

QPoint TestXvfbScale::pageFoundAt(const PageFile& file, QPoint near, QString* why) const
{
    const QImage expected = ExpectedPicture(file.width, file.height, file.raster,
                                            QSize(int(file.width / 2), int(file.height / 2)))
                                .convertToFormat(QImage::Format_RGB32);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    long best = -1;
    // A fractional scale may put the page's logical place between two device pixels.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint at = near + QPoint(dx, dy);
            long differ = 0;
            for (int y = 0; y < expected.height() && differ < 1000; ++y)
                for (int x = 0; x < expected.width(); ++x)
                    differ += screen.pixel(at.x() + x, at.y() + y) != expected.pixel(x, y);
            if (differ == 0)
                return at;
            best = best < 0 ? differ : std::min(best, differ);
        }
    *why = QStringLiteral("the page file's %1 x %2 picture is not on the screen about %3,%4 (%5 pixels differ at best)")
               .arg(expected.width()).arg(expected.height()).arg(near.x()).arg(near.y()).arg(best);
    screen.save(QStringLiteral("xvfb-scale-%1.png").arg(xftDpi_));
    return {-1, -1};
}

// The page rendered for the screen's scale and on the screen exactly as the page file has it
// (no pixel doubled), as large as at scale 1, centred with silver either side; the launcher's
// guess of the scale is what Qt gives.
void TestXvfbScale::pageOnScreenAtTheScale()
{
    showForm();
    QCOMPARE(form_->devicePixelRatioF(), ratio_);
    QCOMPARE(GuessScreenRatio(), ratio_);
    QVERIFY(open(doc(QStringLiteral("sharp.ps"), kPage)));
    QVERIFY(runToEnd());
    QCOMPARE(form_->Run()->request().dpi, RenderDpi(90, ratio_));
    const PageFile file = ReadPage(Page(form_->S.DocCacheDir, 1));
    QVERIFY(file.whole());
    // The reduced page is as many device pixels as it is logical pixels at scale 1, times the
    // scale: the same size on the screen, sharper.
    QVERIFY2(std::abs(file.width / 2 - 270 * ratio_) <= 1 && std::abs(file.height / 2 - 180 * ratio_) <= 1,
             qPrintable(QStringLiteral("%1 x %2").arg(file.width / 2).arg(file.height / 2)));

    ScrollBox* box = form_->ScrollBox1();
    const QSize shown = form_->Image1()->shownSize();
    const QPoint centred(CentredStart(shown.width(), box->visibleExtent(Qt::Horizontal)),
                         CentredStart(shown.height(), box->visibleExtent(Qt::Vertical)));
    QVERIFY(centred.x() > 0 && centred.y() > 0);
    const QPoint near = ((QPointF(box->viewport()->mapToGlobal(QPoint(0, 0))) + QPointF(centred)) * ratio_).toPoint();
    QString why;
    QPoint at;
    const bool found = WaitUntil([&] { return (at = pageFoundAt(file, near, &why)).x() >= 0; }, 10000);
    QVERIFY2(found, qPrintable(why));
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QCOMPARE(QColor(screen.pixel(at.x() - 3, at.y() + 20)), QColor(192, 192, 192));
    QCOMPARE(QColor(screen.pixel(at.x() + int(file.width / 2) + 6, at.y() + 20)), QColor(192, 192, 192));
}

// F11 through the X server: the page area alone fills the screen, the page still centred; Page
// Down, the find bar and its Esc work there; Esc then gives the window back where and as large as
// it was; F11 twice does the same.
void TestXvfbScale::fullScreenAndBack()
{
    showForm();
    QVERIFY(open(doc(QStringLiteral("sharp.ps"), kPage)));
    QVERIFY(runToEnd());
    QTest::mouseClick(form_->Image1(), Qt::LeftButton, {}, QPoint(5, 5)); // the keys go to the page
    const QString wid = QString::number(form_->winId());
    const QRect frameBefore = FrameOnScreen(wid);
    const QRect before = form_->geometry();
    QVERIFY(frameBefore.isValid());
    QScreen* screen = form_->screen();
    ScrollBox* box = form_->ScrollBox1();
    auto* statusBar = child<QStatusBar>("StatusBar1");
    QVERIFY(statusBar && statusBar->isVisible());

    for (const char* out : {"Escape", "F11"}) {
        QVERIFY(Keys({QStringLiteral("F11")}));
        QVERIFY2(WaitUntil([&] { return form_->isFullScreen() && form_->geometry() == screen->geometry(); }, 10000),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(form_->x()).arg(form_->y()).arg(form_->width()).arg(form_->height())));
        QVERIFY(WaitUntil([&] { return box->geometry() == QRect(QPoint(0, 0), screen->geometry().size()); }));
        QVERIFY(!pageList()->isVisible());
        QVERIFY(!dpiBox()->isVisible());
        QVERIFY(!statusBar->isVisible());
        const QSize shown = form_->Image1()->shownSize();
        QCOMPARE(box->surfaceOffset().x(), CentredStart(shown.width(), box->visibleExtent(Qt::Horizontal)));
        QCOMPARE(FrameOnScreen(wid).size(), DisplaySize());

        const int page = form_->S.CurrentPage;
        QVERIFY(Keys({page == 1 ? QStringLiteral("Next") : QStringLiteral("Prior")}));
        QVERIFY(WaitUntil([&] { return form_->S.CurrentPage == 3 - page; }, 10000));
        QVERIFY(Keys({QStringLiteral("ctrl+f")}));
        QVERIFY(WaitUntil([&] { return form_->Finder()->bar() && form_->Finder()->bar()->isVisible(); }, 10000));
        QVERIFY(box->geometry().contains(form_->Finder()->bar()->geometry()));
        QVERIFY(Keys({QStringLiteral("Escape")}));
        XDo({QStringLiteral("keyup"), QStringLiteral("Escape")});
        QVERIFY(WaitUntil([&] { return !form_->Finder()->bar()->isVisible(); }, 10000));
        QVERIFY(form_->isFullScreen());

        QVERIFY(Keys({QString::fromLatin1(out)}));
        XDo({QStringLiteral("keyup"), QString::fromLatin1(out)});
        QVERIFY2(WaitUntil([&] { return !form_->isFullScreen() && FrameOnScreen(wid) == frameBefore; }, 10000),
                 qPrintable(QStringLiteral("after %1 the frame is %2,%3 %4x%5, was %6,%7 %8x%9").arg(out)
                                .arg(FrameOnScreen(wid).x()).arg(FrameOnScreen(wid).y())
                                .arg(FrameOnScreen(wid).width()).arg(FrameOnScreen(wid).height())
                                .arg(frameBefore.x()).arg(frameBefore.y()).arg(frameBefore.width()).arg(frameBefore.height())));
        QCOMPARE(form_->geometry(), before);
        QVERIFY(pageList()->isVisible());
        QVERIFY(statusBar->isVisible());
        QCOMPARE(box->pos(), QPoint(64, 0));
        QCOMPARE(box->size(), QSize(form_->OuterSize().width() - 71, form_->OuterSize().height() - 45));
    }
}

void TestXvfbScale::thumbnailsInFullScreen_data()
{
    QTest::addColumn<bool>("stripBefore"); // the window shows its strip when F11 comes
    QTest::newRow("strip hidden in the window") << false;
    QTest::newRow("strip shown in the window") << true;
}

// In full screen the strip starts hidden; F9 shows it at the right of the page area, narrowed
// for it, and hides it again. Leaving full screen gives the window its own strip back.
void TestXvfbScale::thumbnailsInFullScreen()
{
    QFETCH(bool, stripBefore);
    showForm();
    QVERIFY(open(doc(QStringLiteral("sharp.ps"), kPage)));
    QVERIFY(runToEnd());
    QTest::mouseClick(form_->Image1(), Qt::LeftButton, {}, QPoint(5, 5)); // the keys go to the page
    ScrollBox* box = form_->ScrollBox1();
    if (stripBefore) {
        QVERIFY(Keys({QStringLiteral("F9")}));
        QVERIFY(WaitUntil([&] { return form_->Thumbnails() && form_->Thumbnails()->isVisible(); }, 10000));
    }
    const auto stripOn = [&] { return form_->Thumbnails() && form_->Thumbnails()->isVisible(); };

    QVERIFY(Keys({QStringLiteral("F11")}));
    QScreen* screen = form_->screen();
    const QRect whole(QPoint(0, 0), screen->geometry().size());
    QVERIFY(WaitUntil([&] { return form_->isFullScreen() && box->geometry() == whole; }, 10000));
    QVERIFY(!stripOn());
    for (int round = 0; round < 2; ++round) {
        QVERIFY(Keys({QStringLiteral("F9")}));
        QVERIFY(WaitUntil(stripOn, 10000));
        const QRect strip = form_->Thumbnails()->geometry();
        const int width = std::min(whole.width(), ThumbStrip::stripWidth());
        QCOMPARE(strip, QRect(whole.width() - width, 0, width, whole.height()));
        QCOMPARE(box->geometry(), QRect(0, 0, whole.width() - width, whole.height()));
        if (round == 1)
            break; // left in full screen with the strip on show
        QVERIFY(Keys({QStringLiteral("F9")}));
        QVERIFY(WaitUntil([&] { return !stripOn(); }, 10000));
        QCOMPARE(box->geometry(), whole);
    }

    QVERIFY(Keys({QStringLiteral("F11")}));
    // The window's own page area, narrowed for its own strip only.
    const auto windowArea = [&] {
        const QSize outer = form_->OuterSize();
        return QRect(64, 0, outer.width() - 71 - (stripBefore ? ThumbStrip::stripWidth() : 0), outer.height() - 45);
    };
    QVERIFY2(WaitUntil([&] { return !form_->isFullScreen() && box->geometry() == windowArea(); }, 10000),
             qPrintable(QStringLiteral("the page area at %1,%2 %3x%4, the window's is %5x%6")
                            .arg(box->x()).arg(box->y()).arg(box->width()).arg(box->height())
                            .arg(windowArea().width()).arg(windowArea().height())));
    QCOMPARE(stripOn(), stripBefore);
    QCOMPARE(form_->ThumbnailsShown(), stripBefore);
}

// A size stored at one scale opens within the screen at another; the window fitted to a smaller
// screen leaves the stored size as it was, so the next session at scale 1 has it whole.
void TestXvfbScale::installProgram(const QByteArray& settings)
{
    bin_ = root_ + QStringLiteral("bin/");
    config_ = root_ + QStringLiteral("config");
    QVERIFY(QDir().mkpath(bin_));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_BINARY), bin_ + QStringLiteral("kelvaro")));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_WINDOW_LIBRARY),
                        bin_ + QFileInfo(QStringLiteral(KELVARO_WINDOW_LIBRARY)).fileName()));
    QVERIFY(WriteSettings(config_, settings));
}

QProcessEnvironment TestXvfbScale::programEnvironment(double factor) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root_ + QStringLiteral("user-cache"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(factor));
    return env;
}

// A size stored at one scale opens within the screen at another; the window fitted to a smaller
// screen leaves the stored size as it was, so the next session at scale 1 has it whole.
void TestXvfbScale::windowWithinScreenAcrossScales()
{
    installProgram("[General]\nWindowWidth=1200\nWindowHeight=1000\n");
    const QString config = config_;
    const QString bin = bin_;
    const QRect screen(QPoint(0, 0), DisplaySize());

    // This session's scale, then scale 1 (Qt multiplies its own factor into Xft.dpi's).
    for (const double factor : {1.0, 96.0 / xftDpi_}) {
        QProcess p;
        p.setProcessEnvironment(programEnvironment(factor));
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(bin + QStringLiteral("kelvaro"), QStringList());
        QStringList windows;
        QVERIFY(WaitUntil([&] { return !(windows = WindowsOf(p.processId(), QStringLiteral("^Kelvaro$"))).isEmpty(); }));
        QRect frame;
        // The window manager frames it once it is mapped; the frame then stands still.
        QVERIFY2(WaitUntil([&] {
            const QRect now = FrameOnScreen(windows.first());
            const bool same = now == frame && now.isValid();
            frame = now;
            return same && screen.contains(frame);
        }, 10000), qPrintable(QStringLiteral("at scale %1 the frame is %2,%3 %4x%5 on a screen of %6x%7")
                                  .arg(ratio_ * factor).arg(frame.x()).arg(frame.y()).arg(frame.width())
                                  .arg(frame.height()).arg(screen.width()).arg(screen.height())));
        const double scale = ratio_ * factor;
        if (scale == 1)
            QCOMPARE(frame.size(), QSize(1200, 1000)); // whole, at scale 1
        QVERIFY(Activate(windows.first().toULongLong()));
        QVERIFY(Keys({QStringLiteral("ctrl+q")}));
        XDo({QStringLiteral("keyup"), QStringLiteral("ctrl+q")});
        QVERIFY(WaitUntil([&] { return p.state() == QProcess::NotRunning; }));
        QSettings stored(config + QStringLiteral("/Nimbrel/Kelvaro.conf"), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("WindowWidth")).toInt(), 1200);
        QCOMPARE(stored.value(QStringLiteral("WindowHeight")).toInt(), 1000);
    }
}

// The program renders its first page for the desktop's scale from the start: the run the launcher
// starts before any of Qt is loaded is the one the window keeps, the only page run.
void TestXvfbScale::launcherRendersForTheScale()
{
    const QString calls = root_ + QStringLiteral("calls.txt");
    const QString wrapper = root_ + QStringLiteral("gs-wrapper");
    QVERIFY(WriteFile(wrapper, "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\nexec /usr/bin/gs \"$@\"\n"));
    QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    installProgram("[General]\nGSPath=" + wrapper.toUtf8() + "\n");
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(bin_ + QStringLiteral("kelvaro"), {QStringLiteral("--"), doc(QStringLiteral("sharp.ps"), kPage)});
    const QString info = bin_ + QStringLiteral("KLV_PBMS/sharp/PBMINFO.TXT");
    QVERIFY2(WaitUntil([&] { return QFileInfo::exists(info); }, kGsWaitMs), "the run did not end");
    QStringList windows;
    QVERIFY(WaitUntil([&] { return !(windows = WindowsOf(p.processId(), QStringLiteral("^Kelvaro  --sharp.ps--$"))).isEmpty(); }));
    QVERIFY(Activate(windows.first().toULongLong()));
    QVERIFY(Keys({QStringLiteral("ctrl+q")}));
    XDo({QStringLiteral("keyup"), QStringLiteral("ctrl+q")});
    QVERIFY(WaitUntil([&] { return p.state() == QProcess::NotRunning; }));
    QStringList pageRuns;
    for (const QString& line : QString::fromUtf8(ReadAll(calls)).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("-sDEVICE=pbmraw")))
            pageRuns << line;
    QCOMPARE(pageRuns.size(), 1);
    QVERIFY2(pageRuns.first().contains(QStringLiteral(" -r%1 ").arg(2 * RenderDpi(90, ratio_))), qPrintable(pageRuns.first()));
}

QTEST_MAIN(TestXvfbScale)
#include "xvfb_scale.moc"
