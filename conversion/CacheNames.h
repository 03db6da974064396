// Files of a document's cache folder that the run itself makes. Needs no Qt: the launcher starts
// runs too.
#pragma once

namespace kelvaro {

inline const char* const kInfoFileName = "PBMINFO.TXT";
// What the interpreter printed during the last run of the document.
inline const char* const kOutputFileName = "gs-output.txt";
// Where a shared run's last interpreter draws the pages it runs again unseen.
inline const char* const kReplayFileName = "replay.pbm";

} // namespace kelvaro
