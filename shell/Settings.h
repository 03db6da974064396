// The settings kept between runs: read at start, partly written at close.
#pragma once

#include "shell/StartDefaults.h"

#include <QSettings>
#include <QString>

#include <optional>

namespace kelvaro {

struct StoredSettings {
    std::optional<int> top, left, width, height, dpi;
    // The most a gzip'd document may unpack to, in MB (UnpackLimitMB).
    std::optional<int> unpackLimitMB;
    std::optional<QString> interpreterPath;
    // Whether documents reopen where they were left (RememberPlaces, on unless set false).
    std::optional<bool> rememberPlaces;
    // The SCROLL and STATUS boxes as they were left (ScrollBars, StatusBar).
    std::optional<bool> scrollBars, statusBar;
    // The page shown dark (Inverted) and the strip of thumbnails (Thumbnails).
    std::optional<bool> inverted, thumbnails;
    // The pages one under another (Continuous).
    std::optional<bool> continuous;
};

// The user's settings: Nimbrel/Kelvaro, native format.
QSettings OpenSettings();

// Reads the values; a value of the wrong kind is skipped with a warning on stderr.
StoredSettings ReadSettings(QSettings& settings);

// A whole number (a leading sign allowed), or nothing.
std::optional<int> WholeNumber(const QVariant& value);
std::optional<qint64> WholeNumber64(const QVariant& value);

// "kelvaro: ignoring the setting KEY="VALUE" in FILE: WHY" on stderr.
void WarnSetting(const QSettings& settings, const QString& key, const QVariant& value, const char* why);

// The value of key as `read` makes it, when it lies from lo to hi; else nothing, with a warning
// when the key is there.
template <class T, class Read>
std::optional<T> ReadInRange(QSettings& s, const QString& key, Read read, T lo, T hi, const char* why)
{
    if (!s.contains(key))
        return std::nullopt;
    const QVariant v = s.value(key);
    const std::optional<T> n = read(v);
    if (!n || *n < lo || *n > hi) {
        WarnSetting(s, key, v, why);
        return std::nullopt;
    }
    return n;
}

} // namespace kelvaro
