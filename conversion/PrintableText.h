// Text that came from outside (the interpreter's output, file names) made safe to show.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace kelvaro {

// The bytes as UTF-8 where they read as printable characters; every other byte (a control
// character, a broken, overlong or surrogate sequence, a character Qt cannot print such as a
// bidi override) becomes "\xNN". keepLines keeps "\n" and "\t" (and a "\r" before "\n" goes)
// for a box of many lines; without it they are escaped too, for a single line.
QString PrintableText(const QByteArray& bytes, bool keepLines);

// The same for text already decoded, on a single line.
QString PrintableLine(const QString& text);

// The whole of an open file of output for a box of many lines, printable. Past limit bytes,
// its first and last limit / 2 bytes with a line that says how many were left out between.
QString OutputForBox(QIODevice& file, qint64 limit);
inline constexpr qint64 kOutputBoxLimit = qint64(8) << 20;

} // namespace kelvaro
