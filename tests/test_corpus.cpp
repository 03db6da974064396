// Documents from the producers people use, typeset at test time (tests/corpus/make_corpus.sh),
// each converted by the real interpreter in the window: its pages, its text, every hit's box
// over its word on the page as shown, turned pages included, with the page kept in view, and
// text selected with the mouse and the keys and copied.
#include "TestSupport.h"

#include "platform/ScrollBox.h"
#include "shell/Copy.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QtTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

const QString kCorpus = QStringLiteral(KELVARO_CORPUS_DIR "/");

// Words of tests/corpus/words.txt that stand between blanks, so no punctuation touches their ink.
const QStringList kWords{QStringLiteral("office"),      QStringLiteral("difficult"),   QStringLiteral("waffle"),
                         QStringLiteral("typesetter"),  QStringLiteral("committee"),   QStringLiteral("hyphenation"),
                         QStringLiteral("considerable"), QStringLiteral("extraordinarily"), QStringLiteral("glyph")};

// Empty when the box covers the ink of its word: the ink within two pixels of the box ends
// within two pixels of the box's ends along the line, the blank beside each end is clear of
// ink (so the box ends where the word does, not in the next one), and the ink fills a good
// part of the box's height.
QString BoxOverInk(const QImage& picture, const QRect& box)
{
    const QRect window = box.adjusted(-2, -2, 2, 2);
    QRect inked;
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x)
            if (picture.valid(x, y) && (picture.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                inked |= QRect(x, y, 1, 1);
    const QString where = QStringLiteral("box %1,%2 %3x%4, ink %5,%6 %7x%8")
                              .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                              .arg(inked.x()).arg(inked.y()).arg(inked.width()).arg(inked.height());
    if (inked.isEmpty())
        return QStringLiteral("no ink under the ") + where;
    // A word is longer than it is high: that is the direction of its line on screen.
    const bool across = box.width() >= box.height();
    const int startGap = across ? inked.left() - box.left() : inked.top() - box.top();
    const int endGap = across ? box.right() - inked.right() : box.bottom() - inked.bottom();
    if (qAbs(startGap) > 2 || qAbs(endGap) > 2)
        return QStringLiteral("the ends do not meet the ink: ") + where;
    for (int k = across ? box.top() : box.left(); k <= (across ? box.bottom() : box.right()); ++k) {
        const QPoint before = across ? QPoint(box.left() - 2, k) : QPoint(k, box.top() - 2);
        const QPoint after = across ? QPoint(box.right() + 2, k) : QPoint(k, box.bottom() + 2);
        for (const QPoint& p : {before, after})
            if (picture.valid(p) && (picture.pixel(p) & 0xFFFFFF) != 0xFFFFFF)
                return QStringLiteral("ink just beside the %1: at %2,%3").arg(where).arg(p.x()).arg(p.y());
    }
    const int thick = across ? box.height() : box.width();
    const int inkThick = across ? inked.height() : inked.width();
    if (inkThick * 3 < thick)
        return QStringLiteral("far thicker than the ink: ") + where;
    return {};
}

} // namespace

