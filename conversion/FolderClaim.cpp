#include "conversion/FolderClaim.h"

#include "conversion/DocumentCache.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelvaro {

namespace {
// Enough for any number of windows one user opens on one name.
constexpr int kMaxHolders = 64;
}

FolderClaim::~FolderClaim()
{
    ::close(fd_); // drops the lock
    // A sibling folder is ours alone; once emptied it is not left behind.
    if (!primary_)
        QDir().rmdir(folder_);
}

std::unique_ptr<FolderClaim> FolderClaim::Claim(const QString& cacheRoot, const QString& docPath, QString* why)
{
    const QString primary = DocCacheDirFor(cacheRoot, docPath);
    QString folder = primary;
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
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (why)
                *why = QString::fromUtf8(std::strerror(errno));
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return std::unique_ptr<FolderClaim>(new FolderClaim(folder, fd, n == 1));
        const int e = errno;
        ::close(fd);
        if (e != EWOULDBLOCK) {
            if (why)
                *why = QString::fromUtf8(std::strerror(e));
            return nullptr;
        }
    }
    if (why)
        *why = QStringLiteral("%1 other windows hold its folders").arg(kMaxHolders);
    return nullptr;
}

} // namespace kelvaro
