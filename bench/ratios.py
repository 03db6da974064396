"""Reads Google Benchmark's JSON and prints the ratios the speed goals are stated in."""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
unit = {r["run_name"]: r["time_unit"] for r in runs if r.get("aggregate_name") == "median"}
path_label = {r["run_name"]: r.get("label", "") for r in runs if r.get("aggregate_name") == "median"}
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def us(name):
    return median[name] * scale[unit[name]]


sizes = {0: "1530 x 1980 (180 dpi)", 1: "2550 x 3300 (300 dpi)"}
rows = []
ok = True
for arg, label in sizes.items():
    red, ref, cpy = us(f"BM_Reduce/{arg}"), us(f"BM_ReduceReference/{arg}"), us(f"BM_Memcpy/{arg}")
    load = us(f"BM_PageLoad/{arg}")
    fill = us("BM_FillPicture")
    rows.append((label, red, cpy, ref, load, fill))
print(f"{'page':24} {'reduce us':>10} {'memcpy us':>10} {'x floor':>8} {'reference us':>13} {'x faster':>9} {'load us':>9} {'x fill':>7}")
for label, red, cpy, ref, load, fill in rows:
    print(f"{label:24} {red:10.1f} {cpy:10.1f} {red / cpy:8.2f} {ref:13.1f} {ref / red:9.1f} {load:9.1f} {load / fill:7.2f}")
print(f"reduction path: {path_label.get('BM_Reduce/0') or 'not reported'} (the best this CPU has)")
for path in ("table", "ssse3"):
    names = [f"BM_ReduceOnPath/{path}/{arg}" for arg in sizes]
    if all(n in median for n in names):
        floors = ", ".join(f"{us(n) / us(f'BM_Memcpy/{arg}'):.2f}" for n, arg in zip(names, sizes))
        print(f"  {path} path instead: {floors} x floor")
print(f"end of a 1000-page run: {us('BM_EndOfRun1000') / 1000:.2f} ms")
first = rows[0]
goals = [
    ("reduction within 2 x memcpy (both sizes)", all(r[1] / r[2] <= 2.0 for r in rows)),
    ("reduction 20 x faster than per-pixel (both sizes)", all(r[3] / r[1] >= 20.0 for r in rows)),
    ("180-dpi page load within 4 x one picture fill", first[4] / first[5] <= 4.0),
]
for text, met in goals:
    print(f"{'met ' if met else 'MISSED'}  {text}")
