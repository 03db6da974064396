/*
 * Makes test files, runs outside programs, drives the window and inspects what processes, folders
 * and pictures are left, so that the cases themselves stay short. Helpers that wait go through
 * WaitUntil, which keeps the event loop turning, except where a wait has to leave Qt's events
 * undelivered. A RunFixture case goes startCase, startForm, then open with tick or runToEnd, then
 * endCase, which opens the gates, destroys the window and only then looks for surviving
 * interpreters. The fixtures and guards change state shared by the process or thread (reporter,
 * settings path, environment, stderr, capabilities), so such a change has to be undone or set
 * afresh before other code relies on it.
 */
#include "tests/TestSupport.h"

#include <zlib.h>

#include "conversion/ConversionRun.h"
#include "conversion/Interpreter.h"
#include "platform/ErrorReport.h"
#include "platform/ChildProcess.h"
#include "platform/ScrollBox.h"
#include "shell/Find.h"
#include "shell/Main.h"

#include <QGuiApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvaro::test {

// Compresses in a single deflate call, which works only because the output buffer is sized for the
// worst case beforehand. Failure ends the test program, so callers need not check the result.
QByteArray GzipBytes(const QByteArray& data)
{
    z_stream zs {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // zlib wrapper.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // deflateBound needs the initialised stream, since the bound depends on the settings given
    // above. With that much room Z_FINISH can reach Z_STREAM_END in one call.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate did not finish");
    out.truncate(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// WNOWAIT leaves an exited child waitable, so asking here does not take the exit status from
// whoever is to reap it.
bool HasExited(qint64 pid)
{
    // Zeroed because waitid also returns 0 when the child is still running; si_pid is then 0 and
    // the comparison below gives false.
    siginfo_t info {};
    // ECHILD means that there is no such child to wait for, as when it has already been reaped,
    // and this counts as exited. Other errors count as still running.
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

// Blocks without running the event loop, so this thread's Qt objects hear nothing of the exit
// while it waits. WaitUntil would deliver those events.
bool WaitForExitUnheard(qint64 pid, int ms)
{
    QDeadlineTimer deadline(ms);
#ifdef SYS_pidfd_open
    // Readable once the process has exited; waiting on it reaps nothing.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // A negative descriptor, as from a kernel without the call, falls through to the polling loop
    // below.
    if (fd >= 0) {
        int r;
        do {
            pollfd p {fd, POLLIN, 0};
            // The time left is worked out afresh on each turn, so a wait broken by signals does
            // not start its full time again.
            r = ::poll(&p, 1, int(deadline.remainingTime()));
        } while (r < 0 && errno == EINTR);
        ::close(fd);
        return r > 0;
    }
#endif
    while (!HasExited(pid)) {
        if (deadline.hasExpired())
            return false;
        ::usleep(5000);
    }
    return true;
}

// Finds processes by their command line, whoever started them. The match is by prefix: a folder
// given without its closing slash, such as /tmp/a, would match output under /tmp/ab as well.
QStringList InterpretersWritingUnder(const QString& folder)
{
    // As the window writes the folder into its output template.
    QString escaped = folder;
    // A percent sign in the output template starts a page number format, so a literal one is
    // doubled: /tmp/a%b/ is looked for as /tmp/a%%b/.
    escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
    const QByteArray prefix = "-sOutputFile=" + QFile::encodeName(escaped);
    QStringList out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        // Empty for a process that has exited, whether or not it has been reaped.
        const QByteArrayList args = ReadAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).split('\0');
        for (const QByteArray& a : args) {
            if (a.startsWith(prefix)) {
                // The kernel ends each argument with a zero byte, so the split leaves an empty
                // piece at the end; it is dropped from the text shown.
                QByteArrayList shown = args;
                while (!shown.isEmpty() && shown.last().isEmpty())
                    shown.removeLast();
                out << pid + QStringLiteral(": ") + QString::fromLocal8Bit(shown.join(' '));
                break;
            }
        }
    }
    return out;
}

// Lists zombies whose parent is this process. They have no command line left, so
// InterpretersWritingUnder cannot find them and stopCase asks here too.
QStringList UnreapedChildren()
{
    const QByteArray us = QByteArray::number(qint64(::getpid()));
    QStringList out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // "pid (name) state ppid ...", where the name may hold anything, parentheses too.
        const QByteArray stat = ReadAll(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skipping the parenthesis and the space puts the state at index 0 and the parent at index
        // 1. With our pid 7, "12 (gs) Z 7 ..." gives "Z" and "7", and "12 (gs)" is reported.
        const QByteArrayList rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1] == us)
            out << QString::fromLocal8Bit(stat.left(close + 1));
    }
    return out;
}

