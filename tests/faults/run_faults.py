# Runner of the fault suite: lists the scenarios for CTest and runs one of them with unittest.
"""Usage:
    run_faults.py --list
    run_faults.py --binary KORVANE --atlas ATLAS.png --scratch DIR TEST_ID [TEST_ID ...]

TEST_ID is module.Class.test_method, e.g. test_file_faults.DirectoryInPlaceTest.test_config_txt.
The scenarios reuse the end-to-end suite's fixture and runner (tests/e2e/): a private Xvfb, a
fresh working directory and the real program. Each test's files stay in DIR when it fails.
Run it with /usr/bin/python3, which has python3-xlib.
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import run_e2e  # noqa: E402  (found through the path set just above)

if __name__ == "__main__":
    sys.exit(run_e2e.main(HERE))
