// The text program's setting for its memory (TextRunMain.cpp says why). glibc reads it only as a
// program starts: the window starts the program with it, and the program started otherwise
// starts itself again with it. The mark keeps what GLIBC_TUNABLES held before, for the
// interpreters, which get the environment as it was.
#pragma once

#include <string>

namespace kelvaro {

inline constexpr const char* kTunedMark = "KELVARO_TEXT_TUNABLES";
inline constexpr const char* kTunable = "glibc.malloc.tcache_count=1000";

// The mark's value for an environment whose GLIBC_TUNABLES is `before` (null: unset): "-" for
// none, else "+" and what there was.
inline std::string TunedMark(const char* before)
{
    return before ? std::string("+") + before : std::string("-");
}

// GLIBC_TUNABLES with the setting added to `before`'s.
inline std::string TunedValue(const char* before)
{
    return before && *before ? std::string(before) + ":" + kTunable : std::string(kTunable);
}

} // namespace kelvaro
