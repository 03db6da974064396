// The viewer as scripts/run.sh builds it: the targets the script asks for, with all CMake
// builds for them, make a program that finds text through its window. The files come from this
// build tree; which of them belong is CMake's own account of the targets, configured as the
// script configures. Without its text program, or with one that cannot start or dies, the
// window says so and names it.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvaro;

namespace {

QJsonObject ReadJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool MakeExecutable(const QString& path)
{
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class RunLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void findsThroughTheWindow_data();
    void findsThroughTheWindow();

private:
    // What run.sh hands to setup.sh: the targets and the options; empty with the reason in why.
    bool askRunScript(QStringList& targets, QStringList& options, QString& why);
    // The build-tree files of the targets and of every target they depend on, as CMake
    // configures them with these options.
    bool filesOf(const QStringList& targets, const QStringList& options, QStringList& files, QString& why);

    QStringList files_; // relative to the build folder
};

bool RunLayoutTest::askRunScript(QStringList& targets, QStringList& options, QString& why)
{
    QTemporaryDir tree;
    const QString top = tree.path() + QLatin1Char('/');
    if (!QDir().mkpath(top + "scripts") ||
        !QFile::copy(QStringLiteral(KELVARO_SOURCE_DIR "/scripts/run.sh"), top + "scripts/run.sh")) {
        why = QStringLiteral("cannot copy scripts/run.sh");
        return false;
    }
    // It stands in for the build: notes what it was asked, then fails, so the script goes no further.
    const QString asked = top + "asked";
    if (!test::WriteFile(top + "scripts/setup.sh", "#!/usr/bin/env bash\n{ echo \"$KELVARO_TARGETS\"; shift; "
                                                   "printf '%s\\n' \"$@\"; } >'" + asked.toUtf8() + "'\nexit 1\n") ||
        !MakeExecutable(top + "scripts/setup.sh")) {
        why = QStringLiteral("cannot write the stand-in setup.sh");
        return false;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KELVARO_TARGETS"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), {top + "scripts/run.sh"});
    if (!p.waitForFinished(30000)) {
        why = QStringLiteral("run.sh did not end");
        return false;
    }
    QStringList lines = QString::fromUtf8(test::ReadAll(asked)).split(QLatin1Char('\n'));
    if (lines.size() < 2) {
        why = QStringLiteral("run.sh did not call setup.sh: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    targets = lines.takeFirst().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    lines.removeAll(QString());
    options = lines;
    return true;
}

bool RunLayoutTest::filesOf(const QStringList& targets, const QStringList& options, QStringList& files, QString& why)
{
    QTemporaryDir build;
    const QString query = build.path() + QStringLiteral("/.cmake/api/v1/query/");
    if (!QDir().mkpath(query) || !test::WriteFile(query + "codemodel-v2", QByteArray())) {
        why = QStringLiteral("cannot write the file API query");
        return false;
    }
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral("cmake"), QStringList{QStringLiteral("-S"), QStringLiteral(KELVARO_SOURCE_DIR),
                                                     QStringLiteral("-B"), build.path()} + options);
    if (!cmake.waitForFinished(120000) || cmake.exitCode() != 0) {
        why = QStringLiteral("cmake could not configure: ") + QString::fromLocal8Bit(cmake.readAll());
        return false;
    }
    const QString reply = build.path() + QStringLiteral("/.cmake/api/v1/reply/");
    const QStringList indexes = QDir(reply).entryList({QStringLiteral("index-*.json")});
    if (indexes.isEmpty()) {
        why = QStringLiteral("cmake wrote no file API reply");
        return false;
    }
    QString model;
    for (const QJsonValue v : ReadJson(reply + indexes.last())[QStringLiteral("objects")].toArray())
        if (v[QStringLiteral("kind")].toString() == QStringLiteral("codemodel"))
            model = v[QStringLiteral("jsonFile")].toString();
    const QJsonArray configurations = ReadJson(reply + model)[QStringLiteral("configurations")].toArray();
    if (configurations.isEmpty()) {
        why = QStringLiteral("no configuration in the code model");
        return false;
    }
    // Each target by its id, with the ids it depends on (linked or added) and its files.
    QHash<QString, QJsonObject> byId;
    QHash<QString, QString> idOf;
    for (const QJsonValue t : configurations.first()[QStringLiteral("targets")].toArray()) {
        const QString id = t[QStringLiteral("id")].toString();
        byId.insert(id, ReadJson(reply + t[QStringLiteral("jsonFile")].toString()));
        idOf.insert(t[QStringLiteral("name")].toString(), id);
    }
    QStringList todo;
    for (const QString& name : targets) {
        if (!idOf.contains(name)) {
            why = QStringLiteral("no target %1").arg(name);
            return false;
        }
        todo << idOf.value(name);
    }
    QSet<QString> seen;
    while (!todo.isEmpty()) {
        const QString id = todo.takeLast();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const QJsonObject target = byId.value(id);
        for (const QJsonValue d : target[QStringLiteral("dependencies")].toArray())
            todo << d[QStringLiteral("id")].toString();
        const QString type = target[QStringLiteral("type")].toString();
        // Archives are linked in; only what runs or is loaded is in the layout.
        if (type != QStringLiteral("EXECUTABLE") && type != QStringLiteral("MODULE_LIBRARY") &&
            type != QStringLiteral("SHARED_LIBRARY"))
            continue;
        for (const QJsonValue a : target[QStringLiteral("artifacts")].toArray())
            files << a[QStringLiteral("path")].toString();
    }
    return true;
}

void RunLayoutTest::initTestCase()
{
    QStringList targets, options;
    QString why;
    QVERIFY2(askRunScript(targets, options, why), qPrintable(why));
    QVERIFY2(filesOf(targets, options, files_, why), qPrintable(why));
    QVERIFY2(files_.contains(QStringLiteral("kelvaro")), qPrintable(files_.join(QLatin1Char(' '))));
}

void RunLayoutTest::findsThroughTheWindow_data()
{
    QTest::addColumn<QByteArray>("textProgram"); // in place of the one built; empty: as built
    QTest::addColumn<bool>("leftOut");           // no text program at all
    QTest::addColumn<QStringList>("asks");       // find a word, or select as a Shift+drag does
    QTest::addColumn<QString>("says");           // in the status bar

    const QStringList find{"--find", "points"};
    const QStringList select{"--select", "60,60,700,300"};
    const QString missing = "Text search is not available: kelvaro-text was not found beside kelvaro";
    QTest::newRow("as run.sh builds it") << QByteArray() << false << find << "Hit 1 of ";
    QTest::newRow("as run.sh builds it, selecting") << QByteArray() << false << select << "Selected ";
    QTest::newRow("without its text program") << QByteArray() << true << find << missing;
    QTest::newRow("without its text program, selecting") << QByteArray() << true << select << missing;
    QTest::newRow("text program that cannot start")
        << QByteArray("#!/nonexistent/interpreter\n") << false << find
        << "Text search is not available: kelvaro-text could not be started";
    QTest::newRow("text program that dies")
        << QByteArray("#!/bin/sh\nkill -9 $$\n") << false << find << "Text search is not available: kelvaro-text died (signal 9)";
}

void RunLayoutTest::findsThroughTheWindow()
{
    QFETCH(QByteArray, textProgram);
    QFETCH(bool, leftOut);
    QFETCH(QStringList, asks);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString top = dir.path() + QLatin1Char('/');
    const QString bin = top + QStringLiteral("bin/");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(top + "config") && QDir().mkpath(top + "cache"));
    for (const QString& file : files_) {
        const QString to = bin + file;
        QVERIFY(QDir().mkpath(QFileInfo(to).absolutePath()));
        QVERIFY2(QFile::copy(QStringLiteral(KELVARO_BUILD_DIR "/") + file, to), qPrintable(file));
    }
    const QString text = bin + QStringLiteral("kelvaro-text");
    if (leftOut || !textProgram.isEmpty())
        QVERIFY2(QFile::exists(text), qPrintable(files_.join(QLatin1Char(' '))));
    if (leftOut)
        QVERIFY(QFile::remove(text));
    if (!textProgram.isEmpty())
        QVERIFY(QFile::remove(text) && test::WriteFile(text, textProgram) && MakeExecutable(text));
    QVERIFY(QFile::copy(QStringLiteral(KELVARO_SOURCE_DIR "/examples/sample.ps"), top + "sample.ps"));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), top + "config");
    env.insert(QStringLiteral("XDG_CACHE_HOME"), top + "cache");
    p.setProcessEnvironment(env);
    p.start(bin + QStringLiteral("kelvaro"),
            QStringList{QStringLiteral("--screenshot"), top + "shot.png"} + asks + QStringList{QStringLiteral("--"), top + "sample.ps"});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(out + err));
    // "saved a picture of the window to PATH (STATUS)"
    QString status = out.mid(out.indexOf(QStringLiteral(" (")) + 2).trimmed();
    status.chop(1);
    QVERIFY2(status.startsWith(says), qPrintable(out + err));
}

QTEST_GUILESS_MAIN(RunLayoutTest)
#include "test_runlayout.moc"
