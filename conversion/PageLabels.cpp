#include "conversion/PageLabels.h"

#include "conversion/DocumentFile.h"

#include <QBuffer>
#include <QFile>

#include <charconv>
#include <cstring>

namespace kelvaro {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView SkipBlanks(QByteArrayView s)
{
    qsizetype i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return s.sliced(i);
}

// The first blank-separated word of s, and what follows it.
QByteArrayView Word(QByteArrayView s, QByteArrayView* rest = nullptr)
{
    s = SkipBlanks(s);
    qsizetype i = 0;
    while (i < s.size() && !IsBlank(s[i]))
        ++i;
    if (rest)
        *rest = s.sliced(i);
    return s.first(i);
}

// A count of bytes or lines; -1 when the word is none.
qint64 Count(QByteArrayView word)
{
    qint64 n = -1;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (error != std::errc() || end != word.data() + word.size() || n < 0)
        return -1;
    return n;
}

// A PostScript string's text after its "(": parentheses balanced, backslash escapes read.
QString StringLabel(QByteArrayView s)
{
    QByteArray text;
    int depth = 1;
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char e = s[++i];
            switch (e) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
                        value = value * 8 + (s[++i] - '0');
                    text += char(value & 0xFF);
                } else {
                    text += e; // \( \) \\ and any other character stand for themselves
                }
            }
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            break;
        text += c;
    }
    return QString::fromUtf8(text).simplified();
}

QString LabelOf(QByteArrayView afterColon)
{
    const QByteArrayView s = SkipBlanks(afterColon);
    if (s.startsWith('('))
        return StringLabel(s);
    const QByteArrayView word = Word(s);
    if (word == "?")
        return {};
    return QString::fromUtf8(word);
}

// The lines of a document, ended by LF, CR or CR LF, read a block at a time. Only the head of
// a line is kept: comments are short, and a line of megabytes (binary data) costs no memory.
class LineReader {
public:
    static constexpr qsizetype kKept = 4096;
    explicit LineReader(QIODevice& in) : in_(in) {}

    // The next line, or false at the end.
    bool next(QByteArrayView& out)
    {
        line_.resize(0); // keeps its memory: no allocation a line
        bool any = false;
        for (;;) {
            if (pos_ == buffer_.size() && !refill())
                return (out = line_), any;
            any = true;
            const char* start = buffer_.constData() + pos_;
            const qsizetype left = buffer_.size() - pos_;
            const qsizetype n = LineLength(start, left);
            if (line_.size() < kKept)
                line_.append(start, std::min(n, kKept - line_.size()));
            pos_ += n;
            if (n == left)
                continue; // the line goes on in the next block
            const char end = buffer_[pos_++];
            if (end == '\r') {
                if (pos_ == buffer_.size())
                    refill();
                if (pos_ < buffer_.size() && buffer_[pos_] == '\n')
                    ++pos_;
            }
            out = line_;
            return true;
        }
    }

    // The next line that begins with "%%", or false at the end. The lines in between are passed
    // over at the speed of memchr: a document of millions of lines is read beside its pages.
    bool nextComment(QByteArrayView& out)
    {
        for (;;) {
            if (pos_ == buffer_.size() && !refill())
                return false;
            const char* const b = buffer_.constData();
            const char* const end = b + buffer_.size();
            const char* const at = b + pos_;
            if (end - at >= 2 && !(at[0] == '%' && at[1] == '%')) {
                if (const char* found = CommentStart(at, end)) {
                    pos_ = found - b;
                } else {
                    // None whole in this block: on from the start of its last line, which may
                    // go on in the next.
                    const char* last = at;
                    for (const char* c = end; c > at; --c)
                        if (c[-1] == '\n' || c[-1] == '\r') {
                            last = c;
                            break;
                        }
                    pos_ = last - b;
                    if (last == at) {
                        // One line to the block's end: read it, and whatever of it follows.
                        if (!next(out))
                            return false;
                        if (out.startsWith("%%"))
                            return true;
                    }
                    continue;
                }
            }
            if (!next(out))
                return false;
            if (out.startsWith("%%"))
                return true;
        }
    }

