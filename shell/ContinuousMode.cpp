// Continuous mode on the window's side: the CONT box and Ctrl+M, the view following the page
// shown by every way of going to a page, and the page in view becoming the current page.
#include "display/ContinuousView.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "platform/ScrollBox.h"
#include "shell/Copy.h"
#include "shell/Documents.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "ui_Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

namespace kelvaro {

namespace {
bool TypingInto(QObject* focus)
{
    if (qobject_cast<QLineEdit*>(focus))
        return true;
    const auto* combo = qobject_cast<QComboBox*>(focus);
    return combo && combo->isEditable();
}

} // namespace

bool TForm1::ContinuousShown() const
{
    return cont_ && continuous_ && !S.DocPath.isEmpty() && !docs_->loosePage;
}

void TForm1::MakeContinuousView()
{
    if (cont_)
        return;
    cont_ = new ContinuousView(ui->Client);
    cont_->setTone(PageTone());
    cont_->setGeometry(ScrollBox1()->geometry());
    cont_->stackUnder(ScrollBox1());
    cont_->hide();
    cont_->viewport()->installEventFilter(this);
    connect(cont_, &ContinuousView::currentPageChanged, this,
            [this](int page) { Guarded([this, page] { ContinuousPageChanged(page); }); });
    connect(cont_, &ContinuousView::pagesInViewChanged, this, [this] {
        find_->sync();
        copy_->sync();
    });
    cont_->onPress = [this](int page, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
        return copy_->pressOn(page, button, at, modifiers);
    };
    cont_->onDrag = [this](int, QPoint at) { copy_->drag(at); };
}

void TForm1::SetContinuous(bool on)
{
    if (ui->CheckBox3->isChecked() != on)
        ui->CheckBox3->setChecked(on);
    if (on == continuous_)
        return;
    continuous_ = on;
    if (on) {
        MakeContinuousView();
        cont_->setBarsShown(ui->CheckBox1->isChecked());
        cont_->setTurns(Turns());
        cont_->setPageRatio(ScreenRatio());
        cont_->setSource(S.DocCacheDir, [this](int page) { return PageReady(page); });
        ContinuousTick();
        // The place on the page stays: the same fraction of it at the top of the view.
        const QSize canvas = Image1()->canvas().size();
        const int into = ui->CheckBox1->isChecked() ? ScrollBox1()->position(Qt::Vertical) : -ScrollBox1()->surfaceOffset().y();
        UpdateContinuousShown();
        cont_->showPage(std::max(1, S.CurrentPage), canvas.height() > 0 ? double(std::max(0, into)) / canvas.height() : 0);
    } else {
        UpdateContinuousShown();
        // The single view shows the page that was in view, as the page list would.
        if (S.CurrentPage >= 1 && !docs_->loosePage && DocumentPageShown() && PageReady(S.CurrentPage))
            LoadPbmPage(PageFileName(S.DocCacheDir, S.CurrentPage));
        find_->sync();
        copy_->sync();
    }
}

void TForm1::UpdateContinuousShown(bool pageComing)
{
    if (!cont_)
        return;
    // Until its first page comes, a document's view has nothing to show: the window maps and
    // paints its page area as in the single view.
    const bool shown = ContinuousShown() && (pageComing || !S.FirstPagePending);
    const bool focused = ScrollBox1()->hasFocus() || cont_->hasFocus();
    cont_->setVisible(shown);
    ScrollBox1()->setVisible(!shown);
    if (focused)
        (shown ? static_cast<QWidget*>(cont_) : ScrollBox1())->setFocus(Qt::OtherFocusReason);
}

void TForm1::ContinuousNewRun()
{
    if (!cont_)
        return;
    cont_->setTurns(Turns());
    // A reload or another resolution keeps what is on show until the kept page is ready.
    if (KeptPage() != 0 && cont_->column().count() > 0) {
        keptMiddle_ = cont_->middleFraction();
        keptLeft_ = cont_->left();
        cont_->freeze();
    } else {
        // Each run renders for the screen the window is on.
        cont_->setPageRatio(ScreenRatio());
        cont_->setSource(S.DocCacheDir, [this](int page) { return PageReady(page); });
        declaredPages_ = 0;
        QFile doc(S.DocPath);
        if (doc.open(QIODevice::ReadOnly))
            declaredPages_ = DeclaredPageCount(doc.read(64 * 1024));
    }
    UpdateContinuousShown();
}

void TForm1::ContinuousTick()
{
    if (!cont_ || !continuous_)
        return;
    // The kept page went by (the user moved on): the new run's pages show.
    if (cont_->frozen() && KeptPage() == 0)
        ContinuousFollow(S.CurrentPage);
    const int count = S.ConversionPending ? std::max(declaredPages_, run_ ? run_->pagesWritten() : 0) : S.PageCount;
    cont_->refresh(count);
}

void TForm1::ContinuousFollow(int page)
{
    if (!cont_ || !continuous_)
        return;
    UpdateContinuousShown(true);
    if (!ContinuousShown())
        return;
    if (cont_->frozen()) {
        cont_->setPageRatio(ScreenRatio());
        cont_->setSource(S.DocCacheDir, [this](int n) { return PageReady(n); });
        ContinuousTick();
        HoldShownPage(page);
        cont_->showMiddle(page, keptMiddle_);
        cont_->setLeft(keptLeft_);
        cont_->viewport()->repaint();
        return;
    }
    ContinuousTick();
    HoldShownPage(page);
    cont_->showPage(page);
    // At once, as the single view paints its page: the page is what the user waits for.
    cont_->viewport()->repaint();
}

void TForm1::HoldShownPage(int page)
{
    // The page just decoded for the window is not read again.
    if (docs_->pageShown)
        cont_->hold(page, (Turns() != 0 ? docs_->turned : Work).image().copy());
}

void TForm1::ContinuousPageChanged(int page)
{
    if (page == S.CurrentPage || !ContinuousShown())
        return;
    S.CurrentPage = page;
    const QSize file = cont_->fileSize(page);
    if (!file.isEmpty()) {
        S.PageWidth = file.width();
        S.PageHeight = file.height();
    }
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    Timer1Timer();
    ui->Label4->setText(InfoPanelText(S.PageWidth, S.PageHeight, S.PageCount));
}

QSize TForm1::PageBitmapSize(int page) const
{
    if (ContinuousShown())
        if (const QSize size = cont_->bitmapSize(page); !size.isEmpty())
            return size;
    return QSize(Work.width(), Work.height());
}

void TForm1::CentreOn(int page, const QRect& r)
{
    if (ContinuousShown())
        cont_->centreOn(page, r);
    else
        ScrollBox1()->centreOn(Image1()->toLogical(r));
}

bool TForm1::ContinuousKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!ContinuousShown())
        return false;
    QWidget* focus = QApplication::focusWidget();
    if (key == Qt::Key_M && modifiers == Qt::ControlModifier)
        return false; // the window's own
    if (key == Qt::Key_Space && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        // A button or a field with the focus takes its Space itself.
        if (TypingInto(focus) || qobject_cast<QAbstractButton*>(focus))
            return false;
        cont_->pageBy(modifiers == Qt::NoModifier);
        return true;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    if (key == Qt::Key_Home) {
        cont_->toStart();
        return true;
    }
    if (key == Qt::Key_End) {
        cont_->toEnd();
        return true;
    }
    return false;
}

} // namespace kelvaro
