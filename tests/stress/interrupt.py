#!/usr/bin/env python3
"""A fatal signal sent to make alone, or to its whole process group, while recipes write
their targets: make ends as the signal says, no process of the build outlives it, no
target is left half-written, and a rerun makes exactly the targets that are missing.
Every signal, -j1 and -j4, with and without a sub-invocation of make in between; also
with make under a shell that leads the session, where only make's own children are its
to signal, and with recipes whose work goes on in a process of their own that outlives
the recipe's shell."""

import os
import signal
import sys
import time

from builds import SIGNALS, Build, expected_status, session_processes
from builds import wait_for_file

PAUSE = 0.2


def check(make, sig, to_group, jobs, recursive, leader, detached=False):
    what = (f"{signal.Signals(sig).name} to the {'group' if to_group else 'pid'}, -j{jobs}"
            f"{', recursive' if recursive else ''}{'' if leader else ', under a shell'}"
            f"{', detached' if detached else ''}")
    build = Build(make, 4, PAUSE, recursive, detached)
    proc = build.start(["-s", f"-j{jobs}"], leader)
    try:
        # The first target is half-written now.
        if not wait_for_file(os.path.join(build.dir, "t1")):
            return [f"{what}: the build never started"]
        if not leader:
            time.sleep(0.05)  # the shell's child is make itself, already running
        target = proc.pid
        if not leader:
            target = int(open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()[0])
        if to_group:
            os.killpg(proc.pid, sig)
        else:
            os.kill(target, sig)
        _, err = proc.communicate(timeout=30)
        failures = []
        status = proc.returncode
        want = expected_status(sig)
        if not leader:
            # The shell reports a child ended by a signal as 128 + its number.
            want = 128 - want if want < 0 else want
        if status != want:
            failures.append(f"{what}: status {status}, expected {want}\n{err.decode()}")
        # Nothing of the build outlives make; any write still to come would be made by now.
        time.sleep(PAUSE + 0.2)
        left = session_processes(proc.pid)
        if left:
            failures.append(f"{what}: processes left running: {left}")
        failures += build.check_aftermath(what, 4, err.decode())
        return failures
    finally:
        build.finish(proc)


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    for sig in SIGNALS:
        for to_group in (False, True):
            for jobs in (1, 4):
                for recursive in (False, True):
                    failures += check(make, sig, to_group, jobs, recursive, True)
        failures += check(make, sig, False, 4, False, False)
        failures += check(make, sig, False, 1, True, False)
        failures += check(make, sig, False, 4, False, False, True)
        failures += check(make, sig, False, 1, True, False, True)
        failures += check(make, sig, True, 4, True, True, True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
