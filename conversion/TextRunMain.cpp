// kelvaro-text [--pages-independent] FOLDER PROGRAM ARG...: runs the interpreter (PROGRAM ARG...), which writes one
// PDF a page into FOLDER (001.pdf, 002.pdf, ...), and turns each page's PDF into its text file
// (001.txt, ...) as soon as the page is whole: the next page's file there, or the interpreter
// ended.
// Each text file appears whole (written aside, then renamed); each PDF goes once read.
// A PostScript document whose page comments allow it is shared among interpreters: each runs the
// head and then claims pieces of a few pages, in page order, as it comes to them (PageSplit.h),
// so that an interpreter the processors serve less does less, and none is left to finish alone.
// Each interpreter runs under a reader process of its own (a child of ours, in our process
// group), which reads that interpreter's PDFs: the PDF library keeps state of its own across
// documents, so one process never has it on two threads. The window stops us with SIGTERM to
// the whole group; a reader that loses us, and an interpreter that loses its reader, is killed.
// Exits with the interpreter's status (128 + N for a signal).
#include "conversion/PageSplit.h"
#include "conversion/PdfText.h"
#include "conversion/TextTuning.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/mman.h>
#include <vector>
#include <algorithm>
#include <new>

namespace {

std::string PageName(const std::string& folder, int page, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%03d%s", page, extension);
    return folder + name;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

bool WriteWhole(const std::string& path, const std::string& text)
{
    const std::string aside = path + ".part";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(aside.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0 || ::rename(aside.c_str(), path.c_str()) != 0) {
        ::unlink(aside.c_str());
        return false;
    }
    return true;
}

// Page n's text from its PDF; a page that cannot be read gets an empty page, so the pages
// after it keep their numbers.
bool Convert(const std::string& folder, int page)
{
    const std::string pdf = PageName(folder, page, ".pdf");
    std::string problem;
    std::string text = kelvaro::PdfPageText(pdf, problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "kelvaro-text: page %d: %s\n", page, problem.c_str());
        text = kelvaro::EmptyPageText();
    }
    const bool written = WriteWhole(PageName(folder, page, ".txt"), text);
    if (!written)
        std::fprintf(stderr, "kelvaro-text: page %d: cannot write its text: %s\n", page, std::strerror(errno));
    return written;
}

} // namespace

namespace {

// Pages a file, in a shared run: the device writes each file's fonts once, and the PDF library
// reads them once, where one a page costs both about twice the time.
constexpr int kPagesPerFile = 16;

// The glob characters a permission reads as a pattern.
bool PlainFolder(const std::string& folder)
{
    return folder.find_first_of("*?[]\\") == std::string::npos;
}

// Pages first.. of one file (pdf) of several; a page the file lacks gets an empty page, so the
// pages after it keep their numbers. The file an interpreter left when it failed holds the pages
// it finished, and no more; but when it finished none, the device writes the page it failed on
// as far as it got, which the one interpreter's run has no text for: the page run, which failed
// there before, tells them apart by its page file. Returns how many pages got a text, or -1
// when one could not be written.
int ConvertPages(const std::string& folder, const std::string& pdf, int first, int count, bool failed)
{
    std::string problem;
    std::vector<std::string> texts = kelvaro::PdfPagesText(pdf, problem);
    if (!problem.empty())
        std::fprintf(stderr, "kelvaro-text: pages %d-%d: %s\n", first, first + count - 1, problem.c_str());
    if (failed) {
        if (texts.size() == 1 && !Exists(PageName(folder, first, ".pbm")))
            texts.clear();
        count = std::min(count, int(texts.size()));
    }
    for (int i = 0; i < count; ++i) {
        const std::string text = i < int(texts.size()) ? texts[size_t(i)] : kelvaro::EmptyPageText();
        if (!WriteWhole(PageName(folder, first + i, ".txt"), text)) {
            std::fprintf(stderr, "kelvaro-text: page %d: cannot write its text: %s\n", first + i, std::strerror(errno));
            return -1;
        }
    }
    return count;
}

// What a reader tells us at its end, in memory shared with it.
struct Outcome {
    int done = 0;        // written last: the rest is to be believed
    int status = 0;      // its interpreter's wait status
    int writeFailed = 0; // a text could not be written
    int endedAt = 0;     // when its interpreter failed: the first page it left without text (0: none)
};

// One interpreter of the run and the reader that runs it.
struct Share {
    int index = 0;
    std::string program; // its program, when shared
    pid_t reader = -1;
    int pidfd = -1;
    bool ended = false;
    int status = 0; // its interpreter's, or the reader's when it died before telling
    bool writeFailed = false;
    int endedAt = 0;
};

// The pieces of a shared run, and the folder of its claims and files.
struct Pieces {
    std::vector<kelvaro::PageShare> list;
    std::string scratch;
};

// The reading of one interpreter's files as they become whole.
struct ShareReader {
    const std::string& folder;
    const Share& s;
    const Pieces& pieces;
    int stopfd = -1;
    int page = 1;      // the next page to read, unshared
    int kept = 1;      // the first page whose PDF is still there, unshared
    size_t piece = 0;  // the first piece that may still be ours, shared
    bool writable = true;
    bool stopped = false;
    int endedAt = 0;

