#include "display/ContinuousView.h"
#include "platform/ScrollBox.h"
#include "shell/Copy.h"
#include "shell/Main.h"
#include "ui_Main.h"

#include <QStatusBar>

#include <algorithm>

namespace kelvaro {

namespace {
// The page area's height for an outer window height: room is left for the status bar
// while it is meant to show.
const QPoint kPageAreaAt(64, 0);

int PageAreaHeight(int outerHeight, bool statusShown)
{
    return std::max(0, outerHeight - (statusShown ? 45 : 25));
}
} // namespace

void TForm1::FormResize()
{
    const QSize outer = OuterSize();
    ScrollBox* box = ScrollBox1();
    if (PageAreaFullScreen()) {
        // The page area alone, and the strip at its right when F9 asks for it there.
        box->setGeometry(ui->Client->rect());
        box->resize(PlaceThumbnails(box->width()), box->height());
        if (Continuous())
            Continuous()->setGeometry(box->geometry());
        return;
    }
    if (box->pos() != kPageAreaAt)
        box->move(kPageAreaAt);
    box->resize(std::max(0, outer.width() - 71), PageAreaHeight(outer.height(), ui->CheckBox2->isChecked()));
    box->resize(PlaceThumbnails(box->width()), box->height());
    if (Continuous())
        Continuous()->setGeometry(box->geometry());
}

void TForm1::CheckBox2MouseUp()
{
    const bool shown = ui->CheckBox2->isChecked();
    if (PageAreaFullScreen())
        return; // the status bar comes back with the window
    FormResize();
    if (statusBar_)
        statusBar_->setVisible(shown);
    repaint();
    ScrollBox1()->repaint();
}

void TForm1::CheckBox1MouseUp()
{
    ScrollBox* box = ScrollBox1();
    if (ui->CheckBox1->isChecked()) {
        box->setSurfacePos(QPoint(0, 0));
        box->setBarVisible(Qt::Vertical, true);
        box->setBarVisible(Qt::Horizontal, true);
    } else {
        box->setBarVisible(Qt::Vertical, false);
        box->setBarVisible(Qt::Horizontal, false);
    }
    if (Continuous())
        Continuous()->setBarsShown(ui->CheckBox1->isChecked());
    repaint();
    box->repaint();
}

void TForm1::Image1MouseDown(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers)
{
    // Shift+drag selects words; a plain drag moves the page.
    if (copy_->press(button, pos, modifiers))
        return;
    S.DragX = pos.x();
    S.DragY = pos.y();
}

void TForm1::Image1MouseMove(Qt::MouseButtons buttons, QPoint pos)
{
    if (!(buttons & Qt::LeftButton) || copy_->drag(pos))
        return;
    const int dx = pos.x() - S.DragX;
    const int dy = pos.y() - S.DragY;
    ScrollBox* box = ScrollBox1();
    if (ui->CheckBox1->isChecked()) {
        // C++ division truncates toward zero, as the drag rule wants.
        box->setPosition(Qt::Vertical, box->position(Qt::Vertical) - dy / 8);
        box->setPosition(Qt::Horizontal, box->position(Qt::Horizontal) - dx / 8);
    } else {
        box->scrollContents(dx, dy);
    }
}

void TForm1::Image1Click()
{
    ScrollBox1()->setFocus(Qt::MouseFocusReason);
}

} // namespace kelvaro
