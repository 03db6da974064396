#include "shell/QuickStart.h"

#include "display/Resolution.h"
#include "shell/ScreenScale.h"

#include "conversion/CacheNames.h"
#include "conversion/PageSplit.h"
#include "platform/FolderLock.h"
#include "platform/Sandbox.h"
#include "platform/Spawn.h"
#include "shell/StartDefaults.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvaro {
namespace {

bool StartsWith(const std::string& s, const char* p)
{
    return s.compare(0, std::strlen(p), p) == 0;
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".ps" and ".PS", not ".Ps": one case throughout, as start-up reads them.
std::string Extension(const std::string& path)
{
    const std::string name = FileName(path);
    // Only the last dot counts, so "a.ps.gz" gives ".gz", which DocumentOf refuses. The folder is
    // cut off first, so a dot in its name does not matter.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The document start-up leaves converting: the last PostScript or EPS file named. Nothing when a
// name is of a kind start-up checks first (PDF, gzip'd) or that this does not know.
std::optional<std::string> DocumentOf(const std::vector<std::string>& args)
{
    std::vector<std::string> names;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" every argument is a name, even one such as "-x.ps".
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--timings") {
        } else if (options && (a == "--screenshot" || a == "--timeout" || a == "--find" || a == "--select")) {
            ++i; // its value
        } else if (options && (StartsWith(a, "--screenshot=") || StartsWith(a, "--timeout=") ||
                               StartsWith(a, "--find=") || StartsWith(a, "--select="))) {
        } else if (options && StartsWith(a, "-")) {
            return std::nullopt; // help, version or one of Qt's own: not ours to read
        } else {
            names.push_back(a);
        }
    }
    // Goes from the last name back, skipping page files and names that are no regular file. "a.ps
    // b.ps c.pbm" gives b.ps if it exists; "a.ps b.pdf" gives nothing, because the PDF is met
    // first.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string ext = Extension(*it);
        if (ext == ".pbm" || ext == ".PBM")
            continue;
        if (ext != ".ps" && ext != ".PS" && ext != ".eps" && ext != ".EPS")
            return std::nullopt;
        if (IsRegularFile(*it))
            return *it;
    }
    return std::nullopt;
}

// A value as the settings file holds it, when it is plain text: anything quoted, escaped or
// typed is left to start-up.
std::optional<std::string> Plain(const std::string& v)
{
    if (v.empty() || v.front() == '@' || v.front() == ' ' || v.back() == ' ')
        return std::nullopt;
    for (unsigned char c : v)
        if (c < 0x20 || c == '"' || c == '\\' || c == ',' || c == ';' || c == '%' || c >= 0x7f)
            return std::nullopt;
    return v;
}

std::optional<int> Dpi(const std::string& v)
{
    // At most three digits keeps atoi in range. It also refuses "0600", which is then left to
    // start-up.
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::atoi(v.c_str());
    return n >= 10 && n <= 600 ? std::optional<int>(n) : std::nullopt;
}

// These defaults stand when there is no settings file, or when it does not set the value.
struct Choice {
    std::string interpreter = kDefaultInterpreter;
    int dpi = kStartDpi;
};

