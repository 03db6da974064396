// Conversion runs against the stand-in interpreter: a real process writes pages on a schedule
// the test sets with gate files, and the window is ticked by hand so every step is seen (it also
// ticks itself when its run reports, while a wait lets events through).
#include "conversion/DocumentCache.h"
#include "conversion/DocumentWatch.h"
#include "shell/Main.h"
#include "tests/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Gives the texts "1" to the count in order, the form in which the page list is expected to show
// its pages; a count of 0 gives an empty list.
QStringList Numbers(int count)
{
    QStringList out;
    for (int n = 1; n <= count; ++n)
        out << QString::number(n);
    return out;
}

// Reads the texts out in list order, so that comparing with Numbers catches a missing, doubled or
// misplaced page as well as a wrong count.
QStringList Items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// The info file of a finished run, built from the document's time of day by hand.
QByteArray ExpectedInfo(const QString& doc, const QStringList& pages)
{
    // The stamp is the local time of day in seconds, with an odd second rounded down to the even
    // one by the integer division: 10:20:31 gives 36000 + 1200 + 30 = 37230. The date plays no
    // part.
    const QTime t = QFileInfo(doc).lastModified().toLocalTime().time();
    const int stamp = t.hour() * 3600 + t.minute() * 60 + t.second() / 2 * 2;
    // Three header lines come first, then one line per page path, all ended by CR LF. The 85DPI
    // line is fixed: rows that convert at 150 or 600 are compared with the same text.
    QByteArray out = "#Kelvaro_v0.1\r\n" + QByteArray::number(stamp) + "\r\n85DPI\r\n";
    for (const QString& p : pages)
        out += p.toUtf8() + "\r\n";
    return out;
}

// The text run's interpreter writes this device.
const QString kTextDevice = QStringLiteral("-sDEVICE=pdfwrite");

// The arguments (program left out) of every process running from the file.
QList<QStringList> RunsFrom(const QString& program)
{
    // A process is matched by the device and inode of its executable, not by its name, so the path
    // it was started through does not matter, and a copy of the same program counts as another
    // file. If the program file does not exist, the result is empty.
    struct stat target {};
    if (::stat(QFile::encodeName(program).constData(), &target) != 0)
        return {};
    QList<QStringList> out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // /proc also holds folders that are not processes; a name that does not parse as a number
        // is passed over. A process that ends while the loop runs, or whose exe link may not be
        // read, fails the stat and is passed over too.
        bool number = false;
        pid.toInt(&number);
        struct stat st {};
        if (!number || ::stat(QFile::encodeName("/proc/" + pid + "/exe").constData(), &st) != 0 ||
            st.st_dev != target.st_dev || st.st_ino != target.st_ino)
            continue;
        // The kernel ends each argument with a zero byte, so the split leaves an empty piece at
        // the end: "gs", "-dBATCH" and "". That piece is dropped, otherwise it would pass for a
        // last argument.
        QByteArrayList parts = ReadAll("/proc/" + pid + "/cmdline").split('\0');
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        // One that has exited and waits to be reaped has no arguments left: it runs no more.
        if (parts.isEmpty())
            continue;
        QStringList args;
        // Counting from 1 leaves out the program's own name, so index 0 of the result is the first
        // real argument.
        for (qsizetype i = 1; i < parts.size(); ++i)
            args << QFile::decodeName(parts[i]);
        out << args;
    }
    return out;
}

} // namespace

class TestConversion : public QObject, private RunFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void finishedRun_data();
    void finishedRun();
    void arguments_data();
    void arguments();
    void pagesAndEndInOneTick_data();
    void pagesAndEndInOneTick();
    void unfinishedFirstPageWaits_data();
    void unfinishedFirstPageWaits();
    void runThatDiesShowsWhatItWrote();
    void noPages_data();
    void noPages();
    void failedStart_data();
    void failedStart();
    void earlierRunStops_data();
    void earlierRunStops();
    void endIsTheRunsOwn_data();
    void endIsTheRunsOwn();
    void interpretersWordsOnlyWhenItFailed_data();
    void interpretersWordsOnlyWhenItFailed();
    void manyPages();
    void missingCacheRootIsMade();
    void buttonsFollowFiles();
    void navigateFinishedRun();
    void navigateDuringRun();
    void resolutionWithoutDocument();
    void resolutionConvertsAgain_data();
    void resolutionConvertsAgain();

private:
    // The label in which finishedRun reads the page's pixel size and the number of pages.
    QLabel* infoPanel() const { return child<QLabel>("Label4"); }
    void chooseDpi(const QString& text);
    void typeDpi(const QString& text);

    // Path of the interpreter copy that init makes for the case; RunsFrom(gs_) looks for processes
    // of exactly this file.
    QString gs_;
};

void TestConversion::initTestCase()
{
    keepSettingsAside();
    QVERIFY(QFileInfo(QStringLiteral(KELVARO_FAKE_GS)).isExecutable());
}

// The order matters: the interpreter copy must exist before the window is started with its path.
// The check of 90 pins the resolution on which later numbers rest, such as -r180 and pages of 90
// by 60.
void TestConversion::init()
{
    startCase();
    gs_ = copyInterpreter(QStringLiteral("gs"));
    QVERIFY(!gs_.isEmpty());
    startForm(gs_);
    QCOMPARE(form_->S.Dpi, 90);
}

void TestConversion::cleanup()
{
    endCase();
}

// Acts as a user picking a listed resolution. A failed check in here leaves just this helper; the
// calling test goes on, though it is already marked as failed.
void TestConversion::chooseDpi(const QString& text)
{
    const int index = dpiBox()->findText(text);
    QVERIFY(index >= 0);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand afterwards, when the box already holds the new text.
    dpiBox()->setCurrentIndex(index);
    emit dpiBox()->activated(index);
}

