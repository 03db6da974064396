// A page's words with their exact boxes, read from a one-page PDF that the interpreter's PDF
// device wrote, in the compact text format the window reads (display/PageText.h): each
// character with its box in tenths of a point from the page's top left, with the blanks between
// words and the line ends written out as characters of their own.
// The interpreter's own text device guesses glyph widths, wrongly for most producers; the PDF
// carries each glyph's real advance.
// The PDF library keeps state of its own across documents and is not safe on two threads at
// once: call these from one thread of a process only.
#pragma once

#include <string>
#include <vector>

namespace kelvaro {

// The text run's scratch folder inside the document's folder.
inline constexpr const char* kTextScratchFolder = "text-scratch";

// A page with no text, as written for a page whose PDF cannot be read.
std::string EmptyPageText();
// The page's text; empty with `problem` set when the file cannot be read as a PDF.
std::string PdfPageText(const std::string& pdfPath, std::string& problem);
// Every page's text, of a PDF of several pages; as many as could be read, with `problem` set
// when that is not all.
std::vector<std::string> PdfPagesText(const std::string& pdfPath, std::string& problem);

} // namespace kelvaro