// The resolution and interpreter start-up would take for doc, from the settings file; nothing
// when any of it is not plain.
std::optional<Choice> ChoiceFor(const std::string& settingsFile, const std::string& doc)
{
    Choice c;
    std::ifstream in(settingsFile);
    // No settings file means the defaults. One that exists but cannot be opened might say
    // anything, so no choice is made.
    if (!in)
        return ::access(settingsFile.c_str(), F_OK) == 0 ? std::nullopt : std::optional<Choice>(c);
    char canonical[PATH_MAX];
    // Places are stored under canonical paths, so the document's path is resolved before it is
    // compared.
    if (!::realpath(doc.c_str(), canonical))
        return std::nullopt;
    std::string section, line;
    bool remember = true;
    // Indexed by entry number, hence one slot more than kPlacesKept. No value means no DPI line
    // was seen, and 0 one that could not be read. All entries are collected because an entry's DPI
    // line may come before the Path line that shows whether it matters.
    std::optional<int> placeDpi[kPlacesKept + 1];
    int placeOf = 0;
    bool unsure = false;
    size_t bytes = 0;
    while (std::getline(in, line)) {
        bytes += line.size();
        // Past 1 MiB of text the reading stops, so a huge file cannot hold up the start.
        if (bytes > (1 << 20))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (section.empty() || section == "[General]") {
            if (key == "DPI") {
                const std::optional<int> d = Dpi(value);
                if (!d)
                    return std::nullopt;
                c.dpi = *d;
            } else if (key == "GSPath") {
                const std::optional<std::string> p = Plain(value);
                if (!p || p->front() != '/')
                    return std::nullopt;
                c.interpreter = *p;
            } else if (key == "RememberPlaces") {
                if (value != "true" && value != "false")
                    return std::nullopt;
                remember = value == "true";
            }
        } else if (section == "[Places]") {
            // In the file the group separator is a backslash, so the resolution of entry 3 has the
            // key "3\DPI".
            const size_t sep = key.find('\\');
            const int n = sep == std::string::npos ? 0 : std::atoi(key.substr(0, sep).c_str());
            // Comparing with the number written out refuses "03" and "3x", which atoi would also
            // read as 3.
            if (n < 1 || n > kPlacesKept || key.substr(0, sep) != std::to_string(n))
                continue;
            const std::string field = key.substr(sep + 1);
            if (field == "Path") {
                // A path that is not plain could be this very document in escaped form, so it
                // makes the whole answer unsure. Among equal paths the lowest number wins, as in
                // RecentPlaces::find.
                const std::optional<std::string> p = Plain(value);
                if (!p)
                    unsure = true;
                else if (*p == canonical && (placeOf == 0 || n < placeOf))
                    placeOf = n;
            } else if (field == "DPI") {
                placeDpi[n] = Dpi(value);
                if (!placeDpi[n])
                    placeDpi[n] = 0;
            }
        }
    }
    // Tested before unsure, because unreadable paths do not matter when places are not used.
    if (!remember)
        return c;
    if (unsure)
        return std::nullopt;
    // The remembered resolution goes before the general one: with DPI=150 and 2\DPI=300 for this
    // document, 300 is taken.
    if (placeOf > 0 && placeDpi[placeOf]) {
        if (*placeDpi[placeOf] == 0)
            return std::nullopt;
        c.dpi = *placeDpi[placeOf];
    }
    return c;
}

bool MakePath(const std::string& dir)
{
    // Makes each parent in turn: "/a/b" gives "/a" at 2 and "/a/b" at 4. Starting at 1 passes over
    // the leading slash.
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') {
            const std::string part = dir.substr(0, at);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    // EEXIST is also what mkdir reports when a plain file has the name, so the end result is
    // checked to be a folder.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Beside the program when that folder can be written, else in the user's cache folder.
std::optional<std::string> CacheRoot(const QuickInputs& in)
{
    const std::string beside = in.exeDir + "KLV_PBMS/";
    ::mkdir(beside.c_str(), 0755);
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(beside.c_str(), W_OK) == 0)
        return beside;
    if (in.cacheHome.empty() || in.cacheHome.front() != '/')
        return std::nullopt;
    const std::string user = in.cacheHome + "/Nimbrel/Kelvaro/KLV_PBMS/";
    return MakePath(user) ? std::optional<std::string>(user) : std::nullopt;
}

bool EmptyFolder(int fd)
{
    // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
    // A folder that cannot be read counts as not empty.
    const int copy = ::dup(fd);
    DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!d) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    ::closedir(d);
    return empty;
}

