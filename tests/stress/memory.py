#!/usr/bin/env python3
"""Running out of memory ends make with its own diagnostic and status 2, whether the
failed allocation was xmalloc's or a container's, never with an abort.

The address-space limit (ulimit -v) cannot apply to a build under AddressSanitizer,
which reserves terabytes of shadow address space at start and whose operator new
aborts on failure before any handler of ours runs. There, only the xmalloc path is
checked, with the sanitizer's allocator made to fail large requests instead."""

import os
import resource
import subprocess
import sys
import tempfile

DIAGNOSTIC = "make: *** virtual memory exhausted.  Stop."

# A value doubled 32 times is 4 GiB long.
DOUBLING = "X := x\n" + "X := $(X)$(X)\n" * 32 + "all: ; @echo $(words $(X))\n"

# Name, makefile, address-space limit in KiB.
CASES = [
    ("a $(shell) output larger than memory",
     'X := $(shell head -c 300000000 /dev/zero | tr "\\0" a)\nall: ; @:\n', 600000),
    ("100000 nested calls",
     "X := " + "$(strip " * 100000 + "x" + ")" * 100000 + "\nall: ; @:\n", 2000000),
    ("a value doubled 32 times", DOUBLING, 1500000),
]

# A call that recurses without end on an argument that doubles at every level is stopped
# as a recursion while memory still has room, not by running out of it.
RECURSION = "Makefile:1: *** Recursive variable `f' references itself (eventually).  Stop."
DOUBLING_CALL = "f = $(call f,$(1)$(1))\n$(info $(call f,x))\nall: ; @:\n"


def sanitized(make):
    with open(make, "rb") as f:
        return b"__asan_init" in f.read()


def run(make, text, limit_kb, env_extra):
    with tempfile.TemporaryDirectory(prefix="makemem-") as tmp:
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(text)

        def limit():
            if limit_kb:
                resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))

        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", **env_extra}
        return subprocess.run([make], cwd=tmp, env=env, capture_output=True, text=True,
                              preexec_fn=limit, timeout=120)


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    if sanitized(make):
        options = "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=64"
        checks = [("a value doubled 32 times", DOUBLING, 0, {"ASAN_OPTIONS": options})]
    else:
        checks = [(name, text, limit, {}) for name, text, limit in CASES]
        checks.append(("a call on a doubling argument", DOUBLING_CALL, 1500000, {}, RECURSION))
    for name, text, limit, env, *expected in checks:
        r = run(make, text, limit, env)
        # The sanitizer announces the failed allocation on a line of its own first.
        last = r.stderr.splitlines()[-1:] if env else r.stderr.splitlines()
        if r.returncode != 2 or last != (expected or [DIAGNOSTIC]):
            failures.append(f"{name}: status {r.returncode}\n{r.stderr[-2000:]}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
