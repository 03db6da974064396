/*
 * Turns a document's path into its cache folder, names, counts and deletes the files in it, draws
 * failure messages from the interpreter's output, and builds, saves and loads the info list.
 * Folder arguments are joined to file names as plain text, so they must end with a slash, as
 * DocCacheDirFor's result does. Pages count from 1 without gaps, and both counting and clearing
 * page images stop at the first missing one.
 */
#include "conversion/DocumentCache.h"

#include "conversion/PageSplit.h"
#include "conversion/PdfText.h"
#include "conversion/PrintableText.h"

#include "platform/AtomicFile.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvaro {

QString DocBaseName(const QString& docPath)
{
    QString name = ExtractFileName(docPath);
    const DocumentName doc = DocumentNameOf(name);
    // The last dot alone would leave "paper.ps" of "paper.ps.gz", so a gzip'd name loses its whole
    // extension by length. A name without a dot gives -1 and stays whole.
    const qsizetype dot = doc.gzip ? name.size() - doc.extensionLength : name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    // Nothing (".ps") or only dots would name the cache root itself or its parent.
    if (name.count(QLatin1Char('.')) == name.size())
        name.prepend(QLatin1Char('_'));
    return name;
}

QString DocCacheDirFor(const QString& cacheRoot, const QString& docPath)
{
    return cacheRoot + DocBaseName(docPath) + QLatin1Char('/');
}

QString PageFileName(const QString& docCacheDir, int page)
{
    return docCacheDir + QStringLiteral("%1.pbm").arg(page, 3, 10, QLatin1Char('0'));
}

QString PageTextFileName(const QString& docCacheDir, int page)
{
    return docCacheDir + QStringLiteral("%1.txt").arg(page, 3, 10, QLatin1Char('0'));
}

QString PageTextPdfName(const QString& docCacheDir, int page)
{
    return docCacheDir + QStringLiteral("%1.pdf").arg(page, 3, 10, QLatin1Char('0'));
}

int CountPages(const QString& docCacheDir, const ExistsFn& exists)
{
    int n = 1;
    while (exists(PageFileName(docCacheDir, n)))
        ++n;
    // The loop stops on the first missing number: with 001 and 002 there, n ends at 3 and 2 is
    // returned.
    return n - 1;
}

void ClearDocumentCache(const QString& docCacheDir)
{
    QFile::remove(docCacheDir + QLatin1String(kInfoFileName));
    QFile::remove(docCacheDir + QLatin1String(kOutputFileName));
    QFile::remove(docCacheDir + QLatin1String(kUnpackedFileName));
    QFile::remove(docCacheDir + QLatin1String(kUnpackedEpsFileName));
    QFile::remove(docCacheDir + QString::fromStdString(ShareProgramName(0)));
    for (int n = 1;; ++n) {
        const QString page = PageFileName(docCacheDir, n);
        if (!FileExists(page))
            break;
        QFile::remove(page);
    }
    QFile::remove(docCacheDir + QLatin1String(kTextOutputFileName));
    QDir(docCacheDir + QLatin1String(kTextScratchFolder)).removeRecursively();
    int texts = 0;
    for (int n = 1;; ++n) {
        const QString text = PageTextFileName(docCacheDir, n);
        // Removed before the check below, since a page whose text was still being written has a
        // ".part" but no ".txt".
        QFile::remove(text + QLatin1String(".part"));
        if (!FileExists(text))
            break;
        QFile::remove(text);
        texts = n;
    }
    // A text run stopped mid-way leaves the PDFs of the pages it had not read yet, from the
    // last page it wrote the text of (its PDF goes only after that).
    for (int n = std::max(texts, 1);; ++n) {
        // With texts at 3, a missing 003.pdf does not end the loop (3 > 3 is false), so 004.pdf is
        // still tried.
        const QString pdf = PageTextPdfName(docCacheDir, n);
        if (FileExists(pdf))
            QFile::remove(pdf);
        else if (n > texts)
            break;
    }
}

QString LastErrorLine(const QByteArray& output)
{
    QString fallback;
    const QList<QByteArray> lines = output.split('\n');
    // Read from the end, so the first "Error:" line met is the last one printed; it wins even over
    // a fallback already found further down.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        // Shown on the status bar: bytes that do not print are escaped, never shown as boxes.
        const QString line = PrintableText(it->trimmed(), false);
        if (line.startsWith(QLatin1String("Error:")))
            return line;
        if (fallback.isEmpty() && line.contains(QLatin1String("error"), Qt::CaseInsensitive))
            fallback = line;
    }
    return fallback;
}

QString DiskFullProblem(const QString& docCacheDir, const QByteArray& output, qint64 freeBytes)
{
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    bool said = false;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line.trimmed());
        // The interpreter may speak another language than we do.
        if (text.startsWith(QLatin1String("Last OS error:")) &&
            (text.contains(full, Qt::CaseInsensitive) ||
             text.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive)))
            said = true;
    }
    // Low space alone is enough, so this is to be asked only after a failed run. 65535 free bytes
    // count as full; 65536, or a negative unknown, do not.
    if (!said && (freeBytes < 0 || freeBytes >= kDiskFullBelow))
        return {};
    return QStringLiteral("The disk holding \u201c%1\u201d is full (%2).").arg(docCacheDir, full);
}

qint32 StampOfTime(int hours, int minutes, int seconds)
{
    // Integer division drops the odd second: 10:20:31 gives 36000 + 1200 + 30 = 37230.
    return hours * 3600 + minutes * 60 + (seconds / 2) * 2;
}

qint32 DocStamp(const QString& path)
{
    const QDateTime written = QFileInfo(path).lastModified();
    if (!written.isValid())
        return 0;
    const QTime t = written.toLocalTime().time();
    return StampOfTime(t.hour(), t.minute(), t.second());
}

void InfoList::setText(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // The LF of a CR LF pair is skipped, or one line end would become two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    text_ = out;
}

void InfoList::addLine(const QString& line)
{
    // Added as it is: a line end inside it would make lines() split it, and text not already
    // ending in CR LF would run into it.
    text_ += line.toUtf8();
    text_ += "\r\n";
}

QStringList InfoList::lines() const
{
    QStringList out = QString::fromUtf8(text_).split(QStringLiteral("\r\n"));
    // Only the empty piece after the final CR LF goes; blank lines before it are kept.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

void InfoList::save(const QString& path) const
{
    QString why;
    if (!WriteFileAtomically(path, text_, &why))
        throw Error(QStringLiteral("Cannot write the info file \u201c%1\u201d: %2").arg(path, why));
}

void InfoList::load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the info file \u201c%1\u201d: %2").arg(path, f.errorString()));
    // Through setText, so a file with bare LF ends loads too.
    setText(f.readAll());
}

InfoList RunInfo(qint32 stamp, const QStringList& pagePaths)
{
    InfoList list;
    // setText makes these LFs CR LF, and the last one lets the first page path start its own line.
    list.setText("#Kelvaro_v0.1\n" + QByteArray::number(stamp) + "\n85DPI\n");
    for (const QString& p : pagePaths)
        list.addLine(p);
    return list;
}

} // namespace kelvaro
