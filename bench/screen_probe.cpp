// Times the viewer as a user sees it: the clock starts before exec, and the page area is read back
// from the X server itself, never from the program's own report.
//
// The page area is read only after the server reports the window damaged (the DAMAGE
// extension), so the probe costs the server and the processors next to nothing while the
// viewer works, and a change is seen as soon as it is drawn, not at the next poll.
//
// Usage: screen_probe [options] -- COMMAND [ARGS...]
//        screen_probe --wait-wm SECONDS     (waits until a window manager runs on the display)
//   --page-file F    page 1's file, stat'ed when the page is seen on screen
//   --done-file F    waited for after the first page (the info file written at the end of a run)
//   --turns N        Page Down presses after the end of the run, each timed until the page area changes
//   --find WORD      once the first page is on screen: Ctrl+F, WORD typed, then Enter pressed until the
//                    page area changes (the view has gone to the hit), timed from the start; after the
//                    end of the run, the bytes of the cache folder's files are reported
//   --interval-ms N  longest wait between looks at /proc (default 4); the window list is read when
//                    the server reports a change under the root window (or every 100 ms), the page
//                    area at each damage report (or at this pace without DAMAGE)
//   --min-dark N     dark pixels (of every second row and column) in the page area that count as
//                    a page on screen, and changed pixels that count as a page turn (default 300)
//   --timeout S      for each step (default 60)
//   --shots DIR      writes what was grabbed (PPM) at each step, to check by eye
//   --scale F        the desktop's scale (device pixels per logical pixel): the page area and the
//                    status bar stand F times further in and are F times taller (default 1)
//   --title PREFIX   the window to look for is named so (default "Kelvaro"); "" takes any window
//                    that appears after exec (a window that names no process of ours is skipped)
//   --settle MS      another way of timing the first page, the same for any viewer: the whole
//                    client window is read at each damage report until it has held ink and then
//                    stayed undrawn on for MS ms (or --settle-max S seconds passed); the page is
//                    found in the last picture (the rows and columns mostly white), and the first
//                    page is the first grab from which on the dark pixels inside it stay within
//                    --settle-tolerance per cent (default 3) of the last picture's
//
// Prints "probe KEY VALUE..." lines; times are CLOCK_REALTIME nanoseconds, comparable with file
// modification times. Exits 0 when everything asked for was seen, 1 when not, 2 on bad usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The page area is ScrollBox1 at x = 64 of the client area; the status bar (19 pixels) is below it.
constexpr int kPageAreaLeft = 64;
constexpr int kStatusBarHeight = 19;

int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The probe's own processor time so far: what it took from the machine the viewer shares.
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void SleepMs(int ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

struct FileState {
    bool exists = false;
    int64_t mtimeNs = 0;
    long long size = 0;
};

FileState Stat(const std::string& path)
{
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return {true, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, (long long)st.st_size};
}

// A process's time on the processors and its time waiting for one while runnable, in ns, summed
// over its threads (the kernel's schedstat). Load on the machine stretches the wall clock, not
// the first; the second is what others took from it.
struct SchedTimes {
    int64_t run = 0;
    int64_t wait = 0;
};

bool ReadSched(pid_t pid, SchedTimes& out)
{
    if (pid <= 0)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    SchedTimes sum;
    bool any = false;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", int(pid), e->d_name);
        if (FILE* f = std::fopen(file, "r")) {
            long long run = 0, wait = 0;
            if (std::fscanf(f, "%lld %lld", &run, &wait) == 2) {
                sum.run += run;
                sum.wait += wait;
                any = true;
            }
            std::fclose(f);
        }
    }
    closedir(dir);
    if (any)
        out = sum;
    return any;
}

// Windows vanish between listing and asking about them; such errors are expected, not fatal.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

struct Options {
    std::string pageFile, doneFile, shots, find;
    int turns = 0;
    int intervalMs = 4;
    long minDark = 300;
    double timeoutS = 60;
    std::string title = "Kelvaro";
    int settleMs = 0;
    double settleMaxS = 15;
    double settleTolerance = 3;
    double scale = 1;
    std::vector<char*> command;
};

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "screen_probe: %s\nusage: screen_probe [--page-file F] [--done-file F] [--turns N] "
                         "[--interval-ms N] [--min-dark N] [--timeout S] [--shots DIR] [--title PREFIX] [--scale F]\n"
                         "       [--settle MS [--settle-max S] [--settle-tolerance PERCENT]] -- COMMAND [ARGS...]\n",
                 why);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            Usage("an option lacks its value");
        const char* v = argv[++i];
        if (a == "--page-file")
            o.pageFile = v;
        else if (a == "--done-file")
            o.doneFile = v;
        else if (a == "--shots")
            o.shots = v;
        else if (a == "--turns")
            o.turns = std::atoi(v);
        else if (a == "--find")
            o.find = v;
        else if (a == "--interval-ms")
            o.intervalMs = std::max(1, std::atoi(v));
        else if (a == "--min-dark")
            o.minDark = std::atol(v);
        else if (a == "--timeout")
            o.timeoutS = std::atof(v);
        else if (a == "--title")
            o.title = v;
        else if (a == "--settle")
            o.settleMs = std::max(1, std::atoi(v));
        else if (a == "--settle-max")
            o.settleMaxS = std::atof(v);
        else if (a == "--settle-tolerance")
            o.settleTolerance = std::atof(v);
        else if (a == "--scale")
            o.scale = std::max(1.0, std::atof(v));
        else
            Usage(("unknown option " + a).c_str());
    }
    for (++i; i < argc; ++i)
        o.command.push_back(argv[i]);
    if (o.command.empty())
        Usage("no command given");
    o.command.push_back(nullptr);
    return o;
}

