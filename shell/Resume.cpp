// Coming back where the user was: the window's side of RecentPlaces (shell/Places.h). A document
// replaced or closed leaves its page, resolution and place on the page in the settings; opened
// again, it shows that page as soon as the run has it, at that resolution.
#include "display/ContinuousView.h"
#include "display/Zoom.h"
#include "platform/FileNames.h"
#include "platform/ScrollBox.h"
#include "shell/Documents.h"
#include "shell/Main.h"
#include "shell/Places.h"
#include "shell/Settings.h"
#include "ui_Main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace kelvaro {

namespace {
// How far the view stands into the page: the bars' positions, or in drag mode how far the
// surface has moved up and left.
QPoint ViewInto(const ScrollBox& box, bool bars)
{
    return bars ? QPoint(box.position(Qt::Horizontal), box.position(Qt::Vertical)) : -box.surfaceOffset();
}
} // namespace

void TForm1::ApplyRemembered(const StoredSettings& stored)
{
    docs_->rememberPlaces = stored.rememberPlaces.value_or(true);
    if (stored.scrollBars && *stored.scrollBars != ui->CheckBox1->isChecked()) {
        ui->CheckBox1->setChecked(*stored.scrollBars);
        CheckBox1MouseUp();
    }
    if (stored.statusBar && *stored.statusBar != ui->CheckBox2->isChecked()) {
        ui->CheckBox2->setChecked(*stored.statusBar);
        CheckBox2MouseUp();
    }
    if (stored.continuous)
        SetContinuous(*stored.continuous);
}

void TForm1::LeavePlace(QSettings& settings)
{
    if (!docs_->rememberPlaces || S.DocPath.isEmpty() || !FileExists(S.DocPath))
        return;
    // Still on the way back to its place: that place stands as it was, as the latest.
    if (awaitedPage_ > 0 && docs_->comingBack) {
        RecentPlaces(settings).remember(S.DocPath, *docs_->comingBack);
        return;
    }
    Place place = PlaceOfFile(S.DocPath);
    place.page = std::max(1, S.CurrentPage);
    place.dpi = S.Dpi;
    const QSize page = Image1()->shownSize();
    // The place on a page file opened over the document is not a place in the document.
    if (ContinuousShown() && DocumentPageShown()) {
        // Where the middle of the view stands on the page in view.
        place.at = QPointF(FractionInto(Continuous()->left(), std::max(1, Continuous()->column().width())),
                           Continuous()->middleFraction());
    } else if (docs_->pageShown && DocumentPageShown()) {
        const QPoint into = ViewInto(*ScrollBox1(), ui->CheckBox1->isChecked());
        place.at = QPointF(FractionInto(into.x(), page.width()), FractionInto(into.y(), page.height()));
    }
    RecentPlaces(settings).remember(S.DocPath, place);
}

void TForm1::ComeBack(const QString& path)
{
    docs_->comingBack.reset();
    docs_->backAt = 0;
    if (!docs_->rememberPlaces)
        return;
    std::optional<Place> place;
    if (early_.stored && early_.docPath == path) {
        place = early_.place; // the launcher read it already, and started the run at its resolution
    } else {
        QSettings settings = OpenSettings();
        place = RecentPlaces(settings).find(path);
    }
    // The resolution is the document's while it is on show; another opens at the usual one.
    if (place && place->dpi) {
        if (!docs_->usualDpi)
            docs_->usualDpi = S.Dpi;
        S.Dpi = *place->dpi;
    } else if (docs_->usualDpi) {
        S.Dpi = *std::exchange(docs_->usualDpi, std::nullopt);
    }
    RestoreResolutionField();
    if (!place)
        return;
    docs_->comingBack = place;
    docs_->changedSince = ChangedSince(*place, path);
}

void TForm1::AwaitComingBack()
{
    if (!docs_->comingBack)
        return;
    // Through Ctrl+G's wait: turning the page meanwhile drops it.
    const int page = docs_->comingBack->page;
    awaitedPage_ = page;
    awaitedFrom_ = S.CurrentPage;
    awaitedStatus_ = page > 1 ? QStringLiteral("Waiting for page %1 \u2026").arg(page) : QString();
    // A run started early may have shown its first page already, and said nothing since.
    if (!S.FirstPagePending && !awaitedStatus_.isEmpty())
        setStatus(awaitedStatus_);
    TickSoon();
}

void TForm1::CameBack(int page)
{
    const Place place = *docs_->comingBack;
    docs_->comingBack.reset();
    ScrollBox* box = ScrollBox1();
    const QSize size = Image1()->shownSize();
    if (ContinuousShown()) {
        Continuous()->showMiddle(page, place.at.y());
        Continuous()->setLeft(PixelsInto(place.at.x(), Continuous()->column().width()));
    }
    const QPoint into(PixelsInto(place.at.x(), size.width()), PixelsInto(place.at.y(), size.height()));
    if (ui->CheckBox1->isChecked()) {
        box->setPosition(Qt::Horizontal, into.x());
        box->setPosition(Qt::Vertical, into.y());
    } else {
        box->setSurfacePos(-into);
        box->keepPageInView();
    }
    if (page <= 1)
        return;
    QString said = QStringLiteral("Back at page %1 \u2014 Home for the first page").arg(page);
    if (docs_->changedSince)
        said += QStringLiteral(" (%1 has changed since)").arg(Quoted(ExtractFileName(S.DocPath)));
    docs_->backAt = page;
    docs_->backSaid = said;
    setStatus(said);
}

} // namespace kelvaro
