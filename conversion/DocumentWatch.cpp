#include "conversion/DocumentWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <sys/stat.h>

namespace kelvaro {

DocumentWatch::DocumentWatch(QObject* parent, int settleMs) : QObject(parent)
{
    fsw_ = new QFileSystemWatcher(this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(settleMs);
    connect(fsw_, &QFileSystemWatcher::fileChanged, this, &DocumentWatch::heard);
    connect(fsw_, &QFileSystemWatcher::directoryChanged, this, &DocumentWatch::heard);
    connect(settle_, &QTimer::timeout, this, &DocumentWatch::settled);
}

DocumentWatch::Signature DocumentWatch::read() const
{
    Signature s;
    struct stat st {};
    if (path_.isEmpty() || ::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.size = st.st_size;
    s.inode = qint64(st.st_ino);
    s.device = qint64(st.st_dev);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

void DocumentWatch::watch(const QString& path)
{
    stop();
    path_ = QFileInfo(path).absoluteFilePath();
    // The folder hears a finished file renamed over the document; the file hears writes into it.
    const QString dir = QFileInfo(path_).absolutePath();
    if (!dir.isEmpty())
        fsw_->addPath(dir);
    seen_ = reported_ = read();
    arm(seen_);
}

void DocumentWatch::stop()
{
    settle_->stop();
    const QStringList paths = fsw_->files() + fsw_->directories();
    if (!paths.isEmpty())
        fsw_->removePaths(paths);
    path_.clear();
    seen_ = reported_ = Signature{};
    armedInode_ = -1;
}

// The file watch follows an inode: after a rename over the document it must be made anew.
void DocumentWatch::arm(const Signature& now)
{
    if (now.exists && now.inode == armedInode_ && fsw_->files().contains(path_))
        return;
    if (fsw_->files().contains(path_))
        fsw_->removePath(path_);
    armedInode_ = -1;
    if (now.exists && fsw_->addPath(path_))
        armedInode_ = now.inode;
}

void DocumentWatch::heard()
{
    if (path_.isEmpty())
        return;
    const Signature now = read();
    arm(now);
    if (now == seen_)
        return; // another file of the folder
    seen_ = now;
    settle_->start(); // a burst of writes restarts the wait each time
}

void DocumentWatch::settled()
{
    const Signature now = read();
    if (!(now == seen_)) {
        // Changed with nothing heard (an event lost, or one still queued): wait on.
        seen_ = now;
        arm(now);
        settle_->start();
        return;
    }
    if (now == reported_)
        return; // written back as it was, or gone and back unchanged
    reported_ = now;
    if (now.exists)
        emit changed();
    else
        emit deleted();
}

} // namespace kelvaro