// One rectangle of a window read back from the server, through shared memory when it can.
class Grabber {
public:
    explicit Grabber(Display* d) : dpy_(d), shm_(XShmQueryExtension(d)) {}
    ~Grabber() { release(); }

    // Grabs w x h at (x, y) of win; false when the window cannot be read (unmapped, gone).
    bool grab(Window win, int x, int y, int w, int h)
    {
        if (!image_ || image_->width != w || image_->height != h)
            if (!allocate(w, h))
                return false;
        if (shm_)
            return XShmGetImage(dpy_, win, image_, x, y, AllPlanes);
        XImage* img = XGetImage(dpy_, win, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!img)
            return false;
        std::memcpy(image_->data, img->data, size_t(img->bytes_per_line) * img->height);
        XDestroyImage(img);
        return true;
    }

    const XImage* image() const { return image_; }

    struct Ink {
        long dark = 0;  // darker than mid-grey: text has plenty, the blank page area none
        long paper = 0; // near white: a page has mostly this, a window not yet drawn (black) none
        long seen = 0;
    };
    // On every second row and column: a quarter of the work keeps the probe from taking the
    // viewer's processor.
    Ink ink() const
    {
        Ink n;
        const bool direct = image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
                            image_->green_mask == 0xff00 && image_->blue_mask == 0xff;
        for (int y = 0; y < image_->height; y += 2)
            for (int x = 0; x < image_->width; x += 2) {
                const unsigned long p =
                    direct ? reinterpret_cast<const uint32_t*>(image_->data + size_t(y) * image_->bytes_per_line)[x]
                           : XGetPixel(image_, x, y);
                const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                n.dark += (r + g + b) < 3 * 110;
                n.paper += (r + g + b) > 3 * 230;
                ++n.seen;
            }
        return n;
    }

    // Dark pixels (of every second row and column) in each kBlock x kBlock block, row by row.
    static constexpr int kBlock = 16;
    std::vector<uint8_t> darkBlocks() const
    {
        const int bw = (image_->width + kBlock - 1) / kBlock, bh = (image_->height + kBlock - 1) / kBlock;
        std::vector<uint8_t> blocks(size_t(bw) * bh, 0);
        for (int y = 0; y < image_->height; y += 2)
            for (int x = 0; x < image_->width; x += 2)
                if (luminance(x, y) < 110)
                    ++blocks[size_t(y / kBlock) * bw + x / kBlock];
        return blocks;
    }

    // The page in the picture: the span of rows and of columns at least a quarter white
    // (paper; a window's own grey or light chrome is not white enough). Empty when none.
    struct Span {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // inclusive
    };
    Span paper() const
    {
        std::vector<int> rows(size_t(image_->height), 0), cols(size_t(image_->width), 0);
        for (int y = 0; y < image_->height; ++y)
            for (int x = 0; x < image_->width; ++x) {
                const unsigned long p = pixel(x, y);
                if (((p >> 16) & 0xff) >= 250 && ((p >> 8) & 0xff) >= 250 && (p & 0xff) >= 250) {
                    ++rows[size_t(y)];
                    ++cols[size_t(x)];
                }
            }
        Span s{image_->width, image_->height, -1, -1};
        for (int y = 0; y < image_->height; ++y)
            if (rows[size_t(y)] * 4 >= image_->width) {
                s.y0 = std::min(s.y0, y);
                s.y1 = y;
            }
        for (int x = 0; x < image_->width; ++x)
            if (cols[size_t(x)] * 4 >= image_->height) {
                s.x0 = std::min(s.x0, x);
                s.x1 = x;
            }
        if (s.x1 < 0 || s.y1 < 0)
            return {};
        return s;
    }

    std::vector<char> copy() const
    {
        return {image_->data, image_->data + size_t(image_->bytes_per_line) * image_->height};
    }

    // Puts a copy taken earlier of a grab of the same size back, to save it.
    bool restore(const std::vector<char>& from)
    {
        if (!image_ || from.size() != size_t(image_->bytes_per_line) * image_->height)
            return false;
        std::memcpy(image_->data, from.data(), from.size());
        return true;
    }