void TestConversion::typeDpi(const QString& text)
{
    // Keys go to the box, which hands them to its line edit, as with the keyboard focus there.
    QLineEdit* edit = dpiBox()->lineEdit();
    // The old text is selected and deleted first, so that what is typed replaces it. With an empty
    // text nothing is typed and Return hands on an empty box, which is the "type nothing" row.
    edit->selectAll();
    QTest::keyClick(dpiBox(), Qt::Key_Backspace);
    QTest::keyClicks(dpiBox(), text);
    // Checked before Return, so that a character the box dropped or completed by itself shows up
    // here and not as a wrong resolution later.
    QCOMPARE(edit->text(), text);
    QTest::keyClick(dpiBox(), Qt::Key_Return);
}

// ---------------------------------------------------------------------------------------------

void TestConversion::finishedRun_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSize>("first");
    QTest::newRow("three pages") << QByteArray("page 3\n") << 3 << QSize(40, 30);
    QTest::newRow("one odd page") << QByteArray("size 17 9\npage\n") << 1 << QSize(17, 9);
    QTest::newRow("sizes change") << QByteArray("size 64 48\npage\nsize 16 8\npage 2\n") << 3 << QSize(64, 48);
}

void TestConversion::finishedRun()
{
    QFETCH(QByteArray, script);
    QFETCH(int, pages);
    QFETCH(QSize, first);
    // The script is written as x.ps, so the base name x gives both the cache folder and the names
    // expected in the title and in the state.
    const QString path = doc(QStringLiteral("x.ps"), script);
    const QString dir = dirOf(QStringLiteral("x"));

    QVERIFY(open(path));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Kelvaro  --x.ps--"));
    QCOMPARE(form_->S.DocCacheDir, dir);
    QCOMPARE(form_->S.FirstPagePath, dir + QStringLiteral("001.pbm"));
    QVERIFY(runToEnd());

    // The count, the list and the info file must agree on the number of pages, and the list must
    // stand on its first entry, since page 1 is the one on show.
    QCOMPARE(form_->S.PageCount, pages);
    QCOMPARE(Items(pageList()), Numbers(pages));
    QVERIFY(pageList()->isEnabled());
    QCOMPARE(pageList()->currentIndex(), 0);
    QCOMPARE(form_->StatusText(), QString());
    QVERIFY(!form_->S.FirstPagePending);
    QCOMPARE(QSize(form_->S.PageWidth, form_->S.PageHeight), first);
    // shows compares the window's picture with the page file and gives back an empty text when
    // they agree; a failing comparison therefore prints what it had to say.
    QCOMPARE(shows(Page(dir, 1)), QString());
    // The panel gives half the page's pixels in whole numbers: a page of 17 by 9 reads X=8 and
    // Y=4.
    QCOMPARE(infoPanel()->text(), QStringLiteral(" PS Info\n \nPixels\nX=%1\nY=%2\n\n%3 Pages")
                                      .arg(first.width() / 2).arg(first.height() / 2).arg(pages));
    // The info file must list full paths in page order; the expected text is built from the
    // document's own file time, so opening must leave that time alone.
    QCOMPARE(ReadForCompare(dir + QStringLiteral("PBMINFO.TXT")), ExpectedInfo(path, Pages(dir, pages)));
}

void TestConversion::arguments_data()
{
    // An empty docArgument means that the document's full path is expected. The output name is a
    // printf-like pattern, so a percent sign in the folder must be doubled: 50%off becomes 50%%off
    // there, while the folder on disk keeps one. Ghostscript would read a bare name starting with
    // "-" as an option and one with "@" as a file of arguments, hence the "./" in front.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("templateTail");
    QTest::addColumn<QString>("docArgument");
    QTest::newRow("plain") << "doc.ps" << false << "doc" << "doc/%03d.pbm" << "";
    QTest::newRow("percent") << "50%off.ps" << false << "50%off" << "50%%off/%03d.pbm" << "";
    QTest::newRow("relative dash") << "-dash.ps" << true << "-dash" << "-dash/%03d.pbm" << "./-dash.ps";
    QTest::newRow("relative at") << "@list.ps" << true << "@list" << "@list/%03d.pbm" << "./@list.ps";
}

// The command line the interpreter really gets, read back from the running process.
void TestConversion::arguments()
{
    QFETCH(QString, name);
    QFETCH(bool, relative);
    QFETCH(QString, folder);
    QFETCH(QString, templateTail);
    QFETCH(QString, docArgument);
    // The script stops at its gate after the first page, which keeps the process alive long enough
    // for its command line to be read.
    const QString path = doc(name, "page\ntouch started\nwait go\npage\n");
    // A bare file name is looked up in the program's current folder, so that has to be the
    // documents' folder before the name is opened.
    if (relative)
        QVERIFY(QDir::setCurrent(docs_));
    QVERIFY(open(relative ? name : path));
    const QString dir = dirOf(folder);
    QVERIFY(WaitForFile(dir + QStringLiteral("started")));

    // The whole list is compared, order included. Resolution stands at index 3, where other tests
    // look for it, and is twice the window's: 90 gives -r180.
    const QStringList expected = {
        QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-sDEVICE=pbmraw"),
        QStringLiteral("-r180"), QStringLiteral("-sOutputFile=") + cache_ + templateTail, QStringLiteral("-dSAFER"),
        docArgument.isEmpty() ? path : docArgument};
    QCOMPARE(RunsFrom(gs_), QList<QStringList>{expected});
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(ReadForCompare(dir + QStringLiteral("PBMINFO.TXT")), ExpectedInfo(path, Pages(dir, 2)));
}