// Compares the device and inode of the running executable with the program's, not their paths. A
// copy has an inode of its own, so processes of one case's copy are told from those of another's.
bool AnyProcessRunsFrom(const QString& program)
{
    const QString resolved = ResolveProgram(program);
    if (resolved.isEmpty())
        return false;
    struct stat target {};
    if (::stat(QFile::encodeName(resolved).constData(), &target) != 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* e = ::readdir(proc)) {
        // Process ids start with a digit from 1 to 9, so this passes over the other entries of
        // /proc.
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        char link[300]; // room for any directory name
        std::snprintf(link, sizeof link, "/proc/%s/exe", e->d_name);
        struct stat st {};
        // stat follows the exe link to the program itself. It fails for a process that has gone or
        // may not be looked into, and such a process counts as no match.
        if (::stat(link, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}


// Writes a binary PBM: rows are padded to whole bytes, the leftmost pixel is the highest bit, and
// a set bit is black. At width 10 a row takes 2 bytes, and pixel 9 is bit 0x40 of the second.
QByteArray PbmBytes(int width, int height, const std::function<bool(int, int)>& pixel)
{
    QByteArray out = "P4\n# test page\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n";
    const int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        for (int b = 0; b < rowBytes; ++b) {
            unsigned char byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = b * 8 + bit;
                // Padding bits past the width stay clear, and an empty function gives a white
                // page.
                if (x < width && pixel && pixel(x, y))
                    byte |= 0x80 >> bit;
            }
            out.append(char(byte));
        }
    }
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// The reporter holds this object's address, so the recorder must stay where it is until its
// destructor takes the reporter away.
ReportRecorder::ReportRecorder()
{
    SetReporter([this](ReportKind kind, const QString& text) {
        (kind == ReportKind::Error ? errors : messages).append(text);
    });
}

ReportRecorder::~ReportRecorder()
{
    // Sets null, not the reporter there was before, so recorders are not to be nested.
    SetReporter(nullptr);
}

// ---------------------------------------------------------------------------------------------

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one that came true during the last wait
    // still counts, and one already true succeeds with no time allowed at all. The wait between
    // tests delivers events, which lets the window under test move on.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QString RunTool(const QString& program, const QStringList& args, bool* ok)
{
    QProcess p;
    p.start(program, args);
    // Waiting with the event loop running matters when the tool acts on a window of this very
    // process: the window has to answer while the tool waits for the effect.
    const bool ended = WaitUntil([&] { return p.state() == QProcess::NotRunning; });
    if (!ended)
        p.kill();
    p.waitForFinished();
    if (ok)
        *ok = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

bool XDo(const QStringList& args)
{
    bool ok = false;
    RunTool(QStringLiteral("xdotool"), args, &ok);
    return ok;
}

bool Keys(const QStringList& keys)
{
    return XDo(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                           QStringLiteral("40")} + keys);
}

// An empty answer means that the desktop can be used; otherwise the text is the reason to give.
// The platform is tested first, so xprop is not run where there is no X display.
QString DesktopProblem()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("run under tests/xvfb_session.sh: an X server with a window manager");
    bool ok = false;
    // A window manager that follows the EWMH standard sets this property on the root window, and
    // xprop then prints a window id for it.
    const QString wm = RunTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &ok);
    return ok && wm.contains(QStringLiteral("window id")) ? QString() : QStringLiteral("no window manager runs on this display");
}

bool Activate(quintptr wid)
{
    const QString id = QString::number(wid);
    XDo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    // The exit status of the activation is not relied on; what counts is which window is active
    // afterwards. Both sides are decimal, as xdotool prints ids that way.
    return WaitUntil([&] { return RunTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) == id; });
}

bool ClickAt(QPoint global)
{
    return XDo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

QStringList WindowsOf(qint64 pid, const QString& title)
{
    bool ok = false;
    // With --all a window has to match both the pid and the name; xdotool would otherwise accept
    // either. The title is taken as a regular expression, so special characters in it need
    // escaping.
    const QString out = RunTool(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), title},
                                &ok);
    return ok ? out.split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

