#!/usr/bin/env python3
"""Under -Otarget, a job's gathered output is being copied to a standard output that
nobody reads any more: SIGTERM or SIGINT still ends make at once, by the usual path (the
other jobs are signalled and their half-written targets deleted), instead of leaving it
blocked in the copy until SIGKILL."""

import os
import signal
import subprocess
import sys
import tempfile
import time

from builds import expected_status, kill_session, session_processes, wait_for_file

MAKEFILE = """all: big slow
big:
\t@head -c 1000000 /dev/zero; touch big.done
slow:
\t@echo part > $@; touch slow.started; sleep 20; echo rest >> $@
"""


def check(make, sig):
    what = signal.Signals(sig).name
    with tempfile.TemporaryDirectory(prefix="makeblocked-") as tmp:
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(MAKEFILE)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C",
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        # Standard output is a pipe that is never read.
        proc = subprocess.Popen([make, "-j2", "-Otarget"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            if not (wait_for_file(os.path.join(tmp, "big.done")) and
                    wait_for_file(os.path.join(tmp, "slow.started"))):
                return [f"{what}: the build never got going"]
            time.sleep(0.5)  # make is blocked copying big's output by now
            os.kill(proc.pid, sig)
            try:
                status = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                return [f"{what}: make still runs 15 s after the signal"]
            failures = []
            if status != expected_status(sig):
                failures.append(f"{what}: status {status}")
            if os.path.exists(os.path.join(tmp, "slow")):
                failures.append(f"{what}: the half-written target is left")
            time.sleep(0.2)
            left = session_processes(proc.pid)
            if left:
                failures.append(f"{what}: processes left running: {left}")
            return failures
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            kill_session(proc.pid)
            proc.stdout.close()


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    for sig in (signal.SIGTERM, signal.SIGINT):
        failures += check(make, sig)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
