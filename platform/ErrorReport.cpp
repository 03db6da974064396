#include "platform/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

namespace kelvaro {
namespace {
Reporter& CurrentReporter()
{
    static Reporter reporter;
    return reporter;
}
} // namespace

void SetReporter(Reporter reporter)
{
    CurrentReporter() = std::move(reporter);
}

static void Report(ReportKind kind, const QString& text)
{
    if (const Reporter& r = CurrentReporter()) {
        r(kind, text);
        return;
    }
    QWidget* parent = QApplication::activeWindow();
    if (kind == ReportKind::Error)
        QMessageBox::critical(parent, QString::fromUtf8(kAppTitle), text);
    else
        QMessageBox::information(parent, QString::fromUtf8(kAppTitle), text);
}

void ReportError(const QString& text)
{
    Report(ReportKind::Error, text);
}

void ShowMessage(const QString& text)
{
    Report(ReportKind::Message, text);
}

void Guarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
    }
}

} // namespace kelvaro
