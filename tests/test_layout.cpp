// A page's words grouped into lines and blocks in reading order, what a drag selects from
// them, and how a selection out of the text's order is copied.
#include "display/TextCopy.h"
#include "display/TextLayout.h"

#include <QtTest>

using namespace kelvaro;

namespace {

// Pieces "x,baseline,text" in the order the text holds them, each ending its line there:
// 5-point characters, 10 points high. Turned, the page is a quarter turn clockwise, its lines
// running down.
TextPage Page(const QStringList& pieces, bool turned = false)
{
    TextPage page;
    for (const QString& piece : pieces) {
        const QStringList parts = piece.split(QLatin1Char(','));
        float x = parts[0].toFloat();
        const float baseline = parts[1].toFloat();
        for (const char32_t c : parts.mid(2).join(QLatin1Char(',')).toStdU32String() + U"\n") {
            TextChar ch;
            ch.x0 = x, ch.x1 = x + 5;
            ch.y0 = baseline - 8, ch.y1 = baseline + 2;
            if (turned)
                ch = TextChar{700 - ch.y1, ch.x0, 700 - ch.y0, ch.x1, 0, 0, 0};
            ch.baseline = ch.y1;
            ch.size = 10;
            ch.c = c;
            page.chars.push_back(ch);
            x += 5;
        }
    }
    return page;
}

// Blocks apart by " | ", lines by " / ".
QString Structure(const TextLayout& layout, const TextPage& page)
{
    QStringList blocks;
    for (const LayoutBlock& b : layout.blocks) {
        QStringList lines;
        for (const LayoutLine& l : b.lines) {
            QStringList words;
            for (const int w : l.words) {
                std::u32string text;
                for (int k = layout.words[std::size_t(w)].first; k <= layout.words[std::size_t(w)].last; ++k)
                    text += page.chars[std::size_t(k)].c;
                words << QString::fromStdU32String(text);
            }
            lines << words.join(QLatin1Char(' '));
        }
        blocks << lines.join(QStringLiteral(" / "));
    }
    return blocks.join(QStringLiteral(" | "));
}

// Two columns of three lines, the text holding them a row at a time, as a reader of columns
// that it takes for one wide line gives them.
const QStringList kColumns{"72,100,left one",  "200,100,right one", "72,112,left two",
                           "200,112,right two", "72,124,left three", "200,124,right three"};

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void layOut_data();
    void layOut();
    void select_data();
    void select();
    void copiedInOrder_data();
    void copiedInOrder();
};

void LayoutTest::layOut_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("structure");

    QTest::newRow("a paragraph") << QStringList{"72,100,The quick brown", "72,112,fox jumps over", "72,124,the dog"}
                                 << "The quick brown / fox jumps over / the dog";
    QTest::newRow("two columns the text reads across") << kColumns
                                                       << "left one / left two / left three | right one / right two / right three";
    // Wider apart than they are high: a table's columns, each a block.
    QTest::newRow("a word and its key") << QStringList{"72,100,name", "150,100,key", "72,112,other", "150,112,k2"}
                                        << "name / other | key / k2";
    // Keys set flush right far from their words, words set ragged: a table's rows, read across.
    QTest::newRow("rows of words and keys")
        << QStringList{"72,100,Next page", "150,100,PgDn", "72,112,Prev", "160,112,Up", "72,124,Go to", "140,124,Ctrl+G"}
        << "Next page PgDn / Prev Up / Go to Ctrl+G";
    QTest::newRow("keys under a heading")
        << QStringList{"72,88,Moving", "72,100,Next page", "150,100,PgDn", "72,112,Prev", "160,112,Up"}
        << "Moving / Next page PgDn / Prev Up";
    // Both justified: two columns of text, not rows.
    QTest::newRow("justified columns stay apart")
        << QStringList{"72,100,aaaa bbbb", "200,100,cccc dddd", "72,112,eeee ffff", "200,112,gggg hhhh"}
        << "aaaa bbbb / eeee ffff | cccc dddd / gggg hhhh";
    QTest::newRow("blanks apart, one line") << QStringList{"72,100,ab  cd"} << "ab cd";
    QTest::newRow("lines far apart") << QStringList{"72,100,first", "72,130,second"} << "first | second";
    // Over both columns, it belongs to neither.
    QTest::newRow("a heading across two columns")
        << QStringList{"72,80,A heading that runs over both columns", "72,95,left a", "200,95,right a", "72,107,left b",
                       "200,107,right b"}
        << "A heading that runs over both columns | left a / left b | right a / right b";
    QTest::newRow("the left column first, though the right stands higher")
        << QStringList{"72,100,left top", "72,112,left more", "72,124,left end", "200,90,right top", "200,102,right end"}
        << "left top / left more / left end | right top / right end";
    QTest::newRow("down the left column before the right")
        << QStringList{"200,100,right a", "72,100,left a", "72,112,left b", "200,112,right b", "72,150,left below"}
        << "left a / left b | left below | right a / right b";
    QTest::newRow("nothing but blanks") << QStringList{"72,100,   "} << "";
}

