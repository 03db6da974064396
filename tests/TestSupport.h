// Fixtures shared by the tests: page files on disk, a recorder for reports, waiting, the slow
// reference picture of a page, and a window driven through a run of the interpreter.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QComboBox;
class QTemporaryDir;
class QToolButton;

namespace kelvaro {
class TForm1;
}

namespace kelvaro::test {

// A raw PBM file as Ghostscript writes it: "P4", a comment line, "W H", then the raster.
// pixel(x, y) true means black; rows are padded to whole bytes with zero bits.
QByteArray PbmBytes(int width, int height, const std::function<bool(int, int)>& pixel = {});
// data as one gzip member, made with zlib in the test itself.
QByteArray GzipBytes(const QByteArray& data);
// Writes bytes to path (creating or replacing it); false on error.
bool WriteFile(const QString& path, const QByteArray& bytes);

// Collects what the program would show in its error box and message box.
class ReportRecorder {
public:
    ReportRecorder();
    ~ReportRecorder();
    QStringList errors;
    QStringList messages;
};

// The window's control of that name; the test stops at once when there is none.
template <class T>
T* Child(const QObject& window, const char* name)
{
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("the window has no %s", name);
    return w;
}

// ---------------------------------------------------------------------------------------------
// Files and waiting

// How long a run of the stand-in interpreter, or anything else awaited, may take.
constexpr int kWaitMs = 30000;
// The same for a run of the real Ghostscript.
constexpr int kGsWaitMs = 60000;
inline const QString kGs = QStringLiteral("/usr/bin/gs");
// The status bar while a run has not yet given its first page.
inline const QString kConverting = QStringLiteral("Converting PS to PBM....");

// True while some process runs from the file (same device and inode as /proc/<pid>/exe). A
// process that is exiting no longer shows its file, yet may not be waitable for a while.
bool AnyProcessRunsFrom(const QString& program);
// The processes whose arguments name an output file under folder, as the window's page and text
// runs do, whatever program they run: "pid: arguments" each.
QStringList InterpretersWritingUnder(const QString& folder);
// Our children that have exited and were never reaped, as a run let go without its wait leaves
// them: "pid (name)" each.
QStringList UnreapedChildren();
// Whether our child pid has exited: waitable (not reaped by this, so its owner still hears the
// end) or reaped already.
bool HasExited(qint64 pid);
// Waits until our child pid has exited, without letting any event be handled meanwhile: its
// owner hears nothing of the end until the test lets it. False when ms pass first.
bool WaitForExitUnheard(qint64 pid, int ms = kWaitMs);
// Polls done every 10 ms, letting events run in between; false when ms pass first.
bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs);
bool WaitForFile(const QString& path);
// Makes an empty file (or leaves a present one as it is): how a test opens a script's gate.
bool Touch(const QString& path);
// The file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// The file's bytes, or "<cannot read>": compared with the bytes a file must hold, a missing
// file is then told apart from an empty one.
QByteArray ReadForCompare(const QString& path);

// Driving the X server, for the tests run under xvfb_session.sh.
// Runs a tool to its end while the event loop goes on, so the window hears what it does.
// Returns its standard output, trimmed; *ok says whether it ran and exited 0.
QString RunTool(const QString& program, const QStringList& args, bool* ok = nullptr);
bool XDo(const QStringList& args);
// Keys through the X server, as typed: modifiers held meanwhile cleared, 40 ms apart.
bool Keys(const QStringList& keys);
// Makes the window the active one, as a click on it would, and waits until it is.
bool Activate(quintptr wid);
// Why this is not a desktop as a user has it (Qt on an X server with a window manager); empty
// when it is.
QString DesktopProblem();
// A click of the left button at a point of the screen.
bool ClickAt(QPoint global);
// The visible windows of a process whose title matches the pattern, as the window manager has them.
QStringList WindowsOf(qint64 pid, const QString& title);

// Page n of a document whose cache folder is dir ("/" at the end): 001.pbm, ..., 1000.pbm.
QString Page(const QString& dir, int n);
// Pages 1 to count of that folder.
QStringList Pages(const QString& dir, int count);

// Everything under root by path: a file's size and time of last write, a link's target, a
// folder's name alone (its own time changes whenever something is made in it). Entries under
// `skip` (a folder path ending with "/") are left out.
using Listing = QMap<QString, QString>;
Listing ListTree(const QString& root, const QString& skip = {});
// Empty when nothing changed; else every difference, a line each.
QString Differences(const Listing& before, const Listing& after);

