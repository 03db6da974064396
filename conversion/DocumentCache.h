// The per-document cache folder: page file names, finding and clearing pages, the stamp,
// and the info list that records a finished run.
#pragma once

#include "conversion/CacheNames.h"
#include "conversion/Interpreter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace kelvaro {

// A gzip'd document unpacked for the interpreter; the name tells it what it reads.
inline const char* const kUnpackedFileName = "unpacked.ps";
inline const char* const kUnpackedEpsFileName = "unpacked.eps";
inline const char* UnpackedFileName(DocKind kind)
{
    return kind == DocKind::Eps ? kUnpackedEpsFileName : kUnpackedFileName;
}
// What a later share's interpreter printed, until the run's end adds it to kOutputFileName.
inline QString ShareOutputFileName(int shareIndex)
{
    return QStringLiteral("gs-output-%1.txt").arg(shareIndex + 1);
}
// What the interpreter printed during the text run of the document.
inline const char* const kTextOutputFileName = "gs-text-output.txt";

// The document's name without folder and extension ("report.old" for ".../report.old.ps");
// a gzip'd document loses both parts of its extension ("paper" for "paper.ps.gz"), so a
// paper's .ps, .ps.gz, .eps and .pdf share one folder, as only one document is shown at a time.
// Names that are empty (".ps") or made only of dots get a "_" in front, so the folder can
// never be the cache root itself or its parent.
QString DocBaseName(const QString& docPath);
// cacheRoot + base name + "/"; cacheRoot ends with "/".
QString DocCacheDirFor(const QString& cacheRoot, const QString& docPath);

// docCacheDir + the page number padded to at least three digits + ".pbm": the names
// the interpreter writes ("001.pbm", "999.pbm", "1000.pbm").
QString PageFileName(const QString& docCacheDir, int page);

// docCacheDir + the page number padded to at least three digits + ".txt": the text run's
// file of that page.
QString PageTextFileName(const QString& docCacheDir, int page);

// The text run's PDF of that page, gone once its text is written.
QString PageTextPdfName(const QString& docCacheDir, int page);

using ExistsFn = std::function<bool(const QString&)>;
// Pages 1, 2, ... up to the first whose file is missing; returns how many were found.
int CountPages(const QString& docCacheDir, const ExistsFn& exists);
// Deletes the info file, the interpreter's output and an unpacked document, then pages 1, 2, ...
// while each exists, then the text run's output and page texts likewise; failures pass in silence.
void ClearDocumentCache(const QString& docCacheDir);

// The interpreter's last error line ("Error: /undefined in foo"), or the last line that
// speaks of an error, made printable (PrintableText); empty when it reported none.
QString LastErrorLine(const QByteArray& output);

// Less room than this after a run that failed, and it failed for want of room: a write that
// fills the disk takes what is left down to the last block, a few kilobytes at most.
inline constexpr qint64 kDiskFullBelow = 64 * 1024;
// Plain words for a run that stopped because the disk was full, naming the folder: when the
// interpreter's "Last OS error:" line says there is no space left, or when the folder's
// filesystem has less than kDiskFullBelow bytes free (freeBytes; -1 when unknown). The
// interpreter's own words may be lost, as its output goes to the same full disk. Else empty.
QString DiskFullProblem(const QString& docCacheDir, const QByteArray& output, qint64 freeBytes);

// Seconds since midnight of a time of day, to two seconds (always even).
qint32 StampOfTime(int hours, int minutes, int seconds);
// The stamp of the file's last write in local time; 0 when it cannot be read.
qint32 DocStamp(const QString& path);

// Lines with CR LF ends, exactly as the info file holds them.
class InfoList {
public:
    // Every lone LF and lone CR becomes CR LF.
    void setText(const QByteArray& text);
    void addLine(const QString& line);
    const QByteArray& text() const { return text_; }
    QStringList lines() const;
    // Whole or not at all; throws Error naming the file when it cannot be written.
    void save(const QString& path) const;
    // Throws Error naming the file when it cannot be read.
    void load(const QString& path);

private:
    QByteArray text_;
};

// The info list of a finished run: header lines, then the path of every page.
InfoList RunInfo(qint32 stamp, const QStringList& pagePaths);

} // namespace kelvaro
