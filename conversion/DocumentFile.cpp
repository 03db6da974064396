#include "conversion/DocumentFile.h"

#include "platform/AtomicFile.h"
#include "platform/ErrorReport.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kelvaro {

namespace {
QString SizeText(qint64 bytes)
{
    constexpr qint64 kMB = 1024 * 1024;
    if (bytes % kMB == 0)
        return QStringLiteral("%1 MB").arg(bytes / kMB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// A file opened for reading without waiting, and only when it is a regular file: a named pipe
// with a document's name would otherwise hold the window until something wrote to it.
class InputFile {
public:
    explicit InputFile(const QString& path) : path_(path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            why_ = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            why_ = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file");
            ::close(fd_);
            fd_ = -1;
            return;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~InputFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const QString& why() const { return why_; }
    qint64 size() const
    {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? qint64(st.st_size) : 0;
    }
    // Bytes read, 0 at the end; throws Error naming the file when the read fails.
    std::size_t read(unsigned char* dst, std::size_t n)
    {
        for (;;) {
            const ssize_t got = ::read(fd_, dst, n);
            if (got >= 0)
                return std::size_t(got);
            if (errno != EINTR)
                throw Error(QStringLiteral("Cannot read %1: %2.")
                                .arg(Quoted(path_), QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    void seek(qint64 offset) { ::lseek(fd_, off_t(offset), SEEK_SET); }

private:
    QString path_;
    QString why_;
    int fd_ = -1;
};

struct InflateEnd {
    void operator()(z_stream* zs) const { inflateEnd(zs); }
};
} // namespace

void GunzipFile(const QString& source, const QString& target, qint64 limitBytes)
{
    InputFile in(source);
    if (!in.isOpen())
        throw Error(QStringLiteral("Cannot open %1: %2.").arg(Quoted(source), in.why()));
    // Written beside the target under another name and put in its place only when whole, with
    // every write and the sync checked (a full disk must not leave a short document).
    AtomicFile out(target);
    if (!out.open())
        throw Error(QStringLiteral("Cannot unpack %1 into %2: %3.").arg(Quoted(source), Quoted(target), out.errorString()));

    z_stream zs {};
    // 16 + window bits: a gzip header and trailer, nothing else.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        throw Error(QStringLiteral("Cannot unpack %1: out of memory.").arg(Quoted(source)));
    std::unique_ptr<z_stream, InflateEnd> guard(&zs);

    constexpr std::size_t kChunk = 64 * 1024;
    auto inBuf = std::make_unique<unsigned char[]>(kChunk);
    auto outBuf = std::make_unique<unsigned char[]>(kChunk);
    const QString notGzip = QStringLiteral("%1 is not gzip data.").arg(Quoted(source));
    const QString cutShort = QStringLiteral("The gzip file %1 is cut short.").arg(Quoted(source));
    bool eof = false;
    int members = 0;          // whole members unpacked so far
    int headerSeen = 0;       // bytes of the current member's magic looked at (0 to 2)
    unsigned char magic[2] = {};
    qint64 written = 0;
    for (;;) {
        if (zs.avail_in == 0 && !eof) {
            const std::size_t got = in.read(inBuf.get(), kChunk);
            eof = got == 0;
            zs.next_in = inBuf.get();
            zs.avail_in = uInt(got);
        }
        if (zs.avail_in == 0 && eof) {
            // Fewer than two bytes after a member cannot start another one.
            if (members > 0 && headerSeen < 2)
                break;
            throw Error(members == 0 && headerSeen < 2 ? notGzip : cutShort);
        }
        // A member's header is taken whole before any output, so these bytes are still unread.
        for (uInt i = 0; headerSeen < 2 && i < zs.avail_in; ++i)
            magic[headerSeen++] = zs.next_in[i];
        if ((headerSeen >= 1 && magic[0] != 0x1f) || (headerSeen >= 2 && magic[1] != 0x8b)) {
            if (members > 0)
                break; // trailing bytes that are no member, as gzip passes them over
            throw Error(notGzip);
        }
        zs.next_out = outBuf.get();
        zs.avail_out = uInt(kChunk);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const qint64 produced = qint64(kChunk - zs.avail_out);
        written += produced;
        if (written > limitBytes)
            throw Error(QStringLiteral("%1 unpacks to more than %2, the most a gzip'd document may take "
                                       "(the setting UnpackLimitMB).")
                            .arg(Quoted(source), SizeText(limitBytes)));
        if (produced > 0 && !out.write(QByteArrayView(reinterpret_cast<const char*>(outBuf.get()), produced)))
            throw Error(QStringLiteral("Cannot unpack %1 into %2: %3.").arg(Quoted(source), Quoted(target), out.errorString()));
        if (ret == Z_STREAM_END) {
            ++members;
            headerSeen = 0;
            inflateReset(&zs);
            continue;
        }
        if (ret == Z_OK || ret == Z_BUF_ERROR)
            continue;
        if (ret == Z_MEM_ERROR)
            throw Error(QStringLiteral("Cannot unpack %1: out of memory.").arg(Quoted(source)));
        throw Error(QStringLiteral("The gzip file %1 is corrupt: %2.")
                        .arg(Quoted(source), zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("bad data")));
    }
    if (!out.commit())
        throw Error(QStringLiteral("Cannot unpack %1 into %2: %3.").arg(Quoted(source), Quoted(target), out.errorString()));
}

bool LooksLikePdf(const QByteArray& head)
{
    // Readers accept the header anywhere in the first 1024 bytes.
    return head.left(1024).contains("%PDF-");
}

void CheckPdf(const QString& path)
{
    InputFile in(path);
    if (!in.isOpen())
        throw Error(QStringLiteral("Cannot open %1: %2.").arg(Quoted(path), in.why()));
    QByteArray head(1024, '\0');
    std::size_t have = 0;
    while (have < std::size_t(head.size())) {
        const std::size_t got = in.read(reinterpret_cast<unsigned char*>(head.data()) + have, head.size() - have);
        if (got == 0)
            break;
        have += got;
    }
    head.truncate(qsizetype(have));
    if (!LooksLikePdf(head))
        throw Error(QStringLiteral("%1 is not a PDF document: it has no \u201c%PDF-\u201d header.").arg(Quoted(path)));
}

namespace {
// The value of a "%%Orientation:" line, trimmed; null when the line is another one.
QByteArray OrientationValue(const QByteArray& line)
{
    static const QByteArray key = "%%Orientation:";
    if (!line.startsWith(key))
        return {};
    const QByteArray v = line.mid(key.size()).trimmed();
    return v.isNull() ? QByteArray("") : v;
}

// dvips's "@landscape" sets its page matrix to [0 -1 1 0], a clockwise turn, unless its header
// was told "landplus90 true" (by a paper size special), which turns the other way.
bool TurnedClockwiseByDvips(const QByteArray& head)
{
    static const QRegularExpression creator(QStringLiteral("^%%Creator:\\s*dvips"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression plus90(QStringLiteral("/landplus90\\s+true"));
    const QString text = QString::fromLatin1(head);
    return creator.match(text).hasMatch() && head.contains("@landscape") && !plus90.match(text).hasMatch();
}

QList<QByteArray> Lines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (QByteArray& l : QByteArray(text).replace('\r', '\n').split('\n'))
        lines.append(l);
    return lines;
}
} // namespace

Orientation OrientationFromComments(const QByteArray& head, const QByteArray& tail)
{
    QByteArray value;
    for (const QByteArray& line : Lines(head)) {
        // The header ends at "%%EndComments" or at the first line that is no comment; what
        // follows may hold other documents' comments (an embedded figure's).
        if (line.startsWith("%%EndComments") || (!line.isEmpty() && !line.startsWith('%')))
            break;
        value = OrientationValue(line);
        if (!value.isNull())
            break;
    }
    if (value == "(atend)") {
        value.clear();
        // The trailer's value is the last one in the file.
        const QList<QByteArray> lines = Lines(tail);
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            value = OrientationValue(*it);
            if (!value.isNull())
                break;
        }
    }
    if (value != "Landscape")
        return Orientation::Portrait;
    return TurnedClockwiseByDvips(head) ? Orientation::Seascape : Orientation::Landscape;
}

Orientation DocumentOrientation(const QString& path)
{
    constexpr qint64 kLook = 64 * 1024;
    InputFile in(path);
    if (!in.isOpen())
        return Orientation::Portrait;
    auto readUpTo = [&in](qint64 n) {
        QByteArray bytes(n, '\0');
        std::size_t have = 0;
        try {
            while (have < std::size_t(n)) {
                const std::size_t got = in.read(reinterpret_cast<unsigned char*>(bytes.data()) + have, n - have);
                if (got == 0)
                    break;
                have += got;
            }
        } catch (const Error&) {
        }
        bytes.truncate(qsizetype(have));
        return bytes;
    };
    const QByteArray head = readUpTo(kLook);
    const qint64 size = in.size();
    QByteArray tail;
    if (head.contains("(atend)")) {
        if (size > kLook)
            in.seek(size - kLook);
        tail = size > kLook ? readUpTo(kLook) : head;
    }
    return OrientationFromComments(head, tail);
}

} // namespace kelvaro