// Environment variables set for one case, put back as they were by restore() or at the end.
class SavedEnvironment {
public:
    SavedEnvironment() = default;
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;
    ~SavedEnvironment() { restore(); }
    void set(const char* name, const QByteArray& value);
    void restore();

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// What the program prints on stderr while it lives; the fd is swapped, so fprintf is caught too.
class StderrCapture {
public:
    StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { stop(); }
    QString stop();

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    QString text_;
};

// While it lives, file modes bind the calling thread as they bind any user: root's power to read,
// write and search past them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is set aside, and given back
// at the end. So a file the user may not read is one root may not read either, and the cases of
// it run as root too. active() is false, and whyNot() says why, when that could not be done.
class ModesBind {
public:
    ModesBind();
    ModesBind(const ModesBind&) = delete;
    ModesBind& operator=(const ModesBind&) = delete;
    ~ModesBind();
    bool active() const { return whyNot_.isEmpty(); }
    const QString& whyNot() const { return whyNot_; }

private:
    quint32 savedEffective_[2] = {0, 0};
    bool changed_ = false;
    QString whyNot_;
};

// A small tmpfs of its own for one case, mounted at a fresh folder and unmounted when this goes
// (a failed check returns from the case, so that is even when the case fails); should the test
// die first, a small watcher process unmounts it when the test's end of a pipe closes. Mounting
// needs root, if only the root of a user namespace of the test's own: CTest runs the test through
// tests/own_mounts.sh, which gives it one where need be. Where that fails, mounted() is false,
// whyNot() says so, and a case fails by REQUIRE_DISK(disk): the full disk is a feature of its own,
// never to be passed over in silence.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();
    bool mounted() const { return mounted_; }
    const QString& whyNot() const { return whyNot_; }
    // The mount point, ending with "/".
    const QString& path() const { return path_; }
    // Takes all the room left with a file of its own ("filler"), so the next write of even one
    // byte gets ENOSPC; false when that could not be done.
    bool fill();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    QString whyNot_;
    bool mounted_ = false;
    int watcherPipe_ = -1;
    qint64 watcher_ = 0;
};
#define REQUIRE_DISK(disk)                                                                                           \
    do {                                                                                                             \
        if (!(disk).mounted())                                                                                       \
            QFAIL(qPrintable((disk).whyNot()));                                                                      \
    } while (false)

// ---------------------------------------------------------------------------------------------
// A watched document

// Counts what a document watch's own file system watcher reports; the watch has acted on each
// report by the time it is counted here.
class WatchReports {
public:
    explicit WatchReports(const QObject& watch);
    WatchReports(const WatchReports&) = delete;
    WatchReports& operator=(const WatchReports&) = delete;
    ~WatchReports();
    int count() const { return *count_; }
    // Waits until the watch has heard more than `seen` reports; false when ms pass first.
    bool heardSince(int seen, int ms = kWaitMs) const;

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    QList<QMetaObject::Connection> connections_;
};

// A burst of writes into a watched document, as editors and TeX make them: write(n) writes piece
// n as soon as the watch has heard the piece before, for twice the settle time. After each piece
// is heard, quiet() tells what, if anything, is wrong with the watch's side (empty: nothing).
// That holds only while no piece came later than settleMs after the one before it began, so a
// piece the machine held up longer ends the burst as `held` (the watch may then rightly report,
// and the caller tries again).
struct BurstEnd {
    bool held = false;
    QString heldHow; // which piece came how late
    int pieces = 0;
    QString failure; // empty when every piece went as it must
};
BurstEnd WriteBurst(const QObject& watch, int settleMs, const std::function<bool(int)>& write,
                    const std::function<QString()>& quiet);

// ---------------------------------------------------------------------------------------------
// Start-up and settings

// The program's settings file when QSettings keeps user settings in folder.
QString SettingsFileIn(const QString& folder);
// Writes that file, making its folder; false on failure.
bool WriteSettings(const QString& folder, const QByteArray& ini);
// The window's start-up as the program runs it (guarded); returns what it printed on stderr.
QString StartUpPrinted(TForm1& form);
// The outer size the window must have after start-up: a stored side as it is, and where none
// was stored (0), the design's client size (700 x 557) plus the frame.
QSize ExpectedOuterSize(const TForm1& form, QSize stored);

// One case of a test that makes its windows itself: a fresh settings folder, so the user's own
// settings are never read or written, with room for files beside them, and a recorder.
class SettingsFixture {
public:
    SettingsFixture();
    ~SettingsFixture();

protected:
    void startCase();
    void endCase();
    // A file or folder in the case's folder.
    QString path(const QString& name) const;

    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<ReportRecorder> rec_;
};

// ---------------------------------------------------------------------------------------------
// Pages and pictures

// A page whose 2 x 2 blocks hold every count of black pixels somewhere.
bool Pattern(int x, int y);

// What the program says when a batch of n names held files it could not find.
QString Missing(int n);

// A raw PBM split the plain way: "P4", width and height between blanks and # comments, one
// blank, then the raster (as much of it as there is). width is -1 when the header cannot be read.
struct PageFile {
    qint64 width = -1;
    qint64 height = -1;
    QByteArray raster;
    // The raster holds every row the header promises, as in a finished page.
    bool whole() const { return width >= 0 && raster.size() >= (width + 7) / 8 * height; }
};
PageFile SplitPage(const QByteArray& bytes);
PageFile ReadPage(const QString& path);

