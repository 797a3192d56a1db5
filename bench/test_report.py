#!/usr/bin/env python3
# Tests of bench/report.py on small result folders: a whole run, and runs with a figure left out or zero.
"""Each case writes a result folder as scripts/bench.sh leaves it (Google Benchmark's JSON per
process, the peak memory files, machine.txt), changes one figure, runs report.py on it and reads
the exit status, the error output and the benchmarks.md it wrote.

Run: bench/test_report.py   (exits 77, "skipped", without gnuplot, which report.py plots with)
"""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report.py")
TIMES = (0, 5, 15, 60)
POOLS = (1, 4, 8)


def bench(name, agg="median", **counters):
    return dict(run_name=name, aggregate_name=agg, real_time=counters.pop("real_time", 10.0),
                time_unit="us", family_index=0, **counters)


def whole_run():
    """process -> benchmarks of a run in which every target is met."""
    run = {}
    for n in POOLS:
        run["cpu_%d" % n] = (
            [bench("DrawPhase/%d" % t, program_us=1000.0 / n, floor_us=950.0 / n, ratio=1.05)
             for t in TIMES] +
            [bench("TickPhase", program_us=200.0 / n, entities=65536.0),
             bench("EmptyPhase", program_us=4.0, floor_us=3.0),
             bench("FrameCpu", program_us=900.0, allocs_per_frame=0.0),
             bench("FrameCpu", "mean", program_us=900.0, allocs_per_frame=0.0)])
    for driver in ("noop", "llvmpipe"):
        run["gl_" + driver] = ([bench("Submit/%d" % t, ratio=1.02) for t in TIMES] +
                               [bench("Generate", ratio=1.1)])
        run["frames_" + driver] = [bench("WholeFrame/%d" % t, ratio=1.0) for t in (5, 15, 60)]
    run["gl_llvmpipe"].append(bench("Startup", real_time=200000.0))
    return run


def write_results(folder, run):
    for process, benchmarks in run.items():
        with open(os.path.join(folder, process + ".json"), "w") as f:
            json.dump({"context": {"date": "2026-01-01T00:00:%02d" % len(benchmarks),
                                   "load_avg": [1.0, 1.0, 1.0]}, "benchmarks": benchmarks}, f)
        with open(os.path.join(folder, process + ".rss"), "w") as f:
            f.write("peak kB 123456\n")
    with open(os.path.join(folder, "machine.txt"), "w") as f:
        f.write("Run of a test fixture.\n")


def figure(run, process, name, key, value):
    for b in run[process]:
        if b["run_name"] == name and b["aggregate_name"] == "median":
            b[key] = value


