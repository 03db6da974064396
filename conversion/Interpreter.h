// What the interpreter is given: one argument a list item, never a line parsed again.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvaro {

// The arguments after the program: switches, resolution (twice dpi), output template, -dSAFER,
// document.
QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath);

// The resolution of the text run: its boxes come in tenths of a point.
inline constexpr int kTextResolution = 720;

// The arguments of the text run beside it: the text device with every character's box, one
// file a page in the same folder, the same -dSAFER and document argument.
QStringList TextArguments(const QString& docCacheDir, const QString& docPath);

// The output template: "%" in the folder doubled, then "%03d" and the extension (".pbm").
QString OutputTemplate(const QString& docCacheDir, const QString& extension = QStringLiteral(".pbm"));

// A relative document name that begins with "-", "@" or "%" gets "./" so it is never a switch,
// an argument file or a device.
QString DocumentArgument(const QString& docPath);

} // namespace kelvaro
