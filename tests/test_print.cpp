// Printing: what is sent for each choice, without a window; then Ctrl+P in the window as the user
// drives it, against a CUPS scheduler of the test's own whose file: queues keep what they printed.
#include "TestSupport.h"

#include "conversion/PrintJob.h"
#include "platform/FileNames.h"
#include "shell/Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

#include <csignal>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A scheduler of our own: its own configuration, spool and log in a temporary folder, reached
// through a socket there (CUPS_SERVER), so the machine's CUPS is neither needed nor touched.
class PrivateCups {
public:
    PrivateCups() : dir_(std::make_unique<QTemporaryDir>()), root_(dir_->path() + QLatin1Char('/')) {}
    ~PrivateCups() { stop(); }

    // Empty when the scheduler answers; else why it does not.
    QString start()
    {
        if (!QFile::exists(conf())) {
            // cupsd refuses to run its filters as root, so they run as "lp": the folders on the
            // way to the spool must be open to it, and the spool is root:lp 0710 with a
            // sticky 1770 scratch folder, as Debian's own. The file: queue is written by cupsd
            // itself, as root.
            for (const char* sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "out"})
                QDir().mkpath(root_ + QLatin1String(sub));
            ::chmod(QFile::encodeName(dir_->path()).constData(), 0755);
            const QByteArray spool = QFile::encodeName(root_ + QStringLiteral("spool"));
            const QByteArray scratch = QFile::encodeName(root_ + QStringLiteral("spool/tmp"));
            const struct group* lp = ::getgrnam("lp");
            if (!lp)
                return QStringLiteral("there is no group lp for cupsd's filters");
            if (::chown(spool.constData(), 0, lp->gr_gid) != 0 || ::chown(scratch.constData(), 0, lp->gr_gid) != 0)
                return QStringLiteral("cannot give the spool to the lp group: %1").arg(qt_error_string());
            ::chmod(spool.constData(), 0710);
            ::chmod(scratch.constData(), 01770);
            WriteFile(conf(), QStringLiteral("LogLevel warn\n"
                                             "Listen %1\n"
                                             "DefaultAuthType None\n"
                                             "ErrorPolicy abort-job\n"
                                             // What a job was sent stays in the spool to be read.
                                             "PreserveJobFiles Yes\n"
                                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                                  .arg(socket())
                                  .toUtf8());
            WriteFile(files(), QStringLiteral("FileDevice Yes\nSystemGroup root\nServerRoot %1conf\n"
                                              "RequestRoot %1spool\nTempDir %1spool/tmp\nCacheDir %1cache\n"
                                              "StateDir %1state\nAccessLog %1log/access_log\n"
                                              "ErrorLog %1log/error_log\nPageLog %1log/page_log\n")
                                  .arg(root_)
                                  .toUtf8());
        }
        const QString cupsd = QStringLiteral("/usr/sbin/cupsd");
        if (!QFile::exists(cupsd))
            return QStringLiteral("%1 is not installed (Debian's package \"cups\")").arg(cupsd);
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        // A group of its own, so its filters go with it; and it dies with the test.
        process_->setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        process_->start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), conf(), QStringLiteral("-s"), files()});
        if (!process_->waitForStarted())
            return QStringLiteral("cupsd did not start: %1").arg(process_->errorString());
        const bool up = WaitUntil([&] {
            // lpstat -r succeeds either way; it says which.
            QString said;
            return process_->state() == QProcess::Running && QFile::exists(socket()) &&
                   run({QStringLiteral("lpstat"), QStringLiteral("-h"), socket(), QStringLiteral("-r")}, &said).isEmpty() &&
                   said == QStringLiteral("scheduler is running\n");
        });
        if (!up) {
            const QString said = QString::fromLocal8Bit(process_->readAll());
            stop();
            return QStringLiteral("cupsd does not answer at %1: %2 %3")
                .arg(socket(), said, QString::fromLocal8Bit(ReadAll(root_ + QStringLiteral("log/error_log"))));
        }
        return {};
    }

    void stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning) {
            process_.reset();
            return;
        }
        const pid_t pid = pid_t(process_->processId());
        // SIGTERM lets cupsd stop its jobs' filters; whatever is left of its group goes after.
        ::kill(pid, SIGTERM);
        if (!process_->waitForFinished(10000))
            ::kill(pid, SIGKILL);
        process_->waitForFinished(5000);
        ::kill(-pid, SIGKILL);
        process_.reset();
    }

    // Runs a CUPS command against this scheduler; empty when it went well, else what it said.
    // What it printed goes to *said.
    static QString run(QStringList command, QString* said = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command.takeFirst(), command);
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("failed: ") + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        if (said)
            *said = QString::fromLocal8Bit(p.readAll());
        return {};
    }

    QString socket() const { return root_ + QStringLiteral("cups.sock"); }
    // The file job id was sent, as the scheduler keeps it.
    QString sent(int id) const { return root_ + QStringLiteral("spool/d%1-001").arg(id, 5, 10, QLatin1Char('0')); }
    QString output(const QString& queue) const { return root_ + QStringLiteral("out/") + queue + QStringLiteral(".ps"); }
    // A queue writing what it prints to output(queue), through the generic PostScript driver
    // (a raw queue would complete its jobs without writing anything to a file device).
    QString addQueue(const QString& queue) const
    {
        return run({QStringLiteral("lpadmin"), QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("file://") + output(queue), QStringLiteral("-m"),
                    QStringLiteral("drv:///sample.drv/generic.ppd")});
    }

