// Splitting a PostScript document's page run among several interpreters. A document whose
// comments mark its prolog, setup and every page can be read as head + pages + trailer; each
// interpreter runs the head, its own pages and the trailer, and writes page n under page n's
// name. Anything in doubt keeps the one interpreter. Needs no Qt: the launcher splits too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro {

// Where a document's parts are, from its structuring comments.
struct PageLayout {
    bool usable = false;
    std::string reason;                // why not, when not usable
    std::int64_t size = 0;             // the whole document
    std::vector<std::int64_t> pages;   // where each "%%Page:" line begins, in order
    std::int64_t trailer = 0;          // where "%%Trailer" begins, or the end

    std::int64_t headBytes() const { return pages.empty() ? size : pages.front(); }
    std::int64_t pageEnd(int index) const { return index + 1 < int(pages.size()) ? pages[size_t(index) + 1] : trailer; }
};

// Usable only when every doubt is cleared: a "%!PS-Adobe-" header that is no EPS figure; a page
// count ("%%Pages:", at the head or at the end) of two or more that the "%%Page:" comments match,
// numbered 1, 2, ... in order; the prolog ended ("%%EndProlog") and any setup ended before the
// first page; binary and data sections skipped by their counts, which must end where they say;
// pages of embedded documents not counted; no page defining a resource of its own; and no page
// running a name that only an earlier page gives a value (e.g. "/x 1 def" on one page, "x" on a
// later one): the head is the only state every interpreter shares.
// Without pagesToo, the pages' own names are not read (PageDependence does that, much slower).
PageLayout ReadPageLayout(std::string_view doc, bool pagesToo = true);
// Why the pages of a layout read without pagesToo cannot be shared after all; empty when they can.
// Once *cancel is set, it ends within a page and says it was stopped (never empty).
std::string PageDependence(std::string_view doc, const PageLayout& layout, const std::atomic<bool>* cancel = nullptr);
// The same for the document at docPath, read here; also when it is no longer as laid out.
std::string PageDependenceOf(const std::string& docPath, const PageLayout& layout,
                             const std::atomic<bool>* cancel = nullptr);

// Page numbers, counting from 1, both included.
struct PageShare {
    int first = 0;
    int last = 0;
    bool operator==(const PageShare&) const = default;
};

// Below this many page bytes a share costs more in the interpreter's start than it saves.
inline constexpr std::int64_t kMinShareBytes = 192 * 1024;
// More interpreters than this contend for memory bandwidth more than they help.
inline constexpr int kMaxShares = 16;

// The page run's first interpreter starts at once and the others once page 1 is on show, and
// they read the head again: it gets through about this many bytes of pages more than they do
// (some 100 ms of a text document's pages here, on four processors and more). On two, the
// others start later still, after the check of the pages that shares the second processor with
// the window: a lead of 1 MB there left the last share ending up to 120 ms after the first.
inline constexpr std::int64_t FirstShareLead(int processors)
{
    return processors <= 2 ? 1792 * 1024 : 1024 * 1024;
}

// Consecutive shares covering every page, as many as pay: at most one per processor, each with
// at least minShareBytes of pages, balanced by bytes, the first with firstLead bytes more than
// the others (at most twice theirs). One share (all pages) for a layout that is not usable.
std::vector<PageShare> SplitPages(const PageLayout& layout, int processors, std::int64_t minShareBytes = kMinShareBytes,
                                  std::int64_t firstLead = 0);

// The processors this process may run on.
int UsableProcessors();

// The PostScript that runs the head, the share's pages and the trailer of the document at
// docPath (absolute), read in place. The first share's pages take the output template's names
// as they come; later shares name each page's file (folder + page name, "%" doubled), so
// page n is always the file the one interpreter would write.
// With nameAll, the first share names its pages too; with pagesPerFile above 1, each file holds
// that many pages (the share's last file fewer) and is named by its first page.
// With replay, the pages before the share run first, each into ReplayFile: for pages that may
// depend on the ones before them.
std::string ShareProgram(const PageLayout& layout, const PageShare& share, const std::string& docPath,
                         const std::string& folder, const char* extension = ".pbm", bool nameAll = false,
                         int pagesPerFile = 1, bool replay = false);
// The text run's pieces of work, in page order: consecutive pages, at most `most` a piece, fewer
// towards the end (down to `least`) so that interpreters taking pieces as they come end together.
std::vector<PageShare> TextPieces(int pages, int interpreters, int most = 16, int least = 4);
// The file a piece's claim is made on ("claim-007" for the piece from page 7), and the file the
// interpreter (counting from 0) that claimed it writes it into ("2-007.pdf"), in scratch (ends
// with "/"): names as the system knows them, "%" not doubled.
std::string ClaimFileName(const std::string& scratch, int firstPage);
std::string PieceFileName(const std::string& scratch, int interpreter, int firstPage);
// The PostScript for one of the interpreters that share pieces: the head, then each piece in
// order that it claims (by removing the piece's claim file, which only one of them can), into
// its piece file, then the trailer. Interpreters that are slowed take fewer pieces.
std::string ClaimingProgram(const PageLayout& layout, const std::vector<PageShare>& pieces, const std::string& docPath,
                            const std::string& scratch, int interpreter);
// The PostScript that runs the whole document at docPath (absolute), as one interpreter given
// the document would: for a run started as a share before the document was read.
std::string WholeProgram(const std::string& docPath);
// Whether PlanSplit may split the document, from what is cheap to know: its name, size and first
// line, and the processors. False means it will not.
bool MaySplit(const std::string& docPath, int processors);
// The path as the interpreter's output device takes it: each "%" doubled.
std::string PercentsDoubled(const std::string& path);
// The scratch file of a replay, as the interpreter is told it ("%" doubled): "replay.pbm".
std::string ReplayFile(const std::string& folder, const char* extension = ".pbm");

// The share's program file in the folder: "share-1.ps", ... (the prefix "share-").
std::string ShareProgramName(int shareIndex, const char* prefix = "share-");
inline constexpr int kShareProgramsMax = kMaxShares;

// The interpreter is allowed to read the document named on the program's command line; a name
// with a glob character or a quote would be read as a pattern, so such a document is not split.
bool SplittableName(const std::string& docPath);

// The layout and shares for the document at docPath (read here); one share when it cannot
// be read or does not split.
struct SplitPlan {
    PageLayout layout;
    std::vector<PageShare> shares;
    bool split() const { return shares.size() > 1; }
};
// With readAlways, the layout is read even for one processor (one share, when usable); without
// pagesToo, as ReadPageLayout; firstLead as SplitPages.
SplitPlan PlanSplit(const std::string& docPath, int processors, bool readAlways = false, bool pagesToo = true,
                    std::int64_t firstLead = 0);

// Writes each share's program into folder (ends with "/"), whole or not at all. False when one
// could not be written; the programs written are removed again.
bool WriteSharePrograms(const SplitPlan& plan, const std::string& docPath, const std::string& folder,
                        const char* extension = ".pbm", const char* prefix = "share-", bool nameAll = false,
                        int pagesPerFile = 1);

// The path as the interpreter is told it: a relative one from the current folder.
std::string AbsoluteName(const std::string& path);

// Writes one share's program into folder, whole or not at all; with replay, as ShareProgram.
bool WriteShareProgram(const SplitPlan& plan, int shareIndex, const std::string& docPath, const std::string& folder,
                       bool replay = false);

// The switch that lets the interpreter read the document in place under -dSAFER.
std::string ReadPermission(const std::string& docPath);

} // namespace kelvaro
