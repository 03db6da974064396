// The one window and the viewer state that its handlers share.
#pragma once

#include "conversion/DocumentCache.h"
#include "display/PageLoader.h"
#include "shell/EarlyStart.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QFileDialog;
class QLabel;
class QStatusBar;
class QSettings;

namespace Ui {
class TForm1;
}

namespace kelvaro {

class ConversionRun;
class DocumentWatch;
struct DocumentExtras;
class CopyController;
class FindController;
class FolderClaim;
class ContinuousView;
class ScrollBox;
class Surface;
class ThumbStrip;
struct ReadingExtras;

// A page run whose pages are judged whole by the page decoder.
std::unique_ptr<ConversionRun> NewPageRun();

// Hides the completion list a file dialog may leave open over the window once it is closed.
void HideCompletions(QWidget* dialog);

struct ViewerState {
    QString ExeDir;
    QString CacheRoot;
    QString DocCacheDir;
    QString DocPath;
    QString FirstPagePath;
    QString PrevPagePath;
    QString NextPagePath;
    QString InterpreterPath = QString::fromUtf8(kDefaultInterpreter);
    qint32 Dpi = 90;
    qint32 CurrentPage = 0;
    qint32 PageCount = 0;
    bool ConversionPending = false;
    bool FirstPagePending = false;
    qint32 PageWidth = 0;
    qint32 PageHeight = 0;
    qint32 DragX = 0;
    qint32 DragY = 0;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // When the controls get their fonts and are drawn. Fonts cost the first page some 15 ms of
    // start-up (fontconfig's configuration, five faces, their glyphs) and the interpreter the
    // processor they take; the program's window shows its page area first and the rest once
    // page 1 is on show, at the first key or click, or after controlsAtMostMs.
    enum class Controls { Now, AfterFirstPage };
    static constexpr int kControlsAtMostMs = 250;

    explicit TForm1(QWidget* parent = nullptr, Controls controls = Controls::Now,
                    int controlsAtMostMs = kControlsAtMostMs);
    ~TForm1() override;

    ViewerState S;
    WorkBitmap Work; // `WorkBitmap`
    ReduceBuffers Buffers;
    std::unique_ptr<Ui::TForm1> ui;

    // Start-up and opening files. A run started before the window existed is taken over by
    // FormCreate when the batch opens its document.
    void AdoptEarlyStart(EarlyStart start);
    void FormCreate(const QStringList& args);
    bool OpenByExtension(const QString& path);
    void WMDropFiles(const QStringList& names);
    void OpenPsFile(const QString& path);
    void LoadPbmPage(const QString& path);

    // The monitor tick.
    void Timer1Timer();

    // Handlers of the controls.
    void ComboBox1Change();
    void ComboBox2Change();
    void ComboBox2TextEntered();
    // Enter in the resolution field: whatever the field shows is applied, an item or not.
    void ComboBox2Enter();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void FormResize();
    void CheckBox1MouseUp();
    void CheckBox2MouseUp();
    void Image1MouseDown(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers);
    void Image1MouseMove(Qt::MouseButtons buttons, QPoint pos);
    void Image1Click();
    void Button1Click();
    void FormCloseQuery();

    // Gives the controls their fonts, makes the status bar and the resolution's text field, and
    // draws them; once.
    void FillInControls();
    bool ControlsFilledIn() const { return statusBar_ != nullptr; }

    QTimer* Timer1() const { return timer_; }
    ScrollBox* ScrollBox1() const;
    Surface* Image1() const;
    // The dialogs are made at first use: the first page does not wait for them.
    QFileDialog* OpenDialog1() const;
    QString StatusText() const;

    // Keyboard and the open dialog of Ctrl+O.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    void OpenDocumentDialog();
    QFileDialog* DocumentDialog() const;
    // "37 pages" at the right of the status bar while a run is pending.
    QLabel* ProgressLabel() const { return progress_; }
    // Shows what the interpreter printed in the last run, whole and printable, in a scrollable
    // box (a click on the status bar).
    void ShowOutputBox();

    // The window's conversion run: the one pending, or the last one; null before any.
    ConversionRun* Run() const { return run_.get(); }
    // Stops the pending run and waits until its interpreter has gone.
    void StopRun();
    // The find bar and the text run beside the page run.
    FindController* Finder() const { return find_; }
    // The selection on the page and copying it.
    CopyController* Copier() const { return copy_; }
    // Shows page n (its file is ready), as the page list does.
    void ShowPage(int page);
    // shell/Navigation.cpp. Ctrl+G: asks for a page number in a small dialog.
    // A digit typed on the page list opens it with that digit typed.
    void GoToPageDialog(const QString& typed = {});
    QDialog* GoToDialog() const;
    // Goes to the typed page at once, or once the run has written it.
    void GoToPage(const QString& typed);
    // shell/Print.cpp. Ctrl+P and PRINT: the desktop's print dialog, then the document to CUPS.
    void PrintDocument();
    QDialog* PrintBox() const { return printDialog_; } // null before the first print
    // For a program that ends without closing its window: the run stopped, the pages cleared.
    void Abandon();
    // Ended from outside (a termination signal): every box and dialog open is closed, then the
    // window closes as from its close box, also while start-up still shows a box before the
    // window was ever shown; the batch being opened goes no further.
    void CloseFromOutside();
    // The window has closed (its closing ran): it takes no tick and opens nothing more.
    bool Closed() const { return closing_; }