void TestConversion::pagesAndEndInOneTick_data()
{
    // Both scripts wait before their first page, so nothing can be on show until the test opens
    // the gate, and both leave two page files, the second of them cut short in the row that dies.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("whole"); // the run ends well
    QTest::newRow("two pages") << QByteArray("wait go\npage 2\n") << true;
    // Page 2 stays unfinished while the run lasts: only the end seen in that same tick makes it
    // final and offers it.
    QTest::newRow("dies mid-page") << QByteArray("wait go\nsize 40 32\npage\nhalf\ncrash\n") << false;
}

// Everything the run did before the window heard of any of it is taken in by one tick.
void TestConversion::pagesAndEndInOneTick()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, whole);
    const QString path = doc(QStringLiteral("x.ps"), script);
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(path));
    // While the run is pending and has no page yet, the list and both buttons are off and the
    // status says so. These checks are the starting point from which the single tick below must
    // change everything.
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(form_->S.FirstPagePending);
    QCOMPARE(form_->StatusText(), kConverting);
    QVERIFY(!pageList()->isEnabled());
    QVERIFY(!prev()->isEnabled());
    QVERIFY(!next()->isEnabled());

    // No event is handled from here to the checks: the run's reports wait in the queue, and the
    // tick below is the only one the window gets.
    const qint64 pid = form_->Run()->pid();
    // The gate is opened and the process waited for by its pid without running the event loop. An
    // ordinary wait would let the window tick by itself and spoil the test.
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(WaitForExitUnheard(pid));
    // The process is gone by now, yet the window must still believe in its run; this proves that
    // none of its reports got through early.
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(form_->S.FirstPagePending);
    // One tick has to show page 1, offer page 2, take in the end and fill the list. Were the end
    // taken in without looking at the pages once more, page 1 would stay pending or page 2 would
    // be missing.
    tick();
    QVERIFY(!form_->S.FirstPagePending);
    QCOMPARE(shows(Page(dir, 1)), QString());
    QVERIFY(next()->isEnabled());
    QCOMPARE(form_->S.NextPagePath, Page(dir, 2));
    QVERIFY(!prev()->isEnabled());
    QVERIFY(!form_->S.ConversionPending);
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(Items(pageList()), Numbers(2));
    QVERIFY(pageList()->isEnabled());
    // Two pages count in both rows; the status is where a clean end and a death differ, as the
    // latter must name the signal.
    if (whole)
        QCOMPARE(form_->StatusText(), QString());
    else
        QVERIFY2(form_->StatusText().contains(QStringLiteral("signal 9")), qPrintable(form_->StatusText()));
}

void TestConversion::unfinishedFirstPageWaits_data()
{
    // The two ways in which a page file can exist before it is a page: some of its bytes are
    // there, or none.
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("half written") << QByteArray("half");
    QTest::newRow("empty") << QByteArray("empty");
}

void TestConversion::unfinishedFirstPageWaits()
{
    QFETCH(QByteArray, start);
    const QString path = doc(QStringLiteral("x.ps"), start + "\ntouch unfinished\nwait go\nfinish\n");
    const QString dir = dirOf(QStringLiteral("x"));
    // copy() gives the image pixels of its own, so that whatever is painted later cannot alter
    // what it is compared with.
    const QImage before = picture().copy();
    QVERIFY(open(path));
    QVERIFY(WaitForFile(dir + QStringLiteral("unfinished")));
    // Makes sure the file is really there; without it the checks below would hold merely because
    // no page had been started.
    QVERIFY(QFileInfo::exists(Page(dir, 1)));
    // The second tick finds the file just as the first left it. A file that has stopped growing
    // must not be taken for a finished page while its writer still runs.
    tick();
    tick();
    QVERIFY(form_->S.FirstPagePending);
    QVERIFY(form_->S.ConversionPending);
    QCOMPARE(form_->StatusText(), kConverting);
    // Still 0 because no page has been read; a width here would mean that the window had taken the
    // unfinished file's header for good.
    QCOMPARE(form_->S.PageWidth, 0);
    QVERIFY(picture() == before);
    QVERIFY(!next()->isEnabled());

    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QVERIFY(!form_->S.FirstPagePending);
    QCOMPARE(shows(Page(dir, 1)), QString());
    QCOMPARE(form_->S.PageCount, 1);
    QCOMPARE(form_->StatusText(), QString());
}

// A run that is killed mid-page still lists that page, and shows it once the run is over.
void TestConversion::runThatDiesShowsWhatItWrote()
{
    const QString path = doc(QStringLiteral("x.ps"), "size 40 32\npage\nhalf\ncrash\n");
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    // The cut page counts because its file exists when the run ends, with nobody left to finish
    // it: one whole page and one half make 2.
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(shows(Page(dir, 1)), QString());
    tick();
    // Goes to the cut page through the button, as a user would, and expects the picture to match
    // whatever part of it the file holds.
    QVERIFY(next()->isEnabled());
    next()->click();
    QCOMPARE(form_->S.CurrentPage, 2);
    QCOMPARE(shows(Page(dir, 2)), QString());
}

void TestConversion::noPages_data()
{
    // The text in said starts with a blank, as it is appended to the sentence about missing pages.
    // The empty document ends without an error, so nothing is appended for it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("said"); // the interpreter's error line that the status adds
    QTest::newRow("not a script") << "x.ps" << QByteArray("Dear reader, this is a letter.\n")
                                  << " Ghostscript: Error: /undefined in Dear";
    QTest::newRow("empty document") << "empty.ps" << QByteArray() << "";
    QTest::newRow("exits with 1") << "fails.ps" << QByteArray("stderr Error: /ioerror in --showpage--\nexit 1\n")
                                  << " Ghostscript: Error: /ioerror in --showpage--";
    QTest::newRow("killed") << "dies.ps" << QByteArray("crash\n") << " Ghostscript was ended by signal 9.";
}

