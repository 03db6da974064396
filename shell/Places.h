// Where the user left each of the documents read last (its page, resolution and place on the
// page), kept in the settings so that opening it again comes back there. No window: the
// launcher reads it too, to start the interpreter at the remembered resolution.
#pragma once

#include "shell/StartDefaults.h"

#include <QPointF>
#include <QSettings>
#include <QString>

#include <optional>

class QFileInfo;

namespace kelvaro {

struct Place {
    int page = 1;
    std::optional<int> dpi;
    // How far the view stands into the page, as fractions of its width and height (0 to 1), so
    // the same place is found at any resolution.
    QPointF at;
    // The file as it was left: its size and time of last write (ms since the epoch).
    std::optional<qint64> size;
    std::optional<qint64> modifiedMs;
};

// The name a document is remembered by: its canonical full path (links resolved), or its
// absolute path when the file is gone.
QString PlaceKey(const QString& path);

// The place for a document as it is now on disk: its size and time of last write.
Place PlaceOfFile(const QString& path);

// Whether the file differs from what was left: its size or time, or either is not known.
bool ChangedSince(const Place& place, const QString& path);

// The places in a QSettings passed in, under [Places]: entries numbered 1 (the latest) to keep;
// others are passed over, and go at the next write.
class RecentPlaces {
public:
    explicit RecentPlaces(QSettings& settings, int keep = kPlacesKept);

    // The place left in the document at path, if remembered. A value of the wrong kind or out of
    // range is passed over with a warning on stderr, the rest of the entry still used; an entry
    // whose path is not text is never matched.
    std::optional<Place> find(const QString& path);
    // Remembers the place as the latest; beyond `keep`, the oldest go. Other entries are
    // carried over as they were written.
    void remember(const QString& path, const Place& place);

private:
    QSettings& s_;
    int keep_;
};

} // namespace kelvaro
