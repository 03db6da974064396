// Looking into a document before the interpreter runs: unpacking gzip'd PostScript, telling a
// PDF from a file that only has the name, and the orientation its comments give.
#pragma once

#include <QByteArray>
#include <QString>

namespace kelvaro {

// The most a gzip'd document may unpack to unless the settings say otherwise.
inline constexpr int kDefaultUnpackLimitMB = 1024;

// Unpacks the gzip file `source` into `target`, streaming, stopping as soon as more than
// `limitBytes` would be written. Members written one after another unpack as one document;
// bytes after the last member that start no member are passed over, as gzip does.
// On any failure `target` is left as it was before (a partial result is never put in its
// place) and Error is thrown naming the source: not gzip, corrupt, cut short, over the limit,
// or a read or write that failed.
void GunzipFile(const QString& source, const QString& target, qint64 limitBytes);

// Whether the first bytes of a file are a PDF's: "%PDF-" within the first 1024 bytes.
bool LooksLikePdf(const QByteArray& head);
// Throws Error naming the file when it cannot be read or is not a PDF.
void CheckPdf(const QString& path);

// Landscape pages are drawn turned counter-clockwise on portrait paper, and are shown turned
// clockwise; Seascape pages are drawn the other way round and shown turned back.
enum class Orientation { Portrait, Landscape, Seascape };
// From a PostScript document's header comments (`head`, a prefix of the file) and, when the
// header defers it with "(atend)", its trailer (`tail`, a suffix): Portrait unless
// "%%Orientation: Landscape" says so. The comment does not say which way the page was turned;
// dvips turns its landscape pages clockwise unless told otherwise, so they are Seascape.
Orientation OrientationFromComments(const QByteArray& head, const QByteArray& tail);
// The same, reading at most 64 KiB from each end of the file; Portrait when it cannot be read.
Orientation DocumentOrientation(const QString& path);

} // namespace kelvaro
