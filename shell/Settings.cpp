/*
 * Reads the user's stored settings and lets a value through only after checking its type and
 * range. ReadSettings takes each key through ReadWhole or ReadFlag, apart from the interpreter's
 * path, which it checks itself. A refused value is reported by WarnSetting and left unset, so to
 * the caller it looks like a missing key, and one bad value does not hold up the rest. No defaults
 * are filled in here; that is left to whoever applies the result.
 */
#include "shell/Settings.h"

#include <QTextStream>

#include <cstdio>
#include <limits>

namespace kelvaro {

// QSettings can be neither copied nor moved; returning it unnamed builds it directly in the
// caller's variable.
QSettings OpenSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nimbrel"),
                     QStringLiteral("Kelvaro"));
}

// Types other than the two integers go through their text, so "600.5", "true" and a list (whose
// text is empty) all give nothing.
std::optional<int> WholeNumber(const QVariant& value)
{
    if (value.typeId() == QMetaType::Int)
        return value.toInt();
    if (value.typeId() == QMetaType::LongLong) {
        // toInt() would keep the low 32 bits of 2^32 + 600 and call it 600.
        const qlonglong n = value.toLongLong();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(n);
    }
    bool ok = false;
    // Base 10 is fixed: "010" is 10 and "0x10" is refused. Text beyond the range of int fails here
    // as well.
    const int n = value.toString().trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<qint64> WholeNumber64(const QVariant& value)
{
    // Both types fit in 64 bits, so no range check is needed here.
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    bool ok = false;
    const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

void WarnSetting(const QSettings& settings, const QString& key, const QVariant& value, const char* why)
{
    // A list ("a, b" unquoted) has no text of its own; show it as it was written.
    const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                                  : value.toString();
    std::fprintf(stderr, "kelvaro: ignoring the setting %s=\"%s\" in %s: %s\n", qPrintable(key),
                 qPrintable(text), qPrintable(settings.fileName()), why);
}

namespace {
// Both ends are allowed: with 10 to 600, 600 passes and 601 is refused with a warning.
std::optional<int> ReadWhole(QSettings& s, const char* key, int lo, int hi, const char* why)
{
    return ReadInRange<int>(s, QString::fromLatin1(key), WholeNumber, lo, hi, why);
}

// true or false, as QSettings writes them.
std::optional<bool> ReadFlag(QSettings& s, const char* key)
{
    const QString k = QString::fromLatin1(key);
    // A missing key is no mistake and gives no warning.
    if (!s.contains(k))
        return std::nullopt;
    const QVariant v = s.value(k);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Case and outer blanks do not matter, so " TRUE" passes. Other types become empty text and
    // end in the warning, as do "1" and "0".
    const QString text = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLower() : QString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    WarnSetting(s, k, v, "it must be true or false");
    return std::nullopt;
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
    // Either state is only reported; reading goes on, and keys that could not be loaded stay
    // unset.
    if (s.status() == QSettings::AccessError)
        std::fprintf(stderr, "kelvaro: cannot read the settings file %s; the defaults stand\n",
                     qPrintable(s.fileName()));
    else if (s.status() == QSettings::FormatError)
        std::fprintf(stderr, "kelvaro: the settings file %s has lines that cannot be read; they are passed over\n",
                     qPrintable(s.fileName()));
    StoredSettings out;
    // Positions may be negative, as on a screen to the left of or above the main one; sizes start
    // at 0.
    out.top = ReadWhole(s, "WindowTop", -kBig, kBig, notWhole);
    out.left = ReadWhole(s, "WindowLeft", -kBig, kBig, notWhole);
    out.width = ReadWhole(s, "WindowWidth", 0, kMaxSide, notSide);
    out.height = ReadWhole(s, "WindowHeight", 0, kMaxSide, notSide);
    out.dpi = ReadWhole(s, "DPI", 10, 600, "the resolution must be a whole number from 10 to 600");
    out.unpackLimitMB = ReadWhole(s, "UnpackLimitMB", 1, kBig, "the unpack limit must be a whole number of MB from 1 to 1048576");
    const QString gsKey = QStringLiteral("GSPath");
    if (s.contains(gsKey)) {
        // Only text is a path: a list ("gs, -dX" unquoted) or a value of another type reads as "".
        const QVariant v = s.value(gsKey);
        // An empty text is kept as a value of its own, distinct from a missing key.
        if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray)
            out.interpreterPath = v.toString();
        else
            WarnSetting(s, gsKey, v, "the interpreter's path must be a single piece of text");
    }
    // Missing flags stay unset rather than false: ApplyRemembered takes a missing RememberPlaces
    // as true, and the others then leave the window as it is.
    out.rememberPlaces = ReadFlag(s, "RememberPlaces");
    out.scrollBars = ReadFlag(s, "ScrollBars");
    out.statusBar = ReadFlag(s, "StatusBar");
    out.inverted = ReadFlag(s, "Inverted");
    out.thumbnails = ReadFlag(s, "Thumbnails");
    out.continuous = ReadFlag(s, "Continuous");
    return out;
}

} // namespace kelvaro