void LayoutTest::layOut()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, structure);
    for (const bool turned : {false, true}) {
        const TextPage page = Page(pieces, turned);
        const TextLayout layout = LayOut(page);
        QCOMPARE(layout.direction, turned && !structure.isEmpty() ? 1 : 0);
        QCOMPARE(Structure(layout, page), structure);
    }
}

void LayoutTest::select_data()
{
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");

    QTest::newRow("down the left column") << QPointF(80, 97) << QPointF(100, 121) << "left one\nleft two\nleft three" << 3;
    QTest::newRow("a word") << QPointF(110, 109) << QPointF(110, 109) << "two" << 1;
    // Each block from the line of its end, the lines the drag passes in the other.
    QTest::newRow("over into the right column") << QPointF(80, 97) << QPointF(210, 109)
                                                << "left one\nleft two\nright one\nright" << 4;
    QTest::newRow("back from the right column") << QPointF(210, 109) << QPointF(80, 97)
                                                << "left one\nleft two\nright one\nright" << 4;
    QTest::newRow("margin to margin") << QPointF(10, 97) << QPointF(300, 121)
                                      << "left one\nleft two\nleft three\nright one\nright two\nright three" << 6;
    QTest::newRow("down the right column") << QPointF(205, 97) << QPointF(250, 109) << "right one\nright two" << 2;
}

void LayoutTest::select()
{
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QString, text);
    QFETCH(int, lines);
    for (const bool turned : {false, true}) {
        const TextPage page = Page(kColumns, turned);
        // The same place on the turned page.
        const auto turn = [turned](QPointF p) { return turned ? QPointF(700 - p.y(), p.x()) : p; };
        const TextSelection s = SelectBetween(LayOut(page), page, 3, turn(from), turn(to));
        QCOMPARE(CopiedInOrder(page, s.spans), text);
        QCOMPARE(s.lines, lines);
        for (const TextHit& h : s.spans)
            QCOMPARE(h.page, 3);
    }
    const TextPage blank = Page({"72,100,   "});
    QVERIFY(SelectBetween(LayOut(blank), blank, 1, from, to).spans.empty());
    QVERIFY(SelectAll(LayOut(blank), blank, 1).spans.empty());
    const TextPage page = Page(kColumns);
    QCOMPARE(CopiedInOrder(page, SelectAll(LayOut(page), page, 1).spans),
             QStringLiteral("left one\nleft two\nleft three\nright one\nright two\nright three"));
}

void LayoutTest::copiedInOrder_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QList<int>>("spans"); // first, last of each, in the order given
    QTest::addColumn<QString>("text");

    // "one two\n" is 0..7, "three four\n" 8..18.
    QTest::newRow("lines given back to front") << QStringList{"72,100,one two", "72,112,three four"}
                                               << QList<int>{8, 17, 0, 6} << "three four\none two";
    // "b" stands right of "a" on their line, though the text holds it first.
    QTest::newRow("words of a line out of the text's order") << QStringList{"100,100,b", "72,100,a"}
                                                             << QList<int>{2, 2, 0, 0} << "a b";
    // A column beside comes between the halves in the text.
    QTest::newRow("hyphenated across what is left out") << QStringList{"72,100,extraor-", "200,100,XYZ", "72,112,dinary"}
                                                        << QList<int>{0, 7, 13, 18} << "extraordinary";
    QTest::newRow("the same characters twice") << QStringList{"72,100,a b c"} << QList<int>{0, 4, 2, 2} << "a b c";
}

void LayoutTest::copiedInOrder()
{
    QFETCH(QStringList, pieces);
    QFETCH(QList<int>, spans);
    QFETCH(QString, text);
    const TextPage page = Page(pieces);
    std::vector<TextHit> hits;
    for (qsizetype k = 0; k + 1 < spans.size(); k += 2)
        hits.push_back({1, spans[k], spans[k + 1]});
    QCOMPARE(CopiedInOrder(page, hits), text);
}

QTEST_APPLESS_MAIN(LayoutTest)
#include "test_layout.moc"
