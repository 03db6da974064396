#include "shell/Find.h"

#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "conversion/Interpreter.h"
#include "conversion/TextTuning.h"
#include "display/ContinuousView.h"
#include "display/TextReadAhead.h"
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
// How much the text run yields the processor to everything else of ours.
constexpr int kTextRunNiceness = 10;
// How often a waiting search's progress is shown, at most.
constexpr qint64 kProgressMs = 100;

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
    connect(poll_, &QTimer::timeout, this, [this] {
        Guarded([this] {
            loadReadyText();
            resume();
        });
    });
    // Queued, so the tick that shows the page ends before anything else starts.
    connect(&form, &TForm1::firstPageShown, this, [this] { Guarded([this] { startTextWhenDue(); }); }, Qt::QueuedConnection);
    // The first page empties the status bar; a search that waits goes on saying so.
    connect(&form, &TForm1::firstPageShown, this, [this] {
        if (pending_)
            showStatus(false, pendingForward_);
    });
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
    ahead_.reset();
    if (run_) {
        // The window is going: nothing of its is told of the end.
        run_->disconnect(this);
        run_->stop();
    }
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
    pending_ = false;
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
    resume();
    // The end of the run empties the status bar: what the last search found is said again, now
    // of every page.
    if (!pending_ && !stepping_ && searched_ && shown() && !shownStatus_.isEmpty() && form_.StatusText().isEmpty())
        showStatus(lastWrapped_, lastForward_);
}

void FindController::stopText()
{
    if (run_) {
        // Our own stop is no failure of the text run.
        run_->disconnect(this);
        run_->stop();
    }
    ahead_.reset();
    run_.reset();
    unavailable_.clear();
    pending_ = false;
    poll_->stop();
    wanted_ = false;
    loaded_ = 0;
    index_.clear();
    boxesPage_ = 0;
    boxes_ = TextPage();
    hits_.clear();
    allHits_.clear();
    searchedTo_ = 0;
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
    if ((run_ && !run_->held()) || !wanted_ || S.DocPath.isEmpty() ||
        (S.FirstPagePending && (S.ConversionPending || form_.PageReady(1))))
        return;
    // While the page run has every processor, the text run's interpreters wait: split as the
    // pages are, they took time from the page interpreters whatever their class and nice value,
    // and there was none to spare. They start once the page run leaves a processor free: in the
    // idle class, they take the processors the page interpreters leave as they end. The text
    // program itself starts held once every share of the pages has started, and makes its plan
    // meanwhile (some 10 ms before its first interpreter, on eight busy processors 13 to 20).
    const ConversionRun* pages = form_.Run();
    const bool room = !(S.ConversionPending && pages && !pages->roomFor(1));
    if (run_) {
        if (room)
            run_->release();
        return;
    }
    if (!room && pages->sharesPending())
        return;
    run_ = std::make_unique<ChildProcess>();
    connect(run_.get(), &ChildProcess::finished, this, [this] { Guarded([this] { textEnded(); }); });
    ChildProcess::Options options;
    // The text program runs the interpreter by its path: no search path of its own.
    const QString found = ResolveProgram(S.InterpreterPath);
    const QString interpreter = found.isEmpty() ? QString() : QFileInfo(found).absoluteFilePath();
    options.program = interpreter.isEmpty() ? QString() : TextProgram(S.ExeDir);
    const QString input = InterpreterInputPath(S.DocPath, S.DocCacheDir);
    const QString name = QLatin1String(kTextProgramName);
    if (interpreter.isEmpty())
        unavailable_ = QStringLiteral("Text search is not available: the interpreter %1 was not found").arg(S.InterpreterPath);
    else if (options.program.isEmpty())
        unavailable_ = QStringLiteral("Text search is not available: %1 was not found beside kelvaro").arg(name);
    options.arguments = TextRunArguments(interpreter, S.DocCacheDir, input,
                                         pages && pages->pagesIndependent() && pages->request().docPath == input,
                                         !room);
    options.held = !room;
    options.outputFile = S.DocCacheDir + QLatin1String(kTextOutputFileName);
    options.scratchDir = QFileInfo(options.outputFile).absolutePath();
    options.readable = {input};
    options.programs = {interpreter};
    // The window, and a page run still going, come first.
    options.niceness = kTextRunNiceness;
    // Started as it would start itself again: a start-up (some 4 ms of a processor) saved.
    const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    const char* before = qEnvironmentVariableIsSet("GLIBC_TUNABLES") ? tunables.constData() : nullptr;
    options.environment = {QString::fromLatin1(kTunedMark) + QLatin1Char('=') + QString::fromStdString(TunedMark(before)),
                           QStringLiteral("GLIBC_TUNABLES=") + QString::fromStdString(TunedValue(before))};
    if (run_->start(options)) {
        poll_->start();
        // Read as it comes, so a search that waits for the last pages waits for no reading.
        const QString dir = S.DocCacheDir;
        ahead_ = std::make_unique<TextReadAhead>(
            dir, [dir](int page) { return PageTextFileName(dir, page); }, kTextResolution / 72.0, index_.keepsBoxes(),
            [this] {
                if (!aheadQueued_.exchange(true))
                    QMetaObject::invokeMethod(this, &FindController::textRead, Qt::QueuedConnection);
            });
    }
    else if (unavailable_.isEmpty())
        unavailable_ = QStringLiteral("Text search is not available: %1 could not be started (%2)").arg(name, run_->error());
}

