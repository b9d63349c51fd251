#!/usr/bin/env python3
"""Runs the fresh-process measurements and prints the one table of the
benchmarks: every figure in MB/s (10^6 bytes a second) and as a ratio to
pugixml on the same file, then every goal's ratio, met or missed.

  report.py --build DIR --inputs DIR --bench-json FILE [--markdown FILE]
            [--transfer32 PROGRAM]

The in-process figures come from vantry_bench's JSON (--bench-json). Here
we time, as whole fresh processes, `vantry-transfer run` into a new SQLite
store and `transfer_only` (the transfer into a store that keeps nothing)
against `pugixml_load` of the same history, and take the peak resident
memory of each from /usr/bin/time -v; --transfer32 names a 32-bit build of
transfer_only, whose peak is taken too.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

SIZES = [1000, 10000, 100000]
FRESH_SIZES = [1000, 10000, 100000]
MILLION = 1000000
LINK = "link_100000_10000"
# The link pass's floor (the zero-fill and copy of the records it sends),
# measured in the same run when the benchmark has that row.
LINK_FLOOR = "LinkPassFloor/" + LINK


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
        name = re.sub(r"/repeats:\d+", "", name.replace("/real_time", ""))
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
    """Fastest seconds of `run`, `pugixml_load` and `transfer_only`,
    alternating, and the peak RSS (kB) of each (and of the 32-bit
    transfer_only when there is one, else None)."""
    history = os.path.join(a.inputs, name + ".xml")
    safe = os.path.join(a.inputs, name + ".xmlsafe.xml")
    store = os.path.join(a.build, "bench-results", name + ".db")
    tool = os.path.join(a.build, "tools", "vantry-transfer")
    loader = os.path.join(a.build, "bench", "pugixml_load")
    only = os.path.join(a.build, "bench", "transfer_only")
    run_cmd = [tool, "run", history, store]
    load_cmd = [loader, safe]
    only_cmd = [only, history]
    fresh = lambda: remove_store(store)  # noqa: E731
    warm(history)
    warm(safe)
    timed(load_cmd)
    timed(run_cmd, fresh)
    timed(only_cmd)
    runs, loads, onlys = [], [], []
    for _ in range(repetitions):
        loads.append(timed(load_cmd))
        runs.append(timed(run_cmd, fresh))
        onlys.append(timed(only_cmd))
    rss_run = peak_rss_kb(run_cmd, fresh)
    rss_load = peak_rss_kb(load_cmd)
    rss_only = peak_rss_kb(only_cmd)
    rss_only32 = (peak_rss_kb([a.transfer32, history])
                  if a.transfer32 else None)
    remove_store(store)
    return {"run": min(runs), "load": min(loads), "only": min(onlys),
            "rss_run": rss_run, "rss_load": rss_load, "rss_only": rss_only,
            "rss_only32": rss_only32}


def mbs(size, seconds):
    return size / seconds / 1e6


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--inputs", required=True)
    p.add_argument("--bench-json", required=True)
    p.add_argument("--markdown", help="also write the table here")
    p.add_argument("--repetitions", type=int, default=5)
    p.add_argument("--transfer32", help="a 32-bit build of transfer_only")
    a = p.parse_args(argv)
    os.makedirs(os.path.join(a.build, "bench-results"), exist_ok=True)

    times, context = bench_times(a.bench_json)
    if "Transfer/items_%d" % MILLION in times:
        SIZES.append(MILLION)
    size = {}
    for n in SIZES:
        for kind, suffix in (("h", ".xml"), ("x", ".xmlsafe.xml")):
            size[(n, kind)] = os.path.getsize(
                os.path.join(a.inputs, "items_%d%s" % (n, suffix)))

    fresh = {}
    for n in FRESH_SIZES:
        # As many at 100,000 items as below: on a shared machine the
        # fastest of three is too often a slow one.
        fresh[n] = fresh_processes(a, "items_%d" % n, a.repetitions)

    # Rows: (label, kind of bytes, seconds per size)
    rows = []

    def row(label, bench, kind):
        secs = {n: times.get("%s/items_%d" % (bench, n), (None,))[0]
                for n in SIZES}
        rows.append((label, kind, secs))

    row("memchr for \"<\" (the floor)", "Memchr", "x")
    row("pugixml load_buffer", "Pugixml", "x")
    row("pugixml load_file (reads the file too)", "PugixmlFile", "x")
    row("expat (no-op handlers)", "Expat", "x")
    row("our Parse, same bytes", "Parse", "x")
    row("our Parse, the history", "ParseHistory", "h")
    row("whole transfer, store that keeps nothing", "Transfer", "h")
    def fresh_secs(key):
        return {n: fresh[n][key] if n in fresh else None for n in SIZES}

    fresh_rows = [
        ("fresh process: pugixml_load", "x", fresh_secs("load")),
        ("fresh process: transfer_only (store that keeps nothing)", "h",
         fresh_secs("only")),
        ("fresh process: vantry-transfer run (SQLite)", "h",
         fresh_secs("run")),
    ]

    pug = {n: times["Pugixml/items_%d" % n][0] for n in SIZES}
    pug_mbs = {n: mbs(size[(n, "x")], pug[n]) for n in SIZES}
    fresh_pug_mbs = {n: mbs(size[(n, "x")], fresh[n]["load"])
                     if n in fresh else None for n in SIZES}

    lines = []
    head = "| measured | " + " | ".join(
        "%s items: MB/s | x pugixml" % format(n, ",") for n in SIZES) + " |"
    lines.append(head)
    lines.append("|---|" + "---:|---:|" * len(SIZES))

    def emit(label, kind, secs, base):
        cells = []
        for n in SIZES:
            if secs[n] is None or base[n] is None:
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
        " expat and memchr read the well-formed copy (1 byte more per item)." +
        (" The 1,000,000-item file is measured in process only, two"
         " repetitions." if MILLION in SIZES else ""))

    # Goals, numbered as in the issue that set them
    big = 100000
    f = fresh[big]
    parse = times["Parse/items_%d" % big][0]
    transfer = times["Transfer/items_%d" % big][0]
    per_item = {n: times["Transfer/items_%d" % n][0] / n for n in SIZES}
    goals = []

    def goal(text, value, ok):
        state = "-" if ok is None else ("met" if ok else "MISSED")
        goals.append("| %s | %s | %s |" % (text, value, state))

    r = f["run"] / f["load"]
    goal("1. fresh `run` into SQLite <= 2.5x a fresh pugixml_load",
         "%.0f ms / %.0f ms = %.2fx" % (f["run"] * 1e3, f["load"] * 1e3, r),
         r <= 2.5)
    r = f["only"] / f["load"]
    goal("2. fresh transfer into a store that keeps nothing <= 1x a fresh"
         " pugixml_load", "%.0f ms / %.0f ms = %.2fx" %
         (f["only"] * 1e3, f["load"] * 1e3, r), r <= 1.0)
    pug_file = times.get("PugixmlFile/items_%d" % big)
    if pug_file:
        r = transfer / pug_file[0]
        goal("3. warm transfer <= 2.5x pugixml, both reading the file",
             "%.0f ms / %.1f ms = %.2fx (against load_buffer from memory:"
             " %.2fx)" % (transfer * 1e3, pug_file[0] * 1e3, r,
                          transfer / pug[big]), r <= 2.5)
    link = times.get("LinkPass/" + LINK)
    floor = times.get(LINK_FLOOR)
    if link and floor:
        r = link[0] / floor[0]
        goal("4. link pass at 100,000 items x 10,000 folders <= 1.5x its floor",
             "%.1f ms / %.1f ms = %.2fx" % (link[0] * 1e3, floor[0] * 1e3, r),
             r <= 1.5)
    elif link:
        goal("4. link pass at 100,000 items x 10,000 folders <= 1.5x its floor",
             "%.1f ms (no floor row in this build)" % (link[0] * 1e3), None)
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
    file_bytes = size[(big, "h")]

    def rss(kb):
        return kb * 1024 / file_bytes

    r = rss(f["rss_run"])
    goal("5. peak RSS of `run` <= 2.2x the file",
         "%.0f MB for %.0f MB = %.2fx (pugixml_load: %.2fx)" %
         (f["rss_run"] * 1024 / 1e6, file_bytes / 1e6, r, rss(f["rss_load"])),
         r <= 2.2)
    r = rss(f["rss_only"])
    goal("5. peak RSS of the transfer alone, 64-bit build, <= 1.8x",
         "%.0f MB = %.2fx" % (f["rss_only"] * 1024 / 1e6, r), r <= 1.8)
    if f["rss_only32"] is not None:
        r = rss(f["rss_only32"])
        goal("5. peak RSS of the transfer alone, 32-bit build, <= 1.6x",
             "%.0f MB = %.2fx" % (f["rss_only32"] * 1024 / 1e6, r), r <= 1.6)
    else:
        goal("5. peak RSS of the transfer alone, 32-bit build, <= 1.6x",
             "no 32-bit compiler (g++-multilib)", None)
    node = times["Parse/items_%d" % big][1].get("node_bytes")
    if node:
        goal("5. a node at most 32 bytes (the 32-bit build asserts it too)",
             "%d bytes" % node, node <= 32)
    r = pug[big] / parse
    goal("6. Parse >= 1.25x pugixml's throughput", "%.2fx" % r, r >= 1.25)
    r = max(per_item.values()) / min(per_item.values())
    goal("6. transfer's cost per item within 1.5x from 1,000 to %s items" %
         format(max(SIZES), ","),
         " / ".join("%.2f" % (per_item[n] * 1e6) for n in SIZES) +
         " us = %.2fx" % r, r <= 1.5)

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
