#include "display/ReadOn.h"

#include <algorithm>

namespace kelvaro {

namespace {
// A screen less the line kept; at least a pixel, so a view lower than a line still moves.
int Step(int view, int line)
{
    return std::max(1, view - std::max(0, line));
}
} // namespace

int FootStart(int page, int view)
{
    return std::max(0, page - view);
}

ReadStep ReadOn(int start, int page, int view, int line)
{
    const int foot = FootStart(page, view);
    if (start >= foot || foot == 0)
        return {ReadStep::NextPage, 0};
    // From where the view's foot was, less the line: a page dragged down has no rows passed over.
    return {ReadStep::Scroll, std::min(start + Step(view, line), foot)};
}

ReadStep ReadBack(int start, int page, int view, int line)
{
    if (start <= 0 || FootStart(page, view) == 0)
        return {ReadStep::PreviousPage, 0};
    return {ReadStep::Scroll, std::max(start - Step(view, line), 0)};
}

int LineHeight(int dpi)
{
    return std::max(1, (dpi * 14 + 36) / 72);
}

} // namespace kelvaro
