#!/usr/bin/env python3
"""Runs the fresh-process measurements and prints the one table of the
benchmarks: every figure in MB/s (10^6 bytes a second) and as a ratio to
pugixml on the same file, then every goal's ratio, met or missed.

  report.py --build DIR --inputs DIR --bench-json FILE [--markdown FILE]
            [--transfer32 PROGRAM] [--wine-host PROGRAM]
            [--capacity ITEMS,ITEMS,...]

The in-process figures come from vantry_bench's JSON (--bench-json). Here
we time, as whole fresh processes, `vantry-transfer run` into a new SQLite
store and `transfer_only` (the transfer into a store that keeps nothing)
against `pugixml_load` of the same history, and take the peak resident
memory of each from /usr/bin/time -v.

The real host's rows: the transfer call alone, timed inside a fresh
process, with that process's peak memory before and after the call, for
the 64-bit transfer_only, the 32-bit one (--transfer32, g++ -m32) and the
32-bit Windows DLL under Wine (--wine-host, windows/bench_host.cc, run with
the store DLL that keeps nothing beside it). --capacity names the
histories, in items, that the DLL is given one after another, each made in
a temporary folder and deleted after; the largest it transfers is the
capacity row (the host is not large-address-aware: 2 GB of address space).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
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


def call_report(cmd):
    """(result, seconds, peak above the start-up amount, peak) of one run
    of a host that prints result=R seconds=S peak_before=B peak=P."""
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True)
    m = re.search(r"result=(-?\d+) seconds=([\d.]+) peak_before=(\d+)"
                  r" peak=(\d+)", r.stdout)
    if not m:
        return None
    before, peak = int(m.group(3)), int(m.group(4))
    return int(m.group(1)), float(m.group(2)), peak - before, peak


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def call_hosts(a):
    """The hosts of the call-alone rows: name -> command prefix; the path
    is appended (as the host sees it)."""
    hosts = {"64": ([os.path.join(a.build, "bench", "transfer_only"),
                     "--report"], os.path.abspath)}
    if a.transfer32:
        hosts["32"] = ([a.transfer32, "--report"], os.path.abspath)
    if a.wine_host:
        hosts["wine"] = (["wine", a.wine_host], windows_path)
    return hosts


def call_alone(a, history, repetitions):
    """Per host: the fastest call and the largest peak above start-up of
    repetitions fresh runs, alternating hosts; None where a call failed."""
    hosts = call_hosts(a)
    out = {name: {"seconds": None, "above": 0, "peak": 0, "ok": True}
           for name in hosts}
    warm(history)
    for _ in range(repetitions):
        for name, (prefix, path_of) in hosts.items():
            got = call_report(prefix + [path_of(history)])
            o = out[name]
            if got is None or got[0] != 0:
                o["ok"] = False
                continue
            o["seconds"] = got[1] if o["seconds"] is None else min(
                o["seconds"], got[1])
            o["above"] = max(o["above"], got[2])
            o["peak"] = max(o["peak"], got[3])
    return out


def capacity(a, sizes):
    """(items, bytes, peak) of the largest history of sizes, in order,
    that the DLL transfers, and (items, bytes) of the first it does not, or
    None. A size the benchmark's inputs hold is taken from there."""
    best, refused = None, None
    for n in sizes:
        made = os.path.join(a.inputs, "items_%d.xml" % n)
        if os.path.exists(made):  # one of the benchmark's own inputs
            size = os.path.getsize(made)
            got = call_report(["wine", a.wine_host, windows_path(made)])
            if got is None or got[0] != 0:
                refused = (n, size)
                break
            best = (n, size, got[3])
            continue
        folder = tempfile.mkdtemp(prefix="vantry-capacity-",
                                  dir=os.path.join(a.build, "bench-results"))
        try:
            free = shutil.disk_usage(folder).free
            if free < n * 1000 * 3 + (2 << 30):
                print("capacity: %d items left out, %d MB free" %
                      (n, free >> 20), file=sys.stderr)
                break
            subprocess.run([sys.executable,
                            os.path.join(os.path.dirname(__file__),
                                         "make_inputs.py"),
                            "--out", folder, "--items", str(n),
                            "--no-link", "--no-xmlsafe"], check=True)
            history = os.path.join(folder, "items_%d.xml" % n)
            size = os.path.getsize(history)
            got = call_report(["wine", a.wine_host, windows_path(history)])
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        if got is None or got[0] != 0:
            refused = (n, size)
            break
        best = (n, size, got[3])
    return best, refused


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def fresh_processes(a, name, repetitions):
    """Fastest seconds of `run`, `pugixml_load` and `transfer_only`,
    alternating, and the peak RSS (kB) of each."""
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
    remove_store(store)
    return {"run": min(runs), "load": min(loads), "only": min(onlys),
            "rss_run": rss_run, "rss_load": rss_load, "rss_only": rss_only}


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
    p.add_argument("--wine-host", help="the Windows benchmark host (Wine)")
    p.add_argument("--capacity", default="",
                   help="histories for the capacity row, in items")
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

    # The real host: the call alone in a fresh process, per build.
    calls = {}
    for n in SIZES:
        # More runs than elsewhere: each is short, and on a shared machine
        # the 32-bit and 64-bit calls are compared by their fastest.
        calls[n] = call_alone(a, os.path.join(a.inputs, "items_%d.xml" % n),
                              2 if n == MILLION else 2 * a.repetitions + 1)
    nocat_path = os.path.join(a.inputs, "items_100000_nocat.xml")
    nocat = (call_alone(a, nocat_path, 2) if os.path.exists(nocat_path)
             else None)
    builds = [("64", "64-bit Linux transfer_only"),
              ("32", "32-bit Linux transfer_only (g++ -m32)"),
              ("wine", "32-bit Windows DLL under Wine, bench host")]
    base64 = {n: mbs(size[(n, "h")], calls[n]["64"]["seconds"])
              if calls[n]["64"]["seconds"] else None for n in SIZES}
    for key, label in builds:
        if key not in calls[SIZES[0]]:
            continue
        secs = {n: calls[n][key]["seconds"] if calls[n][key]["ok"] else None
                for n in SIZES}
        emit("the call alone, fresh process: %s (x the 64-bit call)" % label,
             "h", secs, base64)

    file_mb = {n: size[(n, "h")] / 1e6 for n in SIZES}
    lines.append("")
    lines.append("| peak memory above the start-up amount, x the file | " +
                 " | ".join("%s items" % format(n, ",") for n in SIZES) +
                 " | 100,000 items, no CAT |")
    lines.append("|---|" + "---:|" * (len(SIZES) + 1))

    def ratio_cell(c, file_bytes):
        if c is None or not c["ok"]:
            return "-"
        return "%.3f (%.0f MB)" % (c["above"] / file_bytes, c["above"] / 1e6)

    nocat_bytes = (os.path.getsize(nocat_path) if nocat else None)
    for key, label in builds:
        if key not in calls[SIZES[0]]:
            continue
        cells = [ratio_cell(calls[n][key], size[(n, "h")]) for n in SIZES]
        cells.append(ratio_cell(nocat[key], nocat_bytes) if nocat else "-")
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    cells = []
    for n in SIZES:
        if n in fresh:
            cells.append("%.3f (%.0f MB, whole process)" % (
                fresh[n]["rss_run"] * 1024 / size[(n, "h")],
                fresh[n]["rss_run"] * 1024 / 1e6))
        else:
            cells.append("-")
    lines.append("| vantry-transfer run into SQLite: peak RSS | %s | - |" %
                 " | ".join(cells))

    lines.append("")
    lines.append("Files: " + ", ".join(
        "%s items %.1f MB" % (format(n, ","), file_mb[n]) for n in SIZES) +
        " (200 folders, every item with all 18 fields and a CAT); pugixml,"
        " expat and memchr read the well-formed copy (1 byte more per item)." +
        (" The 1,000,000-item file is measured in process and by the call"
         " alone only, two repetitions." if MILLION in SIZES else "") +
        (" The no-CAT history is the 100,000-item one with every CAT empty"
         " (%.1f MB)." % (nocat_bytes / 1e6) if nocat else ""))

    cap = None
    if a.wine_host and a.capacity:
        cap = capacity(a, [int(n) for n in a.capacity.split(",") if n])
        best, refused = cap
        text = "Capacity of the DLL in a host that is not large-address-aware: "
        text += ("the largest history given that it transferred: %s items,"
                 " %.0f MB (peak working set %.0f MB)" %
                 (format(best[0], ","), best[1] / 1e6, best[2] / 1e6)
                 if best else "none of those given")
        text += ("; -1 for %s items, %.0f MB." %
                 (format(refused[0], ","), refused[1] / 1e6) if refused else
                 "; every one given transferred.")
        lines.append("")
        lines.append(text)

    # Goals, numbered as in the issue that set them
    big = 100000
    f = fresh[big]
    parse = times["Parse/items_%d" % big][0]
    transfer = times["Transfer/items_%d" % big][0]
    per_item = {n: times["Transfer/items_%d" % n][0] / n for n in SIZES}
    file_bytes = size[(big, "h")]
    goals = []

    def goal(text, value, ok):
        state = "-" if ok is None else ("met" if ok else "MISSED")
        goals.append("| %s | %s | %s |" % (text, value, state))

    c = calls[big]
    r = c["64"]["above"] / file_bytes
    goal("1. peak memory of the transfer above start-up, 64-bit, <= 0.25x"
         " the file", "%.0f MB for %.0f MB = %.3fx" %
         (c["64"]["above"] / 1e6, file_bytes / 1e6, r), r <= 0.25)
    if "wine" in c and c["wine"]["ok"]:
        r = c["wine"]["above"] / file_bytes
        goal("1. peak working set of the Windows DLL's call above start-up"
             " <= 0.3x", "%.0f MB = %.3fx" % (c["wine"]["above"] / 1e6, r),
             r <= 0.3)
    else:
        goal("1. peak working set of the Windows DLL's call above start-up"
             " <= 0.3x", "no Windows build or Wine", None)
    if nocat:
        for key, label in (("64", "64-bit"), ("wine", "Windows DLL")):
            if key in nocat and nocat[key]["ok"]:
                r = nocat[key]["above"] / nocat_bytes
                goal("1. the same, no item with a CAT, %s, <= 0.05x" % label,
                     "%.1f MB = %.3fx" % (nocat[key]["above"] / 1e6, r),
                     r <= 0.05)
    if cap is not None:
        best = cap[0]
        ok = best is not None and best[0] >= MILLION
        goal("2. the Windows DLL, not large-address-aware, transfers a 1 GB"
             " history (1,000,000 items)",
             "%s items, %.0f MB" % (format(best[0], ","), best[1] / 1e6)
             if best else "none", ok)
    else:
        goal("2. the Windows DLL, not large-address-aware, transfers a 1 GB"
             " history (1,000,000 items)", "not measured", None)
    for key, label in (("wine", "Windows DLL's call"),
                       ("32", "32-bit Linux build's call")):
        if key in c and c[key]["ok"] and c[key]["seconds"]:
            r = c[key]["seconds"] / c["64"]["seconds"]
            goal("3. %s <= 1.3x the 64-bit Linux call" % label,
                 "%.0f ms / %.0f ms = %.2fx" %
                 (c[key]["seconds"] * 1e3, c["64"]["seconds"] * 1e3, r),
                 r <= 1.3)
        else:
            goal("3. %s <= 1.3x the 64-bit Linux call" % label,
                 "no such build", None)
    pug_file = times.get("PugixmlFile/items_%d" % big)
    if pug_file:
        r = transfer / pug_file[0]
        goal("4. warm transfer <= 1.8x pugixml, both reading the file",
             "%.0f ms / %.1f ms = %.2fx (against load_buffer from memory:"
             " %.2fx)" % (transfer * 1e3, pug_file[0] * 1e3, r,
                          transfer / pug[big]), r <= 1.8)
    r = f["only"] / f["load"]
    goal("4. fresh transfer into a store that keeps nothing <= 0.5x a fresh"
         " pugixml_load", "%.0f ms / %.0f ms = %.2fx" %
         (f["only"] * 1e3, f["load"] * 1e3, r), r <= 0.5)
    r = f["run"] / f["load"]
    goal("4. fresh `run` into SQLite <= 1.6x a fresh pugixml_load",
         "%.0f ms / %.0f ms = %.2fx" % (f["run"] * 1e3, f["load"] * 1e3, r),
         r <= 1.6)

    def rss(kb):
        return kb * 1024 / file_bytes

    r = rss(f["rss_run"])
    goal("4. peak RSS of `run` <= 0.7x the file",
         "%.0f MB for %.0f MB = %.2fx (pugixml_load: %.2fx)" %
         (f["rss_run"] * 1024 / 1e6, file_bytes / 1e6, r, rss(f["rss_load"])),
         r <= 0.7)
    r = max(per_item.values()) / min(per_item.values())
    goal("5. transfer's cost per item within 1.5x from 1,000 to %s items" %
         format(max(SIZES), ","),
         " / ".join("%.2f" % (per_item[n] * 1e6) for n in SIZES) +
         " us = %.2fx" % r, r <= 1.5)
    r = pug[big] / parse
    goal("5. Parse >= 1.25x pugixml's throughput", "%.2fx" % r, r >= 1.25)
    link = times.get("LinkPass/" + LINK)
    floor = times.get(LINK_FLOOR)
    if link and floor:
        r = link[0] / floor[0]
        goal("earlier: link pass at 100,000 items x 10,000 folders <= 1.5x"
             " its floor",
             "%.1f ms / %.1f ms = %.2fx" % (link[0] * 1e3, floor[0] * 1e3, r),
             r <= 1.5)
    same = times.get("SiblingPaths/same_8000")
    distinct = times.get("SiblingPaths/distinct_8000")
    if same and distinct:
        r = same[0] / distinct[0]
        goal("earlier: 8,000 items naming 8,000 same-named folders: transfer"
             " <= 1.5x that of 8,000 distinct",
             "%.2f ms (%s updates) vs %.2f ms (%s updates) = %.2fx" %
             (same[0] * 1e3, format(int(same[1]["item_updates"]), ","),
              distinct[0] * 1e3,
              format(int(distinct[1]["item_updates"]), ","), r), r <= 1.5)
    node = times["Parse/items_%d" % big][1].get("node_bytes")
    if node:
        goal("earlier: a node at most 32 bytes (the 32-bit build asserts it"
             " too)", "%d bytes" % node, node <= 32)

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
