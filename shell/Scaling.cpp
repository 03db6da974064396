// Screens of any scale, and the page area alone on the whole screen.
#include "display/ContinuousView.h"
#include "display/Scale.h"
#include "display/Thumbnails.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Documents.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "ui_Main.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

#include <cmath>
#include <utility>

namespace kelvaro {

double TForm1::ScreenRatio() const
{
    return devicePixelRatioF();
}

int TForm1::RenderResolution() const
{
    return RenderDpi(S.Dpi, ScreenRatio());
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (screenWatched_ || !windowHandle())
        return;
    screenWatched_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { Guarded([this] { ScreenChanged(); }); });
}

void TForm1::ScreenChanged()
{
    if (closing_ || !docs_->pageShown || ScreenRatio() == docs_->shownRatio)
        return;
    // A page of the document is rendered again for this screen, and stays on show until then;
    // a page file is only drawn again for it.
    if (docs_->shownDpi > 0 && !S.DocPath.isEmpty() && !docs_->loosePage) {
        ConvertAgainKeepingPage();
        return;
    }
    docs_->shownRatio = docs_->shownScale = ScreenRatio();
    ShowDecodedPage();
}

void TForm1::FitIntoScreen()
{
    QScreen* on = QGuiApplication::screenAt(frameGeometry().center());
    if (!on)
        on = screen();
    if (!on)
        return;
    const QSize outer = wantedOuter_.value_or(OuterSize());
    const QSize frame = outer - size();
    // At a fractional scale the logical size of the screen is rounded, perhaps up: whole logical
    // pixels that fit in its device pixels.
    QRect room = on->availableGeometry();
    const double r = on->devicePixelRatio();
    room.setSize(QSize(int(std::floor(std::floor(room.width() * r) / r)), int(std::floor(std::floor(room.height() * r) / r))));
    const QRect fitted = FitWindow(QRect(pos(), outer), room);
    if (fitted.size() == outer && fitted.topLeft() == pos())
        return;
    fittedFrom_ = outer;
    fittedTo_ = fitted.size();
    if (fitted.topLeft() != pos())
        move(fitted.topLeft());
    if (wantedOuter_)
        wantedOuter_ = fitted.size();
    resize(std::max(0, fitted.width() - frame.width()), std::max(0, fitted.height() - frame.height()));
}

bool TForm1::PageAreaFullScreen() const
{
    return fullScreen_.on;
}

void TForm1::ToggleFullScreen()
{
    FillInControls();
    const bool on = !fullScreen_.on;
    // Everything of the window but the page area (and the find bar over it) goes, and comes back.
    if (on) {
        fullScreen_.hidden.clear();
        for (QWidget* w : ui->Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w == ScrollBox1() || w == Continuous() || w == find_->madeBar() || w == Thumbnails() || w->isHidden())
                continue;
            w->hide();
            fullScreen_.hidden.append(w);
        }
        // The strip starts hidden there; F9 shows it beside the page area. Leaving gives the
        // window its own strip back.
        fullScreen_.stripShown = ThumbnailsShown();
        SetThumbnails(false);
    } else {
        for (QWidget* w : std::exchange(fullScreen_.hidden, {}))
            w->show();
        SetThumbnails(fullScreen_.stripShown);
    }
    if (on) {
        fullScreen_.on = true;
        fullScreen_.wasMaximized = isMaximized();
        fullScreen_.outer = StoredOuterSize();
        if (statusBar_)
            statusBar_->hide();
        showFullScreen();
    } else {
        fullScreen_.on = false;
        if (statusBar_)
            statusBar_->setVisible(ui->CheckBox2->isChecked());
        // The window manager puts the frame back as it was; until it has, the frame reads as none.
        frameAwaited_ = true;
        if (fullScreen_.wasMaximized)
            showMaximized();
        else
            showNormal();
    }
    FormResize();
}

} // namespace kelvaro