// The picture a page must give, the slow way: each 2 x 2 block of the raster counted into one of
// five greys over 4 * (w / 8) by h / 2, white to w / 2 + 4 by h / 2 + 4, silver beyond. Bytes the
// raster lacks read as white.
QImage ExpectedPicture(qint64 w, qint64 h, const QByteArray& raster, QSize size);
// Empty when the pictures agree; else where they first differ.
QString Mismatch(const QImage& shown, const QImage& expected);
// Page 1 of a document as the viewer shows it at dpi, made the slow way: the real Ghostscript
// with the viewer's arguments writes it into folder, and ExpectedPicture reduces it (in RGB32).
// Null when it cannot be made.
QImage ReferencePage(const QString& document, int dpi, const QString& folder);

enum class Rows {
    AsWritten, // a page cut short is compared as far as it goes, the rest white
    All,       // the page must hold every row its header promises
};
// Empty when `shown` is the picture the page file gives; else why not.
QString Shows(const QImage& shown, const QString& pageFile, Rows rows = Rows::AsWritten);

// ---------------------------------------------------------------------------------------------
// A window through runs of the interpreter

// One case of a test that converts documents: a folder of its own with docs/ and cache/, the
// window with its 800 ms timer stopped, and what the test does to it. Besides the test's own
// ticks, the window ticks itself when its run reports (a page file made or grown, the
// interpreter's end), as in the program: whenever events are handled, in any wait that lets
// them. A test that must own every tick waits without handling events (WaitForExitUnheard).
// A test class inherits it and calls the pieces from its init() and cleanup().
class RunFixture {
public:
    // runMs: how long runToEnd() waits by default.
    explicit RunFixture(int runMs = kWaitMs);
    ~RunFixture();

protected:
    // For the whole program: the settings go to a folder of our own, never the user's.
    void keepSettingsAside();
    // Makes the case's folder and starts recording reports.
    void startCase();
    // A copy of the stand-in interpreter at root_ + name (whose folder must exist). Each case
    // runs its own copy, so a run left over from another case is never taken for this one's.
    // Empty on failure.
    QString copyInterpreter(const QString& name);
    // The window after start-up, with pages going to cache_ and the given interpreter.
    void startForm(const QString& interpreter);

    struct CaseEnd {
        bool ended = true;      // no copy of the stand-in runs any more
        QStringList leftRunning; // interpreters of the window's that outlived its closing
        QStringList errors;
        QStringList messages;
    };
    // Opens every gate a script may still wait at, waits for the stand-ins to finish, closes the
    // window, stops recording and goes back to the folder the case started in. The case's
    // folder stays until dir_ is reset.
    CaseEnd stopCase();
    // stopCase(), then removes the folder; the case fails if a run outlived it or an error was
    // left unchecked.
    void endCase();
    // The failure for what outlived the case, if anything; else empty.
    static QString leftBehind(const CaseEnd& end);

    QString doc(const QString& name, const QByteArray& script) const;
    QString dirOf(const QString& base) const { return cache_ + base + QLatin1Char('/'); }
    // As a drop or the open dialog does it: by the extension, errors to the recorder.
    bool open(const QString& path);
    // As the window's timer runs it: an error goes to the recorder, which the end checks.
    void tick();
    // Ticks until the end of the run is seen, then once more: a run that ends between a tick's
    // page checks and its end check has its pages offered at the following tick.
    bool runToEnd() { return runToEnd(runMs_); }
    bool runToEnd(int ms);
    // Waits until no text run goes on beside the page run: the end of a run that wrote pages
    // starts one, which runs the same interpreter and writes into the same folder. False, too,
    // when no text run read the document: it never started, or its program was missing.
    bool textRunToEnd(int ms = kWaitMs);
    // Waits until the window has heard everything written into its document's folder so far and
    // has had the tick that brings. The test makes a file there itself: the folder watch reads
    // its events in order, so a report made after that file exists covers all before it, and the
    // tick it asks for runs before a call queued after the report.
    bool folderHeard();

    QImage picture() const;
    QString shows(const QString& pageFile, Rows rows = Rows::AsWritten) const
    {
        return Shows(picture(), pageFile, rows);
    }

    template <class T>
    T* child(const char* name) const
    {
        return Child<T>(formObject(), name);
    }
    QComboBox* pageList() const;
    QComboBox* dpiBox() const;
    QToolButton* prev() const;
    QToolButton* next() const;
    // As the user picks an entry of the page list.
    void choosePage(int index);
    // As the user finds text: Ctrl+F, the query typed into the find field, then Enter (or
    // Shift+Enter).
    void find(const QString& query, bool forward = true);

    std::unique_ptr<QTemporaryDir> settingsDir_;
    QString startDir_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString root_, docs_, cache_; // root_ ends with "/", as do the others
    QStringList copies_;          // every copy of the stand-in this case made
    std::unique_ptr<ReportRecorder> rec_;
    std::unique_ptr<TForm1> form_;

private:
    const QObject& formObject() const;
    int runMs_;
};

} // namespace kelvaro::test
