"""Time from opening a document to its first page painted and to the page list filled, beside
the time Ghostscript alone takes to write the first page file and all page files.

Usage: python3 bench/latency.py BUILD_DIR [PAGES]   (PAGES: length of the generated document)
"""
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
long_pages = int(sys.argv[2]) if len(sys.argv) > 2 else 300
here = os.path.dirname(os.path.abspath(__file__))
kelvaro = os.path.join(build, "kelvaro")
work = tempfile.mkdtemp(prefix="kelvaro-latency-")
long_doc = os.path.join(work, "long.ps")
subprocess.run([sys.executable, os.path.join(here, "make_long_ps.py"), long_doc, str(long_pages)], check=True)
docs = [("sample (3 pages)", os.path.join(here, "..", "examples", "sample.ps")),
        ("generated ({} pages)".format(long_pages), long_doc)]


def gs_alone(doc):
    out = tempfile.mkdtemp(dir=work)
    start = time.time_ns()
    subprocess.run(["/usr/bin/gs", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r180",
                    "-sOutputFile=" + os.path.join(out, "%03d.pbm"), doc],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    end = time.time_ns()
    first = os.stat(os.path.join(out, "001.pbm")).st_mtime_ns
    return (first - start) / 1e6, (end - start) / 1e6


def kelvaro_run(doc):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"))
    shot = os.path.join(work, "shot.png")
    out = subprocess.run([kelvaro, "--timings", "--screenshot", shot, "--", doc], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    t = {}
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "timing":
            t[parts[1]] = [int(p) for p in parts[2::2]]
    opened = t["open"][0]
    painted, written = t["first_page_painted"]
    listed, pages, last_written = t["list_filled"]
    return ((painted - opened) / 1e6, (listed - opened) / 1e6, (painted - written) / 1e6,
            (listed - last_written) / 1e6, pages)


print(f"{'document':22} {'gs first':>9} {'gs all':>8} {'kv first':>9} {'kv list':>8} "
      f"{'painted-written':>16} {'listed-last page':>17}")
met = True
for name, doc in docs:
    gs_first, gs_all = gs_alone(doc)
    kv_first, kv_list, lag_first, lag_list, pages = kelvaro_run(doc)
    met = met and lag_first <= 50 and lag_list <= 50
    print(f"{name:22} {gs_first:8.1f}ms {gs_all:7.1f}ms {kv_first:8.1f}ms {kv_list:7.1f}ms "
          f"{lag_first:14.1f}ms {lag_list:15.1f}ms")
print("gs first/all: Ghostscript alone, from its start to 001.pbm written and to its exit.")
print("kv first/list: Kelvaro, from start-up to page 1 painted and to the page list filled.")
print("painted-written: page 1 painted after Ghostscript finished writing it, in the same run;")
print("listed-last page: page list filled after the last page file was written (an upper bound")
print("of the delay after Ghostscript's exit).")
print("goal (both within 50 ms):", "met" if met else "MISSED")