void TestConversion::noPages()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, script);
    QFETCH(QString, said);
    const QString path = doc(name, script);
    // The folder is named after the document without its extension, so empty.ps and fails.ps page
    // into folders of their own.
    const QString dir = dirOf(DocBaseName(name));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 0);
    QCOMPARE(pageList()->count(), 0);
    QVERIFY(pageList()->isEnabled());
    QCOMPARE(form_->StatusText(), QStringLiteral("No pages were produced from \u201c%1\u201d.").arg(name) + said);
    // With no page 1 to show, the first page stays pending even after the run is over; code that
    // reads this flag cannot take it to mean that an interpreter is still working.
    QVERIFY(form_->S.FirstPagePending);
    QVERIFY(!next()->isEnabled());
    // A run without pages is recorded too: its info file holds the three header lines and no path.
    QCOMPARE(ReadForCompare(dir + QStringLiteral("PBMINFO.TXT")), ExpectedInfo(path, {}));
}

void TestConversion::failedStart_data()
{
    // The kinds are turned into real files in the test. The "empty" kind has no branch there, so
    // its path stays empty.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing" << "no such program";
    QTest::newRow("not executable") << "text" << "it is not an executable program";
    QTest::newRow("not a program") << "garbage" << "Exec format error";
    QTest::newRow("folder") << "folder" << "it is not an executable program";
    QTest::newRow("empty path") << "empty" << "no interpreter is set";
}

