/*
 * Turns a Shift+drag or a Ctrl+A into spans of a page's text, has them drawn, and copies them.
 * Both ways get the text from shownText, store the spans with a line count, and call sync, which
 * draws them or drops them. When a Ctrl+A comes before the text is read, a timer repeats selectAll
 * until the text arrives, can no longer come, or another page or document shows. The messages set
 * here are remembered, so that clearing up later removes them and not somebody else's.
 */
#include "shell/Copy.h"

#include "display/ContinuousView.h"
#include "display/TextCopy.h"
#include "display/TextLayout.h"
#include "display/Turn.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace kelvaro {

namespace {
// The text field with the focus, when one has it.
QLineEdit* FocusedField()
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* field = qobject_cast<QLineEdit*>(focus))
        return field;
    // An editable combo box holds the focus itself, so its inner line edit has to be asked for.
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->isEditable())
        return combo->lineEdit();
    return nullptr;
}

// Whether the focus is in a text field (the find field, the resolution's field): Ctrl+A
// selects what is typed there, as every key that edits text stays in its field.
bool TypingText()
{
    return FocusedField() != nullptr;
}
} // namespace

CopyController::CopyController(TForm1& form, FindController& find) : QObject(&form), form_(form), find_(find)
{
    // Idle until selectAll starts it; it then repeats until dropWait stops it.
    wait_ = new QTimer(this);
    wait_->setInterval(100);
    connect(wait_, &QTimer::timeout, this, [this] { Guarded([this] { pollWait(); }); });
}

bool CopyController::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The modifiers are compared exactly below, so the keypad flag would keep a keypad key from
    // matching.
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && key == Qt::Key_A) {
        if (TypingText())
            return false;
        // Ends an older wait first: selectAll takes a call made while waiting for a poll, and
        // would keep the old document and a pending copy.
        dropWait();
        selectAll();
        return true;
    }
    if (modifiers == Qt::ControlModifier && key == Qt::Key_C) {
        // Text selected in a field is copied by the field.
        if (const QLineEdit* field = FocusedField(); field && field->hasSelectedText())
            return false;
        // An earlier selection may still be in spans_ during the wait, and copy() would take that
        // one. The request is noted instead and carried out once the text is selected.
        if (waiting()) {
            copyAfter_ = true;
            sayWaiting();
            return true;
        }
        copy();
        return true;
    }
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape && (!spans_.empty() || waiting())) {
        clear();
        return true;
    }
    return false;
}

const TextPage* CopyController::shownText(int page, bool* coming)
{
    const ViewerState& S = form_.S;
    // Written on each call that passes coming, so a caller reads false unless the text can still
    // arrive. A first page counts as coming only while the conversion runs.
    if (coming)
        *coming = !S.DocPath.isEmpty() && S.FirstPagePending && S.ConversionPending;
    if (S.DocPath.isEmpty() || S.FirstPagePending || page < 1)
        return nullptr;
    if (!form_.DocumentPageShown()) {
        form_.setStatus(QStringLiteral("A page file has no text to select."));
        return nullptr;
    }
    if (const TextPage* text = find_.pageText(page))
        return text;
    if (!find_.unavailable().isEmpty()) {
        form_.setStatus(find_.unavailable());
        return nullptr;
    }
    // A drag passes no coming and gets the message below instead of a wait.
    if (coming && (find_.textRunning() || S.ConversionPending)) {
        *coming = true;
        return nullptr;
    }
    form_.setStatus(find_.textRunning() || S.ConversionPending
                        ? QStringLiteral("The text of page %1 is still being read; try again in a moment.")
                              .arg(page)
                        : QStringLiteral("Page %1 has no text to select.").arg(page));
    return nullptr;
}

bool CopyController::press(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers)
{
    return pressOn(form_.S.CurrentPage, button, pos, modifiers);
}

