// Under a real X server: grabs the screen where Kelvaro's page area stands and compares it
// with the slow reference reduction of the page file Ghostscript wrote (not the viewer's own
// decoder, which would share any fault of what is on screen).
// Usage: xvfb_compare PAGE.pbm X Y W H [SCREEN.png]  (X, Y: the screen point of the page's
// top-left pixel; W, H: the size of the visible page area; the grab is saved to SCREEN.png)
#include "tests/TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: xvfb_compare PAGE.pbm X Y W H [SCREEN.png]\n");
        return 2;
    }
    const int x0 = std::atoi(argv[2]), y0 = std::atoi(argv[3]);
    const int areaW = std::atoi(argv[4]), areaH = std::atoi(argv[5]);
    const kelvaro::test::PageFile page = kelvaro::test::ReadPage(QString::fromLocal8Bit(argv[1]));
    if (!page.whole() || page.width < 2 || page.height < 2) {
        std::fprintf(stderr, "%s is not a whole page file\n", argv[1]);
        return 2;
    }
    const QImage expected = kelvaro::test::ExpectedPicture(page.width, page.height, page.raster,
                                                           QSize(int(page.width / 2), int(page.height / 2)))
                                .convertToFormat(QImage::Format_RGB32);
    const QImage screen = app.primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (argc > 6)
        screen.save(QString::fromLocal8Bit(argv[6]));
    // Compare what the page area shows of the page, at least a 200 x 200 corner.
    const int w = std::min({expected.width(), screen.width() - x0, areaW});
    const int h = std::min({expected.height(), screen.height() - y0, areaH});
    if (w < 200 || h < 200) {
        std::fprintf(stderr, "only %d x %d of the page is on the screen\n", w, h);
        return 1;
    }
    long differ = 0, dark = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb want = expected.pixel(x, y);
            differ += screen.pixel(x0 + x, y0 + y) != want;
            dark += qGray(want) < 128;
        }
    std::printf("compared %d x %d pixels of a %d x %d page: %ld differ, %ld dark in the page\n", w, h,
                int(page.width), int(page.height), differ, dark);
    return differ == 0 && dark > 0 ? 0 : 1;
}
