// Files we write ourselves, whole or not at all, and what the disk has room for.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kelvaro {

// The bytes go to a temporary beside the target, which replaces the target only once every
// write, the sync to the device and the close have succeeded. On any failure the old file
// stays as it was and the temporary is removed. QSaveFile is not used: Qt 6.4's commit()
// reports success when its last flush fails with ENOSPC, leaving an empty file in place.
//
//     AtomicFile f(path);
//     if (!f.open() || !f.write(a) || !f.write(b) || !f.commit())
//         report(f.errorString());
class AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // A file not committed is discarded.
    ~AtomicFile();

    // Makes the temporary; a present target's permissions carry over to it.
    bool open();
    bool write(QByteArrayView bytes);
    // Brings what was written so far to the device.
    bool sync();
    // Syncs, closes and renames over the target. Once anything failed, it fails too.
    bool commit();
    // Drops the temporary; the target is untouched.
    void discard();

    const QString& path() const { return path_; }
    // The system's words for the first failure ("No space left on device"); empty while none.
    const QString& errorString() const { return error_; }

private:
    bool fail(int err);

    QString path_;
    QByteArray temp_;
    int fd_ = -1;
    QString error_;
};

// Writes path whole or not at all; on failure false, with the system's words in *error.
bool WriteFileAtomically(const QString& path, QByteArrayView bytes, QString* error);

// Bytes that this process may still write on the filesystem holding path (root may use the
// reserve too); -1 when it cannot be told.
qint64 FreeBytes(const QString& path);

// Why `bytes` bytes cannot be written beside path now, in the system's words, found by writing
// that much to a temporary in path's folder and throwing it away; empty when that worked.
QString WriteProblem(const QString& path, qint64 bytes);

} // namespace kelvaro