    // Pixels that differ from before, in the first `rows` rows (all when negative).
    long differing(const std::vector<char>& before, int rows = -1) const
    {
        if (before.size() != size_t(image_->bytes_per_line) * image_->height)
            return long(image_->width) * image_->height;
        long n = 0;
        const int bpp = std::max(1, image_->bits_per_pixel / 8);
        const size_t row = size_t(image_->width) * bpp;
        const int height = rows < 0 ? image_->height : std::min(rows, image_->height);
        for (int y = 0; y < height; ++y) {
            const char* a = image_->data + size_t(y) * image_->bytes_per_line;
            const char* b = before.data() + size_t(y) * image_->bytes_per_line;
            if (std::memcmp(a, b, row) == 0)
                continue;
            for (int x = 0; x < image_->width; ++x)
                n += std::memcmp(a + x * bpp, b + x * bpp, size_t(bpp)) != 0;
        }
        return n;
    }

    unsigned long pixel(int x, int y) const
    {
        if (image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 && image_->green_mask == 0xff00 &&
            image_->blue_mask == 0xff)
            return reinterpret_cast<const uint32_t*>(image_->data + size_t(y) * image_->bytes_per_line)[x];
        return XGetPixel(image_, x, y);
    }

    unsigned luminance(int x, int y) const
    {
        const unsigned long p = pixel(x, y);
        return (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
    }

    void save(const std::string& path) const
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        std::fprintf(f, "P6\n%d %d\n255\n", image_->width, image_->height);
        for (int y = 0; y < image_->height; ++y)
            for (int x = 0; x < image_->width; ++x) {
                const unsigned long p = XGetPixel(image_, x, y);
                const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }

private:
    bool allocate(int w, int h)
    {
        release();
        const int screen = DefaultScreen(dpy_);
        Visual* visual = DefaultVisual(dpy_, screen);
        const int depth = DefaultDepth(dpy_, screen);
        if (shm_) {
            image_ = XShmCreateImage(dpy_, visual, unsigned(depth), ZPixmap, nullptr, &info_, unsigned(w), unsigned(h));
            if (image_) {
                info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * h, IPC_CREAT | 0600);
                info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
                info_.readOnly = False;
                // Marked for removal now, so nothing is left behind whatever way the probe ends.
                shmctl(info_.shmid, IPC_RMID, nullptr);
                if (info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &info_)) {
                    XSync(dpy_, False);
                    attached_ = true;
                    return true;
                }
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
            }
            shm_ = false;
        }
        image_ = XCreateImage(dpy_, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
        if (!image_)
            return false;
        image_->data = static_cast<char*>(std::calloc(size_t(image_->bytes_per_line), size_t(h)));
        return image_->data != nullptr;
    }

    void release()
    {
        if (!image_)
            return;
        if (attached_) {
            XShmDetach(dpy_, &info_);
            XSync(dpy_, False);
            image_->data = nullptr;
            XDestroyImage(image_);
            shmdt(info_.shmaddr);
            attached_ = false;
        } else {
            XDestroyImage(image_); // frees the calloc'ed data too
        }
        image_ = nullptr;
    }

    Display* dpy_;
    bool shm_;
    bool attached_ = false;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};

class Probe {
public:
    Probe(Display* d, Options o) : dpy_(d), o_(std::move(o)), grabber_(d) {}

    int run();

private:
    bool childAlive();
    Window findWindow();
    std::string windowName(Window w);
    long windowPid(Window w);
    bool grabPageArea();
    bool grabWindow();
    std::vector<Window> clientList();
    int settle(int64_t start);
    void watchDamage();
    bool takeDamage();
    void pause();
    void shot(const char* name);
    bool waitFor(const char* what, const std::function<bool()>& seen);
    bool findWord(int64_t start);
    int stop(int result);
    void followInterpreter();
    bool descendsFromChild(long pid) const;

    Display* dpy_;
    Options o_;
    Grabber grabber_;
    pid_t child_ = -1;
    int childStatus_ = -1;
    Window window_ = 0;
    pid_t interpreter_ = 0;           // the first: page 1's
    std::string interpreterName_;     // the viewer's children of this name are its interpreters
    std::vector<long> interpreters_;  // those running
    int64_t interpreterEnd_ = 0;      // when the last one running ended
    Damage damage_ = 0;
    int damageEvent_ = 0;
    bool damaged_ = true;
    bool windowsChanged_ = true;
    Atom clientList_ = None;
    int grabs_ = 0;
    int64_t grabbedAt_ = 0;
    int64_t windowsReadAt_ = 0;
    std::vector<Window> watched_;
    std::vector<Window> before_; // top-levels there before exec: never the viewer's
    SchedTimes viewerSched_, interpreterSched_; // as last read
    void readSched();
    void printSched(const char* when);
};

void Probe::readSched()
{
    ReadSched(child_, viewerSched_);
    ReadSched(interpreter_, interpreterSched_); // an interpreter that has exited keeps its last
}

void Probe::printSched(const char* when)
{
    std::printf("probe sched_%s viewer_run_us %lld viewer_wait_us %lld interpreter_run_us %lld interpreter_wait_us %lld\n",
                when, (long long)(viewerSched_.run / 1000), (long long)(viewerSched_.wait / 1000),
                (long long)(interpreterSched_.run / 1000), (long long)(interpreterSched_.wait / 1000));
}

