// What Kelvaro sends to a printer for the choices of the print dialog: the document itself at
// full resolution (not its reduced screen pages), its format, and the CUPS options that pick
// the pages and copies; and what the status bar says of it.
#pragma once

#include "conversion/Interpreter.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace kelvaro {

using PrintOptions = QList<QPair<QByteArray, QByteArray>>;

// What is on show.
struct PrintSource {
    QString name;          // the file name the user knows ("x.ps.gz")
    QString file;          // what is read: the document, its unpacked copy, or the page file
    bool pageFile = false; // a raw PBM page opened by itself: printed as a picture
    DocKind kind = DocKind::PostScript;
    int currentPage = 1;   // the page on show, as the document numbers it
    int pageCount = 0;     // the pages of the finished run; 0 while it goes on
};

// What the user chose in the print dialog.
struct PrintChoice {
    enum Range { All, Current, Pages };
    Range range = All;
    int from = 0; // Pages: the first and last page, from 1
    int to = 0;
    int copies = 1;
    bool collate = true;
    // What the dialog set for CUPS itself (number-up, page-set, its own page-ranges, ...),
    // passed on as it is.
    PrintOptions dialogOptions;
};

struct PrintJob {
    QString file;
    QByteArray format; // MIME type, as CUPS names it
    QString title;     // the job's name in the queue
    PrintOptions options;
    QString pages;     // "3–5", "3", or empty for every page
};

// The job for source and choice; nullopt and *problem set when there is nothing to print, such
// as a range past the end of a finished document.
std::optional<PrintJob> PlanPrint(const PrintSource& source, const PrintChoice& choice, QString* problem);

// For the status bar once CUPS took the job.
QString SentText(const PrintJob& job, const QString& printer, int jobId);
// When the job went nowhere: name is the document's file name, reason what went wrong.
QString NotPrintedText(const QString& name, const QString& reason);

} // namespace kelvaro
