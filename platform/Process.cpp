#include "platform/Process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace kelvaro {

QString ResolveProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program);
}

StartResult StartDetached(const QString& program, const QStringList& args, const QString& outputFile)
{
    StartResult r;
    const QString resolved = ResolveProgram(program);
    const QFileInfo info(resolved);
    if (program.isEmpty()) {
        r.error = QStringLiteral("no interpreter is set");
        return r;
    }
    if (resolved.isEmpty() || !info.exists()) {
        r.error = QStringLiteral("no such program");
        return r;
    }
    if (!info.isFile() || !info.isExecutable()) {
        r.error = QStringLiteral("it is not an executable program");
        return r;
    }
    QProcess p;
    p.setProgram(resolved);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    // The interpreter runs documents nobody vouches for, so it inherits nothing that widens what
    // they may touch: GS_OPTIONS can hold -dNOSAFER, which outweighs any -dSAFER we give, and gs
    // lets every document read and write its temp folder, so that becomes the folder of the
    // run's own output (the document's cache folder) in place of /tmp.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GS_OPTIONS"));
    if (!outputFile.isEmpty()) {
        const QString scratch = QFileInfo(outputFile).absolutePath();
        for (const char* name : {"TMPDIR", "TEMP", "TMP"})
            env.insert(QString::fromLatin1(name), scratch);
    }
    p.setProcessEnvironment(env);
    QString output = QProcess::nullDevice();
    if (!outputFile.isEmpty()) {
        // Both streams append to one emptied file, so neither overwrites the other.
        QFile f(outputFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            output = outputFile;
    }
    p.setStandardOutputFile(output, QIODevice::Append);
    p.setStandardErrorFile(output, QIODevice::Append);
    r.started = p.startDetached(&r.pid);
    if (!r.started)
        r.error = p.errorString();
    return r;
}

bool AnyProcessRunsFrom(const QString& program)
{
    const QString resolved = ResolveProgram(program);
    if (resolved.isEmpty())
        return false;
    struct stat target {};
    if (::stat(QFile::encodeName(resolved).constData(), &target) != 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        char link[300]; // room for any directory name
        std::snprintf(link, sizeof link, "/proc/%s/exe", e->d_name);
        struct stat st {};
        if (::stat(link, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace kelvaro
