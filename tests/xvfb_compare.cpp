// Under a real X server: grabs the screen where Kelvaro's page area stands and compares it
// with the reduction of the page file Ghostscript wrote.
// Usage: xvfb_compare PAGE.pbm X Y W H [SCREEN.png]  (X, Y: the screen point of the page's
// top-left pixel; W, H: the size of the visible page area; the grab is saved to SCREEN.png)
#include "display/PageLoader.h"
#include "platform/ErrorReport.h"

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
    kelvaro::WorkBitmap bitmap;
    kelvaro::ReduceBuffers buffers;
    kelvaro::DecodedPage page;
    try {
        page = kelvaro::DecodePageFile(QString::fromLocal8Bit(argv[1]), bitmap, buffers);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const QImage expected = bitmap.image().convertToFormat(QImage::Format_RGB32);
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
                page.width, page.height, differ, dark);
    return differ == 0 && dark > 0 ? 0 : 1;
}