void TestConversion::failedStart()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString interpreter;
    if (kind == QLatin1String("missing")) {
        interpreter = root_ + QStringLiteral("no-such-gs");
    } else if (kind == QLatin1String("text")) {
        interpreter = root_ + QStringLiteral("plain-gs");
        // The content is a working shell script; what rules it out is that the execute permission
        // is left off.
        QVERIFY(test::WriteFile(interpreter, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(interpreter, QFile::ReadOwner | QFile::WriteOwner));
    } else if (kind == QLatin1String("garbage")) {
        interpreter = root_ + QStringLiteral("garbage-gs");
        // The literal is in two parts because a hex escape takes in all hex digits that follow:
        // written as one, the E of ELF would join the 7f. The length is 1 + 18 = 19 bytes. With
        // the execute permission set, the file passes for a program until the system tries to run
        // it.
        QVERIFY(test::WriteFile(interpreter, QByteArray("\x7f" "ELF but not really", 19)));
        QVERIFY(QFile::setPermissions(interpreter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else if (kind == QLatin1String("folder")) {
        // A folder usually carries execute permission, which for a folder means that it may be
        // entered, so permission alone does not make a program.
        interpreter = root_ + QStringLiteral("docs");
    }
    // Put straight into the state of the running window, in place of the good interpreter it was
    // started with in init.
    form_->S.InterpreterPath = interpreter;
    const QString path = doc(QStringLiteral("x.ps"), "page 2\n");
    // The reason's own words may come from the system; the row gives how they end.
    const QString prefix = QStringLiteral("Cannot start the interpreter \u201c%1\u201d: ").arg(interpreter);
    // Checks both ends of the message and leaves the middle free: it must begin with the
    // interpreter's path in quotes and end with the row's reason and a full stop.
    const auto named = [&](const QString& status) {
        return status.startsWith(prefix) && status.endsWith(reason + QLatin1Char('.'));
    };

    // Opening still succeeds when the interpreter cannot be started; the failure is told in the
    // status line.
    QVERIFY(open(path));
    QVERIFY2(named(form_->StatusText()), qPrintable(form_->StatusText()));
    tick();
    QVERIFY(!form_->S.ConversionPending);
    QCOMPARE(form_->S.PageCount, 0);
    // The same check as before the tick: settling the failed run must not overwrite the reason
    // with the plain message about missing pages.
    QVERIFY2(named(form_->StatusText()), qPrintable(form_->StatusText()));
    QVERIFY(!QFileInfo::exists(Page(dirOf(QStringLiteral("x")), 1)));
    QVERIFY(pageList()->isEnabled());
    QCOMPARE(pageList()->count(), 0);
}

void TestConversion::earlierRunStops_data()
{
    // The first three rows start another run while the first one hangs at its gate, the last
    // starts none. They share one test because the demand on the earlier run is the same.
    QTest::addColumn<QString>("then"); // what the user does while the first run waits
    QTest::newRow("opens another document") << "other";
    QTest::newRow("opens the same document again") << "same";
    QTest::newRow("changes the resolution") << "dpi";
    QTest::newRow("closes the window") << "close";
}

// One run per window and one writer per folder: whatever starts the next run, or closing, ends
// the earlier run first and for good.
void TestConversion::earlierRunStops()
{
    QFETCH(QString, then);
    // Pages sized by the resolution they were written at, then a wait that never ends by itself.
    const QString a = doc(QStringLiteral("a.ps"), "scaled 90 60\npage 2\ntouch written\nwait never\npage 3\n");
    const QString dirA = dirOf(QStringLiteral("a"));
    QVERIFY(open(a));
    QVERIFY(WaitForFile(dirA + QStringLiteral("written")));
    // Exactly one process must be there to begin with, or its absence later would prove nothing.
    QCOMPARE(RunsFrom(gs_).size(), 1);
    const auto pageFiles = [](const QString& dir) {
        return QDir(dir).entryList({QStringLiteral("*.pbm")}, QDir::Files);
    };

    if (then == QLatin1String("close")) {
        // Nothing is waited for between closing and checking: when close returns, the process must
        // have ended and its pages must be gone.
        form_->close();
        QCOMPARE(RunsFrom(gs_), QList<QStringList>());
        QCOMPARE(pageFiles(dirA), QStringList());
        return;
    }
    int pages = 0;
    QString dir = dirA;
    if (then == QLatin1String("other")) {
        QVERIFY(open(doc(QStringLiteral("b.ps"), "scaled 90 60\npage 3\n")));
        dir = dirOf(QStringLiteral("b"));
        pages = 3;
    } else {
        // The document's watch would convert the rewrite once more, a settle time later, on its
        // own; these rows are about what the user does, so it hears nothing of it.
        form_->Watch()->stop();
        // The rewritten script has no gate and makes five pages where the hanging run had made
        // two, so the count below tells which of the two was converted.
        QVERIFY(WriteFile(a, "scaled 90 60\npage 5\n"));
        pages = 5;
        if (then == QLatin1String("same"))
            QVERIFY(open(a));
        else
            chooseDpi(QStringLiteral("40"));
    }
    // The earlier run is gone before the new one starts: at most the new page run runs, and the
    // new document's text run, which starts once its first page is on show.
    const QList<QStringList> runs = RunsFrom(gs_);
    // The runs are told apart by their output device, since page and text runs use the same
    // interpreter file.
    int pageRuns = 0, textRuns = 0;
    for (const QStringList& args : runs) {
        if (args.contains(kTextDevice)) {
            ++textRuns;
        } else {
            ++pageRuns;
            // A page run must carry the resolution now in force: 40 gives -r80, the unchanged 90
            // gives -r180. value gives an empty text if there are too few arguments, so a short
            // command line fails the comparison instead of crashing the test.
            QCOMPARE(args.value(3), then == QLatin1String("dpi") ? QStringLiteral("-r80") : QStringLiteral("-r180"));
        }
        QCOMPARE(args.last(), then == QLatin1String("other") ? docs_ + QStringLiteral("b.ps") : a);
    }
    // None of either kind is fine too, as a short run may be over before /proc is read. Two of one
    // kind would mean that an earlier run had survived.
    QVERIFY2(pageRuns <= 1 && textRuns <= 1, qPrintable(QString::number(runs.size()) + QStringLiteral(" runs")));
    QVERIFY(runToEnd());
    // What runs now is the new document's text run, never the earlier page run.
    for (const QStringList& args : RunsFrom(gs_)) {
        QVERIFY2(args.contains(kTextDevice), qPrintable(args.join(' ')));
        QCOMPARE(args.last(), then == QLatin1String("other") ? docs_ + QStringLiteral("b.ps") : a);
    }
    // The text run starts from the same file and may outlast the page run, so it must end before
    // an empty list of processes can be expected.
    QVERIFY(textRunToEnd());
    QCOMPARE(RunsFrom(gs_), QList<QStringList>());
    QCOMPARE(form_->S.PageCount, pages);
    QCOMPARE(Items(pageList()), Numbers(pages));
    // The sizes follow the resolution in whole pixels: at 40 instead of 90, 90 becomes 40 and 60
    // becomes 26, the fraction of 26.67 being dropped.
    const QSize size = then == QLatin1String("dpi") ? QSize(40, 26) : QSize(90, 60);
    // Reading the size of each page finds any file left over from the run at the other resolution,
    // which a count of files alone would miss.
    for (int n = 1; n <= pages; ++n) {
        const PageFile page = ReadPage(Page(dir, n));
        QCOMPARE(QSize(int(page.width), int(page.height)), size);
    }
    QCOMPARE(pageFiles(dir).size(), pages);
    if (then == QLatin1String("other"))
        QCOMPARE(pageFiles(dirA), QStringList()); // the earlier document's pages went with its run
}

void TestConversion::endIsTheRunsOwn_data()
{
    // The rows try three wrong ways of recognising the run: by the interpreter's file, by the
    // program first started, and by the path currently set.
    QTest::addColumn<QString>("what");
    QTest::newRow("another process runs from the same file") << "other process";
    QTest::newRow("a wrapper execs the interpreter") << "wrapper";
    QTest::newRow("another interpreter chosen mid-run") << "setup";
}

// The run ends when the process it started ends: not before, and not later for anyone else's.
void TestConversion::endIsTheRunsOwn()
{
    QFETCH(QString, what);
    const QString dir = dirOf(QStringLiteral("x"));
    if (what == QLatin1String("other process")) {
        const QString side = root_ + QStringLiteral("side/");
        QVERIFY(QDir().mkpath(side));
        // This document is run by the test itself, outside the window, and writes and looks for
        // its gate files in the side folder, so the window's own documents cannot release it.
        const QString sideDoc = doc(QStringLiteral("side.ps"), "touch running\nwait go\n");
        qint64 sidePid = 0;
        QVERIFY(QProcess::startDetached(gs_, {QStringLiteral("-sOutputFile=") + side + QStringLiteral("%03d.pbm"), sideDoc},
                                        QString(), &sidePid));
        QVERIFY(WaitForFile(side + QStringLiteral("running")));
        QVERIFY(open(doc(QStringLiteral("x.ps"), "page 2\n")));
        // The window must see its run end although a process of the very same file goes on; if it
        // went by the file, this wait would not come to an end in time.
        QVERIFY(runToEnd());
        QCOMPARE(form_->S.PageCount, 2);
        QVERIFY(textRunToEnd());
        QCOMPARE(RunsFrom(gs_).size(), 1); // the other one still runs
        QVERIFY(Touch(side + QStringLiteral("go")));
        // Waits for the released process to be gone, so that it does not reach into the cleanup or
        // the next row.
        QVERIFY(WaitUntil([&] { return RunsFrom(gs_).isEmpty(); }));
        return;
    }
    if (what == QLatin1String("wrapper")) {
        const QString wrapper = root_ + QStringLiteral("gs-wrapper");
        // exec replaces the shell without changing the process id, so the process the window
        // started is the one that becomes the interpreter. The quoted "$@" passes every argument
        // on unchanged, blanks included.
        QVERIFY(WriteFile(wrapper, "#!/bin/sh\nexec '" + gs_.toUtf8() + "' \"$@\"\n"));
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        form_->S.InterpreterPath = wrapper;
    }
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page\ntouch written\nwait go\npage\n")));
    QVERIFY(WaitForFile(dir + QStringLiteral("written")));
    if (what == QLatin1String("setup"))
        form_->S.InterpreterPath = copyInterpreter(QStringLiteral("other-gs"));
    // Several ticks go by while the interpreter waits at its gate. Neither a process that now runs
    // another file than the one started nor a changed setting may pass for the end.
    for (int i = 0; i < 3; ++i)
        tick();
    QVERIFY(form_->S.ConversionPending);
    QCOMPARE(RunsFrom(gs_).size(), 1);
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
}

void TestConversion::interpretersWordsOnlyWhenItFailed_data()
{
    // A line with an error is quoted, otherwise the exit status or the signal is named. The last
    // row prints the word on both channels and succeeds, so nothing may be said: the way the
    // process ended decides, not its words.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("status");
    QTest::newRow("fails with an error line")
        << QByteArray("page\nstderr Error: /typecheck in --get--\nexit 1\n") << "Ghostscript: Error: /typecheck in --get--";
    QTest::newRow("fails without one") << QByteArray("page\nexit 3\n") << "Ghostscript ended with status 3.";
    QTest::newRow("killed") << QByteArray("page\ncrash\n") << "Ghostscript was ended by signal 9.";
    QTest::newRow("prints an error and succeeds")
        << QByteArray("page\nstdout Error: this page is about errors\nstderr an error of typography\npage\n") << "";
}

void TestConversion::interpretersWordsOnlyWhenItFailed()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, status);
    QVERIFY(open(doc(QStringLiteral("x.ps"), script)));
    QVERIFY(runToEnd());
    // With at least one page made, the status is the interpreter's part alone, without the
    // sentence about missing pages that noPages expects in front.
    QVERIFY(form_->S.PageCount > 0);
    QCOMPARE(form_->StatusText(), status);
}

void TestConversion::manyPages()
{
    // The pages are tiny because the test is about numbers: 1200 passes 999, where names filled up
    // to three digits grow to four.
    const QString path = doc(QStringLiteral("big.ps"), "size 8 2\npage 1200\n");
    const QString dir = dirOf(QStringLiteral("big"));
    QVERIFY(open(path));
    QVERIFY(runToEnd(60000));
    QCOMPARE(form_->S.PageCount, 1200);
    QCOMPARE(Items(pageList()), Numbers(1200));
    const QStringList pages = Pages(dir, 1200);
    // Index 999 is page 1000. The order has to go by number: sorted as text, 1000.pbm would come
    // before 101.pbm.
    QCOMPARE(pages[999], dir + QStringLiteral("1000.pbm"));
    QCOMPARE(ReadForCompare(dir + QStringLiteral("PBMINFO.TXT")), ExpectedInfo(path, pages));

    // choosePage takes the list's index, counted from 0, so 999 is page 1000. Its neighbours have
    // names of three and of four digits, and both paths must come out right.
    choosePage(999);
    QCOMPARE(form_->S.CurrentPage, 1000);
    QCOMPARE(shows(dir + QStringLiteral("1000.pbm")), QString());
    QCOMPARE(form_->S.PrevPagePath, dir + QStringLiteral("999.pbm"));
    QCOMPARE(form_->S.NextPagePath, dir + QStringLiteral("1001.pbm"));

    // Converting again clears every page of the old run, four-digit names too.
    QVERIFY(test::WriteFile(path, "size 8 2\npage 2\n"));
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    // One page just after the new end, the last three-digit name, the first four-digit one and the
    // old last page: a clearing that stops early or matches three digits alone leaves one of them.
    for (const char* gone : {"003.pbm", "999.pbm", "1000.pbm", "1200.pbm"})
        QVERIFY2(!QFileInfo::exists(dir + QLatin1String(gone)), gone);
}

// The cache root may have been removed since start-up; a run makes it again.
void TestConversion::missingCacheRootIsMade()
{
    // Two levels are missing, so making just the last folder would not do. The closing slash
    // belongs to the value, as folder names are appended to it directly.
    form_->S.CacheRoot = cache_ + QStringLiteral("removed/again/");
    const QString path = doc(QStringLiteral("x.ps"), "page 2\n");
    const QString dir = form_->S.CacheRoot + QStringLiteral("x/");
    QVERIFY(open(path));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(ReadForCompare(dir + QStringLiteral("PBMINFO.TXT")), ExpectedInfo(path, Pages(dir, 2)));
}

void TestConversion::buttonsFollowFiles()
{
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page 5\nskip 1\npage\n")));
    QVERIFY(runToEnd());
    // The script writes pages 1 to 5, leaves out 6 and writes 7. Page 7 must be on disk, or the
    // count of 5 would say nothing about gaps: counting stops at the first missing number.
    QVERIFY(QFileInfo::exists(Page(dir, 7)));
    QCOMPARE(form_->S.PageCount, 5);
    QCOMPARE(Items(pageList()), Numbers(5));

    choosePage(4);
    QCOMPARE(form_->S.CurrentPage, 5);
    QCOMPARE(shows(Page(dir, 5)), QString());
    QVERIFY(prev()->isEnabled());
    // Page 5 has no direct successor, so the button is off although a later page exists; the tick
    // that follows must not find page 7 either.
    QVERIFY(!next()->isEnabled());
    tick();
    QVERIFY(!next()->isEnabled());
}

void TestConversion::navigateFinishedRun()
{
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(doc(QStringLiteral("x.ps"), "page 6\n")));
    QVERIFY(runToEnd());
    QVERIFY(!prev()->isEnabled());
    QVERIFY(next()->isEnabled());

    // k is the page being left: with k = 5 the click leads to page 6, list index 5, and the next
    // button goes off because 6 < 6 is false.
    for (int k = 1; k < 6; ++k) {
        next()->click();
        QCOMPARE(form_->S.CurrentPage, k + 1);
        QCOMPARE(shows(Page(dir, k + 1)), QString());
        QCOMPARE(pageList()->currentIndex(), k);
        QVERIFY(prev()->isEnabled());
        QCOMPARE(form_->S.PrevPagePath, Page(dir, k));
        QCOMPARE(next()->isEnabled(), k + 1 < 6);
    }
    // The way back from page 6 to 1. The page just left must be offered as the next one, and the
    // previous button goes off on page 1.
    for (int k = 6; k > 1; --k) {
        prev()->click();
        QCOMPARE(form_->S.CurrentPage, k - 1);
        QCOMPARE(shows(Page(dir, k - 1)), QString());
        QCOMPARE(prev()->isEnabled(), k - 1 > 1);
        QVERIFY(next()->isEnabled());
        QCOMPARE(form_->S.NextPagePath, Page(dir, k));
    }

    choosePage(4);
    QCOMPARE(form_->S.CurrentPage, 5);
    QCOMPARE(shows(Page(dir, 5)), QString());
    QVERIFY(prev()->isEnabled());
    QVERIFY(next()->isEnabled());
    QCOMPARE(form_->S.PrevPagePath, Page(dir, 4));
    QCOMPARE(form_->S.NextPagePath, Page(dir, 6));

    // A page file opened by itself is only shown: the place in the document stays.
    const QString loose = docs_ + QStringLiteral("loose.pbm");
    // The pattern moves by three columns from row to row, so a picture drawn shifted or flipped
    // would not compare as equal.
    QVERIFY(test::WriteFile(loose, test::PbmBytes(64, 48, [](int x, int y) { return (x / 3 + y) % 4 == 0; })));
    QVERIFY(open(loose));
    QCOMPARE(shows(loose), QString());
    QCOMPARE(form_->S.CurrentPage, 5);
    QVERIFY(prev()->isEnabled());
    QVERIFY(next()->isEnabled());
    // The tick must not put the document's page 5 back over the loose picture, yet the next click
    // has to lead to page 6, counted from the place kept in the document.
    tick();
    QCOMPARE(form_->S.CurrentPage, 5);
    QCOMPARE(shows(loose), QString());
    next()->click();
    QCOMPARE(form_->S.CurrentPage, 6);
    QCOMPARE(shows(Page(dir, 6)), QString());
}

