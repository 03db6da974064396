// The find bar of the window: Ctrl+F, the text run beside the page run, stepping between hits,
// and the hits drawn on the page on show.
#pragma once

#include "display/TextSearch.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLineEdit;
class QTimer;

namespace kelvaro {

class ChildProcess;
class TextReadAhead;
class TForm1;

class FindController : public QObject {
    Q_OBJECT
public:
    explicit FindController(TForm1& form);
    ~FindController() override;

    // Made at their first use.
    QFrame* bar() const { makeBar(); return bar_; }
    QLineEdit* field() const { makeBar(); return field_; }
    // The bar is made and shows.
    bool shown() const;
    // Null until the bar is made.
    QFrame* madeBar() const { return bar_; }

    // Ctrl+F, F3, Shift+F3, and Esc while the bar shows; true when taken. Enter and
    // Shift+Enter are heard by the field itself.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    void open();
    void close();
    // Goes to the next (or previous) hit of the field's text, turning the page when needed.
    void step(bool forward);

    // The text run: started when the bar is first opened or at the end of a page run that
    // wrote pages, never before the first page is on show; at a lower priority than ours.
    void pageRunEnded();
    void stopText();
    bool textRunning() const;
    // The text of every page is known: the text run and the page run have ended.
    bool textComplete() const;
    const TextIndex& index() const { return index_; }
    // Why there is no text to search, when the text run is missing, could not start or died;
    // else empty.
    QString unavailable() const { return unavailable_; }
    // A step that waits for pages not read yet: it lands on its hit by itself.
    bool searching() const { return pending_; }
    const std::vector<TextHit>& hits() const { return hits_; }
    int currentHit() const { return current_; }

    // Draws the hits of the page on show; the window's tick calls it.
    void sync();

    // For selecting and copying. The text of page n with its boxes, once the text run has read
    // that page; else null, and the text run is asked for.
    const TextPage* pageText(int page);
    // The current hit while the bar shows it on the page on show.
    std::optional<TextHit> shownHit() const;
    // The characters' boxes on the page as shown: turned with it.
    QList<QRect> shownRects(const TextHit& hit);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void makeBar() const;
    void build();
    void place();
    void startTextWhenDue();
    void loadReadyText();
    // The text read ahead has more pages: they are taken, and a waiting step looks again.
    void textRead();
    // Page n's characters with their boxes, read again from its text file (one page is kept).
    const TextPage& boxesOf(int page);
    void search();
    void showStatus(bool wrapped, bool forward);
    void textEnded();
    // Takes a waiting step again once more of the text is read, or ends it.
    void resume();
    // Whether pages may still be read: a text run that goes, or a page run that goes.
    bool moreToCome() const;

    TForm1& form_;
    QFrame* bar_ = nullptr;
    QLineEdit* field_ = nullptr;
    QTimer* poll_ = nullptr;
    std::unique_ptr<ChildProcess> run_;
    std::unique_ptr<TextReadAhead> ahead_;
    std::atomic<bool> aheadQueued_{false}; // a textRead() is on its way
    bool wanted_ = false;  // a text run is due once the first page shows
    int loaded_ = 0;       // pages 1..loaded_ are in the index
    TextIndex index_{false};  // a 400-page manual's boxes would double the window's memory
    int boxesPage_ = 0;       // the page whose boxes boxes_ holds; 0: none
    TextPage boxes_;
    QString query_;        // the text the hits are of
    std::vector<TextHit> hits_;
    std::vector<TextHit> allHits_; // of query_ on pages 1..searchedTo_, shown or not
    int searchedTo_ = 0;
    int current_ = -1;
    bool searched_ = false;
    bool pending_ = false;     // a step waits for more of the text
    bool pendingForward_ = true;
    bool resuming_ = false;
    bool stepping_ = false;
    bool lastWrapped_ = false; // how the last step went, for saying it again
    bool lastForward_ = true;
    QString unavailable_;
    QString shownStatus_;  // the status text of the last search, while the bar shows it
    // A waiting search's progress is shown at most this often: each page read would otherwise
    // redraw the status bar, hundreds of times a second.
    QTimer* progressLater_ = nullptr;
    QString progressQuery_;
    QElapsedTimer progressShown_;
};

} // namespace kelvaro
