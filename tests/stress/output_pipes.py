#!/usr/bin/env python3
"""Under -O a job's output passes through pipes that our binary drains. Two runs:
- jobs of a sub-invocation print more than a pipe holds while it waits for jobserver
  tokens: the build ends, every byte comes out, each job's output in one block;
- a job leaves a process in the background that writes on its standard output after the
  job's block is out: the process is not killed by a closed pipe and runs to its end."""

import os
import subprocess
import sys
import tempfile
import time

BIG = 300000
TOP = "all: ; +@$(MAKE) -s -f sub.mk\n"
SUB = f"""all: a b c d
a b c d: ; @head -c {BIG} /dev/zero | tr '\\0' $@; echo
"""
BACKGROUND = "all: ; @(sleep 0.3; echo late; echo done > finished) & echo now\n"


def main():
    make = os.path.abspath(sys.argv[1])
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C",
           **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
    failures = []
    with tempfile.TemporaryDirectory(prefix="makepipes-") as tmp:
        for name, text in (("Makefile", TOP), ("sub.mk", SUB), ("bg.mk", BACKGROUND)):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        try:
            r = subprocess.run([make, "-s", "-j2", "-Otarget"], cwd=tmp, env=env,
                               capture_output=True, text=True, timeout=60)
            lines = sorted(r.stdout.splitlines())
            if r.returncode != 0 or lines != [c * BIG for c in "abcd"]:
                failures.append(f"sub-invocation: status {r.returncode}, lines of "
                                f"{[len(l) for l in lines]} bytes, stderr {r.stderr[-300:]}")
        except subprocess.TimeoutExpired:
            failures.append("sub-invocation: hangs")
        r = subprocess.run([make, "-Otarget", "-f", "bg.mk"], cwd=tmp, env=env,
                           capture_output=True, text=True, timeout=60)
        finished = os.path.join(tmp, "finished")
        deadline = time.monotonic() + 10
        while not os.path.exists(finished) and time.monotonic() < deadline:
            time.sleep(0.05)
        if r.returncode != 0 or r.stdout != "now\n" or not os.path.exists(finished):
            failures.append(f"background writer: status {r.returncode}, stdout {r.stdout!r}, "
                            f"finished: {os.path.exists(finished)}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