bool CopyController::pressOn(int page, Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers)
{
    if (button != Qt::LeftButton)
        return false;
    // Set anew by each left press, so a press without Shift ends the earlier drag and its moves
    // are no longer taken by drag().
    selecting_ = modifiers.testFlag(Qt::ShiftModifier);
    if (!selecting_)
        return false;
    from_ = pos;
    // select() reads the page from page_, so it is set first.
    page_ = page;
    select(from_, pos, true);
    return true;
}

bool CopyController::drag(QPoint pos)
{
    if (!selecting_)
        return false;
    select(from_, pos, false);
    return true;
}

void CopyController::select(QPoint from, QPoint to, bool fresh)
{
    const TextPage* text = shownText(page_);
    if (!text) {
        spans_.clear();
        sync();
        return;
    }
    // The margin is taken off to leave the page's own size, and a bitmap smaller than the margin
    // gives 0, not a negative size.
    const QSize bitmap = form_.PageBitmapSize(page_);
    const int width = std::max(0, bitmap.width() - kPageMargin);
    const int height = std::max(0, bitmap.height() - kPageMargin);
    const int turns = form_.Turns();
    const int dpi = form_.RenderResolution();
    const Surface* surface = form_.Image1();
    // Laid out when the drag starts; its moves go over the same page, unless its text has been
    // read again since.
    if (fresh || text->chars.data() != laidOut_ || text->chars.size() != laidOutCount_) {
        layout_ = LayOut(*text);
        laidOut_ = text->chars.data();
        laidOutCount_ = text->chars.size();
    }
    const TextSelection s =
        SelectBetween(layout_, *text, page_, PagePoint(surface->toCanvas(from), width, height, turns, dpi),
                      PagePoint(surface->toCanvas(to), width, height, turns, dpi));
    // Both are stored before sync, which may empty them again; the message after it then tells of
    // what is left.
    spans_ = s.spans;
    lines_ = s.lines;
    sync();
    sayWhatIsSelected();
}

void CopyController::selectAll()
{
    // Tells a poll from a new request: only a new one records the document and forgets an earlier
    // Ctrl+C.
    const bool again = waiting();
    if (!again) {
        copyAfter_ = false;
        waitDoc_ = form_.S.DocPath;
    }
    bool coming = false;
    const TextPage* text = shownText(form_.S.CurrentPage, &coming);
    if (!text) {
        if (!coming) {
            // The reason shownText gave stays in the status bar, as dropWait clears only the
            // waiting message.
            dropWait();
            return;
        }
        // Page 1 is the page on show once it comes.
        waitPage_ = std::max(1, form_.S.FirstPagePending ? 1 : form_.S.CurrentPage);
        if (!wait_->isActive())
            wait_->start();
        // A poll speaks again only into an empty status bar, so another message is not overwritten
        // at every tick.
        if (!again || form_.StatusText().isEmpty())
            sayWaiting();
        return;
    }
    // Read before dropWait, which resets copyAfter_.
    const bool copyNow = again && copyAfter_;
    dropWait();
    page_ = form_.S.CurrentPage;
    const TextSelection s = SelectAll(LayOut(*text), *text, page_);
    spans_ = s.spans;
    lines_ = s.lines;
    sync();
    if (spans_.empty())
        form_.setStatus(QStringLiteral("Page %1 has no text to select.").arg(page_));
    else if (copyNow)
        copy();
    else
        sayWhatIsSelected();
}

void CopyController::sayWaiting()
{
    waitSaid_ = QStringLiteral("Waiting for the text of page %1 to be read, to %2 it\u2026")
                    .arg(waitPage_)
                    .arg(copyAfter_ ? QStringLiteral("select and copy") : QStringLiteral("select"));
    form_.setStatus(waitSaid_);
}

void CopyController::pollWait()
{
    const ViewerState& S = form_.S;
    if (!waiting())
        return;
    // Another document, or another page on show: what was asked for is not there to select.
    if (S.DocPath != waitDoc_ || (!S.FirstPagePending && S.CurrentPage != waitPage_)) {
        dropWait();
        return;
    }
    // Still waiting here, so selectAll goes on with the same request: it selects, waits on or
    // gives up.
    selectAll();
}

