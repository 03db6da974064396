#include "shell/Find.h"

#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "display/ContinuousView.h"
#include "display/Turn.h"
#include "platform/ChildProcess.h"
#include "platform/ErrorReport.h"
#include "platform/ScrollBox.h"
#include "shell/Main.h"
#include "shell/PathRules.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

namespace kelvaro {

namespace {
// A page's text file larger than this is read only this far; the reader stops at the cut.
constexpr qint64 kMaxTextFile = 64 << 20;
// How much the text run yields the processor to everything else of ours.
constexpr int kTextRunNiceness = 10;

// Beside the launcher in a build, in lib/kelvaro/ beside bin/ once installed, as the window's
// library; never through a search path.
QString TextProgram(const QString& exeDir)
{
    const QString name = QLatin1String(kTextProgramName);
    for (const QString& place : {exeDir + name, exeDir + QStringLiteral(KELVARO_WINDOW_LIBRARY_FROM_BIN "/") + name})
        if (QFileInfo(place).isExecutable())
            return place;
    return {};
}

QToolButton* BarButton(QWidget* parent, const char* name, const QString& text, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}
} // namespace

FindController::FindController(TForm1& form) : QObject(&form), form_(form)
{
    form.ScrollBox1()->installEventFilter(this);

    poll_ = new QTimer(this);
    poll_->setInterval(100);
    connect(poll_, &QTimer::timeout, this, [this] { Guarded([this] { loadReadyText(); }); });
    // Queued, so the tick that shows the page ends before anything else starts.
    connect(&form, &TForm1::firstPageShown, this, [this] { Guarded([this] { startTextWhenDue(); }); }, Qt::QueuedConnection);
}

bool FindController::shown() const
{
    return bar_ && !bar_->isHidden();
}

void FindController::makeBar() const
{
    if (bar_)
        return;
    auto* self = const_cast<FindController*>(this);
    self->build();
}

// Made at first use: a text field loads fonts when it is made, and the window's first page does
// not wait for them.
void FindController::build()
{
    // The bar floats over the foot of the page area, so the window's layout stays as it is.
    bar_ = new QFrame(form_.ScrollBox1()->parentWidget());
    bar_->setObjectName(QStringLiteral("FindBar"));
    bar_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar_->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(bar_);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(QStringLiteral("Find:"), bar_));
    field_ = new QLineEdit(bar_);
    field_->setObjectName(QStringLiteral("FindField"));
    field_->setMinimumWidth(180);
    layout->addWidget(field_);
    QToolButton* prev = BarButton(bar_, "FindPrevious", QStringLiteral("\u25B2"), QStringLiteral("Previous hit (Shift+F3)"));
    QToolButton* next = BarButton(bar_, "FindNext", QStringLiteral("\u25BC"), QStringLiteral("Next hit (F3)"));
    QToolButton* shut = BarButton(bar_, "FindClose", QStringLiteral("\u2715"), QStringLiteral("Close (Esc)"));
    layout->addWidget(prev);
    layout->addWidget(next);
    layout->addWidget(shut);
    bar_->adjustSize();
    bar_->hide();
    field_->installEventFilter(this);
    connect(prev, &QToolButton::clicked, this, [this] { Guarded([this] { step(false); }); });
    connect(next, &QToolButton::clicked, this, [this] { Guarded([this] { step(true); }); });
    connect(shut, &QToolButton::clicked, this, &FindController::close);
}

FindController::~FindController()
{
    if (run_)
        run_->stop();
}

bool FindController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers m = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (m == Qt::NoModifier || m == Qt::ShiftModifier)) {
            Guarded([&] { step(m == Qt::NoModifier); });
            return true;
        }
        return false;
    }
    if (watched != field_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QObject::eventFilter(watched, event);
}

void FindController::place()
{
    if (!bar_)
        return;
    const QRect area = form_.ScrollBox1()->geometry();
    const QSize size = bar_->sizeHint().boundedTo(area.size());
    bar_->setGeometry(area.left(), area.bottom() + 1 - size.height(), size.width(), size.height());
    bar_->raise();
}

bool FindController::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    modifiers &= ~Qt::KeypadModifier;
    if (key == Qt::Key_F && modifiers == Qt::ControlModifier) {
        open();
        return true;
    }
    if (key == Qt::Key_F3 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        // With a query left from before, F3 goes on with it: the bar comes back at the next hit.
        const bool query = field_ && !FoldQuery(field_->text()).empty();
        if (!shown())
            open();
        if (query)
            Guarded([&] { step(modifiers == Qt::NoModifier); });
        return true;
    }
    if (!shown())
        return false;
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        close();
        return true;
    }
    return false;
}