void TestConversion::navigateDuringRun()
{
    const QString dir = dirOf(QStringLiteral("x"));
    // Three gates cut the run into stages: three whole pages, a half-written fourth, the fourth
    // finished, and a fifth. Each mark file says that a stage has been reached, so the ticks fall
    // at known moments.
    QVERIFY(open(doc(QStringLiteral("x.ps"),
                     "page 3\ntouch three\nwait go1\n"
                     "half\ntouch half4\nwait go2\nfinish\ntouch four\nwait go3\npage\n")));
    QVERIFY(WaitForFile(dir + QStringLiteral("three")));
    tick();
    QCOMPARE(shows(Page(dir, 1)), QString());
    QVERIFY(next()->isEnabled());
    QVERIFY(!prev()->isEnabled());

    next()->click();
    QCOMPARE(shows(Page(dir, 2)), QString());
    QVERIFY(prev()->isEnabled());
    QVERIFY(next()->isEnabled());
    next()->click();
    QCOMPARE(form_->S.CurrentPage, 3);
    QCOMPARE(shows(Page(dir, 3)), QString());
    QVERIFY(prev()->isEnabled());
    // The user has caught up with the interpreter: page 3 is the last one there, and the button
    // must stay off until page 4 is whole, not merely begun.
    QVERIFY(!next()->isEnabled());
    tick();
    QVERIFY(!next()->isEnabled());

    QVERIFY(Touch(dir + QStringLiteral("go1")));
    QVERIFY(WaitForFile(dir + QStringLiteral("half4")));
    tick();
    QVERIFY(!next()->isEnabled()); // page 4 is still being written

    QVERIFY(Touch(dir + QStringLiteral("go2")));
    QVERIFY(WaitForFile(dir + QStringLiteral("four")));
    tick();
    QVERIFY(next()->isEnabled());
    QCOMPARE(form_->S.NextPagePath, Page(dir, 4));
    QVERIFY(form_->S.ConversionPending);
    // During the run the user moves by the buttons; the list stays off until the number of pages
    // is settled.
    QVERIFY(!pageList()->isEnabled());
    next()->click();
    QCOMPARE(shows(Page(dir, 4)), QString());
    QVERIFY(!next()->isEnabled());
    QVERIFY(!pageList()->isEnabled());

    QVERIFY(Touch(dir + QStringLiteral("go3")));
    QVERIFY(runToEnd());
    QVERIFY(pageList()->isEnabled());
    QCOMPARE(form_->S.PageCount, 5);
    tick();
    QVERIFY(next()->isEnabled());
    // Filling the list at the end must not move the user: page 4 is on show, so index 3 has to be
    // the current entry, not the first.
    QCOMPARE(pageList()->currentIndex(), 3);
}

