#!/usr/bin/env python3
"""Turns one run of scripts/bench.sh into docs/benchmarks.md and the data of the scaling plot.

  report.py RESULTS_DIR MARKDOWN_OUT PLOT_DATA_OUT [README]

With README, the part of it between the lines README_START and README_END is replaced by the
machine and the targets table of this run.

RESULTS_DIR holds what the script collected: cpu_N_R.json (korvane_bench per pool size, round R),
cache_N_R.json (the cache probe run right before it),
gl_DRIVER.json, startup_DRIVER.json (Google Benchmark JSON with repetition medians),
real_DRIVER.json, bare_DRIVER.json and input_DRIVER.json (frames.py), real_DRIVER/peak_rss_kb,
bare_DRIVER/stdout.txt, machine.json.

The program-against-floor benchmarks time both alternately in one loop and report the medians
as the counters program_us and floor_us.
"""
import glob
import json
import re
import os
import sys

SCENE_TIMES = [0, 5, 15, 60]
DRIVERS = [("noop", "no-op driver (GALLIUM_NOOP=1)"), ("llvmpipe", "llvmpipe")]
# Whole frames add the no-op driver with the heap faulted in beforehand (bench/heap_prefault.cpp).
FRAME_DRIVERS = [DRIVERS[0],
                 ("prefaulted", "no-op driver, heap faulted in beforehand"), DRIVERS[1]]
DRAW_SLICES = "DrawSlices/15"  # the draw phase's anatomy (bench_cpu.cpp, at 15 s)
UNIT_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
README_START = "<!-- benchmark figures: written by scripts/bench.sh -->"
README_END = "<!-- end of benchmark figures -->"


def update_readme(path, machine, target_lines):
    with open(path) as f:
        text = f.read()
    start = text.find(README_START)
    end = text.find(README_END)
    if start < 0 or end < start:
        return
    block = [README_START, "",
             "Measured on %s, %s cores, %s memory, %s (%s, commit `%s`); the whole results are in "
             "[docs/benchmarks.md](docs/benchmarks.md)." % (
                 machine.get("cpu", "?"), machine.get("cores", "?"), machine.get("memory", "?"),
                 machine.get("mesa", "?"), machine.get("date", "?"), machine.get("commit", "?")),
             ""] + target_lines + [""]
    with open(path, "w") as f:
        f.write(text[:start] + "\n".join(block) + text[end:])


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def medians(bench_json):
    """run name -> median entry (time in microseconds under 'us')."""
    out = {}
    if not bench_json:
        return out
    for b in bench_json.get("benchmarks", []):
        single = b.get("run_type") == "iteration" and "repetitions" not in b
        if b.get("aggregate_name") == "median" or single or b.get("repetitions") == 1:
            name = re.sub(r"/(real_time|manual_time|iterations:\d+)", "", b["run_name"])
            entry = dict(b)
            entry["us"] = b["real_time"] * UNIT_TO_US[b.get("time_unit", "ns")]
            out.setdefault(name, entry)
    return out


def fmt(value, digits=0):
    if value is None:
        return "n/a"
    return "{:,.{d}f}".format(value, d=digits)


def fmt_unit(value, digits, unit):
    """A figure with its unit; a missing one is "n/a" alone."""
    return "n/a" if value is None else "%s %s" % (fmt(value, digits), unit)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def us(table, name):
    e = table.get(name)
    return e["us"] if e else None


def counter(table, name, key):
    e = table.get(name)
    return e.get(key) if e else None


def window_at(result, target):
    """The frames.py window of one target scene time, or None."""
    return next((w for w in (result or {}).get("windows", []) if w and w["target"] == target),
                None)


def run_names(results, kind, driver):
    """The repeated runs of one kind (real, bare or input) in run order: KIND_DRIVER,
    KIND_DRIVER_2 and so on, each with its results file NAME.json and, for the real runs, its
    folder NAME."""
    found = []
    for path in glob.glob(os.path.join(results, "%s_%s*.json" % (kind, driver))):
        m = re.fullmatch(r"(%s_%s(?:_(\d+))?)\.json" % (kind, driver), os.path.basename(path))
        if m:
            found.append((int(m.group(2) or 1), m.group(1)))
    return [name for _, name in sorted(found)]


def worst_ratio(table, names):
    """The largest "ratio" counter among the named benchmarks, or None if none has one."""
    ratios = [q for q in (counter(table, name, "ratio") for name in names) if q is not None]
    return max(ratios) if ratios else None


def inproc_rate(table, t):
    """Real over bare frame rate of the in-process WholeFrame pair at scene time t, or None."""
    q = counter(table, "WholeFrame/%d" % t, "ratio")
    return 1.0 / q if q else None


def worst_inproc_rate(table):
    """(scene time, rate) of the lowest in-process frame-rate ratio, or None if none is known."""
    rates = [(t, inproc_rate(table, t)) for t in SCENE_TIMES]
    rates = [(t, q) for t, q in rates if q is not None]
    return min(rates, key=lambda r: r[1]) if rates else None


