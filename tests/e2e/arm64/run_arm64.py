# Runner of the ARM64 end-to-end scenarios: the native suite's runner, on this folder's tests.
import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import run_e2e  # noqa: E402  (found through the path set above)

if __name__ == "__main__":
    sys.exit(run_e2e.main(test_dir=HERE))
