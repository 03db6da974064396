// The advisory lock that holds a cache folder for one window. Needs no Qt: the launcher takes it
// before any of Qt is loaded.
#pragma once

namespace kelvaro {

enum class FolderLock { Held, Taken, Gone, Failed };

// Locks the folder at path through fd, opened for it (and closed again unless Held). Taken:
// another holder has it. Gone: the folder was removed (or replaced) by another holder that
// emptied it before we locked it; the lock then means nothing. error: errno's value, when not Held.
FolderLock LockFolder(const char* path, int& fd, int& error);

} // namespace kelvaro
