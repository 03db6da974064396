// The window's half of the program: everything from the application object on. It is built as
// a library of its own so that the launcher, which needs only the core library, can start the
// interpreter before the window system's libraries are loaded at all.
#pragma once

#include "shell/EarlyStart.h"

namespace kelvaro {

// Answers help and version, else builds the window, adopts the early run and runs the event
// loop; gives the exit status.
int RunWindow(int argc, char** argv, EarlyStart early);

// The launcher's way in, found by name in the loaded library. early may be null.
inline constexpr const char* kWindowEntry = "kelvaro_run_window";
using WindowEntry = int (*)(int argc, char** argv, EarlyStart* early);

} // namespace kelvaro

extern "C" int kelvaro_run_window(int argc, char** argv, kelvaro::EarlyStart* early);