void TestConversion::resolutionWithoutDocument()
{
    chooseDpi(QStringLiteral("150"));
    QCOMPARE(form_->S.Dpi, 150);
    typeDpi(QStringLiteral("75"));
    QCOMPARE(form_->S.Dpi, 75);
    QCOMPARE(rec_->errors, QStringList());
    typeDpi(QStringLiteral("abc"));
    // A refused text brings one error that quotes it, and both the state and the box go back to
    // the last good value, which is 75 here and not the starting 90.
    QCOMPARE(rec_->errors.size(), 1);
    QVERIFY(rec_->errors[0].contains(QStringLiteral("abc")));
    rec_->errors.clear();
    QCOMPARE(form_->S.Dpi, 75);
    QCOMPARE(dpiBox()->lineEdit()->text(), QStringLiteral("75"));

    QCOMPARE(form_->windowTitle(), QStringLiteral("Kelvaro"));
    QVERIFY(!form_->S.ConversionPending);
    QVERIFY(form_->S.DocPath.isEmpty());
    // Choosing a resolution with no document open must not make a folder or start an interpreter.
    QCOMPARE(QDir(cache_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!AnyProcessRunsFrom(gs_));
}

void TestConversion::resolutionConvertsAgain_data()
{
    // Accepted are whole numbers from 10 to 600, both ends included, which the rows for 9, 10, 600
    // and 601 pin down. A leading blank or zero does no harm; a fraction, letters or nothing at
    // all is refused.
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dpi"); // 0: refused
    QTest::newRow("choose 150") << false << "150" << 150;
    QTest::newRow("choose 40") << false << "40" << 40;
    QTest::newRow("type 75") << true << "75" << 75;
    QTest::newRow("type a listed 150") << true << "150" << 150;
    QTest::newRow("type a listed 150 after a blank") << true << " 150" << 150;
    QTest::newRow("type 075") << true << "075" << 75;
    QTest::newRow("type 10") << true << "10" << 10;
    QTest::newRow("type 600") << true << "600" << 600;
    QTest::newRow("type 9") << true << "9" << 0;
    QTest::newRow("type 601") << true << "601" << 0;
    QTest::newRow("type abc") << true << "abc" << 0;
    QTest::newRow("type 7.5") << true << "7.5" << 0;
    QTest::newRow("type nothing") << true << "" << 0;
}

void TestConversion::resolutionConvertsAgain()
{
    QFETCH(bool, typed);
    QFETCH(QString, text);
    QFETCH(int, dpi);
    const QString path = doc(QStringLiteral("x.ps"), "page 2\ntouch written\nwait go\n");
    const QString dir = dirOf(QStringLiteral("x"));
    QVERIFY(open(path));
    QVERIFY(WaitForFile(dir + QStringLiteral("written")));
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    // The text run goes through the same gate; the gates are set anew once it has.
    QVERIFY(textRunToEnd());
    // With the old gate left in place the next run would go straight through, and the old mark
    // would end the wait for it before it had written anything.
    QVERIFY(QFile::remove(dir + QStringLiteral("go")));
    QVERIFY(QFile::remove(dir + QStringLiteral("written")));

    if (typed)
        typeDpi(text);
    else
        chooseDpi(text);

    if (dpi == 0) {
        // A refusal must leave everything from the first run standing: the resolution, the info
        // file and the pages, with no new process started.
        QCOMPARE(rec_->errors.size(), 1);
        QVERIFY2(rec_->errors[0].contains(QStringLiteral("\u201c%1\u201d").arg(text)), qPrintable(rec_->errors[0]));
        rec_->errors.clear();
        QCOMPARE(form_->S.Dpi, 90);
        QCOMPARE(dpiBox()->lineEdit()->text(), QStringLiteral("90"));
        QVERIFY(!form_->S.ConversionPending);
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("PBMINFO.TXT")));
        QVERIFY(QFileInfo::exists(Page(dir, 2)));
        QVERIFY(!AnyProcessRunsFrom(gs_));
        return;
    }
    QCOMPARE(rec_->errors, QStringList());
    QCOMPARE(form_->S.Dpi, dpi);
    QVERIFY(form_->S.ConversionPending);
    QVERIFY(!pageList()->isEnabled());
    // The info file stands for a finished run, so the old one has to go when the new run starts,
    // not when it ends.
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("PBMINFO.TXT")));
    QVERIFY(WaitForFile(dir + QStringLiteral("written")));
    const QList<QStringList> runs = RunsFrom(gs_);
    QCOMPARE(runs.size(), 1);
    // The interpreter works at twice the chosen resolution: 75 gives -r150 and 600 gives -r1200.
    QCOMPARE(runs[0].value(3), QStringLiteral("-r%1").arg(2 * dpi));
    QVERIFY(Touch(dir + QStringLiteral("go")));
    QVERIFY(runToEnd());
    QCOMPARE(form_->S.PageCount, 2);
    QCOMPARE(ReadForCompare(dir + QStringLiteral("PBMINFO.TXT")), ExpectedInfo(path, Pages(dir, 2)));
}

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it; without that the program would not link.
QTEST_MAIN(TestConversion)
#include "test_conversion.moc"
