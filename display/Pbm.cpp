#include "display/Pbm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kelvaro {

std::size_t MemorySource::read(std::uint8_t* dst, std::size_t n)
{
    const std::size_t count = std::min(n, size_ - pos_);
    if (count == 0)
        return 0;
    std::memcpy(dst, data_ + pos_, count);
    pos_ += count;
    return count;
}

std::size_t FileSource::read(std::uint8_t* dst, std::size_t n)
{
    if (f_ == nullptr || n == 0)
        return 0;
    return std::fread(dst, 1, n, f_);
}

// ---------------------------------------------------------------------------------------------
// Header

namespace {

// A number in the header above this is refused at once, long before it could overflow.
constexpr std::int64_t kMaxHeaderNumber = std::int64_t(1) << 40;

bool IsPbmSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads the header one byte at a time, so the source is never read past the raster's start.
// Like libnetpbm's pm_getc, a comment ("#" through the next LF or CR) reads as the LF or CR
// that ends it: so "#" ends a number, and a comment after the height ends the header.
class HeaderReader {
public:
    explicit HeaderReader(ByteSource& in) : in_(in) {}

    // The next byte, or -1 at the end of the source.
    int raw()
    {
        std::uint8_t c = 0;
        return in_.read(&c, 1) == 1 ? int(c) : -1;
    }

    // The next byte with a comment folded into its line end; -1 at the end, also inside a comment.
    int next()
    {
        int c = raw();
        if (c == '#') {
            do
                c = raw();
            while (c != -1 && c != '\n' && c != '\r');
        }
        return c;
    }

private:
    ByteSource& in_;
};

std::string Quote(const std::uint8_t* bytes, std::size_t n)
{
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i)
        s += char(bytes[i]);
    return s + "\"";
}

// Reads one header number. `first` is the first byte after the separating whitespace (or -1);
// on success `after` is the byte that ended the digits (or -1 at the end of the source).
bool ReadNumber(HeaderReader& reader, int first, const char* name, std::int64_t& value, int& after,
                std::string& error)
{
    if (first == -1) {
        error = std::string("the header ends before the ") + name;
        return false;
    }
    if (first == '-') {
        error = std::string("the ") + name + " is negative";
        return false;
    }
    if (!IsDigit(first)) {
        error = std::string("the ") + name + " is not a number";
        return false;
    }
    value = 0;
    int c = first;
    while (IsDigit(c)) {
        value = value * 10 + (c - '0');
        if (value > kMaxHeaderNumber) {
            error = std::string("the ") + name + " is too large";
            return false;
        }
        c = reader.next();
    }
    after = c;
    return true;
}

int SkipSpace(HeaderReader& reader, int c)
{
    while (c != -1 && IsPbmSpace(c))
        c = reader.next();
    return c;
}

} // namespace

bool PbmSizeShowable(std::int64_t width, std::int64_t height)
{
    const std::int64_t reducedWidth = width / 2 + 4;
    const std::int64_t reducedHeight = height / 2 + 4;
    return reducedWidth <= kMaxReducedSide && reducedHeight <= kMaxReducedSide &&
           reducedWidth * reducedHeight * 2 <= kMaxReducedBytes;
}