void FindController::textEnded()
{
    poll_->stop();
    loadReadyText();
    // kelvaro-text passes on its interpreter's status, 128 + N for a signal; 127 when the
    // interpreter could not be run.
    const QString name = QLatin1String(kTextProgramName);
    const QString past = loaded_ > 0 ? QStringLiteral(" past page %1").arg(loaded_) : QString();
    if (run_->exitSignal() != 0)
        unavailable_ = QStringLiteral("Text search is not available%1: %2 died (signal %3)").arg(past, name).arg(run_->exitSignal());
    else if (run_->exitCode() == 127)
        unavailable_ = QStringLiteral("Text search is not available: %1 could not start the interpreter").arg(name);
    else if (run_->exitCode() > 128)
        unavailable_ = QStringLiteral("Text search is not available%1: the interpreter under %2 died (signal %3)")
                           .arg(past, name).arg(run_->exitCode() - 128);
    if (pending_)
        resume();
    else if (searched_ && shown() && !stepping_)
        showStatus(lastWrapped_, lastForward_);
}

bool FindController::moreToCome() const
{
    // Text read before a run died can still meet pages the page run has yet to write.
    if (!unavailable_.isEmpty())
        return loaded_ > 0 && form_.S.ConversionPending;
    return textRunning() || form_.S.ConversionPending || (!run_ && wanted_ && !form_.S.DocPath.isEmpty());
}

void FindController::resume()
{
    if (!pending_ || resuming_)
        return;
    if (!shown() || field()->text() != query_) {
        // Another query is being typed: what the status bar said of this one goes.
        pending_ = false;
        if (!shownStatus_.isEmpty() && form_.StatusText() == shownStatus_)
            form_.setStatus(QString());
        return;
    }
    resuming_ = true;
    Guarded([this] { step(pendingForward_); });
    resuming_ = false;
}

namespace {
TextReadResult ReadTextFile(const QString& path)
{
    return kelvaro::ReadTextFile(path, kTextResolution / 72.0);
}
} // namespace

void FindController::textRead()
{
    aheadQueued_ = false;
    Guarded([this] {
        const int before = loaded_;
        loadReadyText();
        if (loaded_ > before)
            resume();
    });
}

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
        if (std::optional<IndexedPage> read = ahead_ ? ahead_->take(n) : std::nullopt) {
            index_.setPage(n, std::move(*read));
        } else if (ahead_ && !ended && !ahead_->leftToWindow(n)) {
            // Being read on the reading thread, which wakes us then: not read twice. Once the
            // run has ended, what is there is read here at once.
            break;
        } else {
            TextReadResult r = ReadTextFile(path);
            const bool whole = r.problem.empty() && r.pages.size() == 1;
            if (!whole && !ended && !FileExists(PageTextFileName(dir, n + 1)))
                break;
            index_.setPage(n, r.pages.empty() ? TextPage() : std::move(r.pages.front()));
        }
        loaded_ = n;
        if (n == boxesPage_)
            boxesPage_ = 0; // read whole now, where it may have been cut before
    }
    if (ahead_)
        ahead_->haveThrough(loaded_);
}

