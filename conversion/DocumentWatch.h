// Watching the document on show: a rewrite, in place or by renaming a finished file over it,
// is reported once the file has stayed the same for a settle time.
#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace kelvaro {

class DocumentWatch : public QObject {
    Q_OBJECT
public:
    // A rewrite is taken as finished once the file has not changed for this long.
    static constexpr int kDefaultSettleMs = 500;

    explicit DocumentWatch(QObject* parent = nullptr, int settleMs = kDefaultSettleMs);

    // Watches path from now on, as the file is at this moment; forgets any earlier one.
    void watch(const QString& path);
    void stop();
    QString path() const { return path_; }

private:
    struct Signature {
        bool exists = false;
        qint64 size = 0, inode = 0, device = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Signature&) const = default;
    };
    Signature read() const;
    void heard();
    void settled();
    void arm(const Signature& now);

signals:
    // The file was written (or put in place anew) and has settled since.
    void changed();
    // The file is gone and has stayed gone for the settle time.
    void deleted();

private:
    QFileSystemWatcher* fsw_ = nullptr;
    QTimer* settle_ = nullptr;
    QString path_;
    Signature seen_;     // as last looked at
    Signature reported_; // as when watching began or last reported
    qint64 armedInode_ = -1;
};

} // namespace kelvaro
