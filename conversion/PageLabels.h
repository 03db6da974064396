// The document's own names for its pages, from its "%%Page: label ordinal" comments: front
// matter in roman numerals, appendices "A-1", and so on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace kelvaro {

// The label of each page in the order the pages come: the first "%%Page:" comment names page 1.
// A (parenthesised) label is taken without its parentheses, its escapes read; a label of "?"
// (unknown) is empty. Comments inside binary or data sections and inside documents embedded
// with %%BeginDocument are not the document's own pages and are passed over. Empty when there
// are no such comments. Read a block at a time, whatever the document's size.
QStringList PageLabelsFromComments(QIODevice& document);
QStringList PageLabelsFromComments(const QByteArray& document);

// The same for a file on disk; empty for a gzip'd file or a PDF (their bytes hold no such
// comments) or a file that cannot be read.
QStringList DocumentPageLabels(const QString& path);

// Whether any label says something its page number does not: only then are labels shown.
bool LabelsDiffer(const QStringList& labels);

// The label of page n (from 1) where it differs from n; else empty.
QString DifferingLabel(const QStringList& labels, int page);

// The page a typed label names: the first whose label is the text exactly, else the first that
// matches ignoring case; 0 when none does.
int PageOfLabel(const QStringList& labels, const QString& typed);

} // namespace kelvaro