bool Probe::childAlive()
{
    if (childStatus_ != -1)
        return false;
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) == child_) {
        childStatus_ = status;
        return false;
    }
    return true;
}

std::string Probe::windowName(Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    const Atom netName = XInternAtom(dpy_, "_NET_WM_NAME", False);
    if (XGetWindowProperty(dpy_, w, netName, 0, 256, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 8)
        name.assign(reinterpret_cast<char*>(data), n);
    if (data)
        XFree(data);
    if (name.empty()) {
        char* old = nullptr;
        if (XFetchName(dpy_, w, &old) && old) {
            name = old;
            XFree(old);
        }
    }
    return name;
}

long Probe::windowPid(Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    const Atom netPid = XInternAtom(dpy_, "_NET_WM_PID", False);
    if (XGetWindowProperty(dpy_, w, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && format == 32 && n == 1)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Our child, or a process under it (the command may be a wrapper such as perf or strace).
bool Probe::descendsFromChild(long pid) const
{
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
        if (pid == child_)
            return true;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = std::fopen(path, "r");
        if (!f)
            return false;
        char buf[512] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        const char* close = std::strrchr(buf, ')');
        long parent = 0;
        if (!close || close + 4 >= buf + n || std::sscanf(close + 4, "%ld", &parent) != 1)
            return false;
        pid = parent;
    }
    return false;
}

// The viewer's top-level: named "Kelvaro…", of our child's when the window says whose it is, viewable.
Window Probe::findWindow()
{
    // Asking the server on every look would cost it and us more than the viewer's own start-up
    // does; the list is read again only when something changed, or at a slow pace as a net.
    if (!windowsChanged_ && NowNs() - windowsReadAt_ < 100000000)
        return 0;
    windowsChanged_ = false;
    windowsReadAt_ = NowNs();
    std::vector<Window> candidates = clientList();
    const Window root = DefaultRootWindow(dpy_);
    // Any new window is taken only from the window manager's list: its frames are new windows too.
    if (candidates.empty() && !o_.title.empty()) {
        // No window manager list: the top-levels and, under frames, their children.
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy_, root, &r, &parent, &kids, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                candidates.push_back(kids[i]);
                Window r2 = 0, p2 = 0, *grand = nullptr;
                unsigned int c2 = 0;
                if (XQueryTree(dpy_, kids[i], &r2, &p2, &grand, &c2)) {
                    candidates.insert(candidates.end(), grand, grand + c2);
                    if (grand)
                        XFree(grand);
                }
            }
            if (kids)
                XFree(kids);
        }
    }
    for (Window w : candidates) {
        if (std::find(before_.begin(), before_.end(), w) != before_.end())
            continue;
        if (!o_.title.empty() && windowName(w).rfind(o_.title, 0) != 0)
            continue;
        const long pid = windowPid(w);
        if (pid != -1 && !descendsFromChild(pid))
            continue;
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable)
            return w;
        // Mapped inside a frame that is already up, it would tell only its parent.
        if (std::find(watched_.begin(), watched_.end(), w) == watched_.end()) {
            XSelectInput(dpy_, w, StructureNotifyMask);
            watched_.push_back(w);
            windowsChanged_ = true;
        }
    }
    return 0;
}

std::vector<Window> Probe::clientList()
{
    std::vector<Window> list;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), clientList_, 0, 4096, False, XA_WINDOW, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* w = reinterpret_cast<unsigned long*>(data);
        list.assign(w, w + n);
    }
    if (data)
        XFree(data);
    return list;
}

// The whole client area, for a viewer whose page area has no name we know.
bool Probe::grabWindow()
{
    ++grabs_;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, window_, &a) || a.map_state != IsViewable || a.width < 1 || a.height < 1)
        return false;
    if (!grabber_.grab(window_, 0, 0, a.width, a.height))
        return false;
    grabbedAt_ = NowNs();
    return true;
}

bool Probe::grabPageArea()
{
    ++grabs_;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, window_, &a) || a.map_state != IsViewable)
        return false;
    const int left = int(kPageAreaLeft * o_.scale + 0.5), bar = int(kStatusBarHeight * o_.scale + 0.5);
    const int w = a.width - left, h = a.height - bar;
    if (w < 1 || h < 1)
        return false;
    if (!grabber_.grab(window_, left, 0, w, h))
        return false;
    // What the grab holds was on screen by the time the server answered; counting the ink is ours.
    grabbedAt_ = NowNs();
    return true;
}

void Probe::watchDamage()
{
    int error = 0;
    if (!XDamageQueryExtension(dpy_, &damageEvent_, &error))
        return; // no DAMAGE: every look grabs
    damage_ = XDamageCreate(dpy_, window_, XDamageReportNonEmpty);
    damaged_ = true;
}

// Whether the window was drawn on since the last call. The report is cleared before the caller
// grabs, so a paint that lands during the grab is reported again.
bool Probe::takeDamage()
{
    if (!damage_)
        return true;
    if (!damaged_)
        return false;
    damaged_ = false;
    XDamageSubtract(dpy_, damage_, None, None);
    XSync(dpy_, False);
    return true;
}

