// A window moved to a screen of another scale renders the page on show again for it, and keeps
// it on show meanwhile; back on the first screen, again. Two offscreen screens of ratios 1 and 2
// (tests/data/two_screens.json).
#include "display/Resolution.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace kelvaro;
using namespace kelvaro::test;

class TestScreens : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        keepSettingsAside();
        QApplication::setQuitOnLastWindowClosed(false);
        const QList<QScreen*> screens = QGuiApplication::screens();
        QVERIFY2(screens.size() == 2 && screens[0]->devicePixelRatio() == 1 && screens[1]->devicePixelRatio() == 2,
                 "run on the offscreen platform with tests/data/two_screens.json as its configfile");
    }
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void pageRenderedAgainOnAnotherScreen();
};

void TestScreens::pageRenderedAgainOnAnotherScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    startForm(kGs);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(open(doc(QStringLiteral("a.ps"),
                     "%!PS\n<< /PageSize [144 144] >> setpagedevice 20 20 100 100 rectfill showpage\n")));
    QVERIFY(runToEnd());
    Surface* surface = form_->Image1();
    const QSize shown = surface->shownSize();
    QCOMPARE(form_->Run()->request().dpi, 90);
    QCOMPARE(surface->canvas().width(), 180 + 4);

    for (QScreen* to : {screens[1], screens[0]}) {
        const double ratio = to->devicePixelRatio();
        form_->windowHandle()->setScreen(to);
        form_->move(to->geometry().topLeft() + QPoint(20, 20));
        QVERIFY(WaitUntil([&] { return form_->ScreenRatio() == ratio; }));
        // The page stays on show until the new run has it.
        QVERIFY(!surface->canvas().isNull());
        QVERIFY(WaitUntil([&] { return form_->Run()->request().dpi == RenderDpi(90, ratio); }));
        QVERIFY(runToEnd());
        QVERIFY(WaitUntil([&] { return form_->KeptPage() == 0; }));
        QCOMPARE(surface->canvas().width(), int(180 * ratio) + 4);
        QCOMPARE(surface->ratio(), ratio);
        QVERIFY(std::abs(surface->shownSize().width() - shown.width()) <= 2);
        QCOMPARE(form_->S.Dpi, 90); // the resolution the user sees stays
    }
}

QTEST_MAIN(TestScreens)
#include "test_screens.moc"
