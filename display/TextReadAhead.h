// Reading the text run's page files on a thread of its own as they appear, and making them
// ready to search there, so that the window only takes them: a 400-page manual's text files
// are some 46 MB to parse, and a search waiting on the last pages would wait for that too.
#pragma once

#include "display/TextSearch.h"

#include <QString>

#include <atomic>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace kelvaro {

// A page's text file larger than this is read only this far; the reader stops at the cut.
inline constexpr qint64 kMaxTextFile = 64 << 20;

// The text file at path, read as ReadPageText reads it (at most kMaxTextFile bytes of it).
TextReadResult ReadTextFile(const QString& path, double unitsPerPoint);

class TextReadAhead {
public:
    // Pages' files are fileOf(1), fileOf(2), ..., all in folder. woken is called on the reading
    // thread each time it has read pages.
    TextReadAhead(const QString& folder, std::function<QString(int)> fileOf, double unitsPerPoint, bool keepBoxes,
                  std::function<void()> woken);
    // Stops the reading and waits for it: no file is opened after this.
    ~TextReadAhead();
    TextReadAhead(const TextReadAhead&) = delete;
    TextReadAhead& operator=(const TextReadAhead&) = delete;

    // Page n as read, once; empty when it has not been read (yet). Only a file that reads as
    // one whole page is taken; a damaged one is left to the window.
    std::optional<IndexedPage> take(int page);
    // The window has pages 1..page, read by itself or taken: they are not read (again).
    void haveThrough(int page);
    // Whether page n's file was read here and found damaged (cut short, or not one page): left
    // to the window, which knows whether more of it is to come. Other pages that are there are
    // read here soon after they appear, and woken tells of them.
    bool leftToWindow(int page);

private:
    void run();
    // Reads page n's file unless it was read already; false when there is none.
    bool readPage(int page);
    // The page whose file the name is, or 0.
    int pageOf(const QString& name) const;

    const QString folder_;
    const std::function<QString(int)> fileOf_;
    const double unitsPerPoint_;
    const bool keepBoxes_;
    const std::function<void()> woken_;
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::map<int, IndexedPage> ready_;
    std::set<int> seen_; // pages read, taken or not (the thread's own)
    std::set<int> damaged_;
    std::atomic<int> have_{0};
    std::thread thread_;
};

} // namespace kelvaro
