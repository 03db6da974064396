// What the user reads: interpreter output made printable, the note on names passed over, and
// the command-line answers that must come without a display.
#include "conversion/PrintableText.h"
#include "shell/CommandLine.h"
#include "shell/PathRules.h"
#include "tests/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;

// Checks the text the program hands to its user at three levels: the functions that build it,
// called directly; the built program, started as a child process; and the run script, run in a
// throwaway source tree. Slots whose names end in _data fill a table, and Qt Test then runs the
// slot of the same name once for each row, fetching the columns by name. The slots share no state,
// so each can run alone. Both slots that start a process strip the display variables from the
// child's environment first.
class TestMessages : public QObject {
    Q_OBJECT
private slots:
    void printable_data();
    void printable();
    void outputBoxShowsAll();
    void outputBoxBounded();
    void passedOver_data();
    void passedOver();
    void passedOverNoteTellsTheRule();
    void earlyAnswer_data();
    void earlyAnswer();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void runScriptQuietWithoutDisplay();
};

void TestMessages::printable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("keepLines");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("Error: /undefined in foo") << false << "Error: /undefined in foo";
    QTest::newRow("UTF-8 kept") << QByteArray("Fehler: \xc3\xa4 \xe6\x96\x87") << false << QString::fromUtf8("Fehler: ä 文");
    QTest::newRow("four-byte kept") << QByteArray("\xf0\x9f\x98\x80") << false << QString::fromUtf8("\xf0\x9f\x98\x80");
    // V is no hex digit, so it ends the \x01 escape in the literal. Only the three bytes that form
    // no printable text are escaped; the letters around them stay.
    QTest::newRow("binary escaped") << QByteArray("in \xff\x01V\x80", 7) << false << "in \\xff\\x01V\\x80";
    // The explicit length is needed: without it QByteArray would stop at the NUL and hold just
    // "a".
    QTest::newRow("NUL escaped") << QByteArray("a\0b", 3) << false << "a\\x00b";
    // E6 announces three bytes and only two are there, so each of the two is escaped by itself.
    QTest::newRow("cut sequence") << QByteArray("\xe6\x96") << false << "\\xe6\\x96";
    // C0 AF would decode to 2F, a plain slash, spelled in more bytes than it needs. UTF-8 forbids
    // that, so the bytes are shown and not the slash.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << "\\xc0\\xaf";
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false << "\\xe0\\x80\\xaf";
    // ED A0 80 would decode to U+D800, half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false << "\\xed\\xa0\\x80";
    // These four bytes would decode to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << "\\xf4\\x90\\x80\\x80";
    // Well-formed UTF-8 for U+202E, escaped all the same because it would reverse the order in
    // which the text after it is shown. The literal is split since b is a hex digit and would be
    // read as part of \xae.
    QTest::newRow("bidi override") << QByteArray("a\xe2\x80\xae" "b") << false << "a\\xe2\\x80\\xaeb";
    // U+009B is valid UTF-8 too, but a control character, so both its bytes are escaped.
    QTest::newRow("C1 control") << QByteArray("\xc2\x9b") << false << "\\xc2\\x9b";
    QTest::newRow("escape sequence") << QByteArray("\x1b[31mred") << false << "\\x1b[31mred";
    QTest::newRow("one line: breaks escaped") << QByteArray("a\r\nb\tc") << false << "a\\x0d\\x0ab\\x09c";
    // With keepLines a CR LF pair becomes a single LF, while tabs and lone LFs pass unchanged. The
    // next row shows that a CR without its LF is still escaped.
    QTest::newRow("box: breaks kept") << QByteArray("a\r\nb\tc\nd") << true << "a\nb\tc\nd";
    QTest::newRow("box: lone CR escaped") << QByteArray("a\rb") << true << "a\\x0db";
    QTest::newRow("empty") << QByteArray() << true << "";
}

void TestMessages::printable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, keepLines);
    QFETCH(QString, shown);
    QCOMPARE(PrintableText(bytes, keepLines), shown);
}

void TestMessages::outputBoxShowsAll()
{
    // Far more than a message box's 16 KiB: the first line must still be there.
    QByteArray out = "GPL Ghostscript 10.0.0 (2022-09-21)\n";
    for (int i = 0; out.size() < 100 * 1024; ++i)
        out += "line " + QByteArray::number(i) + " of what was printed\n";
    out += "Error: /undefined in \xff\xfe\n";
    // QBuffer reads straight from out, which must therefore outlive it and stay unchanged while it
    // is open.
    QBuffer buf(&out);
    QVERIFY(buf.open(QIODevice::ReadOnly));
    const QString text = OutputForBox(buf, kOutputBoxLimit);
    QVERIFY(text.startsWith(QLatin1String("GPL Ghostscript 10.0.0")));
    QVERIFY(text.contains(QLatin1String("line 1000 of what was printed\n")));
    // The line break that ended the output is gone from the text, and the bad bytes are escaped as
    // in a single message.
    QVERIFY(text.endsWith(QLatin1String("Error: /undefined in \\xff\\xfe")));
    QVERIFY(!text.contains(QLatin1String("left out")));
}

