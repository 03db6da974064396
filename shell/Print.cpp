// Ctrl+P and PRINT: the desktop's print dialog, then the document itself to CUPS.
#include "conversion/CupsPrint.h"
#include "conversion/PrintJob.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "shell/Main.h"
#include "shell/PathRules.h"

#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>

namespace kelvaro {

namespace {
// The printer the dialog fills in lives as long as the dialog.
struct PrinterHolder {
    QPrinter device;
};
class PrinterBox : private PrinterHolder, public QPrintDialog {
public:
    explicit PrinterBox(QWidget* parent) : QPrintDialog(&device, parent) {}
    QPrinter& chosen() { return device; }
};

// Where Qt's print engine keeps what the dialog set for CUPS: key, value, key, value...
constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

PrintChoice ChoiceOf(QPrinter& printer)
{
    PrintChoice choice;
    switch (printer.printRange()) {
    case QPrinter::CurrentPage:
        choice.range = PrintChoice::Current;
        break;
    case QPrinter::PageRange:
        choice.range = PrintChoice::Pages;
        choice.from = printer.fromPage();
        choice.to = printer.toPage();
        break;
    default:
        choice.range = PrintChoice::All;
        break;
    }
    choice.copies = printer.copyCount();
    choice.collate = printer.collateCopies();
    const QStringList cups = printer.printEngine()->property(kCupsOptions).toStringList();
    for (qsizetype i = 0; i + 1 < cups.size(); i += 2)
        if (!cups[i + 1].isEmpty())
            choice.dialogOptions.emplaceBack(cups[i].toUtf8(), cups[i + 1].toUtf8());
    if (printer.duplex() == QPrinter::DuplexLongSide)
        choice.dialogOptions.emplaceBack("sides", "two-sided-long-edge");
    else if (printer.duplex() == QPrinter::DuplexShortSide)
        choice.dialogOptions.emplaceBack("sides", "two-sided-short-edge");
    if (printer.colorMode() == QPrinter::GrayScale)
        choice.dialogOptions.emplaceBack("print-color-mode", "monochrome");
    return choice;
}
} // namespace

void TForm1::PrintDocument()
{
    // What was opened last is on show: a page file by itself, or the document.
    const bool pageFile = !lastOpened_.isEmpty() && OpenKindOf(lastOpened_) == OpenKind::Page;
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
    if (!printDialog_) {
        auto* box = new PrinterBox(this);
        box->setObjectName(QStringLiteral("PrintDialog"));
        // Printing to a file would print nothing of ours: the document goes to CUPS as it is.
        box->setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCurrentPage |
                        QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize);
        connect(box, &QDialog::accepted, this, [this, box] {
            Guarded([&] {
                const bool page = !lastOpened_.isEmpty() && OpenKindOf(lastOpened_) == OpenKind::Page;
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
                QString problem;
                const std::optional<PrintJob> job = PlanPrint(source, ChoiceOf(box->chosen()), &problem);
                if (!job) {
                    setStatus(problem);
                    return;
                }
                const QString printer = box->chosen().printerName();
                const CupsAnswer answer = SendToCups(*job, printer);
                setStatus(answer.error.isEmpty() ? SentText(*job, printer, answer.job)
                                                 : NotPrintedText(source.name, answer.error));
            });
        });
        // Without a window manager nobody else gives the window its focus back.
        connect(box, &QDialog::finished, this, [this] { activateWindow(); });
        printDialog_ = box;
    }
    auto* box = static_cast<PrinterBox*>(printDialog_);
    const int pages = pageFile || OpenRuleOf(S.DocPath).doc == DocKind::Eps
                          ? 1
                          : (S.ConversionPending ? std::max(S.CurrentPage, 9999) : std::max(1, S.PageCount));
    box->setMinMax(1, pages);
    box->chosen().setPrintRange(QPrinter::AllPages);
    box->chosen().setFromTo(0, 0);
    box->chosen().setDocName(name);
    // open(), not exec(): no loop of its own, so the run and the tick go on while it asks.
    box->open();
}

} // namespace kelvaro
