#!/usr/bin/env python3
"""A value doubled 32 times (4 GiB) is made and used in full when memory allows. It
needs about 11 GiB and a minute, so it runs only when MAKE_TEST_HUGE=1 is set;
otherwise it reports itself skipped."""

import os
import subprocess
import sys
import tempfile

SKIPPED = 77

MAKEFILE = ("X := x\n" + "X := $(X)$(X)\n" * 32 +
            # One word, and nothing left once every run of 65536 x's is removed.
            "all: ; @echo $(words $(X)) [$(subst " + "x" * 65536 + ",,$(X))]\n")


def main():
    if os.environ.get("MAKE_TEST_HUGE") != "1":
        print("skipped: set MAKE_TEST_HUGE=1 to run it")
        return SKIPPED
    make = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="makehuge-") as tmp:
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(MAKEFILE)
        r = subprocess.run([make], cwd=tmp, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"},
                           capture_output=True, text=True, timeout=600)
    if r.returncode != 0 or r.stdout != "1 []\n":
        print(f"FAIL: status {r.returncode}\n{r.stdout[:200]}{r.stderr[-2000:]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