void FindController::open()
{
    wanted_ = true;
    makeBar();
    // Its icon is looked up in the icon themes on disk: not while the window is being built.
    field_->setClearButtonEnabled(true);
    place();
    bar_->show();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    sync();
}

void FindController::close()
{
    if (bar_)
        bar_->hide();
    form_.Image1()->setHighlights({});
    if (form_.Continuous())
        form_.Continuous()->setMarks({}, {});
    // What the status bar said of the hits goes with them.
    if (!shownStatus_.isEmpty() && form_.StatusText() == shownStatus_)
        form_.setStatus(QString());
    shownStatus_.clear();
    form_.ScrollBox1()->setFocus(Qt::OtherFocusReason);
}

bool FindController::textRunning() const
{
    return run_ && run_->running();
}

bool FindController::textComplete() const
{
    return run_ && !run_->running() && !form_.S.ConversionPending;
}

// A converted document has its text read while the user looks at it, so the first search
// answers at once. A run that wrote no page has no text either: a search still starts the
// text run, whose end then says so.
void FindController::pageRunEnded()
{
    if (form_.S.PageCount > 0 || shown() || searched_)
        wanted_ = true;
    startTextWhenDue();
}

void FindController::stopText()
{
    if (run_)
        run_->stop();
    run_.reset();
    poll_->stop();
    wanted_ = false;
    loaded_ = 0;
    index_.clear();
    boxesPage_ = 0;
    boxes_ = TextPage();
    hits_.clear();
    current_ = -1;
    query_.clear();
    searched_ = false;
    form_.Image1()->setHighlights({});
}

// Never before the first page is on show, when there is one to come: the page run and the
// window have the processor to themselves until then.
void FindController::startTextWhenDue()
{
    const ViewerState& S = form_.S;
    if (run_ || !wanted_ || S.DocPath.isEmpty() || (S.FirstPagePending && (S.ConversionPending || form_.PageReady(1))))
        return;
    run_ = std::make_unique<ChildProcess>();
    connect(run_.get(), &ChildProcess::finished, this, [this] { Guarded([this] { textEnded(); }); });
    ChildProcess::Options options;
    // The text program runs the interpreter by its path: no search path of its own.
    const QString found = ResolveProgram(S.InterpreterPath);
    const QString interpreter = found.isEmpty() ? QString() : QFileInfo(found).absoluteFilePath();
    options.program = interpreter.isEmpty() ? QString() : TextProgram(S.ExeDir);
    options.arguments = TextRunArguments(interpreter, S.DocCacheDir, InterpreterInputPath(S.DocPath, S.DocCacheDir));
    options.outputFile = S.DocCacheDir + QLatin1String(kTextOutputFileName);
    options.scratchDir = QFileInfo(options.outputFile).absolutePath();
    // The window, and a page run still going, come first.
    options.niceness = kTextRunNiceness;
    // Not started (no interpreter, no folder): the document counts as having no text.
    if (run_->start(options))
        poll_->start();
}

void FindController::textEnded()
{
    poll_->stop();
    loadReadyText();
    if (searched_ && shown())
        showStatus(false, true);
}

namespace {
TextReadResult ReadTextFile(const QString& path)
{
    QFile f(path);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly))
        bytes = f.read(kMaxTextFile);
    return ReadPageText({bytes.constData(), std::size_t(bytes.size())}, kTextResolution / 72.0);
}
} // namespace

const TextPage& FindController::boxesOf(int page)
{
    if (page != boxesPage_) {
        TextReadResult r = ReadTextFile(PageTextFileName(form_.S.DocCacheDir, page));
        boxes_ = r.pages.empty() ? TextPage() : std::move(r.pages.front());
        boxesPage_ = page;
    }
    return boxes_;
}

// A page's text is taken once it reads whole, the next page's file exists or the run has
// ended; what a killed run cut short is read up to the cut.
void FindController::loadReadyText()
{
    const QString& dir = form_.S.DocCacheDir;
    if (run_)
        run_->poll();
    const bool ended = run_ && !run_->running();
    for (int n = loaded_ + 1;; ++n) {
        const QString path = PageTextFileName(dir, n);
        if (!FileExists(path))
            break;
        TextReadResult r = ReadTextFile(path);
        const bool whole = r.problem.empty() && r.pages.size() == 1;
        if (!whole && !ended && !FileExists(PageTextFileName(dir, n + 1)))
            break;
        index_.setPage(n, r.pages.empty() ? TextPage() : std::move(r.pages.front()));
        loaded_ = n;
        if (n == boxesPage_)
            boxesPage_ = 0; // read whole now, where it may have been cut before
    }
}