void TestMessages::outputBoxBounded()
{
    // An interpreter in a loop: the box keeps the start and the end, and says what it left out.
    QByteArray out = "first line\n" + QByteArray(5000, 'x') + "\nlast line\n";
    QBuffer buf(&out);
    QVERIFY(buf.open(QIODevice::ReadOnly));
    // The limit counts the bytes of output that are kept, start and end together; the note about
    // the gap comes on top.
    const QString text = OutputForBox(buf, 1000);
    QVERIFY2(text.startsWith(QLatin1String("first line\n")), qPrintable(text.left(40)));
    QVERIFY(text.endsWith(QLatin1String("\nlast line")));
    // The input is 11 + 5000 + 11 = 5022 bytes, so with 1000 kept the note must say 4022.
    QVERIFY2(text.contains(QStringLiteral("[... %1 bytes left out ...]").arg(out.size() - 1000)), qPrintable(text));
    // Leaves up to 99 characters for the note and its line breaks beyond the 1000 kept.
    QVERIFY(text.size() < 1100);
}

void TestMessages::passedOver_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("message");
    const QString why =
        QStringLiteral(": only .ps, .eps, .pdf, .ps.gz, .eps.gz and .pbm files are opened, in lower or upper case.");
    QTest::newRow("none") << QStringList() << QString();
    // Names are shown without their folders. Mixed case is passed over even where the extension
    // itself would open in lower or upper case.
    QTest::newRow("three") << QStringList{"/d/fig.Eps", "notes.txt", "/x/Mixed.Ps"}
                           << QStringLiteral("Passed over \u201cfig.Eps\u201d, \u201cnotes.txt\u201d, \u201cMixed.Ps\u201d") + why;
    // A line break in a file name is escaped, so the note stays on one line.
    QTest::newRow("newline in a name") << QStringList{"/d/a\nb.txt"} << QStringLiteral("Passed over \u201ca\\x0ab.txt\u201d") + why;
    // Five names are spelled out and the rest counted: 7 - 5 = 2.
    QTest::newRow("more than five")
        << QStringList{"1.a", "2.a", "3.a", "4.a", "5.a", "6.a", "7.a"}
        << QStringLiteral("Passed over \u201c1.a\u201d, \u201c2.a\u201d, \u201c3.a\u201d, \u201c4.a\u201d, \u201c5.a\u201d and 2 more") + why;
}

void TestMessages::passedOver()
{
    QFETCH(QStringList, names);
    QFETCH(QString, message);
    QCOMPARE(PassedOverMessage(names), message);
}

// The note says which names open: exactly those the open rule opens, in either case.
void TestMessages::passedOverNoteTellsTheRule()
{
    const QString note = PassedOverMessage({QStringLiteral("notes.txt")});
    QStringList listed;
    // An extension counts only when a space or comma follows it. The .txt of the quoted file name
    // is followed by a closing quote, so it is not taken for one of the listed ones; .ps.gz is
    // captured whole.
    const QRegularExpression extension(QStringLiteral("(\\.[a-z]+(?:\\.[a-z]+)?)[ ,]"));
    for (const QRegularExpressionMatch& m : extension.globalMatch(note))
        listed << m.captured(1);
    QVERIFY2(!listed.isEmpty(), qPrintable(note));
    // Holds near misses beside the extensions that open, such as .gz alone, .pdf.gz and .epsi, so
    // that a rule matching too loosely shows up.
    const QStringList candidates{".ps", ".eps", ".pdf", ".ps.gz", ".eps.gz", ".pbm", ".txt", ".gz", ".tar.gz",
                                 ".png", ".djvu", ".xps", ".epsi", ".pnm", ".ps.bz2", ".pdf.gz"};
    for (const QString& ext : candidates) {
        const bool opens = OpenKindOf("/d/x" + ext) != OpenKind::Ignored;
        // Fails both ways: for an extension that opens but is not in the note, and for one in the
        // note that does not open.
        QVERIFY2(opens == listed.contains(ext), qPrintable(ext + " in the note: " + note));
        QCOMPARE(OpenKindOf("/d/X" + ext.toUpper()) != OpenKind::Ignored, opens);
    }
    // An extension the note lists but candidates lacks would have escaped the loop above. Whoever
    // adds one to the note must add it to candidates too.
    for (const QString& ext : listed)
        QVERIFY2(candidates.contains(ext), qPrintable(ext));
}

