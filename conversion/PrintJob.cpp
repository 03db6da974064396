#include "conversion/PrintJob.h"

#include <algorithm>

namespace kelvaro {

namespace {
const QString kDash = QStringLiteral("\u2013");

QByteArray FormatOf(const PrintSource& source)
{
    if (source.pageFile)
        return "image/x-portable-bitmap";
    // An EPS figure is PostScript to CUPS; its page is printed where it stands, not cut.
    return source.kind == DocKind::Pdf ? "application/pdf" : "application/postscript";
}

QString Quoted(const QString& name)
{
    return QStringLiteral("\u201C%1\u201D").arg(name);
}
} // namespace

std::optional<PrintJob> PlanPrint(const PrintSource& source, const PrintChoice& choice, QString* problem)
{
    PrintJob job;
    job.file = source.file;
    job.format = FormatOf(source);
    job.title = source.name;
    // A page file and an EPS figure hold one page, whatever number the dialog showed.
    const int count = source.pageFile || source.kind == DocKind::Eps ? 1 : source.pageCount;
    int from = 0;
    int to = 0;
    switch (choice.range) {
    case PrintChoice::All:
        break;
    case PrintChoice::Current:
        from = to = count == 1 ? 1 : std::max(1, source.currentPage);
        break;
    case PrintChoice::Pages:
        from = std::max(1, std::min(choice.from, choice.to));
        to = std::max(choice.from, choice.to);
        break;
    }
    if (from > 0 && count > 0) {
        if (from > count) {
            *problem = NotPrintedText(source.name, QStringLiteral("it has no page %1 (%2 page%3).")
                                                       .arg(from)
                                                       .arg(count)
                                                       .arg(count == 1 ? QString() : QStringLiteral("s")));
            return std::nullopt;
        }
        to = std::min(to, count);
        // Every page: sent without a range, so a document without page comments prints whole.
        if (from == 1 && to == count)
            from = to = 0;
    }
    for (const auto& [key, value] : choice.dialogOptions) {
        // The dialog's own range of pages ("1-3,7") counts only while no other range is chosen.
        if (key == "page-ranges") {
            if (from > 0 || value.isEmpty())
                continue;
            job.pages = QString::fromUtf8(value).replace(QLatin1Char('-'), kDash);
        }
        if (key == "copies" || key == "collate")
            continue;
        job.options.emplaceBack(key, value);
    }
    if (from > 0) {
        const QByteArray range = from == to ? QByteArray::number(from)
                                            : QByteArray::number(from) + '-' + QByteArray::number(to);
        job.options.emplaceBack("page-ranges", range);
        job.pages = from == to ? QString::number(from) : QStringLiteral("%1%2%3").arg(from).arg(kDash).arg(to);
    }
    if (choice.copies > 1) {
        job.options.emplaceBack("copies", QByteArray::number(choice.copies));
        job.options.emplaceBack("collate", choice.collate ? "true" : "false");
    }
    // A page picture fills the paper rather than printing at an assumed 128 pixels an inch.
    if (source.pageFile)
        job.options.emplaceBack("fit-to-page", "true");
    return job;
}

QString SentText(const PrintJob& job, const QString& printer, int jobId)
{
    int copies = 1;
    for (const auto& [key, value] : job.options)
        if (key == "copies")
            copies = value.toInt();
    QString what;
    if (copies > 1)
        what = QStringLiteral("%1 copies of ").arg(copies);
    if (!job.pages.isEmpty()) {
        const bool one = !job.pages.contains(kDash) && !job.pages.contains(QLatin1Char(','));
        what += QStringLiteral("%1 %2 of ").arg(one ? QStringLiteral("page") : QStringLiteral("pages"), job.pages);
    }
    return QStringLiteral("Sent %1%2 to printer %3 (job %4)").arg(what, Quoted(job.title), Quoted(printer)).arg(jobId);
}

QString NotPrintedText(const QString& name, const QString& reason)
{
    return QStringLiteral("%1 was not printed: %2").arg(Quoted(name), reason);
}

} // namespace kelvaro
