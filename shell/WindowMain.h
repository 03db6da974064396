// The window's half of the program: everything after the launcher. It is built as a library of
// its own so that the launcher, which needs none of Qt, can start the interpreter before Qt's
// libraries are loaded at all.
#pragma once

#include "shell/EarlyStart.h"
#include "shell/QuickStart.h"

namespace kelvaro {

// Answers help and version, else builds the window, adopts the early run and runs the event
// loop; gives the exit status.
int RunWindow(int argc, char** argv, EarlyStart early);

} // namespace kelvaro

// The launcher's way in (kWindowEntry): reads the command line and the settings, adopts or ends
// the launcher's run, starts one of its own where that helps, then runs the window.
extern "C" int kelvaro_run_window(int argc, char** argv, kelvaro::QuickStart* quick);
