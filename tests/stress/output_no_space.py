#!/usr/bin/env python3
"""Under -Otarget with TMPDIR on a small file system, a job that prints more than it holds:
no byte of any job's output is lost, the warning that output is not synchronised comes
once, and the build's status is that of its recipes. Two sizes: a file system too small to
gather in at all, and one with room for a part of the output, which fills while the job
runs. The file system is a tmpfs mounted in a mount namespace of the test's own; where none
can be made, the test is skipped."""

import os
import subprocess
import sys
import tempfile

SKIPPED = 77

MAKEFILE = """all: a b c
a:
\t@head -c $(BIG) /dev/zero | tr '\\0' x; echo; echo a err >&2
b c:
\t@echo $@ out; echo $@ err >&2
"""
WARNING_PREFIX = "make: warning: cannot "
WARNING_SUFFIX = "(No space left on device): output is not synchronized."
# Mounts a tmpfs of the size in $1 on $2 and runs the rest there as TMPDIR.
MOUNTED = 'mount -t tmpfs -o size=$1 tmpfs "$2" || exit 77; TMPDIR=$2; export TMPDIR; ' \
          'shift 2; exec "$@"'
# (size of the file system, bytes the big job prints)
CASES = [("64k", 100000), ("2m", 3 * 1024 * 1024)]


def run(make, tmp, size, big):
    small = os.path.join(tmp, "small-" + size)
    os.mkdir(small)
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL": "C",
           **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
    cmd = ["unshare", "-r", "-m", "sh", "-c", MOUNTED, "sh", size, small, make, "-j3",
           "-Otarget", f"BIG={big}"]
    try:
        return subprocess.run(cmd, cwd=tmp, env=env, capture_output=True, text=True,
                              timeout=60)
    except FileNotFoundError:
        return None


def check(r, big):
    failures = []
    if r.returncode != 0:
        failures.append(f"status {r.returncode}")
    # Unsynchronised, the short lines may land inside the long one.
    rest = r.stdout.replace("b out\n", "", 1).replace("c out\n", "", 1)
    if rest != "x" * big + "\n":
        failures.append(f"standard output: {len(r.stdout)} bytes, {rest.count('x')} x")
    err = r.stderr.splitlines()
    warnings = [e for e in err if e.startswith(WARNING_PREFIX)]
    if len(warnings) != 1 or not warnings[0].endswith(WARNING_SUFFIX):
        failures.append(f"warnings: {warnings}")
    if sorted(e for e in err if e not in warnings) != ["a err", "b err", "c err"]:
        failures.append(f"standard error: {r.stderr[-1000:]}")
    return failures


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="makespace-") as tmp:
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(MAKEFILE)
        for size, big in CASES:
            r = run(make, tmp, size, big)
            if r is None or r.returncode == SKIPPED or "unshare:" in r.stderr:
                print("skipped: no mount namespace with a tmpfs of our own")
                return SKIPPED
            failures += [f"{size} file system, {big} bytes: {f}" for f in check(r, big)]
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
