// Under a real X server: prints the text of the clipboard or of the primary selection as
// another client reads it from whoever owns it.
// Usage: xvfb_clipboard clipboard|selection
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2 || (std::strcmp(argv[1], "clipboard") != 0 && std::strcmp(argv[1], "selection") != 0)) {
        std::fprintf(stderr, "usage: xvfb_clipboard clipboard|selection\n");
        return 2;
    }
    const bool primary = std::strcmp(argv[1], "selection") == 0;
    if (primary && !QGuiApplication::clipboard()->supportsSelection()) {
        std::fprintf(stderr, "xvfb_clipboard: this platform has no primary selection\n");
        return 2;
    }
    const QByteArray text =
        QGuiApplication::clipboard()->text(primary ? QClipboard::Selection : QClipboard::Clipboard).toUtf8();
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    return 0;
}
