#include "conversion/FolderClaim.h"

#include "conversion/DocumentCache.h"
#include "conversion/PdfText.h"
#include "platform/FolderLock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace {
// Enough for any number of windows one user opens on one name.
constexpr int kMaxHolders = 64;
// A holder that empties its folder removes it; a claimer can find its folder gone between making
// and locking it, and then makes it again.
constexpr int kMaxRemade = 16;

// Everything Kelvaro itself writes into a document's folder, pages and texts past a gap too.
bool MadeByUs(const QString& name)
{
    // The text run's PDF of a page not read yet, and a page's text being written.
    static const QRegularExpression numbered(
        QStringLiteral("^([0-9]{3,}\\.(pbm|txt|pdf|txt\\.part)|(text-)?share-[0-9]+(\\.ps|-[0-9]{3,}\\.pdf)|gs-output-[0-9]+\\.txt|replay\\.pbm)$"));
    for (const char* known : {kInfoFileName, kOutputFileName, kTextOutputFileName, kUnpackedFileName, kUnpackedEpsFileName})
        if (name == QLatin1String(known))
            return true;
    return numbered.match(name).hasMatch();
}
} // namespace

FolderClaim::~FolderClaim()
{
    // Removed while still locked, so nobody can take it in between; only an emptied folder goes.
    QDir().rmdir(folder_);
    ::close(fd_); // drops the lock
}

std::unique_ptr<FolderClaim> FolderClaim::Claim(const QString& cacheRoot, const QString& docPath, QString* why)
{
    const QString primary = DocCacheDirFor(cacheRoot, docPath);
    QString folder = primary;
    int remade = 0;
    for (int n = 1; n <= kMaxHolders; ++n) {
        if (n > 1) {
            folder = primary;
            folder.insert(folder.size() - 1, QStringLiteral("~%1").arg(n));
        }
        // mkpath: the cache root itself may have been removed since start-up.
        if (!QDir().mkpath(folder)) {
            if (why)
                *why = QStringLiteral("it cannot be made");
            return nullptr;
        }
        int fd = -1, error = 0;
        switch (LockFolder(QFile::encodeName(folder).constData(), fd, error)) {
        case FolderLock::Held:
            return std::unique_ptr<FolderClaim>(new FolderClaim(folder, fd, n == 1));
        case FolderLock::Taken:
            continue;
        case FolderLock::Gone:
            if (++remade <= kMaxRemade) {
                --n; // the same name again
                continue;
            }
            error = ENOENT;
            [[fallthrough]];
        case FolderLock::Failed:
            if (why)
                *why = QString::fromUtf8(std::strerror(error));
            return nullptr;
        }
    }
    if (why)
        *why = QStringLiteral("%1 other windows hold its folders").arg(kMaxHolders);
    return nullptr;
}

int ClearUnheldFolders(const QString& cacheRoot)
{
    int removed = 0;
    const QDir root(cacheRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString folder = cacheRoot + name + QLatin1Char('/');
        int fd = -1, error = 0;
        if (LockFolder(QFile::encodeName(folder).constData(), fd, error) != FolderLock::Held)
            continue;
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (MadeByUs(file))
                QFile::remove(folder + file);
        // The interpreter's scratch files of a text run cut short: the folder is the run's own.
        QDir(folder + QLatin1String(kTextScratchFolder)).removeRecursively();
        if (QDir().rmdir(folder))
            ++removed;
        ::close(fd);
    }
    // A gzip'd document unpacked beside the folders by a program that died before its run began.
    static const QRegularExpression unpacking(QStringLiteral("^\\.unpacking-([0-9]+)\\.ps$"));
    for (const QString& name : root.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = unpacking.match(name);
        if (!m.hasMatch())
            continue;
        const pid_t pid = pid_t(m.captured(1).toLongLong());
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            QFile::remove(cacheRoot + name);
    }
    return removed;
}

} // namespace kelvaro
