#include "shell/Settings.h"

#include <QTextStream>

#include <cstdio>

namespace kelvaro {

std::optional<int> WholeNumber(const QVariant& value)
{
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        return value.toInt();
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

namespace {
void Warn(const QSettings& settings, const QString& key, const QVariant& value, const char* why)
{
    std::fprintf(stderr, "kelvaro: ignoring the setting %s=\"%s\" in %s: %s\n", qPrintable(key),
                 qPrintable(value.toString()), qPrintable(settings.fileName()), why);
}

std::optional<int> ReadWhole(QSettings& s, const char* key, int lo, int hi, const char* why)
{
    const QString k = QString::fromLatin1(key);
    if (!s.contains(k))
        return std::nullopt;
    const QVariant v = s.value(k);
    const std::optional<int> n = WholeNumber(v);
    if (!n || *n < lo || *n > hi) {
        Warn(s, k, v, why);
        return std::nullopt;
    }
    return n;
}
} // namespace

StoredSettings ReadSettings(QSettings& s)
{
    constexpr int kBig = 1 << 20;
    // Beyond any one screen. A window of a million pixels a side got no backing store, and its
    // first paint crashed.
    constexpr int kMaxSide = 8192;
    const char* notWhole = "not a whole number in range";
    const char* notSide = "the window size must be a whole number from 0 to 8192";
    StoredSettings out;
    out.top = ReadWhole(s, "WindowTop", -kBig, kBig, notWhole);
    out.left = ReadWhole(s, "WindowLeft", -kBig, kBig, notWhole);
    out.width = ReadWhole(s, "WindowWidth", 0, kMaxSide, notSide);
    out.height = ReadWhole(s, "WindowHeight", 0, kMaxSide, notSide);
    out.dpi = ReadWhole(s, "DPI", 10, 600, "the resolution must be a whole number from 10 to 600");
    if (s.contains(QStringLiteral("GSPath")))
        out.interpreterPath = s.value(QStringLiteral("GSPath")).toString();
    return out;
}

} // namespace kelvaro