bool ReadPbmHeader(ByteSource& in, PbmHeader& header, std::string& error, PbmSizes sizes)
{
    HeaderReader reader(in);

    // The magic number is two plain bytes; a comment is only looked for after it.
    std::uint8_t magic[2] = {0, 0};
    std::size_t got = 0;
    for (; got < 2; ++got) {
        const int c = reader.raw();
        if (c == -1)
            break;
        magic[got] = std::uint8_t(c);
    }
    if (got == 0) {
        error = "the file is empty";
        return false;
    }
    if (got < 2 || magic[0] != 'P' || magic[1] != '4') {
        const bool printable =
            std::all_of(magic, magic + got, [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
        error = "not a raw PBM file";
        if (printable)
            error += " (it starts with " + Quote(magic, got) + ")";
        return false;
    }

    int c = reader.next();
    if (c != -1 && !IsPbmSpace(c)) {
        error = "the header has no space after \"P4\"";
        return false;
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!ReadNumber(reader, SkipSpace(reader, c), "width", width, c, error))
        return false;
    if (c == -1) {
        error = "the header ends before the height";
        return false;
    }
    if (!IsPbmSpace(c)) {
        error = "the width is not a number";
        return false;
    }
    if (!ReadNumber(reader, SkipSpace(reader, c), "height", height, c, error))
        return false;
    // The byte that ended the height is the one whitespace byte before the raster.
    if (c == -1) {
        error = "the header ends after the height";
        return false;
    }
    if (!IsPbmSpace(c)) {
        error = "the height is not a number";
        return false;
    }

    if (sizes == PbmSizes::Showable && !PbmSizeShowable(width, height)) {
        error = "page size " + std::to_string(width) + " x " + std::to_string(height) + " is too large";
        return false;
    }

    header.width = width;
    header.height = height;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reduction

void ReduceBytePairReference(std::uint8_t upper, std::uint8_t lower, std::uint16_t out[4], Tone tone)
{
    for (int k = 0; k < 4; ++k) {
        int white = 0;
        for (int dx = 0; dx < 2; ++dx) {
            const int bit = 7 - (2 * k + dx);
            if (((upper >> bit) & 1) == 0)
                ++white;
            if (((lower >> bit) & 1) == 0)
                ++white;
        }
        out[k] = GreyOf(tone, white);
    }
}

namespace {

// The four output pixels, in memory order, of one source byte over another.
struct PixelQuad {
    std::uint16_t pixel[4];
};
static_assert(sizeof(PixelQuad) == 8);

// All 65,536 byte pairs, indexed by (upper << 8) | lower: 512 KiB, built on first use. One
// lookup and one 8-byte store a source byte measured faster than two lookups in a 256-entry
// nibble-pair table (about 1.4x against 2x the time of a memcpy of the output). One per tone,
// the dark one built only once a dark page is shown.
struct PairTable {
    PixelQuad quad[65536];

    explicit PairTable(Tone tone)
    {
        for (unsigned index = 0; index < 65536; ++index) {
            for (int k = 0; k < 4; ++k) {
                // Pixel k covers bits 7 - 2k and 6 - 2k of both bytes of the index.
                const unsigned mask = 0x3u << (6 - 2 * k);
                const int black = std::popcount(index & (mask | mask << 8));
                quad[index].pixel[k] = GreyOf(tone, 4 - black);
            }
        }
    }
};

template <Tone T>
const PixelQuad* PairQuads()
{
    static const PairTable table(T); // built once, thread-safely, by the first caller
    return table.quad;
}

// The portable path, and the vector ones' path for rows shorter than a vector.
template <Tone T>
void ReduceRowPairTable(const std::uint8_t* upper, const std::uint8_t* lower, std::size_t bytes,
                        std::uint16_t* out)
{
    static_assert(PaperOf(Tone::Plain) == 0xFFFF && PaperOf(Tone::Dark) == 0x0000);
    // Paper is all one bits, or all zero bits.
    constexpr int kPaperByte = T == Tone::Dark ? 0x00 : 0xFF;
    const PixelQuad* const quads = PairQuads<T>();
    std::size_t j = 0;
    // Pages are mostly paper: eight white byte pairs in a row become 32 white pixels at once.
    for (; j + 8 <= bytes; j += 8) {
        std::uint64_t u = 0;
        std::uint64_t l = 0;
        std::memcpy(&u, upper + j, 8);
        std::memcpy(&l, lower + j, 8);
        if ((u | l) == 0) {
            std::memset(out + 4 * j, kPaperByte, 64);
            continue;
        }
        for (std::size_t k = j; k < j + 8; ++k)
            std::memcpy(out + 4 * k, &quads[unsigned(upper[k]) << 8 | lower[k]], 8);
    }
    for (; j < bytes; ++j)
        std::memcpy(out + 4 * j, &quads[unsigned(upper[j]) << 8 | lower[j]], 8);
}

#if defined(__x86_64__) || defined(__i386__)
#define KELVARO_X86_PATHS 1

// The vector paths give each output pixel a 4-bit index: its two upper-row bits over its two
// lower-row bits. The grey is then GreyOf(tone, 4 - popcount(index)), looked up a byte at a time.
template <Tone T, int Shift>
constexpr char GreyByte(unsigned index)
{
    return char(std::uint8_t(GreyOf(T, 4 - std::popcount(index)) >> Shift));
}
#define KELVARO_GREY_BYTES(T, S)                                                                    \
    GreyByte<T, S>(0), GreyByte<T, S>(1), GreyByte<T, S>(2), GreyByte<T, S>(3), GreyByte<T, S>(4),   \
        GreyByte<T, S>(5), GreyByte<T, S>(6), GreyByte<T, S>(7), GreyByte<T, S>(8), GreyByte<T, S>(9), \
        GreyByte<T, S>(10), GreyByte<T, S>(11), GreyByte<T, S>(12), GreyByte<T, S>(13),              \
        GreyByte<T, S>(14), GreyByte<T, S>(15)

// Per source byte, two index bytes: `odd` holds pixel 0 in its high nibble and pixel 2 in its
// low one, `even` pixels 1 and 3. The 16-bit shifts carry bits across bytes only where the
// masks have cleared them.
__attribute__((target("ssse3"))) inline void PixelIndices(__m128i u, __m128i l, __m128i& odd, __m128i& even)
{
    const __m128i m33 = _mm_set1_epi8(0x33);
    const __m128i mcc = _mm_set1_epi8(char(0xCC));
    odd = _mm_or_si128(_mm_and_si128(u, mcc), _mm_srli_epi16(_mm_and_si128(l, mcc), 2));
    even = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(u, m33), 2), _mm_and_si128(l, m33));
}

__attribute__((target("avx2"))) inline void PixelIndices(__m256i u, __m256i l, __m256i& odd, __m256i& even)
{
    const __m256i m33 = _mm256_set1_epi8(0x33);
    const __m256i mcc = _mm256_set1_epi8(char(0xCC));
    odd = _mm256_or_si256(_mm256_and_si256(u, mcc), _mm256_srli_epi16(_mm256_and_si256(l, mcc), 2));
    even = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(u, m33), 2), _mm256_and_si256(l, m33));
}

