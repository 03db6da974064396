// What the interpreter is given: one argument a list item, never a line parsed again.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvaro {

// What the interpreter reads. A gzip'd document is unpacked first and then is one of these.
enum class DocKind { PostScript, Eps, Pdf };

// How a document's name is read. Case-sensitive on purpose: each part of the extension is all
// lower or all upper case. ".ps" ".PS" PostScript; ".eps" ".EPS" an EPS figure; ".pdf" ".PDF"
// PDF; ".ps.gz" ".eps.gz" (either part in either case: ".PS.gz", ".eps.GZ") gzip'd PostScript
// or EPS. Anything else is no document.
struct DocumentName {
    bool document = false;
    DocKind kind = DocKind::PostScript; // what the interpreter reads
    bool gzip = false;                  // unpacked before the interpreter runs
    // The length of the extension matched (".ps.gz": 6); 0 for no document.
    int extensionLength = 0;
};
DocumentName DocumentNameOf(const QString& path);
// The kind the name gives; PostScript for a name that is no document.
DocKind DocKindOfName(const QString& path);

// The arguments after the program: switches, resolution (twice dpi), output template, for an
// EPS figure -dEPSCrop (the page cut to its bounding box), -dSAFER, document. The document is
// always the last argument and -dSAFER the one before it.
QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath, DocKind kind);
// The same with the kind the document's name gives.
QStringList InterpreterArguments(int dpi, const QString& docCacheDir, const QString& docPath);

// The text run's boxes come in tenths of a point.
inline constexpr int kTextResolution = 720;

// The text run's own program, beside the launcher or in lib/kelvaro/ once installed.
inline const char* const kTextProgramName = "kelvaro-text";

// The interpreter's arguments in the text run: the PDF device writing one file a page
// ("001.pdf", ...) into the folder, where the text program reads each page's words with their
// real boxes; the same -dEPSCrop for an EPS name, -dSAFER and document argument.
QStringList TextArguments(const QString& docCacheDir, const QString& docPath);

// The text program's arguments: the folder, the interpreter (a path), then TextArguments.
// pagesIndependent: the page run has found that no page of the document depends on another.
// held: the program makes ready and waits for a byte on its standard input to start its
// interpreters.
QStringList TextRunArguments(const QString& interpreter, const QString& docCacheDir, const QString& docPath,
                             bool pagesIndependent = false, bool held = false);

// The output template: "%" in the folder doubled, then "%03d" and the extension (".pbm").
QString OutputTemplate(const QString& docCacheDir, const QString& extension = QStringLiteral(".pbm"));

// A relative document name that begins with "-", "@" or "%" gets "./" so it is never a switch,
// an argument file or a device.
QString DocumentArgument(const QString& docPath);

} // namespace kelvaro
