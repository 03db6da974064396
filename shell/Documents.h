// The window's state for the kinds of document, reload, turning and zoom (shell/Documents.cpp).
#pragma once

#include "display/PageLoader.h"
#include "shell/Places.h"

#include <optional>

#include <QString>

namespace kelvaro {

class DocumentWatch;

struct DocumentExtras {
    DocumentWatch* watch = nullptr; // the document on show, for rewrites; owned by the window
    WorkBitmap turned;              // the decoded page turned, when it is turned
    int docTurns = 0;               // quarter turns the document's comments ask for
    int userTurns = 0;              // quarter turns the user added with the turn keys
    bool pageShown = false;         // Work holds a page
    QString pendingUnpacked;        // a gzip'd document unpacked, waiting for its folder
    int reloadPage = 0;             // after a reload or a resolution change, the page to put
                                    // back once the new run has it; 0 when none
    bool announceReload = false;    // say "Reloaded" when the run ends well
    int shownDpi = 0;               // its resolution, when it is a page of the document's run
    double shownRatio = 1;          // the device pixel ratio it is drawn for
    double shownScale = 1;          // its pixels for one at the resolution the user chose
    bool loosePage = false;         // the page on show is a page file opened over the document
    // Where documents were left (shell/Resume.cpp).
    bool rememberPlaces = true;     // RememberPlaces: off, nothing is read or written
    std::optional<int> usualDpi;    // while a document shows at the resolution it was left at:
                                    // the one the others open at
    std::optional<Place> comingBack; // the place being come back to, while the page is awaited
    bool changedSince = false;      // its file differs from when it was left
    int backAt = 0;                 // the page "Back at page" was said of; 0: none
    QString backSaid;               // and what was said, again at the end of the run
};

} // namespace kelvaro
