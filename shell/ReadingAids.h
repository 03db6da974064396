// The window's state for reading comfort: the dark page, the document's page labels and the
// strip of thumbnails (shell/ReadingAids.cpp).
#pragma once

#include <QStringList>

#include <optional>

class QLabel;

namespace kelvaro {

class ThumbStrip;

struct ReadingExtras {
    bool dark = false;                 // the page on show has its greys reversed
    ThumbStrip* strip = nullptr;       // made when first shown; owned by the window
    bool stripShown = false;
    QLabel* pageLabel = nullptr;       // "page iii" in the status bar, once it is made
    std::optional<QStringList> labels; // of the run's document, read at first need
    bool listFitted = false;           // the page list's drop-down widened for this run's labels
};

} // namespace kelvaro
