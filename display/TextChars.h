// What the characters of a page's text are to finding and copying alike: blanks, line ends,
// hyphens, invisible characters and ligatures.
#pragma once

#include <string_view>

namespace kelvaro {

inline bool IsBlank(char32_t c)
{
    return c == U' ' || c == U'\t' || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The text run writes the blanks between words and the end of every line as characters.
inline bool IsLineEnd(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

// The hyphens and the minus sign, which a typed "-" stands for.
inline bool IsHyphen(char32_t c)
{
    return c == U'-' || c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2212 || c == 0xFE63 || c == 0xFF0D;
}

inline constexpr char32_t kSoftHyphen = 0xAD;

// Zero-width characters: they neither show nor part words.
inline bool IsInvisible(char32_t c)
{
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF;
}

// The letters a ligature stands for; empty for any other character.
inline std::u32string_view LigatureLetters(char32_t c)
{
    switch (c) {
    case 0xFB00: return U"ff";
    case 0xFB01: return U"fi";
    case 0xFB02: return U"fl";
    case 0xFB03: return U"ffi";
    case 0xFB04: return U"ffl";
    case 0xFB05:
    case 0xFB06: return U"st";
    default: return {};
    }
}

} // namespace kelvaro
