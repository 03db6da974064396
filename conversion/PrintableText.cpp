/*
 * Walks raw bytes once, keeping well-formed UTF-8 that Qt calls printable and writing the rest as
 * hex escapes. The multi-line box and the single line share this walk, differing only in how line
 * breaks and tabs are treated. A file over the limit is read only at its two ends, each walked
 * separately.
 */
#include "conversion/PrintableText.h"

#include <QChar>
#include <QIODevice>

namespace kelvaro {

namespace {
// Length of the well-formed UTF-8 sequence at p (1 to 4) and its code point; 0 when there is none.
int DecodeOne(const unsigned char* p, qsizetype left, char32_t& cp)
{
    const unsigned char b = p[0];
    int len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut short by the end of the
    // data is not read past it.
    if (left < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the 0x800
    // three bytes need.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void Escape(QString& out, unsigned char b)
{
    static const char* const hex = "0123456789abcdef";
    out += QLatin1String("\\x");
    out += QLatin1Char(hex[b >> 4]);
    out += QLatin1Char(hex[b & 15]);
}
} // namespace

QString PrintableText(const QByteArray& bytes, bool keepLines)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (keepLines && (b == '\n' || b == '\t')) {
            out += QLatin1Char(char(b));
            ++i;
            continue;
        }
        if (keepLines && b == '\r' && i + 1 < n && p[i + 1] == '\n') {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = DecodeOne(p + i, n - i, cp);
        if (len == 0) {
            // Only one byte is given up, so a good character after a broken lead survives: C3 41
            // gives \xc3, then A.
            Escape(out, b);
            ++i;
            continue;
        }
        if (QChar::isPrint(cp)) {
            out += QString::fromUcs4(&cp, 1);
        } else {
            // The whole sequence is escaped: U+202E comes out as \xe2\x80\xae.
            for (int k = 0; k < len; ++k)
                Escape(out, p[i + k]);
        }
        i += len;
    }
    return out;
}

QString OutputForBox(QIODevice& file, qint64 limit)
{
    const qint64 size = file.size();
    if (size <= limit)
        return PrintableText(file.readAll(), true).trimmed();
    // An interpreter caught in a loop can print without end: the start says what it was
    // given, the end what went wrong; the middle is left out, and said to be.
    const qint64 half = limit / 2;
    // Either cut may fall inside a character, whose split bytes then show as escapes.
    const QByteArray head = file.read(half);
    file.seek(size - half);
    const QByteArray tail = file.read(half);
    return PrintableText(head, true) +
           QStringLiteral("\n\n[... %1 bytes left out ...]\n\n").arg(size - head.size() - tail.size()) +
           PrintableText(tail, true).trimmed();
}

QString PrintableLine(const QString& text)
{
    return PrintableText(text.toUtf8(), false);
}

} // namespace kelvaro
