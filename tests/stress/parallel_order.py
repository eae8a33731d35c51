#!/usr/bin/env python3
"""Builds whose outcome once depended on -j: a recipe started before a prerequisite
was made (an intermediate or secondary file set back after its visit), a later
double-colon recipe was lost while its earlier sibling ended during a wait for a job
slot, and a missing order-only prerequisite of a held-back double-colon rule was
reported without the target that needs it. Each makefile is built from scratch at
-j1 and then, repeatedly, at -j2 to -j8; every run must give -j1's status, the same
output lines and the same messages, and no recipe may report that it started too
early. PARALLEL_ORDER_ROUNDS sets the number of rounds per -j level (default 2)."""

import os
import shutil
import subprocess
import sys
import tempfile

from builds import clean_env

ROUNDS = int(os.environ.get("PARALLEL_ORDER_ROUNDS", "2"))
EARLY = "EARLY"  # what a recipe says when a prerequisite is not there yet

CASES = [
    {
        "name": "pattern chain to a header under .SECONDARY",
        "files": ["a.c", "b.c", "c.c", "x.c", "y.c", "app.c"],
        "makefile": """\
all: a.o x.o b.o c.o y.o
x.o y.o: h.h
h.h: app.so
\ttouch $@
%.so: %.o
\ttouch $@
%.o: %.c
\t@case $@ in [xy].o) test -f h.h || echo "$@ EARLY";; esac
\tsleep 0.1; touch $@
.SECONDARY:
""",
    },
    {
        "name": "secondary header made from a slow source",
        "makefile": """\
.SECONDARY:
all: a x y b
a b: p.h
\t@test -f p.h && echo "$@: ok" || echo "$@: EARLY"
p.h: p.y
\tcp p.y p.h
p.y:
\tsleep 0.2; touch p.y
x:
\tsleep 0.4
y:
\t@echo y
""",
    },
    {
        "name": "the same header listed as intermediate",
        "makefile": """\
.INTERMEDIATE: p.h
all: a x y b
a b: p.h
\t@test -f p.h && echo "$@: ok" || echo "$@: EARLY"
p.h: p.y
\tcp p.y p.h
p.y:
\tsleep 0.2; touch p.y
x:
\tsleep 0.4
y:
\t@echo y
""",
    },
    {
        "name": "double-colon rule waiting on a prerequisite",
        "makefile": """\
all: u t
u:
\t@sleep 0.2; echo u done
d::
\t@echo d rule 1
d:: p
\t@echo d rule 2; touch d.2
p:
\t@sleep 0.05; echo p made
t: d
\t@test -f d.2 || echo "t EARLY"; echo t starts
""",
    },
    {
        "name": "missing order-only prerequisite of a later double-colon rule",
        "old": ["d10"],
        "makefile": """\
all: t14
d10::
\t@echo d10 rule 1
d10:: | t2.x
\t@echo d10 rule 2
t14: d10
\t@echo t14
""",
    },
]


def build(make, case, jobs):
    """Runs one build from scratch; returns (status, sorted output lines, sorted
    messages without the wait notice that only parallel runs give)."""
    tmp = tempfile.mkdtemp(prefix="makeorder-")
    try:
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(case["makefile"])
        for name in case.get("files", []) + case.get("old", []):
            open(os.path.join(tmp, name), "w").close()
        for name in case.get("old", []):
            os.utime(os.path.join(tmp, name), (1000000000, 1000000000))
        r = subprocess.run([make, f"-j{jobs}"], cwd=tmp, env=clean_env(), capture_output=True,
                           text=True, timeout=60)
        errs = [l for l in r.stderr.splitlines() if "Waiting for unfinished jobs" not in l]
        return r.returncode, sorted(r.stdout.splitlines()), sorted(errs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    for case in CASES:
        want = build(make, case, 1)
        if any(EARLY in line for line in want[1]):
            failures.append(f"{case['name']}: -j1 reports an early start:\n{want[1]}")
        for round_ in range(ROUNDS):
            for jobs in range(2, 9):
                got = build(make, case, jobs)
                if got != want:
                    failures.append(f"{case['name']}, -j{jobs}, round {round_}:\n"
                                    f"  -j1 gave      {want}\n  -j{jobs} gave {got}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
