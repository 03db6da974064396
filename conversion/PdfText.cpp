#include "conversion/PdfText.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

namespace kelvaro {

namespace {

// The window reads tenths of a point.
constexpr double kUnitsPerPoint = 10.0;

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box BoxOf(const poppler::rectf& r)
{
    return {r.left(), r.top(), r.right(), r.bottom()};
}

Box Union(const Box& a, const Box& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

struct Word {
    std::vector<char32_t> text;
    std::vector<Box> boxes;
    Box box;
    int rotation = 0; // quarter turns of the text's direction: 1 runs down the page
    bool spaceAfter = false;
};

std::vector<char32_t> CodePoints(const poppler::ustring& s)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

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
char* PutUnits(char* at, char* end, double points)
{
    const long units = std::lround(std::clamp(points, -1e8, 1e8) * kUnitsPerPoint);
    const auto [past, ec] = std::to_chars(at, end, units);
    return ec == std::errc() ? past : at;
}

// One character's element, formatted in place: a page has thousands.
void AppendChar(std::string& out, const Box& b, char32_t c)
{
    char line[128];
    char* const end = line + sizeof line;
    static constexpr char kOpen[] = "<char bbox=\"";
    char* at = std::copy(kOpen, kOpen + sizeof kOpen - 1, line);
    at = PutUnits(at, end, b.x0);
    *at++ = ' ';
    at = PutUnits(at, end, b.y0);
    *at++ = ' ';
    at = PutUnits(at, end, b.x1);
    *at++ = ' ';
    at = PutUnits(at, end, b.y1);
    static constexpr char kChar[] = "\" c=\"";
    at = std::copy(kChar, kChar + sizeof kChar - 1, at);
    auto put = [&at](const char* s) {
        while (*s)
            *at++ = *s++;
    };
    if (c == U'&')
        put("&amp;");
    else if (c == U'<')
        put("&lt;");
    else if (c == U'>')
        put("&gt;");
    else if (c == U'"')
        put("&quot;");
    else if (c < 0x20 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
        put("&#");
        at = std::to_chars(at, end, c < 0x20 ? unsigned(c) : 0xFFFDu).ptr;
        *at++ = ';';
    } else if (c < 0x80)
        *at++ = char(c);
    else if (c < 0x800) {
        *at++ = char(0xC0 | (c >> 6));
        *at++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *at++ = char(0xE0 | (c >> 12));
        *at++ = char(0x80 | ((c >> 6) & 0x3F));
        *at++ = char(0x80 | (c & 0x3F));
    } else {
        *at++ = char(0xF0 | (c >> 18));
        *at++ = char(0x80 | ((c >> 12) & 0x3F));
        *at++ = char(0x80 | ((c >> 6) & 0x3F));
        *at++ = char(0x80 | (c & 0x3F));
    }
    put("\"/>\n");
    out.append(line, std::size_t(at - line));
}

} // namespace

namespace {
// One page's text element.
std::string PageText(poppler::page& page)
{
    std::string out = "<page>\n";
    std::vector<Word> words;
    std::size_t chars = 0;
    for (const poppler::text_box& t : page.text_list()) {
        Word w;
        w.text = CodePoints(t.text());
        w.box = BoxOf(t.bbox());
        w.rotation = ((t.rotation() % 4) + 4) % 4;
        w.spaceAfter = t.has_space_after();
        w.boxes.reserve(w.text.size());
        for (std::size_t i = 0; i < w.text.size(); ++i) {
            Box b = BoxOf(t.char_bbox(i));
            // Past the glyphs the library knows of (complex scripts): the word's box.
            if (b.x1 <= b.x0 && b.y1 <= b.y0)
                b = w.box;
            w.boxes.push_back(b);
        }
        chars += w.text.size() + 1;
        if (!w.text.empty())
            words.push_back(std::move(w));
    }
    // About as long as a character's element, once: the text grows by none of its copies.
    out.reserve(chars * 40 + 16);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Word& w = words[k];
        if (k > 0) {
            const Word& before = words[k - 1];
            const Box joint = Union(before.boxes.back(), w.boxes.front());
            if (NewLine(before, w))
                AppendChar(out, before.boxes.back(), U'\n');
            // Words apart on a line are apart in the text too, spaced or set apart by position
            // (table columns, running heads); a change of font alone joins them.
            else if (before.spaceAfter || Gap(before, w) > 0.1 * std::max(Thickness(before), Thickness(w)))
                AppendChar(out, joint, U' ');
        }
        for (std::size_t i = 0; i < w.text.size(); ++i)
            AppendChar(out, w.boxes[i], w.text[i]);
    }
    out += "</page>\n";
    return out;
}
} // namespace

std::string PdfPageText(const std::string& pdfPath, std::string& problem)
{
    // The library's complaints about odd fonts are no use to anyone reading the page.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdfPath));
    if (!doc || doc->is_locked()) {
        problem = "not a readable PDF";
        return {};
    }
    if (doc->pages() < 1)
        return "<page>\n</page>\n";
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    if (!page) {
        problem = "its page cannot be read";
        return {};
    }
    return PageText(*page);
}

std::vector<std::string> PdfPagesText(const std::string& pdfPath, std::string& problem)
{
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdfPath));
    if (!doc || doc->is_locked()) {
        problem = "not a readable PDF";
        return {};
    }
    std::vector<std::string> pages;
    for (int n = 0; n < doc->pages(); ++n) {
        std::unique_ptr<poppler::page> page(doc->create_page(n));
        if (!page) {
            problem = "page " + std::to_string(n + 1) + " of it cannot be read";
            break;
        }
        pages.push_back(PageText(*page));
    }
    return pages;
}

} // namespace kelvaro
