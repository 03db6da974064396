#include "display/PageLoader.h"

#include "platform/ErrorReport.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace kelvaro {

void WorkBitmap::resize(int width, int height)
{
    grow(std::size_t(width) * std::size_t(height));
    width_ = width;
    height_ = height;
}

void WorkBitmap::grow(std::size_t need)
{
    if (capacity_ < need) {
        auto* grown = static_cast<std::uint16_t*>(std::calloc(need, sizeof(std::uint16_t)));
        if (!grown)
            throw std::bad_alloc();
        if (capacity_ > 0)
            std::memcpy(grown, buffer_.get(), capacity_ * sizeof(std::uint16_t));
        buffer_.reset(grown);
        capacity_ = need;
    }
}

void WorkBitmap::reserve(int width, int height)
{
    const std::size_t need = std::size_t(width) * std::size_t(height);
    grow(need);
    // A write maps a page; writing back what is there keeps the pixels.
    volatile std::uint16_t* p = buffer_.get();
    for (std::size_t i = 0; i < need; i += 2048)
        p[i] = p[i];
}

void WorkBitmap::fill(std::uint16_t value)
{
    std::fill_n(buffer_.get(), std::size_t(width_) * std::size_t(height_), value);
}

void WorkBitmap::fillAround(int columns, int rows, std::uint16_t value)
{
    columns = std::clamp(columns, 0, width_);
    rows = std::clamp(rows, 0, height_);
    if (columns < width_)
        for (int y = 0; y < rows; ++y)
            std::fill(row(y) + columns, row(y) + width_, value);
    std::fill(row(rows), row(height_), value);
}

QImage WorkBitmap::image()
{
    return QImage(reinterpret_cast<uchar*>(buffer_.get()), width_, height_, strideBytes(),
                  QImage::Format_RGB16);
}

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opened without waiting, and only as a regular file: a named pipe or a device with a page's
// name would otherwise hold the window until something wrote to it, perhaps for ever.
FilePtr OpenForReading(const QString& path, QString& why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file");
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FilePtr f(::fdopen(fd, "rb"));
    if (!f) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    return f;
}

// The decoder takes a failed read for the end of the file; the stream knows better.
void ThrowIfReadFailed(std::FILE* f, int error, const QString& path)
{
    if (std::ferror(f))
        throw Error(QStringLiteral("Cannot read the page file %1: %2.")
                        .arg(Quoted(path), error ? QString::fromLocal8Bit(std::strerror(error))
                                                 : QStringLiteral("a read failed")));
}
} // namespace

DecodedPage DecodePageFile(const QString& path, WorkBitmap& bitmap, ReduceBuffers& buffers, Tone tone)
{
    QString why;
    FilePtr f = OpenForReading(path, why);
    if (!f)
        throw Error(QStringLiteral("Cannot open the page file %1: %2.").arg(Quoted(path), why));
    FileSource src(f.get());
    PbmHeader h;
    std::string error;
    errno = 0;
    if (!ReadPbmHeader(src, h, error)) {
        ThrowIfReadFailed(f.get(), errno, path);
        throw Error(QStringLiteral("The page file %1 cannot be shown: %2.")
                        .arg(Quoted(path), QString::fromStdString(error)));
    }
    bitmap.resize(int(h.width / 2 + 4), int(h.height / 2 + 4));
    // Paper only where the reduction writes nothing: filling the whole page first would write
    // every pixel twice.
    const std::int64_t rows = ReducePbmRaster(src, h.width, h.height, bitmap.row(0), bitmap.strideBytes(), buffers, tone);
    bitmap.fillAround(int(4 * (h.width / 8)), int(rows), PaperOf(tone));
    ThrowIfReadFailed(f.get(), errno, path);
    return {int(h.width), int(h.height)};
}

void SwapTone(WorkBitmap& bitmap)
{
    static_assert(GreyOf(Tone::Dark, 0) == kGreys[4] && GreyOf(Tone::Dark, 2) == kGreys[2]);
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint16_t* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint16_t v = row[x];
            for (int i = 0; i < 5; ++i)
                if (v == kGreys[i]) {
                    row[x] = kGreys[4 - i];
                    break;
                }
        }
    }
}

void PaintPage(const WorkBitmap& bitmap, QImage& picture)
{
    const int w = std::min(bitmap.width(), picture.width());
    const int h = std::min(bitmap.height(), picture.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(picture.scanLine(y), bitmap.row(y), std::size_t(w) * 2);
}

QSize CommonPageSize(int dpi)
{
    // 612 x 842 points covers A4 (595 x 842) and Letter (612 x 792). The interpreter renders
    // at twice dpi, rounding to whole pixels, and the bitmap is half that and 4 more.
    const auto side = [dpi](int points) { return int(points * 2.0 * dpi / 72.0 + 0.5) / 2 + 4; };
    const QSize size(side(612), side(842));
    // Beyond this (about 400 dpi) the first page takes the interpreter far longer than mapping
    // its memory does, and a smaller page would leave much of it unused.
    constexpr qint64 kMostBytes = 32 << 20;
    return qint64(size.width()) * size.height() * 2 <= kMostBytes ? size : QSize();
}

bool PageFileComplete(const QString& path)
{
    QString why;
    FilePtr f = OpenForReading(path, why);
    if (!f)
        return false;
    FileSource src(f.get());
    PbmHeader h;
    std::string error;
    // A page too large to show may still be whole.
    if (!ReadPbmHeader(src, h, error, PbmSizes::Any))
        return false;
    const long headerEnd = std::ftell(f.get());
    const qint64 need = qint64(headerEnd) + h.height * ((h.width + 7) / 8);
    return QFileInfo(path).size() >= need;
}

} // namespace kelvaro
