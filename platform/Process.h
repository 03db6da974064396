// Starting the interpreter and telling when no process runs from its file any more.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvaro {

// A name without "/" is looked up along PATH; a path is taken as it is. Empty when not found.
QString ResolveProgram(const QString& program);

struct StartResult {
    bool started = false;
    qint64 pid = 0;
    QString error; // why it did not start, in words for the status bar
};

// Starts program detached with args as separate items. Its output and errors go to outputFile
// (made empty first), or nowhere when that is empty.
StartResult StartDetached(const QString& program, const QStringList& args, const QString& outputFile = {});

// True while some process that we can see runs from the file (same device and inode as
// the target of /proc/<pid>/exe). A missing file has no process running from it.
bool AnyProcessRunsFrom(const QString& program);

} // namespace kelvaro
