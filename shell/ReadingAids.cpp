// The dark page (Ctrl+I), the document's page labels, and the strip of thumbnails (F9): the
// window's side, over display/Thumbnails.h and conversion/PageLabels.h.
#include "shell/ReadingAids.h"

#include "conversion/ConversionRun.h"
#include "conversion/DocumentCache.h"
#include "conversion/PageLabels.h"
#include "display/ContinuousView.h"
#include "display/Thumbnails.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"
#include "platform/ScrollBox.h"
#include "shell/Documents.h"
#include "shell/Main.h"
#include "shell/Settings.h"
#include "ui_Main.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>

namespace kelvaro {

bool TForm1::Dark() const
{
    return reading_->dark;
}

// An unchanged value stops at the first test, so the page on show is swapped and redrawn only on a
// real change.
void TForm1::SetDark(bool dark)
{
    if (dark == reading_->dark)
        return;
    // Kept even while there is no strip: SetThumbnails hands this flag to a strip made later.
    reading_->dark = dark;
    Image1()->setDark(dark);
    if (reading_->strip)
        reading_->strip->setDark(dark);
    if (Continuous())
        Continuous()->setTone(PageTone());
    // The page on show changes tone in place; the next page is decoded in it.
    if (docs_->pageShown) {
        SwapTone(Work);
        ShowDecodedPage();
    }
}

bool TForm1::ThumbnailsShown() const
{
    return reading_->stripShown;
}

// Null until SetThumbnails(true) has run once; hiding the strip keeps the object.
ThumbStrip* TForm1::Thumbnails() const
{
    return reading_->strip;
}

// The strip is made at the first call with true and from then on only shown and hidden, so its
// connections are made once. Hiding before there is a strip just records the flag and lays the
// window out again.
void TForm1::SetThumbnails(bool shown)
{
    reading_->stripShown = shown;
    if (shown && !reading_->strip) {
        auto* strip = new ThumbStrip(ui->Client);
        strip->setDark(reading_->dark);
        // The strip asks for a page's file by number; an empty name is the answer while there is
        // no cache directory or the page is not ready.
        strip->setSource([this](int page) {
            return !S.DocCacheDir.isEmpty() && PageReady(page) ? PageFileName(S.DocCacheDir, page) : QString();
        });
        connect(strip, &ThumbStrip::pageClicked, this, [this](int page) {
            Guarded([this, page] {
                // A click on the page already on show, or on one that is not ready yet, does
                // nothing.
                if (page != S.CurrentPage && PageReady(page))
                    ShowPage(page);
            });
        });
        reading_->strip = strip;
        // The strip fills in only once the first page is on show, which never waits for it.
        connect(this, &TForm1::firstPageShown, strip, [this] { SyncReading(); }, Qt::QueuedConnection);
    }
    if (reading_->strip)
        reading_->strip->setVisible(shown);
    FormResize();
    // SyncReading passes over a hidden strip, so one shown again has to catch up on page count and
    // current page here.
    SyncReading();
}

// Cuts the strip off the right end of the page area and returns the width left for the page. With
// 800 to share and a strip of 120, the strip starts 680 in and 680 is returned; an area narrower
// than the strip goes to it whole and leaves 0. Left, top and height are read from ScrollBox1, so
// its geometry must be settled first.
int TForm1::PlaceThumbnails(int pageAreaWidth)
{
    if (!reading_->stripShown || !reading_->strip)
        return pageAreaWidth;
    const int strip = std::min(pageAreaWidth, ThumbStrip::stripWidth());
    const QRect area = ScrollBox1()->geometry();
    reading_->strip->setGeometry(area.left() + pageAreaWidth - strip, area.top(), strip, area.height());
    return pageAreaWidth - strip;
}

// The optional tells "not read yet" from "read, nothing to show", so a document without labels is
// not read again at each call. An empty path stores an empty list too, which stands until
// ReadingRunStarts. That reset also ends the life of the reference returned here.
const QStringList& TForm1::PageLabels()
{
    if (!reading_->labels) {
        const QStringList labels = S.DocPath.isEmpty() ? QStringList() : DocumentPageLabels(S.DocPath);
        // Labels that only repeat the numbers are not shown at all.
        reading_->labels = LabelsDiffer(labels) ? labels : QStringList();
    }
    return *reading_->labels;
}

// Page 3 labelled iii is listed as "3  iii"; a page without a differing label is just its number.
QString TForm1::PageListItem(int page)
{
    const QString label = DifferingLabel(PageLabels(), page);
    return label.isEmpty() ? QString::number(page) : QStringLiteral("%1  %2").arg(page).arg(label);
}

// Where page 3 is labelled iii, typing iii gives "3". Text that matches no label comes back as
// typed, for the caller to judge.
QString TForm1::PageNumberTyped(const QString& typed)
{
    const int page = PageOfLabel(PageLabels(), typed);
    return page > 0 ? QString::number(page) : typed;
}

void TForm1::ReadingRunStarts()
{
    reading_->labels.reset();
    reading_->listFitted = false;
    // SyncReading sets a width only for labelled documents, so without this an unlabelled one
    // would keep the wide drop-down of the document before it.
    ui->ComboBox1->view()->setMinimumWidth(0);
    if (reading_->strip)
        reading_->strip->reset();
}

void TForm1::SyncReading()
{
    // The document is read for its labels once its first page is on show, never before it.
    const bool labelsDue = !S.DocPath.isEmpty() && !S.FirstPagePending;
    // PageLabels() stands last because it may read the document; labelsDue before it holds that
    // back. Once made, the label widget is reused for later documents.
    if (statusBar_ && !reading_->pageLabel && labelsDue && !PageLabels().isEmpty()) {
        reading_->pageLabel = new QLabel(this);
        reading_->pageLabel->setObjectName(QStringLiteral("PageLabel"));
        statusBar_->addPermanentWidget(reading_->pageLabel);
    }
    if (reading_->pageLabel) {
        const QString label = labelsDue && DocumentPageShown() ? DifferingLabel(PageLabels(), S.CurrentPage) : QString();
        reading_->pageLabel->setText(label.isEmpty() ? QString() : QStringLiteral("page %1").arg(label));
        reading_->pageLabel->setVisible(!label.isEmpty());
    }
    // The drop-down of a labelled document is as wide as its widest entry.
    if (labelsDue && !S.ConversionPending && !reading_->listFitted && ui->ComboBox1->count() > 1) {
        // Noted even when there are no labels, so each run settles this once.
        reading_->listFitted = true;
        if (!PageLabels().isEmpty()) {
            QAbstractItemView* view = ui->ComboBox1->view();
            view->setMinimumWidth(view->sizeHintForColumn(0) + 24);
        }
    }
    if (ThumbStrip* strip = reading_->stripShown ? reading_->strip : nullptr) {
        // No places before the first page, then as many as the run has written, and the full count
        // once conversion is over: 12 pages written of 200 give 12 places.
        const int count = S.DocPath.isEmpty() || S.FirstPagePending ? 0
                          : S.ConversionPending ? (run_ ? run_->pagesWritten() : 0)
                                                : S.PageCount;
        strip->setPageCount(count);
        strip->setCurrent(DocumentPageShown() ? S.CurrentPage : 0);
        strip->refresh();
    }
}

bool TForm1::HandleReadingAidKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers == Qt::ControlModifier && key == Qt::Key_I) {
        Guarded([this] { SetDark(!Dark()); });
        return true;
    }
    if (modifiers == Qt::NoModifier && key == Qt::Key_F9) {
        Guarded([this] { SetThumbnails(!ThumbnailsShown()); });
        return true;
    }
    return false;
}

// A value missing from the settings leaves the present state alone.
void TForm1::ApplyReading(const StoredSettings& stored)
{
    if (stored.inverted)
        SetDark(*stored.inverted);
    if (stored.thumbnails)
        SetThumbnails(*stored.thumbnails);
}

void TForm1::SaveReading(QSettings& settings) const
{
    settings.setValue(QStringLiteral("Inverted"), reading_->dark);
    // F9 in full screen is for the full screen only.
    settings.setValue(QStringLiteral("Thumbnails"), fullScreen_.on ? fullScreen_.stripShown : reading_->stripShown);
}

} // namespace kelvaro
