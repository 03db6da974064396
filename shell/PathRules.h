// Rules on names that need no window: path parts, the extension rule, the missing-files text.
#pragma once

#include "platform/FileNames.h"

#include <QString>

namespace kelvaro {

enum class OpenKind { Page, Document, Ignored };
// Case-sensitive on purpose: only ".pbm", ".PBM", ".ps" and ".PS" open anything.
OpenKind OpenKindOf(const QString& path);

// "2個のファイルがねえっす" for n = 2.
QString MissingFilesMessage(int count);

// Where page files are kept: "KLV_PBMS/" beside the program (exeDir ends with "/"), made if
// need be; when that cannot be a folder we can write in, "KLV_PBMS/" in the user's cache folder
// (the temp folder when none is known), made with its parents. Ends with "/".
QString ChooseCacheRoot(const QString& exeDir, const QString& userCacheDir);

} // namespace kelvaro