bool WaitForFile(const QString& path)
{
    return WaitUntil([&] { return QFileInfo::exists(path); });
}

bool Touch(const QString& path)
{
    // Opening for writing also empties a file that is already there.
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray ReadForCompare(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be read from comparing equal to an empty one, which
    // ReadAll cannot tell apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

QString Page(const QString& dir, int n)
{
    // The folder must end in a slash. Numbers are padded to three digits and grow beyond that: 7
    // gives 007.pbm and 1000 gives 1000.pbm.
    return dir + QStringLiteral("%1.pbm").arg(n, 3, 10, QLatin1Char('0'));
}

QStringList Pages(const QString& dir, int count)
{
    QStringList out;
    for (int n = 1; n <= count; ++n)
        out << Page(dir, n);
    return out;
}

// Takes a snapshot for Differences to compare. A folder is noted only as being there, so a change
// to its own time does not show as a difference.
Listing ListTree(const QString& root, const QString& skip)
{
    Listing out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash added to the path lets a skip of "/r/cache/" leave out the folder itself as
        // well as its contents, while "/r/cache2" stays in. The skip therefore has to end in a
        // slash.
        if (!skip.isEmpty() && (path + QLatin1Char('/')).startsWith(skip))
            continue;
        const QFileInfo info = it.fileInfo();
        QString what;
        // Links are tested first, because isDir follows a link and would list a link to a folder
        // as a folder.
        if (info.isSymLink())
            what = QStringLiteral("link to ") + info.symLinkTarget();
        else if (info.isDir())
            what = QStringLiteral("folder");
        else
            what = QStringLiteral("%1 bytes, written %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
        out.insert(path, what);
    }
    return out;
}

QString Differences(const Listing& before, const Listing& after)
{
    QStringList out;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            out << QStringLiteral("removed ") + it.key();
        else if (after.value(it.key()) != it.value())
            out << QStringLiteral("changed ") + it.key() + QStringLiteral(": ") + it.value() + QStringLiteral(" -> ") +
                       after.value(it.key());
    }
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            out << QStringLiteral("made ") + it.key();
    return out.join(QLatin1Char('\n'));
}

void SavedEnvironment::set(const char* name, const QByteArray& value)
{
    // An unset variable is kept as nullopt, apart from one set to nothing, so that restore can
    // unset it again.
    saved_.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    qputenv(name, value);
}

void SavedEnvironment::restore()
{
    // Last first, so a name set twice gets its first value back.
    while (!saved_.isEmpty()) {
        const auto [name, value] = saved_.takeLast();
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

// Redirects the descriptor itself, so text from C code and from child processes that inherit
// stderr is caught too, not just what goes through Qt.
StderrCapture::StderrCapture()
{
    // Text buffered before the capture has to go out first, or it would land in the temporary
    // file.
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(::fileno(stderr));
    ::dup2(::fileno(file_), ::fileno(stderr));
}

QString StderrCapture::stop()
{
    // Runs once: saved_ becomes -1 after the first call, and a later call gives the same text
    // again.
    if (saved_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_, ::fileno(stderr));
        ::close(saved_);
        saved_ = -1;
        // The redirected descriptor shares its file position with file_, which therefore stands at
        // the end of what was written.
        std::rewind(file_);
        QByteArray bytes;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
            bytes.append(buf, qsizetype(n));
        std::fclose(file_);
        text_ = QString::fromLocal8Bit(bytes);
    }
    return text_;
}

// ---------------------------------------------------------------------------------------------

WatchReports::WatchReports(const QObject& watch)
{
    const auto* fsw = watch.findChild<QFileSystemWatcher*>();
    if (!fsw)
        qFatal("the watch has no file system watcher");
    // The lambdas hold the counter itself through a shared pointer, not this object, so they do
    // not depend on its address.
    auto count = count_;
    connections_ << QObject::connect(fsw, &QFileSystemWatcher::fileChanged, [count] { ++*count; })
                 << QObject::connect(fsw, &QFileSystemWatcher::directoryChanged, [count] { ++*count; });
}

WatchReports::~WatchReports()
{
    for (const QMetaObject::Connection& c : std::as_const(connections_))
        QObject::disconnect(c);
}

bool WatchReports::heardSince(int seen, int ms) const
{
    // The caller reads the count before it makes a change. A report that arrives between the
    // change and this call is then still above that number and is not missed.
    return WaitUntil([&] { return *count_ > seen; }, ms);
}

// Keeps changing a file for twice the settle time and checks that nothing is reported meanwhile.
// It ends with failure set when something went wrong, with held set when the machine was too slow
// to judge, or with neither when the burst passed.
BurstEnd WriteBurst(const QObject& watch, int settleMs, const std::function<bool(int)>& write,
                    const std::function<QString()>& quiet)
{
    const WatchReports heard(watch);
    QElapsedTimer clock;
    clock.start();
    BurstEnd end;
    qint64 before = -1; // when the piece before this one began
    for (; clock.elapsed() < 2 * settleMs; ++end.pieces) {
        const qint64 began = clock.elapsed();
        const int seen = heard.count();
        if (!write(end.pieces)) {
            end.failure = QStringLiteral("piece %1 could not be written").arg(end.pieces);
            return end;
        }
        // Everything read after the write covers the write: the watch has seen the file as it is.
        if (!heard.heardSince(seen)) {
            end.failure = QStringLiteral("the watch did not hear piece %1").arg(end.pieces);
            return end;
        }
        // The file has changed within every settle time so far: no report may have come.
        const qint64 since = clock.elapsed() - (before < 0 ? began : before);
        // With a settle time of 300 ms, if the last piece began at 400 and this one was heard at
        // 720, then 320 ms have passed. A report would be legitimate after such a gap, so the
        // burst stops as held before quiet is asked.
        if (since >= settleMs) {
            end.held = true;
            end.heldHow = QStringLiteral("piece %1 was heard %2 ms after the one before it began").arg(end.pieces).arg(since);
            return end;
        }
        const QString wrong = quiet();
        if (!wrong.isEmpty()) {
            end.failure = QStringLiteral("after piece %1, %2 ms into the burst: %3").arg(end.pieces).arg(clock.elapsed()).arg(wrong);
            return end;
        }
        before = began;
    }
    return end;
}

// ---------------------------------------------------------------------------------------------

QString SettingsFileIn(const QString& folder)
{
    // This is where QSettings puts the user's native file for this organisation and application
    // once its path is set to the folder. The names have to match those the window passes to
    // QSettings.
    return folder + QStringLiteral("/Nimbrel/Kelvaro.conf");
}

bool WriteSettings(const QString& folder, const QByteArray& ini)
{
    return QDir().mkpath(folder + QStringLiteral("/Nimbrel")) && WriteFile(SettingsFileIn(folder), ini);
}

QString StartUpPrinted(TForm1& form)
{
    StderrCapture err;
    Guarded([&] { form.FormCreate({}); });
    return err.stop();
}

QSize ExpectedOuterSize(const TForm1& form, QSize stored)
{
    // The difference between outer and inner size is what the window manager's frame adds. A
    // stored 0 means none, for each side by itself: with a frame of 2 by 30, a stored 800 by 0
    // gives 800 by 587.
    const QSize frame = form.OuterSize() - form.geometry().size();
    return {stored.width() ? stored.width() : 700 + frame.width(), stored.height() ? stored.height() : 557 + frame.height()};
}

SettingsFixture::SettingsFixture() = default;

SettingsFixture::~SettingsFixture() = default;

void SettingsFixture::startCase()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // Has to come before the case makes its window, so that settings are read from and written to
    // the temporary folder and not the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp_->path());
    rec_ = std::make_unique<ReportRecorder>();
}

void SettingsFixture::endCase()
{
    rec_.reset();
    tmp_.reset();
}

QString SettingsFixture::path(const QString& name) const
{
    return tmp_->filePath(name);
}

// ---------------------------------------------------------------------------------------------

namespace {
bool Capabilities(bool set, __user_cap_data_struct (&data)[2])
{
    // Pid 0 means the calling thread alone. Version 3 of the interface carries 64 capability bits
    // in two words, hence the array of two.
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
} // namespace

// Makes file permissions count even for root, by dropping the capabilities that override them.
// Only the effective set changes; the permitted set keeps them, which is what lets the destructor
// take them back. Both have to run on the same thread.
ModesBind::ModesBind()
{
    __user_cap_data_struct caps[2] {};
    if (!Capabilities(false, caps)) {
        whyNot_ = QStringLiteral("cannot read this thread's capabilities: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    savedEffective_[0] = caps[0].effective;
    savedEffective_[1] = caps[1].effective;
    const quint32 mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // With neither capability in effect the modes bind already, so there is nothing to change or
    // give back, and whyNot_ stays empty.
    if (!(caps[0].effective & mask))
        return;
    caps[0].effective &= ~mask;
    if (!Capabilities(true, caps)) {
        whyNot_ = QStringLiteral("cannot set aside this thread's power over file modes: ") +
                  QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    changed_ = true;
}

ModesBind::~ModesBind()
{
    if (!changed_)
        return;
    __user_cap_data_struct caps[2] {};
    if (Capabilities(false, caps)) {
        caps[0].effective = savedEffective_[0];
        caps[1].effective = savedEffective_[1];
        if (Capabilities(true, caps))
            return;
    }
    // Going on would leave later cases on this thread with other rights than they started with, so
    // the program ends here.
    qFatal("cannot give this thread back its power over file modes: %s", std::strerror(errno));
}

// ---------------------------------------------------------------------------------------------

SmallDisk::SmallDisk(qint64 bytes) : dir_(std::make_unique<QTemporaryDir>())
{
    if (!dir_->isValid()) {
        whyNot_ = QStringLiteral("no folder to mount a small filesystem at: ") + dir_->errorString();
        return;
    }
    path_ = dir_->path() + QLatin1Char('/');
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(dir_->path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        whyNot_ = QStringLiteral("a full disk is a small tmpfs the case mounts, and mounting one at %1 failed (%2) for "
                                 "uid %3: run the test as root, or through tests/own_mounts.sh as CTest does")
                      .arg(dir_->path(), QString::fromLocal8Bit(std::strerror(errno)))
                      .arg(::geteuid());
        return;
    }
    mounted_ = true;
    // The watcher only waits for the pipe's end and unmounts; what it calls is safe after fork.
    const QByteArray mountPoint = QFile::encodeName(dir_->path());
    int fds[2];
    // Without the pipe or the fork the disk is still usable; then the destructor alone unmounts
    // it. Close-on-exec keeps programs the test starts from holding the write end open after the
    // test has gone.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Out of the test's group and deaf to what ends it, so only the pipe's end moves it.
        ::setsid();
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGPIPE, SIGALRM})
            ::signal(sig, SIG_IGN);
        ::close(fds[1]);
        char c;
        for (;;) {
            // Nothing is ever written to the pipe, so the read blocks until the test's write end
            // closes, by the destructor or by the kernel when the test dies. The child closed its
            // own copy of that end above, or it would wait on itself for ever.
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        ::umount2(mountPoint.constData(), MNT_DETACH);
        ::rmdir(mountPoint.constData());
        ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    watcherPipe_ = fds[1];
    watcher_ = pid;
}

SmallDisk::~SmallDisk()
{
    // Lazily, so a file still open there (a run that outlived a failed case) does not keep it.
    if (mounted_ && ::umount2(QFile::encodeName(dir_->path()).constData(), MNT_DETACH) != 0)
        std::fprintf(stderr, "cannot unmount %s: %s\n", qPrintable(dir_->path()), std::strerror(errno));
    // Closing the pipe releases the watcher, and waiting for it reaps it and makes sure it has
    // finished with the folder before dir_ is destroyed.
    if (watcherPipe_ >= 0) {
        ::close(watcherPipe_);
        ::waitpid(pid_t(watcher_), nullptr, 0);
    }
}

bool SmallDisk::fill()
{
    if (!mounted_)
        return false;
    const int fd = ::open(QFile::encodeName(path_ + QStringLiteral("filler")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Large blocks first, then single bytes for what a block no longer fits in.
    const QByteArray block(64 * 1024, 'f');
    int err = 0;
    // The block pass ends at the first write that fails, which can leave room for less than a
    // block; the byte pass uses that up. A short write is not an error and the loop just goes on.
    for (qsizetype size : {block.size(), qsizetype(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(size));
            if (n < 0) {
                err = errno;
                break;
            }
        }
    }
    ::close(fd);
    // Only running out of space counts as full; another write error gives false.
    return err == ENOSPC;
}

// ---------------------------------------------------------------------------------------------

bool Pattern(int x, int y)
{
    // Two pixels in five are black, and the pattern repeats every 5 columns. As 5 does not divide
    // 8, a picture shifted by a whole byte does not match: pixel (0,0) is black but (8,0) gives 56
    // % 5 = 1, also black, while (1,0) gives 2 and (9,0) gives 3, both white, and (3,0) gives 1
    // against (11,0) with 2.
    return (x * 7 + y * 3) % 5 < 2;
}

QString Missing(int n)
{
    return QString::number(n) + QStringLiteral("個のファイルがねえっす");
}

// Splits a binary PBM into width, height and raster. Whitespace and comment lines may stand before
// either number; a wrong signature, or an end before a number, gives a default PageFile.
PageFile SplitPage(const QByteArray& b)
{
    if (!b.startsWith("P4"))
        return {};
    PageFile p;
    qsizetype pos = 2;
    for (qint64* d : {&p.width, &p.height}) {
        while (pos < b.size() && (b[pos] == '#' || QChar::isSpace(uchar(b[pos])))) {
            if (b[pos] == '#')
                while (pos < b.size() && b[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        if (pos >= b.size())
            return {};
        *d = 0;
        while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9')
            *d = *d * 10 + (b[pos++] - '0');
    }
    // Exactly one byte separates the height from the raster. Skipping more whitespace would eat
    // raster bytes that happen to look like it.
    p.raster = b.mid(pos + 1);
    return p;
}

PageFile ReadPage(const QString& path)
{
    return SplitPage(ReadAll(path));
}

// Converts the document with the real interpreter and draws its first page at half size. A failed
// or late run, or a page that is not whole, gives a null image. The result is RGB32, so it is not
// for Mismatch, which reads 16-bit pixels.
QImage ReferencePage(const QString& document, int dpi, const QString& folder)
{
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!QDir().mkpath(dir))
        return {};
    QProcess gs;
    gs.start(kGs, InterpreterArguments(dpi, dir, document));
    if (!gs.waitForFinished(kGsWaitMs) || gs.exitStatus() != QProcess::NormalExit || gs.exitCode() != 0)
        return {};
    const PageFile page = ReadPage(dir + QStringLiteral("001.pbm"));
    if (!page.whole())
        return {};
    return ExpectedPicture(page.width, page.height, page.raster, QSize(int(page.width / 2), int(page.height / 2)))
        .convertToFormat(QImage::Format_RGB32);
}

// Works out pixel by pixel what the window should show, independently of the display code: each
// shown pixel stands for a square of 2 by 2 page pixels, and its grey is chosen by how many of
// them are white.
QImage ExpectedPicture(qint64 w, qint64 h, const QByteArray& raster, QSize size)
{
    static const quint16 greys[5] = {0x0000, 0x4208, 0x8410, 0xC618, 0xFFFF};
    const qint64 rowBytes = (w + 7) / 8;
    const auto black = [&](qint64 x, qint64 y) {
        const qint64 at = y * rowBytes + x / 8;
        // Bits beyond the end of the raster count as white, so a page still being written is drawn
        // with its missing rows blank.
        return at < raster.size() && ((uchar(raster[at]) >> (7 - x % 8)) & 1);
    };
    QImage img(size, QImage::Format_RGB16);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint16*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            quint16 v = 0xC618;
            // Outside the page is grey, and the page has a white edge 4 pixels wide. For a page of
            // 20 by 10, columns 0 to 13 and rows 0 to 8 are at least white, and the rest is grey.
            if (x < w / 2 + 4 && y < h / 2 + 4) {
                v = 0xFFFF;
                // Only whole bytes of a row are drawn: at width 20, 4 * (20 / 8) = 8, so columns 0
                // to 7 show page pixels and 8 to 13 stay white.
                if (x < 4 * (w / 8) && y < h / 2) {
                    int whites = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            whites += !black(2 * x + dx, 2 * y + dy);
                    v = greys[whites];
                }
            }
            line[x] = v;
        }
    }
    return img;
}

QString Mismatch(const QImage& shown, const QImage& expected)
{
    // Equal formats are needed before the rows are read as 16-bit values; the expected picture is
    // to be RGB16.
    if (shown.size() != expected.size() || shown.format() != expected.format())
        return QStringLiteral("the picture's size or format differs");
    for (int y = 0; y < shown.height(); ++y) {
        const auto* a = reinterpret_cast<const quint16*>(shown.constScanLine(y));
        const auto* e = reinterpret_cast<const quint16*>(expected.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if (a[x] != e[x])
                return QStringLiteral("pixel (%1,%2) is %3, not %4")
                    .arg(x).arg(y).arg(a[x], 4, 16, QLatin1Char('0')).arg(e[x], 4, 16, QLatin1Char('0'));
    }
    return {};
}

QString Shows(const QImage& shown, const QString& pageFile, Rows rows)
{
    const PageFile p = ReadPage(pageFile);
    if (p.width < 0 || (rows == Rows::All && (p.width == 0 || p.height == 0)))
        return QStringLiteral("%1 is not a page file").arg(pageFile);
    // With Rows::All a short page is refused; otherwise it is compared as far as it goes, with the
    // missing rows expected white.
    if (rows == Rows::All && !p.whole())
        return QStringLiteral("%1 is short").arg(pageFile);
    return Mismatch(shown, ExpectedPicture(p.width, p.height, p.raster, shown.size()));
}

// ---------------------------------------------------------------------------------------------

RunFixture::RunFixture(int runMs) : runMs_(runMs) {}

RunFixture::~RunFixture() = default;

void RunFixture::keepSettingsAside()
{
    settingsDir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(settingsDir_->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_->path());
}

void RunFixture::startCase()
{
    startDir_ = QDir::currentPath();
    copies_.clear();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    root_ = dir_->path() + QLatin1Char('/');
    docs_ = root_ + QStringLiteral("docs/");
    cache_ = root_ + QStringLiteral("cache/");
    QVERIFY(QDir().mkpath(docs_));
    QVERIFY(QDir().mkpath(cache_));
    rec_ = std::make_unique<ReportRecorder>();
}

QString RunFixture::copyInterpreter(const QString& name)
{
    const QString path = root_ + name;
    if (!QFile::copy(QStringLiteral(KELVARO_FAKE_GS), path) ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    copies_ << path;
    return path;
}

void RunFixture::startForm(const QString& interpreter)
{
    form_ = std::make_unique<TForm1>();
    form_->Timer1()->stop();
    Guarded([&] { form_->FormCreate({}); });
    // Stopped again in case start-up set it going: from here on time moves only when the case
    // calls tick.
    form_->Timer1()->stop();
    form_->S.CacheRoot = cache_;
    form_->S.InterpreterPath = interpreter;
}

RunFixture::CaseEnd RunFixture::stopCase()
{
    // Gates in a document's folder, and beside cache/ for those whose opening must not be heard
    // in the folder.
    QStringList folders{root_};
    for (const QString& f : QDir(cache_).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders << dirOf(f);
    for (const QString& folder : folders)
        for (const char* gate : {"go", "go1", "go2", "go3"})
            Touch(folder + QLatin1String(gate));
    CaseEnd end;
    end.ended = WaitUntil([&] {
        for (const QString& c : copies_)
            if (AnyProcessRunsFrom(c))
                return false;
        return true;
    });
    // Read now, because the window is gone by the time a cache root outside the case's folder is
    // searched.
    const QString cacheRoot = form_ ? form_->S.CacheRoot : QString();
    form_.reset();
    // Closing stops the window's runs and waits until their interpreters have gone, the real
    // Ghostscript's as much as the stand-in's: none may be left at all, not even for a moment.
    end.leftRunning = InterpretersWritingUnder(root_);
    if (!cacheRoot.isEmpty() && !cacheRoot.startsWith(root_))
        end.leftRunning += InterpretersWritingUnder(cacheRoot);
    // One that ended by itself is gone only once reaped: the window waits for what it started.
    for (const QString& child : UnreapedChildren())
        end.leftRunning << child + QStringLiteral(", ended but never reaped");
    // Taken after the window has gone, so that what its closing reported is included.
    if (rec_) {
        end.errors = rec_->errors;
        end.messages = rec_->messages;
    }
    rec_.reset();
    QDir::setCurrent(startDir_);
    return end;
}

QString RunFixture::leftBehind(const CaseEnd& end)
{
    if (!end.leftRunning.isEmpty())
        return QStringLiteral("the window's interpreter outlived its closing:\n") + end.leftRunning.join(QLatin1Char('\n'));
    if (!end.ended)
        return QStringLiteral("a stand-in was still running at the end of the case");
    return {};
}

void RunFixture::endCase()
{
    const CaseEnd end = stopCase();
    // The folder goes before the checks, because a failed QVERIFY2 returns at once and would skip
    // whatever came after it.
    dir_.reset();
    const QString left = leftBehind(end);
    QVERIFY2(left.isEmpty(), qPrintable(left));
    QVERIFY2(end.errors.isEmpty(), qPrintable(QStringLiteral("left unchecked: ") + end.errors.join(QLatin1Char('\n'))));
}

QString RunFixture::doc(const QString& name, const QByteArray& script) const
{
    const QString path = docs_ + name;
    return WriteFile(path, script) ? path : QString();
}

bool RunFixture::open(const QString& path)
{
    bool found = false;
    // The answer stays false unless OpenByExtension gets as far as returning one.
    Guarded([&] { found = form_->OpenByExtension(path); });
    return found;
}

void RunFixture::tick()
{
    Guarded([&] { form_->Timer1Timer(); });
}

bool RunFixture::runToEnd(int ms)
{
    const bool ended = WaitUntil([&] {
        tick();
        return !form_->S.ConversionPending;
    }, ms);
    // One more tick after the end, since a run can end before its first page has been shown and
    // the next tick then shows it.
    tick();
    return ended;
}

bool RunFixture::textRunToEnd(int ms)
{
    const FindController* finder = form_->Finder();
    if (!WaitUntil([&] { return !finder->textRunning(); }, ms))
        return false;
    // A text run that was never made, or had no program to run, read nothing: what the caller
    // goes on to check of the text would hold without it.
    if (!finder->unavailable().isEmpty()) {
        qWarning("no text was read: %s", qPrintable(finder->unavailable()));
        return false;
    }
    if (!finder->textComplete()) {
        qWarning("no text was read: the text run never started");
        return false;
    }
    return true;
}

// Makes a change in the document's folder and waits until the window has heard it and handled the
// events this posted, so that a case can go on knowing that earlier changes were noticed too. It
// needs a run in progress.
bool RunFixture::folderHeard()
{
    ConversionRun* run = form_->Run();
    if (!run || !run->running())
        return false;
    // Connected after the window's own: by the time it counts a report, the window has asked
    // for its tick.
    auto reports = std::make_shared<int>(0);
    const QMetaObject::Connection counting =
        QObject::connect(run, &ConversionRun::changed, form_.get(), [reports] { ++*reports; });
    // A new number for each probe makes every one a new file, which changes the folder; writing
    // again to an old name might not.
    static int probes = 0;
    const QString probe = form_->S.DocCacheDir + QStringLiteral("heard-%1").arg(++probes);
    const bool heard = Touch(probe) && WaitUntil([&] { return *reports > 0; });
    QObject::disconnect(counting);
    if (!heard)
        return false;
    // Events queued for one object arrive in the order they were posted, so once this flag is set
    // those posted to the window before it have been handled. The flag is shared because the call
    // may still arrive after the wait has given up.
    auto ticked = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(form_.get(), [ticked] { *ticked = true; }, Qt::QueuedConnection);
    return WaitUntil([&] { return *ticked; });
}

QImage RunFixture::picture() const
{
    return std::as_const(*form_->Image1()).picture();
}

const QObject& RunFixture::formObject() const
{
    return *form_;
}

QComboBox* RunFixture::pageList() const
{
    return child<QComboBox>("ComboBox1");
}

QComboBox* RunFixture::dpiBox() const
{
    return child<QComboBox>("ComboBox2");
}

QToolButton* RunFixture::prev() const
{
    return child<QToolButton>("SpeedButton1");
}

QToolButton* RunFixture::next() const
{
    return child<QToolButton>("SpeedButton2");
}

void RunFixture::find(const QString& query, bool forward)
{
    // Goes through the keyboard as a user would: Ctrl+F, the query, then Return to go forward or
    // Shift+Return to go back. The field is cleared because it may hold the last query.
    QTest::keyClick(form_.get(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = form_->Finder()->field();
    field->clear();
    QTest::keyClicks(field, query);
    QTest::keyClick(field, Qt::Key_Return, forward ? Qt::NoModifier : Qt::ShiftModifier);
}

void RunFixture::choosePage(int index)
{
    pageList()->setCurrentIndex(index);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so it is emitted by hand.
    emit pageList()->activated(index);
}

} // namespace kelvaro::test
