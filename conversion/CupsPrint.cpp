/*
 * Lists print queues and submits files through a libcups that is loaded at run time. Both public
 * functions first ask for the shared table of resolved calls and return its problem text if the
 * library or one of the calls is missing. Otherwise they call through the table, free what CUPS
 * allocated, and turn a failure into readable text.
 */
#include "conversion/CupsPrint.h"

#include <QLibrary>

#include <cups/cups.h>

namespace kelvaro {

namespace {
// The few calls we make, looked up once.
struct Cups {
    // The types come from the CUPS header, so the compiler checks each call although nothing links
    // to the library.
    decltype(&cupsGetDests2) getDests = nullptr;
    decltype(&cupsFreeDests) freeDests = nullptr;
    decltype(&cupsLastError) lastError = nullptr;
    decltype(&cupsLastErrorString) lastErrorString = nullptr;
    decltype(&cupsAddOption) addOption = nullptr;
    decltype(&cupsFreeOptions) freeOptions = nullptr;
    decltype(&cupsPrintFile2) printFile = nullptr;
    QString problem;
};

const Cups& Library()
{
    // Filled once, on the first call. A failed load is remembered too, so it is not tried again
    // until the program restarts.
    static const Cups cups = [] {
        Cups c;
        // The QLibrary object goes at the end of the lambda, but Qt leaves the library loaded, so
        // the resolved pointers stay valid.
        QLibrary lib(QStringLiteral("cups"), 2);
        if (!lib.load()) {
            c.problem = QStringLiteral("the CUPS library cannot be loaded (%1).").arg(lib.errorString());
            return c;
        }
        c.getDests = reinterpret_cast<decltype(c.getDests)>(lib.resolve("cupsGetDests2"));
        c.freeDests = reinterpret_cast<decltype(c.freeDests)>(lib.resolve("cupsFreeDests"));
        c.lastError = reinterpret_cast<decltype(c.lastError)>(lib.resolve("cupsLastError"));
        c.lastErrorString = reinterpret_cast<decltype(c.lastErrorString)>(lib.resolve("cupsLastErrorString"));
        c.addOption = reinterpret_cast<decltype(c.addOption)>(lib.resolve("cupsAddOption"));
        c.freeOptions = reinterpret_cast<decltype(c.freeOptions)>(lib.resolve("cupsFreeOptions"));
        c.printFile = reinterpret_cast<decltype(c.printFile)>(lib.resolve("cupsPrintFile2"));
        // One missing call rules out the whole table, so callers test only problem and never a
        // single pointer.
        if (!c.getDests || !c.freeDests || !c.lastError || !c.lastErrorString || !c.addOption || !c.freeOptions ||
            !c.printFile)
            c.problem = QStringLiteral("the CUPS library lacks a call we need.");
        return c;
    }();
    return cups;
}

QString LastError(const Cups& c)
{
    const char* text = c.lastErrorString();
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("CUPS gave no reason.");
}
} // namespace

PrinterList ListPrinters()
{
    const Cups& c = Library();
    if (!c.problem.isEmpty())
        return {{}, c.problem};
    cups_dest_t* dests = nullptr;
    const int count = c.getDests(CUPS_HTTP_DEFAULT, &dests);
    PrinterList list;
    // An instance is a saved set of options for a queue that is listed anyway, so only entries
    // without one are taken and no queue name appears twice.
    for (int i = 0; i < count; ++i)
        if (!dests[i].instance)
            list.names.append(QString::fromUtf8(dests[i].name));
    c.freeDests(count, dests);
    // No queue is no error; a server that cannot be reached is.
    if (count == 0 && c.lastError() > IPP_STATUS_OK_EVENTS_COMPLETE && c.lastError() != IPP_STATUS_ERROR_NOT_FOUND)
        list.problem = QStringLiteral("the print service (CUPS) does not answer: %1").arg(LastError(c));
    return list;
}

CupsAnswer SendToCups(const PrintJob& job, const QString& printer)
{
    const Cups& c = Library();
    if (!c.problem.isEmpty())
        return {0, c.problem};
    cups_option_t* options = nullptr;
    // The count starts at 0 with a null array, which CUPS allocates. Each later call takes the
    // count so far and returns the new one; a repeated name replaces the earlier value, so a job
    // option can override the format.
    int count = c.addOption("document-format", job.format.constData(), 0, &options);
    for (const auto& [key, value] : job.options)
        count = c.addOption(key.constData(), value.constData(), count, &options);
    // The converted strings are temporaries that live until this whole call returns, which is as
    // long as CUPS needs them.
    const int id = c.printFile(CUPS_HTTP_DEFAULT, printer.toUtf8().constData(), job.file.toLocal8Bit().constData(),
                               job.title.toUtf8().constData(), count, options);
    c.freeOptions(count, options);
    // CUPS answers 0 when it did not take the job, so a job number of 0 in the answer always comes
    // with an error text.
    if (id <= 0)
        return {0, LastError(c)};
    return {id, {}};
}

} // namespace kelvaro