// Waits up to the interval, waking at once for an event from the server.
void Probe::pause()
{
    XFlush(dpy_);
    if (XPending(dpy_) == 0) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, o_.intervalMs);
    }
    while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (damage_ && e.type == damageEvent_ + XDamageNotify)
            damaged_ = true;
        else if (!window_ && (e.type == MapNotify || (e.type == PropertyNotify && e.xproperty.atom == clientList_)))
            windowsChanged_ = true;
    }
}

void Probe::shot(const char* name)
{
    if (!o_.shots.empty() && grabber_.image())
        grabber_.save(o_.shots + "/" + name + ".ppm");
}

namespace {
// "pid (name) S ...": the name may hold anything, so the state follows the last ')'.
char ProcState(long pid, std::string* name = nullptr)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char state = 'X';
    if (FILE* f = std::fopen(path, "r")) {
        char buf[512] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        const char* open = std::strchr(buf, '(');
        const char* close = std::strrchr(buf, ')');
        if (open && close && close > open && close + 2 < buf + n) {
            state = close[2];
            if (name)
                name->assign(open + 1, close);
        }
    }
    return state;
}
} // namespace

// The viewer's first child is its interpreter, and the viewer's other children of its name are
// interpreters too (a document shared among several): the run really ends when the last of them
// has exited. Each time none is left is reported; a share started later makes the last report
// the one that counts. A zombie has exited; the viewer reaping it is no later than that.
void Probe::followInterpreter()
{
    std::vector<long> now;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(child_));
    if (DIR* d = opendir(path)) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char list[300];
            std::snprintf(list, sizeof list, "/proc/%d/task/%s/children", int(child_), e->d_name);
            if (FILE* f = std::fopen(list, "r")) {
                long pid = 0;
                while (std::fscanf(f, "%ld", &pid) == 1)
                    now.push_back(pid);
                std::fclose(f);
            }
        }
        closedir(d);
    }
    std::string viewerName;
    ProcState(child_, &viewerName);
    for (const long pid : now) {
        if (std::find(interpreters_.begin(), interpreters_.end(), pid) != interpreters_.end())
            continue;
        std::string name;
        const char state = ProcState(pid, &name);
        // Forked but not yet the program it runs: looked at again next time.
        if (name.empty() || name == viewerName || state == 'Z' || state == 'X')
            continue;
        if (interpreterName_.empty()) {
            interpreterName_ = name;
            interpreter_ = pid_t(pid);
            std::printf("probe interpreter_seen %lld\n", (long long)NowNs());
        }
        if (name == interpreterName_)
            interpreters_.push_back(pid);
    }
    const size_t before = interpreters_.size();
    interpreters_.erase(std::remove_if(interpreters_.begin(), interpreters_.end(),
                                       [](long pid) {
                                           const char state = ProcState(pid);
                                           return state == 'Z' || state == 'X';
                                       }),
                        interpreters_.end());
    if (before > 0 && interpreters_.empty()) {
        interpreterEnd_ = NowNs();
        std::printf("probe interpreter_exit %lld\n", (long long)interpreterEnd_);
    }
}

// Polls until seen() holds, the child has gone, or the step's time is up.
bool Probe::waitFor(const char* what, const std::function<bool()>& seen)
{
    const int64_t deadline = NowNs() + int64_t(o_.timeoutS * 1e9);
    while (NowNs() < deadline) {
        followInterpreter();
        if (seen())
            return true;
        if (!childAlive()) {
            std::printf("probe error the viewer ended (status %d) before %s\n", childStatus_, what);
            return false;
        }
        pause();
    }
    std::printf("probe error %s not seen within %.0f s\n", what, o_.timeoutS);
    return false;
}

// Ends the viewer as a session would, and waits for it; a viewer that ignores SIGTERM is killed.
int Probe::stop(int result)
{
    if (childAlive()) {
        // The viewer's peak resident memory over its whole life so far.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", int(child_));
        if (FILE* f = std::fopen(path, "r")) {
            char line[256];
            long kib = -1;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                    break;
            std::fclose(f);
            if (kib >= 0)
                std::printf("probe viewer_peak_kib %ld\n", kib);
        }
        kill(child_, SIGTERM);
        const int64_t deadline = NowNs() + 10000000000LL;
        while (childAlive() && NowNs() < deadline)
            SleepMs(5);
        if (childAlive()) {
            std::printf("probe error the viewer ignored SIGTERM for 10 s; killed\n");
            kill(child_, SIGKILL);
            waitpid(child_, &childStatus_, 0);
            result = 1;
        }
    }
    // A viewer's helpers that outlived it (an interpreter of gv's) would take the next run's processors.
    if (o_.settleMs && kill(-child_, SIGKILL) == 0)
        std::printf("probe leftover_processes_killed 1\n");
    if (WIFEXITED(childStatus_))
        std::printf("probe exit %d\n", WEXITSTATUS(childStatus_));
    else
        std::printf("probe exit signal %d\n", WTERMSIG(childStatus_));
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("probe cpu_ms %ld\n", self.ru_utime.tv_sec * 1000 + self.ru_utime.tv_usec / 1000 +
                                          self.ru_stime.tv_sec * 1000 + self.ru_stime.tv_usec / 1000);
    return result;
}