private:
    QString conf() const { return root_ + QStringLiteral("conf/cupsd.conf"); }
    QString files() const { return root_ + QStringLiteral("conf/cups-files.conf"); }

    std::unique_ptr<QTemporaryDir> dir_;
    QString root_;
    std::unique_ptr<QProcess> process_;
};

// Five pages, each saying which it is in large letters.
QByteArray NumberedPages(int count = 5)
{
    QByteArray ps = "%!PS-Adobe-3.0\n%%Pages: " + QByteArray::number(count) + "\n%%EndComments\n";
    for (int i = 1; i <= count; ++i)
        ps += "%%Page: " + QByteArray::number(i) + ' ' + QByteArray::number(i) +
              "\n/Helvetica findfont 60 scalefont setfont 72 400 moveto (Page " + QByteArray::number(i) +
              ") show showpage\n";
    return ps + "%%EOF\n";
}

const QByteArray kFigure = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 100\n%%Pages: 1\n%%EndComments\n"
                           "%%Page: 1 1\n/Helvetica findfont 40 scalefont setfont 10 30 moveto (Page 1) show\n%%EOF\n";

// The numbers of the pages a PostScript file prints, in order, read back by Ghostscript.
QList<int> PagesPrinted(const QString& file)
{
    QProcess gs;
    gs.start(kGs, {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                   QStringLiteral("-sDEVICE=txtwrite"), QStringLiteral("-sOutputFile=-"), file});
    if (!gs.waitForFinished(kGsWaitMs))
        return {-1};
    QList<int> pages;
    const QString text = QString::fromUtf8(gs.readAllStandardOutput());
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("Page (\\d+)")).globalMatch(text))
        pages << m.captured(1).toInt();
    return pages;
}

// The state of job id in our scheduler, and its "copies"; state 0 when it is not known.
struct JobState {
    int state = 0;
    int copies = 0;
};
JobState JobOf(int id)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 QByteArray("ipp://localhost/jobs/" + QByteArray::number(id)).constData());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    JobState job;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        job.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "copies", IPP_TAG_INTEGER))
        job.copies = ippGetInteger(a, 0);
    ippDelete(response);
    return job;
}

} // namespace

class PrintTest : public QObject, private RunFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { cups_.stop(); }
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void plan_data();
    void plan();
    void printsTheChosenPages_data();
    void printsTheChosenPages();
    void noPrinter();
    void cupsStopped();
    void jobRefused();

private:
    // The document converted by the real Ghostscript and its first page on show, the window active.
    bool openShown(const QString& path);
    // Tab moves the focus until it is on target; false when it never gets there.
    static bool tabTo(QWidget* target);
    QString addQueues();
    // Ctrl+P as the user presses it; the print dialog when it opened and is active, else null.
    QDialog* pressCtrlP();
    // What the status bar says once the dialog went and the window has its focus back.
    bool dialogGone(QDialog* dialog);
    // The status bar's page of the window, which nothing of printing may change.
    QString unchanged(int page);

    PrivateCups cups_;
};

void PrintTest::initTestCase()
{
    keepSettingsAside();
    // Before libcups or Qt's print support first asks: both read it once.
    qputenv("CUPS_SERVER", QFile::encodeName(cups_.socket()));
    const QString problem = cups_.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString added = addQueues();
    QVERIFY2(added.isEmpty(), qPrintable(added));
}

