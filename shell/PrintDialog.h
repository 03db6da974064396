// The print dialog lives in a library of its own, loaded at the first Ctrl+P, so that Qt's print
// support is loaded then and never at start-up. It holds Qt's dialog and nothing of ours.
#pragma once

#include "conversion/PrintJob.h"

class QDialog;
class QString;
class QWidget;

namespace kelvaro {

// Beside the launcher in a build, in lib/kelvaro/ once installed, as the window's library.
inline constexpr char kPrintLibraryName[] = "libkelvaro_print.so";

// What it offers, by these names (extern "C").
// "kelvaro_new_print_dialog": the desktop's print dialog, child of parent.
using NewPrintDialog = QDialog* (*)(QWidget* parent);
// "kelvaro_prepare_print_dialog": pages 1 to `pages` to choose from, every page chosen.
using PreparePrintDialog = void (*)(QDialog* dialog, int pages, const QString& docName);
// "kelvaro_print_choice": what the user chose, once the dialog was accepted.
using ReadPrintChoice = void (*)(QDialog* dialog, PrintChoice* choice, QString* printer);

} // namespace kelvaro
