// What the interpreter is given: one argument a list item, never a line parsed again.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvaro {

// The arguments after the program: switches, resolution (twice dpi), output template, -dSAFER,
// document.
QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath);

// The output template: "%" in the folder doubled, then "%03d.pbm".
QString OutputTemplate(const QString& docCacheDir);

// A relative document name that begins with "-", "@" or "%" gets "./" so it is never a switch,
// an argument file or a device.
QString DocumentArgument(const QString& docPath);

} // namespace kelvaro
