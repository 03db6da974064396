// Raw PBM ("P4") page files: the header reader and the 2 x 2 reduction into five greys.
// Standard library only, so the decoder can be fuzzed and benchmarked by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvaro {

// Where the decoder takes its bytes from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes into dst; returns how many were read, 0 at the end.
    virtual std::size_t read(std::uint8_t* dst, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(std::uint8_t* dst, std::size_t n) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reads from a stream the caller opened and will close.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* f) : f_(f) {}
    std::size_t read(std::uint8_t* dst, std::size_t n) override;

private:
    std::FILE* f_;
};

// Bounds on a page: the reduced picture is at most this many pixels a side and bytes in all.
inline constexpr std::int64_t kMaxReducedSide = 32767;
inline constexpr std::int64_t kMaxReducedBytes = std::int64_t(256) << 20;

struct PbmHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Whether a page of width x height file pixels can be shown: its reduced picture (width / 2 + 4
// by height / 2 + 4, 16 bits a pixel) stays within the bounds above.
bool PbmSizeShowable(std::int64_t width, std::int64_t height);

// What a header reader accepts: sizes that can be shown, or any size (to tell whether a page
// file is whole, which is no question of showing it).
enum class PbmSizes { Showable, Any };

// Reads a raw PBM header by the Netpbm grammar: "P4", whitespace and "#" comments, width,
// height, exactly one whitespace byte. Leaves the source at the first raster byte.
// On failure returns false and puts a short English description of the fault in error.
// With PbmSizes::Showable, sizes that PbmSizeShowable refuses are refused here, before anything
// is allocated.
bool ReadPbmHeader(ByteSource& in, PbmHeader& header, std::string& error, PbmSizes sizes = PbmSizes::Showable);

// The five greys (RGB 5-6-5), indexed by the number of white pixels in a 2 x 2 block.
inline constexpr std::uint16_t kGreys[5] = {0x0000, 0x4208, 0x8410, 0xC618, 0xFFFF};
inline constexpr std::uint16_t kSilver = 0xC618;
inline constexpr std::uint16_t kWhite = 0xFFFF;

// How the greys are shown: as printed, or reversed for reading at night (light ink on a dark
// page). Dark takes the same work as plain: only the tables differ.
enum class Tone { Plain, Dark };
// The grey of a 2 x 2 block with `white` white pixels, and the paper around a page, in a tone.
constexpr std::uint16_t GreyOf(Tone tone, int white)
{
    return kGreys[tone == Tone::Dark ? 4 - white : white];
}
constexpr std::uint16_t PaperOf(Tone tone)
{
    return GreyOf(tone, 4);
}

// The four output pixels of one source byte over another, the slow obvious way (tests use it).
void ReduceBytePairReference(std::uint8_t upper, std::uint8_t lower, std::uint16_t out[4], Tone tone = Tone::Plain);

// Reduces `bytes` whole bytes of two source rows into 4 * bytes output pixels, by the path
// chosen below. Writes nothing past out + 4 * bytes; neither pointer needs any alignment.
void ReduceRowPair(const std::uint8_t* upper, const std::uint8_t* lower, std::size_t bytes,
                   std::uint16_t* out, Tone tone = Tone::Plain);

// How ReduceRowPair works: a 65,536-entry byte-pair table (any CPU), or 16 (SSSE3) or 32
// (AVX2) source bytes at a time, rows shorter than 16 bytes through the table. The best one
// the CPU has is chosen once, on first use; tests and benchmarks may pick another.
enum class ReducePath { Table, Ssse3, Avx2 };
inline constexpr ReducePath kReducePaths[] = {ReducePath::Table, ReducePath::Ssse3, ReducePath::Avx2};
const char* ReducePathName(ReducePath path); // "table", "ssse3", "avx2"
bool ReducePathAvailable(ReducePath path);
ReducePath BestReducePath();
ReducePath ActiveReducePath();
// Makes ReduceRowPair take `path` from now on, in every thread; returns false and changes
// nothing when this CPU cannot run it.
bool ForceReducePath(ReducePath path);

// Work rows of the reduction; they only grow, so a load allocates nothing once warm.
struct ReduceBuffers {
    std::vector<std::uint8_t> upper;
    std::vector<std::uint8_t> lower;
};

// Reduces the raster that follows the header: output row i (i < height / 2) gets
// 4 * (width / 8) pixels from file rows 2i and 2i + 1. The partial last byte of a row and an
// odd last row are read past, not shown. Output rows start at out + i * strideBytes and are
// expected to be paper already: rows missing from a short file are left as they are.
// Returns how many output rows were written.
std::int64_t ReducePbmRaster(ByteSource& in, std::int64_t width, std::int64_t height, std::uint16_t* out,
                     std::ptrdiff_t strideBytes, ReduceBuffers& buffers, Tone tone = Tone::Plain);

} // namespace kelvaro
