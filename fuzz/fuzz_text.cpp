// libFuzzer target for the reader of the text run's compact page text: any bytes read as a whole
// and cut at a point the input picks. Checks that what is kept, and the room taken for it, is
// bounded by the input, that a cut never adds characters, and that boxes are finite.
// Build: fuzz/CMakeLists.txt (-DKELVARO_FUZZ=ON, clang++).
// Run: fuzz_text CORPUS_COPY_DIR   (a copy of fuzz/corpus_text)
#include "display/PageText.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

using namespace kelvaro;

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_text: %s\n", what);
    __builtin_trap();
}

std::size_t Check(std::string_view data)
{
    const TextReadResult r = ReadPageText(data, 10.0);
    std::size_t chars = 0;
    std::size_t room = 0;
    for (const TextPage& page : r.pages) {
        chars += page.chars.size();
        room += page.chars.capacity();
        for (const TextChar& c : page.chars) {
            if (!std::isfinite(c.x0) || !std::isfinite(c.x1) || !std::isfinite(c.y0) || !std::isfinite(c.y1))
                Fail("a box that is not finite");
            if (c.c == 0 || c.c > 0x10FFFF)
                Fail("a character that is no code point");
        }
    }
    if (chars > data.size() / 5)
        Fail("more characters than the input can hold");
    if (room > data.size() / 5)
        Fail("more room taken than the input can fill");
    if (r.pages.size() > data.size() / 8)
        Fail("more pages than the input can hold");
    return chars;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t whole = Check(all);
    if (size > 0) {
        const std::size_t cut = data[0] * size / 256;
        if (Check(all.substr(0, cut)) > whole)
            Fail("a cut input gave more characters than the whole");
    }
    return 0;
}
