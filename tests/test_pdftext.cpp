// A PDF page's words as the text run's reader takes them: each character the font's own
// Unicode mapping gives, in place, with a box of its own, whatever the mapping holds.
#include "TestSupport.h"

#include "conversion/PdfText.h"
#include "display/PageText.h"

#include <QTemporaryDir>
#include <QtTest>

#include <string>

using namespace kelvaro;

namespace {

// A one-page PDF showing "ABC" in Helvetica at 20 points from (10, 40), its font mapping B to
// `unicodeOfB` (hex, UTF-16BE as the format has it).
std::string PdfShowingABC(const std::string& unicodeOfB)
{
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "/CMapName /Test def /CMapType 2 def\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "3 beginbfchar <41> <0041> <42> <" + unicodeOfB + "> <43> <0043> endbfchar\n"
                             "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const std::string content = "BT /F1 20 Tf 10 40 Td (ABC) Tj ET\n";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::string xref = "xref\n0 7\n0000000000 65535 f \n";
    for (int i = 0; i < 6; ++i) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t start = pdf.size();
    return pdf + xref + "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

} // namespace

class PdfTextTest : public QObject {
    Q_OBJECT

private slots:
    void everyCharacterInItsPlace_data();
    void everyCharacterInItsPlace();
    void notAPdf();
};

void PdfTextTest::everyCharacterInItsPlace_data()
{
    QTest::addColumn<QString>("unicodeOfB");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "0042" << "ABC";
    // A character past the first 65536, written as a pair in the mapping: one character.
    QTest::newRow("astral") << "D835DC01" << QString::fromUcs4(U"A\U0001D401C");
    // Half a pair is no character: it stands in its place, and the rest of the word stays.
    QTest::newRow("half a pair") << "D800" << QString::fromUcs4(U"A\uFFFDC");
}

void PdfTextTest::everyCharacterInItsPlace()
{
    QFETCH(QString, unicodeOfB);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("page.pdf"));
    QVERIFY(test::WriteFile(file, QByteArray::fromStdString(PdfShowingABC(unicodeOfB.toStdString()))));
    const std::string path = file.toStdString();

    std::string problem;
    const std::string text = PdfPageText(path, problem);
    QVERIFY2(problem.empty(), problem.c_str());
    // Written in tenths of a point: read back in points.
    const TextReadResult read = ReadPageText(text, 10.0);
    QVERIFY2(read.problem.empty(), read.problem.c_str());
    QCOMPARE(read.pages.size(), size_t(1));
    const std::vector<TextChar>& chars = read.pages[0].chars;
    std::u32string got;
    for (const TextChar& c : chars)
        got += c.c;
    QCOMPARE(QString::fromStdU32String(got), expected);
    // Each glyph its own box, left to right along the baseline at y = 100 - 40 from the top.
    for (size_t i = 0; i < chars.size(); ++i) {
        QVERIFY2(chars[i].x1 > chars[i].x0 && chars[i].y0 < 60 && chars[i].y1 > 55, qPrintable(QString::number(i)));
        if (i > 0)
            QVERIFY(chars[i].x0 >= chars[i - 1].x1 - 0.5f);
    }
    QVERIFY(chars.front().x0 >= 9.5f && chars.front().x0 <= 10.5f);
}

void PdfTextTest::notAPdf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("page.pdf"));
    QVERIFY(test::WriteFile(file, "%!PS\nshowpage\n"));
    const std::string path = file.toStdString();
    std::string problem;
    QVERIFY(PdfPageText(path, problem).empty());
    QCOMPARE(QString::fromStdString(problem), QStringLiteral("not a readable PDF"));
    problem.clear();
    QVERIFY(PdfPagesText(path, problem).empty());
    QVERIFY(!problem.empty());
}

QTEST_APPLESS_MAIN(PdfTextTest)
#include "test_pdftext.moc"
