// A field of this process's /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
#pragma once

#include <QByteArray>
#include <QFile>

inline long StatusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}
