// The interpreter started before any of Qt is loaded, for the usual start: one PostScript
// document named on the command line. Qt's libraries alone take longer to load than the
// interpreter needs to get going, so the launcher reads what start-up would choose from the
// settings file itself and starts the run at once. It is a guess that start-up checks: the
// window's half adopts the run only where its own choices (resolution, interpreter, folder, the
// whole argument list) come out the same, and ends it otherwise.
//
// Needs no Qt: the launcher links none.
#pragma once

#include "conversion/PageSplit.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvaro {

struct QuickStart {
    pid_t pid = -1;                // the interpreter, leader of a session of its own; -1: none
    int folderFd = -1;             // the folder, opened and locked as a claim on it
    std::string folder;            // ends with "/"
    std::vector<std::string> argv; // as run, the program first
    std::string outputFile;        // the interpreter's words
    int dpi = 0;
    // A document shared among interpreters: pid and argv are the first share's, and the window
    // starts the others; one share when not shared.
    SplitPlan plan;
    // Started as a share whose program turned out to be the whole document: one interpreter.
    bool wholeProgram = false;
};

// What the guess is made from, passed in so it can be tried without a process of its own.
struct QuickInputs {
    std::vector<std::string> args; // the command line after the program's name
    std::string exeDir;            // the launcher's folder, ending with "/"
    std::string configHome;        // $XDG_CONFIG_HOME, or $HOME/.config
    std::string cacheHome;         // $XDG_CACHE_HOME, or $HOME/.cache
    std::vector<std::string> environment; // NAME=value, what the interpreter inherits
};

QuickInputs QuickInputsOf(int argc, char** argv, char** environ);

// Starts the run where the command line and the settings file say plainly what start-up would
// run; else starts nothing (pid -1). Leaves nothing behind when it starts nothing.
QuickStart StartQuick(const QuickInputs& in);

// Whether the launcher's interpreter is going; when it is not, what it left is cleared.
bool QuickRunStarted(QuickStart& quick);

// Ends the run, removes what it wrote, lets the folder go and removes it when empty.
void EndQuick(QuickStart& quick);

// The launcher's way into the window's library, found by name. quick may be null.
inline constexpr const char* kWindowEntry = "kelvaro_run_window";
using WindowEntry = int (*)(int argc, char** argv, QuickStart* quick);

} // namespace kelvaro
