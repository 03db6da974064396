// What start-up takes when the settings say nothing. Needs no Qt: the launcher reads them too.
#pragma once

namespace kelvaro {

inline const char* const kDefaultInterpreter = "/usr/bin/gs";
// The resolution start-up takes when the settings name none: the design's selected item.
inline constexpr int kStartDpi = 90;
// How many documents' places are kept.
inline constexpr int kPlacesKept = 100;

} // namespace kelvaro
