// The device pixel ratio Qt will give the window, known before any of Qt is loaded: the
// launcher renders the first page at the resolution the window will want. A guess that start-up
// checks: the window ends a run whose resolution is not its own.
//
// Needs no Qt: the launcher links none.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvaro {

// The ratio as Qt works it out on the X11 platform from the environment (NAME=value) and the X
// server's Xft.dpi resource (none: not set); nullopt where Qt would ask something we cannot (a
// Wayland session, per-screen factors, the screen's physical size).
std::optional<double> ScreenRatioFor(const std::vector<std::string>& environment, std::optional<int> xftDpi);

// The Xft.dpi resource of the X display named (as in DISPLAY); none when there is no display,
// no such resource, or it is not a whole number (Qt then takes none either).
std::optional<int> XftDpiOfDisplay(const std::string& display);

// Xft.dpi out of the text of the RESOURCE_MANAGER property, as Qt reads it.
std::optional<int> XftDpiIn(const std::string& resources);

// What an environment and its display make of it; 1 where nothing better is known.
double GuessScreenRatio(const std::vector<std::string>& environment);
// The same for this process's own environment.
double GuessScreenRatio();

} // namespace kelvaro
