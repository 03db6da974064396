"""The first page on screen in Kelvaro, gv, zathura and evince, timed the same way, beside Ghostscript alone.

Starts its own Xvfb, openbox and session bus, and for each document runs, in an order that turns
each round, Ghostscript alone (the viewer's arguments: from exec to page 1's file complete) and
each viewer under bench/screen_probe in its settling mode:
  - the clock starts before exec;
  - the viewer's whole client window is read back from the X server at each damage report until
    it has shown ink and then stayed undrawn on for --settle-ms (the same for every viewer: the
    page area of the peers has no name we can ask for, so no viewer's is used);
  - the page is found in the last picture (the rows and columns at least a quarter white), and
    the first page on screen is the first grab from which on the dark pixels in it stay within
    3 % of the last picture's.
Every run of every viewer gets a fresh HOME and XDG folders (zathura and evince remember the page
and the zoom of a document; Kelvaro its settings), and all share one session bus (evince needs
one) and the same display. bench/setup.sh installs the peers.

Usage: python3 bench/side_by_side.py BUILD_DIR [--runs 5] [--pages 400] [--manual FILE.ps]
       [--viewers kelvaro,gv,zathura,evince] [--settle-ms 1000] [--shots DIR] [--json FILE] [--beside]
       [--scale 2]
BUILD_DIR needs kelvaro and bench/screen_probe (configure with -DKELVARO_BENCH=ON).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import latency  # noqa: E402  (its X session, documents and Ghostscript-alone timing)

PEERS = {
    "gv": ["gv"],
    "zathura": ["zathura"],
    "evince": ["evince"],
}
# What bench/setup.sh installs each from (Debian).
PACKAGES = {"gv": "gv", "zathura": "zathura zathura-ps", "evince": "evince", "dbus-daemon": "dbus-x11"}


class SessionBus:
    """A session bus of our own, as a desktop has one; evince will not start without."""

    def __init__(self, work):
        env = dict(os.environ, HOME=os.path.join(work, "bus-home"))
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env,
                                     start_new_session=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.close()
            sys.exit("side_by_side: dbus-daemon gave no address")

    def close(self):
        if self.proc.poll() is None:
            # The services it started (evince's daemon, the accessibility bus) are in its session.
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


class Viewers:
    def __init__(self, args, work, display, bus):
        self.args = args
        self.work = work
        self.display = display
        self.bus = bus
        self.probe = os.path.join(args.build, "bench", "screen_probe")
        # Ghostscript alone and Kelvaro's copy with its own cache root come from latency.py.
        ns = types.SimpleNamespace(build=args.build, turns=0)
        self.kel = latency.Bench(ns, work, display)
        self.failures = self.kel.failures
        # Other builds of Kelvaro, to set a change against the build before it in the same rounds.
        self.others = {}
        for name, build in args.other:
            folder = os.path.join(work, "other-" + name)
            os.makedirs(folder)
            self.others[name] = latency.Bench(types.SimpleNamespace(build=build, turns=0), folder, display)
        self.count = 0

    def fresh_home(self):
        self.count += 1
        home = os.path.join(self.work, "home-%d" % self.count)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=home, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_STATE_HOME=os.path.join(home, ".local/state"),
                   XDG_RUNTIME_DIR=runtime)
        # The X session's own choices, not the caller's.
        for k in ("QT_QPA_PLATFORM", "GDK_BACKEND", "WAYLAND_DISPLAY", "GDK_SCALE", "QT_SCALE_FACTOR"):
            env.pop(k, None)
        if self.args.scale != 1:
            # GTK scales by whole factors only, from GDK_SCALE; it then reads Xft.dpi divided by it.
            env["GDK_SCALE"] = str(max(1, round(self.args.scale)))
        return home, env

    def gs_alone(self, doc, i):
        r = self.kel.gs_alone(doc, i)
        return {"gs": r.get("gs_first"), "gs_mtime": r.get("gs_first_mtime")}

    def command(self, name):
        if name == "kelvaro":
            return [self.kel.exe]
        if name in self.others:
            return [self.others[name].exe]
        if name == "gv" and self.args.scale != 1:
            # gv knows no desktop scale: its page made as large on screen, in as many pixels.
            return list(PEERS[name]) + ["--scale=%g" % self.args.scale]
        return list(PEERS[name])

    def beside(self, name, doc, i):
        """Ghostscript alone, started as the viewer opens with no document beside it: what the
        viewer's start-up alone costs an interpreter started at the same moment."""
        home, env = self.fresh_home()
        viewer = subprocess.Popen(self.command(name), env=env, cwd=home, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            r = self.kel.gs_alone(doc, "%s-%d" % (name, i))
        finally:
            try:
                os.killpg(viewer.pid, 15)
                viewer.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(viewer.pid, 9)
                viewer.wait()
            except ProcessLookupError:
                viewer.wait()
            shutil.rmtree(home, ignore_errors=True)
        return {"beside_" + name: r.get("gs_first")}

    def viewer(self, name, doc, shots):
        home, env = self.fresh_home()
        cmd = self.command(name) + (["--", doc] if name == "kelvaro" or name in self.others else [doc])
        probe = [self.probe, "--title", "", "--settle", str(self.args.settle_ms), "--settle-max", "30",
                 "--timeout", "60"]
        if shots:
            os.makedirs(shots, exist_ok=True)
            probe += ["--shots", shots]
        try:
            p = subprocess.run(probe + ["--"] + cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, timeout=300, cwd=home)
        except subprocess.TimeoutExpired:
            self.failures.append("screen_probe with %s on %s did not end within 300 s" % (name, os.path.basename(doc)))
            return {}
        finally:
            shutil.rmtree(home, ignore_errors=True)
        seen = {}
        for line in p.stdout.splitlines():
            f = line.split()
            if len(f) < 3 or f[0] != "probe":
                continue
            if f[1] == "error":
                self.failures.append("%s on %s: %s" % (name, os.path.basename(doc), " ".join(f[2:])))
            elif f[1] in ("settled", "sched_first_page"):
                seen.update({f[k]: int(f[k + 1]) for k in range(2, len(f) - 1, 2)})
            elif f[1] in ("start", "window"):
                seen[f[1]] = int(f[2])
        if name == "kelvaro":
            self.kel.leftovers(doc, "Kelvaro")
        elif name in self.others:
            self.others[name].leftovers(doc, "Kelvaro (%s)" % name)
        if p.returncode != 0 or "first_page" not in seen:
            self.failures.append("%s on %s: the probe ended %d" % (name, os.path.basename(doc), p.returncode))
            return {}
        start = seen["start"]
        r = {name: (seen["first_page"] - start) / 1e6,
             name + "_window": (seen["window"] - start) / 1e6,
             name + "_ink": (seen["first_ink"] - start) / 1e6,
             name + "_whole": seen["whole_window"],
             # Processor time up to the first page: the viewer's own (all its threads, not its
             # children), and the interpreter it started (gv's and Kelvaro's): run and runnable wait.
             name + "_cpu": seen.get("viewer_run_us", 0) / 1e3}
        if seen.get("interpreter_run_us"):
            r[name + "_gs_run"] = seen["interpreter_run_us"] / 1e3
            r[name + "_gs_wait"] = seen["interpreter_wait_us"] / 1e3
        return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", type=int, default=400, help="length of the generated document")
    ap.add_argument("--manual", help="a PostScript manual to use instead of one made with groff")
    ap.add_argument("--viewers", default="kelvaro,gv,zathura,evince")
    ap.add_argument("--settle-ms", type=int, default=1000,
                    help="a window undrawn on for this long after it showed ink has settled")
    ap.add_argument("--docs", default="sample,generated,manual")
    ap.add_argument("--shots", help="folder for the first page and the settled window of each viewer's last run")
    ap.add_argument("--json", help="file to keep every run's figures in")
    ap.add_argument("--beside", action="store_true",
                    help="time Ghostscript alone beside each viewer starting with no document instead: the least"
                         " a viewer that starts its interpreter at exec could take")
    ap.add_argument("--scale", type=float, default=1,
                    help="the desktop's scale (Xft.dpi = 96 x it; GTK viewers get GDK_SCALE, gv a scale of it)")
    ap.add_argument("--other", action="append", default=[], metavar="NAME=BUILD_DIR",
                    help="another build of Kelvaro, timed in the same rounds as a viewer called NAME")
    args = ap.parse_args()
    latency.SCALE = args.scale
    args.build = os.path.abspath(args.build)
    args.other = [(o.split("=", 1)[0], os.path.abspath(o.split("=", 1)[1])) for o in args.other]
    viewers = [v for v in args.viewers.split(",") if v] + [name for name, _ in args.other]
    for v in viewers:
        if v != "kelvaro" and v not in PEERS and v not in dict(args.other):
            sys.exit("side_by_side: no viewer called %s" % v)
    needed = ["Xvfb", "openbox", "gs", "groff", "dbus-daemon"] + [PEERS[v][0] for v in viewers if v in PEERS]
    for tool in needed:
        if shutil.which(tool) is None:
            sys.exit("side_by_side: %s is not installed (bench/setup.sh installs the bench's tools%s)"
                     % (tool, ": " + PACKAGES[tool] if tool in PACKAGES else ""))
    if "zathura" in viewers and not any(os.path.exists(os.path.join(d, "libps.so"))
                                        for d in ("/usr/lib/x86_64-linux-gnu/zathura", "/usr/lib/zathura")):
        sys.exit("side_by_side: zathura has no PostScript plugin (bench/setup.sh installs zathura-ps)")
    for f in (os.path.join(args.build, "kelvaro"), os.path.join(args.build, "libkelvaro_window.so"),
              os.path.join(args.build, "bench", "screen_probe")):
        if not os.access(f, os.R_OK):
            sys.exit("side_by_side: %s is missing; configure with -DKELVARO_BENCH=ON and build it" % f)

    work = tempfile.mkdtemp(prefix="kelvaro-side-")
    session = bus = None
    results = {}
    try:
        long_doc = os.path.join(work, "long.ps")
        subprocess.run([sys.executable, os.path.join(HERE, "make_long_ps.py"), long_doc, str(args.pages)], check=True)
        if args.manual:
            manual, manual_label = os.path.abspath(args.manual), "given"
        else:
            manual, manual_label = latency.make_manual(work)
        docs = [("sample", os.path.join(HERE, "..", "examples", "sample.ps"), "examples/sample.ps"),
                ("generated", long_doc, "bench/make_long_ps.py"),
                ("manual", manual, manual_label)]
        wanted_docs = args.docs.split(",")
        docs = [d for d in docs if d[0] in wanted_docs]
        session = latency.XSession(os.path.join(args.build, "bench", "screen_probe"), work)
        bus = SessionBus(work)
        bench = Viewers(args, work, session.display, bus)
        load_before = os.getloadavg()
        for name, doc, how in docs:
            doc = os.path.abspath(doc)
            pages = latency.count_pages(doc)
            print("%s: %d pages (%s)" % (name, pages, how), flush=True)
            kinds = [("gs", lambda i, last: bench.gs_alone(doc, i))]
            for v in viewers:
                if args.beside:
                    kinds.append(("beside_" + v, lambda i, last, v=v: bench.beside(v, doc, i)))
                else:
                    kinds.append((v, lambda i, last, v=v: bench.viewer(v, doc, last and args.shots
                                                                         and os.path.join(args.shots, name, v))))
            # One untimed round, so programs and fonts are read from the page cache as later.
            for _, run in kinds:
                run(0, False)
            samples = []
            for i in range(args.runs):
                s = {}
                for k in range(len(kinds)):
                    s.update(kinds[(i + k) % len(kinds)][1](i + 1, i == args.runs - 1))
                samples.append(s)
                print("  round %d: %s" % (i + 1, "  ".join("%s %.0f" % (k, s[k]) for k, _ in kinds if k in s)),
                      flush=True)
            results[name] = (pages, samples)
        load_after = os.getloadavg()
    finally:
        if bus:
            bus.close()
        if session:
            session.close()
        shutil.rmtree(work, ignore_errors=True)

    if args.json:
        latency.write_json(args.json, load_before, load_after, results)

    def med(samples, key):
        v = [s[key] for s in samples if s.get(key) is not None]
        return (statistics.median(v), min(v), max(v), len(v)) if v else None

    if args.beside:
        print("\nGhostscript's first page file, ms from its exec: median [min - max] of %d runs, alone and with each"
              "\nviewer starting (no document) at the same moment; the ratio is the least that viewer could reach"
              "\nwith its interpreter started at exec, before it draws anything" % args.runs)
        for name, (pages, samples) in results.items():
            print("\n%s (%d pages)" % (name, pages))
            g = med(samples, "gs")
            if g:
                print("  %-16s %7.0f  [%5.0f - %5.0f]" % (("alone",) + g[:3]))
            for v in viewers:
                m = med(samples, "beside_" + v)
                if m:
                    print("  %-16s %7.0f  [%5.0f - %5.0f]  %5.2f x" % ("beside " + v, m[0], m[1], m[2],
                                                                     m[0] / g[0] if g else float("nan")))
        print("\nLoad average before %.2f, after %.2f (%d cores)." % (load_before[0], load_after[0], os.cpu_count()))
        for f in bench.failures:
            print("FAILED:", f)
        return 1 if bench.failures else 0

    print()
    print("First page on screen, ms from exec: median [min - max] of %d runs; ratio to Ghostscript alone's first"
          " page file" % args.runs)
    checks = []
    for name, (pages, samples) in results.items():
        print("\n%s (%d pages)" % (name, pages))
        g = med(samples, "gs")
        mine = med(samples, "kelvaro")
        if g:
            print("  %-10s %7.0f  [%5.0f - %5.0f]            Ghostscript alone: page 1's file complete (seen closed)"
                  % (("gs",) + g[:3]))
            gm = med(samples, "gs_mtime")
            if gm and mine:
                print("  %-10s %7.0f  [%5.0f - %5.0f]  %5.2f x   the same by its modification time (coarse clock)"
                      % (("gs mtime",) + gm[:3] + (mine[0] / gm[0],)))
        for v in viewers:
            m = med(samples, v)
            if not m:
                continue
            w = med(samples, v + "_window")
            ink = med(samples, v + "_ink")
            whole = any(s.get(v + "_whole") for s in samples)
            cpu = med(samples, v + "_cpu")
            gw = med(samples, v + "_gs_wait")
            print("  %-10s %7.0f  [%5.0f - %5.0f]  %5.2f x   window mapped %4.0f, first ink %4.0f, own CPU %4.0f%s%s"
                  % (v, m[0], m[1], m[2], m[0] / g[0] if g else float("nan"), w[0] if w else -1,
                     ink[0] if ink else -1, cpu[0] if cpu else -1,
                     ", its interpreter waited %.0f" % gw[0] if gw else "",
                     "  (no page found: whole window)" if whole else ""))
        if mine and g:
            checks.append(("%s: Kelvaro within 1.25 x Ghostscript alone (%.2f x)" % (name, mine[0] / g[0]),
                           mine[0] <= 1.25 * g[0]))
            for v in viewers:
                m = med(samples, v)
                if v in PEERS and m:
                    checks.append(("%s: Kelvaro (%.0f ms) ahead of %s (%.0f ms)" % (name, mine[0], v, m[0]),
                                   mine[0] < m[0]))
    print()
    for text, met in checks:
        print("  %-6s %s" % ("met" if met else "MISSED", text))
    print("\nHow: each viewer's whole client window, read back from the X server (XShmGetImage) at each damage"
          "\nreport; first page = first grab from which the dark pixels on the page stay within 3 % of the settled"
          "\npicture's. Ghostscript alone: when an inotify watch sees its first page file closed (fine clock); its"
          "\nmodification time, from the kernel's coarse clock, reads 1 to 4 ms earlier.")
    print("Load average before %.2f, after %.2f (%d cores): other work on the machine makes figures noisy."
          % (load_before[0], load_after[0], os.cpu_count()))
    for f in bench.failures:
        print("FAILED:", f)
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
