// The text run's compact page text, cheap to write and to read back. Each page is the four bytes
// "KTX1", its number of characters (four bytes, least significant first), then for each
// character five numbers of seven bits a byte, least significant first, the high bit set on
// every byte but a number's last: its code point, then its box in whole units from the page's
// top left, each the difference to the character before in zigzag form (0, -1, 1, -2, ... as
// 0, 1, 2, 3, ...): x0 less the previous x1, x1 less x0, y0 less the previous y0, and the height
// y1 - y0 less the previous height (all zero before a page's first character). Along a line
// most of these are one byte: a character takes five to seven.
// Standard library only: the text program writes it, the window's reader (display/PageText.h)
// reads it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace kelvaro {

inline constexpr char kTextMagic[4] = {'K', 'T', 'X', '1'};
// The magic and the count.
inline constexpr std::size_t kTextHeadBytes = 8;
// The largest box coordinate, in units, either way.
inline constexpr std::int64_t kMaxTextUnits = 1'000'000'000;
// A character's five numbers take a byte each at least, and five at most: 35 bits hold every
// difference of coordinates within kMaxTextUnits.
inline constexpr std::size_t kTextLeastPerChar = 5;
inline constexpr int kTextMostPerNumber = 5;

inline std::uint64_t Zigzag(std::int64_t v)
{
    return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
}

inline std::int64_t Unzigzag(std::uint64_t v)
{
    return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
}

inline bool IsTextCodePoint(std::uint64_t c)
{
    return c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
}

// Writes pages in that form. Coordinates past kMaxTextUnits are held at it; what is no code
// point (zero, a surrogate, past U+10FFFF) is written as U+FFFD.
class PageTextWriter {
public:
    // Starts a page: the characters added next are its own.
    void page()
    {
        close();
        head_ = out_.size();
        out_.append(kTextMagic, sizeof kTextMagic);
        out_.append(4, '\0');
        count_ = 0;
        x1_ = y0_ = height_ = 0;
    }

    void add(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, char32_t c)
    {
        if (head_ == std::string::npos)
            page();
        if (count_ == std::numeric_limits<std::uint32_t>::max())
            return;
        auto held = [](std::int64_t v) { return std::clamp(v, -kMaxTextUnits, kMaxTextUnits); };
        x0 = held(x0), y0 = held(y0), x1 = held(x1), y1 = held(y1);
        char record[kTextMostPerNumber * 5];
        char* at = put(record, IsTextCodePoint(c) ? c : U'\uFFFD');
        at = put(at, Zigzag(x0 - x1_));
        at = put(at, Zigzag(x1 - x0));
        at = put(at, Zigzag(y0 - y0_));
        at = put(at, Zigzag((y1 - y0) - height_));
        out_.append(record, std::size_t(at - record));
        x1_ = x1;
        y0_ = y0;
        height_ = y1 - y0;
        ++count_;
    }

    // Every page so far, the writer then empty again.
    std::string take()
    {
        close();
        std::string out = std::move(out_);
        out_.clear();
        return out;
    }

private:
    static char* put(char* at, std::uint64_t v)
    {
        while (v >= 0x80) {
            *at++ = char(v | 0x80);
            v >>= 7;
        }
        *at++ = char(v);
        return at;
    }

    void close()
    {
        if (head_ == std::string::npos)
            return;
        for (std::size_t k = 0; k < 4; ++k)
            out_[head_ + 4 + k] = char((count_ >> (8 * k)) & 0xFF);
        head_ = std::string::npos;
    }

    std::string out_;
    std::size_t head_ = std::string::npos; // where the open page's count goes
    std::uint32_t count_ = 0;
    std::int64_t x1_ = 0, y0_ = 0, height_ = 0;
};

} // namespace kelvaro