// Two queues, "q" the default: a job must reach the one chosen in the dialog, whichever it is.
QString PrintTest::addQueues()
{
    for (const char* queue : {"q", "office"})
        if (const QString problem = cups_.addQueue(QLatin1String(queue)); !problem.isEmpty())
            return problem;
    return PrivateCups::run({QStringLiteral("lpadmin"), QStringLiteral("-d"), QStringLiteral("q")});
}

void PrintTest::plan_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pageFile");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pageCount"); // 0: still converting
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("options"); // key=value, a space between
    QTest::addColumn<QString>("status");  // for job 7 on "office", or what is wrong

    const int ps = int(DocKind::PostScript), eps = int(DocKind::Eps), pdf = int(DocKind::Pdf);
    const int all = PrintChoice::All, current = PrintChoice::Current, pages = PrintChoice::Pages;
    const QByteArray post = "application/postscript";
    QTest::newRow("all") << "x.ps" << false << ps << 9 << all << 0 << 0 << 1 << post << ""
                         << "Sent \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("current page 4") << "x.ps" << false << ps << 9 << current << 0 << 0 << 1 << post << "page-ranges=4"
                                    << "Sent page 4 of \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("range") << "x.ps" << false << ps << 9 << pages << 3 << 5 << 1 << post << "page-ranges=3-5"
                           << "Sent pages 3\u20135 of \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("range past the end, cut") << "x.ps" << false << ps << 9 << pages << 8 << 12 << 1 << post
                                             << "page-ranges=8-9"
                                             << "Sent pages 8\u20139 of \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("range while converting") << "x.ps" << false << ps << 0 << pages << 8 << 12 << 1 << post
                                            << "page-ranges=8-12"
                                            << "Sent pages 8\u201312 of \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("every page as a range") << "x.ps" << false << ps << 9 << pages << 1 << 9 << 1 << post << ""
                                           << "Sent \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("no such page") << "x.ps" << false << ps << 9 << pages << 10 << 12 << 1 << QByteArray() << ""
                                  << "\u201Cx.ps\u201D was not printed: it has no page 10 (9 pages).";
    QTest::newRow("copies") << "x.ps" << false << ps << 9 << pages << 2 << 2 << 3 << post
                            << "page-ranges=2 copies=3 collate=true"
                            << "Sent 3 copies of page 2 of \u201Cx.ps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("pdf") << "x.pdf" << false << pdf << 9 << current << 0 << 0 << 1 << QByteArray("application/pdf")
                         << "page-ranges=4" << "Sent page 4 of \u201Cx.pdf\u201D to printer \u201Coffice\u201D (job 7)";
    // A figure has one page, so its current page is the whole of it.
    QTest::newRow("eps current") << "f.eps" << false << eps << 1 << current << 0 << 0 << 1 << post << ""
                                 << "Sent \u201Cf.eps\u201D to printer \u201Coffice\u201D (job 7)";
    QTest::newRow("page file") << "p.pbm" << true << ps << 0 << current << 0 << 0 << 2
                               << QByteArray("image/x-portable-bitmap") << "copies=2 collate=true fit-to-page=true"
                               << "Sent 2 copies of \u201Cp.pbm\u201D to printer \u201Coffice\u201D (job 7)";
}

void PrintTest::plan()
{
    QFETCH(QString, name);
    QFETCH(bool, pageFile);
    QFETCH(int, kind);
    QFETCH(int, pageCount);
    QFETCH(int, range);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, copies);
    QFETCH(QByteArray, format);
    QFETCH(QString, options);
    QFETCH(QString, status);

    PrintSource source{name, QStringLiteral("/sent/") + name, pageFile, DocKind(kind), 4, pageCount};
    PrintChoice choice;
    choice.range = PrintChoice::Range(range);
    choice.from = from;
    choice.to = to;
    choice.copies = copies;
    QString problem;
    const std::optional<PrintJob> job = PlanPrint(source, choice, &problem);
    if (format.isEmpty()) {
        QVERIFY(!job);
        QCOMPARE(problem, status);
        return;
    }
    QVERIFY2(job, qPrintable(problem));
    QCOMPARE(job->file, source.file);
    QCOMPARE(job->format, format);
    QCOMPARE(job->title, name);
    QStringList said;
    for (const auto& [key, value] : job->options)
        said << QString::fromUtf8(key + '=' + value);
    QCOMPARE(said.join(QLatin1Char(' ')), options);
    QCOMPARE(SentText(*job, QStringLiteral("office"), 7), status);
}

