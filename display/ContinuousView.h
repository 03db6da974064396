// The page area in continuous mode: the pages of a run one under another, read by scrolling.
// Only the pages near the view are decoded and held; the rest stay on disk.
#pragma once

#include "display/Continuous.h"
#include "display/PageLoader.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace kelvaro {

class ContinuousView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // About 16 pages of A4 at 90 dpi.
    static constexpr qsizetype kDefaultBudget = qsizetype(24) << 20;

    explicit ContinuousView(QWidget* parent = nullptr, qsizetype budgetBytes = kDefaultBudget);

    using ReadyFn = std::function<bool(int page)>;
    // The folder whose pages are shown ("/" at the end), and which of them are whole. Forgets the
    // pages of the folder before.
    void setSource(const QString& folder, ReadyFn ready);
    // While a run replaces the pages (a reload, another resolution): what is held stays on show
    // and no file is read, until setSource.
    void freeze();
    bool frozen() const { return frozen_; }
    // Reads the sizes of pages newly ready; `count` pages stand in the column (the pages not
    // converted yet take the size of those before them).
    void refresh(int count);
    // Quarter turns of every page; the pages are decoded again, turned.
    void setTurns(int turns);
    // Plain or dark: the pages are decoded again in that tone.
    void setTone(Tone tone);
    Tone tone() const { return tone_; }
    // The size each page's pixels stand for on screen: a page of w x h pixels takes w / r x h / r.
    void setPageRatio(qreal ratio);
    qreal pageRatio() const { return ratio_; }
    // Scroll bars shown (SCROLL) or not; the view scrolls either way.
    void setBarsShown(bool shown);

    // Takes the picture of page n decoded elsewhere (the window's own page), rather than reading
    // its file again; as the view's turns and ratio make it.
    void hold(int page, QImage picture);

    // Puts `fraction` of page n at the top (0: its head); says nothing of the page changing.
    void showPage(int page, double fraction = 0);
    // The page holding the middle of the view; 0 with none.
    int currentPage() const;
    // How far into its page the top of the view stands.
    double fractionAtTop(int* page) const;
    // The place as resume and reload keep it: the page in view, and how far down it the middle
    // of the view stands; and back.
    double middleFraction() const;
    void showMiddle(int page, double fraction);
    int left() const;
    void setLeft(int x);
    // Moves what is shown by (dx, dy), as a drag does: positive dy brings what is above.
    void pan(int dx, int dy);
    // One view down or up, less a little so a line is not lost (Space).
    void pageBy(bool down);
    void toStart();
    void toEnd();
    // Puts r (in page n's pixels) at the middle of the view as far as the column's ends allow;
    // across, only when it is not in view.
    void centreOn(int page, const QRect& r);

    // The size of page n's bitmap as decoded (before turning), from its file; empty if unknown.
    QSize bitmapSize(int page) const;
    // The page file's own size in pixels.
    QSize fileSize(int page) const;
    // The pages standing in the view now, first and last; {0, 0} with none.
    std::pair<int, int> pagesInView() const;
    // Page n's top left in the viewport; and the page under a point of the viewport (0: none)
    // with the point in that page's pixels.
    QPoint pageOrigin(int page) const;
    int pageAt(QPoint viewportPos, QPoint* inPage = nullptr) const;

    // Boxes drawn over the pages, in each page's pixels: the hits, the current hit, the selection.
    using Marks = std::map<int, QList<QRect>>;
    void setMarks(const Marks& hits, const Marks& current);
    void setSelection(const Marks& selection);
    const Marks& hits() const { return hits_; }
    const Marks& selection() const { return selection_; }

    // A press on a page: taken when it returns true (a selection starts), else it drags the view.
    std::function<bool(int page, QPoint inPage, Qt::MouseButton, Qt::KeyboardModifiers)> onPress;
    // A move with the left button held after a press that was taken.
    std::function<void(int page, QPoint inPage)> onDrag;

    const PageColumn& column() const { return column_; }
    const DecodedPages& decoded() const { return decoded_; }

signals:
    // The page in view became another by the user's scrolling.
    void currentPageChanged(int page);
    // Other pages came into view (their hits and selection to be drawn).
    void pagesInViewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A press soon after a click drags (or selects) as any press does.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The window takes the keys (and the wheel, before the view hears of it).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateRanges();
    void noteScroll();
    // Page n (clamped to the column) at the scroll position top gives for it; n is then current.
    void scrollToPage(int page, const std::function<int(int page)>& top);
    // The page's picture, decoded now if it is ready; null if it is not (or cannot be read).
    const QImage* imageOf(int page);
    void decodeAhead();
    QSize shownSize(QSize file) const;
    void relayColumn();
    QRect pageRect(int page) const; // in the viewport

    QString folder_;
    ReadyFn ready_;
    bool frozen_ = false;
    int turns_ = 0;
    Tone tone_ = Tone::Plain;
    qreal ratio_ = 1;
    std::vector<QSize> files_; // page - 1: the file's own size; empty: not read yet
    PageColumn column_;
    DecodedPages decoded_;
    std::set<int> unreadable_;
    WorkBitmap work_;
    WorkBitmap turned_;
    ReduceBuffers buffers_;
    Marks hits_, current_, selection_;
    int shownPage_ = 0;
    std::pair<int, int> inView_{0, 0};
    bool quiet_ = false;
    bool aheadQueued_ = false;
    bool dragging_ = false;
    bool pressTaken_ = false;
    int pressPage_ = 0;
    QPoint dragFrom_;
};

} // namespace kelvaro
