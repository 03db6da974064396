/*
 * Keeps a numbered list of documents in the settings, the latest first, and compares a file on
 * disk with the size and time stored for it. PlaceKey gives the name that both find and remember
 * match on, so two links to one file share an entry. find reads entries one by one and changes
 * nothing, while remember reads the others, removes the whole group and writes it again with the
 * new place as entry 1.
 */
#include "shell/Places.h"

#include "shell/Settings.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <utility>

namespace kelvaro {

namespace {
const QString kGroup = QStringLiteral("Places");
constexpr int kMaxPage = 1000000;

// The entries numbered 1 (the latest) to keep, in order; other names are passed over.
QList<std::pair<int, QString>> Entries(QSettings& s, int keep)
{
    QList<std::pair<int, QString>> out;
    s.beginGroup(kGroup);
    for (const QString& name : s.childGroups()) {
        bool ok = false;
        const int n = name.toInt(&ok, 10);
        if (ok && n > 0 && n <= keep)
            out.append({n, name});
    }
    s.endGroup();
    // The groups need not come in numeric order ("10" sorts before "2" as text), so the order is
    // made here from the numbers. "1" and "01" both read as 1 and are then ordered by name.
    std::sort(out.begin(), out.end());
    return out;
}

// The entry's Path, when it is text.
QString PathOf(QSettings& s, const QString& entry)
{
    // The key starts at the root of the settings, so no group may be open during this call. A path
    // with an unquoted comma in an ini file reads as a list, not as text, and so gives an empty
    // string.
    const QVariant v = s.value(kGroup + QLatin1Char('/') + entry + QStringLiteral("/Path"));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<double> Fraction(const QVariant& v)
{
    bool ok = false;
    const double d = v.typeId() == QMetaType::Double ? v.toDouble(&ok) : v.toString().trimmed().toDouble(&ok);
    // Only NaN differs from itself. It is refused here because comparisons with it are false, so a
    // range check could let it through.
    if (!ok || d != d)
        return std::nullopt;
    return d;
}
} // namespace

QString PlaceKey(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

Place PlaceOfFile(const QString& path)
{
    Place p;
    const QFileInfo info(path);
    if (info.exists()) {
        p.size = info.size();
        p.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    }
    return p;
}

bool ChangedSince(const Place& place, const QString& path)
{
    const Place now = PlaceOfFile(path);
    // A file that is gone has no size or time in now, which differs from any stored value, so it
    // counts as changed.
    return !place.size || !place.modifiedMs || place.size != now.size || place.modifiedMs != now.modifiedMs;
}

RecentPlaces::RecentPlaces(QSettings& settings, int keep) : s_(settings), keep_(keep) {}

std::optional<Place> RecentPlaces::find(const QString& path)
{
    const QString key = PlaceKey(path);
    // Looked up by number rather than by listing the groups, which alone took three times as
    // long as reading the rest of the settings: the launcher does this before Ghostscript starts.
    for (int n = 1; n <= keep_; ++n) {
        const QString entry = QString::number(n);
        // The lowest number wins when two entries hold the same path, and a gap in the numbers
        // does not end the search.
        if (PathOf(s_, entry) != key)
            continue;
        const QString at = kGroup + QLatin1Char('/') + entry + QLatin1Char('/');
        Place p;
        p.page = ReadInRange<int>(s_, at + QStringLiteral("Page"), WholeNumber, 1, kMaxPage,
                                "the page must be a whole number from 1 to 1000000")
                     .value_or(1);
        // Without a usable DPI this stays empty, unlike the page, which falls back to 1.
        p.dpi = ReadInRange<int>(s_, at + QStringLiteral("DPI"), WholeNumber, 10, 600,
                               "the resolution must be a whole number from 10 to 600");
        const char* notFraction = "the place on the page must be a fraction from 0 to 1";
        p.at.setX(ReadInRange<double>(s_, at + QStringLiteral("X"), Fraction, 0.0, 1.0, notFraction).value_or(0));
        p.at.setY(ReadInRange<double>(s_, at + QStringLiteral("Y"), Fraction, 0.0, 1.0, notFraction).value_or(0));
        const qint64 big = std::numeric_limits<qint64>::max();
        p.size = ReadInRange<qint64>(s_, at + QStringLiteral("Size"), WholeNumber64, 0, big,
                                   "the size must be a whole number of bytes");
        p.modifiedMs = ReadInRange<qint64>(s_, at + QStringLiteral("Modified"), WholeNumber64, 0, big,
                                         "the time must be a whole number of ms since 1970");
        return p;
    }
    return std::nullopt;
}

void RecentPlaces::remember(const QString& path, const Place& place)
{
    const QString key = PlaceKey(path);
    // The others as written, hand edits included, latest first; the document's own goes.
    QList<QList<std::pair<QString, QVariant>>> kept;
    // The other entries have to be in memory before the group is removed below. Every entry with
    // this key is left out, so duplicates of the document go too.
    for (const auto& [n, entry] : Entries(s_, keep_)) {
        if (PathOf(s_, entry) == key)
            continue;
        s_.beginGroup(kGroup + QLatin1Char('/') + entry);
        QList<std::pair<QString, QVariant>> values;
        for (const QString& k : s_.allKeys())
            values.append({k, s_.value(k)});
        s_.endGroup();
        kept.append(values);
    }
    // Removing the group first keeps old fields from lingering, such as a DPI under entry 1 when
    // the new place has none.
    s_.remove(kGroup);
    s_.beginGroup(kGroup);
    s_.beginGroup(QStringLiteral("1"));
    s_.setValue(QStringLiteral("Path"), key);
    s_.setValue(QStringLiteral("Page"), place.page);
    if (place.dpi)
        s_.setValue(QStringLiteral("DPI"), *place.dpi);
    s_.setValue(QStringLiteral("X"), std::clamp(place.at.x(), 0.0, 1.0));
    s_.setValue(QStringLiteral("Y"), std::clamp(place.at.y(), 0.0, 1.0));
    if (place.size)
        s_.setValue(QStringLiteral("Size"), *place.size);
    if (place.modifiedMs)
        s_.setValue(QStringLiteral("Modified"), *place.modifiedMs);
    s_.endGroup();
    // With keep_ at 3 and three entries kept, i = 0 and 1 are written as 2 and 3, and the third is
    // dropped.
    for (int i = 0; i < kept.size() && i + 1 < keep_; ++i)
        for (const auto& [k, v] : kept[i])
            s_.setValue(QStringLiteral("%1/%2").arg(i + 2).arg(k), v);
    s_.endGroup();
}

} // namespace kelvaro
