/*
 * Decodes a byte string holding pages back to back into characters with boxes in points. A single
 * forward pass shares one read position: the page loop checks a head, then takes five
 * variable-length numbers per character and adds four of them to running box values. Damage stops
 * the whole pass, with the reason recorded and what was already decoded still returned.
 */
#include "display/PageText.h"

#include "conversion/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaro {

namespace {

class Reader {
public:
    // Keeps only a pointer into data, which must outlive the reader. A zero, negative or
    // non-finite unitsPerPoint falls back to scale 1; at 300 / 72, 1250 units become 300 points.
    Reader(std::string_view data, double unitsPerPoint)
        : d_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()),
          scale_(unitsPerPoint > 0 && std::isfinite(unitsPerPoint) ? 1.0 / unitsPerPoint : 1.0)
    {
    }

    TextReadResult run()
    {
        // Ends because each good page moves pos_ past at least its head. Empty input gives no
        // pages and no problem.
        while (pos_ < size_ && page()) {
        }
        return {std::move(pages_), std::move(problem_)};
    }

private:
    enum class Got { Number, End, TooLong };

    void fail(const char* what, std::size_t at)
    {
        problem_ = std::string(what) + " (at byte " + std::to_string(at) + ")";
    }

    // Seven bits a byte, lowest first, the top bit meaning more follow: 0xAC 0x02 gives 44 + (2 <<
    // 7) = 300.
    Got number(std::uint64_t& v)
    {
        v = 0;
        for (int k = 0; k < kTextMostPerNumber; ++k) {
            if (pos_ >= size_)
                return Got::End;
            const unsigned b = d_[pos_++];
            v |= std::uint64_t(b & 0x7F) << (7 * k);
            if (b < 0x80)
                return Got::Number;
        }
        return Got::TooLong;
    }

    // One page; false when it is damaged.
    bool page()
    {
        const std::size_t start = pos_;
        const std::size_t left = size_ - pos_;
        // Compares only the bytes present, so a file ending inside the magic is reported as cut
        // short, not as foreign.
        if (std::memcmp(d_ + pos_, kTextMagic, std::min(left, sizeof kTextMagic)) != 0)
            return fail("not a page of text", start), false;
        if (left < kTextHeadBytes)
            return fail("a page's head is cut short", start), false;
        const std::uint32_t count = std::uint32_t(d_[pos_ + 4]) | std::uint32_t(d_[pos_ + 5]) << 8 |
                                    std::uint32_t(d_[pos_ + 6]) << 16 | std::uint32_t(d_[pos_ + 7]) << 24;
        pos_ += kTextHeadBytes;
        pages_.emplace_back();
        std::vector<TextChar>& chars = pages_.back().chars;
        // The count is the writer's word alone: no more room than the bytes can fill.
        chars.reserve(std::min<std::size_t>(count, (size_ - pos_) / kTextLeastPerChar));
        // Running values start afresh on each page. x0 is stored relative to the previous right
        // edge: after x1 = 50, steps 3 and 10 give a box from 53 to 63.
        std::int64_t x1 = 0, y0 = 0, height = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t at = pos_;
            std::uint64_t v[5];
            for (std::uint64_t& n : v) {
                const Got got = number(n);
                if (got == Got::End)
                    return fail("the page is cut short", at), false;
                if (got == Got::TooLong)
                    return fail("a character's number is too long", at), false;
            }
            if (!IsTextCodePoint(v[0]))
                return fail("a character is no code point", at), false;
            // Each term is under 2^35: no sum here can overflow.
            const std::int64_t nx0 = x1 + Unzigzag(v[1]);
            const std::int64_t nx1 = nx0 + Unzigzag(v[2]);
            const std::int64_t ny0 = y0 + Unzigzag(v[3]);
            const std::int64_t nheight = height + Unzigzag(v[4]);
            const std::int64_t ny1 = ny0 + nheight;
            for (const std::int64_t c : {nx0, nx1, ny0, ny1})
                if (c < -kMaxTextUnits || c > kMaxTextUnits)
                    return fail("a character's box is out of range", at), false;
            // Updated only after the range check, which keeps the next sums bounded.
            x1 = nx1;
            y0 = ny0;
            height = nheight;
            chars.push_back(character(nx0, ny0, nx1, ny1, char32_t(v[0])));
        }
        return true;
    }

    TextChar character(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, char32_t c) const
    {
        TextChar ch;
        ch.x0 = float(double(x0) * scale_);
        ch.x1 = float(double(x1) * scale_);
        const float top = float(double(y0) * scale_), bottom = float(double(y1) * scale_);
        // Compared after rounding to float, so a negative or vanishing height also takes ten
        // points: baseline 100 gives y0 = 92 and y1 = 102.2.
        ch.size = bottom > top ? bottom - top : 10.0f;
        ch.baseline = bottom;
        if (bottom > top) {
            ch.y0 = top;
            ch.y1 = bottom;
        } else {
            ch.y0 = bottom - kAscent * ch.size;
            ch.y1 = bottom + kDescent * ch.size;
        }
        ch.c = c;
        return ch;
    }

    const unsigned char* d_;
    std::size_t size_;
    double scale_;
    std::size_t pos_ = 0;
    std::vector<TextPage> pages_;
    std::string problem_;
};

} // namespace

TextReadResult ReadPageText(std::string_view data, double unitsPerPoint)
{
    return Reader(data, unitsPerPoint).run();
}

} // namespace kelvaro
