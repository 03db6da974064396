#include "conversion/PageLabels.h"

#include "conversion/DocumentFile.h"

#include <QFile>

#include <charconv>

namespace kelvaro {

namespace {

bool StartsWith(QByteArrayView line, const char* prefix)
{
    return line.startsWith(QByteArrayView(prefix));
}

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

// The first whitespace-separated word of s, and what follows it.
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

} // namespace

QStringList PageLabelsFromComments(QByteArrayView doc)
{
    QStringList labels;
    bool any = false;
    int embedded = 0;
    qsizetype pos = 0;
    qint64 skipLines = 0;
    while (pos < doc.size()) {
        // One line, ended by LF, CR or CR LF.
        qsizetype end = pos;
        while (end < doc.size() && doc[end] != '\n' && doc[end] != '\r')
            ++end;
        const QByteArrayView line = doc.sliced(pos, end - pos);
        qsizetype next = end;
        if (next < doc.size())
            next += (doc[next] == '\r' && next + 1 < doc.size() && doc[next + 1] == '\n') ? 2 : 1;
        pos = next;
        if (skipLines > 0) {
            --skipLines;
            continue;
        }
        if (!line.startsWith("%%"))
            continue;
        if (StartsWith(line, "%%BeginBinary:")) {
            const qint64 bytes = Count(Word(line.sliced(14)));
            if (bytes > 0)
                pos = qsizetype(std::min<qint64>(doc.size(), pos + bytes));
        } else if (StartsWith(line, "%%BeginData:")) {
            QByteArrayView rest;
            const qint64 n = Count(Word(line.sliced(12), &rest));
            Word(rest, &rest); // the data's type
            const bool lines = Word(rest) == "Lines";
            if (n > 0 && lines)
                skipLines = n;
            else if (n > 0)
                pos = qsizetype(std::min<qint64>(doc.size(), pos + n));
        } else if (StartsWith(line, "%%BeginDocument")) {
            ++embedded;
        } else if (StartsWith(line, "%%EndDocument")) {
            embedded = std::max(0, embedded - 1);
        } else if (embedded == 0 && StartsWith(line, "%%Page:")) {
            labels.append(LabelOf(line.sliced(7)));
            any = any || !labels.last().isEmpty();
        }
    }
    return any ? labels : QStringList();
}

QStringList DocumentPageLabels(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return {};
    const qint64 size = file.size();
    uchar* bytes = file.map(0, size);
    if (!bytes)
        return {};
    const QByteArrayView doc(reinterpret_cast<const char*>(bytes), qsizetype(size));
    QStringList labels;
    const bool gzip = doc.size() >= 2 && uchar(doc[0]) == 0x1F && uchar(doc[1]) == 0x8B;
    const bool pdf = LooksLikePdf(QByteArray::fromRawData(doc.data(), std::min<qsizetype>(doc.size(), 1024)));
    if (!gzip && !pdf)
        labels = PageLabelsFromComments(doc);
    file.unmap(bytes);
    return labels;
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