class CorpusTest : public QObject, private RunFixture {
    Q_OBJECT

public:
    CorpusTest() : RunFixture(kGsWaitMs) {}

private slots:
    void initTestCase();
    void init() { startCase(); }
    void cleanup() { endCase(); }
    void producers_data();
    void producers();
    void longManual();
    void copySelection_data();
    void copySelection();
    void selectAllAndHit();
    void columnSelection_data();
    void columnSelection();

private:
    FindController* finder() const { return form_->Finder(); }
    // Opens the corpus document as a drop does and waits for its pages and its text.
    bool convert(const QString& file);
    // Empty when the current hit's every box lies over its word and inside the page area.
    QString currentHitShown() const;
    // The current hit's boxes together, after finding the query.
    QRect hitBox(const QString& query)
    {
        find(query);
        QRect all;
        for (const QRect& r : form_->Image1()->currentHighlights())
            all |= r;
        return all;
    }
    // A key as the user types it: to whichever control has the focus.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form_.get(), key, modifiers);
    }
    // A drag with the left button from `from` over the page (its pixels as shown) by to - from on
    // the screen, in steps: a page that moves under the mouse is met where it then stands.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers)
    {
        QWidget* surface = form_->Image1();
        const QPoint start = surface->mapToGlobal(from);
        QTest::mousePress(surface, Qt::LeftButton, modifiers, from);
        for (int step = 1; step <= 4; ++step) {
            const QPoint global = start + (to - from) * step / 4;
            const QPointF at = surface->mapFromGlobal(QPointF(global));
            QMouseEvent move(QEvent::MouseMove, at, QPointF(global), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(surface, &move);
        }
        QTest::mouseRelease(surface, Qt::LeftButton, modifiers, surface->mapFromGlobal(start + (to - from)));
    }
    // Empty when every box of the selection lies over the ink of its line.
    QString selectionShown() const
    {
        const QImage picture = form_->Image1()->picture();
        for (const QRect& r : form_->Image1()->selection())
            if (const QString ink = BoxOverInk(picture, r); !ink.isEmpty())
                return ink;
        return {};
    }
    // Empty when the selection is painted over the page: the paper in each of its boxes is
    // tinted blue as drawn, and the paper just outside them is not.
    QString selectionPainted() const
    {
        QWidget* surface = form_->Image1();
        const QImage page = form_->Image1()->picture();
        const QImage drawn = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto paper = [&](QPoint p) { return page.valid(p) && (page.pixel(p) & 0xFFFFFF) == 0xFFFFFF; };
        const auto tinted = [&](QPoint p) {
            const QColor c = drawn.pixelColor(p);
            return c.blue() > 240 && c.red() < 230 && c.red() < c.blue() - 20;
        };
        QRegion all;
        for (const QRect& r : form_->Image1()->selection())
            all += r;
        for (const QRect& r : form_->Image1()->selection()) {
            int seen = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (paper(QPoint(x, y)) && ++seen && !tinted(QPoint(x, y)))
                        return QStringLiteral("paper at %1,%2 in the selection is drawn as %3")
                            .arg(x).arg(y).arg(drawn.pixelColor(x, y).name());
            if (seen == 0)
                return QStringLiteral("no paper in the selection's box at %1,%2").arg(r.x()).arg(r.y());
            for (const QPoint p : {r.topLeft() - QPoint(3, 0), QPoint(r.right() + 3, r.top())})
                if (!all.contains(p) && paper(p) && drawn.pixel(p) != page.pixel(p))
                    return QStringLiteral("paper at %1,%2 beside the selection is drawn as %3")
                        .arg(p.x()).arg(p.y()).arg(drawn.pixelColor(p).name());
        }
        return {};
    }
};

void CorpusTest::initTestCase()
{
    keepSettingsAside();
    QVERIFY2(QFile::exists(kCorpus + QStringLiteral(".made-from")),
             qPrintable(QStringLiteral("no corpus in %1: tests/corpus/make_corpus.sh makes it").arg(kCorpus)));
}

bool CorpusTest::convert(const QString& file)
{
    startForm(kGs);
    // Shown and active, as for a user: keys typed into the find field are the field's.
    form_->show();
    if (!QTest::qWaitForWindowActive(form_.get()))
        return false;
    const QByteArray bytes = ReadAll(kCorpus + file);
    if (bytes.isEmpty() || !open(doc(file, bytes)) || !runToEnd())
        return false;
    return WaitUntil([this] { return finder()->textComplete(); }, kGsWaitMs);
}

QString CorpusTest::currentHitShown() const
{
    const QList<QRect> boxes = form_->Image1()->currentHighlights();
    if (boxes.isEmpty())
        return QStringLiteral("no box drawn for the hit");
    const QImage picture = form_->Image1()->picture();
    ScrollBox* box = form_->ScrollBox1();
    const QRect view(QPoint(0, 0), box->viewport()->size());
    for (const QRect& r : boxes) {
        const QString ink = BoxOverInk(picture, r);
        if (!ink.isEmpty())
            return ink;
        const QRect onScreen = r.translated(form_->Image1()->pos());
        if (!view.contains(onScreen))
            return QStringLiteral("the hit is out of view: %1,%2 %3x%4 in a view of %5x%6")
                .arg(onScreen.x()).arg(onScreen.y()).arg(onScreen.width()).arg(onScreen.height())
                .arg(view.width()).arg(view.height());
    }
    return {};
}