bool PrintTest::openShown(const QString& path)
{
    startForm(kGs);
    form_->show();
    if (!QTest::qWaitForWindowActive(form_.get()) || !open(path))
        return false;
    return runToEnd(kGsWaitMs) && !form_->S.FirstPagePending;
}

bool PrintTest::tabTo(QWidget* target)
{
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

QDialog* PrintTest::pressCtrlP()
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : form_.get(), Qt::Key_P, Qt::ControlModifier);
    QDialog* dialog = form_->PrintBox();
    if (!dialog || !dialog->isVisible() || !WaitUntil([&] { return QApplication::activeWindow() == dialog; }))
        return nullptr;
    return dialog;
}

bool PrintTest::dialogGone(QDialog* dialog)
{
    return !dialog->isVisible() &&
           WaitUntil([&] { return QApplication::activeWindow() == form_.get() && QApplication::focusWidget(); });
}

QString PrintTest::unchanged(int page)
{
    if (form_->S.CurrentPage != page)
        return QStringLiteral("page %1 on show, not %2").arg(form_->S.CurrentPage).arg(page);
    return shows(Page(dirOf(QFileInfo(form_->S.DocPath).completeBaseName().section(QLatin1Char('.'), 0, 0)), page));
}

void PrintTest::printsTheChosenPages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("turns");      // Page Down presses before Ctrl+P
    QTest::addColumn<QString>("choice"); // "all", "current", "range F T"
    QTest::addColumn<int>("copies");
    QTest::addColumn<QList<int>>("pages"); // what the printer got, by the numbers printed on them
    QTest::addColumn<int>("sheets");       // the pages of the driver's PostScript, copies included
    QTest::addColumn<QString>("status");   // before " (job N)"
    QTest::addColumn<QString>("printer");  // chosen in the dialog, where the job must go

    const QString to = QStringLiteral(" to printer \u201Cq\u201D");
    QTest::newRow("all") << "x.ps" << 0 << "all" << 1 << QList<int>{1, 2, 3, 4, 5} << 5 << "Sent \u201Cx.ps\u201D" + to << "q";
    QTest::newRow("current") << "x.ps" << 2 << "current" << 1 << QList<int>{3} << 1
                             << "Sent page 3 of \u201Cx.ps\u201D" + to << "q";
    QTest::newRow("range") << "x.ps" << 0 << "range 2 4" << 1 << QList<int>{2, 3, 4} << 3
                           << "Sent pages 2\u20134 of \u201Cx.ps\u201D" + to << "q";
    QTest::newRow("copies") << "x.ps" << 1 << "current" << 2 << QList<int>{2, 2} << 2
                            << "Sent 2 copies of page 2 of \u201Cx.ps\u201D" + to << "q";
    QTest::newRow("gzip, its unpacked copy") << "x.ps.gz" << 3 << "current" << 1 << QList<int>{4} << 1
                                             << "Sent page 4 of \u201Cx.ps.gz\u201D" + to << "q";
    QTest::newRow("pdf as pdf") << "x.pdf" << 0 << "range 4 5" << 1 << QList<int>{4, 5} << 2
                                << "Sent pages 4\u20135 of \u201Cx.pdf\u201D" + to << "q";
    QTest::newRow("eps as postscript") << "f.eps" << 0 << "current" << 1 << QList<int>{1} << 1
                                       << "Sent \u201Cf.eps\u201D" + to << "q";
    QTest::newRow("the other printer") << "x.ps" << 0 << "range 2 3" << 1 << QList<int>{2, 3} << 2
                                       << "Sent pages 2\u20133 of \u201Cx.ps\u201D to printer \u201Coffice\u201D"
                                       << "office";
    // A page file is a picture: no text to read back, one sheet.
    QTest::newRow("page file as a picture") << "p.pbm" << 0 << "current" << 1 << QList<int>{} << 1
                                            << "Sent \u201Cp.pbm\u201D" + to << "q";
    // A page file opened over the document prints while it shows; once a page of the document
    // is turned to, the document prints again.
    QTest::newRow("the document after a page file") << "x.ps, then p.pbm" << 1 << "current" << 1 << QList<int>{2}
                                                    << 1 << "Sent page 2 of \u201Cx.ps\u201D" + to << "q";
}

