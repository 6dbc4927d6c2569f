#!/usr/bin/env python3
"""Prints bench/run's one table from the JSON the benchmark programs left in a results folder.

Latency rows carry median and p99 of single operations and the ratio of their median to the
median of the spin floor and of the socket floor.  A benchmark that did not run, or ended with
an error, is listed as not available with its reason; it never gets a figure.
"""
import json
import os
import sys

SPIN = "floor/spin"
SOCKET = "floor/socket"
SUSTAINED = "sustained/"
# The goal the fast request path is measured against: one software-triggered conversion of one
# channel, as boardcheck measures it, in this many microseconds or less.
TARGET_ROW = "kit/ain_trigger_get_1ch"
TARGET_US = 5.0
BOARDCHECK = "boardcheck/"
RECORD = "record/"
# Goals of the recorder: CPU of the recorder at 100 kS/s, and of a 1 kHz recording.
RECORD_FAST_ROW = "record/1ch_10us_hdf5"
RECORD_FAST_PCT = 5.0
RECORD_IDLE_ROW = "record/1ch_1khz_hdf5"
RECORD_IDLE_PCT = 1.0

BOARDCHECK_LINES = [
    ("ain_1ch", "analog input, channel 0"),
    ("ain_all", "analog input, all channels"),
    ("aout1", "analog output 1"),
    ("aout2", "analog output 2"),
    ("interrupt", "interrupt response"),
]


def load(results):
    runs = []
    for name in sorted(os.listdir(results)):
        if not name.endswith(".json"):
            continue
        try:
            with open(os.path.join(results, name)) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            runs.append({"name": name[:-5], "error_occurred": True,
                         "error_message": "unreadable result: %s" % e})
            continue
        runs.extend(data.get("benchmarks", []))
    return runs


def base_name(b):
    # "floor/spin/iterations:200000/real_time" -> "floor/spin"
    parts = [p for p in b.get("run_name", b.get("name", "")).split("/")
             if not p.startswith(("iterations:", "real_time", "manual_time"))]
    return "/".join(parts)


def read_kv(path):
    kv = {}
    try:
        with open(path) as f:
            for line in f:
                k, _, v = line.rstrip("\n").partition("=")
                kv[k] = v
    except OSError:
        pass
    return kv


def fmt_us(v):
    return "%9.2f" % v if v < 1000 else "%9.0f" % v


def ratio(v, floor):
    if not floor:
        return "%8s" % "-"
    r = v / floor
    return "%7.1fx" % r if r >= 10 else "%7.2fx" % r


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def group(runs):
    """Repetitions of one benchmark under its name, in the order the benchmarks ran."""
    groups = {}
    for b in runs:
        if b.get("run_type", "iteration") != "iteration":
            continue  # Google Benchmark's own aggregates; the repetitions are taken instead
        groups.setdefault(base_name(b), []).append(b)
    return groups


def print_record(groups):
    rows = [(n, reps[0]) for n, reps in groups.items() if n.startswith(RECORD)]
    print()
    if not rows:
        print("qel-record end to end: not available (the program did not run)")
        return
    print("qel-record end to end (HDF5 in the temporary directory; CPU of the recorder's threads and of")
    print("the host, per million samples and as % of one core)")
    print("  %-22s %10s %8s %7s %22s %22s" % ("case", "frames", "lost", "MB", "recorder CPU", "host CPU"))
    for n, r in rows:
        if r.get("error_occurred"):
            print("  %-22s %s" % (n[len(RECORD):], r.get("error_message", "error")))
            continue
        def cpu(pct, per):
            return "%5.2f %% %8.1f ms/MS" % (r.get(pct, -1), r.get(per, -1))
        print("  %-22s %10d %8d %7.1f %22s %22s" % (
            n[len(RECORD):], r["frames"], r["lost_frames"], r.get("file_mb", 0),
            cpu("recorder_pct", "recorder_ms_per_msample"), cpu("host_pct", "host_ms_per_msample")))
    for n, r in rows:
        if not r.get("error_occurred"):
            print("    %s: %s" % (n[len(RECORD):], r.get("label", "")))
    for row, goal, what in ((RECORD_FAST_ROW, RECORD_FAST_PCT, "recorder at 100 kS/s"),
                            (RECORD_IDLE_ROW, RECORD_IDLE_PCT, "recorder at 1 kHz")):
        r = dict(rows).get(row)
        if r is None or r.get("error_occurred"):
            continue
        pct = r["recorder_pct"]
        print("Goal: %s under %g %% of a core, no frame lost: %.2f %%, %d lost (%s)" % (
            what, goal, pct, r["lost_frames"],
            "met" if pct < goal and r["lost_frames"] == 0 else "not met"))


