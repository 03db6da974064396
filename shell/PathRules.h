// Rules on names that need no window: path parts, the extension rule, the missing-files text.
#pragma once

#include "conversion/Interpreter.h"
#include "platform/FileNames.h"

#include <QString>
#include <QStringList>

namespace kelvaro {

enum class OpenKind { Page, Document, Ignored };
// How a name opens: ".pbm" ".PBM" a page; a document by DocumentNameOf; anything else is
// passed over. Case-sensitive on purpose (".Ps" and ".Pbm" are passed over).
struct OpenRule {
    OpenKind kind = OpenKind::Ignored;
    DocKind doc = DocKind::PostScript; // for a document: what the interpreter reads
    bool gzip = false;                 // for a document: unpacked before the interpreter runs
};
OpenRule OpenRuleOf(const QString& path);
OpenKind OpenKindOf(const QString& path);

// What the interpreter reads for a document: the document itself, or for a gzip'd one its copy
// unpacked into the document's cache folder.
QString InterpreterInputPath(const QString& docPath, const QString& docCacheDir);

// "2個のファイルがねえっす" for n = 2.
QString MissingFilesMessage(int count);

// For the status bar: which existing files a batch passed over because of their extension,
// and why; empty when none was. Names are shown without their folder, made printable, and
// after the fifth only counted.
QString PassedOverMessage(const QStringList& passedOver);

// Where page files are kept: "KLV_PBMS/" beside the program (exeDir ends with "/"), made if
// need be; when that cannot be a folder we can write in, "KLV_PBMS/" in the user's cache folder
// (the temp folder when none is known), made with its parents. Ends with "/".
QString ChooseCacheRoot(const QString& exeDir, const QString& userCacheDir);

} // namespace kelvaro
