// The kinds of document, reload when the document changes, zoom keys, turning and panning:
// the window's side, as short adapters over the window-free rules.
#include "shell/Documents.h"

#include "conversion/ConversionRun.h"
#include "conversion/DocumentFile.h"
#include "conversion/DocumentWatch.h"
#include "display/ContinuousView.h"
#include "display/Pbm.h"
#include "display/Turn.h"
#include "display/Zoom.h"
#include "display/Scale.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "platform/ScrollBox.h"
#include "shell/Copy.h"
#include "shell/Find.h"
#include "shell/Main.h"
#include "shell/PathRules.h"
#include "shell/Settings.h"
#include "ui_Main.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QFileInfo>
#include <QWheelEvent>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <utility>

namespace kelvaro {

namespace {
// One arrow press, or one notch of the wheel, moves the page this far.
constexpr int kPanStep = 48;

qint64 UnpackLimitBytes()
{
    QSettings settings = OpenSettings();
    return qint64(ReadSettings(settings).unpackLimitMB.value_or(kDefaultUnpackLimitMB)) * 1024 * 1024;
}

// A text field, or the resolution field (an editable combo box, which holds the focus for the
// line edit inside it).
bool TypingInto(QObject* focus)
{
    if (qobject_cast<QLineEdit*>(focus))
        return true;
    const auto* combo = qobject_cast<QComboBox*>(focus);
    return combo && combo->isEditable();
}

bool ResolutionField(QObject* focus)
{
    const auto* combo = qobject_cast<QComboBox*>(focus);
    return combo && combo->isEditable();
}
} // namespace

void TForm1::SetUpDocuments()
{
    docs_ = std::make_unique<DocumentExtras>();
    docs_->watch = new DocumentWatch(this);
    connect(docs_->watch, &DocumentWatch::changed, this, [this] { Guarded([this] { Reload(); }); });
    connect(docs_->watch, &DocumentWatch::deleted, this, [this] { Guarded([this] { DocumentDeleted(); }); });
    connect(this, &TForm1::runEnded, this, [this] {
        Guarded([this] {
            ReloadTick();
            if (docs_->announceReload && StatusText().isEmpty())
                setStatus(QStringLiteral("Reloaded %1").arg(Quoted(ExtractFileName(S.DocPath))));
            docs_->announceReload = false;
            // The end of the run clears the status bar; where the window came back stays said.
            if (docs_->backAt > 0 && docs_->backAt == S.CurrentPage && StatusText().isEmpty())
                setStatus(docs_->backSaid);
            docs_->backAt = 0;
        });
    });
}

DocumentWatch* TForm1::Watch() const
{
    return docs_->watch;
}

void TForm1::OpenDocument(const QString& path)
{
    const OpenRule rule = OpenRuleOf(path);
    const bool reload = docs_->reloadPage > 0;
    QString input = path;
    try {
        if (rule.doc == DocKind::Pdf)
            CheckPdf(path);
        if (rule.gzip) {
            // Unpacked beside the folders first: a document that cannot be unpacked changes
            // nothing of the one on show. The folder takes the copy when the run starts.
            input = S.CacheRoot + QStringLiteral(".unpacking-%1.ps").arg(::getpid());
            GunzipFile(path, input, UnpackLimitBytes());
            docs_->pendingUnpacked = input;
        }
    } catch (const Error& e) {
        docs_->reloadPage = 0;
        docs_->announceReload = false;
        ReportError(QString::fromUtf8(e.what()));
        return;
    }
    const Orientation orientation = rule.doc == DocKind::Pdf ? Orientation::Portrait : DocumentOrientation(input);
    docs_->docTurns = orientation == Orientation::Landscape ? 1 : orientation == Orientation::Seascape ? 3 : 0;
    if (!reload) {
        docs_->userTurns = 0;
        // Replaced: where the user was in the document on show is kept for coming back.
        if (docs_->rememberPlaces) {
            QSettings settings = OpenSettings();
            LeavePlace(settings);
        }
        ComeBack(path);
    }
    OpenPsFile(path);
    if (!reload)
        AwaitComingBack();
    if (!docs_->pendingUnpacked.isEmpty()) {
        // No run took it (the folder could not be had).
        QFile::remove(docs_->pendingUnpacked);
        docs_->pendingUnpacked.clear();
    }
    if (Watch()->path() != QFileInfo(path).absoluteFilePath())
        Watch()->watch(path);
}

QString TForm1::InterpreterInput()
{
    const QString target = InterpreterInputPath(S.DocPath, S.DocCacheDir);
    if (target == S.DocPath)
        return target;
    const QString pending = std::exchange(docs_->pendingUnpacked, QString());
    if (!pending.isEmpty()) {
        if (QFile::rename(pending, target))
            return target;
        QFile::remove(pending);
    }
    // Converted again (another resolution): the folder was cleared, so unpack anew. A failure
    // is reported and the run then finds no document, which its end reports as well.
    try {
        GunzipFile(S.DocPath, target, UnpackLimitBytes());
    } catch (const Error& e) {
        ReportError(QString::fromUtf8(e.what()));
    }
    return target;
}

// ---------------------------------------------------------------------------------------------
// Reload

void TForm1::Reload()
{
    if (S.DocPath.isEmpty())
        return;
    // The page on show stays until the same page of the new run is ready.
    docs_->reloadPage = std::max(1, S.CurrentPage);
    docs_->announceReload = true;
    OpenDocument(S.DocPath);
    if (ConversionRun* run = Run(); run && docs_->reloadPage > 0)
        connect(run, &ConversionRun::changed, this, [this] { Guarded([this] { ReloadTick(); }); });
    ReloadTick();
}

void TForm1::ConvertAgainKeepingPage()
{
    // Before the first page has come there is none to keep: the new run shows its first.
    docs_->reloadPage = S.FirstPagePending ? 0 : std::max(1, S.CurrentPage);
    docs_->announceReload = false;
    OpenPsFile(S.DocPath);
    if (ConversionRun* run = Run(); run && docs_->reloadPage > 0)
        connect(run, &ConversionRun::changed, this, [this] { Guarded([this] { ReloadTick(); }); });
    ReloadTick();
}

bool TForm1::DocumentPageShown() const
{
    return !S.FirstPagePending && !docs_->loosePage;
}

int TForm1::KeptPage() const
{
    return docs_ ? docs_->reloadPage : 0;
}

void TForm1::ReloadTick()
{
    const int page = docs_->reloadPage;
    if (page == 0)
        return;
    if (S.CurrentPage != page) {
        docs_->reloadPage = 0; // the user has moved on meanwhile
        return;
    }
    int show = 0;
    if (PageReady(page)) {
        show = page;
    } else if (!S.ConversionPending) {
        // The document got shorter: its last page; with none, the old picture stays.
        show = std::min(page, CountPages(S.DocCacheDir, FileExists));
        if (show == 0) {
            docs_->reloadPage = 0;
            docs_->announceReload = false;
            return;
        }
    } else {
        return;
    }
    docs_->reloadPage = 0;
    // The page on show may change: the tick points the buttons at its neighbours anew.
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    S.CurrentPage = show;
    // The new page stands as the old one did: the same fraction of it scrolled, along each axis.
    ScrollBox* box = ScrollBox1();
    const bool bars = ui->CheckBox1->isChecked();
    const QPoint at = bars ? QPoint(box->position(Qt::Horizontal), box->position(Qt::Vertical)) : box->surfaceOffset();
    const QSize before = Image1()->shownSize();
    LoadPbmPage(PageFileName(S.DocCacheDir, show));
    const QSize after = Image1()->shownSize();
    const auto scaled = [](int v, int from, int to) { return from > 0 ? PixelsInto(FractionInto(v, from), to) : v; };
    const QPoint moved(scaled(at.x(), before.width(), after.width()), scaled(at.y(), before.height(), after.height()));
    if (bars) {
        box->setPosition(Qt::Horizontal, moved.x());
        box->setPosition(Qt::Vertical, moved.y());
    } else {
        box->setSurfacePos(moved);
    }
    ui->ComboBox1->setCurrentIndex(show - 1);
    if (docs_->announceReload) {
        // What the end of the run said about a problem stays.
        if (S.ConversionPending || StatusText().isEmpty())
            setStatus(QStringLiteral("Reloaded %1").arg(Quoted(ExtractFileName(S.DocPath))));
    } else if (S.ConversionPending) {
        setRunStatus(QString()); // "Converting..." goes, as when a first page shows
    }
    TickSoon();
}

void TForm1::DocumentDeleted()
{
    if (S.DocPath.isEmpty())
        return;
    setStatus(QStringLiteral("%1 was deleted; its pages stay on show.").arg(Quoted(ExtractFileName(S.DocPath))));
}

// ---------------------------------------------------------------------------------------------
// Showing, turning, zoom and panning

int TForm1::Turns() const
{
    return ((docs_->docTurns + docs_->userTurns) % 4 + 4) % 4;
}

void TForm1::LoadPbmPage(const QString& path)
{
    const DecodedPage page = DecodePageFile(path, Work, Buffers, PageTone());
    S.PageWidth = page.width;
    S.PageHeight = page.height;
    const bool ofRun = !S.DocCacheDir.isEmpty() && path.startsWith(S.DocCacheDir) && run_;
    docs_->shownDpi = ofRun ? run_->request().dpi : 0;
    docs_->shownRatio = ScreenRatio();
    // The run's resolution is rounded to whole dots: its own scale, not the screen's, gives the
    // page's pixels at the chosen one.
    docs_->shownScale = ofRun && S.Dpi > 0 ? double(docs_->shownDpi) / S.Dpi : docs_->shownRatio;
    docs_->loosePage = !ofRun;
    // The view that is to show the page is up before it is painted.
    if (Continuous())
        UpdateContinuousShown(!docs_->loosePage);
    ShowDecodedPage();
    if (!docs_->loosePage)
        ContinuousFollow(ExtractFileName(path).section(QLatin1Char('.'), 0, 0).toInt());
    if (docs_->loosePage) {
        // The document's hit boxes and selection are not drawn over it.
        find_->sync();
        copy_->sync();
    }
}

void TForm1::ShowDecodedPage()
{
    docs_->pageShown = true;
    WorkBitmap* shown = &Work;
    if (Turns() != 0) {
        TurnPage(Work, docs_->turned, Turns(), PaperOf(PageTone()));
        shown = &docs_->turned;
    }
    Surface* surface = Image1();
    // A page wider or taller than the surface makes it (and so the scroll ranges) grow.
    surface->fitTo(QSize(shown->width(), shown->height()), docs_->shownRatio);
    PaintPage(*shown, surface->canvas());
    ScrollBox* box = ScrollBox1();
    box->setRange(Qt::Vertical, surface->height());
    box->setRange(Qt::Horizontal, surface->width());
    // A page of another size, or a view a drag took away, never leaves the page area empty.
    box->setPageExtent(surface->shownSize());
    box->keepPageInView();
    // At once, not at the window system's next update: the page is what the user waits for.
    surface->repaint();
    ui->Label4->setText(InfoPanelText(ShownPixels(S.PageWidth, docs_->shownScale),
                                      ShownPixels(S.PageHeight, docs_->shownScale), S.PageCount));
}

void TForm1::PreparePageMemory()
{
    const QSize common = CommonPageSize(RenderResolution());
    if (common.isEmpty())
        return;
    // The canvas holds the page as shown: across for a quarter turn either way.
    const QSize shown = Turns() % 2 != 0 ? common.transposed() : common;
    try {
        Work.reserve(common.width(), common.height());
        if (Turns() != 0)
            docs_->turned.reserve(shown.width(), shown.height());
        Image1()->reserve(shown);
    } catch (const std::bad_alloc&) {
        // Only a head start: the page makes its own room, and says so if it cannot.
    }
}

void TForm1::TurnBy(int quarterTurns)
{
    docs_->userTurns = (docs_->userTurns + quarterTurns) % 4;
    if (Continuous())
        Continuous()->setTurns(Turns());
    // The page in Work is turned again; nothing is read or converted anew.
    if (docs_->pageShown)
        ShowDecodedPage();
    // The hits and the selection turn with it.
    find_->sync();
    copy_->sync();
}

void TForm1::ChangeResolution(int dpi)
{
    if (S.DocPath.isEmpty()) {
        S.Dpi = dpi; // with no document open, only the resolution changes
        docs_->usualDpi.reset();
        return;
    }
    // The resolution whose run is going or went already is not converted again: a held Enter
    // would otherwise restart the interpreter at every repeat.
    if (dpi == S.Dpi && claim_ && run_ && run_->started() && run_->request().dpi == RenderDpi(dpi, ScreenRatio()) &&
        run_->request().interpreter == S.InterpreterPath && run_->request().folder == S.DocCacheDir)
        return;
    // A page that would be too large to show at dpi is refused before its run takes the one on
    // show away; the page's size at its own resolution tells.
    if (docs_->shownDpi > 0 && docs_->pageShown) {
        const auto [width, height] =
            PageFileSizeAt(S.PageWidth, S.PageHeight, docs_->shownDpi, RenderDpi(dpi, ScreenRatio()));
        if (!PbmSizeShowable(width, height)) {
            RestoreResolutionField();
            throw Error(QStringLiteral("At %1 dpi page %2 would be %3 x %4 pixels, too large to show; the resolution "
                                       "stays %5 dpi.")
                            .arg(dpi).arg(S.CurrentPage).arg(width).arg(height).arg(S.Dpi));
        }
    }
    // Chosen by the user: the next document opens at it too, as the next session does.
    S.Dpi = dpi;
    docs_->usualDpi.reset();
    ConvertAgainKeepingPage();
}

void TForm1::RestoreResolutionField()
{
    const int index = ui->ComboBox2->findText(QString::number(S.Dpi));
    ui->ComboBox2->setCurrentIndex(index);
    if (index < 0)
        ui->ComboBox2->setEditText(QString::number(S.Dpi));
}

void TForm1::SetResolution(int dpi)
{
    // A resolution off the list is shown in the field, which comes with the fonts.
    FillInControls();
    if (dpi == S.Dpi && ui->ComboBox2->currentText() == QString::number(dpi))
        return;
    const int index = ui->ComboBox2->findText(QString::number(dpi));
    if (index >= 0) {
        ui->ComboBox2->setCurrentIndex(index);
        ComboBox2Change();
    } else {
        ui->ComboBox2->setEditText(QString::number(dpi));
        ComboBox2TextEntered();
    }
}

void TForm1::Pan(int dx, int dy)
{
    if (ContinuousShown()) {
        Continuous()->pan(dx, dy);
        return;
    }
    ScrollBox1()->pan(dx, dy);
}

bool TForm1::HandleViewKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool typing = TypingInto(QApplication::focusWidget());
    QList<int> list;
    for (int i = 0; i < ui->ComboBox2->count(); ++i)
        list.append(ui->ComboBox2->itemText(i).toInt());
    const auto act = [this](const std::function<void()>& fn) {
        Guarded(fn);
        return true;
    };
    // Ctrl+Plus is Ctrl+Shift+= on many layouts, and Ctrl+= is taken for it as elsewhere.
    if ((modifiers & ~Qt::ShiftModifier) == Qt::ControlModifier &&
        (key == Qt::Key_Plus || key == Qt::Key_Equal))
        return act([&] { SetResolution(NextResolution(list, S.Dpi)); });
    if (modifiers == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_Minus:
            return act([&] { SetResolution(PreviousResolution(list, S.Dpi)); });
        case Qt::Key_0:
            return act([&] { SetResolution(kHomeDpi); });
        case Qt::Key_Right:
            return act([&] { TurnBy(1); });
        case Qt::Key_Left:
            return act([&] { TurnBy(-1); });
        default:
            return false;
        }
    }
    if (modifiers != Qt::NoModifier)
        return false;
    switch (key) {
    case Qt::Key_W:
        // Typed into a field, not taken for the fit.
        if (typing || !docs_->pageShown)
            return false;
        return act([&] {
            const qint64 across = Turns() % 2 ? S.PageHeight : S.PageWidth;
            // The page file's pixels are device pixels at the resolution it was rendered at.
            const int rendered = docs_->shownDpi > 0 ? docs_->shownDpi : RenderResolution();
            SetResolution(FitWidthResolution(across, rendered, ScrollBox1()->visibleExtent(Qt::Horizontal)));
        });
    case Qt::Key_Up:
    case Qt::Key_Down:
        // In the resolution field they step through its list, as the combo box does itself.
        if (ResolutionField(QApplication::focusWidget()))
            return false;
        return act([&, key] { Pan(0, key == Qt::Key_Up ? kPanStep : -kPanStep); });
    case Qt::Key_Left:
        return !typing && act([&] { Pan(kPanStep, 0); });
    case Qt::Key_Right:
        return !typing && act([&] { Pan(-kPanStep, 0); });
    default:
        return false;
    }
}

bool TForm1::HandleWheel(QObject* watched, QEvent* event)
{
    if (watched != Image1() && watched != ScrollBox1()->viewport() &&
        !(Continuous() && watched == Continuous()->viewport()))
        return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QPoint delta = wheel->pixelDelta();
    if (delta.isNull())
        delta = wheel->angleDelta() * kPanStep / 120;
    // Shift turns the wheel sideways, as in other viewers.
    if (wheel->modifiers() & Qt::ShiftModifier)
        delta = QPoint(delta.y(), delta.x());
    Pan(delta.x(), delta.y());
    return true;
}

} // namespace kelvaro
