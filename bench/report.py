#!/usr/bin/env python3
"""Runs the fresh-process measurements and prints the one table of the
benchmarks: every figure in MB/s (10^6 bytes a second) and as a ratio to
pugixml on the same file, then the goals, met or missed.

  report.py --build DIR --inputs DIR --bench-json FILE [--markdown FILE]

The in-process figures come from vantry_bench's JSON (--bench-json). Here
we time, as whole fresh processes, `vantry-transfer run` into a new SQLite
store against `pugixml_load` of the same history, and take the peak
resident memory of `run` from /usr/bin/time -v.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

SIZES = [1000, 10000, 100000]
LINK = "link_100000_10000"


def bench_times(path):
    """name -> (seconds per iteration, counters) from Google Benchmark."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "min":
            continue
        if b.get("error_occurred"):
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        name = name.replace("/real_time", "")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        out[name] = (b["real_time"] * scale, b)
    return out, data.get("context", {})


def remove_store(store):
    for suffix in ("", "-wal", "-shm", "-journal", ".key"):
        try:
            os.remove(store + suffix)
        except FileNotFoundError:
            pass


def timed(cmd, before=None):
    if before:
        before()
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def peak_rss_kb(cmd, before=None):
    if before:
        before()
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1))


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def fresh_processes(a, name, repetitions):
    """Fastest seconds of `run` and of `pugixml_load`, alternating, and the
    peak RSS (kB) of each."""
    history = os.path.join(a.inputs, name + ".xml")
    safe = os.path.join(a.inputs, name + ".xmlsafe.xml")
    store = os.path.join(a.build, "bench-results", name + ".db")
    tool = os.path.join(a.build, "tools", "vantry-transfer")
    loader = os.path.join(a.build, "bench", "pugixml_load")
    run_cmd = [tool, "run", history, store]
    load_cmd = [loader, safe]
    fresh = lambda: remove_store(store)  # noqa: E731
    warm(history)
    warm(safe)
    timed(load_cmd)
    timed(run_cmd, fresh)
    runs, loads = [], []
    for _ in range(repetitions):
        loads.append(timed(load_cmd))
        runs.append(timed(run_cmd, fresh))
    rss_run = peak_rss_kb(run_cmd, fresh)
    rss_load = peak_rss_kb(load_cmd)
    remove_store(store)
    return min(runs), min(loads), rss_run, rss_load


