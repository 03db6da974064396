/*
 * Scans tagged text once from front to back and collects positioned characters page by page. The
 * loop in run() finds each "<" and hands the tag to element(), which reads its attributes, tracks
 * the open page and the current font size, and passes characters on to be decoded and placed.
 * These steps share one read position and one problem text; the first problem ends the loop, and
 * the pages gathered so far are still returned.
 */
#include "display/PageText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kelvaro {

namespace {

// More code points than this in one <char> are not a glyph's text; they are cut off.
constexpr std::size_t kMaxPerChar = 8;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Holds only a view of the input, which must outlive run(). As run() moves the results out, a
// Reader serves for one run.
class Reader {
public:
    // Box coordinates are multiplied by the inverse: at 2 units per point, 100 becomes 50 points.
    // A zero, negative or non-finite value falls back to a scale of 1.
    Reader(std::string_view data, double unitsPerPoint)
        : d_(data), scale_(unitsPerPoint > 0 && std::isfinite(unitsPerPoint) ? 1.0 / unitsPerPoint : 1.0)
    {
    }

    TextReadResult run()
    {
        // Text between tags is skipped. Stepping past the "<" before element() guarantees
        // progress.
        while (problem_.empty()) {
            const std::size_t lt = d_.find('<', pos_);
            if (lt == std::string_view::npos)
                break;
            pos_ = lt + 1;
            element();
        }
        if (problem_.empty() && inPage_)
            fail("the last page is cut short");
        return {std::move(pages_), std::move(problem_)};
    }

private:
    void fail(const std::string& what)
    {
        // The first problem is kept, with the position where reading stood when it was found.
        if (problem_.empty())
            problem_ = what + " (at byte " + std::to_string(pos_) + ")";
    }

    std::string_view name()
    {
        const std::size_t start = pos_;
        while (pos_ < d_.size() && !IsSpace(d_[pos_]) && d_[pos_] != '>' && d_[pos_] != '/' && d_[pos_] != '=')
            ++pos_;
        return d_.substr(start, pos_ - start);
    }

    void skipSpace()
    {
        while (pos_ < d_.size() && IsSpace(d_[pos_]))
            ++pos_;
    }

    // Views into the input, with entities still undecoded. An attribute that is absent stays
    // empty.
    struct Attributes {
        std::string_view bbox, c, size;
        bool selfClosed = false;
    };

    // name="value" pairs up to ">" or "/>"; false (with the problem set) when the tag is broken.
    bool attributes(Attributes& a)
    {
        for (;;) {
            skipSpace();
            if (pos_ >= d_.size())
                return fail("a tag is cut short"), false;
            if (d_[pos_] == '>') {
                ++pos_;
                return true;
            }
            if (d_[pos_] == '/') {
                if (pos_ + 1 >= d_.size() || d_[pos_ + 1] != '>')
                    return fail("a stray \"/\" in a tag"), false;
                pos_ += 2;
                a.selfClosed = true;
                return true;
            }
            const std::string_view key = name();
            // The length test comes first, so both characters after the key can be looked at
            // without passing the end.
            if (key.empty() || pos_ + 1 >= d_.size() || d_[pos_] != '=' || d_[pos_ + 1] != '"')
                return fail("a malformed attribute"), false;
            pos_ += 2;
            // The value runs to the next quote, so a ">" or "/" inside it does not end the tag.
            const std::size_t end = d_.find('"', pos_);
            if (end == std::string_view::npos)
                return fail("an attribute is cut short"), false;
            const std::string_view value = d_.substr(pos_, end - pos_);
            pos_ = end + 1;
            // Other keys are read and dropped; a repeated key overwrites the earlier value.
            if (key == "bbox")
                a.bbox = value;
            else if (key == "c")
                a.c = value;
            else if (key == "size")
                a.size = value;
        }
    }

    void element()
    {
        if (pos_ < d_.size() && d_[pos_] == '/') {
            ++pos_;
            const std::string_view tag = name();
            skipSpace();
            if (pos_ >= d_.size() || d_[pos_] != '>')
                return fail("a closing tag is cut short");
            ++pos_;
            // Only </page> changes state. Other closing tags are not matched to an opening one,
            // and </span> leaves the font size in force until the next <span> or <page>.
            if (tag == "page") {
                if (!inPage_)
                    return fail("</page> without <page>");
                inPage_ = false;
            }
            return;
        }
        const std::string_view tag = name();
        Attributes a;
        if (!attributes(a))
            return;
        if (tag == "page") {
            if (inPage_)
                return fail("<page> inside a page");
            pages_.emplace_back();
            // <page/> adds an empty page but opens nothing, so later pages keep their place in the
            // list.
            inPage_ = !a.selfClosed;
            spanSize_ = 0;
        } else if (tag == "span") {
            spanSize_ = 0;
            double size = 0;
            // A missing size is allowed and leaves 0, which makes character() derive one from the
            // box.
            if (!a.size.empty() && (!number(a.size, size) || !(size >= 0) || size > 1e5))
                return fail("a span's size is not a size");
            spanSize_ = float(size);
        } else if (tag == "char") {
            if (!inPage_)
                return fail("<char> outside a page");
            character(a);
        }
        // Anything else the device may add is passed over.
    }

