#!/usr/bin/env python3
"""Under -Otarget with TMPDIR on a file system of 64 KiB, a job that prints 100 KB: no
byte of any job's output is lost, the warning that output is not synchronised comes once,
and the build's status is that of its recipes. The small file system is a tmpfs mounted
in a mount namespace of the test's own; where none can be made, the test is skipped."""

import os
import subprocess
import sys
import tempfile

SKIPPED = 77
BIG = 100000

MAKEFILE = f"""all: a b c
a:
\t@head -c {BIG} /dev/zero | tr '\\0' x; echo
b c:
\t@echo $@ out; echo $@ err >&2
"""
WARNING = ("make: warning: cannot create a temporary file to gather output "
           "(No space left on device): output is not synchronized.")
# Mounts a small tmpfs on its first argument and runs the rest there as TMPDIR.
MOUNTED = 'mount -t tmpfs -o size=64k tmpfs "$1" || exit 77; TMPDIR=$1; export TMPDIR; ' \
          'shift; exec "$@"'


def main():
    make = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="makespace-") as tmp:
        small = os.path.join(tmp, "small")
        os.mkdir(small)
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(MAKEFILE)
        env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL": "C",
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        cmd = ["unshare", "-r", "-m", "sh", "-c", MOUNTED, "sh", small, make, "-j3", "-Otarget"]
        try:
            r = subprocess.run(cmd, cwd=tmp, env=env, capture_output=True, text=True,
                               timeout=60)
        except FileNotFoundError:
            r = None
    if r is None or r.returncode == SKIPPED or "unshare:" in r.stderr:
        print("skipped: no mount namespace with a tmpfs of our own")
        return SKIPPED
    failures = []
    if r.returncode != 0:
        failures.append(f"status {r.returncode}")
    # Unsynchronised, the short lines may land inside the long one.
    rest = r.stdout.replace("b out\n", "", 1).replace("c out\n", "", 1)
    if rest != "x" * BIG + "\n":
        failures.append(f"standard output: {len(r.stdout)} bytes, {rest.count('x')} x")
    err = sorted(r.stderr.splitlines())
    if err != sorted([WARNING, "b err", "c err"]):
        failures.append(f"standard error: {r.stderr[-1000:]}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
