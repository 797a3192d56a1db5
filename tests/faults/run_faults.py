# Runner of the fault suite: lists the scenarios for CTest and runs one of them with unittest.
"""Usage:
    run_faults.py --list
    run_faults.py --binary KORVANE --atlas ATLAS.png --scratch DIR TEST_ID [TEST_ID ...]

TEST_ID is module.Class.test_method, e.g. test_file_faults.DirectoryInPlaceTest.test_config_txt.
The scenarios reuse the end-to-end suite's fixture (tests/e2e/korvane_fixture.py): a private Xvfb,
a fresh working directory and the real program. Each test's files stay in DIR when it fails.
Run it with /usr/bin/python3, which has python3-xlib.
"""

import argparse
import ast
import glob
import os
import shutil
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "e2e")


def list_tests():
    """module.Class.test_method for every test method in test_*.py, read without importing."""
    ids = []
    for path in sorted(glob.glob(os.path.join(HERE, "test_*.py"))):
        module = os.path.splitext(os.path.basename(path))[0]
        with open(path) as f:
            tree = ast.parse(f.read(), path)
        for node in tree.body:
            if isinstance(node, ast.ClassDef):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                        ids.append("%s.%s.%s" % (module, node.name, item.name))
    return ids


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="print the test ids, one a line")
    parser.add_argument("--binary")
    parser.add_argument("--atlas")
    parser.add_argument("--scratch")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(list_tests()))
        return 0
    if not (args.binary and args.atlas and args.scratch):
        parser.error("--binary, --atlas and --scratch are required to run tests")
    tests = args.tests or list_tests()
    scratch = os.path.join(os.path.abspath(args.scratch), tests[0] if len(tests) == 1 else "all")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # The fixture reads these when it is imported.
    os.environ["KORVANE_E2E_BINARY"] = os.path.abspath(args.binary)
    os.environ["KORVANE_E2E_ATLAS"] = os.path.abspath(args.atlas)
    os.environ["KORVANE_E2E_SCRATCH"] = scratch
    sys.path[:0] = [HERE, E2E]
    suite = unittest.defaultTestLoader.loadTestsFromNames(tests)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.wasSuccessful() and result.testsRun > 0:
        shutil.rmtree(scratch, ignore_errors=True)
        return 0
    print("files of the failed run kept in %s" % scratch)
    return 1


if __name__ == "__main__":
    sys.exit(main())