// Sixteen byte pairs: 64 pixels at out.
template <Tone T>
__attribute__((target("ssse3"))) inline void Reduce16Ssse3(const std::uint8_t* upper, const std::uint8_t* lower,
                                                           std::uint16_t* out)
{
    const __m128i m0f = _mm_set1_epi8(0x0F);
    const __m128i greyLo = _mm_setr_epi8(KELVARO_GREY_BYTES(T, 0));
    const __m128i greyHi = _mm_setr_epi8(KELVARO_GREY_BYTES(T, 8));
    __m128i odd, even;
    PixelIndices(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)), odd, even);
    for (int s = 0; s < 2; ++s) {
        // Source bytes 8s .. 8s + 7 as (odd, even) pairs, split into nibbles: pixels 0 and 1 in
        // `hi`, 2 and 3 in `lo`.
        const __m128i x = s == 0 ? _mm_unpacklo_epi8(odd, even) : _mm_unpackhi_epi8(odd, even);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), m0f);
        const __m128i lo = _mm_and_si128(x, m0f);
        for (int t = 0; t < 2; ++t) {
            // Indices of 16 pixels in output order: source bytes 8s + 4t .. + 3.
            const __m128i index = t == 0 ? _mm_unpacklo_epi16(hi, lo) : _mm_unpackhi_epi16(hi, lo);
            const __m128i low = _mm_shuffle_epi8(greyLo, index);
            const __m128i high = _mm_shuffle_epi8(greyHi, index);
            auto* dst = reinterpret_cast<__m128i*>(out + 32 * s + 16 * t);
            _mm_storeu_si128(dst, _mm_unpacklo_epi8(low, high));
            _mm_storeu_si128(dst + 1, _mm_unpackhi_epi8(low, high));
        }
    }
}

// The bytes after the last whole block of a row: one more block that ends at the row's end,
// redoing a few pixels. The table could do them, but on pages larger than the cache its
// lookups miss too, which measured about a tenth slower over a whole page.
template <Tone T>
__attribute__((target("ssse3"))) inline void ReduceTailSsse3(const std::uint8_t* upper, const std::uint8_t* lower,
                                                             std::size_t done, std::size_t bytes, std::uint16_t* out)
{
    if (done < bytes)
        Reduce16Ssse3<T>(upper + bytes - 16, lower + bytes - 16, out + 4 * (bytes - 16));
}

