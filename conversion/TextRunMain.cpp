// kelvaro-text FOLDER PROGRAM ARG...: runs the interpreter (PROGRAM ARG...), which writes one
// PDF a page into FOLDER (001.pdf, 002.pdf, ...), and turns each page's PDF into its text file
// (001.txt, ...) as soon as the page is whole: the next page's file there, or the interpreter
// ended.
// Each text file appears whole (written aside, then renamed); each PDF goes once read.
// The interpreter is our child in our process group: stopping the group stops both, and it
// dies with us. Exits with the interpreter's status (128 + N for a signal).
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
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

    // A stop is heard in the loop, so the scratch folder and the pages not read still go.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&stops, sig);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const int stopfd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("kelvaro-text: fork");
        return 2;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execv(argv[2], argv + 2);
        std::fprintf(stderr, "kelvaro-text: cannot run %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = int(::syscall(SYS_pidfd_open, child, 0));
#endif

    int page = 1; // the next page to read
    int kept = 1; // the first page whose PDF is still there
    int status = 0;
    bool ended = false;
    bool writable = true;
    int stoppedBy = 0;
    auto stopped = [&] {
        signalfd_siginfo info {};
        if (stoppedBy == 0 && stopfd >= 0 && ::read(stopfd, &info, sizeof info) == ssize_t(sizeof info))
            stoppedBy = int(info.ssi_signo);
        return stoppedBy != 0;
    };
    while (writable && !stopped()) {
        if (!ended) {
            const pid_t r = ::waitpid(child, &status, WNOHANG);
            ended = r == child;
        }
        // The device opens the next page's file as soon as a page is done (so a document that
        // never ends still has its pages so far read), and removes it when the document ends
        // there: what is left of it then is no page.
        while (writable && !stopped() && SizeOf(PageName(folder, page, ".pdf")) > 0 &&
               (ended || Exists(PageName(folder, page + 1, ".pdf")))) {
            writable = Convert(folder, page);
            ++page;
        }
        // A page's PDF stays until the device has gone on to the next one: it may still hold it.
        while (kept < page && (ended || Exists(PageName(folder, kept + 1, ".pdf")))) {
            ::unlink(PageName(folder, kept, ".pdf").c_str());
            ++kept;
        }
        if (ended || stoppedBy != 0)
            break;
        pollfd fds[3] = {{pidfd, POLLIN, 0}, {watch, POLLIN, 0}, {stopfd, POLLIN, 0}};
        // Without a process or folder watch (old kernels), look again every tenth of a second.
        const int timeout = pidfd >= 0 && watch >= 0 ? -1 : 100;
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR)
            break;
        char events[4096];
        while (watch >= 0 && ::read(watch, events, sizeof events) > 0) {
        }
    }
    if (!ended) {
        // Stopped, or a page we could not write: the rest has no use either.
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
    }
    // A run cut short leaves the pages after the last whole one; they are not text.
    for (int n = kept;; ++n) {
        const std::string pdf = PageName(folder, n, ".pdf");
        if (!Exists(pdf))
            break;
        ::unlink(pdf.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
