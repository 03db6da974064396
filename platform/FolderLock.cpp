/*
 * Opens the folder, locks it without waiting, then checks that the path still names what was
 * locked. After Held the caller owns fd and must keep it open to keep the lock.
 */
#include "platform/FolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

FolderLock LockFolder(const char* path, int& fd, int& error)
{
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? FolderLock::Gone : FolderLock::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        fd = -1;
        return error == EWOULDBLOCK ? FolderLock::Taken : FolderLock::Failed;
    }
    // The lock follows the inode, not the name: the folder may have been removed or replaced
    // between open() and flock().
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path, &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(fd);
        fd = -1;
        return FolderLock::Gone;
    }
    return FolderLock::Held;
}

} // namespace kelvaro