template <Tone T>
__attribute__((target("ssse3"))) void ReduceRowPairSsse3(const std::uint8_t* upper, const std::uint8_t* lower,
                                                         std::size_t bytes, std::uint16_t* out)
{
    if (bytes < 16) {
        ReduceRowPairTable<T>(upper, lower, bytes, out);
        return;
    }
    std::size_t j = 0;
    for (; j + 16 <= bytes; j += 16)
        Reduce16Ssse3<T>(upper + j, lower + j, out + 4 * j);
    ReduceTailSsse3<T>(upper, lower, j, bytes, out);
}

// 32 source bytes with their even byte pairs in the low lane and their odd ones in the high.
__attribute__((target("avx2"))) inline __m256i LoadEvenPairsFirst(const std::uint8_t* p)
{
    const __m256i order = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0xD8); // qwords 0 2 1 3
}

template <Tone T>
__attribute__((target("avx2"))) void ReduceRowPairAvx2(const std::uint8_t* upper, const std::uint8_t* lower,
                                                       std::size_t bytes, std::uint16_t* out)
{
    const __m256i m0f = _mm256_set1_epi8(0x0F);
    const __m256i greyLo = _mm256_broadcastsi128_si256(_mm_setr_epi8(KELVARO_GREY_BYTES(T, 0)));
    const __m256i greyHi = _mm256_broadcastsi128_si256(_mm_setr_epi8(KELVARO_GREY_BYTES(T, 8)));
    if (bytes < 16) {
        ReduceRowPairTable<T>(upper, lower, bytes, out);
        return;
    }
    std::size_t j = 0;
    for (; j + 32 <= bytes; j += 32) {
        __m256i odd, even;
        PixelIndices(LoadEvenPairsFirst(upper + j), LoadEvenPairsFirst(lower + j), odd, even);
        // Reduce16Ssse3 in each 128-bit lane. Its stores for lane byte pair q (q = 4s + 2t and
        // 4s + 2t + 1) hold, with the source reordered as above, source bytes 4q .. 4q + 3
        // over both lanes: 16 pixels in order at out + 4j + 16q.
        std::uint16_t* const dst = out + 4 * j;
        // Fetch output lines a few blocks ahead: when the picture is larger than the cache the
        // reduction waits on memory, and this measured a few per cent faster there. A prefetch
        // past the end of the row is harmless.
        for (int line = 0; line < 256; line += 64)
            __builtin_prefetch(reinterpret_cast<const char*>(dst) + 1024 + line, 1, 3);
        for (int s = 0; s < 2; ++s) {
            const __m256i x = s == 0 ? _mm256_unpacklo_epi8(odd, even) : _mm256_unpackhi_epi8(odd, even);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), m0f);
            const __m256i lo = _mm256_and_si256(x, m0f);
            for (int t = 0; t < 2; ++t) {
                const __m256i index = t == 0 ? _mm256_unpacklo_epi16(hi, lo) : _mm256_unpackhi_epi16(hi, lo);
                const __m256i low = _mm256_shuffle_epi8(greyLo, index);
                const __m256i high = _mm256_shuffle_epi8(greyHi, index);
                auto* d = reinterpret_cast<__m256i*>(dst + 16 * (4 * s + 2 * t));
                _mm256_storeu_si256(d, _mm256_unpacklo_epi8(low, high));
                _mm256_storeu_si256(d + 1, _mm256_unpackhi_epi8(low, high));
            }
        }
    }
    if (j + 16 <= bytes) {
        Reduce16Ssse3<T>(upper + j, lower + j, out + 4 * j);
        j += 16;
    }
    ReduceTailSsse3<T>(upper, lower, j, bytes, out);
}

#undef KELVARO_GREY_BYTES
#endif

using RowPairFunction = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint16_t*);

template <Tone T>
RowPairFunction FunctionFor(ReducePath path)
{
    switch (path) {
#ifdef KELVARO_X86_PATHS
    case ReducePath::Avx2:
        return ReduceRowPairAvx2<T>;
    case ReducePath::Ssse3:
        return ReduceRowPairSsse3<T>;
#endif
    default:
        return ReduceRowPairTable<T>;
    }
}

RowPairFunction FunctionFor(ReducePath path)
{
    return FunctionFor<Tone::Plain>(path);
}