// The hits of the query on the pages whose text is read and whose picture can be shown.
void FindController::search()
{
    loadReadyText();
    const QString query = field()->text();
    TextHit was = current_ >= 0 && current_ < int(hits_.size()) ? hits_[std::size_t(current_)] : TextHit{};
    if (query != query_)
        was = TextHit{};
    query_ = query;
    hits_.clear();
    current_ = -1;
    for (const TextHit& h : index_.find(query)) {
        if (h.page != form_.S.CurrentPage && !form_.PageReady(h.page))
            continue;
        if (h == was)
            current_ = int(hits_.size());
        hits_.push_back(h);
    }
}

void FindController::step(bool forward)
{
    if (FoldQuery(field()->text()).empty()) {
        hits_.clear();
        current_ = -1;
        query_.clear();
        form_.Image1()->setHighlights({});
        form_.setStatus(QString());
        return;
    }
    wanted_ = true;
    startTextWhenDue();
    search();
    searched_ = true;
    const HitStep next = StepHit(hits_, current_, form_.S.CurrentPage, forward);
    current_ = next.index;
    if (current_ >= 0) {
        const TextHit& hit = hits_[std::size_t(current_)];
        // In continuous mode the page is in the column already: the view goes to the hit.
        const bool inColumn = form_.ContinuousShown() && form_.DocumentPageShown();
        if (!inColumn && (hit.page != form_.S.CurrentPage || !form_.DocumentPageShown()))
            form_.ShowPage(hit.page);
        sync();
        QRect all;
        for (const QRect& r : shownRects(hit))
            all |= r;
        if (!all.isEmpty())
            form_.CentreOn(hit.page, all);
    } else {
        sync();
    }
    showStatus(next.wrapped, forward);
}

void FindController::showStatus(bool wrapped, bool forward)
{
    FindReport r;
    r.query = query_;
    r.hitCount = int(hits_.size());
    r.hit = current_;
    r.page = current_ >= 0 ? hits_[std::size_t(current_)].page : 0;
    r.wrapped = wrapped;
    r.forward = forward;
    r.complete = textComplete();
    r.anyText = index_.anyText();
    shownStatus_ = FindStatusText(r);
    form_.setStatus(shownStatus_);
}

// The hit's boxes on the page as shown: turned with it.
QList<QRect> FindController::shownRects(const TextHit& hit)
{
    const QSize bitmap = form_.PageBitmapSize(hit.page);
    const int width = std::max(0, bitmap.width() - kPageMargin);
    const int height = std::max(0, bitmap.height() - kPageMargin);
    QList<QRect> rects;
    for (const QRect& r : HitRects(boxesOf(hit.page), hit, form_.S.Dpi)) {
        const QRect shown = TurnRect(r, width, height, form_.Turns());
        if (!shown.isEmpty())
            rects.append(shown);
    }
    return rects;
}

const TextPage* FindController::pageText(int page)
{
    wanted_ = true;
    startTextWhenDue();
    loadReadyText();
    if (!index_.hasPage(page))
        return nullptr;
    return &boxesOf(page);
}

std::optional<TextHit> FindController::shownHit() const
{
    if (!shown() || current_ < 0 || current_ >= int(hits_.size()) || !form_.DocumentPageShown())
        return std::nullopt;
    const TextHit& hit = hits_[std::size_t(current_)];
    if (hit.page != form_.S.CurrentPage)
        return std::nullopt;
    return hit;
}

void FindController::sync()
{
    startTextWhenDue();
    Surface* surface = form_.Image1();
    QList<QRect> boxes, current;
    const ViewerState& S = form_.S;
    if (form_.ContinuousShown()) {
        // Every page in view has its hits drawn.
        ContinuousView::Marks all, now;
        const auto [first, last] = form_.Continuous()->pagesInView();
        if (shown() && form_.DocumentPageShown())
            for (std::size_t k = 0; k < hits_.size(); ++k) {
                if (hits_[k].page < first || hits_[k].page > last)
                    continue;
                const QList<QRect> rects = shownRects(hits_[k]);
                all[hits_[k].page] += rects;
                if (int(k) == current_)
                    now[hits_[k].page] += rects;
            }
        form_.Continuous()->setMarks(all, now);
    }
    if (shown() && form_.DocumentPageShown() && !form_.ContinuousShown()) {
        for (std::size_t k = 0; k < hits_.size(); ++k) {
            if (hits_[k].page != S.CurrentPage)
                continue;
            const QList<QRect> rects = shownRects(hits_[k]);
            boxes += rects;
            if (int(k) == current_)
                current += rects;
        }
    }
    if (boxes != surface->highlights() || current != surface->currentHighlights())
        surface->setHighlights(boxes, current);
}

} // namespace kelvaro
