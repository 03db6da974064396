// A page's text as the text run writes it (the compact form of conversion/TextFormat.h): each
// character with its box in device units from the top left, the blanks between words and the
// line ends as characters. Standard library only, so the reader can be fuzzed by itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro {

// One character with its box in points from the page's top left. A box written with no height
// (the baseline alone) gets one from a size of ten points, y1 then being the baseline plus the
// descent.
struct TextChar {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float baseline = 0;
    float size = 0; // the box's height in points, the font size as the PDF library sees it
    char32_t c = 0;
};

struct TextPage {
    std::vector<TextChar> chars;
};

// Parts of the font size above and below the baseline that a highlight covers.
inline constexpr float kAscent = 0.80f;
inline constexpr float kDescent = 0.22f;

struct TextReadResult {
    std::vector<TextPage> pages;
    // Empty when the input was whole; else what was wrong and at which byte. Everything
    // before the damage is kept, the damaged page with the characters read before it.
    std::string problem;
};

// Reads every page of the text; unitsPerPoint is the run's resolution / 72. Never reads past
// data's end; at most one character is kept for every five bytes of input.
TextReadResult ReadPageText(std::string_view data, double unitsPerPoint);

} // namespace kelvaro