    // shell/Documents.cpp. A document by its kind: a PDF is checked, a gzip'd one unpacked,
    // then it is converted and watched for rewrites. Failures name the file in the error box.
    void OpenDocument(const QString& path);
    // What the run reads: the document, or its copy unpacked into the document's folder.
    QString InterpreterInput();
    // The decoded page in Work onto the surface, turned as the document and the user ask.
    void ShowDecodedPage();
    // Memory for a page of the common paper sizes made ready while the first one is converting.
    void PreparePageMemory();
    bool HandleViewKey(int key, Qt::KeyboardModifiers modifiers);
    bool HandleWheel(QObject* watched, QEvent* event);
    // shell/Reading.cpp. With the focus on the page, Space reads on a screen at a time into the
    // next page, Shift+Space and BackSpace read back into the page before; Esc in a control gives
    // the focus back to the page.
    bool HandleReadingKey(int key, Qt::KeyboardModifiers modifiers);
    bool PageHasFocus() const;
    // turn shows a page (one of the handlers that do); the view then stands at that page's head
    // or foot, and the page is drawn once, there.
    enum class PageEnd { Head, Foot };
    void ShowPageAt(PageEnd end, const std::function<void()>& turn);
    // Nothing on show in the page area: a document that gave no pages leaves none of another's.
    void ClearPageArea();
    // Through the same steps as picking the resolution from the list, or typing it.
    void SetResolution(int dpi);
    // Converts the document on show again at dpi, keeping the page on show until the same page
    // of the new run is ready; nothing when the run at dpi is going or went already. Throws
    // Error, the field showing the resolution in effect again, when the page on show would be
    // too large to show at dpi.
    void ChangeResolution(int dpi);
    // The resolution field shows the resolution in effect (its item, or the number typed).
    void RestoreResolutionField();
    void TurnBy(int quarterTurns);
    int Turns() const;
    // Moves the page on screen by (dx, dy): the surface in drag mode, the bars in scroll mode.
    void Pan(int dx, int dy);
    DocumentWatch* Watch() const;
    // While a reload or a resolution change waits for its page: that page number; else 0.
    int KeptPage() const;
    // A page of the document is on show: not a page file opened over it, nor nothing yet. Hit
    // boxes and selections belong to the document's pages alone.
    bool DocumentPageShown() const;

    // shell/ReadingAids.cpp. Ctrl+I: the page dark (the greys reversed) or as printed (Inverted).
    void SetDark(bool dark);
    bool Dark() const;
    Tone PageTone() const { return Dark() ? Tone::Dark : Tone::Plain; }
    // F9: the strip of thumbnails beside the page area (Thumbnails); null until first shown.
    void SetThumbnails(bool shown);
    bool ThumbnailsShown() const;
    ThumbStrip* Thumbnails() const;
    // The document's own labels of its pages (from its comments), read once a run needs them.
    const QStringList& PageLabels();
    // The page list's entry for page n: "3", or "3  iii" where the label differs.
    QString PageListItem(int page);
    // Device pixels per logical pixel on the window's screen, and the resolution pages are
    // rendered at for the chosen one there (shell/Scaling.cpp).
    double ScreenRatio() const;
    int RenderResolution() const;
    // F11: the page area alone fills the screen; again, or Esc, gives the window back.
    void ToggleFullScreen();
    bool PageAreaFullScreen() const;
    // shell/ContinuousMode.cpp. The pages one under another (the CONT box, Ctrl+M); null until
    // first turned on.
    ContinuousView* Continuous() const { return cont_; }
    void SetContinuous(bool on);
    bool ContinuousOn() const { return continuous_; }
    // Continuous mode shows the document's pages (not a page file opened over it).
    bool ContinuousShown() const;
    // The size of page n's bitmap as decoded, before any turn (margin included): the hits and
    // the selection are placed on it.
    QSize PageBitmapSize(int page) const;
    // Puts r (in page n's pixels) toward the middle of the page area.
    void CentreOn(int page, const QRect& r);