    // Whether we were told to stop, also between two files: many may be whole at once.
    bool toStop()
    {
        signalfd_siginfo info {};
        if (!stopped && stopfd >= 0 && ::read(stopfd, &info, sizeof info) == ssize_t(sizeof info))
            stopped = true;
        return stopped;
    }

    bool begun(size_t k) const
    {
        return Exists(kelvaro::PieceFileName(pieces.scratch, s.index, pieces.list[k].first));
    }

    // Reads every file that is whole now; ended and failed tell of the interpreter.
    void read(bool ended, bool failed)
    {
        // Our interpreter begins the pieces it claims in page order, each in a file of its own,
        // and a file is whole once it has begun a later one or ended.
        while (!s.program.empty() && writable && !toStop()) {
            size_t k = piece;
            while (k < pieces.list.size() && !begun(k))
                ++k;
            if (k == pieces.list.size())
                break;
            size_t later = k + 1;
            while (later < pieces.list.size() && !begun(later))
                ++later;
            const bool laterBegun = later < pieces.list.size();
            if (!laterBegun && !ended)
                break;
            const kelvaro::PageShare& p = pieces.list[k];
            const std::string pdf = kelvaro::PieceFileName(pieces.scratch, s.index, p.first);
            const bool cutShort = ended && failed && !laterBegun;
            const int count = ConvertPages(folder, pdf, p.first, p.last - p.first + 1, cutShort);
            if (count < 0)
                writable = false;
            ::unlink(pdf.c_str());
            piece = k + 1;
            // Nothing after the page it failed on was written.
            if (cutShort && count >= 0 && count < p.last - p.first + 1)
                endedAt = p.first + count;
        }
        // The device opens the next page's file as soon as a page is done (so a document that
        // never ends still has its pages so far read), and removes it when the document ends
        // there: what is left of it then is no page.
        auto next = [&](int n) { return Exists(PageName(folder, n + 1, ".pdf")); };
        while (s.program.empty() && writable && SizeOf(PageName(folder, page, ".pdf")) > 0 && (ended || next(page)) &&
               !toStop()) {
            if (!Convert(folder, page))
                writable = false;
            ++page;
        }
        // A page's PDF stays until the device has gone on to the next one: it may still hold it.
        while (s.program.empty() && kept < page && (ended || next(kept))) {
            ::unlink(PageName(folder, kept, ".pdf").c_str());
            ++kept;
        }
    }

