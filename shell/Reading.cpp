// Reading on and back a screen at a time, pages shown from their head, the keyboard focus given
// back to the page, and the page area emptied: the window's side of the rules in display/ReadOn.
#include "display/ReadOn.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Documents.h"
#include "shell/Main.h"
#include "ui_Main.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>

namespace kelvaro {

namespace {
// How far the page's top stands above the view's top: the bar's position, or in drag mode the
// surface's offset.
int ViewStart(const ScrollBox& box)
{
    return box.barVisible(Qt::Vertical) ? box.position(Qt::Vertical) : -box.surfaceOffset().y();
}

void MoveViewTo(ScrollBox& box, int start)
{
    box.pan(0, ViewStart(box) - start);
}
} // namespace

bool TForm1::PageHasFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == ScrollBox1() || ScrollBox1()->isAncestorOf(focus));
}

void TForm1::ShowPageAt(PageEnd end, const std::function<void()>& turn)
{
    Surface* surface = Image1();
    // Not drawn first where the page before stood, then moved.
    surface->setUpdatesEnabled(false);
    try {
        turn();
    } catch (...) {
        surface->setUpdatesEnabled(true);
        throw;
    }
    ScrollBox* box = ScrollBox1();
    const int view = box->visibleExtent(Qt::Vertical);
    MoveViewTo(*box, end == PageEnd::Head ? 0 : FootStart(box->pageExtent().height(), view));
    surface->setUpdatesEnabled(true);
    surface->repaint();
}

bool TForm1::HandleReadingKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != this || PageHasFocus())
            return false;
        // What was typed and not entered goes: the field shows the resolution in effect.
        if (focus == ui->ComboBox2 || ui->ComboBox2->isAncestorOf(focus))
            RestoreResolutionField();
        ScrollBox1()->setFocus(Qt::OtherFocusReason);
        return true;
    }
    const bool on = key == Qt::Key_Space && modifiers == Qt::NoModifier;
    const bool back = (key == Qt::Key_Space && modifiers == Qt::ShiftModifier) ||
                      (key == Qt::Key_Backspace && modifiers == Qt::NoModifier);
    // Elsewhere Space presses a button or ticks a box, and BackSpace edits a field.
    if (!(on || back) || !PageHasFocus())
        return false;
    ScrollBox* box = ScrollBox1();
    const int page = box->pageExtent().height();
    if (page <= 0)
        return true;
    const int start = ViewStart(*box);
    const int view = box->visibleExtent(Qt::Vertical);
    const int line = LineHeight(S.Dpi);
    const ReadStep step = on ? ReadOn(start, page, view, line) : ReadBack(start, page, view, line);
    Guarded([&] {
        switch (step.kind) {
        case ReadStep::Scroll:
            MoveViewTo(*box, step.start);
            break;
        case ReadStep::NextPage:
            // As ▶ goes: over the pages written so far; nothing past the last.
            if (ui->SpeedButton2->isEnabled())
                ShowPageAt(PageEnd::Head, [this] { SpeedButton2Click(); });
            break;
        case ReadStep::PreviousPage:
            if (ui->SpeedButton1->isEnabled())
                ShowPageAt(PageEnd::Foot, [this] { SpeedButton1Click(); });
            break;
        }
    });
    return true;
}

void TForm1::ClearPageArea()
{
    docs_->pageShown = false;
    S.PageWidth = 0;
    S.PageHeight = 0;
    Surface* surface = Image1();
    surface->canvas() = QImage();
    surface->setHighlights({});
    surface->setSelection({});
    ScrollBox1()->setPageExtent({});
    surface->update();
    ui->Label4->setText(InfoPanelText(S.PageWidth, S.PageHeight, S.PageCount));
}

} // namespace kelvaro
