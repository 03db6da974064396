// Reading a page file into the work bitmap, and painting it on the surface.
#pragma once

#include "display/Pbm.h"

#include <QImage>
#include <QString>

#include <cstdlib>
#include <memory>

namespace kelvaro {

// The one off-screen bitmap pages are decoded into: RGB 5-6-5 over a buffer that only grows.
class WorkBitmap {
public:
    WorkBitmap() = default;
    WorkBitmap(const WorkBitmap&) = delete;
    WorkBitmap& operator=(const WorkBitmap&) = delete;
    // Sets the size; the buffer grows when needed and is never given back.
    void resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint16_t* row(int y) { return buffer_.get() + std::size_t(y) * std::size_t(width_); }
    const std::uint16_t* row(int y) const { return buffer_.get() + std::size_t(y) * std::size_t(width_); }
    std::ptrdiff_t strideBytes() const { return std::ptrdiff_t(width_) * 2; }
    void fill(std::uint16_t value);
    // Fills what lies outside the top left columns x rows, the part a decode has just written.
    void fillAround(int columns, int rows, std::uint16_t value);
    // Makes room for width x height pixels and has the system map that memory now, so that
    // decoding a page of that size later takes no page faults. Size and pixels stay as they are.
    void reserve(int width, int height);
    // A view of the bitmap (no copy); valid until the next resize.
    QImage image();
    std::size_t capacityBytes() const { return capacity_ * 2; }

private:
    // Room for `need` pixels; what was there is kept.
    void grow(std::size_t need);

    struct Free {
        void operator()(std::uint16_t* p) const { std::free(p); }
    };
    // calloc: a large block comes as zero pages the system maps only once they are written, so
    // making the bitmap at start-up costs neither time nor memory.
    std::unique_ptr<std::uint16_t, Free> buffer_;
    std::size_t capacity_ = 0; // pixels
    int width_ = 0;
    int height_ = 0;
};

// The bitmap size (as DecodePageFile makes it) of a page of the larger of A4 and Letter at dpi:
// what most documents' pages come to. Empty when that is more than is worth making ready ahead.
QSize CommonPageSize(int dpi);

// " PS Info\n \nPixels\nX=765\nY=990\n\n12 Pages"
QString InfoPanelText(int pageWidth, int pageHeight, int pageCount);

struct DecodedPage {
    int width = 0;
    int height = 0;
};

// Opens the page file, reads its header, and reduces it into bitmap (resized to
// width / 2 + 4 by height / 2 + 4, paper outside the page). Throws Error naming the file.
DecodedPage DecodePageFile(const QString& path, WorkBitmap& bitmap, ReduceBuffers& buffers, Tone tone = Tone::Plain);

// A decoded page shown in the other tone: each of the five greys becomes its reverse, the paper
// around the page too. Any other value is left as it is.
void SwapTone(WorkBitmap& bitmap);

// Copies the decoded page into picture, which the page area has sized to it.
void PaintPage(const WorkBitmap& bitmap, QImage& picture);

// Whether a page file holds all the raster its header promises (a page still being
// written does not). A header that cannot be read counts as incomplete.
bool PageFileComplete(const QString& path);

} // namespace kelvaro