def best_window(results, kind, driver, target):
    """The window of the fastest of the repeated runs of one kind (real, bare or input). Other
    work on the machine only slows a run down, so the best run is the one least disturbed."""
    best = None
    for name in run_names(results, kind, driver):
        w = window_at(load(os.path.join(results, name + ".json")), target)
        if w is not None and (best is None or w["fps"] > best["fps"]):
            best = w
    return best


def peak_gib(results, driver):
    """Peak resident memory of the real run and of its bare replay, in GiB (None if unknown)."""
    real = bare = None
    path = os.path.join(results, "real_%s" % driver, "peak_rss_kb")
    if os.path.exists(path):
        text = open(path).read().strip()
        real = int(text) / 1048576.0 if text.isdigit() else None
    path = os.path.join(results, "bare_%s" % driver, "stdout.txt")
    if os.path.exists(path):
        m = re.search(r"peak_rss_kb (\d+)", open(path).read())
        bare = int(m.group(1)) / 1048576.0 if m else None
    return real, bare


def frame_cpu(table, key):
    """The largest value of one counter over the FrameCpu benchmarks of every scene time."""
    values = [counter(table, "FrameCpu/%d" % t, key) for t in SCENE_TIMES]
    values = [v for v in values if v is not None]
    return max(values) if values else None


def past_prefault_end(machine, driver, t):
    """True for scene times the faulted-in runs stop short of by design."""
    return driver == "prefaulted" and t > machine.get("prefault_scene_end", 0)


def cache_probes(results):
    """The cache probes taken before the CPU runs, in the order they ran: (round, pool size,
    nanoseconds per hop of each CPU, block size in MiB), from files cache_N_R.json."""
    probes = []
    for path in glob.glob(os.path.join(results, "cache_*_*.json")):
        m = re.fullmatch(r"cache_(\d+)_(\d+)\.json", os.path.basename(path))
        if not m:
            continue
        entries = [e for name, e in medians(load(path)).items()
                   if name.startswith("CacheProbe/") and "ns_per_hop" in e]
        if entries:
            probes.append((int(m.group(2)), int(m.group(1)), [e["ns_per_hop"] for e in entries],
                           entries[0].get("block_mib", 0)))
    return sorted(probes, key=lambda p: (p[0], p[1]))


def verdict(ok):
    if ok is None:
        return "not measured"
    return "met" if ok else "**missed**"


