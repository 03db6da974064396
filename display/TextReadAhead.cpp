/*
 * Parses page text files on a thread of its own and hands them to the window through ready_, a map
 * behind mutex_. The thread sweeps the folder once, then sleeps in poll() on two descriptors: an
 * inotify watch that names new files, and an eventfd the destructor writes to. A page that reads
 * whole is indexed, stored and announced through woken_; one that does not is noted in damaged_.
 * In the other direction haveThrough() moves the mark up to which the thread skips pages.
 */
#include "display/TextReadAhead.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kelvaro {

TextReadResult ReadTextFile(const QString& path, double unitsPerPoint)
{
    QFile f(path);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly))
        bytes = f.read(kMaxTextFile);
    return ReadPageText({bytes.constData(), std::size_t(bytes.size())}, unitsPerPoint);
}

TextReadAhead::TextReadAhead(const QString& folder, std::function<QString(int)> fileOf, double unitsPerPoint,
                             bool keepBoxes, std::function<void()> woken)
    : folder_(folder), fileOf_(std::move(fileOf)), unitsPerPoint_(unitsPerPoint), keepBoxes_(keepBoxes),
      woken_(std::move(woken))
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without a way to stop it, no thread: the window reads every file itself, as before.
    if (wakeFd_ >= 0)
        thread_ = std::thread([this] { run(); });
}

TextReadAhead::~TextReadAhead()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        // The join comes before the close, because run() polls wakeFd_ until it ends.
        thread_.join();
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

std::optional<IndexedPage> TextReadAhead::take(int page)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = ready_.find(page);
    if (it == ready_.end())
        return std::nullopt;
    std::optional<IndexedPage> out(std::move(it->second));
    ready_.erase(it);
    return out;
}

void TextReadAhead::haveThrough(int page)
{
    have_ = page;
    const std::lock_guard<std::mutex> lock(mutex_);
    // upper_bound takes in page itself: for 5, pages 1 to 5 go and 6 stays.
    ready_.erase(ready_.begin(), ready_.upper_bound(page));
    damaged_.erase(damaged_.begin(), damaged_.upper_bound(page));
}

int TextReadAhead::pageOf(const QString& name) const
{
    int n = 0;
    for (const QChar c : name) {
        if (!c.isDigit() || n > 1'000'000)
            break;
        n = n * 10 + c.digitValue();
    }
    // The leading digits only suggest a page; it counts when fileOf_ gives this very name for it.
    // A name starting with "12" is checked against fileOf_(12), and a name without digits in front
    // gives 0.
    return n > 0 && fileOf_(n).endsWith(QLatin1Char('/') + name) ? n : 0;
}

bool TextReadAhead::readPage(int page)
{
    if (seen_.count(page) || page <= have_)
        return false;
    const QString path = fileOf_(page);
    if (!QFile::exists(path))
        return false;
    // Reading, parsing and indexing run without the lock, so take() does not wait for them.
    TextReadResult r = ReadTextFile(path, unitsPerPoint_);
    const bool whole = r.problem.empty() && r.pages.size() == 1;
    // A damaged file is left to the window, which knows whether more of it is to come.
    if (!whole) {
        const std::lock_guard<std::mutex> lock(mutex_);
        damaged_.insert(page);
        return false;
    }
    // A damaged page does not get here, so a later event for its file reads it afresh.
    seen_.insert(page);
    IndexedPage p = IndexPage(std::move(r.pages.front()), keepBoxes_);
    const std::lock_guard<std::mutex> lock(mutex_);
    damaged_.erase(page);
    ready_[page] = std::move(p);
    return true;
}

bool TextReadAhead::leftToWindow(int page)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return damaged_.count(page) > 0;
}

void TextReadAhead::run()
{
    // Each text file appears whole, renamed into place: the watch names it as it comes.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0 && ::inotify_add_watch(watch, QFile::encodeName(folder_).constData(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(watch);
        watch = -1;
    }
    auto sweep = [this] {
        bool any = false;
        for (const QString& name : QDir(folder_).entryList(QDir::Files))
            if (const int n = pageOf(name))
                any = readPage(n) || any;
        return any;
    };
    // The watch is set before this first sweep, so a file arriving in between is not missed; if
    // both see it, seen_ turns the second reading away.
    bool any = sweep();
    for (;;) {
        if (any && woken_)
            woken_();
        any = false;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch, POLLIN, 0}};
        // Without a watch, look again every tenth of a second.
        const int got = ::poll(fds, watch >= 0 ? 2 : 1, watch >= 0 ? -1 : 100);
        if (got < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        if (watch < 0) {
            any = sweep();
            continue;
        }
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events differ in length: e->len counts the name and its padding.
                at += ssize_t(sizeof(inotify_event) + e->len);
                // The kernel dropped events here, so their names are lost and the folder is listed
                // again.
                if (e->mask & IN_Q_OVERFLOW)
                    any = sweep() || any;
                else if (e->len > 0)
                    if (const int page = pageOf(QFile::decodeName(e->name)); page && readPage(page) && woken_)
                        woken_(); // at once: the window may be waiting for just this page
            }
        }
    }
    if (watch >= 0)
        ::close(watch);
}

} // namespace kelvaro
