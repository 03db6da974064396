// The settings kept between runs: read at start, partly written at close.
#pragma once

#include <QSettings>
#include <QString>

#include <optional>

namespace kelvaro {

struct StoredSettings {
    std::optional<int> top, left, width, height, dpi;
    // The most a gzip'd document may unpack to, in MB (UnpackLimitMB).
    std::optional<int> unpackLimitMB;
    std::optional<QString> interpreterPath;
};

inline const char* const kDefaultInterpreter = "/usr/bin/gs";

// The user's settings: Nimbrel/Kelvaro, native format.
QSettings OpenSettings();

// Reads the seven values; a value of the wrong kind is skipped with a warning on stderr.
StoredSettings ReadSettings(QSettings& settings);

// A whole number (a leading sign allowed), or nothing.
std::optional<int> WholeNumber(const QVariant& value);

} // namespace kelvaro