// The folder of the document's own name, locked as start-up locks it; only when nobody holds it
// and it holds nothing (a window closed as usual leaves none).
int ClaimEmptyFolder(const std::string& folder)
{
    if (!MakePath(folder.substr(0, folder.size() - 1)))
        return -1;
    // The lock comes before the check for emptiness, so that another process using the same lock
    // cannot fill the folder in between. On success the caller owns the descriptor and must close
    // it.
    int fd = -1, error = 0;
    if (LockFolder(folder.c_str(), fd, error) != FolderLock::Held)
        return -1;
    if (!EmptyFolder(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Doubled(const std::string& s, char c)
{
    // Ghostscript reads "%" in an output name as the start of a page number format, so "a%b" has
    // to be passed as "a%%b".
    std::string out;
    for (char x : s) {
        out += x;
        if (x == c)
            out += x;
    }
    return out;
}

std::string PageFile(const std::string& folder, int page)
{
    char name[16];
    // Must match the pattern given to the interpreter: page 7 is "007.pbm" and page 1000 is
    // "1000.pbm".
    std::snprintf(name, sizeof name, "%03d.pbm", page);
    return folder + name;
}

} // namespace

QuickInputs QuickInputsOf(int argc, char** argv, char** environ)
{
    QuickInputs in;
    for (int i = 1; i < argc; ++i)
        in.args.emplace_back(argv[i]);
    char exe[PATH_MAX];
    // Keeps the folder with its final slash: "/opt/k/run" gives "/opt/k/". On failure exeDir stays
    // empty and StartQuick does nothing.
    if (::realpath("/proc/self/exe", exe)) {
        in.exeDir = exe;
        in.exeDir.resize(in.exeDir.rfind('/') + 1);
    }
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative path in an XDG variable is ignored, as if the variable were not set.
    if (config && *config == '/')
        in.configHome = config;
    else if (home && *home)
        in.configHome = std::string(home) + "/.config";
    if (cache && *cache == '/')
        in.cacheHome = cache;
    else if (home && *home)
        in.cacheHome = std::string(home) + "/.cache";
    for (char** e = environ; e && *e; ++e)
        in.environment.emplace_back(*e);
    return in;
}

namespace {
// A share program given to the interpreter through a named pipe: the interpreter opens it after
// its own start-up and reads it as it goes. The pipe holds the program until then; its end
// comes once the interpreter has it open, or has ended.
struct ProgramPipe {
    int fd = -1;    // read and write, so it never blocks and the pipe lasts until closed
    int watch = -1; // tells when the interpreter opens it
    bool ok() const { return fd >= 0; }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        if (watch >= 0)
            ::close(watch);
        fd = watch = -1;
    }
};

ProgramPipe OpenProgramPipe(const std::string& path)
{
    ProgramPipe p;
    if (::mkfifo(path.c_str(), 0600) != 0)
        return p;
    p.fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    p.watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Only where its opening can be heard: else the interpreter would wait for the end forever.
    if (p.fd < 0 || p.watch < 0 || ::inotify_add_watch(p.watch, path.c_str(), IN_OPEN) < 0) {
        p.close();
        ::unlink(path.c_str());
    }
    return p;
}

// Whether process pid has the file (dev, ino) open: for a folder whose watch tells nothing.
bool HoldsOpen(pid_t pid, dev_t dev, ino_t ino)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool held = false;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (e->d_name[0] != '.' && ::stat((dir + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            held = true;
            break;
        }
    }
    ::closedir(d);
    return held;
}

// Writes the program into the pipe on a thread of its own, which lets the pipe go once the
// interpreter pid has opened it and it holds the whole program, or once the interpreter ends.
bool FillProgramPipe(ProgramPipe pipe, pid_t pid, std::string program)
{
#ifdef SYS_pidfd_open
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
#else
    const int pidfd = -1;
#endif
    if (pidfd < 0) {
        pipe.close();
        return false;
    }
    // Room for the whole program, so the interpreter never waits on us for the rest of it.
    if (program.size() > 65536)
        ::fcntl(pipe.fd, F_SETPIPE_SZ, int(std::min<size_t>(program.size(), 1 << 20)));
    struct stat fifo {};
    if (::fstat(pipe.fd, &fifo) != 0) {
        pipe.close();
        ::close(pidfd);
        return false;
    }
    try {
        std::thread([pipe, pidfd, pid, fifo, program = std::move(program)]() mutable {
            size_t written = 0;
            bool opened = false;
            while (!(opened && written == program.size())) {
                pollfd fds[3] = {{pidfd, POLLIN, 0}, {pipe.watch, POLLIN, 0},
                                 {pipe.fd, short(written < program.size() ? POLLOUT : 0), 0}};
                // The watch is the quick way to hear the opening; where a file system's watch
                // stays silent, the interpreter's open files say it.
                const int ready = ::poll(fds, 3, opened ? -1 : 20);
                if (ready < 0 && errno != EINTR)
                    break;
                if (fds[0].revents)
                    break;
                if (ready == 0 && HoldsOpen(pid, fifo.st_dev, fifo.st_ino))
                    opened = true;
                if (fds[1].revents) {
                    char events[1024];
                    while (::read(pipe.watch, events, sizeof events) > 0) {
                    }
                    opened = true;
                }
                if (fds[2].revents & POLLOUT) {
                    const ssize_t n = ::write(pipe.fd, program.data() + written, program.size() - written);
                    if (n > 0)
                        written += size_t(n);
                }
            }
            pipe.close();
            ::close(pidfd);
        }).detach();
    } catch (const std::system_error&) {
        pipe.close();
        ::close(pidfd);
        return false;
    }
    return true;
}
} // namespace

QuickStart StartQuick(const QuickInputs& in)
{
    QuickStart q;
    const std::optional<std::string> doc = DocumentOf(in.args);
    if (!doc || in.exeDir.empty() || in.configHome.empty())
        return q;
    const std::optional<Choice> choice = ChoiceFor(in.configHome + "/Nimbrel/Kelvaro.conf", *doc);
    if (!choice || ::access(choice->interpreter.c_str(), X_OK) != 0 || !IsRegularFile(choice->interpreter))
        return q;
    const std::optional<std::string> root = CacheRoot(in);
    if (!root)
        return q;
    std::string base = FileName(*doc);
    base.resize(base.rfind('.'));
    if (base.find_first_not_of('.') == std::string::npos)
        base.insert(0, "_");
    q.folder = *root + base + "/";
    q.folderFd = ClaimEmptyFolder(q.folder);
    if (q.folderFd < 0) {
        q.folder.clear();
        return q;
    }
    // At the window's screen scale, as start-up will render it.
    q.dpi = RenderDpi(choice->dpi, GuessScreenRatio(in.environment));
    q.outputFile = q.folder + kOutputFileName;
    // The same list, for the same reasons, as start-up's: it is compared whole before adoption.
    const std::string ext = Extension(*doc);
    q.argv = {choice->interpreter, "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r" + std::to_string(2 * q.dpi),
              "-sOutputFile=" + Doubled(q.folder, '%') + "%03d.pbm"};
    if (ext == ".eps" || ext == ".EPS")
        q.argv.push_back("-dEPSCrop");
    // A PostScript document that splits is shared among interpreters, as start-up would.
    // The pages' own names are read by the window, beside page 1.
    SplitPlan& plan = q.plan;
    const std::string absolute = AbsoluteName(*doc);
    const bool postScript = ext == ".ps" || ext == ".PS";
    const int processors = UsableProcessors();
    // Reading a long document's layout takes milliseconds; the interpreter's own start-up takes
    // longer, and only then opens its program. So the program is a pipe, filled once the
    // interpreter is on its way.
    ProgramPipe pipe;
    if (postScript && MaySplit(absolute, processors))
        pipe = OpenProgramPipe(q.folder + ShareProgramName(0));
    if (postScript && !pipe.ok()) {
        plan = PlanSplit(absolute, processors, false, false, FirstShareLead(processors));
        if (plan.split() && !WriteShareProgram(plan, 0, absolute, q.folder))
            plan.shares.resize(1);
    }
    if (plan.split() || pipe.ok()) {
        q.argv.push_back(ReadPermission(absolute));
        q.argv.push_back("-dSAFER");
        q.argv.push_back(q.folder + ShareProgramName(0));
    } else {
        q.argv.push_back("-dSAFER");
        q.argv.push_back(StartsWith(*doc, "-") || StartsWith(*doc, "@") || StartsWith(*doc, "%") ? "./" + *doc : *doc);
    }

    std::vector<std::string> env;
    const std::string scratch = q.folder.substr(0, q.folder.size() - 1);
    for (const std::string& e : in.environment)
        if (!StartsWith(e, "GS_OPTIONS=") && !StartsWith(e, "TMPDIR=") && !StartsWith(e, "TEMP=") && !StartsWith(e, "TMP="))
            env.push_back(e);
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        env.push_back(std::string(name) + "=" + scratch);
    std::vector<char*> argvp, envp;
    for (std::string& a : q.argv)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The same walls as every run's; the window says so at start-up when there are none.
    SandboxRequest walls;
    walls.writable = {scratch};
    walls.readable = {*doc};
    walls.programs = {choice->interpreter};
    std::string why;
    const int ruleset = MakeRuleset(PlanSandbox(walls, SystemPlaces(), LandlockAbi()), &why);

    int error = 0;
    q.pid = Spawn(argvp.data(), envp.data(), q.outputFile.c_str(), 0, &error, ruleset);
    if (q.pid < 0) {
        pipe.close();
        EndQuick(q);
        return q;
    }
    if (pipe.ok()) {
        plan = PlanSplit(absolute, processors, false, false, FirstShareLead(processors));
        // Comments that do not hold: the one interpreter runs the whole document after all.
        q.wholeProgram = !plan.split();
        if (q.wholeProgram)
            plan.shares.resize(1);
        const std::string program = plan.split() ? ShareProgram(plan.layout, plan.shares.front(), absolute, q.folder)
                                                 : WholeProgram(absolute);
        if (!FillProgramPipe(std::move(pipe), q.pid, program)) {
            EndQuick(q);
            return q;
        }
    }
    // The later shares start from the window once page 1 is written: until then page 1's
    // interpreter has the processors to itself.
    return q;
}

bool QuickRunStarted(QuickStart& q)
{
    if (q.pid <= 0)
        EndQuick(q);
    return q.pid > 0;
}

void EndQuick(QuickStart& q)
{
    if (q.pid > 0) {
        ::kill(-q.pid, SIGKILL);
        ::kill(q.pid, SIGKILL);
        while (::waitpid(q.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!q.folder.empty()) {
        if (!q.outputFile.empty())
            ::unlink(q.outputFile.c_str());
        const int pages = q.plan.split() ? int(q.plan.layout.pages.size()) : 0;
        for (int page = 1; ::unlink(PageFile(q.folder, page).c_str()) == 0 || page <= pages; ++page) {
        }
        ::unlink((q.folder + ShareProgramName(0)).c_str());
        ::rmdir(q.folder.c_str());
    }
    if (q.folderFd >= 0)
        ::close(q.folderFd);
    q = QuickStart();
}

} // namespace kelvaro
