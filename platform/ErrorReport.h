// One place where errors and messages reach the user. Tests swap the boxes for a recorder.
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

namespace kelvaro {

inline const char* const kAppTitle = "Kelvaro v0.3";

// An error a handler raises; it ends the handler and is shown in the error box.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

enum class ReportKind { Error, Message };
using Reporter = std::function<void(ReportKind, const QString&)>;

// nullptr puts back the default: QMessageBox::critical / ::information with the title.
void SetReporter(Reporter reporter);
void ReportError(const QString& text);
void ShowMessage(const QString& text);
// A message with a long text under it, shown whole in a scrollable read-only field. A
// reporter hears it as one message: intro, a blank line, text.
void ShowLongText(const QString& intro, const QString& text);

// Runs fn; an exception that leaves it goes to the error box, and the program goes on.
void Guarded(const std::function<void()>& fn);

} // namespace kelvaro