    // The outer size of the window, frame included.
    QSize OuterSize() const;
    // What the settings keep for the window's size: the restored size when minimised.
    QSize StoredOuterSize() const;
    // Where the settings are written; tests point it elsewhere.
    static QString SettingsFile();

signals:
    void firstPageShown();
    void runEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setStatus(const QString& text);
    // shell/ReadingAids.cpp: the keys, the tick's part, a new run, the strip's place, settings.
    bool HandleReadingAidKey(int key, Qt::KeyboardModifiers modifiers);
    void SyncReading();
    void ReadingRunStarts();
    int PlaceThumbnails(int pageAreaWidth);
    void ApplyReading(const StoredSettings& stored);
    void SaveReading(QSettings& settings) const;
    // What Ctrl+G was given, with a label the document's pages bear turned into its number.
    QString PageNumberTyped(const QString& typed);
    // What the run says in the status bar, followed by the passed-over note of the last batch
    // until the run ends.
    void setRunStatus(const QString& text);
    void ApplyWindowFont();
    void ApplyDesignFonts();
    void ApplySettings();
    bool PageReady(int page) const;
    void EndOfRun();
    QString RunProblem(int pageCount) const;
    void UpdateProgress();
    // Runs a tick as soon as the event loop is free; many calls before it make one tick.
    void TickSoon();
    // Stops the run, clears the document's folder and lets other windows have it.
    void ReleaseDocument();
    void SetUpDocuments();
    void Reload();
    // Converts the document on show again, its page kept on show (Documents.cpp).
    void ConvertAgainKeepingPage();
    void ReloadTick();
    void DocumentDeleted();
    // From the tick: shows the page Ctrl+G waits for once it is ready.
    void AwaitPage();
    // The page on show is a page file opened by itself or over the document (shell/Print.cpp).
    bool LoosePageFileShown() const;
    // A key sent to the window while the go-to dialog shows goes to the dialog's field.
    bool ForwardTypedAhead(QObject* watched, QEvent* event);
    // shell/Scaling.cpp: a screen of another scale renders the page on show again for it.
    void ScreenChanged();
    // The stored frame fitted into the screen; what the settings keep stays what was stored
    // until the user gives the window another size.
    void FitIntoScreen();
    // shell/Resume.cpp: where each document was left, kept in the settings.
    void ApplyRemembered(const StoredSettings& stored);
    void LeavePlace(QSettings& settings);
    void ComeBack(const QString& path);
    void AwaitComingBack();
    void CameBack(int page);
    void MakeContinuousView();
    void UpdateContinuousShown(bool pageComing = false);
    void ContinuousNewRun();
    void ContinuousTick();
    // Page n was asked for (LoadPbmPage): the view goes to its head, or back to the kept place.
    void ContinuousFollow(int page);
    void ContinuousPageChanged(int page);
    void HoldShownPage(int page);
    bool ContinuousKey(int key, Qt::KeyboardModifiers modifiers);

    QTimer* timer_ = nullptr;
    mutable QFileDialog* openDialog_ = nullptr;
    bool closing_ = false;
    QString startProblem_; // why the last run could not start, kept for its end
    QString batchNote_;    // the last batch's passed-over note, shown beside the run's words
    QString runStatus_;    // what the run said last
    mutable QFileDialog* documentDialog_ = nullptr;
    QLabel* progress_ = nullptr;
    Controls controls_ = Controls::Now;
    QStatusBar* statusBar_ = nullptr;
    QString pendingStatus_;        // what the status bar says once it is made
    bool tickQueued_ = false;
    std::unique_ptr<FolderClaim> claim_; // the folder of the document on show, held
    std::unique_ptr<ConversionRun> run_;
    EarlyStart early_;
    // The stored outer size, until the window manager's frame is known and the client can be
    // sized to it; with no frame the client has it all, and this waits in vain, harmlessly.
    std::optional<QSize> wantedOuter_;
    QString lastOpened_;   // the document or page file opened last: Ctrl+O starts in its folder
    std::unique_ptr<DocumentExtras> docs_;
    FindController* find_ = nullptr;
    CopyController* copy_ = nullptr;
    mutable QDialog* goToDialog_ = nullptr;
    QDialog* printDialog_ = nullptr; // made at the first print: Qt's print support loads then
    bool screenWatched_ = false;
    bool fitPending_ = false; // the frame is not known yet: fitted again once it is
    bool frameAwaited_ = false; // back from full screen: the page area is sized again with the frame
    std::optional<QSize> fittedFrom_; // the stored outer size, while the window has it fitted
    QSize fittedTo_;                  // ... to this outer size
    struct FullScreen {
        bool on = false;
        bool wasMaximized = false;
        QSize outer; // the window's outer size before
        QList<QWidget*> hidden; // the controls it hid
        bool stripShown = false; // the window's strip of thumbnails, F9's own in full screen
    } fullScreen_;
    int awaitedPage_ = 0;  // the page Ctrl+G waits for; 0: none
    int awaitedFrom_ = 0;  // the page on show when it was asked for: turning the page drops the wait
    QString awaitedStatus_;
    std::unique_ptr<ReadingExtras> reading_;
    ContinuousView* cont_ = nullptr;
    bool continuous_ = false;
    int declaredPages_ = 0;     // what the document's comments say it has
    double keptMiddle_ = 0;     // the place kept while a reload converts
    int keptLeft_ = 0;
    friend class FindController;
    friend class CopyController;
};

} // namespace kelvaro
