#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "display/GoTo.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "shell/Documents.h"
#include "shell/Main.h"
#include "ui_Main.h"

#include <QDialog>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

namespace kelvaro {

void TForm1::SpeedButton1Click()
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    LoadPbmPage(S.PrevPagePath);
    S.CurrentPage -= 1;
    Timer1Timer();
}

void TForm1::SpeedButton2Click()
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    LoadPbmPage(S.NextPagePath);
    S.CurrentPage += 1;
    Timer1Timer();
}

void TForm1::ComboBox1Change()
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    S.CurrentPage = ui->ComboBox1->currentIndex() + 1;
    LoadPbmPage(PageFileName(S.DocCacheDir, S.CurrentPage));
    Timer1Timer();
}

void TForm1::ShowPage(int page)
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    LoadPbmPage(PageFileName(S.DocCacheDir, page));
    S.CurrentPage = page;
    // Shown before the tick showed page 1: the first page is on show all the same.
    const bool first = std::exchange(S.FirstPagePending, false);
    if (first && S.ConversionPending)
        setStatus(QString());
    if (first)
        emit firstPageShown();
    Timer1Timer();
}

QDialog* TForm1::GoToDialog() const
{
    if (!goToDialog_) {
        auto* self = const_cast<TForm1*>(this);
        auto* dialog = new QDialog(self);
        dialog->setObjectName(QStringLiteral("GoToDialog"));
        dialog->setWindowTitle(QStringLiteral("Go to page"));
        auto* layout = new QVBoxLayout(dialog);
        auto* label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("GoToLabel"));
        auto* field = new QLineEdit(dialog);
        field->setObjectName(QStringLiteral("GoToField"));
        label->setBuddy(field);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        layout->addWidget(label);
        layout->addWidget(field);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        connect(dialog, &QDialog::accepted, self, [self, field] { Guarded([&] { self->GoToPage(field->text()); }); });
        // Without a window manager nobody else gives the window its focus back.
        connect(dialog, &QDialog::finished, self, [self] { self->activateWindow(); });
        goToDialog_ = dialog;
    }
    return goToDialog_;
}

void TForm1::GoToPageDialog(const QString& typed)
{
    if (S.DocPath.isEmpty())
        return;
    QDialog* dialog = GoToDialog();
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("GoToField"));
    const int written = S.ConversionPending ? (run_ ? run_->pagesWritten() : 0) : S.PageCount;
    // A labelled document's pages are asked for by their labels as well.
    const QString what = PageLabels().isEmpty() ? QStringLiteral("&Page number") : QStringLiteral("&Page number or label");
    dialog->findChild<QLabel*>(QStringLiteral("GoToLabel"))
        ->setText(S.ConversionPending ? QStringLiteral("%1 (%2 converted so far):").arg(what).arg(written)
                                      : QStringLiteral("%1 (1 to %2):").arg(what).arg(written));
    field->setText(typed);
    field->setFocus();
    // show(), not exec(): no loop of its own, so the run and the tick go on while it asks. Not
    // modal either: the keys typed on after a digit come to the window until the window manager
    // has made the dialog active, and a modal dialog's window would drop them (ForwardTypedAhead).
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Shown, the dialog gives the field its focus as a Tab would, which selects all of it: the
    // digit typed on the page list is to be followed, not replaced.
    field->end(false);
}

bool TForm1::ForwardTypedAhead(QObject* watched, QEvent* event)
{
    if (!goToDialog_ || !goToDialog_->isVisible() || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this)
        return false;
    // While the dialog asks, every key is its own, wherever the window system sent it.
    const auto* key = static_cast<QKeyEvent*>(event);
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(goToDialog_->findChild<QLineEdit*>(QStringLiteral("GoToField")), &copy);
    return true;
}

void TForm1::GoToPage(const QString& typed)
{
    const bool wasWaiting = awaitedPage_ > 0;
    awaitedPage_ = 0;
    docs_->comingBack.reset(); // the page asked for now is the one to go to
    GoToAnswer answer = JudgeGoTo(
        PageNumberTyped(typed), [this](int page) { return PageReady(page); }, S.ConversionPending, S.PageCount,
        ExtractFileName(S.DocPath));
    if (answer.kind == GoToAnswer::NotAPage && !typed.trimmed().isEmpty() && !PageLabels().isEmpty())
        answer.status = NotALabelText(typed, S.ConversionPending, S.PageCount);
    switch (answer.kind) {
    case GoToAnswer::Show:
        if (wasWaiting && StatusText() == awaitedStatus_)
            setStatus(QString());
        ShowPageAt(PageEnd::Head, [&] { ShowPage(answer.page); });
        break;
    case GoToAnswer::Wait:
        awaitedPage_ = answer.page;
        awaitedFrom_ = S.CurrentPage;
        awaitedStatus_ = answer.status;
        setStatus(answer.status);
        break;
    case GoToAnswer::NoPage:
    case GoToAnswer::NotAPage:
        setStatus(answer.status);
        break;
    }
}

void TForm1::AwaitPage()
{
    const int page = awaitedPage_;
    if (page == 0)
        return;
    const bool shown = StatusText() == awaitedStatus_;
    const bool comingBack = docs_->comingBack.has_value();
    if (S.CurrentPage != awaitedFrom_) {
        // The user has gone elsewhere meanwhile.
        awaitedPage_ = 0;
        docs_->comingBack.reset();
        if (shown)
            setStatus(QString());
        return;
    }
    // Coming back to a document that has fewer pages now: its last page.
    const int last = comingBack && !S.ConversionPending && !PageReady(page) ? S.PageCount : 0;
    if (PageReady(page) || last > 0) {
        awaitedPage_ = 0;
        if (shown)
            setStatus(QString());
        const int show = last > 0 ? last : page;
        // Page 1 come back to is on show already; the page asked for shows from its head, the
        // one come back to where it was left.
        if (!comingBack)
            ShowPageAt(PageEnd::Head, [&] { ShowPage(show); });
        else if (S.CurrentPage != show)
            ShowPage(show);
        if (comingBack)
            CameBack(show);
    } else if (!S.ConversionPending) {
        awaitedPage_ = 0;
        if (comingBack)
            docs_->comingBack.reset(); // no page at all: the run's end says why
        else
            setStatus(NoSuchPageText(page, S.PageCount, ExtractFileName(S.DocPath)));
    }
}

} // namespace kelvaro
