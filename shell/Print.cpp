// Ctrl+P and PRINT: the desktop's print dialog, then the document itself to CUPS.
#include "conversion/CupsPrint.h"
#include "conversion/PrintJob.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "shell/Documents.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "shell/PrintDialog.h"

#include <QDialog>
#include <QLibrary>

namespace kelvaro {

namespace {
struct DialogCalls {
    NewPrintDialog make = nullptr;
    PreparePrintDialog prepare = nullptr;
    ReadPrintChoice read = nullptr;
    QString problem;
};

// Loaded once, from where the window's library is; never through a search path.
const DialogCalls& Dialogs(const QString& exeDir)
{
    static const DialogCalls calls = [&] {
        DialogCalls c;
        const QString name = QLatin1String(kPrintLibraryName);
        QLibrary lib;
        for (const QString& place :
             {exeDir + name, exeDir + QStringLiteral(KELVARO_WINDOW_LIBRARY_FROM_BIN "/") + name}) {
            lib.setFileName(place);
            if (lib.load())
                break;
        }
        c.make = reinterpret_cast<NewPrintDialog>(lib.resolve("kelvaro_new_print_dialog"));
        c.prepare = reinterpret_cast<PreparePrintDialog>(lib.resolve("kelvaro_prepare_print_dialog"));
        c.read = reinterpret_cast<ReadPrintChoice>(lib.resolve("kelvaro_print_choice"));
        if (!c.make || !c.prepare || !c.read)
            c.problem = QStringLiteral("the print dialog cannot be loaded (%1).").arg(lib.errorString());
        return c;
    }();
    return calls;
}
} // namespace

bool TForm1::LoosePageFileShown() const
{
    return docs_->loosePage && !lastOpened_.isEmpty() && OpenKindOf(lastOpened_) == OpenKind::Page;
}

void TForm1::PrintDocument()
{
    // A page file opened over the document, or by itself, prints while it is on show; the
    // document when one of its pages is.
    const bool pageFile = LoosePageFileShown();
    if (!pageFile && S.DocPath.isEmpty()) {
        setStatus(QStringLiteral("Open a document to print it."));
        return;
    }
    const QString name = ExtractFileName(pageFile ? lastOpened_ : S.DocPath);
    const PrinterList printers = ListPrinters();
    if (!printers.problem.isEmpty() || printers.names.isEmpty()) {
        setStatus(NotPrintedText(name, printers.problem.isEmpty()
                                           ? QStringLiteral("no printer is set up (add one in the desktop's printer "
                                                            "settings, or with lpadmin).")
                                           : printers.problem));
        return;
    }
    const DialogCalls& calls = Dialogs(S.ExeDir);
    if (!calls.problem.isEmpty()) {
        setStatus(NotPrintedText(name, calls.problem));
        return;
    }
    if (!printDialog_) {
        QDialog* box = calls.make(this);
        box->setObjectName(QStringLiteral("PrintDialog"));
        connect(box, &QDialog::accepted, this, [this, box, read = calls.read] {
            Guarded([&] {
                const bool page = LoosePageFileShown();
                PrintSource source;
                source.pageFile = page;
                source.name = ExtractFileName(page ? lastOpened_ : S.DocPath);
                if (page) {
                    source.file = lastOpened_;
                } else {
                    source.kind = OpenRuleOf(S.DocPath).doc;
                    // The unpacked copy of a gzip'd document, made again if the folder was cleared.
                    source.file = InterpreterInputPath(S.DocPath, S.DocCacheDir);
                    if (!FileExists(source.file))
                        source.file = InterpreterInput();
                    source.currentPage = S.CurrentPage;
                    source.pageCount = S.ConversionPending ? 0 : S.PageCount;
                }
                PrintChoice choice;
                QString printer;
                read(box, &choice, &printer);
                QString problem;
                const std::optional<PrintJob> job = PlanPrint(source, choice, &problem);
                if (!job) {
                    setStatus(problem);
                    return;
                }
                const CupsAnswer answer = SendToCups(*job, printer);
                setStatus(answer.error.isEmpty() ? SentText(*job, printer, answer.job)
                                                 : NotPrintedText(source.name, answer.error));
            });
        });
        // Without a window manager nobody else gives the window its focus back.
        connect(box, &QDialog::finished, this, [this] { activateWindow(); });
        printDialog_ = box;
    }
    const int pages = pageFile || OpenRuleOf(S.DocPath).doc == DocKind::Eps
                          ? 1
                          : (S.ConversionPending ? std::max(S.CurrentPage, 9999) : std::max(1, S.PageCount));
    calls.prepare(printDialog_, pages, name);
    // open(), not exec(): no loop of its own, so the run and the tick go on while it asks.
    printDialog_->open();
}

} // namespace kelvaro
