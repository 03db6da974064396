// libFuzzer target for reading a document's page comments: any bytes as a document. Checks that
// a layout it takes is one to share by (pages in order, inside the document, the trailer after
// them), that the shares cover every page once for any number of processors, and that each
// share's program stays in proportion to its pages.
// Build: fuzz/CMakeLists.txt (-DKELVARO_FUZZ=ON, clang++).
// Run: fuzz_split CORPUS_COPY_DIR   (a copy of fuzz/corpus_split)
#include "conversion/PageSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

using namespace kelvaro;

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_split: %s\n", what);
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    const PageLayout layout = ReadPageLayout(doc);
    if (layout.size != std::int64_t(size))
        Fail("the layout's size is not the document's");
    if (!layout.usable) {
        if (layout.reason.empty())
            Fail("a document not shared without a reason");
        if (SplitPages(layout, 8, 1).size() != 1)
            Fail("a document not shared was shared");
        return 0;
    }
    if (layout.pages.size() < 2)
        Fail("fewer than two pages shared");
    for (std::size_t p = 0; p < layout.pages.size(); ++p) {
        if (layout.pages[p] < 0 || layout.pages[p] >= layout.trailer)
            Fail("a page outside the document");
        if (p > 0 && layout.pages[p] <= layout.pages[p - 1])
            Fail("pages out of order");
        if (doc.substr(std::size_t(layout.pages[p]), 7) != "%%Page:")
            Fail("a page that does not begin with its comment");
    }
    if (layout.trailer > layout.size)
        Fail("the trailer past the end");
    for (int processors = 1; processors <= 17; processors += 4) {
        const std::vector<PageShare> shares = SplitPages(layout, processors, 1);
        if (shares.empty() || shares.size() > std::size_t(processors) || shares.front().first != 1 ||
            shares.back().last != int(layout.pages.size()))
            Fail("shares that do not cover the pages");
        for (std::size_t s = 0; s < shares.size(); ++s) {
            if (shares[s].first > shares[s].last || (s > 0 && shares[s].first != shares[s - 1].last + 1))
                Fail("shares not consecutive");
            const std::string program = ShareProgram(layout, shares[s], "/doc.ps", "/cache/doc/", ".pbm", s % 2 == 1,
                                                     1 + int(s % 3), s == 1);
            if (program.size() > 1024 + std::size_t(layout.pages.size()) * 256)
                Fail("a share program out of proportion to its pages");
        }
    }
    return 0;
}
