// Starting a program the way every run of ours is started. Needs no Qt: the launcher uses it
// before any of Qt is loaded.
#pragma once

#include <sys/types.h>

namespace kelvaro {

// Runs argv[0] with argv and envp (NULL-terminated): standard input from /dev/null, standard
// output and error appended to outputFile (to /dev/null when it is null or cannot be made), in a
// process group and a session of its own, the session at the lowest scheduling weight when
// niceness is above 0; killed when this thread ends. Returns its pid once it has been exec'ed; -1
// with errno's value in *error when it could not be started or exec failed (the child then
// reaped). Waiting for the exec is also what gets the child going at once: forked onto this
// processor, a child left runnable beside a busy parent waited milliseconds to be moved.
// The child gets no new privileges, then enters ruleset (MakeRuleset's; closed here) when it is
// one; should that fail, the run goes on without it and *sandboxFault gets errno's value.
// Standard input is `input` instead when that is an open descriptor (it stays the caller's).
pid_t Spawn(char* const* argv, char* const* envp, const char* outputFile, int niceness, int* error,
            int ruleset = -1, int* sandboxFault = nullptr, int input = -1);

} // namespace kelvaro
