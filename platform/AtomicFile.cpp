/*
 * Replaces a file in one step: the new bytes go to a temporary file in the target's folder, are
 * synced, and a rename then puts them under the real name. Callers open, write as often as needed
 * and commit; a failure in any of these removes the temporary file, and the first error is kept.
 * The last two functions tell beforehand whether a write is likely to fit, one by the reported
 * free space, the other by a trial run.
 */
#include "platform/AtomicFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvaro {

namespace {
QString Words(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // A bare name lies in the current folder.
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}
} // namespace

AtomicFile::AtomicFile(const QString& path) : path_(path) {}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::fail(int err)
{
    // The first error stays, since later calls on the closed file would only report EBADF.
    if (error_.isEmpty())
        error_ = Words(err);
    discard();
    return false;
}

bool AtomicFile::open()
{
    if (fd_ >= 0 || !error_.isEmpty())
        return error_.isEmpty();
    const QByteArray target = QFile::encodeName(path_);
    struct stat old {};
    const bool replacing = ::stat(target.constData(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        return fail(EISDIR);
    // A name of fixed length, so a long target name cannot make it too long.
    const QByteArray folder = FolderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The same folder as the target, because a rename cannot cross filesystems.
        const QByteArray name = folder + "/.kelvaro-" +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errno);
        }
        fd_ = fd;
        temp_ = name;
        // The umask may have cut the mode given to open, so the old file's permissions are set
        // here: 0600 stays 0600.
        if (replacing && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 07777) != 0)
            return fail(errno);
        return true;
    }
    return fail(EEXIST);
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (fd_ < 0)
        return fail(EBADF);
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // Counted as an error, or the loop might never end.
        if (n == 0)
            return fail(EIO);
        p += n;
        left -= n;
    }
    return true;
}

bool AtomicFile::sync()
{
    if (fd_ < 0)
        return fail(EBADF);
    // Filesystems that keep blocks back until later (network, thin) tell of a full disk here.
    if (::fdatasync(fd_) != 0 && errno != EINVAL)
        return fail(errno);
    return true;
}

bool AtomicFile::commit()
{
    if (!sync())
        return false;
    const int fd = fd_;
    // Cleared before the close, so that discard() after a failure does not close the same number
    // twice.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno);
    if (::rename(temp_.constData(), QFile::encodeName(path_).constData()) != 0)
        return fail(errno);
    // The temporary name is gone after the rename, so discard() must not unlink it.
    temp_.clear();
    // The rename itself reaches the disk with the folder; a failure here leaves the new file
    // in place all the same, so it is no failure of the write.
    const int dir = ::open(FolderOf(QFile::encodeName(path_)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.isEmpty()) {
        ::unlink(temp_.constData());
        temp_.clear();
    }
}

bool WriteFileAtomically(const QString& path, QByteArrayView bytes, QString* error)
{
    AtomicFile f(path);
    const bool ok = f.open() && f.write(bytes) && f.commit();
    if (!ok && error)
        *error = f.errorString();
    return ok;
}

qint64 FreeBytes(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // f_bfree also counts the blocks reserved for root; other users can fill only f_bavail.
    const fsblkcnt_t blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    return qint64(blocks) * qint64(st.f_frsize);
}

QString WriteProblem(const QString& path, qint64 bytes)
{
    AtomicFile f(path);
    if (!f.open())
        return f.errorString();
    const QByteArray block(64 * 1024, '\n');
    // The last block is cut to what is left: 100000 bytes go out as 65536 and 34464.
    for (qint64 left = bytes; left > 0; left -= block.size())
        if (!f.write(QByteArrayView(block).first(qMin<qint64>(left, block.size()))))
            return f.errorString();
    // The sync is what tells a filesystem that keeps blocks back; the trial is never committed.
    return f.sync() ? QString() : f.errorString();
}

} // namespace kelvaro