def mbs(size, seconds):
    return size / seconds / 1e6


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--inputs", required=True)
    p.add_argument("--bench-json", required=True)
    p.add_argument("--markdown", help="also write the table here")
    p.add_argument("--repetitions", type=int, default=5)
    a = p.parse_args(argv)
    os.makedirs(os.path.join(a.build, "bench-results"), exist_ok=True)

    times, context = bench_times(a.bench_json)
    size = {}
    for n in SIZES:
        for kind, suffix in (("h", ".xml"), ("x", ".xmlsafe.xml")):
            size[(n, kind)] = os.path.getsize(
                os.path.join(a.inputs, "items_%d%s" % (n, suffix)))

    fresh = {}
    for n in SIZES:
        reps = a.repetitions if n < 100000 else max(3, a.repetitions // 2)
        fresh[n] = fresh_processes(a, "items_%d" % n, reps)

    # Rows: (label, kind of bytes, seconds per size)
    rows = []

    def row(label, bench, kind):
        secs = {n: times.get("%s/items_%d" % (bench, n), (None,))[0]
                for n in SIZES}
        rows.append((label, kind, secs))

    row("memchr for \"<\" (the floor)", "Memchr", "x")
    row("pugixml load_buffer", "Pugixml", "x")
    row("expat (no-op handlers)", "Expat", "x")
    row("our Parse, same bytes", "Parse", "x")
    row("our Parse, the history", "ParseHistory", "h")
    row("whole transfer, store that keeps nothing", "Transfer", "h")
    fresh_rows = [
        ("fresh process: pugixml_load", "x", {n: fresh[n][1] for n in SIZES}),
        ("fresh process: vantry-transfer run (SQLite)", "h",
         {n: fresh[n][0] for n in SIZES}),
    ]

    pug = {n: times["Pugixml/items_%d" % n][0] for n in SIZES}
    pug_mbs = {n: mbs(size[(n, "x")], pug[n]) for n in SIZES}
    fresh_pug_mbs = {n: mbs(size[(n, "x")], fresh[n][1]) for n in SIZES}

    lines = []
    head = "| measured | " + " | ".join(
        "%s items: MB/s | x pugixml" % format(n, ",") for n in SIZES) + " |"
    lines.append(head)
    lines.append("|---|" + "---:|---:|" * len(SIZES))

    def emit(label, kind, secs, base):
        cells = []
        for n in SIZES:
            if secs[n] is None:
                cells += ["-", "-"]
                continue
            v = mbs(size[(n, kind)], secs[n])
            cells += ["%.0f" % v, "%.2f" % (v / base[n])]
        lines.append("| %s | %s |" % (label, " | ".join(cells)))

    for label, kind, secs in rows:
        emit(label, kind, secs, pug_mbs)
    for label, kind, secs in fresh_rows:
        emit(label + " (x fresh pugixml_load)", kind, secs, fresh_pug_mbs)

    file_mb = {n: size[(n, "h")] / 1e6 for n in SIZES}
    lines.append("")
    lines.append("Files: " + ", ".join(
        "%s items %.1f MB" % (format(n, ","), file_mb[n]) for n in SIZES) +
        " (200 folders, every item with all 18 fields and a CAT); pugixml,"
        " expat and memchr read the well-formed copy (1 byte more per item).")

    # Goals
    big = 100000
    parse = times["Parse/items_%d" % big][0]
    memchr = times["Memchr/items_%d" % big][0]
    transfer = times["Transfer/items_%d" % big][0]
    per_item = {n: times["Transfer/items_%d" % n][0] / n for n in SIZES}
    goals = []

    def goal(text, value, ok):
        goals.append("| %s | %s | %s |" % (text, value, "met" if ok else "MISSED"))

    r = pug[big] / parse
    goal("Parse >= 1.25x pugixml's throughput", "%.2fx" % r, r >= 1.25)
    r = mbs(size[(big, "x")], parse) / mbs(size[(big, "x")], memchr)
    goal("Parse >= 1/3 of the memchr floor", "%.2f of it" % r, r >= 1 / 3)
    r = transfer / pug[big]
    goal("whole transfer (store that keeps nothing) <= 2.5x pugixml's time",
         "%.2fx" % r, r <= 2.5)
    r = fresh[big][0] / fresh[big][1]
    goal("fresh `run` into SQLite <= 3x a fresh pugixml_load", "%.2fx" % r,
         r <= 3)
    link = times.get("LinkPass/" + LINK)
    floor = times.get("LinkPassFloor/" + LINK)
    if link and floor:
        r = link[0] / floor[0]
        goal("link pass at 100,000 items x 10,000 folders <= 1.5x its floor"
             " (zero-fill and copy of the records it sends)",
             "%.2f ms, floor %.2f ms = %.2fx" %
             (link[0] * 1e3, floor[0] * 1e3, r), r <= 1.5)
    same = times.get("SiblingPaths/same_8000")
    distinct = times.get("SiblingPaths/distinct_8000")
    if same and distinct:
        r = same[0] / distinct[0]
        goal("8,000 items naming 8,000 same-named folders: transfer <= 1.5x"
             " that of 8,000 distinct",
             "%.2f ms (%s updates) vs %.2f ms (%s updates) = %.2fx" %
             (same[0] * 1e3, format(int(same[1]["item_updates"]), ","),
              distinct[0] * 1e3,
              format(int(distinct[1]["item_updates"]), ","), r), r <= 1.5)
    r = max(per_item.values()) / min(per_item.values())
    goal("transfer's cost per item within 1.5x from 1,000 to 100,000 items",
         " / ".join("%.2f" % (per_item[n] * 1e6) for n in SIZES) +
         " us = %.2fx" % r, r <= 1.5)
    rss = fresh[big][2] * 1024
    r = rss / size[(big, "h")]
    goal("peak RSS of `run` <= 2.5x the file size",
         "%.0f MB for %.0f MB = %.2fx (pugixml_load: %.0f MB)" %
         (rss / 1e6, file_mb[big], r, fresh[big][3] * 1024 / 1e6), r <= 2.5)

    lines.append("")
    lines.append("| goal (100,000 items) | measured | |")
    lines.append("|---|---|---|")
    lines.extend(goals)

    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    lines.append("")
    lines.append("Machine: %s, %d cores (nproc), Release build, %s." %
                 (cpu, os.cpu_count(), time.strftime("%Y-%m-%d")))
    text = "\n".join(lines)
    print(text)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
