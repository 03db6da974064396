/*
 * Finds the byte offsets of a PostScript document's pages from its structuring comments and writes
 * small PostScript programs that let several interpreters each run a range of them. PlanSplit maps
 * the document, has ReadPageLayout check its structure and SplitPages cut the pages into shares;
 * ShareProgram then gives each share the head, its own pages and the trailer. The slow search for
 * pages that lean on earlier ones can run within ReadPageLayout or later through PageDependenceOf,
 * which first makes sure the layout still fits the file. ClaimingProgram is the other way to
 * divide work: interpreters compete for small pieces by deleting claim files. Layouts hold byte
 * offsets, so they are good only for the very bytes they were read from.
 */
#include "conversion/PageSplit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace {

using Size = std::int64_t;

bool StartsWith(std::string_view s, std::string_view prefix)
{
    // substr cuts the length to what is there, so an s shorter than the prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

// A comment's keyword, whole: "%%EndPrologue" is not "%%EndProlog".
bool Is(std::string_view comment, std::string_view keyword)
{
    if (!StartsWith(comment, keyword))
        return false;
    // A keyword that ends in a colon needs no check of what follows: in "Page:12" the argument may
    // come at once.
    if (comment.size() == keyword.size() || keyword.back() == ':')
        return true;
    // The comment is longer than the keyword here, so this index is in range.
    const char next = comment[keyword.size()];
    return next == ' ' || next == '\t' || next == ':';
}

bool LineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// The end of the line at pos, before its line ending.
Size LineStop(std::string_view doc, Size pos)
{
    while (pos < Size(doc.size()) && !LineEnd(doc[size_t(pos)]))
        ++pos;
    return pos;
}

// Past the line ending at pos (CR, LF or CR LF).
Size PastLineEnd(std::string_view doc, Size pos)
{
    // The two tests in this order take CR LF as one ending, but LF LF as two, so an empty line is
    // not swallowed. At the end of the document pos comes back unchanged.
    if (pos < Size(doc.size()) && doc[size_t(pos)] == '\r')
        ++pos;
    if (pos < Size(doc.size()) && doc[size_t(pos)] == '\n')
        ++pos;
    return pos;
}

// The whitespace-separated words after a comment's keyword.
std::vector<std::string_view> Words(std::string_view line)
{
    // The words are views into the line, so they last no longer than the document's bytes.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // Blanks at the end of the line leave an empty stretch, which is no word.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be a number: "12a", "-3" and one too large for Size all fail. After a
// failure value may have been changed, so it must not be used.
bool Number(std::string_view word, Size& value)
{
    const char* end = word.data() + word.size();
    const auto r = std::from_chars(word.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && value >= 0;
}

// What was read so far, such as the pages found, stays in the layout beside the reason; callers
// must look at usable before they trust it.
PageLayout Unusable(PageLayout layout, std::string reason)
{
    layout.usable = false;
    layout.reason = std::move(reason);
    return layout;
}

// How the scanner reads each byte.
enum : unsigned char { kRegular, kSpace, kDelimiter };
// Bytes not set in the constructor stay 0, which is kRegular, so that must remain the first
// enumerator.
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of()
    {
        for (const char c : {' ', '\t', '\n', '\r', '\f', '\0'})
            of[static_cast<unsigned char>(c)] = kSpace;
        for (const char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
            of[static_cast<unsigned char>(c)] = kDelimiter;
    }
};
constexpr ByteClasses kClasses;

// The names of a stretch of PostScript, read as the scanner would: strings, hex and base-85
// strings and comments hold none.
template <typename Fn> void ForEachName(std::string_view text, Fn&& fn)
{
    // Read as unsigned, since a byte above 127 would otherwise be a negative index into the class
    // table.
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = data[i];
        const unsigned char k = kClasses.of[c];
        if (k == kSpace) {
            ++i;
            continue;
        }
        if (k == kDelimiter && c != '/') {
            if (c == '%') {
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
            } else if (c == '(') {
                // Parentheses nest in a PostScript string, so "(a(b)c)" ends at its second ")".
                int depth = 1;
                ++i;
                while (i < n) {
                    const unsigned char d = data[i++];
                    // The byte after a backslash is passed over, so "\)" closes nothing. A
                    // backslash at the very end takes i one past n, which the loops' i < n tests
                    // allow for.
                    if (d == '\\')
                        ++i;
                    else if (d == '(')
                        ++depth;
                    else if (d == ')' && --depth == 0)
                        break;
                }
            } else if (c == '<') {
                // "<<" opens a dictionary, whose keys and values are names to be read, unlike the
                // contents of a hex string.
                if (i + 1 < n && data[i + 1] == '<') {
                    i += 2;
                } else {
                    // "<~" begins a base-85 string, which ends at "~>"; otherwise it is a hex
                    // string ending at ">". One that never ends takes the rest of the text.
                    const char* close = i + 1 < n && data[i + 1] == '~' ? "~>" : ">";
                    const size_t end = text.find(close, i + 1);
                    i = end == std::string_view::npos ? n : end + std::strlen(close);
                }
            } else {
                ++i; // [ ] { } ) >
            }
            continue;
        }
        bool literal = false;
        if (c == '/') {
            literal = true;
            ++i;
            if (i < n && data[i] == '/') {
                literal = false; // looked up at once: a use
                ++i;
            }
        }
        const size_t start = i;
        while (i < n && kClasses.of[data[i]] == kRegular)
            ++i;
        // A "/" with no name after it. It has been stepped over already, so the loop still moves
        // on, and fn is never given an empty name, which lets Dependence call front() on it.
        if (i == start)
            continue;
        const unsigned char first = data[start];
        // Numbers are no names (a name beginning with a digit is rare enough to ignore).
        if (!literal && ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.'))
            continue;
        fn(text.substr(start, i - start), literal);
    }
}

// Matches with or without a leading "/", as callers pass on every name they meet.
bool PageHook(std::string_view name)
{
    return name == "BeginPage" || name == "EndPage";
}

const char* const kHookFound = "it sets what each page starts or ends with";
// Not empty, like any reason, so a check cut short can't be taken for pages found independent.
const char* const kCheckStopped = "the check was stopped";

// What the head alone tells: whether it sets what each page starts or ends with.
std::string HeadDependence(std::string_view doc, const PageLayout& layout)
{
    // Looks at no page, so it is quick; names set within the pages are left to Dependence.
    bool hook = false;
    ForEachName(doc.substr(0, size_t(layout.headBytes())), [&](std::string_view name, bool) {
        hook = hook || PageHook(name);
    });
    return hook ? kHookFound : std::string();
}

// Pages [from, to) as ranges of pages for threads of about even bytes.
std::vector<std::pair<int, int>> PageChunks(const PageLayout& layout, int threads)
{
    // Chunks are half-open and count pages from 0. With pages at 100, 200, 300 and 400, the
    // trailer at 500 and two threads, the first target is 100 + 400 * 1 / 2 = 300, giving [0, 2)
    // and then [2, 4).
    const int pages = int(layout.pages.size());
    std::vector<std::pair<int, int>> chunks;
    const Size bytes = layout.trailer - layout.headBytes();
    int from = 0;
    for (int t = 1; t <= threads && from < pages; ++t) {
        // Each chunk takes at least one page, so a huge page can leave fewer chunks than threads.
        // The last thread's chunk takes all that is left.
        int to = from + 1;
        const Size target = layout.headBytes() + bytes * t / threads;
        while (to < pages && (t == threads || layout.pages[size_t(to)] < target))
            ++to;
        chunks.emplace_back(from, to);
        from = to;
    }
    return chunks;
}

// Runs fn(chunk index, from, to) on a thread for each chunk but the first, which runs here.
template <typename Fn> void OnThreads(const std::vector<std::pair<int, int>>& chunks, Fn&& fn)
{
    // fn and chunks are held by reference, which is sound because every thread is joined before
    // this returns. fn runs at the same time for different chunks, so it may write only what
    // belongs to its own chunk index.
    std::vector<std::thread> threads;
    for (size_t c = 1; c < chunks.size(); ++c)
        threads.emplace_back([&fn, &chunks, c] { fn(c, chunks[c].first, chunks[c].second); });
    if (!chunks.empty())
        fn(0, chunks[0].first, chunks[0].second);
    for (std::thread& t : threads)
        t.join();
}

// Whether a later page runs a name that only an earlier page gave a key: a value that one
// interpreter would have and a share starting between them would not. Pages also may not set
// what happens at each page's start or end, as naming the page files resets the device.
// Read on several threads: the document waits for this before its first page.
std::string Dependence(std::string_view doc, const PageLayout& layout, const std::atomic<bool>* cancel = nullptr)
{
    // Looked at between pages: a check nobody waits for any more ends soon.
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const auto pageHook = PageHook;
    const std::string hookFound = kHookFound;
    // Names given a key before the first page. Every share runs the head, so using them makes no
    // page depend on another. Any "/name" counts as giving a key, whatever is then done with it.
    std::unordered_set<std::string_view> head;
    bool hook = false;
    ForEachName(doc.substr(0, size_t(layout.headBytes())), [&](std::string_view name, bool literal) {
        hook = hook || pageHook(name);
        if (literal)
            head.insert(name);
    });
    if (hook)
        return hookFound;
    auto pageText = [&](int p) {
        return doc.substr(size_t(layout.pages[size_t(p)]), size_t(layout.pageEnd(p) - layout.pages[size_t(p)]));
    };
    const Size bytes = layout.trailer - layout.headBytes();
    // Under 1 MiB one thread reads it all; above that, one for each usable processor up to eight.
    const int threads = bytes < 1024 * 1024 ? 1 : std::min(8, UsableProcessors());
    const auto chunks = PageChunks(layout, threads);

    // Keys given only by pages, with the first page that gives each.
    std::vector<std::unordered_map<std::string_view, int>> firstGiven(chunks.size());
    // One char a chunk and not vector<bool>, whose elements share bytes: threads writing
    // neighbouring flags would then race.
    std::vector<char> hooks(chunks.size(), 0);
    OnThreads(chunks, [&](size_t c, int from, int to) {
        for (int p = from; p < to && !cancelled(); ++p)
            ForEachName(pageText(p), [&](std::string_view name, bool literal) {
                if (pageHook(name))
                    hooks[c] = 1;
                // emplace keeps an entry that is already there, and a chunk's pages are read in
                // order, so the page kept is the chunk's first to give the name.
                if (literal && !head.count(name))
                    firstGiven[c].emplace(name, p);
            });
    });
    // Comes before the results are looked at, for a stopped check has read only some of the pages.
    if (cancelled())
        return kCheckStopped;
    for (const char h : hooks)
        if (h)
            return hookFound;
    // Chunks are merged in page order and emplace never replaces, so the earliest giver in the
    // document wins. There must be a first chunk, so the layout needs at least one page.
    std::unordered_map<std::string_view, int> given = std::move(firstGiven[0]);
    for (size_t c = 1; c < chunks.size(); ++c)
        for (const auto& [name, page] : firstGiven[c])
            given.emplace(name, page);
    // The pages give no key of their own, so the second reading can be spared.
    if (given.empty())
        return {};

    // A page may run what it gave itself; what only an earlier page gave, it may not.
    struct Use {
        int page = -1;
        std::string_view name;
        int giver = -1;
    };
    // Most names are none of these: a look at the first byte and the length spares the hash.
    bool firsts[256] = {};
    size_t shortest = SIZE_MAX, longest = 0;
    for (const auto& [name, page] : given) {
        firsts[static_cast<unsigned char>(name.front())] = true;
        shortest = std::min(shortest, name.size());
        longest = std::max(longest, name.size());
    }
    // One slot a chunk, holding the first use found there, so the threads need no lock.
    std::vector<Use> uses(chunks.size());
    OnThreads(chunks, [&](size_t c, int from, int to) {
        std::unordered_set<std::string_view> own;
        for (int p = from; p < to && uses[c].page < 0 && !cancelled(); ++p) {
            own.clear();
            ForEachName(pageText(p), [&](std::string_view name, bool literal) {
                // Finding a use doesn't stop ForEachName within the page, so the first test keeps
                // a later use from replacing it.
                if (uses[c].page >= 0 || !firsts[static_cast<unsigned char>(name.front())] ||
                    name.size() < shortest || name.size() > longest)
                    return;
                const auto it = given.find(name);
                if (it == given.end())
                    return;
                // Order within the page counts: "/x 1 def x" is the page's own, but "x" before
                // "/x" leans on the earlier page. If page index 2 first gives x and index 4 runs
                // it without giving it, the reason says that page 5 uses what page 3 defines.
                if (literal)
                    own.insert(name);
                else if (it->second < p && !own.count(name))
                    uses[c] = {p, name, it->second};
            });
        }
    });
    if (cancelled())
        return kCheckStopped;
    // Chunks are in page order, so the use reported is the earliest in the document.
    for (const Use& u : uses)
        if (u.page >= 0)
            return "page " + std::to_string(u.page + 1) + " uses \"" + std::string(u.name) + "\" that page " +
                   std::to_string(u.giver + 1) + " defines";
    return {};
}

} // namespace

namespace {
// Why a document's first line rules out sharing it; null when it does not. Reads that line alone.
const char* HeaderProblem(std::string_view doc)
{
    if (!StartsWith(doc, "%!PS-Adobe-"))
        return "no structuring comments";
    // The first line of a figure reads like "%!PS-Adobe-3.0 EPSF-3.0". LineStop ends at the end of
    // doc, so MaySplit can pass just the first bytes of a file.
    if (doc.substr(0, size_t(LineStop(doc, 0))).find("EPSF") != std::string_view::npos)
        return "an EPS figure";
    return nullptr;
}

// Below this a document is not worth reading for its layout: two shares would not pay.
constexpr std::int64_t kLeastSharedBytes = 2 * kMinShareBytes;
} // namespace

// Goes once through the comments and gives up at the first thing that makes sharing doubtful; the
// reason then says what. With pagesToo the text of all pages is searched for dependence as well,
// otherwise just the head, and the caller has PageDependence for the rest.
PageLayout ReadPageLayout(std::string_view doc, bool pagesToo)
{
    PageLayout layout;
    layout.size = Size(doc.size());
    // Without a trailer comment the pages run to the end of the document and the trailer part is
    // empty.
    layout.trailer = layout.size;
    if (const char* problem = HeaderProblem(doc))
        return Unusable(layout, problem);

    // Stays -1 until a page count is read, so a missing count differs from a count of 0.
    Size declared = -1;
    bool pagesAtEnd = false;
    bool inHeader = true;
    bool prologEnded = false;
    bool setupOpen = false;
    bool trailerSeen = false;
    int embedded = 0;
    Size pos = 0;
    const Size size = layout.size;
    while (pos < size) {
        // Only comment lines matter: go straight to the next "%%" at a line's start.
        const bool lineStart = pos == 0 || LineEnd(doc[size_t(pos) - 1]);
        // A "%" inside a line, or a single one, is no structuring comment. The search goes on from
        // the byte after pos, so it moves forward every time.
        if (!(lineStart && doc[size_t(pos)] == '%' && pos + 1 < size && doc[size_t(pos) + 1] == '%')) {
            const void* hit = std::memchr(doc.data() + pos + 1, '%', size_t(size - pos - 1));
            if (!hit)
                break;
            pos = static_cast<const char*>(hit) - doc.data();
            continue;
        }
        const Size stop = LineStop(doc, pos);
        const std::string_view line = doc.substr(size_t(pos), size_t(stop - pos));
        // Where the scan goes on. A binary section below moves it past its data, so bytes there
        // that look like comments are not read.
        Size next = PastLineEnd(doc, stop);
        {
            // Without its "%%", which is how the keywords below are written.
            const std::string_view c = line.substr(2);
            if (Is(c, "BeginDocument")) {
                ++embedded;
            } else if (Is(c, "EndDocument")) {
                if (embedded == 0)
                    return Unusable(layout, "an embedded document ends that never began");
                --embedded;
            } else if (Is(c, "BeginBinary:") || Is(c, "BeginData:")) {
                // Tested before embedded, so data inside an embedded figure is stepped over by its
                // length too.
                const bool binary = Is(c, "BeginBinary:");
                // 12 and 10 are the lengths of "BeginBinary:" and "BeginData:".
                const auto words = Words(c.substr(binary ? 12 : 10));
                Size count = 0;
                if (words.empty() || !Number(words[0], count))
                    return Unusable(layout, "a binary section without its length");
                // "%%BeginData: 20 Hex Lines" counts lines; without "Lines" as the third word the
                // count is in bytes.
                const bool lines = !binary && words.size() >= 3 && words[2] == "Lines";
                if (lines) {
                    for (Size k = 0; k < count && next < size; ++k)
                        next = PastLineEnd(doc, LineStop(doc, next));
                } else {
                    // Compared with what is left and not added first, so a huge count cannot
                    // overflow.
                    if (count > size - next)
                        return Unusable(layout, "a binary section runs past the end");
                    next += count;
                }
                // The section's end comment comes next, perhaps after the data's last line end.
                Size at = next;
                if (at < size && LineEnd(doc[size_t(at)]))
                    at = PastLineEnd(doc, at);
                const std::string_view end = binary ? "%%EndBinary" : "%%EndData";
                if (!StartsWith(doc.substr(size_t(at)), end))
                    return Unusable(layout, "a binary section does not end where its length says");
                next = PastLineEnd(doc, LineStop(doc, at));
            } else if (embedded > 0) {
                // An embedded figure's own comments are not the document's.
            } else if (inHeader && Is(c, "Pages:")) {
                const auto words = Words(c.substr(6));
                if (!words.empty() && words[0] == "(atend)")
                    pagesAtEnd = true;
                else if (words.empty() || !Number(words[0], declared))
                    return Unusable(layout, "an unreadable page count");
            } else if (Is(c, "EndComments")) {
                inHeader = false;
            } else if (Is(c, "EndProlog")) {
                inHeader = false;
                prologEnded = true;
            } else if (Is(c, "BeginSetup")) {
                // The setup has to lie in the head, which every share runs; after a page, later
                // shares would not get it.
                if (!layout.pages.empty())
                    return Unusable(layout, "the setup comes after a page");
                setupOpen = true;
            } else if (Is(c, "EndSetup")) {
                setupOpen = false;
            } else if (Is(c, "Page:")) {
                inHeader = false;
                if (trailerSeen)
                    return Unusable(layout, "a page after the trailer");
                // Asked at the first page only: the head ends there and must hold the whole prolog
                // and setup.
                if (layout.pages.empty() && !prologEnded)
                    return Unusable(layout, "the prolog does not end before the first page");
                if (layout.pages.empty() && setupOpen)
                    return Unusable(layout, "the setup does not end before the first page");
                // The ordinal is the last word: "%%Page: iv 4" is page 4, and so is "%%Page: (part
                // one) 4", whose label has a blank in it.
                const auto words = Words(c.substr(5));
                Size ordinal = 0;
                if (words.empty() || !Number(words.back(), ordinal))
                    return Unusable(layout, "a page without its number");
                // Ordinals must run 1, 2, 3 and so on, because the files are named by a page's
                // place in this list.
                if (ordinal != Size(layout.pages.size()) + 1)
                    return Unusable(layout, "pages out of order");
                // The page begins at its "%%Page:" comment, so the part before it ends at a line's
                // start.
                layout.pages.push_back(pos);
            } else if (!layout.pages.empty() && !trailerSeen &&
                       (Is(c, "BeginResource") || Is(c, "BeginFont") ||
                        Is(c, "BeginProcSet") || Is(c, "BeginFile"))) {
                // A resource defined in one page may be used by later ones, and a share that
                // starts after it would lack it.
                return Unusable(layout, "page " + std::to_string(layout.pages.size()) + " defines a resource");
            } else if (Is(c, "Trailer")) {
                // The first trailer comment ends the pages; a later one doesn't move that point.
                if (!trailerSeen)
                    layout.trailer = pos;
                trailerSeen = true;
            } else if (trailerSeen && pagesAtEnd && Is(c, "Pages:")) {
                const auto words = Words(c.substr(6));
                if (words.empty() || !Number(words[0], declared))
                    return Unusable(layout, "an unreadable page count");
            }
        }
        pos = next;
    }
    // Page comments inside the unclosed figure were passed over, so the list of pages can't be
    // relied on.
    if (embedded != 0)
        return Unusable(layout, "an embedded document never ends");
    if (declared < 0)
        return Unusable(layout, "no page count");
    // A mismatch shows a document cut short or page comments that are not what they seem.
    if (declared != Size(layout.pages.size()))
        return Unusable(layout, "the page count does not match the pages");
    if (layout.pages.size() < 2)
        return Unusable(layout, "fewer than two pages");
    // Left to the end because it reads whole stretches of text, and with pagesToo it needs the
    // complete list of pages.
    const std::string dependence = pagesToo ? Dependence(doc, layout) : HeadDependence(doc, layout);
    if (!dependence.empty())
        return Unusable(layout, dependence);
    layout.usable = true;
    return layout;
}

// An empty answer means that no dependence was found. When cancel is set the answer is the stopped
// reason, not empty.
std::string PageDependence(std::string_view doc, const PageLayout& layout, const std::atomic<bool>* cancel)
{
    return Dependence(doc, layout, cancel);
}

std::vector<PageShare> SplitPages(const PageLayout& layout, int processors, std::int64_t minShareBytes,
                                  std::int64_t firstLead)
{
    const int pages = int(layout.pages.size());
    // There is at least one share in every case, so callers need not handle an empty list.
    if (!layout.usable || pages < 2)
        return {{1, std::max(pages, 1)}};
    const Size bytes = layout.trailer - layout.headBytes();
    // The tightest limit wins: with 8 processors and 40 pages, but bytes for three shares of
    // minShareBytes, it is 3. A minShareBytes of 0 or less sets no limit.
    Size count = std::min<Size>({Size(processors), Size(kMaxShares), Size(pages),
                                 minShareBytes > 0 ? bytes / minShareBytes : Size(pages)});
    if (count < 2)
        return {{1, pages}};
    // The first share's lead, at most an even part: it takes that many bytes more than the others.
    const Size lead = std::clamp<Size>(firstLead, 0, bytes / count);
    std::vector<PageShare> shares;
    int first = 0; // index of the share's first page
    for (Size s = 1; s <= count; ++s) {
        int last = pages - 1;
        // With six pages of 100 bytes from offset 100, three shares and a lead of 150, the targets
        // are 250 + 450 * 1 / 3 = 400 and 250 + 450 * 2 / 3 = 550. The shares are pages 1 to 3, 4
        // to 5 and 6.
        if (s < count) {
            // The boundary nearest the share's part of the bytes, leaving a page for each share after.
            const Size target = layout.headBytes() + lead + (bytes - lead) * s / count;
            int end = first + 1; // index of the next share's first page
            while (end < pages && layout.pages[size_t(end)] < target)
                ++end;
            // The loop stopped at the first page at or past the target; step back when the page
            // before it begins nearer.
            if (end > first + 1 && end < pages &&
                target - layout.pages[size_t(end) - 1] < layout.pages[size_t(end)] - target)
                --end;
            // Keeps a page for each of the count - s shares to come, and the next line one for
            // this share. Both can hold because count is at most the number of pages.
            end = std::min(end, pages - int(count - s));
            end = std::max(end, first + 1);
            last = end - 1;
        }
        // Shares count pages from 1 and include both ends; the indexes here count from 0.
        shares.push_back({first + 1, last + 1});
        first = last + 1;
    }
    return shares;
}

int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The processors this process may run on, which can be fewer than the machine has. The count
    // of those online serves when the call fails.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

namespace {

// A PostScript hex string, so parentheses and backslashes in a name need no escapes: "a(b" becomes
// "<612862>".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string PageFile(const std::string& folder, int page, const char* extension)
{
    char name[32];
    // The number is filled in here and not left to the device, whose own count would not start at
    // the share's first page. Page 7 gives "007" and page 1000 "1000", as 3 is just the least
    // width.
    std::snprintf(name, sizeof name, "%03d%s", page, extension);
    return PercentsDoubled(folder) + name;
}

// What every program that runs parts of the document begins with: bound before the document
// runs, so nothing it defines changes how its parts are read or named.
std::string ProgramHead(const std::string& docPath)
{
    // KelvaroSharePart takes an offset and a length, moves the one open file to the offset and
    // runs that many bytes of it. KelvaroSharePage takes a file name and sets it as OutputFile,
    // fetching setpagedevice from systemdict so that a document's own definition of that name is
    // not used.
    return "%!PS\n"
           "/KelvaroShareFile " + Hex(docPath) + " (r) file def\n"
           "/KelvaroSharePart { KelvaroShareFile 3 -1 roll setfileposition KelvaroShareFile exch () "
           "/SubFileDecode filter cvx exec } bind def\n"
           "/KelvaroSharePage { 1 dict dup /OutputFile 4 -1 roll put systemdict /setpagedevice get exec } "
           "bind def\n";
}

// The bytes from..to of the document, run.
void AddPart(std::string& ps, Size from, Size to)
{
    // Written as start and length, not start and end: 100 to 250 becomes "100 150
    // KelvaroSharePart". An empty stretch, such as a missing trailer, adds nothing.
    if (to > from)
        ps += std::to_string(from) + " " + std::to_string(to - from) + " KelvaroSharePart\n";
}

} // namespace

// An output file name is a template to Ghostscript, where a single "%" begins a page number
// format: "/a%b/" must be given as "/a%%b/".
std::string PercentsDoubled(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

std::string ReplayFile(const std::string& folder, const char* extension)
{
    return PercentsDoubled(folder) + "replay" + extension;
}

// The order is that of the document: head, with replay the earlier pages, the share's own pages,
// trailer. The program holds offsets and no document text, so the file must stay unchanged until
// it has run.
std::string ShareProgram(const PageLayout& layout, const PageShare& share, const std::string& docPath,
                         const std::string& folder, const char* extension, bool nameAll, int pagesPerFile,
                         bool replay)
{
    std::string ps = ProgramHead(docPath);
    const auto part = [&ps](Size from, Size to) { AddPart(ps, from, to); };
    part(0, layout.headBytes());
    // The pages before the share, each into the same scratch file: what they leave defined is
    // there for the share's own pages, as in the one interpreter.
    for (int p = 1; replay && p < share.first; ++p) {
        ps += Hex(ReplayFile(folder, extension)) + " KelvaroSharePage\n";
        part(layout.pages[size_t(p) - 1], layout.pageEnd(p - 1));
    }
    for (int p = share.first; p <= share.last; ++p) {
        // A share from page 1 keeps the output its interpreter was started with unless nameAll is
        // set. With pagesPerFile 2, pages 5 to 9 are named at 5, 7 and 9; max keeps a 0 from
        // dividing.
        if ((share.first > 1 || nameAll) && (p - share.first) % std::max(1, pagesPerFile) == 0)
            ps += Hex(PageFile(folder, p, extension)) + " KelvaroSharePage\n";
        part(layout.pages[size_t(p) - 1], layout.pageEnd(p - 1));
    }
    part(layout.trailer, layout.size);
    return ps;
}

// For 20 pages, 4 interpreters, most 10 and least 1 the pieces have 5, 4, 3, 2, 2, 1, 1, 1 and 1
// pages. With a single interpreter there is nothing to even out, so each piece is as large as
// allowed.
std::vector<PageShare> TextPieces(int pages, int interpreters, int most, int least)
{
    std::vector<PageShare> pieces;
    most = std::max(most, 1);
    // clamp needs its lower bound no higher than its upper one, and a least of 1 makes sure that
    // the loop moves on.
    least = std::clamp(least, 1, most);
    for (int first = 1; first <= pages;) {
        const int left = pages - first + 1;
        // Each piece an even part of what is left: the last ones are small, and whoever takes
        // the last one has little to do after the others are done.
        int size = interpreters > 1 ? std::clamp((left + interpreters - 1) / interpreters, least, most) : most;
        // least may ask for more pages than are left.
        size = std::min(size, left);
        pieces.push_back({first, first + size - 1});
        first += size;
    }
    return pieces;
}

namespace {
std::string Numbered(int page)
{
    char name[16];
    std::snprintf(name, sizeof name, "%03d", page);
    return name;
}
} // namespace

std::string ClaimFileName(const std::string& scratch, int firstPage)
{
    // Percents are not doubled: this name is given to deletefile, which takes it as it is, not as
    // an output template.
    return scratch + "claim-" + Numbered(firstPage);
}

std::string PieceFileName(const std::string& scratch, int interpreter, int firstPage)
{
    // The interpreter's number keeps the outputs of different interpreters apart: interpreter 2
    // with a piece from page 5 writes "2-005.pdf".
    return scratch + std::to_string(interpreter) + "-" + Numbered(firstPage) + ".pdf";
}

// Each interpreter is given all the pieces and claims one by deleting its claim file. A file can
// be deleted once, so one interpreter gets true and the others, whose deletefile fails, get false
// and go on to the next piece. The claim files must therefore exist before any of these programs
// starts.
std::string ClaimingProgram(const PageLayout& layout, const std::vector<PageShare>& pieces, const std::string& docPath,
                            const std::string& scratch, int interpreter)
{
    // A claim lost is an error caught here, and forgotten, so that nothing reports it at the end.
    std::string ps = ProgramHead(docPath) +
                     "/KelvaroShareClaim { { deletefile } stopped { pop $error /newerror false put false } { true } "
                     "ifelse } bind def\n";
    const auto part = [&ps](Size from, Size to) { AddPart(ps, from, to); };
    part(0, layout.headBytes());
    for (const PageShare& piece : pieces) {
        // A piece outside the layout would index past its pages, so it is left out.
        if (piece.first < 1 || piece.last > int(layout.pages.size()) || piece.last < piece.first)
            continue;
        // The claim leaves a boolean for the "if" that closes the block. Within the block are just
        // offsets, so a piece lost to another interpreter is not read from the document.
        ps += Hex(ClaimFileName(scratch, piece.first)) + " KelvaroShareClaim {\n";
        ps += Hex(PercentsDoubled(PieceFileName(scratch, interpreter, piece.first))) + " KelvaroSharePage\n";
        for (int p = piece.first; p <= piece.last; ++p)
            part(layout.pages[size_t(p) - 1], layout.pageEnd(p - 1));
        ps += "} if\n";
    }
    part(layout.trailer, layout.size);
    return ps;
}

std::string WholeProgram(const std::string& docPath)
{
    return "%!PS\n" + Hex(docPath) + " run\n";
}

// The index counts from 0 and the names from 1: index 0 with the prefix "part" gives "part1.ps".
std::string ShareProgramName(int shareIndex, const char* prefix)
{
    return prefix + std::to_string(shareIndex + 1) + ".ps";
}

bool SplittableName(const std::string& docPath)
{
    // An absolute name means the same file whatever folder the interpreter runs in. AbsoluteName
    // can make one from a relative name.
    return !docPath.empty() && docPath.front() == '/' && docPath.find_first_of("*?[]\\\"'") == std::string::npos;
}

namespace {
// The document's bytes, mapped for reading while this lives.
struct Mapped {
    // mmap reports failure with MAP_FAILED and not null, so that value stands for "nothing mapped"
    // from the start.
    void* data = MAP_FAILED;
    size_t size = 0;
    explicit Mapped(const std::string& path, std::int64_t least)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        // An empty file can't be mapped, hence the second size test for callers whose least is 0.
        // The descriptor may be closed right after, as the mapping doesn't need it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= least && st.st_size > 0) {
            size = size_t(st.st_size);
            data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        }
        ::close(fd);
    }
    ~Mapped()
    {
        if (data != MAP_FAILED)
            ::munmap(data, size);
    }
    bool ok() const { return data != MAP_FAILED; }
    std::string_view view() const { return {static_cast<const char*>(data), size}; }
};
} // namespace

// For a layout read without the page check: does that check later, on a new mapping. An empty
// answer means the pages are independent; any other says why they can't be taken to be so.
std::string PageDependenceOf(const std::string& docPath, const PageLayout& layout, const std::atomic<bool>* cancel)
{
    const Mapped doc(docPath, 0);
    if (!doc.ok() || std::int64_t(doc.size) != layout.size)
        return "the document changed";
    // Its pages as read before: a document written meanwhile is not the one shared.
    const PageLayout again = ReadPageLayout(doc.view(), false);
    if (again.pages != layout.pages || again.trailer != layout.trailer)
        return "the document changed";
    // The caller's layout fits this mapping too, since the pages and trailer were just found at
    // the same offsets.
    return PageDependence(doc.view(), layout, cancel);
}

namespace {
// The whole of bytes at path, or no file there.
bool WriteWhole(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // write may take fewer bytes than offered, so it goes on from done until all are written.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, or the loop might never end.
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // Some file systems report a failed write only at close, so its result decides as well.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}
} // namespace

SplitPlan PlanSplit(const std::string& docPath, int processors, bool readAlways, bool pagesToo, std::int64_t firstLead)
{
    SplitPlan plan;
    // The answer for a document that is not to be split: one share, so callers find at least one
    // entry.
    plan.shares = {{1, 1}};
    // readAlways has the layout read even for one processor, where SplitPages still gives a single
    // share.
    if ((processors < 2 && !readAlways) || !SplittableName(docPath))
        return plan;
    // A file too small for two shares is not mapped, and the plan stays as it is.
    const Mapped doc(docPath, kLeastSharedBytes);
    if (!doc.ok())
        return plan;
    plan.layout = ReadPageLayout(doc.view(), pagesToo);
    plan.shares = SplitPages(plan.layout, processors, kMinShareBytes, firstLead);
    return plan;
}

// A quick look at the name, size and first bytes. False is final, but true is a maybe:
// ReadPageLayout can still refuse the document.
bool MaySplit(const std::string& docPath, int processors)
{
    if (processors < 2 || !SplittableName(docPath))
        return false;
    const int fd = ::open(docPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    char head[256];
    // Stays -1 when the file is no regular one or too small, which makes the answer false.
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kLeastSharedBytes)
        n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n > 0 && !HeaderProblem(std::string_view(head, size_t(n)));
}

// All the programs or none: when one can't be written, those before it are removed, so no
// incomplete set is left to be run.
bool WriteSharePrograms(const SplitPlan& plan, const std::string& docPath, const std::string& folder,
                        const char* extension, const char* prefix, bool nameAll, int pagesPerFile)
{
    for (int s = 0; s < int(plan.shares.size()); ++s) {
        const std::string program =
            ShareProgram(plan.layout, plan.shares[size_t(s)], docPath, folder, extension, nameAll, pagesPerFile);
        if (!WriteWhole(folder + ShareProgramName(s, prefix), program)) {
            for (int k = 0; k <= s; ++k)
                ::unlink((folder + ShareProgramName(k, prefix)).c_str());
            return false;
        }
    }
    return true;
}

std::string AbsoluteName(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[4096];
    // Without a working folder the name stays relative, and SplittableName then turns it down.
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// Writes one share's program again over any of the same name, here with the choice of replaying
// the earlier pages for a share that needs what they define. shareIndex counts from 0 and must be
// within plan.shares.
bool WriteShareProgram(const SplitPlan& plan, int shareIndex, const std::string& docPath, const std::string& folder,
                       bool replay)
{
    const std::string program =
        ShareProgram(plan.layout, plan.shares[size_t(shareIndex)], docPath, folder, ".pbm", false, 1, replay);
    return WriteWhole(folder + ShareProgramName(shareIndex), program);
}

// A share program opens the document itself, by name, and under -dSAFER Ghostscript refuses that
// for a file it was not told it may read.
std::string ReadPermission(const std::string& docPath)
{
    return "--permit-file-read=" + docPath;
}

} // namespace kelvaro
