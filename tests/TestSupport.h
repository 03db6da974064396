// Small fixtures shared by the tests: page files on disk and a recorder for reports.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kelvaro::test {

// A raw PBM file as Ghostscript writes it: "P4", a comment line, "W H", then the raster.
// pixel(x, y) true means black; rows are padded to whole bytes with zero bits.
QByteArray PbmBytes(int width, int height, const std::function<bool(int, int)>& pixel = {});
// Writes bytes to path (creating or replacing it); fails the calling test on error.
bool WriteFile(const QString& path, const QByteArray& bytes);

// Collects what the program would show in its error box and message box.
class ReportRecorder {
public:
    ReportRecorder();
    ~ReportRecorder();
    QStringList errors;
    QStringList messages;
};

} // namespace kelvaro::test
