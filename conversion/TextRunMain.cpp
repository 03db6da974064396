// kelvaro-text FOLDER PROGRAM ARG...: runs the interpreter (PROGRAM ARG...), which writes one
// PDF a page into FOLDER (001.pdf, 002.pdf, ...), and turns each page's PDF into its text file
// (001.txt, ...) as soon as the page is whole: the next page's file there, or the interpreter
// ended.
// Each text file appears whole (written aside, then renamed); each PDF goes once read.
// A PostScript document whose page comments allow it is shared among interpreters as the page
// run shares it (PageSplit.h), each naming its pages' files itself.
// The interpreter is our child in our process group: stopping the group stops both, and it
// dies with us. Exits with the interpreter's status (128 + N for a signal).
#include "conversion/PageSplit.h"
#include "conversion/PdfText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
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
#include <vector>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
        text = "<page>\n</page>\n";
    }
    const bool written = WriteWhole(PageName(folder, page, ".txt"), text);
    if (!written)
        std::fprintf(stderr, "kelvaro-text: page %d: cannot write its text: %s\n", page, std::strerror(errno));
    return written;
}

} // namespace

namespace {

// One interpreter of the run and the pages it writes (last 0: as many as the document has).
struct Share {
    int first = 1;
    int last = 0;
    pid_t pid = -1;
    int pidfd = -1;
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    int status = 0;
    int page = 1; // the next page to read
    int kept = 1; // the first page whose PDF is still there
    std::atomic<bool> cut{false}; // stopped, as an earlier share ended the pages
    std::string program; // its share program, when shared
    std::string output;  // the device's own file name for its first page, when shared
};

// Pages a file, in a shared run: the device writes each file's fonts once, and the PDF library
// reads them once, where one a page costs both about twice the time.
constexpr int kPagesPerFile = 16;

bool Within(const Share& s, int page)
{
    return s.last == 0 || page <= s.last;
}

// The glob characters a permission reads as a pattern.
bool PlainFolder(const std::string& folder)
{
    return folder.find_first_of("*?[]\\") == std::string::npos;
}

// Pages first.. of one file of several; a page the file lacks gets an empty page, so the pages
// after it keep their numbers. The file an interpreter left when it failed holds the pages it
// finished, and no more; but when it finished none, the device writes the page it failed on as
// far as it got, which the one interpreter's run has no text for: the page run, which failed
// there before, tells them apart by its page file.
bool ConvertPages(const std::string& folder, int first, int count, bool failed)
{
    const std::string pdf = PageName(folder, first, ".pdf");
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
        const std::string text = i < int(texts.size()) ? texts[size_t(i)] : std::string("<page>\n</page>\n");
        if (!WriteWhole(PageName(folder, first + i, ".txt"), text)) {
            std::fprintf(stderr, "kelvaro-text: page %d: cannot write its text: %s\n", first + i, std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvaro-text FOLDER PROGRAM [ARG...]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    // The window stops us with SIGTERM to the whole group; a parent that dies takes us along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    // Watch before the interpreter can write anything.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0)
        ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);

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
    if (command.size() > 2 && safer + 2 == command.size() && template_ < safer && PlainFolder(folder)) {
        // Also for one processor: the files of several pages each are the gain then.
        const kelvaro::SplitPlan plan = kelvaro::PlanSplit(doc, kelvaro::UsableProcessors(), true);
        // Every share names its files: the device opens the file of the page after its last as
        // soon as that page is done, which would be the next share's.
        if (plan.layout.usable &&
            kelvaro::WriteSharePrograms(plan, doc, folder, ".pdf", "text-share-", true, kPagesPerFile)) {
            shares = std::vector<Share>(plan.shares.size());
            commands.clear();
            for (size_t k = 0; k < plan.shares.size(); ++k) {
                Share& share = shares[k];
                share.first = share.page = share.kept = plan.shares[k].first;
                share.last = plan.shares[k].last;
                share.program = folder + kelvaro::ShareProgramName(int(k), "text-share-");
                share.output = folder + "text-share-" + std::to_string(k + 1) + "-001.pdf";
                std::vector<std::string> c(command.begin(), command.begin() + std::ptrdiff_t(safer));
                std::string dir;
                for (const char ch : folder) {
                    dir += ch;
                    if (ch == '%')
                        dir += '%';
                }
                c[template_] = "-sOutputFile=" + dir + "text-share-" + std::to_string(k + 1) + "-%03d.pdf";
                // Only the text is read, and the fonts' own programs are not needed for it (each
                // glyph's advance is in the font's widths): not writing them saves a tenth.
                c.push_back("-dEmbedAllFonts=false");
                c.push_back("-dCompressPages=false");
                c.push_back("--permit-file-write=" + folder + "*.pdf");
                c.push_back(kelvaro::ReadPermission(doc));
                c.push_back("-dSAFER");
                c.push_back(share.program);
                commands.push_back(std::move(c));
            }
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

    const pid_t self = ::getpid();
    for (size_t k = 0; k < shares.size(); ++k) {
        std::vector<char*> args;
        for (std::string& a : commands[k])
            args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("kelvaro-text: fork");
            for (size_t j = 0; j < k; ++j)
                ::kill(shares[j].pid, SIGKILL);
            return 2;
        }
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self)
                ::_exit(127);
            // Where the scheduler shares the processors between sessions first (autogroup), a nice
            // value counts only within the session: each page interpreter has a session of its
            // own, so ours would take as much as any of them. A session of its own at the lowest
            // weight yields to them for real, and takes the processors once they are done.
            if (::setsid() >= 0) {
                const int group = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
                if (group >= 0) {
                    [[maybe_unused]] const ssize_t n = ::write(group, "19", 2);
                    ::close(group);
                }
            }
            // As a task of the idle class it runs only where no page interpreter would: a low
            // weight alone still leaves the balancer free to put two page interpreters on one
            // processor. Its nice value stays as the window set it.
            sched_param idle {};
            ::sched_setscheduler(0, SCHED_IDLE, &idle);
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            ::execv(args[0], args.data());
            std::fprintf(stderr, "kelvaro-text: cannot run %s: %s\n", args[0], std::strerror(errno));
            ::_exit(127);
        }
        shares[k].pid = child;
#ifdef SYS_pidfd_open
        shares[k].pidfd = int(::syscall(SYS_pidfd_open, child, 0));
#endif
    }

    std::atomic<bool> writable{true};
    std::atomic<bool> quit{false};
    int stoppedBy = 0;
    auto stopped = [&] {
        signalfd_siginfo info {};
        if (stoppedBy == 0 && stopfd >= 0 && ::read(stopfd, &info, sizeof info) == ssize_t(sizeof info))
            stoppedBy = int(info.ssi_signo);
        return stoppedBy != 0;
    };
    // Each share's pages are read on a thread of their own, as they arrive, so the reading
    // keeps up with interpreters on every processor. The loop below wakes them.
    std::mutex lock;
    std::condition_variable wake;
    std::uint64_t round = 0;
    auto readShare = [&](Share& s) {
        std::uint64_t seen = 0;
        for (;;) {
            const bool ended = s.ended.load();
            // A shared run writes a file for each few pages, named by its first; each is whole
            // once the next one is there or its interpreter has ended.
            while (!s.program.empty() && writable && !quit && !s.cut && s.page <= s.last) {
                const int count = std::min(kPagesPerFile, s.last - s.page + 1);
                const std::string pdf = PageName(folder, s.page, ".pdf");
                const bool nextThere = s.page + count <= s.last && Exists(PageName(folder, s.page + count, ".pdf"));
                if (SizeOf(pdf) <= 0 || !(nextThere || ended))
                    break;
                if (!ConvertPages(folder, s.page, count, ended && s.failed && !nextThere))
                    writable = false;
                ::unlink(pdf.c_str());
                s.page += count;
                s.kept = s.page;
                if (ended && s.failed && !nextThere)
                    s.page = s.last + 1; // nothing after it was written
            }
            // The device opens the next page's file as soon as a page is done (so a document that
            // never ends still has its pages so far read), and removes it when the document ends
            // there: what is left of it then is no page.
            auto next = [&](int n) { return Within(s, n + 1) && Exists(PageName(folder, n + 1, ".pdf")); };
            // A share that failed leaves the page it failed on as far as it got: not a page the
            // one interpreter would have written.
            const bool whole = ended && !(s.failed && s.last != 0);
            while (s.program.empty() && writable && !quit && !s.cut && Within(s, s.page) &&
                   SizeOf(PageName(folder, s.page, ".pdf")) > 0 && (whole || next(s.page))) {
                if (!Convert(folder, s.page))
                    writable = false;
                ++s.page;
            }
            // A page's PDF stays until the device has gone on to the next one: it may still hold it.
            while (s.program.empty() && !s.cut && s.kept < s.page && (ended || next(s.kept))) {
                ::unlink(PageName(folder, s.kept, ".pdf").c_str());
                ++s.kept;
            }
            if (ended || quit || s.cut || !writable)
                return;
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return round != seen || quit; });
            seen = round;
        }
    };
    auto wakeAll = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++round;
        }
        wake.notify_all();
    };
    std::vector<std::thread> readers;
    for (Share& s : shares)
        readers.emplace_back(readShare, std::ref(s));
    // A share that failed ends the pages there, as the one interpreter would have stopped.
    auto cutAfter = [&](size_t k) {
        for (size_t j = k + 1; j < shares.size(); ++j) {
            Share& later = shares[j];
            if (later.cut)
                continue;
            later.cut = true;
            if (!later.ended) {
                ::kill(later.pid, SIGTERM);
                ::waitpid(later.pid, &later.status, 0);
                later.ended = true;
            }
        }
    };
    auto allEnded = [&] {
        for (const Share& s : shares)
            if (!s.ended)
                return false;
        return true;
    };
    while (writable && !stopped()) {
        for (size_t k = 0; k < shares.size(); ++k) {
            Share& s = shares[k];
            if (!s.ended && ::waitpid(s.pid, &s.status, WNOHANG) == s.pid) {
                const bool fine = WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0;
                s.failed = !fine;
                s.ended = true;
                if (!fine && shares.size() > 1)
                    cutAfter(k);
            }
        }
        wakeAll();
        if (allEnded() || stoppedBy != 0)
            break;
        std::vector<pollfd> fds{{watch, POLLIN, 0}, {stopfd, POLLIN, 0}};
        bool everyEnd = true;
        for (const Share& s : shares) {
            if (!s.ended)
                fds.push_back({s.pidfd, POLLIN, 0});
            everyEnd = everyEnd && s.pidfd >= 0;
        }
        // Without a process or folder watch (old kernels), look again every tenth of a second.
        const int timeout = everyEnd && watch >= 0 ? -1 : 100;
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;
        char events[4096];
        while (watch >= 0 && ::read(watch, events, sizeof events) > 0) {
        }
    }
    if (!allEnded())
        quit = true;
    wakeAll();
    for (std::thread& t : readers)
        t.join();
    // The pages of shares after a failed one are not the document's.
    for (const Share& s : shares)
        if (s.cut)
            for (int n = s.first; n <= s.last; ++n) {
                ::unlink(PageName(folder, n, ".txt").c_str());
                ::unlink(PageName(folder, n, ".pdf").c_str());
            }
    for (Share& s : shares)
        if (!s.ended) {
            // Stopped, or a page we could not write: the rest has no use either.
            ::kill(s.pid, SIGTERM);
            ::waitpid(s.pid, &s.status, 0);
            s.ended = true;
        }
    // A run cut short leaves the pages after the last whole one; they are not text.
    for (const Share& s : shares) {
        for (int n = s.kept; Within(s, n); ++n) {
            const std::string pdf = PageName(folder, n, ".pdf");
            if (!Exists(pdf) && s.last == 0)
                break;
            ::unlink(pdf.c_str());
        }
        if (!s.program.empty()) {
            ::unlink(s.program.c_str());
            ::unlink(s.output.c_str());
        }
    }
    // A shared run stopped mid-way has texts past a gap, where clearing the folder stops looking.
    if (stoppedBy != 0 && shares.size() > 1) {
        int gap = 1;
        while (Exists(PageName(folder, gap, ".txt")))
            ++gap;
        for (int n = gap + 1; n <= shares.back().last; ++n)
            ::unlink(PageName(folder, n, ".txt").c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    // The first share that failed is the run's status, as its failure ended the pages.
    for (const Share& s : shares) {
        if (WIFSIGNALED(s.status))
            return 128 + WTERMSIG(s.status);
        if (!WIFEXITED(s.status) || WEXITSTATUS(s.status) != 0)
            return WIFEXITED(s.status) ? WEXITSTATUS(s.status) : 1;
    }
    return 0;
}