void PrintTest::printsTheChosenPages()
{
    QFETCH(QString, name);
    QFETCH(int, turns);
    QFETCH(QString, choice);
    QFETCH(int, copies);
    QFETCH(QList<int>, pages);
    QFETCH(int, sheets);
    QFETCH(QString, status);
    QFETCH(QString, printer);

    for (const char* queue : {"q", "office"})
        QFile::remove(cups_.output(QLatin1String(queue)));
    const bool pageFileOver = name.endsWith(QLatin1String(", then p.pbm"));
    if (pageFileOver)
        name = QStringLiteral("x.ps");
    QString path = docs_ + name;
    if (name.endsWith(QLatin1String(".eps")))
        QVERIFY(WriteFile(path, kFigure));
    else if (name.endsWith(QLatin1String(".pbm")))
        QVERIFY(WriteFile(path, PbmBytes(400, 300, Pattern)));
    else if (name.endsWith(QLatin1String(".gz")))
        QVERIFY(WriteFile(path, GzipBytes(NumberedPages())));
    else
        QVERIFY(WriteFile(path, NumberedPages()));
    if (name.endsWith(QLatin1String(".pdf"))) {
        QVERIFY(WriteFile(docs_ + QStringLiteral("x.ps"), NumberedPages()));
        QVERIFY(PrivateCups::run({kGs, QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                  QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + path,
                                  docs_ + QStringLiteral("x.ps")})
                    .isEmpty());
    }
    QVERIFY(openShown(path));
    if (pageFileOver) {
        QVERIFY(WriteFile(docs_ + QStringLiteral("p.pbm"), PbmBytes(400, 300, Pattern)));
        QVERIFY(open(docs_ + QStringLiteral("p.pbm")));
    }
    for (int i = 0; i < turns; ++i) {
        QVERIFY(WaitUntil([&] { return next()->isEnabled(); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    }
    const int page = turns + 1;
    if (!name.endsWith(QLatin1String(".pbm")))
        QCOMPARE(form_->S.CurrentPage, page);

    QDialog* dialog = pressCtrlP();
    QVERIFY(dialog);
    auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
    QVERIFY(printers);
    QCOMPARE(printers->currentText(), QStringLiteral("q"));
    if (printer != printers->currentText()) {
        QVERIFY(tabTo(printers));
        for (int i = 0; i < printers->count() && printers->currentText() != printer; ++i)
            QTest::keyClick(printers, Qt::Key_Down);
        for (int i = 0; i < printers->count() && printers->currentText() != printer; ++i)
            QTest::keyClick(printers, Qt::Key_Up);
        QCOMPARE(printers->currentText(), printer);
    }
    // The choices of pages and copies show once "Options >>" is pressed.
    QPushButton* more = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("&Options >>"))
            more = button;
    QVERIFY(more && tabTo(more));
    QTest::keyClick(more, Qt::Key_Space);
    auto* all = dialog->findChild<QRadioButton*>(QStringLiteral("printAll"));
    QVERIFY(all && all->isVisible() && all->isChecked());
    QVERIFY(tabTo(all));
    const QStringList words = choice.split(QLatin1Char(' '));
    if (words[0] != QLatin1String("all")) {
        // Down goes to the next choice of the group and picks it.
        auto* wanted = dialog->findChild<QRadioButton*>(
            words[0] == QLatin1String("current") ? QStringLiteral("printCurrentPage") : QStringLiteral("printRange"));
        for (int i = 0; i < 5 && !wanted->isChecked(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(wanted->isChecked());
        if (words[0] == QLatin1String("range")) {
            for (const char* field : {"from", "to"}) {
                auto* box = dialog->findChild<QSpinBox*>(QLatin1String(field));
                QVERIFY(tabTo(box));
                // Tab selects what the field holds, so typing replaces it.
                QTest::keyClicks(QApplication::focusWidget(), words[field[0] == 'f' ? 1 : 2]);
                QCOMPARE(box->text(), words[field[0] == 'f' ? 1 : 2]);
            }
        }
    }
    if (copies > 1) {
        auto* box = dialog->findChild<QSpinBox*>(QStringLiteral("copies"));
        QVERIFY(tabTo(box));
        QTest::keyClicks(QApplication::focusWidget(), QString::number(copies));
        QCOMPARE(box->value(), copies);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(dialogGone(dialog));

    const QRegularExpressionMatch said =
        QRegularExpression(QRegularExpression::escape(status) + QStringLiteral(" \\(job (\\d+)\\)$"))
            .match(form_->StatusText());
    QVERIFY2(said.hasMatch(), qPrintable(form_->StatusText()));
    const int id = said.captured(1).toInt();
    QVERIFY(WaitUntil([&] { return JobOf(id).state >= IPP_JSTATE_CANCELED; }, kGsWaitMs));
    const JobState job = JobOf(id);
    QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
    // The document itself was sent; for a gzip'd one its unpacked copy.
    QCOMPARE(ReadForCompare(cups_.sent(id)), name.endsWith(QLatin1String(".gz")) ? NumberedPages() : ReadAll(path));
    // The job holds its copies (none asked: the queue's default, one) ...
    QCOMPARE(std::max(job.copies, 1), copies);
    // ... and the printer gets the pages chosen, each as often as asked: CUPS writes collated
    // copies out page by page.
    QCOMPARE(PagesPrinted(cups_.output(printer)), pages);
    QCOMPARE(ReadAll(cups_.output(printer)).count("\n%%Page: "), sheets);
    // Nothing went to the other queue.
    const QString other = printer == QLatin1String("q") ? QStringLiteral("office") : QStringLiteral("q");
    QVERIFY2(!QFile::exists(cups_.output(other)), qPrintable(other));
    if (!name.endsWith(QLatin1String(".pbm")))
        QCOMPARE(unchanged(page), QString());
}

void PrintTest::noPrinter()
{
    for (const char* queue : {"q", "office"})
        QVERIFY(PrivateCups::run({QStringLiteral("lpadmin"), QStringLiteral("-x"), QLatin1String(queue)}).isEmpty());
    const auto putBack = qScopeGuard([&] { addQueues(); });
    QVERIFY(WriteFile(docs_ + QStringLiteral("x.ps"), NumberedPages()));
    QVERIFY(openShown(docs_ + QStringLiteral("x.ps")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    // No dialog to pick from nothing: the status bar says why.
    QVERIFY(!pressCtrlP());
    QVERIFY(!form_->PrintBox() || !form_->PrintBox()->isVisible());
    QCOMPARE(form_->StatusText(), QStringLiteral("\u201Cx.ps\u201D was not printed: no printer is set up (add one in "
                                                 "the desktop's printer settings, or with lpadmin)."));
    QCOMPARE(unchanged(2), QString());
}

void PrintTest::cupsStopped()
{
    const auto restart = qScopeGuard([&] { cups_.start(); });
    QVERIFY(WriteFile(docs_ + QStringLiteral("x.ps"), NumberedPages()));
    QVERIFY(openShown(docs_ + QStringLiteral("x.ps")));

    // Stopped while the dialog is up: the job goes nowhere, and the status bar says why.
    QDialog* dialog = pressCtrlP();
    QVERIFY(dialog);
    cups_.stop();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(dialogGone(dialog));
    QVERIFY2(form_->StatusText().startsWith(QStringLiteral("\u201Cx.ps\u201D was not printed: ")),
             qPrintable(form_->StatusText()));
    QCOMPARE(unchanged(1), QString());

    // Stopped before Ctrl+P: no dialog.
    QVERIFY(!pressCtrlP());
    QVERIFY(!dialog->isVisible());
    QVERIFY2(form_->StatusText().startsWith(
                 QStringLiteral("\u201Cx.ps\u201D was not printed: the print service (CUPS) does not answer: ")),
             qPrintable(form_->StatusText()));
    QCOMPARE(unchanged(1), QString());
}

void PrintTest::jobRefused()
{
    QVERIFY(PrivateCups::run({QStringLiteral("cupsreject"), QStringLiteral("q")}).isEmpty());
    const auto accept = qScopeGuard([&] { PrivateCups::run({QStringLiteral("cupsaccept"), QStringLiteral("q")}); });
    QVERIFY(WriteFile(docs_ + QStringLiteral("x.ps"), NumberedPages()));
    QVERIFY(openShown(docs_ + QStringLiteral("x.ps")));
    QDialog* dialog = pressCtrlP();
    QVERIFY(dialog);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(dialogGone(dialog));
    QCOMPARE(form_->StatusText(), QStringLiteral("\u201Cx.ps\u201D was not printed: Destination \"q\" is not accepting jobs."));
    QCOMPARE(unchanged(1), QString());
}

QTEST_MAIN(PrintTest)
#include "test_print.moc"