void CopyController::dropWait()
{
    // Taken before waitPage_ is zeroed, since waiting() is read from it.
    const bool was = waiting();
    waitPage_ = 0;
    copyAfter_ = false;
    wait_->stop();
    if (was && !waitSaid_.isEmpty() && form_.StatusText() == waitSaid_)
        form_.setStatus(QString());
    waitSaid_.clear();
}

void CopyController::sayWhatIsSelected()
{
    const int lines = spans_.empty() ? 0 : lines_;
    if (lines == 0)
        return;
    said_ = QStringLiteral("Selected %1: Ctrl+C copies it")
                .arg(lines == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(lines));
    form_.setStatus(said_);
}

void CopyController::copy()
{
    // A local list, so a search hit copied for want of a selection does not become one.
    std::vector<TextHit> spans = spans_;
    if (spans.empty())
        if (const std::optional<TextHit> hit = find_.shownHit())
            spans = {*hit};
    const TextPage* text = spans.empty() ? nullptr : find_.pageText(spans.front().page);
    // A selection is in the reading order of the page's blocks; a hit, in the text's.
    const QString copied = !text ? QString() : spans_.empty() ? CopiedText(*text, spans) : CopiedInOrder(*text, spans);
    if (copied.isEmpty() && !find_.unavailable().isEmpty()) {
        form_.setStatus(find_.unavailable());
        return;
    }
    if (copied.isEmpty()) {
        form_.setStatus(QStringLiteral("Nothing is selected: Shift+drag over words, or Ctrl+A for the whole page."));
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(copied, QClipboard::Clipboard);
    // Where the platform has a separate mouse selection, it gets the same text.
    if (clipboard->supportsSelection())
        clipboard->setText(copied, QClipboard::Selection);
    // Line breaks plus one: a text with two breaks counts as 3 lines.
    const qsizetype lines = copied.count(QLatin1Char('\n')) + 1;
    // Counts code points, not UTF-16 units: a character stored as a surrogate pair counts as 1,
    // not 2.
    form_.setStatus(QStringLiteral("Copied %1 (%2 characters)")
                        .arg(lines == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(lines))
                        .arg(copied.toStdU32String().size()));
}

void CopyController::clear()
{
    dropWait();
    selecting_ = false;
    page_ = 0;
    spans_.clear();
    if (!said_.isEmpty() && form_.StatusText() == said_)
        form_.setStatus(QString());
    said_.clear();
    // The views are emptied directly, not through sync, which itself calls clear.
    if (!form_.Image1()->selection().isEmpty())
        form_.Image1()->setSelection({});
    lines_ = 0;
    if (form_.Continuous())
        form_.Continuous()->setSelection({});
}

void CopyController::sync()
{
    const bool continuous = form_.ContinuousShown();
    if (spans_.empty()) {
        if (!form_.Image1()->selection().isEmpty())
            form_.Image1()->setSelection({});
        if (form_.Continuous())
            form_.Continuous()->setSelection({});
        lines_ = 0;
        return;
    }
    // In continuous mode the selection stays while its page is scrolled about.
    if ((!continuous && page_ != form_.S.CurrentPage) || !form_.DocumentPageShown()) {
        // Forgotten, not hidden: turning back to the page does not bring the selection back.
        clear();
        return;
    }
    // Worked out from the spans at every call, so after a turn it is enough to call sync again.
    QList<QRect> boxes;
    for (const TextHit& span : spans_)
        boxes += find_.shownRects(span);
    if (continuous) {
        form_.Continuous()->setSelection({{page_, boxes}});
        return;
    }
    // Boxes that have not changed are not set again.
    if (boxes != form_.Image1()->selection())
        form_.Image1()->setSelection(boxes);
}

} // namespace kelvaro
