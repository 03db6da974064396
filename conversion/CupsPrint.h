// Printing through CUPS. libcups is loaded at the first print, never at start-up: it brings
// Kerberos, TLS and DNS-SD libraries that the first page on screen must not wait for.
#pragma once

#include "conversion/PrintJob.h"

#include <QString>
#include <QStringList>

namespace kelvaro {

struct PrinterList {
    QStringList names;
    QString problem; // why none could be listed: CUPS does not answer, or libcups is missing
};
// The print queues CUPS offers (CUPS_SERVER or the client configuration says which CUPS).
PrinterList ListPrinters();

struct CupsAnswer {
    int job = 0;   // the job's number once CUPS took it
    QString error; // else what CUPS said
};
CupsAnswer SendToCups(const PrintJob& job, const QString& printer);

} // namespace kelvaro
