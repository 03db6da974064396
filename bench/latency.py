"""The first page as a user sees it, beside Ghostscript alone on the same document in the same run.

Starts its own Xvfb and openbox, and for each document, in alternating order, times
  - Ghostscript alone, with the viewer's arguments: from exec to page 1's file complete, and to exit;
  - Kelvaro under X11 through screen_probe, which starts the clock before exec and reads the page
    area back from the X server: first page on screen, page 1 painted after its file was complete,
    the info file written after the interpreter exited, and page turns (Page Down) on screen;
  - Kelvaro offscreen, from its own --timings report (clock started here before exec), to compare.

Usage: python3 bench/latency.py BUILD_DIR [--runs 5] [--pages 400] [--turns 5] [--manual FILE.ps]
       [--shots DIR]
BUILD_DIR needs kelvaro and bench/screen_probe (configure with -DKELVARO_BENCH=ON).
"""
import argparse
import gzip
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DPI = 90  # the viewer's resolution when the settings name none; Ghostscript renders at twice it
SCALE = 1  # the desktop's scale (--scale): pages are rendered at DPI times it, one pixel per device pixel


def mtime_ns(path):
    return os.stat(path).st_mtime_ns


class ClosedWatch:
    """When a file in a folder is closed after writing, on the fine clock: a file's modification time
    comes from the kernel's coarse clock, stamped at its last write, and reads 1 to 4 ms early here
    (its tick is 4 ms). Watching starts on construction, before the writer starts."""

    IN_CLOSE_WRITE = 0x8

    def __init__(self, folder, name):
        import ctypes
        import struct
        import threading
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(0)
        self.closed = None
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CLOSE_WRITE) < 0:
            return

        def watch():
            try:
                while self.closed is None:
                    events = os.read(self.fd, 4096)
                    now = time.time_ns()
                    at = 0
                    while at + 16 <= len(events):
                        length = struct.unpack_from("iIII", events, at)[3]
                        if events[at + 16:at + 16 + length].rstrip(b"\0").decode() == name:
                            self.closed = now
                        at += 16 + length
            except OSError:
                pass
        self.thread = threading.Thread(target=watch, daemon=True)
        self.thread.start()

    def close(self):
        """The time seen, or None; the watch ends either way."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        return self.closed


def page_file(folder, n):
    return os.path.join(folder, "%03d.pbm" % n)


def last_page(folder):
    n = 0
    while os.path.exists(page_file(folder, n + 1)):
        n += 1
    return n


def render_dpi():
    # As display/Resolution.h rounds it.
    return max(1, int(DPI * SCALE + 0.5))


def interpreter_args(out_folder, doc):
    # As conversion/Interpreter.cpp builds them.
    return ["-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r%d" % (2 * render_dpi()),
            "-sOutputFile=" + os.path.join(out_folder, "%03d.pbm"), "-dSAFER", doc]


class XSession:
    """Xvfb on a free display (it picks one and says which), with openbox running on it."""

    def __init__(self, probe, work):
        self.procs = []
        read_end, write_end = os.pipe()
        # The server and the window manager each in a session of its own, as a display manager
        # starts them: where the scheduler shares between sessions first (autogroup), they are
        # not counted with the viewer's.
        # At a scale, the same desktop in logical pixels: a screen SCALE times as many pixels across.
        screen = "%dx%dx24" % (round(1280 * SCALE), round(1024 * SCALE))
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-wr"],
                                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(write_end)
        self.procs.append(xvfb)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            sys.exit("latency: Xvfb did not start")
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display, XDG_CONFIG_HOME=os.path.join(work, "wm-config"))
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True))
        if subprocess.run([probe, "--wait-wm", "30"], env=env).returncode != 0:
            self.close()
            sys.exit("latency: openbox did not start on " + self.display)
        if SCALE != 1:
            # As a desktop set to SCALE x 100 % tells its programs (Qt and GTK read Xft.dpi).
            subprocess.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                            "Xft.dpi:\t%d\n" % round(96 * SCALE)], env=env, check=True)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def make_manual(work):
    """A real manual typeset by groff: bash(1) when its page is installed, else a text of our own."""
    out = os.path.join(work, "manual.ps")
    source = None
    try:
        found = subprocess.run(["man", "-w", "bash"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True).stdout.strip()
        source = found if os.path.isfile(found) else None
    except FileNotFoundError:
        pass
    for candidate in ("/usr/share/man/man1/bash.1.gz", "/usr/share/man/man1/bash.1"):
        if source is None and os.path.isfile(candidate):
            source = candidate
    if source:
        opener = gzip.open if source.endswith(".gz") else open
        with opener(source, "rb") as f:
            text = f.read()
        with open(out, "wb") as f:
            subprocess.run(["groff", "-t", "-man", "-Tps"], input=text, stdout=f, check=True)
        label = "bash(1) by groff -man"
    else:
        # Minimal systems leave manual pages out; a -ms text of ours stands in.
        parts = [".TL\nA Manual Set in Type\n.AU\nKelvaro latency bench\n"]
        words = ("the interpreter writes each page into the cache folder and the viewer shows it reduced "
                 "into five greys while the rest of the document is still converting").split()
        for section in range(1, 81):
            parts.append(".NH\nSection %d\n" % section)
            for para in range(12):
                line = " ".join(words[(section + para + k) % len(words)] for k in range(90))
                parts.append(".PP\n%s.\n" % line.capitalize())
        with open(out, "wb") as f:
            subprocess.run(["groff", "-ms", "-Tps"], input="".join(parts).encode(), stdout=f, check=True)
        label = "a -ms text of ours by groff (no bash(1) page installed)"
    return out, label


def count_pages(doc):
    with open(doc, "rb") as f:
        return sum(1 for line in f if line.startswith(b"%%Page:"))


class Bench:
    def __init__(self, args, work, display):
        self.args = args
        self.work = work
        self.display = display
        self.probe = os.path.join(args.build, "bench", "screen_probe")
        # The cache root is KLV_PBMS/ beside the executable, so a copy runs from our own folder.
        self.app = os.path.join(work, "app")
        os.makedirs(self.app)
        self.exe = os.path.join(self.app, "kelvaro")
        shutil.copy2(os.path.join(args.build, "kelvaro"), self.exe)
        # The launcher loads the window's library from beside itself.
        shutil.copy2(os.path.join(args.build, "libkelvaro_window.so"), self.app)
        self.config = os.path.join(work, "config")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_CACHE_HOME=os.path.join(work, "cache"),
                        XDG_RUNTIME_DIR=runtime)
        self.failures = []

    def fresh_settings(self):
        # Every run starts as the first: design geometry, default resolution.
        shutil.rmtree(self.config, ignore_errors=True)
        if self.args.continuous:
            # The pages one under another, as a user who left the window so has it.
            os.makedirs(os.path.join(self.config, "Nimbrel"))
            with open(os.path.join(self.config, "Nimbrel", "Kelvaro.conf"), "w") as f:
                f.write("[General]\nContinuous=true\n")

    def cache_folder(self, doc):
        base = os.path.basename(doc)
        base = base[:base.rfind(".")] if "." in base else base
        return os.path.join(self.app, "KLV_PBMS", base)

    def leftovers(self, doc, how):
        folder = self.cache_folder(doc)
        if os.path.isdir(folder) and os.listdir(folder):
            self.failures.append("%s left %d files in %s" % (how, len(os.listdir(folder)), folder))
            shutil.rmtree(folder)

    def gs_alone(self, doc, run):
        out = os.path.join(self.work, "gs-%s" % run)
        os.makedirs(out)
        with open(os.path.join(out, "gs-output.txt"), "wb") as log:
            closed = ClosedWatch(out, os.path.basename(page_file(out, 1)))
            start = time.time_ns()
            p = subprocess.Popen(["gs"] + interpreter_args(out, doc), stdout=log, stderr=subprocess.STDOUT)
            try:
                p.wait(600)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            end = time.time_ns()
        pages = last_page(out)
        if p.returncode != 0 or pages == 0:
            self.failures.append("Ghostscript alone on %s ended %d with %d pages" % (os.path.basename(doc),
                                                                                   p.returncode, pages))
            shutil.rmtree(out)
            return {}
        first_closed = closed.close()
        r = {"gs_first_mtime": (mtime_ns(page_file(out, 1)) - start) / 1e6, "gs_exit": (end - start) / 1e6,
             "gs_exit_after_last": (end - mtime_ns(page_file(out, pages))) / 1e6}
        if first_closed is None:
            self.failures.append("page 1's file of Ghostscript alone on %s was not seen closed" % os.path.basename(doc))
        else:
            r["gs_first"] = (first_closed - start) / 1e6
        shutil.rmtree(out)
        return r

    def kelvaro_x11(self, doc, pages, shots):
        self.fresh_settings()
        folder = self.cache_folder(doc)
        cmd = [self.probe, "--page-file", page_file(folder, 1), "--done-file", os.path.join(folder, "PBMINFO.TXT"),
               "--turns", str(min(self.args.turns, pages - 1)), "--timeout", "120", "--scale", str(SCALE)]
        if shots:
            os.makedirs(shots, exist_ok=True)
            cmd += ["--shots", shots]
        cmd += ["--", self.exe, "--", doc]
        env = dict(self.env, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        try:
            p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               timeout=600)
        except subprocess.TimeoutExpired:
            self.failures.append("screen_probe on %s did not end within 600 s" % os.path.basename(doc))
            return {}
        seen = {}
        turns = []
        for line in p.stdout.splitlines():
            f = line.split()
            if len(f) < 3 or f[0] != "probe":
                continue
            if f[1] == "turn":
                turns.append(float(f[3]))
            elif f[1] == "error":
                self.failures.append("screen_probe on %s: %s" % (os.path.basename(doc), " ".join(f[2:])))
            elif f[1] == "exit":
                seen["exit"] = " ".join(f[2:])
            elif f[1] == "sched_first_page":
                seen.update({f[k]: int(f[k + 1]) for k in range(2, len(f) - 1, 2)})
            else:
                seen[f[1]] = int(f[2])
                seen.update({f[k]: int(f[k + 1]) for k in range(3, len(f) - 1, 2)})
        self.leftovers(doc, "Kelvaro under X11")
        if p.returncode != 0 or seen.get("exit") != "0":
            self.failures.append("screen_probe on %s ended %d, viewer %s" % (os.path.basename(doc), p.returncode,
                                                                             seen.get("exit", "unknown")))
            return {}
        start = seen["start"]
        r = {"x_window": (seen["window"] - start) / 1e6,
             "x_first": (seen["first_page"] - start) / 1e6,
             "x_painted_after": (seen["first_page"] - seen["page_file_mtime"]) / 1e6,
             "x_turns": turns,
             # When the window maps after the page file is whole, the wait is the window's, not the page's.
             "x_after_both": (seen["first_page"] - max(seen["window"], seen["page_file_mtime"])) / 1e6,
             "x_probe_cpu": seen["cpu_ms"],
             "x_probe_cpu_first": seen["cpu_before_first_page_us"] / 1e3}
        if "viewer_run_us" in seen:
            r["x_viewer_cpu_first"] = seen["viewer_run_us"] / 1e3
        if seen.get("interpreter_run_us"):
            r["x_gs_cpu_first"] = seen["interpreter_run_us"] / 1e3
            r["x_gs_wait_first"] = seen["interpreter_wait_us"] / 1e3
        if "viewer_peak_kib" in seen:
            r["x_peak_mb"] = seen["viewer_peak_kib"] / 1024
        if "interpreter_seen" in seen:
            r["x_gs_started"] = (seen["interpreter_seen"] - start) / 1e6
        if "interpreter_exit" in seen:
            r["x_info_after_exit"] = (seen["info_mtime"] - seen["interpreter_exit"]) / 1e6
        return r

    def kelvaro_offscreen(self, doc):
        self.fresh_settings()
        env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        shot = os.path.join(self.work, "offscreen.png")
        start = time.time_ns()
        try:
            p = subprocess.run([self.exe, "--timings", "--screenshot", shot, "--timeout", "120", "--", doc], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=300)
        except subprocess.TimeoutExpired:
            self.failures.append("kelvaro offscreen on %s did not end within 300 s" % os.path.basename(doc))
            return {}
        self.leftovers(doc, "Kelvaro offscreen")
        t = {}
        for line in p.stdout.splitlines():
            f = line.split()
            if len(f) >= 3 and f[0] == "timing":
                t[f[1]] = [int(v) for v in f[2::2]]
        if p.returncode != 0 or "first_page_painted" not in t or "list_filled" not in t:
            self.failures.append("kelvaro offscreen on %s ended %d" % (os.path.basename(doc), p.returncode))
            return {}
        painted, written = t["first_page_painted"]
        listed, _, last_written = t["list_filled"]
        return {"o_open": (t["open"][0] - start) / 1e6, "o_first": (painted - start) / 1e6,
                "o_painted_after": (painted - written) / 1e6, "o_list_after_last": (listed - last_written) / 1e6}


ROWS = [
    ("gs_first", "Ghostscript alone: page 1's file complete (closed)"),
    ("gs_first_mtime", "Ghostscript alone: page 1's file modification time"),
    ("gs_exit", "Ghostscript alone: exited"),
    ("gs_exit_after_last", "Ghostscript alone: exit after last page file"),
    ("x_gs_started", "X11: interpreter started (seen in /proc)"),
    ("x_window", "X11: window mapped"),
    ("x_first", "X11: first page on screen"),
    ("x_painted_after", "X11: page 1 on screen after its file complete"),
    ("x_after_both", "X11: page 1 on screen after window mapped and file"),
    ("x_info_after_exit", "X11: info file written after interpreter exit"),
    ("x_turns", "X11: page turn (Page Down) on screen"),
    ("x_peak_mb", "X11: Kelvaro's peak resident memory (MiB, not ms)"),
    ("x_viewer_cpu_first", "X11: Kelvaro's own CPU time before page 1"),
    ("x_gs_cpu_first", "X11: its interpreter's CPU time before page 1"),
    ("x_gs_wait_first", "X11: its interpreter runnable but waiting, before page 1"),
    ("x_probe_cpu_first", "X11: screen_probe's own CPU time before page 1"),
    ("x_probe_cpu", "X11: screen_probe's own CPU time in the run"),
    ("o_open", "offscreen: window built (timing open)"),
    ("o_first", "offscreen: first page painted"),
    ("o_painted_after", "offscreen: painted after page 1 written"),
    ("o_list_after_last", "offscreen: page list filled after last page written"),
]


def flat(samples, key):
    out = []
    for s in samples:
        v = s.get(key)
        if isinstance(v, list):
            out.extend(v)
        elif v is not None:
            out.append(v)
    return out



def write_json(path, load_before, load_after, results):
    """Every sample of a run, with the machine's load around it, for later comparison."""
    import json
    with open(path, "w") as f:
        json.dump({"load_before": load_before, "load_after": load_after, "cores": os.cpu_count(),
                   "results": {k: {"pages": p, "runs": s} for k, (p, s) in results.items()}}, f, indent=1)

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", type=int, default=400, help="length of the generated document")
    ap.add_argument("--turns", type=int, default=5, help="page turns timed in each run under X11")
    ap.add_argument("--manual", help="a PostScript manual to use instead of one made with groff")
    ap.add_argument("--json", help="file to keep every run's figures in")
    ap.add_argument("--continuous", action="store_true", help="Kelvaro in continuous mode (the setting Continuous)")
    ap.add_argument("--shots", help="folder for what the probe grabbed in the last run of each document")
    ap.add_argument("--scale", type=float, default=1, help="the desktop's scale (Xft.dpi = 96 x it), e.g. 2")
    args = ap.parse_args()
    global SCALE
    SCALE = args.scale
    for tool in ("Xvfb", "openbox", "gs", "groff"):
        if shutil.which(tool) is None:
            sys.exit("latency: %s is not installed (scripts/setup.sh installs it)" % tool)
    for f in (os.path.join(args.build, "kelvaro"), os.path.join(args.build, "libkelvaro_window.so"),
              os.path.join(args.build, "bench", "screen_probe")):
        if not os.access(f, os.R_OK):
            sys.exit("latency: %s is missing; configure with -DKELVARO_BENCH=ON and build it" % f)

    work = tempfile.mkdtemp(prefix="kelvaro-latency-")
    session = None
    try:
        long_doc = os.path.join(work, "long.ps")
        subprocess.run([sys.executable, os.path.join(HERE, "make_long_ps.py"), long_doc, str(args.pages)], check=True)
        if args.manual:
            manual, manual_label = os.path.abspath(args.manual), "given"
        else:
            manual, manual_label = make_manual(work)
        docs = [("sample", os.path.join(HERE, "..", "examples", "sample.ps"), "examples/sample.ps"),
                ("generated", long_doc, "bench/make_long_ps.py"),
                ("manual", manual, manual_label)]
        session = XSession(os.path.join(args.build, "bench", "screen_probe"), work)
        bench = Bench(args, work, session.display)
        load_before = os.getloadavg()
        results = {}
        for name, doc, how in docs:
            pages = count_pages(doc)
            print("%s: %d pages (%s)" % (name, pages, how), flush=True)
            # One untimed round, so fonts and the program are read from the page cache as later.
            bench.gs_alone(doc, 0)
            bench.kelvaro_offscreen(doc)
            samples = []
            kinds = [lambda i: bench.gs_alone(doc, i),
                     lambda i: bench.kelvaro_x11(doc, pages, args.shots and i == args.runs - 1
                                                 and os.path.join(args.shots, name)),
                     lambda i: bench.kelvaro_offscreen(doc)]
            for i in range(args.runs):
                s = {}
                for k in range(len(kinds)):
                    # The order turns each round, so no kind always follows the same one.
                    s.update(kinds[(i + k) % len(kinds)](i))
                samples.append(s)
            results[name] = (pages, samples)
        load_after = os.getloadavg()
    finally:
        if session:
            session.close()
        shutil.rmtree(work, ignore_errors=True)

    if args.json:
        write_json(args.json, load_before, load_after, results)
    print()
    print("Milliseconds; median [min - max] of %d runs per document (page turns: all turns of all runs)." % args.runs)
    for name, (pages, samples) in results.items():
        print("\n%s (%d pages)" % (name, pages))
        for key, label in ROWS:
            v = flat(samples, key)
            if v:
                print("  %-52s %8.1f  [%7.1f - %7.1f]  n=%d" % (label, statistics.median(v), min(v), max(v), len(v)))

    def med(name, key):
        v = flat(results[name][1], key)
        return statistics.median(v) if v else None

    print("\nRatios and goals")
    checks = []
    for name in results:
        x, o, g = med(name, "x_first"), med(name, "o_first"), med(name, "gs_first")
        if x is not None and g:
            line = "  %-10s first page on screen / Ghostscript's first page: %5.2f x" % (name, x / g)
            if o is not None:
                line += "   (offscreen: %.2f x)" % (o / g)
            print(line)
            if name == "manual":
                checks.append(("first page on screen <= 1.5 x Ghostscript alone (manual)", x / g <= 1.5))
    for name in results:
        for key, label, goal in (("x_painted_after", "page 1 on screen after its file complete", 20),
                                 ("x_turns", "page turn on screen", 25),
                                 ("x_info_after_exit", "page list and info file done after interpreter exit", 20)):
            m = med(name, key)
            if m is not None:
                checks.append(("%s <= %d ms (%s: %.1f)" % (label, goal, name, m), m <= goal))
        listed, gs_exit = med(name, "o_list_after_last"), med(name, "gs_exit_after_last")
        if listed is not None and gs_exit is not None:
            print("  %-10s --timings: page list filled %.1f ms after the last page file; Ghostscript alone exits"
                  " %.1f ms after its last page file (the first holds the second)" % (name, listed, gs_exit))
    peak = med("generated", "x_peak_mb")
    if peak is not None:
        checks.append(("peak resident memory < 60 MiB (generated, %d pages: %.2f MiB)" % (results["generated"][0], peak),
                       peak < 60))
    for text, met in checks:
        print("  %-6s %s" % ("met" if met else "MISSED", text))
    print("\nHow: clocks start before exec. On screen = the first grab (XShmGetImage of the page area, taken as\n"
          "soon as the server reports the window drawn on)")
    print("that holds the page; Ghostscript alone's page 1 is complete when an inotify watch sees its file closed")
    print("(fine clock); other file times are the kernel's modification times (coarse clock, 1 to 4 ms early).")
    print("The page list goal is judged by the info file's write time (saved right after the list is filled)")
    print("after the probe saw the interpreter exit in /proc. The program's own --timings report offscreen gives")
    print("the list against the last page file's write, which includes Ghostscript's own time to exit.")
    print("Load average before %.2f, after %.2f (%d cores): other work on the machine makes figures noisy."
          % (load_before[0], load_after[0], os.cpu_count()))
    for f in bench.failures:
        print("FAILED:", f)
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