// The chosen path, looked up once per row pair: the plain function and its dark twin.
struct ActivePair {
    std::atomic<RowPairFunction> plain;
    std::atomic<RowPairFunction> dark;
};
ActivePair& ActiveFunctions()
{
    static ActivePair active{FunctionFor<Tone::Plain>(BestReducePath()), FunctionFor<Tone::Dark>(BestReducePath())};
    return active;
}
std::atomic<RowPairFunction>& ActiveFunction()
{
    return ActiveFunctions().plain;
}

} // namespace

const char* ReducePathName(ReducePath path)
{
    switch (path) {
    case ReducePath::Table:
        return "table";
    case ReducePath::Ssse3:
        return "ssse3";
    case ReducePath::Avx2:
        return "avx2";
    }
    return "?";
}

bool ReducePathAvailable(ReducePath path)
{
    switch (path) {
    case ReducePath::Table:
        return true;
#ifdef KELVARO_X86_PATHS
    case ReducePath::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case ReducePath::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
#endif
    default:
        return false;
    }
}

ReducePath BestReducePath()
{
    for (ReducePath path : {ReducePath::Avx2, ReducePath::Ssse3})
        if (ReducePathAvailable(path))
            return path;
    return ReducePath::Table;
}

ReducePath ActiveReducePath()
{
    const RowPairFunction active = ActiveFunction().load(std::memory_order_relaxed);
    for (ReducePath path : kReducePaths)
        if (ReducePathAvailable(path) && FunctionFor(path) == active)
            return path;
    return ReducePath::Table;
}

bool ForceReducePath(ReducePath path)
{
    if (!ReducePathAvailable(path))
        return false;
    ActiveFunctions().plain.store(FunctionFor<Tone::Plain>(path), std::memory_order_relaxed);
    ActiveFunctions().dark.store(FunctionFor<Tone::Dark>(path), std::memory_order_relaxed);
    return true;
}

void ReduceRowPair(const std::uint8_t* upper, const std::uint8_t* lower, std::size_t bytes,
                   std::uint16_t* out, Tone tone)
{
    const ActivePair& active = ActiveFunctions();
    (tone == Tone::Dark ? active.dark : active.plain).load(std::memory_order_relaxed)(upper, lower, bytes, out);
}

namespace {

// Fills dst with up to n bytes from the source; returns how many came.
std::size_t ReadFully(ByteSource& in, std::uint8_t* dst, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const std::size_t r = in.read(dst + got, n - got);
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

} // namespace

std::int64_t ReducePbmRaster(ByteSource& in, std::int64_t width, std::int64_t height, std::uint16_t* out,
                             std::ptrdiff_t strideBytes, ReduceBuffers& buffers, Tone tone)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::size_t wholeBytes = std::size_t(width / 8);
    if (wholeBytes == 0)
        return 0; // rows narrower than a byte show nothing, so they are not read at all
    const std::size_t rowBytes = wholeBytes + (width % 8 != 0 ? 1 : 0);
    if (buffers.upper.size() < rowBytes)
        buffers.upper.resize(rowBytes);
    if (buffers.lower.size() < rowBytes)
        buffers.lower.resize(rowBytes);
    std::uint8_t* upper = buffers.upper.data();
    std::uint8_t* lower = buffers.lower.data();

    auto* const base = reinterpret_cast<unsigned char*>(out);
    const std::int64_t pairs = height / 2;
    for (std::int64_t i = 0; i < pairs; ++i) {
        const std::size_t gotUpper = ReadFully(in, upper, rowBytes);
        if (gotUpper == 0)
            return i; // the file ends here: the rest of the page stays as it is
        std::size_t gotLower = 0;
        if (gotUpper == rowBytes)
            gotLower = ReadFully(in, lower, rowBytes);
        // Bytes past the end of the file read as white (zero bits), never as an older row.
        if (gotUpper < wholeBytes)
            std::memset(upper + gotUpper, 0, wholeBytes - gotUpper);
        if (gotLower < wholeBytes)
            std::memset(lower + gotLower, 0, wholeBytes - gotLower);
        auto* const row = reinterpret_cast<std::uint16_t*>(base + std::ptrdiff_t(i) * strideBytes);
        ReduceRowPair(upper, lower, wholeBytes, row, tone);
        if (gotLower < rowBytes)
            return i + 1;
    }
    return pairs;
}

} // namespace kelvaro
