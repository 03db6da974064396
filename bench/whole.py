"""The whole document as a user gets it, beside Ghostscript alone, on 1, 2, 4 and 8 processors.

For each number of processors everything (Xvfb, openbox, the viewer, Ghostscript, this script) is
pinned to the first that many processors, and each run, in alternating order, times
  - Ghostscript alone, with the viewer's arguments: from exec to its exit, every page written;
  - Kelvaro under X11 through screen_probe, clock started before exec: Ctrl+F pressed once the
    first page is on screen, a word of the manual's last page typed, Enter pressed every 100 ms
    until the page area changes (the view has gone to the hit); the page list complete (the info
    file's write time, saved right after the list is filled); and the cache folder's bytes a page.

Usage: python3 bench/whole.py BUILD_DIR [--cpus 1,2,4,8] [--runs 5] [--manual FILE.ps --word WORD]
BUILD_DIR needs kelvaro, kelvaro-text and bench/screen_probe (configure with -DKELVARO_BENCH=ON).
"""
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import latency  # noqa: E402  (the X session and the interpreter's arguments)

WORD = "quokkaberry"
# Pages that typeset together with the man macros alone (mdoc pages and pod output upset them).
MANUALS = ["bash", "git-config", "curl", "gpg", "git-log", "top"]


def make_manual(work):
    """A long manual as readers often get one: groff's man pages, through PDF back to PostScript,
    with WORD only on its last page."""
    sources = []
    for name in MANUALS:
        found = subprocess.run(["man", "-w", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True).stdout.strip()
        if os.path.isfile(found):
            sources.append(found)
    if not sources:
        sys.exit("whole: no manual pages installed to typeset (man-db and the pages of %s)" % ", ".join(MANUALS))
    text = b""
    for s in sources:
        with (gzip.open if s.endswith(".gz") else open)(s, "rb") as f:
            text += f.read()
    text += (".SH THE END\nThis manual set ends with the word %s on its last page.\n" % WORD).encode()
    groffed = os.path.join(work, "manual-groff.ps")
    with open(groffed, "wb") as f:
        # groff ends 1 over a warning in one page's markup; the pages are what counts.
        subprocess.run(["groff", "-t", "-man", "-Tps"], input=text, stdout=f, stderr=subprocess.DEVNULL)
    with open(groffed, "rb") as f:
        if WORD.encode() not in f.read():
            sys.exit("whole: groff did not typeset the manual to its end (%s)" % ", ".join(sources))
    pdf = os.path.join(work, "manual.pdf")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                    groffed], check=True)
    out = os.path.join(work, "manual.ps")
    subprocess.run(["pdftops", pdf, out], check=True)
    return out, "%d man pages by groff -man, through pdfwrite and pdftops" % len(sources)


class Whole:
    def __init__(self, build, work, display):
        self.work = work
        self.display = display
        self.probe = os.path.join(build, "bench", "screen_probe")
        self.app = os.path.join(work, "app")
        os.makedirs(self.app, exist_ok=True)
        self.exe = os.path.join(self.app, "kelvaro")
        # The launcher, the window's library and the text program, beside each other as installed.
        for f in ("kelvaro", "libkelvaro_window.so", "kelvaro-text"):
            shutil.copy2(os.path.join(build, f), self.app)
        self.config = os.path.join(work, "config")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_CACHE_HOME=os.path.join(work, "cache"),
                        XDG_RUNTIME_DIR=runtime, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        self.failures = []

    def folder(self, doc):
        base = os.path.basename(doc)
        return os.path.join(self.app, "KLV_PBMS", base[:base.rfind(".")])

    def gs_alone(self, doc, run):
        out = os.path.join(self.work, "gs-%d" % run)
        os.makedirs(out)
        with open(os.path.join(out, "gs-output.txt"), "wb") as log:
            closed = latency.ClosedWatch(out, os.path.basename(latency.page_file(out, 1)))
            start = time.time_ns()
            p = subprocess.run(["gs"] + latency.interpreter_args(out, doc), stdout=log, stderr=subprocess.STDOUT)
            end = time.time_ns()
        pages = latency.last_page(out)
        # Page 1 complete when closed, on the fine clock (its modification time is a few ms early).
        first = closed.close()
        shutil.rmtree(out)
        if p.returncode != 0 or pages == 0 or first is None:
            self.failures.append("Ghostscript alone ended %d with %d pages%s" % (
                p.returncode, pages, "" if first else ", its page 1 not seen closed"))
            return {}
        return {"gs_all": (end - start) / 1e6, "gs_first": (first - start) / 1e6}

    def kelvaro(self, doc, word):
        shutil.rmtree(self.config, ignore_errors=True)
        folder = self.folder(doc)
        cmd = [self.probe, "--page-file", latency.page_file(folder, 1),
               "--done-file", os.path.join(folder, "PBMINFO.TXT"), "--find", word, "--timeout", "120",
               "--", self.exe, "--", doc]
        try:
            p = subprocess.run(cmd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               timeout=600)
        except subprocess.TimeoutExpired:
            self.failures.append("screen_probe did not end within 600 s")
            return {}
        seen = {}
        for line in p.stdout.splitlines():
            f = line.split()
            if len(f) >= 3 and f[0] == "probe":
                if f[1] == "error":
                    self.failures.append("screen_probe: " + " ".join(f[2:]))
                elif f[1] in ("start", "first_page", "found", "done", "cache_bytes", "exit", "viewer_peak_kib"):
                    seen[f[1]] = f[2:]
        if os.path.isdir(folder) and os.listdir(folder):
            self.failures.append("Kelvaro left %d files in %s" % (len(os.listdir(folder)), folder))
            shutil.rmtree(folder)
        if p.returncode != 0 or "done" not in seen or "found" not in seen:
            self.failures.append("screen_probe ended %d (viewer %s)" % (p.returncode, " ".join(seen.get("exit", []))))
            return {}
        start = int(seen["start"][0])
        done = dict(zip(seen["done"][1::2], seen["done"][2::2]))
        pages = int(done["pages"])
        return {"k_first": (int(seen["first_page"][0]) - start) / 1e6,
                "k_find": (int(seen["found"][0]) - start) / 1e6,
                "k_list": (int(done["info_mtime"]) - start) / 1e6,
                "k_pages": pages,
                "k_bytes_page": int(seen["cache_bytes"][0]) / max(pages, 1),
                # Over the whole session, the text of every page read and searched.
                "k_peak_mb": int(seen["viewer_peak_kib"][0]) / 1024 if "viewer_peak_kib" in seen else None}


