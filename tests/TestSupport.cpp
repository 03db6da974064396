#include "tests/TestSupport.h"

#include "platform/ErrorReport.h"

#include <QFile>

namespace kelvaro::test {

QByteArray PbmBytes(int width, int height, const std::function<bool(int, int)>& pixel)
{
    QByteArray out = "P4\n# test page\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n";
    const int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        for (int b = 0; b < rowBytes; ++b) {
            unsigned char byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = b * 8 + bit;
                if (x < width && pixel && pixel(x, y))
                    byte |= 0x80 >> bit;
            }
            out.append(char(byte));
        }
    }
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

ReportRecorder::ReportRecorder()
{
    SetReporter([this](ReportKind kind, const QString& text) {
        (kind == ReportKind::Error ? errors : messages).append(text);
    });
}

ReportRecorder::~ReportRecorder()
{
    SetReporter(nullptr);
}

} // namespace kelvaro::test
