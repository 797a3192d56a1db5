# Runner of the end-to-end suite: lists the scenarios for CTest and runs one of them with unittest.
"""Usage:
    run_e2e.py --list            (each test id with the processors it keeps busy)
    run_e2e.py --binary KORVANE --atlas ATLAS.png --scratch DIR TEST_ID [TEST_ID ...]

TEST_ID is module.Class.test_method, for example test_startup.StartupTest.test_first_run.  Each
test gets its own directory below DIR, removed again when everything passed and kept (with the
program's files, logs and screenshots) when something failed.  Run it with /usr/bin/python3,
which has python3-xlib.
"""

import argparse
import glob
import os
import resource
import shutil
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

HERE = os.path.dirname(os.path.abspath(__file__))
# Exit status of a run whose every test was skipped; cmake/scenarios.cmake gives it to CTest.
SKIPPED = 77


def list_tests(test_dir=HERE):
    """(module.Class.test_method, processors it keeps busy) of every test in test_dir's test_*.py,
    scenario tables expanded."""
    sys.path[:0] = [test_dir, HERE]
    import korvane_fixture  # noqa: E402  (found through the path set just above)
    tests = []
    for path in sorted(glob.glob(os.path.join(test_dir, "test_*.py"))):
        module = os.path.splitext(os.path.basename(path))[0]
        tests.extend((t.id(), korvane_fixture.busy(t))
                     for t in _tests(unittest.defaultTestLoader.loadTestsFromName(module)))
    return tests


def _tests(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _tests(item)
        elif isinstance(item, unittest.loader._FailedTest):
            raise ImportError(str(item._exception))
        else:
            yield item


def main(test_dir=HERE):
    """Lists or runs the tests of test_dir (another suite built on this fixture may pass its own)."""
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true",
                        help="print the test ids, one a line, each with the processors it keeps busy")
    parser.add_argument("--binary")
    parser.add_argument("--atlas")
    parser.add_argument("--scratch")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    if args.list:
        try:
            print("\n".join("%s %d" % test for test in list_tests(test_dir)))
        except ImportError as e:
            sys.stderr.write("cannot load the end-to-end tests: %s\n" % e)
            return 1
        return 0
    if not (args.binary and args.atlas and args.scratch):
        parser.error("--binary, --atlas and --scratch are required to run tests")
    tests = args.tests or [test_id for test_id, _ in list_tests(test_dir)]
    scratch = os.path.join(os.path.abspath(args.scratch), tests[0] if len(tests) == 1 else "all")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    os.environ["KORVANE_E2E_BINARY"] = os.path.abspath(args.binary)
    os.environ["KORVANE_E2E_ATLAS"] = os.path.abspath(args.atlas)
    os.environ["KORVANE_E2E_SCRATCH"] = scratch
    sys.path[:0] = [test_dir, HERE]
    suite = unittest.defaultTestLoader.loadTestsFromNames(tests)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("CPU time of the programs under test and their servers: %.1f s" % (children.ru_utime + children.ru_stime))
    if result.wasSuccessful() and result.testsRun > 0:
        shutil.rmtree(scratch, ignore_errors=True)
        # CTest reports a run whose every test was skipped (its reason printed above) as skipped.
        return SKIPPED if len(result.skipped) == result.testsRun else 0
    print("files of the failed run kept in %s" % scratch)
    return 1


if __name__ == "__main__":
    sys.exit(main())