// Whether two looks of the same size differ by no more dark pixels than a text cursor has.
bool SameInk(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool sameSize)
{
    constexpr long kCursorDark = 16; // of the pixels sampled: a cursor 2 wide and 30 high
    if (!sameSize || a.size() != b.size())
        return false;
    long changed = 0;
    for (size_t i = 0; i < a.size(); ++i)
        changed += std::abs(int(a[i]) - int(b[i]));
    return changed <= kCursorDark;
}

// Reads the whole window at each damage report until it has held ink and then stayed undrawn on
// for the settling time; then judges, against the last picture, when the page first stood there.
int Probe::settle(int64_t start)
{
    struct Look {
        int64_t at;
        int w, h;
        std::vector<uint8_t> blocks;
        std::vector<char> picture; // only with --shots
        SchedTimes viewer, interpreter;
    };
    std::vector<Look> looks;
    // The dark pixels on the page of the picture in the grabber (the last look's).
    const auto pageInk = [&](const Look& l) {
        constexpr int B = Grabber::kBlock;
        const Grabber::Span page = grabber_.paper();
        const int bw = (l.w + B - 1) / B;
        long n = 0;
        for (int y = (page.y0 + B - 1) / B; y <= (page.y1 + 1) / B - 1; ++y)
            for (int x = (page.x0 + B - 1) / B; x <= (page.x1 + 1) / B - 1; ++x)
                n += l.blocks[size_t(y) * bw + x];
        return n;
    };
    const int64_t end = start + int64_t(o_.settleMaxS * 1e9);
    int64_t lastDamage = NowNs();
    bool inked = false;
    for (;;) {
        followInterpreter();
        const int64_t now = NowNs();
        if (now >= end)
            break;
        if (!childAlive()) {
            std::printf("probe error the viewer ended (status %d) before its window settled\n", childStatus_);
            return 1;
        }
        if (takeDamage()) {
            if (grabWindow()) {
                const XImage* img = grabber_.image();
                readSched();
                Look look{grabbedAt_, img->width, img->height, grabber_.darkBlocks(), {}, viewerSched_,
                          interpreterSched_};
                // A blinking text cursor redraws forever; so little ink is no drawing that keeps
                // the window from settling.
                if (looks.empty() || !SameInk(looks.back().blocks, look.blocks, look.w == looks.back().w &&
                                                                                    look.h == looks.back().h))
                    lastDamage = now;
                long dark = 0;
                for (uint8_t b : look.blocks)
                    dark += b;
                inked = inked || dark >= o_.minDark;
                if (!o_.shots.empty())
                    look.picture = grabber_.copy();
                looks.push_back(std::move(look));
            }
        } else if (inked && now - lastDamage >= int64_t(o_.settleMs) * 1000000) {
            // Quiet: settled if the last picture has a page with ink on it. A window's own dark
            // background is no page; a viewer still rendering behind a blank page is waited for.
            if (pageInk(looks.back()) >= o_.minDark)
                break;
            inked = false;
        }
        pause();
    }
    if (looks.empty() || !inked) {
        std::printf("probe error no ink in the window within %.0f s\n", o_.settleMaxS);
        return 1;
    }
    // The last look is the one in the grabber: find the page in it, in whole blocks inside it.
    constexpr int B = Grabber::kBlock;
    const Look& last = looks.back();
    const int bw = (last.w + B - 1) / B, bh = (last.h + B - 1) / B;
    Grabber::Span page = grabber_.paper();
    bool whole = page.x1 < 0;
    int bx0 = (page.x0 + B - 1) / B, by0 = (page.y0 + B - 1) / B, bx1 = (page.x1 + 1) / B - 1,
        by1 = (page.y1 + 1) / B - 1;
    if (whole || bx1 < bx0 || by1 < by0) {
        whole = true;
        bx0 = by0 = 0;
        bx1 = bw - 1;
        by1 = bh - 1;
    }
    const auto darkIn = [&](const Look& l) {
        long n = 0;
        for (int y = by0; y <= by1; ++y)
            for (int x = bx0; x <= bx1; ++x)
                n += l.blocks[size_t(y) * bw + x];
        return n;
    };
    const long finalDark = darkIn(last);
    const double allowed = double(finalDark) * o_.settleTolerance / 100.0;
    size_t first = looks.size() - 1;
    while (first > 0) {
        const Look& l = looks[first - 1];
        if (l.w != last.w || l.h != last.h || std::abs(double(darkIn(l) - finalDark)) > allowed)
            break;
        --first;
    }
    int64_t firstInk = 0;
    for (const Look& l : looks)
        if (l.w == last.w && l.h == last.h && darkIn(l) >= o_.minDark) {
            firstInk = l.at;
            break;
        }
    std::printf("probe settled first_page %lld first_ink %lld last_look %lld dark %ld final_dark %ld looks %zu "
                "grabs %d width %d height %d page_x0 %d page_y0 %d page_x1 %d page_y1 %d whole_window %d\n",
                (long long)looks[first].at, (long long)firstInk, (long long)last.at, darkIn(looks[first]), finalDark,
                looks.size(), grabs_, last.w, last.h, bx0 * B, by0 * B, (bx1 + 1) * B - 1, (by1 + 1) * B - 1,
                int(whole));
    viewerSched_ = looks[first].viewer;
    interpreterSched_ = looks[first].interpreter;
    printSched("first_page");
    std::fflush(stdout);
    if (!o_.shots.empty()) {
        shot("2-final");
        if (grabber_.restore(looks[first].picture))
            shot("1-first-page");
    }
    if (finalDark < o_.minDark) {
        std::printf("probe error the settled page holds %ld dark pixels, fewer than %ld\n", finalDark, o_.minDark);
        return 1;
    }
    return 0;
}

