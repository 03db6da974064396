// Rules on names that need no window: path parts, the extension rule, the missing-files text.
#pragma once

#include "conversion/Interpreter.h"

#include <QString>

namespace kelvaro {

// The text after the last "/", the whole text when there is none.
QString ExtractFileName(const QString& path);
// The text up to and including the last "/", empty when there is none.
QString ExtractFilePath(const QString& path);
// From the last "." to the end when that "." stands after the last "/"; else empty.
QString FileExtension(const QString& path);

enum class OpenKind { Page, Document, Ignored };
// How a name opens. Case-sensitive on purpose: each part of the extension is all lower or all
// upper case. ".pbm" ".PBM" a page; ".ps" ".PS" PostScript; ".eps" ".EPS" an EPS figure;
// ".pdf" ".PDF" PDF; ".ps.gz" ".eps.gz" (either part in either case: ".PS.gz", ".eps.GZ")
// gzip'd PostScript or EPS. Anything else is passed over.
struct OpenRule {
    OpenKind kind = OpenKind::Ignored;
    DocKind doc = DocKind::PostScript; // for a document: what the interpreter reads
    bool gzip = false;                 // for a document: unpacked before the interpreter runs
    // The length of the extension the rule matched (".ps.gz": 6); 0 when passed over.
    int extensionLength = 0;
};
OpenRule OpenRuleOf(const QString& path);
OpenKind OpenKindOf(const QString& path);

// True for an existing regular file (or a link to one), never for a folder.
bool FileExists(const QString& path);

// "2個のファイルがねえっす" for n = 2.
QString MissingFilesMessage(int count);

// Where page files are kept: "KLV_PBMS/" beside the program (exeDir ends with "/"), made if
// need be; when that cannot be a folder we can write in, "KLV_PBMS/" in the user's cache folder
// (the temp folder when none is known), made with its parents. Ends with "/".
QString ChooseCacheRoot(const QString& exeDir, const QString& userCacheDir);

} // namespace kelvaro
