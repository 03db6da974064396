// Where a page number typed after Ctrl+G takes the window, and what the status bar says of it.
#pragma once

#include <QString>

#include <functional>

namespace kelvaro {

struct GoToAnswer {
    enum Kind {
        Show,     // the page can be shown now
        Wait,     // the run has not written it yet: shown once it has
        NoPage,   // the finished document has no such page
        NotAPage, // what was typed is no page number
    };
    Kind kind = NotAPage;
    int page = 0;
    QString status; // for the status bar; empty for Show
};

// typed: what the user typed; ready(n): whether page n can be shown now; converting: the run
// still goes on; pageCount: the pages of the finished run; name: the document's file name.
GoToAnswer JudgeGoTo(const QString& typed, const std::function<bool(int)>& ready, bool converting, int pageCount,
                     const QString& name);

// What was typed names neither a page number nor a label of a labelled document's pages.
QString NotALabelText(const QString& typed, bool converting, int pageCount);

// Once a waited-for page is not there and the run has ended.
QString NoSuchPageText(int page, int pageCount, const QString& name);

} // namespace kelvaro