// Ctrl+F, the word, then Enter again and again until the page area changes: the view has gone
// to the hit. Every key goes through the X server, as a user's would.
bool Probe::findWord(int64_t start)
{
    XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
    XRaiseWindow(dpy_, window_);
    XSync(dpy_, False);
    auto key = [&](KeySym sym, bool shift = false) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        const KeyCode shiftCode = XKeysymToKeycode(dpy_, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(dpy_, shiftCode, True, 0);
        XTestFakeKeyEvent(dpy_, code, True, 0);
        XTestFakeKeyEvent(dpy_, code, False, 0);
        if (shift)
            XTestFakeKeyEvent(dpy_, shiftCode, False, 0);
        XFlush(dpy_);
    };
    damaged_ = true;
    if (!grabPageArea())
        return false;
    const std::vector<char> before = grabber_.copy();
    const KeyCode control = XKeysymToKeycode(dpy_, XK_Control_L);
    XTestFakeKeyEvent(dpy_, control, True, 0);
    key(XK_f);
    XTestFakeKeyEvent(dpy_, control, False, 0);
    XFlush(dpy_);
    for (const char c : o_.find) {
        const bool upper = c >= 'A' && c <= 'Z';
        key(XStringToKeysym(std::string(1, char(upper ? c - 'A' + 'a' : c)).c_str()), upper);
    }
    int presses = 0;
    int64_t found = 0;
    int64_t pressedAt = 0;
    const bool hit = waitFor("the word found", [&] {
        // Another Enter every 100 ms until the view moves.
        if (NowNs() - pressedAt >= 100000000) {
            key(XK_Return);
            pressedAt = NowNs();
            ++presses;
        }
        // The find bar floats over the foot of the page area: only what is above it is the page.
        if (!takeDamage() || !grabPageArea() ||
            grabber_.differing(before, grabber_.image()->height * 2 / 3) < o_.minDark)
            return false;
        found = grabbedAt_;
        return true;
    });
    if (!hit) {
        shot("3-not-found");
        return false;
    }
    std::printf("probe found %lld after_ms %.1f presses %d\n", (long long)found, double(found - start) / 1e6, presses);
    std::fflush(stdout);
    shot("3-found");
    return true;
}