def spread(v):
    return "%8.1f  [%7.1f - %7.1f]" % (statistics.median(v), min(v), max(v))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--cpus", default="1,2,4,8", help="numbers of processors to pin everything to")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--manual", help="a PostScript manual to use instead of one made with groff")
    ap.add_argument("--word", default=WORD, help="a word found only on one of the manual's last pages")
    args = ap.parse_args()
    for tool in ("Xvfb", "openbox", "gs", "groff", "pdftops", "man"):
        if shutil.which(tool) is None:
            sys.exit("whole: %s is not installed" % tool)
    for f in ("kelvaro", "libkelvaro_window.so", "kelvaro-text", os.path.join("bench", "screen_probe")):
        if not os.access(os.path.join(args.build, f), os.R_OK):
            sys.exit("whole: %s is missing; configure with -DKELVARO_BENCH=ON and build it" % f)
    usable = sorted(os.sched_getaffinity(0))
    counts = [int(c) for c in args.cpus.split(",")]
    work = tempfile.mkdtemp(prefix="kelvaro-whole-")
    results = {}
    failures = []
    try:
        if args.manual:
            manual, label = os.path.abspath(args.manual), "given"
        else:
            manual, label = make_manual(work)
        pages = latency.count_pages(manual)
        print("manual: %d pages, %.1f MB (%s); word: %s" % (pages, os.path.getsize(manual) / 1e6, label, args.word),
              flush=True)
        for n in counts:
            if n > len(usable):
                failures.append("%d processors asked for, %d usable" % (n, len(usable)))
                continue
            # Everything started from here on runs on these processors alone.
            os.sched_setaffinity(0, usable[:n])
            session = latency.XSession(os.path.join(args.build, "bench", "screen_probe"), work)
            try:
                bench = Whole(args.build, work, session.display)
                bench.gs_alone(manual, 0)  # untimed: fonts and program into the page cache
                samples = []
                for i in range(args.runs):
                    s = {}
                    kinds = [lambda: bench.gs_alone(manual, i + 1), lambda: bench.kelvaro(manual, args.word)]
                    for k in range(2):
                        s.update(kinds[(i + k) % 2]())
                    samples.append(s)
                results[n] = samples
                failures += ["%d processors: %s" % (n, f) for f in bench.failures]
            finally:
                session.close()
            os.sched_setaffinity(0, usable)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("\nMilliseconds from exec; median [min - max] of %d runs each." % args.runs)
    rows = [("gs_first", "Ghostscript alone: page 1's file written (seen closed)"),
            ("gs_all", "Ghostscript alone: every page written, exited"),
            ("k_first", "Kelvaro: first page on screen"),
            ("k_list", "Kelvaro: page list complete (info file written)"),
            ("k_find", "Kelvaro: word of the last page found (Ctrl+F, Enter)")]
    for n, samples in results.items():
        print("\n%d processor%s" % (n, "" if n == 1 else "s"))
        for key, label in rows:
            v = [s[key] for s in samples if key in s]
            if v:
                print("  %-54s %s" % (label, spread(v)))
        b = [s["k_bytes_page"] for s in samples if "k_bytes_page" in s]
        if b:
            print("  %-54s %8.0f" % ("cache bytes a page (pages and text, at the end)", statistics.median(b)))
        m = [s["k_peak_mb"] for s in samples if s.get("k_peak_mb") is not None]
        if m:
            print("  %-54s %8.1f  [%7.1f - %7.1f]" % ("Kelvaro: peak resident memory (MiB)", statistics.median(m),
                                                      min(m), max(m)))
    print("\nRatios to Ghostscript alone (medians; in brackets the same from each run's own pair)")
    for n, samples in results.items():
        g = [s["gs_all"] for s in samples if "gs_all" in s]
        if not g:
            continue
        gm = statistics.median(g)
        f = [s["gs_first"] for s in samples if "gs_first" in s]
        k = [s["k_first"] for s in samples if "k_first" in s]
        if f and k:
            print("  %d cpu  %-28s %5.2f x   (against Ghostscript alone's page 1)" % (
                n, "first page on screen", statistics.median(k) / statistics.median(f)))
        for key, label in (("k_list", "page list complete"), ("k_find", "word on the last page found")):
            pairs = [s[key] / s["gs_all"] for s in samples if key in s and "gs_all" in s]
            v = [s[key] for s in samples if key in s]
            if v:
                print("  %d cpu  %-28s %5.2f x   [%.2f - %.2f]" % (n, label, statistics.median(v) / gm,
                                                                  min(pairs), max(pairs)))
    print("\nLoad average now %.2f (%d cores on the machine): other work makes the figures noisy."
          % (os.getloadavg()[0], os.cpu_count()))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