// The hits of the query on the pages whose text is read and whose picture can be shown.
void FindController::search()
{
    loadReadyText();
    const QString query = field()->text();
    TextHit was = current_ >= 0 && current_ < int(hits_.size()) ? hits_[std::size_t(current_)] : TextHit{};
    if (query != query_)
        was = TextHit{};
    // The pages searched before hold the same hits: only the pages read since are searched.
    if (query != query_ || searchedTo_ > loaded_) {
        allHits_.clear();
        searchedTo_ = 0;
    }
    if (searchedTo_ < loaded_) {
        const std::vector<TextHit> more = index_.find(query, searchedTo_ + 1);
        allHits_.insert(allHits_.end(), more.begin(), more.end());
        searchedTo_ = loaded_;
    }
    query_ = query;
    hits_.clear();
    current_ = -1;
    for (const TextHit& h : allHits_) {
        if (h.page != form_.S.CurrentPage && !form_.PageReady(h.page))
            continue;
        if (h == was)
            current_ = int(hits_.size());
        hits_.push_back(h);
    }
}

void FindController::step(bool forward)
{
    // What ends meanwhile (the text run, reaped as its pages are read) leaves the status to us.
    stepping_ = true;
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{stepping_};
    pending_ = false;
    if (FoldQuery(field()->text()).empty()) {
        hits_.clear();
        current_ = -1;
        query_.clear();
        form_.Image1()->setHighlights({});
        form_.setStatus(QString());
        return;
    }
    // No text is coming to be read: none would ever be found, nor "so far".
    if (form_.S.DocPath.isEmpty()) {
        shownStatus_ = QStringLiteral("No document is open: Ctrl+O opens one to search.");
        form_.setStatus(shownStatus_);
        return;
    }
    wanted_ = true;
    startTextWhenDue();
    search();
    searched_ = true;
    const HitStep next = StepHit(hits_, current_, form_.S.CurrentPage, forward);
    // Nothing further in the pages read so far: it may be in the pages still to come.
    if ((next.index < 0 || next.wrapped) && moreToCome()) {
        pending_ = true;
        pendingForward_ = forward;
        sync();
        showStatus(false, forward);
        return;
    }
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
    lastWrapped_ = wrapped;
    lastForward_ = forward;
    // The same search's progress, shown a moment ago and still on show: once more in a moment.
    if (pending_ && query_ == progressQuery_ && progressShown_.isValid() && progressShown_.elapsed() < kProgressMs &&
        form_.StatusText() == shownStatus_) {
        if (!progressLater_) {
            progressLater_ = new QTimer(this);
            progressLater_->setSingleShot(true);
            connect(progressLater_, &QTimer::timeout, this, [this] {
                if (pending_)
                    showStatus(lastWrapped_, lastForward_);
            });
        }
        if (!progressLater_->isActive())
            progressLater_->start(int(kProgressMs - progressShown_.elapsed()));
        return;
    }
    if (progressLater_)
        progressLater_->stop();
    progressQuery_ = pending_ ? query_ : QString();
    progressShown_.start();
    FindReport r;
    r.query = query_;
    r.hitCount = int(hits_.size());
    r.hit = current_;
    r.page = current_ >= 0 ? hits_[std::size_t(current_)].page : 0;
    r.wrapped = wrapped;
    r.forward = forward;
    r.complete = textComplete() && unavailable_.isEmpty();
    r.anyText = index_.anyText();
    if (pending_) {
        r.searching = true;
        r.pagesRead = loaded_;
        r.pageCount = form_.S.ConversionPending ? 0 : form_.S.PageCount;
    }
    r.unavailable = unavailable_;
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
    for (const QRect& r : HitRects(boxesOf(hit.page), hit, form_.RenderResolution())) {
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
    // The window's tick brings pages: a waiting step looks again once the tick is over. Not
    // when the step itself asks: it would look again and again, a processor's worth, while
    // the text it waits for comes no sooner (the text run's timer looks as it comes).
    if (pending_ && !stepping_)
        QMetaObject::invokeMethod(this, &FindController::resume, Qt::QueuedConnection);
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
