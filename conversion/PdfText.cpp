#include "conversion/PdfText.h"

#include "conversion/TextFormat.h"

#include <Error.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvaro {

namespace {

// The window reads tenths of a point.
constexpr double kUnitsPerPoint = 10.0;

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Right and bottom as the sum of left and width, as the files made through the library's
// word boxes had them: to the last bit, so a tenth rounds the same way.
Box BoxOf(double x0, double y0, double x1, double y1)
{
    return {x0, y0, x0 + (x1 - x0), y0 + (y1 - y0)};
}

Box Union(const Box& a, const Box& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// A word's characters are glyphs [first, end) of its page's.
struct Word {
    std::size_t first = 0, end = 0;
    Box box;
    int rotation = 0; // quarter turns of the text's direction: 1 runs down the page
    bool spaceAfter = false;
};

struct Glyph {
    char32_t c;
    Box box;
};

// Whether b starts a new line after a, across and along the direction the text runs in.
bool NewLine(const Word& a, const Word& b)
{
    if (a.rotation != b.rotation)
        return true;
    const bool across = a.rotation % 2 == 0;
    const double aMid = across ? (a.box.y0 + a.box.y1) / 2 : (a.box.x0 + a.box.x1) / 2;
    const double bMid = across ? (b.box.y0 + b.box.y1) / 2 : (b.box.x0 + b.box.x1) / 2;
    const double thick = std::max(across ? a.box.y1 - a.box.y0 : a.box.x1 - a.box.x0,
                                  across ? b.box.y1 - b.box.y0 : b.box.x1 - b.box.x0);
    if (std::fabs(aMid - bMid) > 0.5 * thick)
        return true;
    // Same height, but back against the direction of reading: the next column or block.
    switch (a.rotation) {
    case 0: return b.box.x0 < a.box.x1 - thick;
    case 1: return b.box.y0 < a.box.y1 - thick;
    case 2: return b.box.x1 > a.box.x0 + thick;
    default: return b.box.y1 > a.box.y0 + thick;
    }
}

// The room between two words of one line, along the direction of reading.
double Gap(const Word& a, const Word& b)
{
    switch (a.rotation) {
    case 0: return b.box.x0 - a.box.x1;
    case 1: return b.box.y0 - a.box.y1;
    case 2: return a.box.x0 - b.box.x1;
    default: return a.box.y0 - b.box.y1;
    }
}

double Thickness(const Word& w)
{
    return w.rotation % 2 == 0 ? w.box.y1 - w.box.y0 : w.box.x1 - w.box.x0;
}

// Whole tenths of a point: an eighth of a pixel at 90 dpi, under one at 600.
std::int64_t Units(double points)
{
    return std::lround(std::clamp(points, -1e8, 1e8) * kUnitsPerPoint);
}

void Add(PageTextWriter& out, const Box& b, char32_t c)
{
    out.add(Units(b.x0), Units(b.y0), Units(b.x1), Units(b.y1), c);
}

// One page's text, added to out, in the library's reading order (its word list with the
// page's layout worked out, as for any reader of the page). The page's glyphs go in one
// vector, not two for every word.
void PageText(PDFDoc& doc, int number, PageTextWriter& out)
{
    out.page();
    TextOutputDev device(nullptr, false, 0, false, false);
    doc.displayPageSlice(&device, number, 72, 72, 0, false, false, false, -1, -1, -1, -1);
    const std::unique_ptr<TextWordList> list = device.makeWordList();
    std::vector<Glyph> glyphs;
    std::vector<Word> words;
    for (int k = 0; list && k < list->getLength(); ++k) {
        const TextWord* t = list->get(k);
        Word w;
        w.first = glyphs.size();
        double x0, y0, x1, y1;
        t->getBBox(&x0, &y0, &x1, &y1);
        w.box = BoxOf(x0, y0, x1, y1);
        w.rotation = ((t->getRotation() % 4) + 4) % 4;
        w.spaceAfter = t->hasSpaceAfter();
        for (int i = 0; i < t->getLength(); ++i) {
            t->getCharBBox(i, &x0, &y0, &x1, &y1);
            Box b = BoxOf(x0, y0, x1, y1);
            // A glyph of no size (complex scripts): the word's box.
            if (b.x1 <= b.x0 && b.y1 <= b.y0)
                b = w.box;
            // What is no code point is written as U+FFFD, in its place.
            glyphs.push_back({char32_t(*t->getChar(i)), b});
        }
        w.end = glyphs.size();
        if (w.end > w.first)
            words.push_back(w);
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Word& w = words[k];
        if (k > 0) {
            const Word& before = words[k - 1];
            const Box& last = glyphs[before.end - 1].box;
            if (NewLine(before, w))
                Add(out, last, U'\n');
            // Words apart on a line are apart in the text too, spaced or set apart by position
            // (table columns, running heads); a change of font alone joins them.
            else if (before.spaceAfter || Gap(before, w) > 0.1 * std::max(Thickness(before), Thickness(w)))
                Add(out, Union(last, glyphs[w.first].box), U' ');
        }
        for (std::size_t i = w.first; i < w.end; ++i)
            Add(out, glyphs[i].box, glyphs[i].c);
    }
}
} // namespace

std::string EmptyPageText()
{
    PageTextWriter out;
    out.page();
    return out.take();
}

namespace {
// The library's complaints about odd fonts are no use to anyone reading the page; its settings
// are made once, for the process.
void Quiet(ErrorCategory, Goffset, const char*) {}

std::unique_ptr<PDFDoc> Open(const std::string& pdfPath, std::string& problem)
{
    static std::once_flag once;
    std::call_once(once, [] {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(Quiet);
    });
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(pdfPath));
    if (!doc->isOk()) {
        problem = "not a readable PDF";
        return nullptr;
    }
    return doc;
}
} // namespace

std::string PdfPageText(const std::string& pdfPath, std::string& problem)
{
    const std::unique_ptr<PDFDoc> doc = Open(pdfPath, problem);
    if (!doc)
        return {};
    if (doc->getNumPages() < 1)
        return EmptyPageText();
    if (!doc->getPage(1)) {
        problem = "its page cannot be read";
        return {};
    }
    PageTextWriter out;
    PageText(*doc, 1, out);
    return out.take();
}

std::vector<std::string> PdfPagesText(const std::string& pdfPath, std::string& problem)
{
    const std::unique_ptr<PDFDoc> doc = Open(pdfPath, problem);
    if (!doc)
        return {};
    std::vector<std::string> pages;
    PageTextWriter out;
    for (int n = 1; n <= doc->getNumPages(); ++n) {
        if (!doc->getPage(n)) {
            problem = "page " + std::to_string(n) + " of it cannot be read";
            break;
        }
        PageText(*doc, n, out);
        pages.push_back(out.take());
    }
    return pages;
}

} // namespace kelvaro
