// Selecting words on the page on show and copying them: Shift+drag, Ctrl+A, Ctrl+C, Esc.
#pragma once

#include "display/TextLayout.h"
#include "display/TextSearch.h"

#include <QObject>
#include <QPoint>
#include <QString>

class QTimer;

#include <vector>

namespace kelvaro {

class FindController;
class TForm1;

class CopyController : public QObject {
    Q_OBJECT
public:
    CopyController(TForm1& form, FindController& find);

    // Ctrl+A, unless the find field has the focus; Ctrl+C, unless a text field has text
    // selected; Esc while there is a selection. True when taken.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // A press on the page (in its pixels as shown): with Shift a selection starts there. True
    // when it did, so the page does not pan.
    bool press(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers);
    // The same on page n (continuous mode, where the pages in view are many).
    bool pressOn(int page, Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers);
    // A move with the left button held; true while a selection is being dragged.
    bool drag(QPoint pos);

    // Before the page's text is read, waits for it and then selects (and copies, after a
    // Ctrl+C); a page turn or another document drops the wait.
    void selectAll();
    // The selection, or with none the hit on show, to the clipboard and the X selection.
    void copy();
    void clear();
    // Draws the selection turned with the page; drops it once another page shows.
    void sync();

    // Spans of the page on show, in reading order.
    const std::vector<TextHit>& selection() const { return spans_; }
    // A Ctrl+A waits for the text of the page on show.
    bool waiting() const { return waitPage_ != 0; }

private:
    // fresh: the page's text is laid out again (a drag's start).
    void select(QPoint from, QPoint to, bool fresh);
    // The text of the page on show; null, with the status bar saying why, while it is not read.
    // With coming given, a text still to be read sets it instead of saying so.
    const TextPage* shownText(int page, bool* coming = nullptr);
    void sayWaiting();
    void pollWait();
    void dropWait();
    void sayWhatIsSelected();

    TForm1& form_;
    FindController& find_;
    bool selecting_ = false;
    QPoint from_;
    int page_ = 0;
    std::vector<TextHit> spans_;
    int lines_ = 0; // lines of the page's blocks the selection takes words of
    TextLayout layout_; // of the page a drag started on
    const TextChar* laidOut_ = nullptr;
    std::size_t laidOutCount_ = 0;
    QString said_; // what the status bar was told of the selection
    QTimer* wait_ = nullptr;
    int waitPage_ = 0;      // the page a Ctrl+A waits for the text of; 0: none
    QString waitDoc_;
    bool copyAfter_ = false; // a Ctrl+C came while waiting
    QString waitSaid_;
};

} // namespace kelvaro
