/*
 * Turns typed text into an answer holding a kind, a page and a status text. JudgeGoTo parses the
 * text first, then asks ready, and looks at converting only after that, so a page that can be
 * shown wins even during a run. Nothing is kept between calls.
 */
#include "display/GoTo.h"

#include "platform/FileNames.h"

namespace kelvaro {

QString NoSuchPageText(int page, int pageCount, const QString& name)
{
    const QString pages = pageCount == 0   ? QStringLiteral("no pages")
                          : pageCount == 1 ? QStringLiteral("1 page")
                                           : QStringLiteral("%1 pages").arg(pageCount);
    // The name goes in together with pages, in one pass, so a "%3" inside a file name stays as it
    // is.
    return QStringLiteral("There is no page %1: %2 has %3.").arg(page).arg(Quoted(name), pages);
}

QString NotALabelText(const QString& typed, bool converting, int pageCount)
{
    // With no pages the open form avoids "from 1 to 0".
    const QString range = !converting && pageCount > 0 ? QStringLiteral("from 1 to %1").arg(pageCount)
                                                       : QStringLiteral("from 1 on");
    return QStringLiteral("No page is labelled \u201C%1\u201D: type a label or a page number %2.")
        .arg(typed.trimmed().left(20), range);
}

GoToAnswer JudgeGoTo(const QString& typed, const std::function<bool(int)>& ready, bool converting, int pageCount,
                     const QString& name)
{
    const QString text = typed.trimmed();
    bool digits = !text.isEmpty();
    // toInt alone would accept a sign: "+5" is refused here, while "007" gives page 7.
    for (const QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // A number too large for an int reads as 0: no page.
    const int page = digits ? text.toInt() : 0;
    if (page < 1) {
        const QString range = !converting && pageCount > 0 ? QStringLiteral("from 1 to %1").arg(pageCount)
                                                           : QStringLiteral("from 1 on");
        if (text.isEmpty())
            return {GoToAnswer::NotAPage, 0, QStringLiteral("Type a page number %1.").arg(range)};
        return {GoToAnswer::NotAPage, 0,
                QStringLiteral("\u201C%1\u201D is not a page number: type a whole number %2.").arg(text.left(20), range)};
    }
    // page has no upper bound here, so ready must cope with numbers past pageCount.
    if (ready(page))
        return {GoToAnswer::Show, page, {}};
    if (converting)
        return {GoToAnswer::Wait, page, QStringLiteral("Waiting for page %1 \u2026").arg(page)};
    return {GoToAnswer::NoPage, page, NoSuchPageText(page, pageCount, name)};
}

} // namespace kelvaro