def main():
    results = sys.argv[1]
    machine = read_kv(os.path.join(results, "machine.txt"))
    runs = load(results)
    groups = group(runs)

    unavailable = []
    latency = []  # (name, label, median of medians, median of p99s, lowest, highest median, samples)
    others = []
    for n, reps in groups.items():
        failed = [b for b in reps if b.get("error_occurred")]
        if failed:
            unavailable.append((n, failed[0].get("error_message", "error")))
        elif n.startswith(SUSTAINED) or n.startswith(BOARDCHECK) or n.startswith(RECORD):
            continue
        elif all("median_us" in b for b in reps):
            meds = [b["median_us"] for b in reps]
            client = [b["client_cpu_us"] for b in reps if "client_cpu_us" in b]
            peer = [b["peer_cpu_us"] for b in reps if "peer_cpu_us" in b]
            cpu = "%.2f" % median(client) if client else "-"
            cpu += " + %.2f" % median(peer) if peer else ""
            latency.append((n, reps[0].get("label") or n, median(meds),
                            median([b["p99_us"] for b in reps]), min(meds), max(meds),
                            "%dx%d" % (len(reps), int(reps[0].get("samples", 0))), cpu))
        else:
            others.extend(reps)

    floors = {row[0]: row[2] for row in latency}
    spin = floors.get(SPIN)
    sock = floors.get(SOCKET)

    print("KQ-7420 kit benchmarks, %s, %s run" % (machine.get("date", "?"), machine.get("mode", "?")))
    print("machine: %s, %s CPUs, %s, %s, clock source: %s" % (
        machine.get("cpu", "?"), machine.get("nproc", "?"), machine.get("kernel", "?"),
        machine.get("virt", "?"), machine.get("clocksource", "?")))
    print("build: Release, %s; load average %s" % (machine.get("compiler", "?"),
                                                   machine.get("load", "?")))
    print()
    width = 64
    print("Latency of one operation (each timed alone; microseconds)")
    print("%-*s %9s %9s %8s %8s %17s %15s %9s" % (
        width, "operation", "median", "p99", "/spin", "/socket", "medians spread",
        "CPU/op", "samples"))
    print("-" * (width + 82))
    for n, label, med, p99, lo, hi, samples, cpu in latency:
        text = "%-5s %s" % (n.split("/")[0], label)
        spread = "%s .. %s" % (fmt_us(lo).strip(), fmt_us(hi).strip())
        print("%-*s %s %s %s %s %17s %15s %9s" % (
            width, text[:width], fmt_us(med), fmt_us(p99), ratio(med, spin), ratio(med, sock),
            spread, cpu, samples))
    print()
    print("median, p99: the median over the repetitions of each repetition's median and p99.")
    print("medians spread: the lowest and highest median of one repetition.  /spin, /socket: the")
    print("median over the median of the spin floor and of the socket floor.  CPU/op: CPU time")
    print("per operation of the client + of its peer (forked partner or kernel host), untimed")
    print("clean-up included.  Every time includes one pair of clock reads (the harness row).")
    if machine.get("latency_cpus"):
        print("Every row ran on CPUs %s (both processes, pinned with taskset): a round trip costs" %
              machine["latency_cpus"])
        print("several times more between two CPUs that share no cache, so all rows cross the same")
        print("two (on a virtual machine, two virtual CPUs, which its host may still move).")
    target = next((row for row in latency if row[0] == TARGET_ROW), None)
    if target is not None:
        verdict = "met" if target[2] <= TARGET_US else "not met, %.1fx the target" % (
            target[2] / TARGET_US)
        print()
        print("Goal: %s in %.0f us or less: median %.2f us, p99 %.2f us (%s)" % (
            target[1], TARGET_US, target[2], target[3], verdict))

    s = next((reps[0] for n, reps in groups.items() if n.startswith(SUSTAINED)), None)
    print()
    if s is None:
        print("Sustained acquisition: not available (the program did not run)")
    elif s.get("error_occurred"):
        print("Sustained acquisition: %s" % s.get("error_message", "error"))
    else:
        dur = s.get("duration_s", 0)
        print("Sustained acquisition: %s" % s.get("label", ""))
        print("  samples delivered  %12d in %.2f s (%.0f S/s)" % (
            s["delivered"], dur, s["delivered"] / dur if dur else 0))
        print("  clock due          %12d .. %d (from the time the clock ran)" % (
            s["expected_min"], s["expected_max"]))
        print("  samples lost       overflow flag %s; sequence check: %d breaks, %d samples "
              "missing; shortfall against the clock %d" % (
                  "SET" if s.get("overflow") else "clear", s["seq_breaks"], s["seq_missing"],
                  s["shortfall"]))
        host_cpu = s.get("host_cpu_s", -1)
        client_cpu = s.get("client_cpu_s", -1)
        print("  host CPU time      %8.2f s (%.1f %% of one CPU)" % (
            host_cpu, 100 * host_cpu / dur if dur and host_cpu >= 0 else -1))
        print("  client CPU time    %8.2f s (%.1f %% of one CPU)" % (
            client_cpu, 100 * client_cpu / dur if dur else -1))
        print("  reads              %12d (%d empty), longest time between two reads %.2f ms" % (
            s["reads"], s["empty_reads"], s["longest_gap_ms"]))

    print_record(groups)

    bc = next((reps[0] for n, reps in groups.items() if n.startswith(BOARDCHECK)), None)
    print()
    if bc is None:
        print("boardcheck end to end: not available (the program did not run)")
    else:
        state = "" if not bc.get("error_occurred") else ": %s" % bc.get("error_message", "")
        print("%s%s" % (bc.get("label", "boardcheck end to end"), state))
        if "wall_ms_median" in bc:
            print("  wall time          median %.0f ms (min %.0f, max %.0f), %d of %d runs OK" % (
                bc["wall_ms_median"], bc["wall_ms_min"], bc["wall_ms_max"], bc.get("ok_runs", 0),
                bc.get("runs", 0)))
            print("  times it prints (run with the median wall time), usec min - max:")
            for key, text in BOARDCHECK_LINES:
                if key + "_min_us" in bc:
                    print("    %-30s %6d - %d" % (text, bc[key + "_min_us"], bc[key + "_max_us"]))
                else:
                    print("    %-30s not printed" % text)

    if others:
        print()
        print("Other benchmarks (no per-operation samples; Google Benchmark's mean)")
        for b in others:
            extra = ", ".join("%s=%g" % (k, v) for k, v in b.items()
                              if isinstance(v, (int, float)) and k not in (
                                  "family_index", "per_family_instance_index", "repetitions",
                                  "repetition_index", "threads", "iterations", "real_time",
                                  "cpu_time"))
            print("  %-40s %10.3f %s  %s" % (base_name(b), b.get("real_time", 0),
                                             b.get("time_unit", ""), extra))

    for name in sorted(os.listdir(results)):
        if not name.endswith(".txt") or name in ("machine.txt", "status.txt") or \
                name.startswith("boardcheck-run"):
            continue
        with open(os.path.join(results, name)) as f:
            text = f.read().rstrip()
        print()
        print("%s (its own report):" % name[:-4])
        for line in text.splitlines():
            print("  " + line)

    status = []
    try:
        with open(os.path.join(results, "status.txt")) as f:
            status = [line.strip() for line in f if line.strip()]
    except OSError:
        pass
    if unavailable or status:
        print()
        print("Not available in this run:")
        for n, why in unavailable:
            print("  %-40s %s" % (n, why))
        for line in status:
            print("  program %s" % line)


if __name__ == "__main__":
    main()
