#!/usr/bin/env python3
"""Fifty -j8 builds of 200 slow-writing targets, each interrupted at a random moment by
one of the fatal signals, sent to make alone or to its process group: no process of the
build outlives make, no target is left half-written, and a rerun makes exactly the
missing targets, all of them whole. The seed is printed so that a failure can be
replayed (give it as the second argument)."""

import os
import random
import sys
import time

from builds import SIGNALS, Build, expected_status, session_processes
from builds import wait_for_file

BUILDS = 50
TARGETS = 200


def interrupt_once(make, rng, number):
    sig = SIGNALS[number % len(SIGNALS)]
    to_group = (number // len(SIGNALS)) % 2 == 1
    build = Build(make, TARGETS, 0.02)
    proc = build.start(["-s", "-j8"])
    what = f"build {number} ({sig.name} to the {'group' if to_group else 'pid'})"
    try:
        # From the first finished target on: before make has set up its handlers, a
        # signal simply ends it, and nothing has been written yet.
        wait_for_file(build.log)
        time.sleep(rng.uniform(0.0, 0.45))
        if proc.poll() is None:
            (os.killpg if to_group else os.kill)(proc.pid, sig)
        _, err = proc.communicate(timeout=60)
        failures = []
        if proc.returncode not in (0, expected_status(sig)):
            failures.append(f"{what}: status {proc.returncode}\n{err.decode()}")
        # A process the signal reached may take a moment to end; one still there after
        # a recipe's whole run (and any write it would make) is left running.
        time.sleep(0.3)
        left = session_processes(proc.pid)
        if left:
            failures.append(f"{what}: processes left running: {left}")
        failures += build.check_aftermath(what, 8)
        return failures, proc.returncode != 0
    finally:
        build.finish(proc)


def main():
    make = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else random.randrange(1 << 32)
    rng = random.Random(seed)
    failures = []
    interrupted = 0
    for number in range(BUILDS):
        found, stopped = interrupt_once(make, rng, number)
        failures += found
        interrupted += stopped
    # Builds that ended before their signal came show nothing.
    if interrupted < BUILDS // 2:
        failures.append(f"only {interrupted} of {BUILDS} builds were interrupted")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(f"seed {seed}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
