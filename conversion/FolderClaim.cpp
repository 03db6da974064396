#include "conversion/FolderClaim.h"

#include "conversion/DocumentCache.h"
#include "conversion/PdfText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace {
// Enough for any number of windows one user opens on one name.
constexpr int kMaxHolders = 64;
// A holder that empties its folder removes it; a claimer can find its folder gone between making
// and locking it, and then makes it again.
constexpr int kMaxRemade = 16;

enum class Lock { Held, Taken, Gone, Failed };

// Locks the folder at path through fd. Gone: the folder was removed (or replaced) by another
// holder that emptied it before we locked it; the lock then means nothing.
Lock LockFolder(const QString& path, int& fd, int& error)
{
    const QByteArray name = QFile::encodeName(path);
    fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? Lock::Gone : Lock::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        fd = -1;
        return error == EWOULDBLOCK ? Lock::Taken : Lock::Failed;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(fd);
        fd = -1;
        return Lock::Gone;
    }
    return Lock::Held;
}

// Everything Kelvaro itself writes into a document's folder, pages and texts past a gap too.
bool MadeByUs(const QString& name)
{
    // The text run's PDF of a page not read yet, and a page's text being written.
    static const QRegularExpression numbered(QStringLiteral("^[0-9]{3,}\\.(pbm|txt|pdf|txt\\.part)$"));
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
        switch (LockFolder(folder, fd, error)) {
        case Lock::Held:
            return std::unique_ptr<FolderClaim>(new FolderClaim(folder, fd, n == 1));
        case Lock::Taken:
            continue;
        case Lock::Gone:
            if (++remade <= kMaxRemade) {
                --n; // the same name again
                continue;
            }
            error = ENOENT;
            [[fallthrough]];
        case Lock::Failed:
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
        if (LockFolder(folder, fd, error) != Lock::Held)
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