void CorpusTest::producers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("turned"); // shown a quarter turn, as its comments ask

    QTest::newRow("groff") << "groff.ps" << 2 << false;
    QTest::newRow("TeX, dvips") << "tex.ps" << 2 << false;
    QTest::newRow("TeX, dvips, landscape") << "tex-landscape.ps" << 2 << true;
    QTest::newRow("XSL-FO") << "fop.ps" << 2 << false;
    QTest::newRow("pdftops") << "pdftops.ps" << 2 << false;
    QTest::newRow("ps2write") << "ps2write.ps" << 2 << false;
    QTest::newRow("cairo") << "cairo.ps" << 2 << false;
    QTest::newRow("enscript") << "enscript.ps" << 1 << false;
    QTest::newRow("enscript, landscape") << "enscript-landscape.ps" << 1 << true;
    QTest::newRow("a2ps") << "a2ps.ps" << 1 << false;
}

void CorpusTest::producers()
{
    QFETCH(QString, file);
    QFETCH(int, pages);
    QFETCH(bool, turned);
    QVERIFY(convert(file));
    QCOMPARE(form_->S.PageCount, pages);
    QCOMPARE(form_->Turns() != 0, turned);
    const QString dir = dirOf(QFileInfo(file).completeBaseName());
    if (!turned)
        QVERIFY(shows(Page(dir, 1)).isEmpty());
    // A text page for every page, and no more.
    QVERIFY(finder()->index().hasPage(pages));
    QVERIFY(!finder()->index().hasPage(pages + 1));

    for (const QString& word : kWords) {
        find(word);
        QVERIFY2(form_->StatusText().startsWith(QStringLiteral("Hit 1 of ")),
                 qPrintable(word + QStringLiteral(": ") + form_->StatusText()));
        const QString shown = currentHitShown();
        QVERIFY2(shown.isEmpty(), qPrintable(word + QStringLiteral(": ") + shown));
    }
    // The page reads as printed, turned pages included: along a line from the left, the lines
    // from the top down.
    const QRect reads = hitBox(QStringLiteral("reads"));
    const QRect documents = hitBox(QStringLiteral("documents"));
    const QRect glyph = hitBox(QStringLiteral("glyph"));
    const QString where = QStringLiteral("reads %1,%2 documents %3,%4 glyph %5,%6")
                              .arg(reads.x()).arg(reads.y()).arg(documents.x()).arg(documents.y())
                              .arg(glyph.x()).arg(glyph.y());
    QVERIFY2(reads.right() < documents.left(), qPrintable(where));
    QVERIFY2(qAbs(reads.center().y() - documents.center().y()) < reads.height(), qPrintable(where));
    QVERIFY2(reads.bottom() < glyph.top(), qPrintable(where));
    // Every copy of the text has every word: one on each page.
    find(QStringLiteral("waffle"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of %1 (page 1)").arg(pages));
}

// A long manual made by groff and passed through PDF and pdftops, as readers often get one:
// the last hit, found by stepping back from the first, is on a late page and boxed there.
void CorpusTest::longManual()
{
    // Which manual the corpus holds, and a phrase on many of its pages.
    const QStringList manual = QString::fromUtf8(ReadAll(kCorpus + QStringLiteral("long-manual.txt"))).split(QLatin1Char('\n'));
    QVERIFY2(manual.size() >= 2 && !manual[1].isEmpty(), "long-manual.txt does not say which manual the corpus holds");
    qInfo("the long manual: %s; looking for \"%s\"", qPrintable(manual[0]), qPrintable(manual[1]));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(convert(QStringLiteral("long-pdftops.ps")));
    qInfo("pages and text of %d pages in %lld ms", form_->S.PageCount, qint64(clock.elapsed()));
    QVERIFY(form_->S.PageCount > 20);
    QVERIFY(finder()->index().hasPage(form_->S.PageCount));
    find(manual[1]);
    QVERIFY2(form_->StatusText().startsWith(QStringLiteral("Hit 1 of ")), qPrintable(form_->StatusText()));
    QVERIFY2(currentHitShown().isEmpty(), qPrintable(currentHitShown()));
    QTest::keyClick(form_.get(), Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY2(form_->StatusText().endsWith(QStringLiteral("wrapped to the end")), qPrintable(form_->StatusText()));
    QVERIFY(form_->S.CurrentPage > form_->S.PageCount / 2);
    QVERIFY2(currentHitShown().isEmpty(), qPrintable(currentHitShown()));
}

void CorpusTest::copySelection_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("first"); // the drag starts in the middle of this word, found
    QTest::addColumn<QString>("last");  // and ends in the middle of this one
    QTest::addColumn<QString>("text");  // as copied

    // Three lines: the first ends in a hyphenated word, which is joined; the second's end is a
    // line break.
    QTest::newRow("groff") << "groff.ps" << "reads" << "brown"
                           << "reads documents from every producer. The office staff affirm that efficient "
                              "shuffling of difficult files is a fine art, and the waffle maker agrees. Searching "
                              "should find each word exactly where it stands\non the page, whether the typesetter "
                              "spaced it with blanks or placed every glyph by hand. Quick brown";
    const QString tex = "Kelvaro reads documents from every producer. The office staff affirm that efficient shuffling "
                        "of difficult files is a fine art, and the waffle maker agrees. Searching\nshould find each "
                        "word exactly where it stands on the page, whether the typesetter";
    QTest::newRow("TeX, dvips") << "tex.ps" << "Kelvaro" << "typesetter" << tex;
    // Shown a quarter turn: the drag runs over the page as turned.
    QTest::newRow("TeX, dvips, landscape") << "tex-landscape.ps" << "Kelvaro" << "typesetter" << tex;
}

// Shift+drag from a word to a word two lines down selects what lies between in reading order,
// drawn over its lines, without moving the page; Ctrl+C copies it.
void CorpusTest::copySelection()
{
    QFETCH(QString, file);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, text);
    QVERIFY(convert(file));
    const QRect from = hitBox(first);
    const QRect to = hitBox(last);
    QVERIFY(!from.isEmpty() && !to.isEmpty());
    QCOMPARE(form_->S.CurrentPage, 1);
    type(Qt::Key_Escape); // the find bar closes
    QVERIFY(finder()->bar()->isHidden());
    const QPoint at = form_->Image1()->pos();
    // Both ends are where the user can reach them.
    const QRect view(-at, form_->ScrollBox1()->viewport()->size());
    QVERIFY(view.contains(from.center()) && view.contains(to.center()));

    QGuiApplication::clipboard()->clear();
    drag(from.center(), to.center(), Qt::ShiftModifier);
    QCOMPARE(form_->Image1()->pos(), at);
    QCOMPARE(form_->Image1()->selection().size(), 3);
    QVERIFY2(selectionShown().isEmpty(), qPrintable(selectionShown()));
    QVERIFY2(selectionPainted().isEmpty(), qPrintable(selectionPainted()));
    QCOMPARE(form_->StatusText(), QStringLiteral("Selected 3 lines: Ctrl+C copies it"));
    type(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(form_->StatusText(), QStringLiteral("Copied 2 lines (%1 characters)").arg(text.size()));

    // A plain drag moves the page and leaves the selection as it is.
    drag(QPoint(300, 300), QPoint(250, 260), Qt::NoModifier);
    QCOMPARE(form_->Image1()->pos(), at + QPoint(-50, -40));
    QCOMPARE(form_->Image1()->selection().size(), 3);
}

// Ctrl+A selects the page on show and Esc clears it, once the find bar has closed; with nothing
// selected Ctrl+C copies the hit on show; the selection goes with the page, the resolution and
// the document.
void CorpusTest::selectAllAndHit()
{
    QVERIFY(convert(QStringLiteral("groff.ps")));
    // In the resolution's field Ctrl+A selects what is typed there, as a text field's key.
    QTest::mouseClick(dpiBox()->lineEdit(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), dpiBox());
    type(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(form_->Image1()->selection().isEmpty());
    QCOMPARE(dpiBox()->lineEdit()->selectedText(), QStringLiteral("90"));
    QTest::mouseClick(form_->Image1(), Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1());
    type(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(form_->Image1()->selection().size(), 8); // the title and seven lines
    QVERIFY2(selectionShown().isEmpty(), qPrintable(selectionShown()));
    QCOMPARE(form_->StatusText(), QStringLiteral("Selected 8 lines: Ctrl+C copies it"));
    type(Qt::Key_C, Qt::ControlModifier);
    const QString page =
        "Kelvaro corpus\nKelvaro reads documents from every producer. The office staff affirm that efficient "
        "shuffling of difficult files is a fine art, and the waffle maker agrees. Searching should find each word "
        "exactly where it stands\non the page, whether the typesetter spaced it with blanks or placed every glyph by "
        "hand. Quick brown\nfoxes jump over lazy dogs while the committee discusses compression, typography, "
        "hyphenation and ligatures at considerable length. Numbers such as 1234 and 56789 appear beside "
        "punctuation, quotes and\ndashes. The manual continues with another paragraph, so that a line breaks "
        "somewhere in the middle of an\nextraordinarily long word like internationalization.";
    QCOMPARE(QGuiApplication::clipboard()->text(), page);

    // The find bar's Esc closes the bar; the next clears the selection.
    type(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(!finder()->bar()->isHidden());
    type(Qt::Key_Escape);
    QVERIFY(finder()->bar()->isHidden());
    QCOMPARE(form_->Image1()->selection().size(), 8);
    type(Qt::Key_Escape);
    QVERIFY(form_->Image1()->selection().isEmpty());
    QVERIFY(form_->Copier()->selection().empty());
    type(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(form_->StatusText(), QStringLiteral("Nothing is selected: Shift+drag over words, or Ctrl+A for the whole page."));
    QCOMPARE(QGuiApplication::clipboard()->text(), page);

    // The hit, with the find field's focus: hyphenated at a line end, it is copied whole.
    find(QStringLiteral("difficult"));
    QCOMPARE(form_->StatusText(), QStringLiteral("Hit 1 of 2 (page 1)"));
    QCOMPARE(QApplication::focusWidget(), finder()->field());
    type(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("difficult"));
    // Text selected in the field is the field's to copy.
    type(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(finder()->field()->selectedText(), QStringLiteral("difficult"));
    QVERIFY(form_->Image1()->selection().isEmpty());
    QTest::keyClicks(finder()->field(), QStringLiteral("staff"));
    QTest::keyClick(finder()->field(), Qt::Key_A, Qt::ControlModifier);
    type(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("staff"));

    // Another page, then another resolution, take the selection away.
    type(Qt::Key_Escape);
    type(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(form_->Image1()->selection().size(), 8);
    type(Qt::Key_PageDown);
    QCOMPARE(form_->S.CurrentPage, 2);
    QVERIFY(form_->Image1()->selection().isEmpty());
    type(Qt::Key_PageUp);
    QVERIFY(form_->Image1()->selection().isEmpty());
    type(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!form_->Image1()->selection().isEmpty());
    type(Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(form_->S.Dpi, 100);
    QVERIFY(form_->Image1()->selection().isEmpty());
    QVERIFY(form_->Copier()->selection().empty());
    QVERIFY(runToEnd());

    // A rewritten document is converted again on the page on show: the selection goes at once.
    QVERIFY(WaitUntil([this] { return finder()->textComplete(); }, kGsWaitMs));
    type(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!form_->Copier()->selection().empty());
    QVERIFY(WriteFile(docs_ + QStringLiteral("groff.ps"), ReadAll(kCorpus + QStringLiteral("groff.ps")) + "%rewritten\n"));
    QVERIFY(WaitUntil([&] { return form_->S.ConversionPending; }, kGsWaitMs));
    QVERIFY(form_->Copier()->selection().empty());
    QVERIFY(form_->Image1()->selection().isEmpty());
    QVERIFY(runToEnd());
}

void CorpusTest::columnSelection_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("first"); // the drag starts at the left end of this text, found
    QTest::addColumn<QString>("last");  // and ends at the right end of this
    QTest::addColumn<QString>("text");  // as copied
    QTest::addColumn<int>("lines");     // as the status bar counts them
    QTest::addColumn<QStringList>("columns"); // a word of each column, in reading order
    QTest::addColumn<QString>("beside");      // a word of the column beside it, at its edge

    // Down the rows of each column: a row's words and its key, set flush right far from them,
    // read as one line. The headings of the middle and right columns stand at one height, and
    // nothing of the column beside comes along.
    const QStringList card{"BackSpace", "Finding", "Copying", "Viewing", "Quit"};
    QTest::newRow("TeX card, left column")
        << "tex-card.ps" << "Next page" << "BackSpace"
        << "Next page Page Down\nPrevious page Page Up\nFirst page Home\nLast page End\nGo to a page Ctrl+G\n"
           "Read on a screen Space\nRead back BackSpace"
        << 7 << card << "Finding";
    QTest::newRow("TeX card, middle column")
        << "tex-card.ps" << "Finding" << "Esc" << "Finding\nFind Ctrl+F\nNext hit F3\nPrevious hit Shift+F3\nClose the bar Esc"
        << 5 << card << "BackSpace";
    QTest::newRow("TeX card, right column")
        << "tex-card.ps" << "Viewing" << "Ctrl+B"
        << "Viewing\nLarger Ctrl+Plus\nSmaller Ctrl+Minus\nTurn the page Ctrl+R\nScroll bars Ctrl+B" << 5 << card
        << "Shift+F3";
    QTest::newRow("groff, two columns")
        << "groff-columns.ps" << "first column opens" << "well filled"
        << "first column opens with a paragraph of\nplain words, set in two columns by the ms macros\n"
           "so that the lines are short and the page reads down\nthe left column first. It goes on for a while "
           "so that\nthe column is well filled"
        << 5 << QStringList{"Two columns", "where the page does", "The second column"} << "The second column";
}

// A Shift+drag down one column of a page set in columns copies that column alone, its lines in
// order; Ctrl+A copies the page a column after another.
void CorpusTest::columnSelection()
{
    QFETCH(QString, file);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(QStringList, columns);
    QFETCH(QString, beside);
    QVERIFY(convert(file));
    const QRect from = hitBox(first);
    const QRect to = hitBox(last);
    const QRect next = hitBox(beside);
    QVERIFY(!from.isEmpty() && !to.isEmpty() && !next.isEmpty());
    type(Qt::Key_Escape);
    QGuiApplication::clipboard()->clear();
    drag(QPoint(from.left() + 1, from.center().y()), QPoint(to.right() - 1, to.center().y()), Qt::ShiftModifier);
    QVERIFY2(selectionShown().isEmpty(), qPrintable(selectionShown()));
    // No box is drawn over the column beside.
    for (const QRect& r : form_->Image1()->selection())
        QVERIFY2(r.right() < next.left() || r.left() > next.right(),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    const QString status = form_->StatusText();
    type(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(status, QStringLiteral("Selected %1 lines: Ctrl+C copies it").arg(lines));

    type(Qt::Key_A, Qt::ControlModifier);
    type(Qt::Key_C, Qt::ControlModifier);
    const QString page = QGuiApplication::clipboard()->text();
    int at = -1;
    for (const QString& word : columns) {
        const int next = page.indexOf(word);
        QVERIFY2(next > at, qPrintable(word + QStringLiteral(" out of order in:\n") + page));
        at = next;
    }
}

QTEST_MAIN(CorpusTest)
#include "test_corpus.moc"
