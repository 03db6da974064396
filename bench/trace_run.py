"""Where the processors go in one run of the whole document: every process and thread under the viewer.

Runs the same session as whole.py (Xvfb, openbox, screen_probe with a find on the last page), pinned to
the first N processors it may use, while a sampler pinned to another processor reads /proc about every
millisecond: each task's run and wait time (schedstat), when it appeared and when it was last seen. Prints,
for each process (and the viewer's threads), when it started and ended and its processor time in the
phases of the run: to page 1 on screen, to the page list, after it.

Usage: taskset -c 11-14 python3 bench/trace_run.py BUILD_DIR [--cpus 2] [--runs 3] [--manual FILE.ps]
The sampler takes the first processor after the N pinned ones, so at least N+1 must be usable.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import latency  # noqa: E402
import whole  # noqa: E402


def children(pid):
    out = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


class Sampler(threading.Thread):
    def __init__(self, root, cpu):
        super().__init__(daemon=True)
        self.root = root
        self.cpu = cpu
        self.stop = False
        self.tasks = {}  # (pid, tid) -> dict

    def run(self):
        os.sched_setaffinity(0, [self.cpu])
        while not self.stop:
            now = time.time_ns()
            todo = [self.root]
            while todo:
                pid = todo.pop()
                todo += children(pid)
                try:
                    tids = os.listdir("/proc/%d/task" % pid)
                except OSError:
                    continue
                for tid in tids:
                    s = read("/proc/%d/task/%s/schedstat" % (pid, tid))
                    if not s:
                        continue
                    run, wait, _ = (int(v) for v in s.split())
                    key = (pid, int(tid))
                    t = self.tasks.get(key)
                    if t is None:
                        t = self.tasks[key] = {"first": now, "samples": []}
                    if len(t["samples"]) < 40 or len(t["samples"]) % 50 == 0:
                        # What it is, until it has surely gone through exec and set its scheduling.
                        t["comm"] = (read("/proc/%d/task/%s/comm" % (pid, tid)) or "?").strip()
                        t["cmd"] = (read("/proc/%d/cmdline" % pid) or "").split("\0")
                        stat = read("/proc/%d/task/%s/stat" % (pid, tid)) or ""
                        f = stat[stat.rfind(")") + 2:].split()
                        t["prio"] = f[16] if len(f) > 16 else "?"
                        t["policy"] = f[38] if len(f) > 38 else "?"
                        t["sid"] = f[3] if len(f) > 3 else "?"
                        t["group"] = ((read("/proc/%d/autogroup" % pid) or "?").split() or ["?"])[-1]
                    t["last"] = now
                    t["samples"].append((now, run, wait))
            time.sleep(0.0005)


def at(samples, when, index):
    """The counter (1 run, 2 wait) as of when."""
    v = 0
    for s in samples:
        if s[0] > when:
            break
        v = s[index]
    return v


def label(t):
    cmd = t["cmd"]
    if t["comm"] == "gs" and cmd:
        prog = [a for a in cmd if a.endswith(".ps")]
        name = os.path.basename(prog[-1]) if prog else "?"
        if "-sDEVICE=pdfwrite" in cmd or any("pdfwrite" in a for a in cmd):
            return "gs text " + name
        return "gs pages " + name
    return t["comm"]


def one_run(bench, doc, word, cpu, wrap=()):
    find = ["--find", word] if word else []
    shutil.rmtree(bench.config, ignore_errors=True)
    folder = bench.folder(doc)
    cmd = [bench.probe, "--page-file", latency.page_file(folder, 1), "--done-file", os.path.join(folder, "PBMINFO.TXT"),
           *find, "--timeout", "120", "--", *wrap, bench.exe, "--", doc]
    p = subprocess.Popen(cmd, env=bench.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    sampler = Sampler(p.pid, cpu)
    sampler.start()
    seen = {}
    for line in p.stdout:
        f = line.split()
        if len(f) >= 3 and f[0] == "probe" and f[2].isdigit():
            seen[f[1]] = int(f[2])
        if len(f) >= 3 and f[0] == "probe" and f[1] == "first_page":
            d = dict(zip(f[3::2], f[4::2]))
            seen["page1_file"] = int(d["page_file_mtime"])
        if len(f) >= 3 and f[0] == "probe" and f[1] == "done":
            d = dict(zip(f[3::2], f[4::2]))
            seen["info"] = int(d["info_mtime"])
    p.wait()
    sampler.stop = True
    sampler.join()
    start = seen["start"]
    phases = [("to page 1", start, seen["first_page"]), ("to list", seen["first_page"], seen["info"]),
              ("after", seen["info"], seen.get("done", seen["info"]) + 10**9)]
    print("\npage 1 written %.1f ms" % ((seen["page1_file"] - start) / 1e6))
    print("window %.1f ms, first page %.1f ms, found %.1f, list %.1f" % ((seen["window"] - start) / 1e6,
                                                                        (seen["first_page"] - start) / 1e6,
                                                                        (seen.get("found", start) - start) / 1e6,
                                                                        (seen["info"] - start) / 1e6))
    print("  %-34s %7s %7s %5s %4s %4s  %s" % ("task", "start", "end", "nice", "pol", "ag", "  ".join(
        "%-17s" % ("run/wait " + n) for n, _, _ in phases)))
    rows = sorted(sampler.tasks.items(), key=lambda kv: kv[1]["first"])
    procs = {}
    for (pid, tid), t in rows:
        procs.setdefault(pid, []).append((tid, t))
    for pid, tasks in procs.items():
        # One line for each process (its threads summed), one for each of the viewer's busy threads.
        main = [t for tid, t in tasks if tid == pid]
        head = main[0] if main else tasks[0][1]
        cells = []
        for _, a, b in phases:
            run = sum(at(t["samples"], b, 1) - at(t["samples"], a, 1) for _, t in tasks)
            wait = sum(at(t["samples"], b, 2) - at(t["samples"], a, 2) for _, t in tasks)
            cells.append("%7.1f/%-9.1f" % (run / 1e6, wait / 1e6))
        print("  %-34s %7.1f %7.1f %5s %4s %4s  %s" % (
            "%s [%d] x%d" % (label(head), pid, len(tasks)), (head["first"] - start) / 1e6,
            (max(t["last"] for _, t in tasks) - start) / 1e6, head["prio"], head["policy"], head["group"],
            "  ".join(cells)))
        if head["comm"] == "kelvaro" and len(tasks) > 1:
            for tid, t in tasks:
                total = t["samples"][-1][1] - t["samples"][0][1] if t["samples"] else 0
                if total > 2e6:
                    cells = ["%7.1f/%-9.1f" % ((at(t["samples"], b, 1) - at(t["samples"], a, 1)) / 1e6,
                                               (at(t["samples"], b, 2) - at(t["samples"], a, 2)) / 1e6)
                             for _, a, b in phases]
                    print("    %-32s %7.1f %7.1f %5s %4s %4s  %s" % ("thread %s [%d]" % (t["comm"], tid),
                                                                   (t["first"] - start) / 1e6,
                                                                   (t["last"] - start) / 1e6, t["prio"], t["policy"],
                                                                   "", "  ".join(cells)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--cpus", type=int, default=2)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--manual")
    ap.add_argument("--wrap", default="", help="a command to run the viewer under, e.g. \"perf record -g -o F\"")
    ap.add_argument("--word", default=whole.WORD, help="the word to find; \"\" for none (no Ctrl+F)")
    args = ap.parse_args()
    usable = sorted(os.sched_getaffinity(0))
    if len(usable) <= args.cpus:
        sys.exit("trace_run: %d processors usable, %d pinned and one for the sampler needed" % (len(usable),
                                                                                              args.cpus))
    work = tempfile.mkdtemp(prefix="kelvaro-trace-")
    try:
        manual = os.path.abspath(args.manual) if args.manual else whole.make_manual(work)[0]
        os.sched_setaffinity(0, usable[:args.cpus])
        session = latency.XSession(os.path.join(args.build, "bench", "screen_probe"), work)
        try:
            bench = whole.Whole(args.build, work, session.display)
            bench.gs_alone(manual, 0)
            for i in range(args.runs):
                g = bench.gs_alone(manual, i + 1)
                print("\nGhostscript alone: page 1 %.1f ms, all %.1f ms" % (g.get("gs_first", 0), g.get("gs_all", 0)))
                one_run(bench, manual, args.word, usable[args.cpus], args.wrap.split())
        finally:
            session.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
