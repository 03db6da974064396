#include "shell/Main.h"

#include "shell/Copy.h"
#include "shell/Find.h"

#include "conversion/FolderClaim.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Documents.h"
#include "shell/PathRules.h"
#include "shell/ReadingAids.h"
#include "shell/Settings.h"
#include "ui_Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QAbstractItemView>
#include <QFileInfo>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPolygon>
#include <QHash>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

namespace kelvaro {

namespace {
// A black triangle, greyed when the button is disabled.
QIcon TriangleIcon(bool pointsLeft)
{
    QIcon icon;
    for (const auto& [mode, color] : {std::pair{QIcon::Normal, QColor(Qt::black)},
                                      std::pair{QIcon::Disabled, QColor(128, 128, 128)}}) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPolygon tri = pointsLeft ? QPolygon({QPoint(4, 8), QPoint(11, 2), QPoint(11, 14)})
                                        : QPolygon({QPoint(12, 8), QPoint(5, 2), QPoint(5, 14)});
        p.drawPolygon(tri);
        p.end();
        icon.addPixmap(pm, mode);
    }
    return icon;
}

// The first of a face of the design and its substitutes that is installed here. Asked for a
// family it lacks, the font database searches every font for a fallback (fontconfig sorts them
// all), for each size and weight; one it has is taken at once. With none installed the design's
// name stays, and that search picks as before.
using FamilyNames = QHash<QString, QString>; // case-folded: as the font database lists it

QString InstalledFamily(const QString& family, const FamilyNames& installed)
{
    for (const QString& name : QStringList{family} + QFont::substitutes(family))
        if (const auto it = installed.constFind(name.toCaseFolded()); it != installed.constEnd())
            return *it;
    return family;
}

FamilyNames InstalledFamilies()
{
    FamilyNames names;
    // A family that more than one foundry makes is listed as "Family [Foundry]".
    for (const QString& f : QFontDatabase::families()) {
        const QString family = f.left(f.indexOf(QLatin1String(" [")));
        names.insert(family.toCaseFolded(), family);
    }
    return names;
}

QFont DesignFont(const FamilyNames& installed, const char* family, int pixels, bool bold = false)
{
    QFont f(InstalledFamily(QString::fromUtf8(family), installed));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace

TForm1::TForm1(QWidget* parent, Controls controls, int controlsAtMostMs)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>()), controls_(controls),
      reading_(std::make_unique<ReadingExtras>())
{
    // The window's face is set before its controls exist, so they are born with it rather
    // than each reworked when it changes.
    if (controls == Controls::Now)
        ApplyWindowFont();
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Kelvaro"));
    ui->SpeedButton1->setIcon(TriangleIcon(true));
    ui->SpeedButton2->setIcon(TriangleIcon(false));
    ui->Button1->setToolTipDuration(-1);
    // The controls stand where the design puts them, so the layout has no minimum to hold the
    // window to (on a platform without window hints, setting one is only a warning).
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    Image1()->setObjectName(QStringLiteral("Image1"));
    // The keys go to the page from the first: the controls are a click or a Tab away.
    ScrollBox1()->setFocus(Qt::OtherFocusReason);

    connect(ui->ComboBox1, &QComboBox::activated, this, [this] { Guarded([this] { ComboBox1Change(); }); });
    connect(ui->ComboBox2, &QComboBox::activated, this, [this] { Guarded([this] { ComboBox2Change(); }); });
    connect(ui->SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
    connect(ui->SpeedButton2, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton2Click(); }); });
    connect(ui->Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(ui->CheckBox3, &QCheckBox::toggled, this, [this](bool on) { Guarded([this, on] { SetContinuous(on); }); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { Guarded([this] { PrintDocument(); }); });
    connect(Image1(), &Surface::mousePressed, this, &TForm1::Image1MouseDown);
    connect(Image1(), &Surface::mouseMoved, this, &TForm1::Image1MouseMove);
    connect(Image1(), &Surface::clicked, this, &TForm1::Image1Click);
    // Paging keys work whichever control has the focus, so they are taken before it; the
    // check boxes' and the status bar's mouse releases are heard here too.
    qApp->installEventFilter(this);

    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->hide();

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(800);
    connect(timer_, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    timer_->start();
    SetUpDocuments();
    find_ = new FindController(*this);
    copy_ = new CopyController(*this, *find_);

    if (controls == Controls::Now) {
        FillInControls();
        return;
    }
    // Until then the controls keep their places and the focus, but draw nothing.
    for (QWidget* control : ui->Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control != ScrollBox1() && control != find_->madeBar())
            control->setUpdatesEnabled(false);
    // Queued: the tick that shows page 1 paints it before the fonts are loaded.
    connect(this, &TForm1::firstPageShown, this, &TForm1::FillInControls, Qt::QueuedConnection);
    QTimer::singleShot(controlsAtMostMs, this, &TForm1::FillInControls);
}

void TForm1::FillInControls()
{
    if (statusBar_)
        return;
    const bool later = controls_ == Controls::AfterFirstPage;
    if (later)
        ApplyWindowFont();
    ui->ComboBox2->setEditable(true);
    // A resolution typed in an earlier session, or a document's own, is no item of the list,
    // and the box had no field to show it in.
    if (later)
        RestoreResolutionField();
    connect(ui->ComboBox2->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { Guarded([this] { ComboBox2Enter(); }); });
    // The box had the focus before it had a field: the field hears of it, and its cursor shows.
    if (later && ui->ComboBox2->hasFocus()) {
        ui->ComboBox2->clearFocus();
        ui->ComboBox2->setFocus(Qt::OtherFocusReason);
    }
    ApplyDesignFonts();
    // A heading sizes itself to its caption: in a wider substitute font (the IPA fonts missing)
    // it would otherwise lose its last letters.
    for (QLabel* heading : {ui->Label1, ui->DPI, ui->Label5})
        heading->adjustSize();

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar1"));
    statusBar_->setSizeGripEnabled(false);
    statusBar_->setFixedHeight(19);
    setStatusBar(statusBar_);
    statusBar_->addPermanentWidget(progress_);
    // The count of pages written, once the run has made one.
    progress_->setVisible(S.ConversionPending && !progress_->text().isEmpty());
    statusBar_->setVisible(ui->CheckBox2->isChecked());
    if (!pendingStatus_.isEmpty())
        statusBar_->showMessage(std::exchange(pendingStatus_, QString()));
    for (QWidget* control : ui->Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->updatesEnabled())
            control->setUpdatesEnabled(true);
}

TForm1::~TForm1()
{
    // Whatever way the window goes, nothing of its runs is left going.
    StopRun();
    DropEarlyStart(early_);
}

QFileDialog* TForm1::OpenDialog1() const
{
    if (!openDialog_) {
        auto* self = const_cast<TForm1*>(this);
        // Titled and labelled for what it asks. Every file is listed: a program has no
        // extension to tell it by, and a wrapper script may stand in for Ghostscript.
        openDialog_ = new QFileDialog(self, QStringLiteral("Choose the Ghostscript program"));
        openDialog_->setObjectName(QStringLiteral("OpenDialog1"));
        openDialog_->setFileMode(QFileDialog::AnyFile);
        openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
        openDialog_->setOption(QFileDialog::DontUseNativeDialog);
        openDialog_->setNameFilter(QStringLiteral("The Ghostscript program (*)"));
        openDialog_->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    }
    return openDialog_;
}

QFileDialog* TForm1::DocumentDialog() const
{
    if (!documentDialog_) {
        auto* self = const_cast<TForm1*>(this);
        documentDialog_ = new QFileDialog(self, QStringLiteral("Open"));
        documentDialog_->setObjectName(QStringLiteral("DocumentDialog"));
        documentDialog_->setFileMode(QFileDialog::ExistingFile);
        documentDialog_->setOption(QFileDialog::DontUseNativeDialog);
        documentDialog_->setNameFilters(
            {QStringLiteral("Documents and PBM pages (*.ps *.PS *.eps *.EPS *.pdf *.PDF "
                            "*.ps.gz *.PS.GZ *.PS.gz *.eps.gz *.EPS.GZ *.EPS.gz *.pbm *.PBM)"),
             QStringLiteral("All files (*)")});
    }
    return documentDialog_;
}

ScrollBox* TForm1::ScrollBox1() const
{
    return ui->ScrollBox1;
}

Surface* TForm1::Image1() const
{
    return ui->ScrollBox1->surface();
}

QString TForm1::StatusText() const
{
    return statusBar_ ? statusBar_->currentMessage() : pendingStatus_;
}

void TForm1::setStatus(const QString& text)
{
    if (statusBar_)
        statusBar_->showMessage(text);
    else
        pendingStatus_ = text;
}

void TForm1::setRunStatus(const QString& text)
{
    runStatus_ = text;
    if (batchNote_.isEmpty())
        setStatus(text);
    else
        setStatus(text.isEmpty() ? batchNote_ : text + QStringLiteral("  ") + batchNote_);
}

void HideCompletions(QWidget* dialog)
{
    // A completion list left open by a typed name would stay over the page and take its keys.
    for (QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (completer->popup())
            completer->popup()->hide();
}

void TForm1::ApplyWindowFont()
{
    // The window's Japanese faces, mapped to the IPA fonts that the setup installs.
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"), {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック")});
    QFont::insertSubstitutions(QStringLiteral("ＭＳ ゴシック"), {QStringLiteral("IPAGothic"), QStringLiteral("IPAゴシック")});
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐ明朝"), {QStringLiteral("IPAPMincho"), QStringLiteral("IPA P明朝")});
    // Where these are missing, fontconfig picks these here.
    QFont::insertSubstitutions(QStringLiteral("Small Fonts"), {QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"), {QStringLiteral("Nimbus Roman")});
    setFont(DesignFont(InstalledFamilies(), "ＭＳ Ｐゴシック", 12));
}

void TForm1::ApplyDesignFonts()
{
    const FamilyNames installed = InstalledFamilies();
    ui->Label1->setFont(DesignFont(installed, "ＭＳ Ｐ明朝", 15, true));
    ui->ComboBox1->setFont(DesignFont(installed, "ＭＳ ゴシック", 13));
    ui->Label4->setFont(DesignFont(installed, "Small Fonts", 8));
    ui->DPI->setFont(DesignFont(installed, "ＭＳ Ｐ明朝", 15, true));
    ui->ComboBox2->setFont(DesignFont(installed, "ＭＳ Ｐゴシック", 13));
    ui->Label5->setFont(DesignFont(installed, "Times New Roman", 12, true));
    ui->CheckBox1->setFont(DesignFont(installed, "Small Fonts", 8));
    ui->CheckBox2->setFont(DesignFont(installed, "Small Fonts", 8));
    ui->CheckBox3->setFont(DesignFont(installed, "Small Fonts", 8));
    ui->Button1->setFont(DesignFont(installed, "Times New Roman", 11, true));
    ui->Button2->setFont(DesignFont(installed, "Times New Roman", 11, true));
}

QString TForm1::SettingsFile()
{
    return OpenSettings().fileName();
}

namespace {
// The frame around the client area as the window system tells it. A hidden window's
// frameGeometry() leaves the frame out, so ask the native window once it exists.
QSize FrameSize(const QWidget& w)
{
    if (const QWindow* native = w.windowHandle()) {
        const QMargins m = native->frameMargins();
        return {m.left() + m.right(), m.top() + m.bottom()};
    }
    return w.frameGeometry().size() - w.geometry().size();
}
} // namespace

QSize TForm1::OuterSize() const
{
    return geometry().size() + FrameSize(*this);
}

QSize TForm1::StoredOuterSize() const
{
    // Full screen there is no frame: what it was before.
    if (fullScreen_.on)
        return fullScreen_.outer;
    // Fitted into a smaller screen (or one of another scale): what was stored stays. A frame
    // measured at a fractional scale may round a pixel either way.
    if (fittedFrom_) {
        const QSize off = OuterSize() - fittedTo_;
        if (std::abs(off.width()) <= 1 && std::abs(off.height()) <= 1)
            return *fittedFrom_;
    }
    if (isMinimized())
        return normalGeometry().size() + FrameSize(*this);
    return OuterSize();
}

void TForm1::ApplySettings()
{
    StoredSettings stored;
    if (early_.stored) {
        stored = *early_.stored;
    } else {
        QSettings settings = OpenSettings();
        stored = ReadSettings(settings);
    }
    // The stored size includes the frame: make the native window now, so its frame is known
    // and the client gets the rest. Measured later, each run would grow by the frame.
    create();
    const QSize frame = FrameSize(*this);
    if (stored.top)
        move(x(), *stored.top);
    if (stored.left)
        move(*stored.left, y());
    if (stored.width)
        resize(std::max(0, *stored.width - frame.width()), height());
    if (stored.height)
        resize(width(), std::max(0, *stored.height - frame.height()));
    // A window manager frames the window only once it is shown; until then the frame reads as
    // none, and the client would take the frame's share of the stored size every session.
    if ((stored.width || stored.height) && frame.isNull())
        wantedOuter_ = OuterSize();
    FitIntoScreen();
    fitPending_ = frame.isNull();
    if (stored.dpi)
        S.Dpi = *stored.dpi;
    if (stored.interpreterPath)
        S.InterpreterPath = *stored.interpreterPath;
    ApplyRemembered(stored);
    ApplyReading(stored);
}

void TForm1::FormCreate(const QStringList& args)
{
    ui->ComboBox2->setCurrentIndex(5);
    S.Dpi = ui->ComboBox2->currentText().toInt();
    ScrollBox1()->setBarVisible(Qt::Vertical, false);
    ScrollBox1()->setBarVisible(Qt::Horizontal, false);
    S.ExeDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    // Installed where we cannot write, the pages go to the user's cache instead.
    S.CacheRoot = early_.cacheRoot.isEmpty()
                      ? ChooseCacheRoot(S.ExeDir, QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                      : early_.cacheRoot;
    ApplySettings();
    const int index = ui->ComboBox2->findText(QString::number(S.Dpi));
    ui->ComboBox2->setCurrentIndex(index);
    // A typed resolution kept from the last session is shown as it is in effect; no item is
    // selected.
    if (index < 0)
        ui->ComboBox2->setEditText(QString::number(S.Dpi));
    setAcceptDrops(true);
    Work.resize(Image1()->width(), Image1()->height());
    ui->ComboBox1->setEnabled(false);
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    // Pages left by a program that was killed stay until someone clears them: the first idle
    // moment does, for every folder no running window holds.
    QTimer::singleShot(0, this, [root = S.CacheRoot] { ClearUnheldFolders(root); });
    // The command line is one batch, with its own count of missing names, like a drop.
    WMDropFiles(args);
    // A run started early for a document the batch did not open after all goes now.
    DropEarlyStart(early_);
}

bool TForm1::OpenByExtension(const QString& path)
{
    if (!FileExists(path))
        return false;
    switch (OpenKindOf(path)) {
    case OpenKind::Page:
        lastOpened_ = QFileInfo(path).absoluteFilePath();
        ScrollBox1()->setFocus(Qt::OtherFocusReason);
        LoadPbmPage(path);
        break;
    case OpenKind::Document:
        lastOpened_ = QFileInfo(path).absoluteFilePath();
        ScrollBox1()->setFocus(Qt::OtherFocusReason);
        // A document opened is shown from its first page, whatever page an earlier run kept.
        docs_->reloadPage = 0;
        docs_->announceReload = false;
        OpenDocument(path);
        break;
    case OpenKind::Ignored:
        break;
    }
    return true;
}

void TForm1::WMDropFiles(const QStringList& names)
{
    int missing = 0;
    QStringList passedOver;
    batchNote_.clear();
    for (const QString& name : names) {
        // Ended from outside while a box of this batch was up: the rest is not opened.
        if (closing_)
            return;
        // A file that cannot be shown is reported and the rest of the batch still opens.
        bool found = true;
        try {
            found = OpenByExtension(name);
        } catch (const std::exception& e) {
            ReportError(QString::fromUtf8(e.what()));
        }
        if (!found)
            ++missing;
        else if (OpenKindOf(name) == OpenKind::Ignored)
            passedOver.append(name);
    }
    if (closing_)
        return;
    if (!passedOver.isEmpty()) {
        const QString note = PassedOverMessage(passedOver);
        if (S.ConversionPending) {
            // Beside "Converting PS to PBM...." rather than in its place, until the run ends.
            batchNote_ = note;
            setRunStatus(runStatus_);
        } else {
            setStatus(note);
        }
    }
    if (missing > 0)
        ShowMessage(MissingFilesMessage(missing));
}

void TForm1::ComboBox2Enter()
{
    QComboBox* box = ui->ComboBox2;
    const QString shown = box->lineEdit()->text();
    const int item = box->findText(shown);
    if (item >= 0) {
        // The box takes a typed item only when it differs from the selected one, and a typed
        // number may be in effect while an item still looks selected: select and apply here.
        box->setCurrentIndex(item);
        ComboBox2Change();
        return;
    }
    ComboBox2TextEntered();
    // In effect now, and no item of the list is.
    if (box->findText(QString::number(S.Dpi)) < 0) {
        box->setCurrentIndex(-1);
        box->setEditText(QString::number(S.Dpi));
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            names.append(url.toLocalFile());
    if (names.isEmpty())
        return;
    event->acceptProposedAction();
    Guarded([&] { WMDropFiles(names); });
}

bool TForm1::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (frameAwaited_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        frameAwaited_ = FrameSize(*this).isNull();
        FormResize();
    }
    if ((wantedOuter_ || fitPending_) && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        const QSize frame = FrameSize(*this);
        if (!frame.isNull()) {
            if (wantedOuter_) {
                const QSize outer = *wantedOuter_;
                wantedOuter_.reset();
                resize(std::max(0, outer.width() - frame.width()), std::max(0, outer.height() - frame.height()));
            }
            // With its frame the window may be larger than its screen; what was stored stays.
            fitPending_ = false;
            const std::optional<QSize> fittedFrom = fittedFrom_;
            FitIntoScreen();
            if (fittedFrom)
                fittedFrom_ = fittedFrom;
        }
    }
    return handled;
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

bool TForm1::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (find_->handleKey(key, modifiers))
        return true;
    if (copy_->handleKey(key, modifiers))
        return true;
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && (key == Qt::Key_F11 || (key == Qt::Key_Escape && PageAreaFullScreen()))) {
        Guarded([this] { ToggleFullScreen(); });
        return true;
    }
    if (ContinuousKey(key, modifiers))
        return true;
    if (HandleViewKey(key, modifiers) || HandleReadingAidKey(key, modifiers))
        return true;
    if (HandleReadingKey(key, modifiers))
        return true;
    if (modifiers == Qt::ControlModifier) {
        if (key == Qt::Key_O) {
            Guarded([this] { OpenDocumentDialog(); });
            return true;
        }
        if (key == Qt::Key_Q) {
            close();
            return true;
        }
        if (key == Qt::Key_G) {
            Guarded([this] { GoToPageDialog(); });
            return true;
        }
        if (key == Qt::Key_P) {
            Guarded([this] { PrintDocument(); });
            return true;
        }
        if (key == Qt::Key_M) {
            Guarded([this] { SetContinuous(!continuous_); });
            return true;
        }
        return false;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    // A number typed on the page or the page list goes to that page, as Ctrl+G does.
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && (QApplication::focusWidget() == ui->ComboBox1 || PageHasFocus())) {
        Guarded([this, key] { GoToPageDialog(QString(QChar('0' + (key - Qt::Key_0)))); });
        return true;
    }
    // The keys that turn pages show each from its head.
    switch (key) {
    case Qt::Key_PageDown:
        if (ui->SpeedButton2->isEnabled())
            Guarded([this] { ShowPageAt(PageEnd::Head, [this] { SpeedButton2Click(); }); });
        return true;
    case Qt::Key_PageUp:
        if (ui->SpeedButton1->isEnabled())
            Guarded([this] { ShowPageAt(PageEnd::Head, [this] { SpeedButton1Click(); }); });
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (ui->ComboBox1->isEnabled() && ui->ComboBox1->count() > 0) {
            ui->ComboBox1->setCurrentIndex(key == Qt::Key_Home ? 0 : ui->ComboBox1->count() - 1);
            Guarded([this] { ShowPageAt(PageEnd::Head, [this] { ComboBox1Change(); }); });
        } else if (key == Qt::Key_Home && S.CurrentPage > 1 && PageReady(1)) {
            // While the run goes on, as "Back at page 15 — Home for the first page" promises.
            Guarded([this] { ShowPageAt(PageEnd::Head, [this] { ShowPage(1); }); });
        }
        return true;
    default:
        return false;
    }
}

void TForm1::OpenDocumentDialog()
{
    if (!lastOpened_.isEmpty())
        DocumentDialog()->setDirectory(QFileInfo(lastOpened_).absolutePath());
    const int answer = DocumentDialog()->exec();
    HideCompletions(DocumentDialog());
    if (answer != QDialog::Accepted)
        return;
    WMDropFiles(DocumentDialog()->selectedFiles());
}

void TForm1::CloseFromOutside()
{
    // A box of start-up has an event loop of its own and no window to close with: close each.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    closing_ = true;
    close();
}

namespace {
// A text field moves its cursor with Home and End; they turn pages everywhere else.
bool TakesLineKeys(QObject* watched)
{
    if (qobject_cast<QLineEdit*>(watched))
        return true;
    const auto* combo = qobject_cast<QComboBox*>(watched);
    return combo && combo->isEditable();
}
} // namespace

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // What is pressed before the controls are drawn finds them as they will be.
    if (!statusBar_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this)
        FillInControls();
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && ForwardTypedAhead(watched, event))
        return true;
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!(TakesLineKeys(watched) && (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) &&
            HandleKey(key->key(), key->modifiers()))
            return true;
    }
    if (event->type() == QEvent::Wheel && HandleWheel(watched, event))
        return true;
    if (event->type() == QEvent::MouseButtonRelease && statusBar_ && watched == statusBar_) {
        Guarded([this] { ShowOutputBox(); });
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == ui->CheckBox1 || watched == ui->CheckBox2)) {
        // The box takes the click first (a left click toggles it); then we act on its state.
        watched->event(event);
        Guarded([&] { watched == ui->CheckBox1 ? CheckBox1MouseUp() : CheckBox2MouseUp(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace kelvaro