int Probe::run()
{
    std::fflush(stdout);
    // A top-level mapped, or listed by the window manager, is reported on the root window.
    clientList_ = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask | PropertyChangeMask);
    before_ = clientList();
    XSync(dpy_, False);
    const int64_t start = NowNs();
    child_ = fork();
    if (child_ < 0) {
        std::perror("screen_probe: fork");
        return 1;
    }
    if (child_ == 0) {
        // A group of its own, so that what a viewer leaves running can be found and ended.
        setpgid(0, 0);
        execvp(o_.command[0], o_.command.data());
        std::fprintf(stderr, "screen_probe: cannot run %s: %s\n", o_.command[0], std::strerror(errno));
        _exit(127);
    }
    std::printf("probe start %lld\n", (long long)start);
    const double cpuAtStart = CpuMs();
    // On a busy machine the observer should wake when its sleep ends, or it reports its own lateness;
    // it sleeps nearly all the time, so the viewer loses little. Allowed only to root; else as is.
    setpriority(PRIO_PROCESS, 0, -10);

    if (!waitFor("the window", [&] { return (window_ = findWindow()) != 0; }))
        return stop(1);
    std::printf("probe window %lld\n", (long long)NowNs());
    watchDamage();
    if (o_.settleMs)
        return stop(settle(start));

    long baseline = -1;
    FileState page;
    int64_t seenAt = 0;
    const bool firstSeen = waitFor("the first page", [&] {
        if (!takeDamage() || !grabPageArea())
            return false;
        const Grabber::Ink ink = grabber_.ink();
        const long dark = ink.dark;
        if (baseline < 0) {
            baseline = dark;
            shot("0-window");
        }
        // Text on paper: an area not drawn yet (black) or still blank (silver) is no page.
        if (dark < o_.minDark || ink.paper < ink.seen / 4)
            return false;
        seenAt = grabbedAt_;
        readSched();
        printSched("first_page");
        page = Stat(o_.pageFile);
        std::printf("probe cpu_before_first_page_us %lld grabs %d\n", (long long)((CpuMs() - cpuAtStart) * 1000),
                    grabs_);
        std::printf("probe first_page %lld dark %ld blank_dark %ld page_file_mtime %lld page_file_size %lld\n",
                    (long long)seenAt, dark, baseline, (long long)page.mtimeNs, page.size);
        return true;
    });
    std::fflush(stdout);
    if (!firstSeen)
        return stop(1);
    shot("1-first-page");

    if (!o_.find.empty() && !findWord(start))
        return stop(1);

    if (o_.doneFile.empty())
        return stop(0);
    FileState done;
    if (!waitFor("the end of the conversion", [&] { return (done = Stat(o_.doneFile)).exists; }))
        return stop(1);
    // The pages as the run left them: how many, and when the last was written.
    const std::string folder = o_.doneFile.substr(0, o_.doneFile.rfind('/') + 1);
    int pages = 0;
    FileState last;
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d.pbm", pages + 1);
        const FileState f = Stat(folder + name);
        if (!f.exists)
            break;
        last = f;
        ++pages;
    }
    std::printf("probe done %lld pages %d last_page_mtime %lld info_mtime %lld\n", (long long)NowNs(), pages,
                (long long)last.mtimeNs, (long long)done.mtimeNs);
    if (!o_.find.empty()) {
        // The pages and their text, as the folder holds them at the end of the run.
        long long bytes = 0, files = 0;
        if (DIR* d = opendir(folder.c_str())) {
            while (const dirent* e = readdir(d)) {
                const FileState f = Stat(folder + e->d_name);
                if (f.exists && e->d_name[0] != '.') {
                    bytes += f.size;
                    ++files;
                }
            }
            closedir(d);
        }
        std::printf("probe cache_bytes %lld files %lld\n", bytes, files);
    }
    std::fflush(stdout);

    const int turns = std::min(o_.turns, pages - 1);
    if (turns <= 0)
        return stop(0);
    XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
    XRaiseWindow(dpy_, window_);
    XSync(dpy_, False);
    const KeyCode pageDown = XKeysymToKeycode(dpy_, XK_Next);
    for (int i = 1; i <= turns; ++i) {
        // The page area at rest: no change for 150 ms.
        std::vector<char> before;
        damaged_ = true; // the first look always grabs
        int64_t quietSince = NowNs();
        if (!waitFor("a still page area", [&] {
                if (!takeDamage())
                    return NowNs() - quietSince >= 150000000;
                if (!grabPageArea())
                    return false;
                if (grabber_.differing(before) != 0) {
                    before = grabber_.copy();
                    quietSince = NowNs();
                }
                return NowNs() - quietSince >= 150000000;
            }))
            return stop(1);
        const int64_t pressed = NowNs();
        XTestFakeKeyEvent(dpy_, pageDown, True, 0);
        XTestFakeKeyEvent(dpy_, pageDown, False, 0);
        XFlush(dpy_);
        int64_t changed = 0;
        if (!waitFor("a page turn", [&] {
                if (!takeDamage() || !grabPageArea() || grabber_.differing(before) < o_.minDark)
                    return false;
                changed = grabbedAt_;
                return true;
            }))
            return stop(1);
        std::printf("probe turn %d %.2f\n", i, double(changed - pressed) / 1e6);
        std::fflush(stdout);
        shot(("2-turn-" + std::to_string(i)).c_str());
    }
    return stop(0);
}

} // namespace

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window.
int WaitForWindowManager(Display* dpy, double seconds)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const int64_t deadline = NowNs() + int64_t(seconds * 1e9);
    while (NowNs() < deadline) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const bool there = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                                              &format, &n, &after, &data) == Success &&
                           data && n == 1;
        if (data)
            XFree(data);
        if (there)
            return 0;
        SleepMs(10);
    }
    std::fprintf(stderr, "screen_probe: no window manager on %s within %.0f s\n", XDisplayName(nullptr), seconds);
    return 1;
}

int main(int argc, char** argv)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "screen_probe: cannot open the display %s\n", XDisplayName(nullptr));
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "--wait-wm") == 0)
        return WaitForWindowManager(dpy, std::atof(argv[2]));
    Options o = Parse(argc, argv);
    // The viewer must not inherit our connection.
    fcntl(ConnectionNumber(dpy), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(IgnoreXErrors);
    if (o.turns > 0 || !o.find.empty()) {
        int ev = 0, err = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
            std::fprintf(stderr, "screen_probe: the X server has no XTEST extension for the page turns\n");
            return 2;
        }
    }
    int result = 1;
    {
        Probe probe(dpy, std::move(o)); // its shared memory goes before the connection
        result = probe.run();
    }
    std::fflush(stdout);
    XCloseDisplay(dpy);
    return result;
}
