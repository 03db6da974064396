/*
 * Report() hands a text to the installed reporter if there is one; otherwise it opens a modal box
 * over the active window and returns once that is closed. ShowLongText() makes the same choice
 * itself, because its box needs a scrolling field. Guarded() sends what it catches through
 * ReportError(), so a recorder hears exceptions too.
 */
#include "platform/ErrorReport.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace kelvaro {
namespace {
Reporter& CurrentReporter()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    // It starts empty, which selects the boxes.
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

void ShowLongText(const QString& intro, const QString& text)
{
    if (const Reporter& r = CurrentReporter()) {
        r(ReportKind::Message, intro + QStringLiteral("\n\n") + text);
        return;
    }
    // The widgets made with new below are children of this box and are deleted with it when the
    // function returns.
    QDialog box(QApplication::activeWindow());
    box.setObjectName(QStringLiteral("LongTextBox"));
    box.setWindowTitle(QString::fromUtf8(kAppTitle));
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel(intro, &box);
    // Otherwise QLabel would guess, and an intro holding tags could be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* field = new QPlainTextEdit(&box);
    field->setObjectName(QStringLiteral("LongText"));
    field->setReadOnly(true);
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    field->setPlainText(text);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.resize(640, 420);
    box.exec();
}

void Guarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        // Error stored its text through toStdString(), which is UTF-8, so it is read back the same
        // way.
        ReportError(QString::fromUtf8(e.what()));
    }
}

} // namespace kelvaro