def target_rows(text):
    """The target table's rows: what -> (measured, verdict)."""
    table = text.split("| what | target | measured | |")[1].split("\n\n")[0]
    rows = [line.split(" | ") for line in table.strip().splitlines()[1:]]
    return {r[0].lstrip("| "): (r[2], r[3].rstrip(" |")) for r in rows}


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot (gnuplot-nox) is not installed")
class ReportTest(unittest.TestCase):
    def report(self, run):
        tmp = tempfile.mkdtemp(prefix="korvane-report-")
        self.addCleanup(shutil.rmtree, tmp)
        results, docs = os.path.join(tmp, "results"), os.path.join(tmp, "docs")
        os.makedirs(results)
        os.makedirs(docs)
        write_results(results, run)
        proc = subprocess.run([sys.executable, REPORT, results, docs, "75"], capture_output=True, text=True,
                              timeout=60)
        if not os.path.exists(os.path.join(docs, "benchmarks.md")):
            self.fail("report.py wrote no benchmarks.md (status %d):\n%s" % (
                proc.returncode, proc.stderr[-1500:]))
        with open(os.path.join(docs, "benchmarks.md")) as f:
            text = f.read()
        self.assertTrue(os.path.getsize(os.path.join(docs, "thread-scaling.png")) > 0, "no plot written")
        return proc, text

    def test_whole_run(self):
        proc, text = self.report(whole_run())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = target_rows(text)
        self.assertEqual(len(rows), 12, text)
        self.assertEqual({verdict for _, verdict in rows.values()}, {"met"}, text)
        self.assertNotIn("missing or zero", text)

    def test_figure_missing_or_zero(self):
        # (case, change to a whole run, what the error output names, the target rows left unmeasured)
        speedup8 = "Draw phase speed-up, 8 threads against 1, 15 s"
        cases = [
            ("a median of 0 as divisor", lambda r: figure(r, "cpu_8", "DrawPhase/15", "program_us", 0.0),
             "zero: cpu_8 DrawPhase/15 program_us (median)", {speedup8}),
            ("no entities counted", lambda r: figure(r, "cpu_1", "TickPhase", "entities", 0.0),
             "zero: cpu_1 TickPhase entities (median)", {"Tick phase per entity, 1 thread"}),
            ("a frame ratio of 0", lambda r: figure(r, "frames_noop", "WholeFrame/15", "ratio", 0.0),
             "zero: frames_noop WholeFrame/15 ratio (median)",
             {"Whole frames, frame rate against the bare stream, worst window, no-op driver"}),
            ("a process that wrote nothing", lambda r: r.pop("frames_llvmpipe"),
             "missing: frames_llvmpipe WholeFrame ratio (median)",
             {"Whole frames, frame rate against the bare stream, worst window, llvmpipe"}),
            ("one scene time left out", lambda r: r["gl_noop"].pop(3),
             "missing: gl_noop Submit/60 ratio (median)",
             {"Submission against its floor, worst scene time, no-op driver"}),
            ("a counter left out", lambda r: [b.pop("floor_us", None) for b in r["cpu_8"]],
             "missing: cpu_8 DrawPhase/15 floor_us (median)", set()),
        ]
        for case, change, named, unmeasured in cases:
            with self.subTest(case):
                run = copy.deepcopy(whole_run())
                change(run)
                proc, text = self.report(run)
                self.assertEqual(proc.returncode, 1, "exit status; error output:\n" + proc.stderr)
                self.assertIn(named, proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                self.assertIn("- " + named, text, "the report's list of missing figures")
                rows = target_rows(text)
                self.assertEqual({w for w, (shown, _) in rows.items() if shown == "n/a"}, unmeasured, text)
                for what in unmeasured:
                    self.assertEqual(rows[what][1], "**not measured**")
                self.assertEqual(len(rows), 12, text)


def barrier_rounds(posix=(4.0, 5.0, 6.0), portable=(5.0, 7.0, 6.0)):
    """file name -> (program median, floor median) of a barrier run, as scripts/bench.sh barrier leaves it."""
    run = {}
    for kind, figures in (("posix", posix), ("portable", portable)):
        for i, value in enumerate(figures):
            run["%s_%d" % (kind, i + 1)] = (value, 3.0)
    return run


class BarrierReportTest(unittest.TestCase):
    def report(self, rounds):
        tmp = tempfile.mkdtemp(prefix="korvane-barrier-report-")
        self.addCleanup(shutil.rmtree, tmp)
        docs = os.path.join(tmp, "docs")
        os.makedirs(docs)
        for name, (program, floor) in rounds.items():
            with open(os.path.join(tmp, name + ".json"), "w") as f:
                json.dump({"context": {"load_avg": [2.0, 1.0, 1.0]},
                           "benchmarks": [bench("EmptyPhase", program_us=program, floor_us=floor)]}, f)
        with open(os.path.join(docs, "benchmarks.md"), "w") as f:
            f.write("# Benchmarks\n\nkept above\n")
        proc = subprocess.run([sys.executable, REPORT, "--barrier", tmp, docs], capture_output=True, text=True,
                              timeout=60)
        with open(os.path.join(docs, "benchmarks.md")) as f:
            return proc, f.read()

    def test_both_barriers_side_by_side(self):
        proc, text = self.report(barrier_rounds())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("kept above", text)
        self.assertIn("| 4.0 / 5.0 / 6.0 µs | 5.0 µs |", text)
        self.assertIn("| 5.0 / 7.0 / 6.0 µs | 6.0 µs |", text)
        self.assertIn("takes 1.20 × the POSIX barrier's time", text)

    def test_rounds_missing_or_zero(self):
        # (case, rounds, what the error output names)
        cases = [
            ("no portable rounds", {k: v for k, v in barrier_rounds().items() if k.startswith("posix")},
             "missing: every round of the portable barrier"),
            ("a POSIX median of 0", barrier_rounds(posix=(0.0, 0.0, 0.0)), "zero: the POSIX barrier's median"),
        ]
        for case, rounds, named in cases:
            with self.subTest(case):
                proc, text = self.report(rounds)
                self.assertEqual(proc.returncode, 1, "exit status; error output:\n" + proc.stderr)
                self.assertIn(named, proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                self.assertIn("- " + named, text)
                self.assertIn("takes n/a × the POSIX barrier's time", text)

if __name__ == "__main__":
    if not shutil.which("gnuplot"):
        print("skipped: gnuplot (gnuplot-nox) is not installed")
        sys.exit(77)
    unittest.main()