def main(argv):
    results, md_out, plot_out = argv[1], argv[2], argv[3]
    machine = load(os.path.join(results, "machine.json")) or {}
    # cpu_N_R.json: round R of the pool size N. Per benchmark the faster round counts.
    cpu = {}
    cpu_rounds = {}  # (pool size, round) -> that round's own table
    for path in glob.glob(os.path.join(results, "cpu_*.json")):
        m = re.fullmatch(r"cpu_(\d+)(?:_(\d+))?\.json", os.path.basename(path))
        if not m:
            continue
        n = int(m.group(1))
        table = cpu.setdefault(n, {})
        one_round = medians(load(path))
        cpu_rounds[(n, int(m.group(2) or 1))] = one_round
        for name, entry in one_round.items():
            if name not in table or entry["us"] < table[name]["us"]:
                table[name] = entry
    threads = sorted(cpu)
    unplaced = {}
    for path in glob.glob(os.path.join(results, "unplaced_*.json")):
        unplaced[int(os.path.basename(path)[9:-5])] = medians(load(path))
    gl = {d: medians(load(os.path.join(results, "gl_%s.json" % d))) for d, _ in DRIVERS}
    inproc = {d: medians(load(os.path.join(results, "wholeframe_%s.json" % d)))
              for d, _ in DRIVERS}
    startup = {d: medians(load(os.path.join(results, "startup_%s.json" % d))) for d, _ in DRIVERS}
    cores = machine.get("cores", 0)

    lines = []
    add = lines.append
    add("# Benchmarks")
    add("")
    add("Measured by `scripts/bench.sh` (%s, commit `%s`). Every figure is the median of the "
        "repetitions of one run; every ratio is taken against a floor measured in the same run, "
        "in the same loop where the two can alternate (then it is the median of the "
        "repetitions' ratios). "
        "`LP_NUM_THREADS=%s` pins llvmpipe's raster threads." %
        (machine.get("date", "?"), machine.get("commit", "?"), machine.get("lp_threads", "?")))
    add("")
    add("## Machine")
    add("")
    add("| | |")
    add("|---|---|")
    for key, label in [("cpu", "CPU"), ("cores", "cores"), ("memory", "memory"),
                       ("mesa", "OpenGL driver"), ("kernel", "kernel"), ("compiler", "compiler"),
                       ("benchmark", "benchmark library"), ("load", "load average")]:
        add("| %s | %s |" % (label, machine.get(key, "?")))
    add("")

    # ---- targets -------------------------------------------------------------------------------
    one = cpu.get(1, {})
    draw1 = counter(one, "DrawPhase/15", "program_us")
    floor1 = counter(one, "DrawPhase/15", "floor_us")
    targets = []
    r = counter(one, "DrawPhase/15", "ratio")
    targets.append(("Draw phase, 1 thread, 15 s, against its floor", "≤ 1.25 ×",
                    "%s ×" % fmt(r, 2), None if r is None else r <= 1.25))
    for n, need in [(4, 3.5), (8, 6.0)]:
        s = ratio(draw1, counter(cpu.get(n, {}), "DrawPhase/15", "program_us"))
        ok = None if s is None else s >= need
        note = ""
        if cores < 8 and n == 8:
            ok, note = None, " (fewer than 8 cores: not applicable)"
        targets.append(("Draw phase speed-up, %d threads against 1, 15 s" % n, "≥ %.1f ×" % need,
                        "%s ×%s" % (fmt(s, 2), note), ok))
    tick = counter(one, "TickPhase", "program_us")
    ents = counter(one, "TickPhase", "entities")
    per = tick * 1000.0 / ents if tick and ents else None
    targets.append(("Tick phase per entity, 1 thread", "< 5 ns", "%s ns" % fmt(per, 2),
                    None if per is None else per < 5.0))
    empty8 = counter(cpu.get(8, {}), "EmptyPhase", "program_us")
    targets.append(("Empty phase, 8 threads", "< 10 µs", "%s µs" % fmt(empty8, 1),
                    None if empty8 is None else empty8 < 10.0))
    for d, _ in DRIVERS:
        worst = worst_ratio(gl[d], [pattern % t for t in SCENE_TIMES
                                    for pattern in ("Submit/%d", "SubmitAfterDraw/%d")])
        targets.append(("Submission against its floor, worst scene time, %s" % d, "≤ 1.10 ×",
                        "%s ×" % fmt(worst, 3), None if worst is None else worst <= 1.10))
    g = counter(gl["llvmpipe"], "Generate", "ratio")
    targets.append(("World generation and upload against its floor", "≤ 1.3 ×",
                    "%s ×" % fmt(g, 2), None if g is None else g <= 1.3))
    first = counter(startup["llvmpipe"], "Startup", "to_frame_loop_s")
    targets.append(("Start-up to the first frame (the frame loop, llvmpipe)", "< 0.5 s",
                    "%s s" % fmt(first, 3),
                    None if first is None else first < 0.5))
    for d, label in FRAME_DRIVERS:
        worst = None
        unmeasured = []
        for t in SCENE_TIMES:
            w = best_window(results, "real", d, t)
            b = best_window(results, "bare", d, t)
            q = ratio(w["fps"] if w else None, b["fps"] if b else None)
            if q is not None:
                worst = q if worst is None else min(worst, q)
            elif not past_prefault_end(machine, d, t):
                # A scene time the runs did not reach is said, not silently left out of the worst.
                unmeasured.append("%d s" % t)
        measured = "%s ×" % fmt(worst, 2)
        if unmeasured:
            measured += " (not reached: %s)" % ", ".join(unmeasured)
        targets.append(("Whole frames against the bare program, worst scene time, %s" % d,
                        "≥ 0.9 ×", measured, None if worst is None else worst >= 0.9))
    for d, _ in DRIVERS:
        worst = (worst_inproc_rate(inproc[d]) or (None, None))[1]
        targets.append(("Whole frames against the bare program in one process, alternating, "
                        "worst scene time, %s" % d, "≥ 0.9 ×", "%s ×" % fmt(worst, 2),
                        None if worst is None else worst >= 0.9))
    bare15 = best_window(results, "bare", "noop", 15)
    alloc = [frame_cpu(cpu[n], "allocs_per_iter") for n in threads]
    alloc_ok = all(a == 0 for a in alloc if a is not None) if alloc else None
    targets.append(("Heap allocations per frame once the lists have grown (every pool size)", "0",
                    ", ".join(fmt(a, 0) for a in alloc), alloc_ok))

    add("## Targets")
    add("")
    target_lines = ["| what | target | measured | |", "|---|---|---|---|"]
    for what, target, measured, ok in targets:
        target_lines.append("| %s | %s | %s | %s |" % (what, target, measured, verdict(ok)))
    lines.extend(target_lines)
    add("")
    if len(argv) > 4:
        update_readme(argv[4], machine, target_lines)

    # ---- what the figures say about the misses -------------------------------------------------
    notes = []
    for n in (4, 8):
        if n not in cpu or draw1 is None:
            continue
        tn = counter(cpu[n], "DrawPhase/15", "program_us")
        empty = counter(cpu[n], "EmptyPhase", "program_us")
        if tn is None or empty is None:
            continue
        notes.append("Draw phase on %d threads at 15 s: %s µs against %s µs for a perfect split "
                     "of the 1-thread run; an empty phase alone (its two barrier waits) costs "
                     "%s µs on %d threads." % (n, fmt(tn), fmt(draw1 / n), fmt(empty, 1), n))
    for n in (4, 8):
        p1 = counter(unplaced.get(1, {}), "DrawPhase/15", "program_us")
        pn = counter(unplaced.get(n, {}), "DrawPhase/15", "program_us")
        if p1 and pn:
            notes.append("With the pool's threads free to run on any CPU instead of a group of "
                         "their own, the draw phase at 15 s is only %s × faster on %d threads "
                         "than on 1." % (fmt(p1 / pn, 2), n))
    for n in threads:
        e = counter(cpu[n], "EmptyPhase", "program_us")
        f = counter(cpu[n], "EmptyPhase", "floor_us")
        if n == 8 and e is not None and f is not None:
            notes.append("Empty phase on 8 threads: %s µs, its bare-barrier floor %s µs "
                         "(%s ×), a spinning barrier %s µs: the time is the kernel putting the "
                         "waiting threads to sleep and waking them, not the pool's code." % (
                             fmt(e, 1), fmt(f, 1), fmt(ratio(e, f), 2),
                             fmt(us(cpu[n], "SpinBarrierReference"), 2)))
    frame4 = us(cpu.get(4, {}), "FrameCpu/15")
    if frame4 is not None:
        notes.append("The program's own work per frame outside OpenGL and the window library "
                     "(tick and draw phases, merge, camera, overlay text) on the default 4 "
                     "threads: %s µs at scene time 15 s, %s µs when the frame finds the "
                     "caches cold. With the no-op driver a bare frame at "
                     "15 s takes %s ms on this machine, most of it the driver's page faults "
                     "(see the whole frames); with llvmpipe that work is hidden behind "
                     "rasterisation." % (
                         fmt(frame4), fmt(us(cpu.get(4, {}), "FrameCpuCold/15")),
                         fmt(1000.0 / bare15["fps"] if bare15 and bare15.get("fps")
                                          else None, 2)))
    for n in (4, 8):
        name = DRAW_SLICES
        ph = counter(cpu.get(n, {}), name, "phase_us")
        if ph is None:
            continue
        notes.append("Inside the draw phase on %d threads at 15 s (bare threads running the "
                     "pool's slices, placed like the pool): %s µs from opening to closing, of "
                     "which %s µs until the last thread has woken and started, a slowest slice "
                     "of %s µs (each slice alone: %s µs at most, %s µs on average, %s µs at "
                     "least) and %s µs "
                     "from the last slice's end to the main thread past the closing wait. A "
                     "perfect split of the 1-thread phase is %s µs." % (
                         n, fmt(ph), fmt(counter(cpu[n], name, "last_start_us"), 1),
                         fmt(counter(cpu[n], name, "slice_max_us")),
                         fmt(counter(cpu[n], name, "alone_max_us")),
                         fmt(counter(cpu[n], name, "alone_mean_us")),
                         fmt(counter(cpu[n], name, "alone_min_us")),
                         fmt(counter(cpu[n], name, "close_wake_us"), 1),
                         fmt(draw1 / n if draw1 else None)))
    for d, label in DRIVERS:
        worst = worst_ratio(gl[d], ["SubmitAfterDraw/%d" % t for t in SCENE_TIMES])
        if worst is not None:
            cost = ("nothing measurable" if worst <= 1.02 else
                    "%s %% of the submission" % fmt((worst - 1.0) * 100.0, 0))
            notes.append("Submission right after the draw phase, %s: %s × its floor at worst: "
                         "reading the lists from the cores that wrote them costs the main "
                         "thread %s." % (label, fmt(worst, 3), cost))
    for d, label in DRIVERS:
        found = worst_inproc_rate(inproc[d])
        if found:
            worst_t, worst = found
            notes.append("Whole frames in one process, %s, the program's frames alternating "
                         "with the bare program's: the real frame rate is %s × the bare one at "
                         "worst (scene time %d s; %s at 0 / 5 / 15 / 60 s)." % (
                             label, fmt(worst, 2), worst_t,
                             " / ".join(fmt(inproc_rate(inproc[d], t), 2)
                                        for t in SCENE_TIMES)))
    if notes:
        add("What the figures show:")
        add("")
        for note in notes:
            add("- " + note)
        add("")

    # ---- draw phase ----------------------------------------------------------------------------
    add("## Draw phase (culling and queuing, all slices), per frame")
    add("")
    add("Floor: one thread running only the sphere test, the rotation matrix, its product with "
        "the view and the conversion to floats, over a flat array of the clusters, timed "
        "alternately with the draw phase in the same loop (the floor column is the 1-thread "
        "run's). Speed-up is against the 1-thread run.")
    add("")
    add("| scene time | visible | floor | " + " | ".join("%d thr" % n for n in threads) +
        " | 1 thr / floor | " + " | ".join("speed-up %d" % n for n in threads if n > 1) + " |")
    add("|---" * (3 + len(threads) + 1 + len([n for n in threads if n > 1])) + "|")
    for t in SCENE_TIMES:
        name = "DrawPhase/%d" % t
        base = counter(one, name, "program_us")
        row = ["%d s" % t, fmt(counter(one, name, "visible")),
               fmt(counter(one, name, "floor_us")) + " µs"]
        row += [fmt(counter(cpu[n], name, "program_us")) + " µs" for n in threads]
        row.append(fmt(counter(one, name, "ratio"), 2) + " ×")
        row += [fmt(ratio(base, counter(cpu[n], name, "program_us")), 2) + " ×"
                for n in threads if n > 1]
        add("| " + " | ".join(row) + " |")
    if unplaced:
        pin1 = counter(unplaced.get(1, {}), "DrawPhase/15", "program_us")
        row = ["15 s, threads unplaced (reference)", "", ""]
        row += [fmt(counter(unplaced.get(n, {}), "DrawPhase/15", "program_us")) + " µs"
                for n in threads]
        row.append("")
        row += [fmt(ratio(pin1, counter(unplaced.get(n, {}), "DrawPhase/15", "program_us")), 2) +
                " ×" for n in threads if n > 1]
        add("| " + " | ".join(row) + " |")
    add("")
    if unplaced:
        add("The program gives each thread of the pool a group of CPUs of its own (disjoint "
            "groups covering every CPU). The reference row runs the same pool with every thread "
            "free to run on any CPU: this machine's scheduler then often wakes two or more of "
            "the pool's workers onto the same core while another idles, where they run one "
            "after the other while the phase waits for the last.")
        add("")

    slices = [n for n in threads if n > 1 and counter(cpu[n], DRAW_SLICES, "phase_us")]
    if slices:
        add("### Inside the draw phase at 15 s")
        add("")
        add("The pool's slices (doDraw) run on bare threads placed like the pool's, between "
            "two waits on a barrier of their own, each thread stamping the start and end of its "
            "slice; every iteration runs all slices together, then each slice alone while the "
            "other threads sleep. Medians over the iterations, µs.")
        add("")
        add("| threads | phase | first start | last start | slice, mean | slowest slice "
            "| alone, fastest | alone, mean | alone, slowest | closing wake |")
        add("|---|---|---|---|---|---|---|---|---|---|")
        for n in slices:
            c = lambda key, digits=0: fmt(counter(cpu[n], DRAW_SLICES, key), digits)
            add("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                n, c("phase_us"), c("first_start_us", 1), c("last_start_us", 1),
                c("slice_mean_us"), c("slice_max_us"), c("alone_min_us"), c("alone_mean_us"),
                c("alone_max_us"), c("close_wake_us", 1)))
        add("")
        add("The start of a slice waits for the main thread's wake-up call at the opening "
            "wait, the end of the phase for the main thread to be woken at the closing one; "
            "a slice that takes longer together than alone is slowed by the work on the "
            "other cores. The slices hold the same number of entries and about as many "
            "visible clusters, so slices that differ alone ran on CPUs that differ.")
        add("")

    probes = cache_probes(results)
    if probes:
        add("### The last-level cache during the CPU runs")
        add("")
        add("Right before each run of the CPU phases, each CPU in turn follows a chain of loads "
            "through a block of %s MiB (about the size of the world's records, which every "
            "phase streams through) in a random order, one cache line per hop, so that no "
            "prefetcher helps: a few tens of nanoseconds a hop is the last-level cache, a "
            "hundred and more is main memory. On a virtual machine that cache is shared with "
            "the host's other work. Nanoseconds per hop over the CPUs, and the draw phase at "
            "15 s measured in the run that followed (median of its repetitions)." %
            fmt(probes[0][3], 0))
        add("")
        add("| round | threads | fastest CPU | median CPU | slowest CPU "
            "| CPUs over 2 × the fastest | draw phase, 15 s |")
        add("|---|---|---|---|---|---|---|")
        for round_, n, ns, _ in probes:
            ns = sorted(ns)
            draw = counter(cpu_rounds.get((n, round_), {}), "DrawPhase/15", "program_us")
            add("| %d | %d | %s | %s | %s | %d of %d | %s |" % (
                round_, n, fmt(ns[0], 1), fmt(ns[len(ns) // 2], 1), fmt(ns[-1], 1),
                sum(1 for v in ns if v > 2.0 * ns[0]), len(ns), fmt_unit(draw, 0, "µs")))
        add("")

    # ---- tick and empty phase ------------------------------------------------------------------
    add("## Tick phase and empty phase, per frame")
    add("")
    add("Tick floor: one thread updating a flat array of the clusters' spin angles and positions "
        "with the same arithmetic. Empty phase: the two barrier waits of a phase and nothing "
        "else; its floor is the same two waits between as many bare threads on a barrier of "
        "their own. Each is timed alternately with its floor. A barrier that spins instead of "
        "sleeping is shown for reference; its spinning threads need a core each, so it falls "
        "apart once other work takes cores.")
    add("")
    add("| threads | tick phase | per entity | tick floor (1 thr) | empty phase | barrier floor "
        "| spinning barrier |")
    add("|---|---|---|---|---|---|---|")
    for n in threads:
        t = counter(cpu[n], "TickPhase", "program_us")
        e = counter(cpu[n], "TickPhase", "entities")
        add("| %d | %s µs | %s ns | %s µs | %s µs | %s µs | %s µs |" % (
            n, fmt(t), fmt(t * 1000.0 / e if t and e else None, 2),
            fmt(counter(cpu[n], "TickPhase", "floor_us")),
            fmt(counter(cpu[n], "EmptyPhase", "program_us"), 1),
            fmt(counter(cpu[n], "EmptyPhase", "floor_us"), 1),
            fmt(us(cpu[n], "SpinBarrierReference"), 2)))
    add("")

    # ---- allocations ---------------------------------------------------------------------------
    add("## Heap allocations on the per-frame path")
    add("")
    add("malloc, calloc, realloc and the aligned allocations are interposed in the benchmark "
        "binary and counted over the timed frames, after three warm-up frames. The first draw "
        "phase of each process, while the lists still grow, shows that the counter sees the "
        "lists' reallocations.")
    add("")
    add("| threads | first draw phase | draw phase | tick phase | whole CPU frame |")
    add("|---|---|---|---|---|")
    for n in threads:
        first_phase = next((counter(cpu[n], "DrawPhase/%d" % t, "first_phase_allocs")
                            for t in SCENE_TIMES if counter(cpu[n], "DrawPhase/%d" % t,
                                                            "first_phase_allocs") is not None),
                           None)
        draws = max((counter(cpu[n], "DrawPhase/%d" % t, "allocs_per_iter") or 0.0)
                    for t in SCENE_TIMES)
        add("| %d | %s | %s | %s | %s |" % (
            n, fmt(first_phase), fmt(draws, 2), fmt(counter(cpu[n], "TickPhase",
                                                             "allocs_per_iter"), 2),
            fmt(frame_cpu(cpu[n], "allocs_per_iter"), 2)))
    add("")

    # ---- submission ----------------------------------------------------------------------------
    add("## Submission of a frame's lists (graphicsDrawAll), 1 × 1 viewport")
    add("")
    add("Floor: the same glUniform1i, glUniformMatrix4fv and glDrawArrays sequence read from one "
        "precomputed array, timed alternately with graphicsDrawAll. Both end with glFinish. "
        "Allocations are the driver's own (the floor's are the same). \"After the draw phase\": "
        "the same pair as the frame loop meets it, each run right after a draw phase of the "
        "pool, so that the lists come fresh from the cores of the threads that wrote them; only "
        "the submission is timed.")
    add("")
    add("| driver | scene time | draws | submission | floor | ratio | after the draw phase: "
        "submission | floor | ratio | driver allocations per frame |")
    add("|---|---|---|---|---|---|---|---|---|---|")

    def ms(micros):
        return fmt_unit(micros / 1000.0 if micros else None, 2, "ms")

    for d, label in DRIVERS:
        for t in SCENE_TIMES:
            plain, fresh = "Submit/%d" % t, "SubmitAfterDraw/%d" % t
            add("| %s | %d s | %s | %s | %s | %s × | %s | %s | %s × | %s |" % (
                label, t, fmt(counter(gl[d], plain, "draws")),
                ms(counter(gl[d], plain, "program_us")), ms(counter(gl[d], plain, "floor_us")),
                fmt(counter(gl[d], plain, "ratio"), 3),
                ms(counter(gl[d], fresh, "program_us")), ms(counter(gl[d], fresh, "floor_us")),
                fmt(counter(gl[d], fresh, "ratio"), 3),
                fmt(counter(gl[d], plain, "allocs_per_iter"))))
    add("")

    # ---- generation and start-up ---------------------------------------------------------------
    add("## World generation and start-up")
    add("")
    add("Generation: entitiesInit from the state start-up leaves (the vertex buffer holding the "
        "glyphs only, so the upload gets fresh storage). Floor: the same random draws, the same "
        "vertex bytes and per-cluster values written to flat arrays, one upload into a new "
        "buffer; timed alternately. Start-up: the program's own start-up in a fresh process, "
        "from the fork to the frame loop's first event wait, in which the first frame is drawn "
        "(the window's first refresh), and, with the no-op driver, to that frame presented. With "
        "llvmpipe that first frame, at scene time 0 in the full 800 × 600 window, takes seconds "
        "of rasterisation: the camera sits inside every cluster.")
    add("")
    add("| what | driver | measured | floor | ratio |")
    add("|---|---|---|---|---|")
    for d, label in DRIVERS:
        gen = counter(gl[d], "Generate", "program_us")
        gf = counter(gl[d], "Generate", "floor_us")
        add("| world generation and upload | %s | %s ms | %s ms | %s × |" % (
            label, fmt(gen / 1000.0 if gen else None), fmt(gf / 1000.0 if gf else None),
            fmt(counter(gl[d], "Generate", "ratio"), 2)))
    add("| start-up to the frame loop | llvmpipe | %s s | | |" %
        fmt(counter(startup["llvmpipe"], "Startup", "to_frame_loop_s"), 3))
    add("| start-up to the frame loop | no-op driver | %s s | | |" %
        fmt(counter(startup["noop"], "Startup", "to_frame_loop_s"), 3))
    add("| start-up to the first frame presented | no-op driver | %s s | | |" %
        fmt(counter(startup["noop"], "Startup", "to_first_swap_s"), 3))
    add("")

    # ---- whole frames --------------------------------------------------------------------------
    add("## Whole frames at equal scene times")
    add("")
    add("The real program runs from start-up in a window shrunk to 200 × 150 right after it "
        "appears (before the first frame), with `fps_limit 1000` and `vsync 0`, until its scene "
        "time passes 61 s. The driver reports every frame's time (GALLIUM_HUD=fps,frametime); "
        "since each frame advances the scene by its own time capped at 0.1 s, the scene time "
        "of each frame follows from the frames before it. The frame rate at a scene time is "
        "frames / seconds over the frames within ±0.5 s of it (0 to 0.25 s for the start; the "
        "first frame, whose driver time holds the start-up, is left out); the driver's own fps "
        "samples of that stretch are shown beside it. `bare_frames` then replays the real run "
        "frame by frame in a window of the same size: frame k issues the draws of the real "
        "run's frame k (the stream of its scene time, on a grid of 0.05 s for the first second "
        "and 0.25 s after it), with the same world generator, the same GL state, the same "
        "culling and matrices computed before the first frame, then only clear, draws and "
        "swap. Both runs thus reach each scene time after the same draws, and the frame rates "
        "are taken over the same frames. Each pair runs twice; for every scene time the table "
        "shows each side's faster run.")
    add("")
    add("| driver | target | scene time | frames | real fps | driver fps samples | bare fps "
        "| real / bare | bare with input calls | real / bare with input | own work per frame "
        "| bare / (bare + own work) | own work, caches cold | bare / (bare + cold own work) |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for d, label in FRAME_DRIVERS:
        for t in SCENE_TIMES:
            w = best_window(results, "real", d, t)
            b = best_window(results, "bare", d, t)
            inp = best_window(results, "input", d, t)
            if past_prefault_end(machine, d, t):
                continue
            real_fps = w["fps"] if w else None
            own = us(cpu.get(4, {}), "FrameCpu/%d" % t)
            bare_ms = 1000.0 / b["fps"] if b and b.get("fps") else None
            cold = us(cpu.get(4, {}), "FrameCpuCold/%d" % t)

            def ceiling_with(work):
                if bare_ms is None or work is None:
                    return None
                return bare_ms / (bare_ms + work / 1000.0)

            add("| %s | %d s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                label, t, fmt_unit(w["scene_time"] if w else None, 2, "s"),
                fmt(w["frames"] if w else None),
                fmt(real_fps, 2), fmt(w.get("hud_fps") if w else None, 2),
                fmt(b["fps"] if b else None, 2),
                fmt_unit(ratio(real_fps, b["fps"] if b else None), 2, "×"),
                fmt(inp["fps"] if inp else None, 2),
                fmt_unit(ratio(real_fps, inp["fps"] if inp else None), 2, "×"),
                fmt_unit(own, 0, "µs"), fmt_unit(ceiling_with(own), 2, "×"),
                fmt_unit(cold, 0, "µs"), fmt_unit(ceiling_with(cold), 2, "×")))
    add("")
    add("\"No-op driver, heap faulted in beforehand\": the same pair of runs under the no-op "
        "driver with a library preloaded into both that, before main, grows the heap by "
        "%s GiB, touches every page and leaves the memory with the allocator (one arena, no "
        "trimming). The driver's leaked buffers are then carved from memory already in place, "
        "so the frames pay no page faults for them; these runs end at scene time %s s, before "
        "the leak outgrows that memory." % (fmt(machine.get("prefault_mb", 0) / 1024.0),
                                            fmt(machine.get("prefault_scene_end"), 1)))
    add("")
    add("\"Own work per frame\" is the FrameCpu benchmark on the default 4 threads at that "
        "scene time: everything the program does in a frame outside OpenGL and the window "
        "library, frame after frame with nothing in between, so the world's data stays in the "
        "caches. \"Own work, caches cold\" is the same frame when, before it, the main thread "
        "has written over 64 MiB (FrameCpuCold): in the real program the driver's work between "
        "two frames pushes the world's data out of the shared cache, and the frame then "
        "fetches entities, models and lists from memory. Each ratio beside them is the real / "
        "bare ratio that work alone would give if it simply added to the bare frame.")
    add("")
    add("\"Bare with input calls\" is the same replay plus the window-library calls that the "
        "program's frame loop makes every frame outside look mode (the tick's cursor mode "
        "query, and the event wait, here with a zero time-out, in place of a poll). The tick "
        "reads the cursor position only in look mode, where the window library answers from "
        "its own record; outside it the query would be a round trip to the X server every "
        "frame.")
    add("")
    real_peak, bare_peak = peak_gib(results, "noop")
    add("Memory under the no-op driver: it never releases the buffers that carry a draw's "
        "uniforms (its constant-buffer binding drops the reference it is handed), a few hundred "
        "bytes per draw call, so a run's memory grows with every frame: the real run peaked at "
        "%s GiB resident, its bare replay at %s GiB. Every fresh page costs a fault; once the "
        "machine's memory runs short the kernel reclaims on every fault, and late frames of "
        "both runs slow down alike. That is why the bare program replays the whole run instead "
        "of one scene time in a fresh process: at 60 s a fresh process would be spared what the "
        "real one pays for the minute before it. On a virtual machine whose balloon driver "
        "hands freed memory back to the host, the first touch of a page can cost a fault in the "
        "host as well, more or less depending on what ran just before, so the no-op figures "
        "vary from run to run more than the others: a page faults in about twice as fast in "
        "the first seconds after another process freed it as once the host has taken it back, "
        "so every no-op run starts after the same 40 s wait. llvmpipe releases these buffers "
        "(the real run peaked at %s GiB)." % (fmt(real_peak, 1), fmt(bare_peak, 1),
                                 fmt(peak_gib(results, "llvmpipe")[0], 2)))
    add("")
    # Each pair runs more than once (real_DRIVER, real_DRIVER_2, ...); the table takes every
    # scene time from the runs that reached it.
    for d, label in FRAME_DRIVERS:
        runs = run_names(results, "real", d)
        for k, name in enumerate(runs, 1):
            which = "The real run" if len(runs) == 1 else "Real run %d of %d" % (k, len(runs))
            if os.path.exists(os.path.join(results, name, "stopped_for_memory")):
                end = (load(os.path.join(results, name + ".json")) or {}).get("scene_end")
                add("%s under the %s was ended at scene time %s s, with 2 GiB of the machine's "
                    "memory left; its later scene times are not measured." % (
                        which, label, fmt(end, 1)))
                add("")
            out = os.path.join(results, name.replace("real_", "bare_", 1), "stdout.txt")
            if os.path.exists(out) and "stopped_for_memory" in open(out).read():
                add("The bare replay of %s under the %s ended early, with 2 GiB of the machine's "
                    "memory left; the scene times it did not reach are not measured." % (
                        which[0].lower() + which[1:], label))
                add("")

    if any(inproc.values()):
        block = next((counter(inproc[d], "WholeFrame/%d" % t, "block") for d, _ in DRIVERS
                      for t in SCENE_TIMES if counter(inproc[d], "WholeFrame/%d" % t, "block")),
                     None)
        add("### Whole frames in one process")
        add("")
        add("The WholeFrame benchmark runs both sides in one process, in a shown window of "
            "200 × 150 on the default 4 threads: the program's frame is the frame loop's own "
            "body when it runs behind its deadline (updateFps, tick, draw with its buffer swap "
            "and error check, an event wait with a zero time-out), the bare frame is "
            "`bare_frames`' (clear, the same draws read from one array, swap, event poll). They "
            "alternate in blocks of %s frames, the first frame of each block left out, so both "
            "meet the machine's load at the same moments; the program's ticks are 0.1 ms long, "
            "so the scene stays at its time. Medians over the repetitions. This is the same "
            "comparison as above without the drift of the machine between runs minutes apart; "
            "the driver's memory grows little over these few frames, so the no-op figures "
            "leave out the page faults of a long run." % fmt(block))
        add("")
        add("| driver | scene time | draws | real frame | bare frame | real fps / bare fps |")
        add("|---|---|---|---|---|---|")
        for d, label in DRIVERS:
            for t in SCENE_TIMES:
                name = "WholeFrame/%d" % t
                if name not in inproc[d]:
                    continue
                add("| %s | %d s | %s | %s | %s | %s |" % (
                    label, t, fmt(counter(inproc[d], name, "draws")),
                    ms(counter(inproc[d], name, "program_us")),
                    ms(counter(inproc[d], name, "floor_us")),
                    fmt_unit(inproc_rate(inproc[d], t), 2, "×")))
        add("")

    with open(md_out, "w") as f:
        f.write("\n".join(lines))
        f.write("\n")

    with open(plot_out, "w") as f:
        f.write("# threads " + " ".join("draw_%ds" % t for t in SCENE_TIMES) +
                " tick ideal draw_15s_unplaced\n")
        pin1 = counter(unplaced.get(1, {}), "DrawPhase/15", "program_us")
        for n in threads:
            values = [ratio(counter(one, "DrawPhase/%d" % t, "program_us"),
                            counter(cpu[n], "DrawPhase/%d" % t, "program_us"))
                      for t in SCENE_TIMES]
            values.append(ratio(counter(one, "TickPhase", "program_us"),
                                counter(cpu[n], "TickPhase", "program_us")))
            pin = ratio(pin1, counter(unplaced.get(n, {}), "DrawPhase/15", "program_us"))
            f.write("%d %s %d %s\n" % (n, " ".join(fmt(v, 3).replace(",", "") for v in values), n,
                                        fmt(pin, 3).replace(",", "") if pin else "NaN"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
