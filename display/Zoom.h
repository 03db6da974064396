// Zoom steps over the resolution list and the resolution that fits the page to a width.
#pragma once

#include <QList>

#include <utility>

namespace kelvaro {

inline constexpr int kHomeDpi = 90;
inline constexpr int kMinDpi = 10;
inline constexpr int kMaxDpi = 600;

// The smallest resolution of the list above dpi; dpi itself at the end of the list.
int NextResolution(const QList<int>& list, int dpi);
// The largest resolution of the list below dpi; dpi itself at the start of the list.
int PreviousResolution(const QList<int>& list, int dpi);

// The largest whole resolution (kMinDpi to kMaxDpi) at which a page whose file is
// pageFileWidth pixels wide at dpi (rendered at twice dpi, shown reduced by half) is no wider
// than areaWidth on screen. dpi itself when there is no page.
int FitWidthResolution(qint64 pageFileWidth, int dpi, int areaWidth);

// The size in pixels of the page file that a page of width x height pixels at dpi gets at
// newDpi, rounded as the interpreter rounds a page's size.
std::pair<qint64, qint64> PageFileSizeAt(qint64 width, qint64 height, int dpi, int newDpi);

// A view `into` pixels into a page `extent` pixels long, as a fraction of the page; and back:
// the same place on the page at another size (resolution) of it.
double FractionInto(int into, int extent);
int PixelsInto(double fraction, int extent);

} // namespace kelvaro
