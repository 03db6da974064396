/*
 * Puts Qt's print dialog behind three C functions that the caller looks up by name. A dialog is
 * made once, prepared before each showing and read after it is accepted, and all three steps work
 * on the one QPrinter inside it. The casts to PrinterBox are not checked, so the dialog passed in
 * must come from kelvaro_new_print_dialog.
 */
#include "shell/PrintDialog.h"

#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>

using namespace kelvaro;

namespace {
// The printer the dialog fills in lives as long as the dialog.
struct PrinterHolder {
    QPrinter device;
};
// Bases are built in the order listed, so device exists before QPrintDialog gets its address and
// outlives it. An ordinary member would be built too late.
class PrinterBox : private PrinterHolder, public QPrintDialog {
public:
    explicit PrinterBox(QWidget* parent) : QPrintDialog(&device, parent) {}
    QPrinter& chosen() { return device; }
};

// Where Qt's print engine keeps what the dialog set for CUPS: key, value, key, value...
constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
} // namespace

extern "C" Q_DECL_EXPORT QDialog* kelvaro_new_print_dialog(QWidget* parent)
{
    auto* box = new PrinterBox(parent);
    // Printing to a file would print nothing of ours: the document goes to CUPS as it is.
    box->setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCurrentPage |
                    QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize);
    return box;
}

extern "C" Q_DECL_EXPORT void kelvaro_prepare_print_dialog(QDialog* dialog, int pages, const QString& docName)
{
    auto* box = static_cast<PrinterBox*>(dialog);
    box->setMinMax(1, pages);
    // The dialog is used again for later prints, so the page range of the previous one is cleared
    // here.
    box->chosen().setPrintRange(QPrinter::AllPages);
    box->chosen().setFromTo(0, 0);
    box->chosen().setDocName(docName);
}

extern "C" Q_DECL_EXPORT void kelvaro_print_choice(QDialog* dialog, PrintChoice* choice, QString* printerName)
{
    QPrinter& printer = static_cast<PrinterBox*>(dialog)->chosen();
    *printerName = printer.printerName();
    switch (printer.printRange()) {
    case QPrinter::CurrentPage:
        choice->range = PrintChoice::Current;
        break;
    case QPrinter::PageRange:
        // from and to are set only in this case; otherwise they keep the caller's values.
        choice->range = PrintChoice::Pages;
        choice->from = printer.fromPage();
        choice->to = printer.toPage();
        break;
    default:
        choice->range = PrintChoice::All;
        break;
    }
    choice->copies = printer.copyCount();
    choice->collate = printer.collateCopies();
    const QStringList cups = printer.printEngine()->property(kCupsOptions).toStringList();
    // Steps over pairs: "a", "1", "b", "" adds only a=1. A last key without a value is not read.
    for (qsizetype i = 0; i + 1 < cups.size(); i += 2)
        if (!cups[i + 1].isEmpty())
            choice->dialogOptions.emplaceBack(cups[i].toUtf8(), cups[i + 1].toUtf8());
    // Duplex and colour are read from the printer's own properties and put into CUPS option names;
    // one-sided and automatic duplex add nothing.
    if (printer.duplex() == QPrinter::DuplexLongSide)
        choice->dialogOptions.emplaceBack("sides", "two-sided-long-edge");
    else if (printer.duplex() == QPrinter::DuplexShortSide)
        choice->dialogOptions.emplaceBack("sides", "two-sided-short-edge");
    if (printer.colorMode() == QPrinter::GrayScale)
        choice->dialogOptions.emplaceBack("print-color-mode", "monochrome");
}
