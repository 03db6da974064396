// Where the view goes when the user reads on (Space) or back (Shift+Space, BackSpace): a screen at
// a time down the page, then into the next page from its head; back up, then into the page before
// at its foot. Along the page's height alone.
#pragma once

namespace kelvaro {

struct ReadStep {
    enum Kind {
        Scroll,       // the same page, its top `start` pixels above the view's top
        NextPage,     // the next page, from its head (start 0)
        PreviousPage, // the page before, at its foot (FootStart of its height)
    };
    Kind kind = Scroll;
    int start = 0; // for Scroll
};

// start: how far the page's top is above the view's top (negative: below it, as a drag can
// leave it); page: the page's height as shown; view: the view's height; line: a line of text,
// which stays on screen as the overlap. A page that fits the view, or a view at the page's foot
// (head), turns the page.
ReadStep ReadOn(int start, int page, int view, int line);
ReadStep ReadBack(int start, int page, int view, int line);

// The start that shows a page of that height at its foot, its bottom at the view's bottom; a page
// that fits the view shows from its head.
int FootStart(int page, int view);

// A line of text on a page shown at dpi: 14 points, a 12-point line with its leading.
int LineHeight(int dpi);

} // namespace kelvaro
