#!/usr/bin/env python3
"""Prints the ratio table of the benchmark goals from Google Benchmark JSON files.

Usage: ratio_table.py RESULT.json [RESULT.json ...]
(bench/run.sh writes one JSON file per program, --benchmark_format=json, and calls this.)

HOW TO ADD A GOAL: append one Goal(...) row to GOALS below. Each row is
    Goal(label, figure, anchor, statistic, goal)
  label      text shown in the table's first column
  figure     benchmark name of the library's figure
  anchor     benchmark name of the anchor it is compared with (the same name as figure
             compares two statistics of one benchmark, as for p99.9 against p50)
  statistic  what is compared: "real_time" or "cpu_time" (taken in ns whatever the
             benchmark's time unit), "items_per_second", or any user counter
             ("p50_us", "call_us", ...). A pair "figure_stat:anchor_stat" compares
             two different statistics ("call_us:p50_us").
  goal       "<= 1.8" (figure / anchor at most 1.8) or ">= 0.8" (at least 0.8)
A benchmark name is the name given to the benchmark, without the suffixes Google
Benchmark adds ("/iterations:1", "/manual_time", "/real_time", "/min_time:0.300",
"/repeats:5"), e.g. "net/raw_pingpong" or "BM_PacketWrite/0". Values are the median
aggregate of the repetitions (run with --benchmark_repetitions=5); a benchmark run
without repetitions is taken as it is. A row whose figure or anchor did not run (or was
skipped with an error) prints "n/a" and counts as a miss.

Exit status: 0 always (the table is a report, not a gate).
"""

import json
import re
import sys
from collections import namedtuple

Goal = namedtuple("Goal", "label figure anchor statistic goal")

GOALS = [
    # Network side (bench/net_bench.cpp).
    Goal("MutualInitialize p50 vs raw TCP ping-pong",
         "net/kx_mutual_initialize", "net/raw_pingpong", "p50_us", "<= 1.8"),
    Goal("MutualInitialize p99 vs raw TCP ping-pong",
         "net/kx_mutual_initialize", "net/raw_pingpong", "p99_us", "<= 2.5"),
    Goal("MutualInitialize p50 vs ENet reliable",
         "net/kx_mutual_initialize", "net/enet_pingpong_reliable", "p50_us", "<= 0.75"),
    Goal("host message round trip p50 vs raw TCP",
         "net/kx_host_roundtrip", "net/raw_pingpong", "p50_us", "<= 1.8"),
    Goal("host round trip via kxserver p50 vs raw TCP",
         "net/kx_host_roundtrip_kxserver", "net/raw_pingpong", "p50_us", "<= 2.4"),
    Goal("receive path vs raw reader + hand-off",
         "net/kx_recv", "net/raw_recv_buffered_handoff", "items_per_second", ">= 0.8"),
    Goal("receive path vs ENet reliable",
         "net/kx_recv", "net/enet_throughput_reliable", "items_per_second", ">= 1.5"),
    Goal("AsyncSend vs same-shape queue + sender",
         "net/kx_async_send", "net/raw_queue_sender", "items_per_second", ">= 0.8"),
    Goal("AsyncSend, batched sender, vs ENet reliable",
         "net/kx_async_send_batched", "net/enet_throughput_reliable", "items_per_second",
         ">= 2"),
    Goal("Send vs raw send per frame",
         "net/kx_send", "net/raw_send_per_frame", "items_per_second", ">= 0.9"),
    Goal("one AsyncSend call vs raw round trip p50",
         "net/kx_async_send_call", "net/raw_pingpong", "call_us:p50_us", "<= 0.1"),
    # Absolute guards, as ratios within one benchmark.
    Goal("guard: MutualInitialize p99.9 vs its p50",
         "net/kx_mutual_initialize", "net/kx_mutual_initialize", "p999_us:p50_us", "<= 25"),
    Goal("guard: host round trip p99.9 vs its p50",
         "net/kx_host_roundtrip", "net/kx_host_roundtrip", "p999_us:p50_us", "<= 25"),
    Goal("guard: kxserver round trip p99.9 vs its p50",
         "net/kx_host_roundtrip_kxserver", "net/kx_host_roundtrip_kxserver",
         "p999_us:p50_us", "<= 25"),
    # Micro side (packet, locks, events). Single-thread figures compare CPU time (they
    # run on one thread and a busy machine only stretches their wall time); ping-pongs
    # compare wall time, which holds both threads' work.
    Goal("packet write per value, checking off, vs plain packet",
         "BM_PacketWrite/check:0", "BM_PlainPacketWrite", "cpu_time", "<= 1.5"),
    Goal("packet read per value, checking off, vs plain packet",
         "BM_PacketRead/check:0", "BM_PlainPacketRead", "cpu_time", "<= 1.5"),
    Goal("packet write, checking on vs off",
         "BM_PacketWrite/check:1", "BM_PacketWrite/check:0", "cpu_time", "<= 1.3"),
    Goal("packet read, checking on vs off",
         "BM_PacketRead/check:1", "BM_PacketRead/check:0", "cpu_time", "<= 1.3"),
    Goal("CRecCriticalSection lock+unlock vs std::recursive_mutex",
         "BM_RecCriticalSection", "BM_NestedStdRecursiveMutex", "cpu_time", "<= 2"),
    Goal("CRecMutex lock+unlock vs std::recursive_mutex",
         "BM_RecMutex", "BM_NestedStdRecursiveMutex", "cpu_time", "<= 2"),
    Goal("CEvent ping-pong vs condition variable",
         "BM_CEventPingPong", "BM_CondVarPingPong", "real_time", "<= 1.3"),
    Goal("CMultiLock wait-any-of-3 ping-pong vs condition variable",
         "BM_CMultiLockPingPong", "BM_CondVarPingPong", "real_time", "<= 1.3"),
]

SUFFIX = re.compile(r"/(iterations:\d+|manual_time|real_time|min_time:[0-9.]+|repeats:\d+)")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def base_name(run_name):
    return SUFFIX.sub("", run_name)


def load(paths):
    """Maps each benchmark's base name to its median (or single) result."""
    results = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            name = base_name(b.get("run_name", b["name"]))
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    results[name] = b
            elif name not in results:
                results[name] = b
    return results


def value(result, statistic):
    if result is None or statistic not in result:
        return None
    v = float(result[statistic])
    if statistic in ("real_time", "cpu_time"):
        v *= TO_NS.get(result.get("time_unit", "ns"), 1.0)
    return v


def main(argv):
    results = load(argv[1:])
    rows = []
    passed = 0
    for g in GOALS:
        fstat, _, astat = g.statistic.partition(":")
        astat = astat or fstat
        fv = value(results.get(g.figure), fstat)
        av = value(results.get(g.anchor), astat)
        op, limit = g.goal.split()
        limit = float(limit)
        if fv is None or av is None or av == 0:
            rows.append((g.label, g.statistic, "n/a", "n/a", "n/a", g.goal, "MISS"))
            continue
        ratio = fv / av
        ok = ratio <= limit if op == "<=" else ratio >= limit
        passed += ok
        rows.append((g.label, g.statistic, "%.4g" % fv, "%.4g" % av, "%.2fx" % ratio, g.goal,
                     "pass" if ok else "MISS"))
    header = ("goal", "statistic", "figure", "anchor", "ratio", "wanted", "")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    print("%d of %d goals met" % (passed, len(GOALS)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