    // Passes over n bytes, lines or not.
    void skip(qint64 n)
    {
        while (n > 0) {
            if (pos_ == buffer_.size() && !refill())
                return;
            const qint64 step = std::min<qint64>(n, buffer_.size() - pos_);
            pos_ += qsizetype(step);
            n -= step;
        }
    }

    // To the first CR or LF, or all of it.
    static qsizetype LineLength(const char* start, qsizetype left)
    {
        const void* lf = std::memchr(start, '\n', size_t(left));
        const qsizetype upTo = lf ? static_cast<const char*>(lf) - start : left;
        const void* cr = std::memchr(start, '\r', size_t(upTo));
        return cr ? static_cast<const char*>(cr) - start : upTo;
    }

private:
    // The first "%%" after at that begins a line (follows a CR or an LF), whole before end.
    static const char* CommentStart(const char* at, const char* end)
    {
        for (const char* from = at + 1; from < end;) {
            const void* pc = std::memchr(from, '%', size_t(end - from));
            if (!pc)
                return nullptr;
            const char* c = static_cast<const char*>(pc);
            if (c + 1 < end && c[1] == '%' && (c[-1] == '\n' || c[-1] == '\r'))
                return c;
            from = c + 1;
        }
        return nullptr;
    }

    bool refill()
    {
        buffer_.resize(kBlock);
        const qint64 got = in_.read(buffer_.data(), kBlock);
        buffer_.resize(got > 0 ? qsizetype(got) : 0);
        pos_ = 0;
        return got > 0;
    }

    static constexpr qint64 kBlock = 1 << 16;
    QIODevice& in_;
    QByteArray buffer_;
    QByteArray line_;
    qsizetype pos_ = 0;
};

QStringList LabelsOf(LineReader& reader)
{
    QStringList labels;
    bool any = false;
    int embedded = 0;
    QByteArrayView line;
    while (reader.nextComment(line)) {
        if (line.startsWith("%%BeginBinary:")) {
            const qint64 bytes = Count(Word(line.sliced(14)));
            if (bytes > 0)
                reader.skip(bytes);
        } else if (line.startsWith("%%BeginData:")) {
            QByteArrayView rest;
            const qint64 n = Count(Word(line.sliced(12), &rest));
            Word(rest, &rest); // the data's type
            if (n > 0 && Word(rest) == "Lines") {
                for (qint64 i = 0; i < n && reader.next(line); ++i) {
                }
            } else if (n > 0) {
                reader.skip(n);
            }
        } else if (line.startsWith("%%BeginDocument")) {
            ++embedded;
        } else if (line.startsWith("%%EndDocument")) {
            embedded = std::max(0, embedded - 1);
        } else if (embedded == 0 && line.startsWith("%%Page:")) {
            labels.append(LabelOf(line.sliced(7)));
            any = any || !labels.last().isEmpty();
        }
    }
    return any ? labels : QStringList();
}

} // namespace

QStringList PageLabelsFromComments(QIODevice& document)
{
    LineReader reader(document);
    return LabelsOf(reader);
}

QStringList PageLabelsFromComments(const QByteArray& document)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    return PageLabelsFromComments(buffer);
}

QStringList DocumentPageLabels(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.peek(1024);
    const bool gzip = head.size() >= 2 && uchar(head[0]) == 0x1F && uchar(head[1]) == 0x8B;
    if (gzip || LooksLikePdf(head))
        return {};
    return PageLabelsFromComments(file);
}

bool LabelsDiffer(const QStringList& labels)
{
    for (int i = 0; i < labels.size(); ++i)
        if (!DifferingLabel(labels, i + 1).isEmpty())
            return true;
    return false;
}

QString DifferingLabel(const QStringList& labels, int page)
{
    if (page < 1 || page > labels.size())
        return {};
    const QString& label = labels[page - 1];
    return label == QString::number(page) ? QString() : label;
}

int PageOfLabel(const QStringList& labels, const QString& typed)
{
    const QString text = typed.simplified();
    if (text.isEmpty())
        return 0;
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (int i = 0; i < labels.size(); ++i)
            if (!labels[i].isEmpty() && labels[i].compare(text, cs) == 0)
                return i + 1;
    return 0;
}

} // namespace kelvaro
