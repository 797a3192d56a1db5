#!/usr/bin/env python3
# Writes docs/benchmarks.md and docs/thread-scaling.png from one run of scripts/bench.sh.
#
#   report.py RESULTS_DIR DOCS_DIR SECONDS
#   report.py --barrier BARRIER_RESULTS_DIR DOCS_DIR
#
# RESULTS_DIR holds Google Benchmark's JSON output (PROCESS.json, with repetition aggregates),
# each process's peak resident memory in kB (PROCESS.rss) and machine.txt; SECONDS is the run's
# wall time. Figures are Google Benchmark's medians over the repetitions; allocations take the
# mean, which is 0 only if every repetition counted none. Only the part of benchmarks.md between
# the two marker lines is replaced. With --barrier, the barriers' part: KIND_ROUND.json of the
# empty phase at 4 threads, KIND posix or portable, goes between the barriers' marker lines.
import datetime
import glob
import json
import math
import os
import subprocess
import sys

BEGIN, END = "<!-- figures: written by scripts/bench.sh -->", "<!-- end of figures -->"
BARRIER_BEGIN = "<!-- barrier figures: written by scripts/bench.sh -->"
BARRIER_END = "<!-- end of barrier figures -->"
TIMES = [0, 5, 15, 60]
TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def num(value, digits=0, unit=""):
    return "{:,.{d}f}{u}".format(value, d=digits, u=unit)


def replace_between(path, begin, end, lines):
    """Puts lines, from the begin marker to the end marker, in place of that part of path."""
    text = open(path).read() if os.path.exists(path) else "# Benchmarks\n"
    if begin not in text or end not in text:
        text = text.rstrip("\n") + "\n\n%s\n%s\n" % (begin, end)
    with open(path, "w") as f:
        f.write(text[:text.find(begin)] + "\n".join(lines) + text[text.find(end) + len(end):])


