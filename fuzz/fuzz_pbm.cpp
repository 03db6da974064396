// libFuzzer target for the raw PBM decoder: any bytes as a page file, read the way the viewer
// reads one, checked against the slow per-pixel reference; and any bytes as two source rows
// for every way of reducing a row pair (table, SSSE3, AVX2) this CPU has.
// Build: fuzz/CMakeLists.txt (-DKELVARO_FUZZ=ON, clang++).
// Run: fuzz_pbm CORPUS_COPY_DIR fuzz/corpus_pbm   (copy the seeds first: new inputs land in
// the first directory).
#include "display/Pbm.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaro;

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_pbm: %s\n", what);
    __builtin_trap();
}

// Hands out at most `chunk` bytes a read, as a pipe or a slow file could; counts what it gave.
class ChunkSource final : public ByteSource {
public:
    ChunkSource(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : data_(data), size_(size), chunk_(chunk)
    {
    }
    std::size_t read(std::uint8_t* dst, std::size_t n) override
    {
        const std::size_t count = std::min({n, chunk_, size_ - pos});
        if (count > 0)
            std::memcpy(dst, data_ + pos, count);
        pos += count;
        emptyReads += count == 0 ? 1 : 0;
        return count;
    }
    std::size_t pos = 0;
    int emptyReads = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
};

bool IsPbmSpace(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every row-pair path the CPU has against the per-pixel reference, on the input split in two
// rows; the output starts at the first or second pixel of a vector-aligned block.
void CheckRowPair(const std::uint8_t* data, std::size_t size)
{
    const std::size_t bytes = std::min<std::size_t>(size / 2, 4096);
    const std::size_t shift = size % 2;
    // Either tone, as the input says: both go through the same paths with other tables.
    const Tone tone = size % 4 >= 2 ? Tone::Dark : Tone::Plain;
    std::vector<std::uint16_t> reference(4 * bytes);
    for (std::size_t j = 0; j < bytes; ++j)
        ReduceBytePairReference(data[j], data[size / 2 + j], &reference[4 * j], tone);
    const ReducePath before = ActiveReducePath();
    for (ReducePath path : kReducePaths) {
        if (!ForceReducePath(path))
            continue; // this CPU lacks it
        std::vector<std::uint16_t> fast(shift + 4 * bytes + 4, 0x1234);
        ReduceRowPair(data, data + size / 2, bytes, fast.data() + shift, tone);
        if (bytes > 0 && std::memcmp(reference.data(), fast.data() + shift, 8 * bytes) != 0)
            Fail((std::string("the ") + ReducePathName(path) + " path differs from the reference").c_str());
        for (std::size_t k = 0; k < fast.size(); ++k)
            if ((k < shift || k >= shift + 4 * bytes) && fast[k] != 0x1234)
                Fail("ReduceRowPair wrote outside its row");
    }
    ForceReducePath(before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckRowPair(data, size);

    ChunkSource source(data, size, size % 2 == 0 ? SIZE_MAX : 1 + size % 13);
    PbmHeader header;
    std::string error;
    if (!ReadPbmHeader(source, header, error)) {
        if (error.empty())
            Fail("a refused header without a description");
        return 0;
    }
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    if (width < 0 || height < 0)
        Fail("a negative size accepted");
    const std::int64_t reducedWidth = width / 2 + 4;
    const std::int64_t reducedHeight = height / 2 + 4;
    if (reducedWidth > kMaxReducedSide || reducedHeight > kMaxReducedSide
        || reducedWidth * reducedHeight * 2 > kMaxReducedBytes)
        Fail("a page over the bounds accepted");
    const std::size_t rasterStart = source.pos;
    if (rasterStart < 4 || rasterStart > size || !IsPbmSpace(data[rasterStart - 1]))
        Fail("the header does not end with one whitespace byte");

    // The picture as the viewer sizes it, white. Pictures over 8 MiB keep only the rows the
    // data can reach (plus slack), so fuzzing stays fast; rows past them must not be written.
    const std::int64_t wholeBytes = width / 8;
    const std::int64_t rowBytes = wholeBytes + (width % 8 != 0 ? 1 : 0);
    const std::int64_t available = std::int64_t(size - rasterStart);
    const std::int64_t reachablePairs = rowBytes == 0 ? 0 : (available + 2 * rowBytes - 1) / (2 * rowBytes);
    std::int64_t rows = reducedHeight;
    if (reducedWidth * reducedHeight * 2 > (std::int64_t(8) << 20))
        rows = std::min(reducedHeight, std::min(height / 2, reachablePairs) + 4);
    std::vector<std::uint16_t> picture(std::size_t(reducedWidth * rows), kWhite);
    ReduceBuffers buffers;
    // The whole page through a path chosen by the input (the best one if the CPU lacks it).
    const ReducePath before = ActiveReducePath();
    ForceReducePath(kReducePaths[size % std::size(kReducePaths)]);
    ReducePbmRaster(source, width, height, picture.data(), std::ptrdiff_t(reducedWidth) * 2, buffers);
    ForceReducePath(before);
    if (source.emptyReads > 1)
        Fail("read on after the end of the file");

    // The slow reference: bytes past the end are white; a pair that starts past it is skipped.
    std::vector<std::uint16_t> expected(picture.size(), kWhite);
    const std::uint8_t* raster = data + rasterStart;
    auto byteAt = [&](std::int64_t offset) -> std::uint8_t { return offset < available ? raster[offset] : 0; };
    for (std::int64_t i = 0; wholeBytes > 0 && i < height / 2 && 2 * i * rowBytes < available; ++i) {
        if (i >= rows)
            Fail("the data reaches past the rows kept");
        for (std::int64_t j = 0; j < wholeBytes; ++j)
            ReduceBytePairReference(byteAt(2 * i * rowBytes + j), byteAt((2 * i + 1) * rowBytes + j),
                                    &expected[std::size_t(i * reducedWidth + 4 * j)]);
    }
    if (picture != expected)
        Fail("ReducePbmRaster differs from the per-pixel reference");
    return 0;
}