    // A run cut short leaves the pages after the last whole one; they are not text. (A shared
    // run's files go with its scratch folder.)
    void clearRest()
    {
        for (int n = kept; s.program.empty(); ++n) {
            const std::string pdf = PageName(folder, n, ".pdf");
            if (!Exists(pdf))
                break;
            ::unlink(pdf.c_str());
        }
    }
};

// The reader process: runs the share's interpreter and reads its files until it ends, a text
// cannot be written, or we are told to stop (stopfd). Never returns.
[[noreturn]] void RunReader(const std::string& folder, const Share& s, const Pieces& pieces,
                            std::vector<std::string> command, int stopfd, const sigset_t& unblocked, Outcome* outcome)
{
    // The window gives the run a session of its own at the lowest weight, so that it takes next
    // to nothing from the page interpreters (each in a session of its own) while they work. As
    // tasks of the idle class the reader and its interpreter also yield to the rest of the
    // session: we stop them at once when told. The nice value stays as the window set it.
    sched_param idle {};
    ::sched_setscheduler(0, SCHED_IDLE, &idle);

    // Watch before the interpreter can write anything.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0)
        // A shared run's files are in its scratch folder.
        ::inotify_add_watch(watch, s.program.empty() ? folder.c_str() : pieces.scratch.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);

    std::vector<char*> args;
    for (std::string& a : command)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        ::execv(args[0], args.data());
        std::fprintf(stderr, "kelvaro-text: cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0) {
        std::perror("kelvaro-text: fork");
        status = 2 << 8; // as an exit status of 2
    }
    int pidfd = -1;
#ifdef SYS_pidfd_open
    if (child > 0)
        pidfd = int(::syscall(SYS_pidfd_open, child, 0));
#endif
    ShareReader reader{folder, s, pieces, stopfd};
    bool ended = child < 0;
    for (;;) {
        if (!ended && ::waitpid(child, &status, WNOHANG) == child)
            ended = true;
        reader.read(ended, !(WIFEXITED(status) && WEXITSTATUS(status) == 0));
        if (ended || !reader.writable || reader.stopped)
            break;
        std::vector<pollfd> fds{{watch, POLLIN, 0}, {stopfd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a process or folder watch (old kernels), look again every tenth of a second.
        const int timeout = pidfd >= 0 && watch >= 0 ? -1 : 100;
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;
        if (reader.toStop())
            break;
        char events[4096];
        while (watch >= 0 && ::read(watch, events, sizeof events) > 0) {
        }
    }
    if (!ended) {
        // Stopped, or a page we could not write: the rest has no use either.
        ::kill(child, SIGTERM);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    reader.clearRest();
    outcome->status = status;
    outcome->writeFailed = !reader.writable;
    outcome->endedAt = reader.endedAt;
    __atomic_store_n(&outcome->done, 1, __ATOMIC_RELEASE);
    std::fflush(stderr);
    ::_exit(0);
}

// Stops a reader, which stops its interpreter, and waits for it.
void StopReader(Share& s)
{
    if (s.ended)
        return;
    ::kill(s.reader, SIGTERM);
    while (::waitpid(s.reader, &s.status, 0) < 0 && errno == EINTR) {
    }
    s.ended = true;
}

} // namespace

namespace {

// The PDF library makes and frees many small objects of a few sizes at a time; glibc keeps seven
// freed blocks of a size at hand by default and sends the rest through its slower bins. A
// thousand makes the reading about a tenth faster, for a megabyte or two more. glibc reads the
// setting as a program starts, so we start once more with it unless the window started us with
// it; the interpreters get the environment as it was.
void StartTuned(char** argv)
{
    if (std::getenv(kelvaro::kTunedMark))
        return;
    const char* before = std::getenv("GLIBC_TUNABLES");
    ::setenv(kelvaro::kTunedMark, kelvaro::TunedMark(before).c_str(), 1);
    ::setenv("GLIBC_TUNABLES", kelvaro::TunedValue(before).c_str(), 1);
    // By its own name, so that it is still called so.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        ::execv(self, argv);
    }
    // Not started again: on as we are.
}

void UntunedEnvironment()
{
    const char* mark = std::getenv(kelvaro::kTunedMark);
    if (!mark)
        return;
    if (mark[0] == '+')
        ::setenv("GLIBC_TUNABLES", mark + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    ::unsetenv(kelvaro::kTunedMark);
}

} // namespace

int main(int argc, char** argv)
{
    StartTuned(argv);
    UntunedEnvironment();
    // The window has read the document's pages and found none that depends on another: the
    // check, a processor's 20 ms on a long manual, is not made again.
    bool pagesChecked = false;
    // Held: everything made ready, the interpreters start once a byte comes on standard input.
    bool held = false;
    for (; argc > 1; --argc, ++argv) {
        const std::string flag = argv[1];
        if (flag == "--pages-independent")
            pagesChecked = true;
        else if (flag == "--held")
            held = true;
        else
            break;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvaro-text [--pages-independent] [--held] FOLDER PROGRAM [ARG...]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    // The window stops us with SIGTERM to the whole group; a parent that dies takes us along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    // The PDF device's scratch files, in a folder of their own that goes with the run, even
    // when the interpreter is killed before it can remove them.
    const std::string scratch = folder + kelvaro::kTextScratchFolder;
    ::mkdir(scratch.c_str(), 0700);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    ::setenv("TEMP", scratch.c_str(), 1);
    ::setenv("TMP", scratch.c_str(), 1);

    // The document is the last argument: shared when its comments allow, as the page run does.
    const std::vector<std::string> command(argv + 2, argv + argc);
    std::vector<Share> shares(1);
    std::vector<std::vector<std::string>> commands{command};
    const std::string doc = kelvaro::AbsoluteName(command.back());
    const size_t safer = std::find(command.begin(), command.end(), std::string("-dSAFER")) - command.begin();
    const size_t template_ = std::find_if(command.begin(), command.end(), [](const std::string& a) {
                                 return a.rfind("-sOutputFile=", 0) == 0;
                             }) - command.begin();
    Pieces pieces;
    if (command.size() > 2 && safer + 2 == command.size() && template_ < safer && PlainFolder(folder)) {
        // Also for one processor: the files of several pages each are the gain then.
        const kelvaro::SplitPlan plan = kelvaro::PlanSplit(doc, kelvaro::UsableProcessors(), true, !pagesChecked);
        const int interpreters = int(plan.shares.size());
        pieces.scratch = scratch + "/";
        if (plan.layout.usable)
            pieces.list = kelvaro::TextPieces(int(plan.layout.pages.size()), interpreters, kPagesPerFile);
        // Each piece's claim, and each interpreter's program, whole or not at all.
        bool ready = !pieces.list.empty();
        for (const kelvaro::PageShare& p : pieces.list) {
            const int fd = ready ? ::open(kelvaro::ClaimFileName(pieces.scratch, p.first).c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                                 : -1;
            ready = fd >= 0 && ::close(fd) == 0;
        }
        std::vector<std::string> programs;
        for (int k = 0; ready && k < interpreters; ++k) {
            programs.push_back(pieces.scratch + kelvaro::ShareProgramName(k, "text-share-"));
            ready = WriteWhole(programs.back(),
                               kelvaro::ClaimingProgram(plan.layout, pieces.list, doc, pieces.scratch, k));
        }
        if (ready) {
            shares = std::vector<Share>(size_t(interpreters));
            commands.clear();
            const std::string dir = kelvaro::PercentsDoubled(pieces.scratch);
            for (int k = 0; k < interpreters; ++k) {
                Share& share = shares[size_t(k)];
                share.index = k;
                share.program = programs[size_t(k)];
                std::vector<std::string> c(command.begin(), command.begin() + std::ptrdiff_t(safer));
                // The device opens a file of its own before the first claim; it is no piece.
                c[template_] = "-sOutputFile=" + dir + std::to_string(k) + "-start.pdf";
                // Only the text is read, and the fonts' own programs are not needed for it (each
                // glyph's advance is in the font's widths): not writing them saves a tenth.
                c.push_back("-dEmbedAllFonts=false");
                c.push_back("-dCompressPages=false");
                c.push_back("--permit-file-write=" + pieces.scratch + "*");
                c.push_back("--permit-file-control=" + pieces.scratch + "claim-*");
                c.push_back(kelvaro::ReadPermission(doc));
                c.push_back("-dSAFER");
                c.push_back(share.program);
                commands.push_back(std::move(c));
            }
        } else {
            pieces.list.clear();
        }
    }

    // A stop is heard in the loop, so the scratch folder and the pages not read still go.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&stops, sig);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const int stopfd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

    // What each reader tells at its end, in memory it shares with us.
    const size_t bytes = sizeof(Outcome) * shares.size();
    // What is ours in the folder goes with us, however we end.
    auto clearOurs = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    };
    void* const shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("kelvaro-text: mmap");
        clearOurs();
        return 2;
    }
    Outcome* const outcomes = static_cast<Outcome*>(shared);
    for (size_t k = 0; k < shares.size(); ++k)
        new (&outcomes[k]) Outcome;

    // Ready beside the page run; its interpreters go when the window says (or not at all, when
    // the window goes or stops us first).
    if (held) {
        pollfd gate[2] = {{0, POLLIN, 0}, {stopfd, POLLIN, 0}};
        while (::poll(gate, 2, -1) < 0 && errno == EINTR) {
        }
        char go = 0;
        if (gate[1].revents || ::read(0, &go, 1) != 1) {
            signalfd_siginfo info {};
            const bool signalled = stopfd >= 0 && ::read(stopfd, &info, sizeof info) == ssize_t(sizeof info);
            clearOurs();
            return 128 + (signalled ? int(info.ssi_signo) : SIGTERM);
        }
    }

    // No thread of ours exists here: each reader is a copy of this one thread.
    const pid_t self = ::getpid();
    for (size_t k = 0; k < shares.size(); ++k) {
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("kelvaro-text: fork");
            for (size_t j = 0; j < k; ++j)
                StopReader(shares[j]);
            clearOurs();
            return 2;
        }
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self)
                ::_exit(127);
            RunReader(folder, shares[k], pieces, commands[k], stopfd, before, &outcomes[k]);
        }
        shares[k].reader = child;
#ifdef SYS_pidfd_open
        shares[k].pidfd = int(::syscall(SYS_pidfd_open, child, 0));
#endif
    }

