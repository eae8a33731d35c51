#!/usr/bin/env python3
"""A recursive build under -j4: three sub-invocations of make share the jobserver's
slots, so at no moment do more than four recipes run across them, and four do run at
some moment. Also under -k with recipes of one sub-invocation failing early: the
slots the failed jobs held come back, and four recipes still run at once after the
failures. Twenty builds in a row of each kind, make leading its process group or not.

Then 200 recursive builds terminated by a timeout while their sub-invocations wait for
tokens or hold them: every token comes back (the top invocation counts them as it
exits), and every one of the 200 was terminated."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SLOTS = 4
ROUNDS = 20
JOBS = 12  # per sub-invocation

# Each recipe marks itself running with a directory of its own, counts the marks (those
# it sees are all running at that moment) and notes whether a failure came before.
COUNT = ("\t@mkdir running/$@; n=$$(ls running | wc -l); "
         "if [ -e failed ]; then echo after $$n; else echo before $$n; fi >> counts; "
         "sleep 0.05; rmdir running/$@")


def makefiles(failing):
    top = "all: a b c\na b c:\n\t@$(MAKE) -s -f sub.mk PART=$@\n"
    sub = ("jobs := $(foreach i,$(shell seq " + str(JOBS) + "),$(PART)$(i))\n"
           f"failing := {failing}\n"
           "all: $(jobs)\n"
           "$(filter-out $(failing),$(jobs)):\n" + COUNT + "\n"
           # Jobs that fail once they have counted.
           "$(filter $(failing),$(jobs)):\n" + COUNT + "; touch failed; exit 1\n")
    return top, sub


def run(make, args, cwd, leader):
    """Runs make in a session of its own; without LEADER, under a shell that leads it."""
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    cmd = [make] + args
    if not leader:
        cmd = ["/bin/sh", "-c", '"$@"; exit $?', "sh"] + cmd
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=120,
                          start_new_session=True)


def build(make, keep_going, leader):
    tmp = tempfile.mkdtemp(prefix="makejobs-")
    try:
        # Under -k, two early jobs of the first part fail.
        top, sub = makefiles("a1 a2" if keep_going else "")
        for name, text in (("Makefile", top), ("sub.mk", sub)):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        os.mkdir(os.path.join(tmp, "running"))
        r = run(make, [f"-j{SLOTS}"] + (["-k"] if keep_going else []), tmp, leader)
        with open(os.path.join(tmp, "counts")) as f:
            counts = [line.split() for line in f]
        return r, counts
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def check(make, keep_going, round_):
    leader = round_ % 2 == 0
    what = (f"round {round_}{' under -k with failures' if keep_going else ''}"
            f"{'' if leader else ', under a shell'}")
    r, counts = build(make, keep_going, leader)
    failures = []
    want_status = 2 if keep_going else 0
    # Only the failed recipes may say anything.
    noise = [line for line in r.stderr.splitlines()
             if not (keep_going and ("] Error " in line or "not remade" in line))]
    if r.returncode != want_status or noise:
        failures.append(f"{what}: status {r.returncode}\n{r.stderr}")
    if len(counts) != 3 * JOBS:
        failures.append(f"{what}: {len(counts)} recipes ran, expected {3 * JOBS}")
    peak = max(int(n) for _, n in counts)
    if peak > SLOTS:
        failures.append(f"{what}: {peak} recipes ran at once, more than {SLOTS}")
    phase = "after" if keep_going else "before"
    reached = max((int(n) for p, n in counts if p == phase), default=0)
    if reached != SLOTS:
        failures.append(f"{what}: at most {reached} recipes ran at once ({phase} failures)")
    return failures


TERMINATED = 200
# Each sub-build needs longer than its timeout: 18 jobs of 0.05 s on at most four slots.
TERMINATING = {
    "Makefile": "all: $(addprefix r,$(shell seq " + str(TERMINATED) + "))\n"
                "r%:\n\t-@timeout 0.1 $(MAKE) -s -f mid.mk\n",
    "mid.mk": "all: a b c\na b c:\n\t@$(MAKE) -s -f sub.mk\n",
    "sub.mk": "all: 1 2 3 4 5 6\n1 2 3 4 5 6:\n\t@sleep 0.05\n",
}


def check_terminated(make, leader):
    what = f"{TERMINATED} terminated sub-builds{'' if leader else ', under a shell'}"
    tmp = tempfile.mkdtemp(prefix="makejobs-")
    try:
        for name, text in TERMINATING.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        r = run(make, [f"-j{SLOTS}"], tmp, leader)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    failures = []
    ended = len(re.findall(r"^make: \[r\d+\] Error 124 \(ignored\)$", r.stderr, re.M))
    if r.returncode != 0 or ended != TERMINATED:
        failures.append(f"{what}: status {r.returncode}, {ended} terminated")
    lost = [line for line in r.stderr.splitlines() if "INTERNAL" in line]
    if lost:
        failures.append(f"{what}: {lost}")
    return failures


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    for keep_going in (False, True):
        for round_ in range(ROUNDS):
            failures += check(make, keep_going, round_)
    for leader in (True, False):
        failures += check_terminated(make, leader)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