    static bool number(std::string_view s, double& out)
    {
        // The whole string must be used up, so "12pt" and an empty string fail. from_chars also
        // accepts "inf" and "nan", hence the isfinite test.
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
    }

    // Wants exactly four numbers: with three, the fourth piece is empty and fails; a fifth leaves
    // i short of the end.
    bool box(std::string_view s, double (&v)[4])
    {
        std::size_t i = 0;
        for (double& x : v) {
            while (i < s.size() && s[i] == ' ')
                ++i;
            std::size_t j = i;
            while (j < s.size() && s[j] != ' ')
                ++j;
            if (!number(s.substr(i, j - i), x) || std::fabs(x) > 1e9)
                return false;
            i = j;
        }
        while (i < s.size() && s[i] == ' ')
            ++i;
        return i == s.size();
    }

    // The next code point of an attribute value: an entity, or UTF-8 (a bad byte is U+FFFD).
    // 0 when the value is malformed.
    static char32_t codePoint(std::string_view s, std::size_t& i)
    {
        // The caller must ensure i is inside s. Each path that returns a code point moves i on,
        // which ends the loop in character().
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == '&') {
            const std::size_t semi = s.find(';', i);
            if (semi == std::string_view::npos || semi - i > 10)
                return 0;
            const std::string_view e = s.substr(i + 1, semi - i - 1);
            i = semi + 1;
            if (e == "amp")
                return U'&';
            if (e == "lt")
                return U'<';
            if (e == "gt")
                return U'>';
            if (e == "quot")
                return U'"';
            if (e == "apos")
                return U'\'';
            if (e.size() < 2 || e[0] != '#')
                return 0;
            // For "&#x41;" the digits are "41" in base 16, giving 65, "A". Zero is refused because
            // 0 is the sign of failure.
            std::uint32_t v = 0;
            const bool hex = e[1] == 'x' || e[1] == 'X';
            const std::string_view digits = e.substr(hex ? 2 : 1);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
            if (ec != std::errc() || end != digits.data() + digits.size() || v == 0 || v > 0x10FFFF)
                return 0;
            return char32_t(v);
        }
        ++i;
        if (b < 0x80)
            return b;
        // Counts the continuation bytes. 80 to C1 cannot start a character and give -1; F5 and
        // above fall into the E0 case, so the next test catches them.
        const int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
        if (extra < 0 || b >= 0xF5)
            return 0xFFFD;
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits. E2 82 AC goes 2, 0x82, 0x20AC,
        // the euro sign.
        char32_t v = b & (0x3F >> extra);
        for (int k = 0; k < extra; ++k) {
            // The offending byte is not consumed; the next call reads it as a start of its own.
            if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
                return 0xFFFD;
            v = (v << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
        }
        // A lead byte of F4 can still spell a number past the last code point.
        return v > 0x10FFFF ? char32_t(0xFFFD) : v;
    }

    void character(const Attributes& a)
    {
        double v[4];
        // Box and text are both checked before anything is stored, so a damaged character adds
        // nothing.
        if (!box(a.bbox, v))
            return fail("a character's box is not four numbers");
        char32_t cps[kMaxPerChar];
        std::size_t n = 0;
        for (std::size_t i = 0; i < a.c.size();) {
            const char32_t cp = codePoint(a.c, i);
            if (cp == 0)
                return fail("a character's text is malformed");
            // Code points past the limit are still decoded, so damage among them is still
            // reported.
            if (n < kMaxPerChar)
                cps[n++] = cp;
        }
        const float x0 = float(v[0] * scale_), y0 = float(v[1] * scale_);
        const float x1 = float(v[2] * scale_), y1 = float(v[3] * scale_);
        // The span's size is used unscaled; without one the scaled box height serves, and 10
        // points for a flat box.
        const float size = spanSize_ > 0 ? spanSize_ : (y1 > y0 ? y1 - y0 : 10.0f);
        // Several code points for one glyph share its width.
        const float step = n > 0 ? (x1 - x0) / float(n) : 0;
        for (std::size_t k = 0; k < n; ++k) {
            TextChar ch;
            ch.x0 = x0 + step * float(k);
            // The last part ends exactly at x1, free of rounding. Three code points in a box from
            // 10 to 16 get 10 to 12, 12 to 14 and 14 to 16.
            ch.x1 = k + 1 == n ? x1 : x0 + step * float(k + 1);
            ch.baseline = y1;
            ch.size = size;
            if (y1 > y0) {
                ch.y0 = y0;
                ch.y1 = y1;
            } else {
                // A flat box at y 100 with size 10 becomes 92 to 102.2, while baseline stays 100.
                ch.y0 = y1 - kAscent * size;
                ch.y1 = y1 + kDescent * size;
            }
            ch.c = cps[k];
            // A page exists here because element() refuses <char> outside one.
            pages_.back().chars.push_back(ch);
        }
    }

    std::string_view d_;
    double scale_;
    std::size_t pos_ = 0;
    std::vector<TextPage> pages_;
    std::string problem_;
    bool inPage_ = false;
    // In points; 0 means the size is not known.
    float spanSize_ = 0;
};

} // namespace

// The result owns its characters and problem text, so data need only last for the call.
TextReadResult ReadPageText(std::string_view data, double unitsPerPoint)
{
    return Reader(data, unitsPerPoint).run();
}

} // namespace kelvaro