    int stoppedBy = 0;
    bool writeFailed = false;
    auto allEnded = [&] {
        for (const Share& s : shares)
            if (!s.ended)
                return false;
        return true;
    };
    // A reader's end: its interpreter's status as the reader saw it, unless the reader died first.
    auto heard = [&](size_t k) {
        Share& s = shares[k];
        if (__atomic_load_n(&outcomes[k].done, __ATOMIC_ACQUIRE)) {
            s.status = outcomes[k].status;
            s.writeFailed = outcomes[k].writeFailed != 0;
            s.endedAt = outcomes[k].endedAt;
        }
    };
    auto stop = [&](size_t k) {
        StopReader(shares[k]);
        heard(k);
    };
    // An interpreter that failed ended the pages there, as the one interpreter would have
    // stopped: the others finish the pieces they have, and claim no more.
    bool claimsLeft = !pieces.list.empty();
    auto noMoreClaims = [&] {
        for (const kelvaro::PageShare& p : pieces.list)
            ::unlink(kelvaro::ClaimFileName(pieces.scratch, p.first).c_str());
        claimsLeft = false;
    };
    bool anyFailed = false;
    for (;;) {
        for (size_t k = 0; k < shares.size(); ++k) {
            Share& s = shares[k];
            if (s.ended || ::waitpid(s.reader, &s.status, WNOHANG) != s.reader)
                continue;
            s.ended = true;
            heard(k);
            writeFailed = writeFailed || s.writeFailed;
            const bool fine = WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0;
            anyFailed = anyFailed || !fine;
            if (!fine && claimsLeft)
                noMoreClaims();
        }
        if (allEnded() || writeFailed)
            break;
        signalfd_siginfo info {};
        if (stopfd >= 0 && ::read(stopfd, &info, sizeof info) == ssize_t(sizeof info)) {
            stoppedBy = int(info.ssi_signo);
            break;
        }
        std::vector<pollfd> fds{{stopfd, POLLIN, 0}};
        bool everyEnd = true;
        for (const Share& s : shares) {
            if (!s.ended)
                fds.push_back({s.pidfd, POLLIN, 0});
            everyEnd = everyEnd && s.pidfd >= 0;
        }
        // Without a process watch (old kernels), look again every tenth of a second.
        if (::poll(fds.data(), nfds_t(fds.size()), everyEnd ? -1 : 100) < 0 && errno != EINTR)
            break;
    }
    // Stopped, or a page we could not write: the rest has no use either.
    for (size_t k = 0; k < shares.size(); ++k)
        if (!shares[k].ended)
            stop(k);
    // A shared run stopped mid-way, or failed, has texts past its first gap: the pages after a
    // failed one are not the document's, and clearing the folder stops looking at a gap.
    if ((stoppedBy != 0 || writeFailed || anyFailed) && !pieces.list.empty()) {
        int gap = 1;
        while (Exists(PageName(folder, gap, ".txt")))
            ++gap;
        for (int n = gap + 1; n <= pieces.list.back().last; ++n)
            ::unlink(PageName(folder, n, ".txt").c_str());
    }
    clearOurs();
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    // The failure that ended the pages soonest is the run's status.
    const Share* first = nullptr;
    for (const Share& s : shares) {
        if (WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0)
            continue;
        const auto at = [](const Share& x) { return x.endedAt > 0 ? x.endedAt : INT32_MAX; };
        if (!first || at(s) < at(*first))
            first = &s;
    }
    if (!first)
        return 0;
    if (WIFSIGNALED(first->status))
        return 128 + WTERMSIG(first->status);
    return WIFEXITED(first->status) ? WEXITSTATUS(first->status) : 1;
}