void TestMessages::earlyAnswer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status"); // -1: no answer, the window starts
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("qtOptions");
    QTest::newRow("--help") << QStringList{"kelvaro", "--help"} << 0 << "--screenshot <file>" << false;
    QTest::newRow("-h after a file") << QStringList{"kelvaro", "a.ps", "-h"} << 0 << "--timeout <seconds>" << false;
    QTest::newRow("--version") << QStringList{"kelvaro", "--version"} << 0 << "Kelvaro 0.3\n" << false;
    QTest::newRow("--help-all") << QStringList{"kelvaro", "--help-all"} << 0 << "" << true;
    QTest::newRow("files") << QStringList{"kelvaro", "a.ps", "b.pbm"} << -1 << "" << false;
    // After a bare -- everything is a file name, so this --help asks for nothing.
    QTest::newRow("--help as a name") << QStringList{"kelvaro", "--", "--help"} << -1 << "" << false;
    // Qt's own options are taken by the application object: left to the full parse.
    QTest::newRow("Qt option") << QStringList{"kelvaro", "-platform", "offscreen", "--help"} << -1 << "" << false;
}

void TestMessages::earlyAnswer()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(bool, qtOptions);
    const std::optional<EarlyAnswer> answer = AnswerBeforeDisplay(args);
    QCOMPARE(answer.has_value(), status >= 0);
    // The comparison above has already settled the rows that expect no answer; reading through an
    // empty optional would be undefined.
    if (!answer)
        return;
    QCOMPARE(answer->status, status);
    QCOMPARE(answer->withQtOptions, qtOptions);
    QVERIFY2(answer->text.contains(says), qPrintable(answer->text));
}

void TestMessages::answersWithoutDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("says");
    QTest::newRow("--help") << "--help" << "--screenshot <file>";
    QTest::newRow("--version") << "--version" << "Kelvaro 0.3";
    // This line of the help describes one of Qt's own options, so it shows that they were really
    // added to the program's own text.
    QTest::newRow("--help-all") << "--help-all" << "--platform <platformName[:options]>";
}

// The program itself, with no display at all, as over ssh: it answers and exits 0.
void TestMessages::answersWithoutDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, says);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a test machine that sets it to offscreen would let a program that
    // opens a display connection first pass unnoticed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVARO_EXE), {option});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    QVERIFY2(out.contains(says), qPrintable(out));
}

// scripts/run.sh on a machine with no display and no runtime folder (a container, or ssh as
// root): it says what it does and where the picture is, and nothing else. Its build step stands
// in here for one that made this build's program.
void TestMessages::runScriptQuietWithoutDisplay()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString top = tree.path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(top + "scripts") && QDir().mkpath(top + "examples") && QDir().mkpath(top + "tmp"));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_SOURCE_DIR "/scripts/run.sh"), top + "scripts/run.sh"));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_SOURCE_DIR "/examples/sample.ps"), top + "examples/sample.ps"));
    // Takes the build folder as its first argument, as the script's real build step must, and
    // copies the finished program and its library there. The quotes keep paths with spaces whole,
    // and set -e turns a failed copy into a failed step.
    const QByteArray build = "#!/usr/bin/env bash\nset -e\nmkdir -p \"$1\"\ncp '" + QByteArray(KELVARO_EXE) + "' '" +
                             QByteArray(KELVARO_WINDOW_LIBRARY) + "' \"$1/\"\n";
    QVERIFY(test::WriteFile(top + "scripts/setup.sh", build));
    QVERIFY(QFile::setPermissions(top + "scripts/setup.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    // Temporary files of the run land in a folder of the test's own, so the check at the end sees
    // what this run left and nothing else.
    env.insert(QStringLiteral("TMPDIR"), top + "tmp");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), {top + "scripts/run.sh"});
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(out + err));
    // Qt warns on stderr when XDG_RUNTIME_DIR is unset; the user must not see that or anything
    // else there.
    QCOMPARE(err, QString());
    // The child's working folder is not set to the tree, so the script has to find this place from
    // its own path.
    const QString shot = top + "build-run/kelvaro-window.png";
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Must hold before the lines are indexed below.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("No display: running on the offscreen platform."));
    QVERIFY2(lines[1].startsWith(QStringLiteral("kelvaro: saved a picture of the window to ") + shot), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("The window as it was shown is in ") + shot);
    // A picture of the window with the sample's first page in its page area, right of the
    // controls, as Ghostscript's page file gives it (the first 300 x 300 pixels of it).
    const QImage picture = QImage(shot).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!picture.isNull(), "the picture does not load");
    // Written beside tmp and not into it, since tmp must be empty at the end.
    const QImage page = test::ReferencePage(top + "examples/sample.ps", 90, top + "reference");
    QVERIFY(!page.isNull());
    // Where the page's top left pixel lies in the picture: page (0, 0) is compared with picture
    // (66, 2). A change to the window's layout that moves the page area has to be followed here.
    const QPoint at(66, 2);
    // Keeps the pixel reads in range: the picture must be at least 366 x 302.
    QVERIFY(picture.width() >= at.x() + 300 && picture.height() >= at.y() + 300);
    long differ = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            differ += picture.pixel(at.x() + x, at.y() + y) != page.pixel(x, y);
    QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 pixels of the page differ").arg(differ)));
    // The runtime folder it made for the run went with it.
    QCOMPARE(QDir(top + "tmp").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Runs under QCoreApplication, so the test itself needs no display either; QImage works without a
// GUI application.
QTEST_GUILESS_MAIN(TestMessages)
#include "test_messages.moc"