def barrier_report(results, docs):
    """The empty phase at 4 threads on the POSIX barrier and on the pool's own, round by round. A
    kind without rounds, or a POSIX median of 0, shows as n/a and is named (status 1)."""
    kinds = ("posix", "portable")
    rounds = {k: [] for k in kinds}  # kind -> [(program median, floor median, load average)]
    problems = []
    for path in sorted(glob.glob(os.path.join(results, "*_*.json"))):
        kind = os.path.basename(path).split("_")[0]
        with open(path) as f:
            data = json.load(f)
        b = next((b for b in data["benchmarks"] if b.get("aggregate_name") == "median"), None)
        if kind not in rounds or b is None or "program_us" not in b or "floor_us" not in b:
            problems.append("missing: the empty phase's median in %s" % os.path.basename(path))
            continue
        rounds[kind].append((b["program_us"], b["floor_us"], data["context"]["load_avg"][0]))
    median = lambda values: sorted(values)[len(values) // 2] if values else math.nan
    figure = {k: median([r[0] for r in rounds[k]]) for k in kinds}
    for k in kinds:
        if not rounds[k]:
            problems.append("missing: every round of the %s barrier" % k)
    floor = median([r[1] for k in kinds for r in rounds[k]])
    if figure["posix"] == 0:
        problems.append("zero: the POSIX barrier's median")
    ratio = figure["portable"] / figure["posix"] if figure["posix"] else math.nan
    shown = lambda v, digits=1: "n/a" if math.isnan(v) else num(v, digits)
    loads = [r[2] for k in kinds for r in rounds[k]]
    out = [BARRIER_BEGIN, "", "The empty phase (the pool's two waits per phase and nothing else) on 4 "
           "threads, in builds with each barrier, their processes alternating round by round (%s on "
           "%d cores, load average %s):" % (datetime.date.today().isoformat(), os.cpu_count(),
                                            shown(loads[0] if loads else math.nan)), "",
           "| barrier | two waits, rounds | median | bare threads on a POSIX barrier, same processes |",
           "|---|---|---|---|"]
    names = {"posix": "POSIX (`pthread_barrier_t`), the Linux default",
             "portable": "the pool's own (`-DKORVANE_PORTABLE_BARRIER=ON`, macOS)"}
    for kind in kinds:
        out.append("| %s | %s µs | %s µs | %s µs |" % (
            names[kind], " / ".join(num(r[0], 1) for r in rounds[kind]) or "n/a", shown(figure[kind]),
            " / ".join(num(r[1], 1) for r in rounds[kind]) or "n/a"))
    out += ["", "The pool's own barrier takes %s × the POSIX barrier's time (the bare threads' median: "
            "%s µs)." % (shown(ratio, 2), shown(floor))]
    if problems:
        out += ["", "Figures missing or zero:"] + ["- " + p for p in problems]
    out += ["", BARRIER_END]
    replace_between(os.path.join(docs, "benchmarks.md"), BARRIER_BEGIN, BARRIER_END, out)
    if problems:
        sys.exit("report.py --barrier: the barriers' figures are written without these:\n  " +
                 "\n  ".join(problems))


def main(results, docs, seconds):
    runs, med = {}, {}  # process -> Google Benchmark's context; (process, name, aggregate) -> run
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        process = os.path.basename(path)[:-5]
        with open(path) as f:
            data = json.load(f)
        runs[process] = data["context"]
        for b in data["benchmarks"]:
            b["us"] = b["real_time"] * TO_US[b["time_unit"]]
            name = b["run_name"].split("/iterations:")[0].split("/real_time")[0].split("/manual")[0]
            med[(process, name, b.get("aggregate_name"))] = b
    # A figure that a run left out, or a divisor that came out 0 (a median on a loaded machine),
    # is named here and shown as n/a, so that the rest of the report is still written.
    problems = []

    def get(process, name, key="program_us", agg="median"):
        value = med.get((process, name, agg), {}).get(key)
        if value is None:
            problems.append("missing: %s %s %s (%s)" % (process, name, key, agg))
            return math.nan
        return value

    def div(top, bottom, what):
        if bottom == 0:
            problems.append("zero: %s" % what)
        return top / bottom if bottom else math.nan

    # The worst of several figures (pick: min or max) is not known when one of them is not.
    worst = lambda pick, values: math.nan if any(math.isnan(v) for v in values) else pick(values)
    pools = sorted(int(p[4:]) for p in runs if p.startswith("cpu_"))
    cpu = lambda n, name, key="program_us": get("cpu_%d" % n, name, key)
    n4, n8 = [min([p for p in pools if p >= n] or pools[-1:]) for n in (4, 8)]
    speedup = lambda n, key="program_us": div(cpu(1, "DrawPhase/15", key), cpu(n, "DrawPhase/15", key),
                                              "cpu_%d DrawPhase/15 %s (median)" % (n, key))
    fps = lambda d: worst(min, [div(1, get("frames_" + d, k[1], "ratio"), "frames_%s %s ratio (median)" % (
        d, k[1])) for k in med if k[0] == "frames_" + d] or [get("frames_" + d, "WholeFrame", "ratio")])
    rss = {os.path.basename(p)[:-4]: int(open(p).read().split()[-1])
           for p in glob.glob(os.path.join(results, "*.rss"))}
    top = max(rss, key=rss.get)
    start, end = (" ".join("%.1f" % v for v in runs[p]["load_avg"])
                  for p in sorted(runs, key=lambda p: runs[p]["date"])[::len(runs) - 1])
    out = [BEGIN, "", "%s It took %d min %02d s; its largest process (%s) peaked at %.2f GiB "
           "resident. Load average (1, 5, 15 min): %s at the start, %s at the end." % (
               open(os.path.join(results, "machine.txt")).read().strip(), seconds // 60,
               seconds % 60, top, rss[top] / 2**20, start, end), "",
           "| what | target | measured | |", "|---|---|---|---|"]
    allocs = worst(max, [get(p, n, "allocs_per_frame", "mean") for p, n, _ in med if "FrameCpu" in n])
    for what, target, value in [
            ("Draw phase, 1 thread, 15 s, against its floor", "≤ 1.25 ×",
             cpu(1, "DrawPhase/15", "ratio")),
            ("Draw phase speed-up, 4 threads against 1, 15 s", "≥ 3.5 ×", speedup(n4)),
            ("Draw phase speed-up, 8 threads against 1, 15 s", "≥ 6 ×", speedup(n8)),
            ("Tick phase per entity, 1 thread", "< 5 ns",
             div(cpu(1, "TickPhase") * 1e3, cpu(1, "TickPhase", "entities"),
                 "cpu_1 TickPhase entities (median)")),
            ("Empty phase, 8 threads", "< 10 µs", cpu(n8, "EmptyPhase")),
            ("Submission against its floor, worst scene time, no-op driver", "≤ 1.10 ×",
             worst(max, [get("gl_noop", "Submit/%d" % t, "ratio") for t in TIMES])),
            ("Submission against its floor, worst scene time, llvmpipe", "≤ 1.10 ×",
             worst(max, [get("gl_llvmpipe", "Submit/%d" % t, "ratio") for t in TIMES])),
            ("World generation and upload against its floor, worse driver", "≤ 1.3 ×",
             worst(max, [get("gl_" + d, "Generate", "ratio") for d in ("noop", "llvmpipe")])),
            ("Start-up to the first frame, llvmpipe", "< 0.5 s",
             get("gl_llvmpipe", "Startup", "us") / 1e6),
            ("Whole frames, frame rate against the bare stream, worst window, no-op driver",
             "≥ 0.9 ×", fps("noop")),
            ("Whole frames, frame rate against the bare stream, worst window, llvmpipe",
             "≥ 0.9 ×", fps("llvmpipe")),
            ("Heap allocations per frame once the lists have grown, most of any pool size",
             "0", allocs)]:
        parts = target.split()
        sign, bound, unit = parts if len(parts) == 3 else ("≤", target, "")
        met = {"≤": value <= float(bound), "≥": value >= float(bound), "<": value < float(bound)}
        shown = ("%.3f " if unit == "×" else "%.3g ") % value + unit
        out.append("| %s | %s | %s | %s |" % (what, target, "n/a" if math.isnan(value) else shown.strip(),
                                             "**not measured**" if math.isnan(value) else
                                             "met" if met[sign] else "**missed**"))

    notes, bare = [], (speedup(n4, "floor_us"), speedup(n8, "floor_us"))
    if cpu(n8, "EmptyPhase") >= 10:
        notes.append("- Empty phase on 8 threads: %s µs; the same two waits of bare threads on a "
                     "POSIX barrier of their own: %s µs. The time is the kernel putting the waiting "
                     "threads to sleep and waking them, with the barrier the design asks for." % (
                         num(cpu(n8, "EmptyPhase"), 1), num(cpu(n8, "EmptyPhase", "floor_us"), 1)))
    if speedup(n4) < 3.5 or speedup(n8) < 6:
        notes.append("- Draw phase speed-up at 15 s: the floor on as many bare threads, sharing no "
                     "code with the pool, reaches %s × on 4 threads and %s × on 8, and the two "
                     "barrier waits alone take %s and %s µs of each phase. %s" % (
                         num(bare[0], 2), num(bare[1], 2), num(cpu(n4, "EmptyPhase"), 1),
                         num(cpu(n8, "EmptyPhase"), 1), "The bare threads miss the targets too: "
                         "this shared virtual machine's cores and caches set the limit."
                         if bare[0] < 3.5 and bare[1] < 6 else "The pool scales less than them."))
    out += (["", "Targets missed here, with their measured reason:", ""] + notes) if notes else []
    out += (["", "Figures missing or zero in this run (the targets that need them are not measured):",
             ""] + ["- %s" % p for p in sorted(set(problems))]) if problems else []

    out += ["", "## Every benchmark", "", "Ratio: program over floor; for whole frames, the real "
            "frame over the bare one. cpu_N: the phases on N threads; the others in a window on 4 "
            "threads under the driver named.", "",
            "| process | benchmark | program | floor | ratio | other counters |", "|---|---|---|---|---|---|"]
    for (process, name, agg), b in sorted(med.items(), key=lambda e: (
            e[0][0][:3] != "cpu", len(e[0][0]), e[0][0], e[1]["family_index"])):
        if agg == "median":
            times = [b.get("program_us", b["us"]), b.get("floor_us")]
            counters = ", ".join("%s %s" % (k, num(v, 2 if v < 10 else 0)) for k, v in sorted(
                b.items()) if k in (
                "visible", "entities", "draws", "window_s", "allocs_per_frame", "first_phase_allocs"))
            out.append("| %s | %s | %s | %s | %s | %s |" % (process, name, *(
                "" if v is None else num(v / 1e3, 2, " ms") if v >= 1e4 else num(v, 1, " µs")
                for v in times), num(b["ratio"], 3) if "ratio" in b else "", counters))
    out += ["", "Peak resident memory per process: %s." % ", ".join(
        "%s %.2f GiB" % (k, v / 2**20) for k, v in sorted(rss.items())), "", END]

    replace_between(os.path.join(docs, "benchmarks.md"), BEGIN, END, out)

    data = os.path.join(results, "scaling.dat")
    with open(data, "w") as f:
        for n in pools:
            f.write("%d %s %s %s\n" % (n, " ".join(str(div(cpu(1, "DrawPhase/%d" % t), cpu(
                n, "DrawPhase/%d" % t), "cpu_%d DrawPhase/%d program_us (median)" % (n, t))) for t in TIMES),
                div(cpu(1, "TickPhase"), cpu(n, "TickPhase"), "cpu_%d TickPhase program_us (median)" % n),
                speedup(n, "floor_us")))
    lines = ["'%s' using 1:%d with linespoints title '%s'" % (data, k + 2, title) for k, title in
             enumerate(["draw phase, %d s" % t for t in TIMES] + ["tick phase", "draw floor, 15 s"])]
    subprocess.run(["gnuplot"], check=True, text=True, input=(
        "set terminal pngcairo size 800,560 font 'sans,11'\nset output '%s'\n"
        "set title 'Phase speed-up by pool size (%d cores)'\nset xlabel 'threads'\n"
        "set ylabel 'speed-up against 1 thread'\nset key top left\nset grid\n"
        "plot [0:*] [0:*] x with lines dashtype 2 lc rgb 'gray' title 'ideal', %s\n" % (
            os.path.join(docs, "thread-scaling.png"), os.cpu_count(), ", ".join(lines))))
    if problems:
        sys.exit("report.py: the report and the plot are written without these figures:\n  " +
                 "\n  ".join(sorted(set(problems))))


if __name__ == "__main__":
    if sys.argv[1] == "--barrier":
        barrier_report(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
