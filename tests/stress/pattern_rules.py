#!/usr/bin/env python3
"""A makefile of 100000 pattern rules, every tenth of them defined a second time, is read
in a small fraction of the time limit (finding duplicates by comparing every rule with
every earlier one takes minutes). The rules and their order come out as with few rules:
a redefinition replaces the earlier rule and moves to the end, and a second-expansion
rule with the same text is a duplicate as well."""

import os
import re
import subprocess
import sys
import tempfile

COUNT = 100000
AGAIN = range(0, COUNT, 10)
LIMIT = 60  # seconds; the reading takes about one under AddressSanitizer


def makefile():
    lines = [".SECONDEXPANSION:\n"]
    for i in range(COUNT):
        lines.append(f"%.a{i}: %.b{i} $$(dir $$@)x\n\t@echo first {i}\n")
    for i in AGAIN:
        lines.append(f"%.a{i}: %.b{i} $$(dir $$@)x\n\t@echo again {i}\n")
    # Same targets, other prerequisites: a rule of its own.
    lines.append("%.a5: %.c5\n\t@echo other 5\n")
    lines.append("all: ;\n")
    return "".join(lines)


def main():
    make = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="makerules-") as tmp:
        with open(os.path.join(tmp, "Makefile"), "w") as f:
            f.write(makefile())
        for name in ("y.b10", "y.b11", "x"):
            open(os.path.join(tmp, name), "w").close()
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C",
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        r = subprocess.run([make, "-r", "-p", "y.a10", "y.a11"], cwd=tmp, env=env,
                           capture_output=True, text=True, timeout=LIMIT)
    failures = []
    if r.returncode != 0:
        failures.append(f"status {r.returncode}: {r.stderr[-2000:]}")
    if not re.search(r"^again 10\nfirst 11\n", r.stdout, re.M):
        failures.append("the recipes run are not those of the last definitions")
    rules = re.findall(r"^(%\.a\d+):", r.stdout, re.M)
    expected = ([f"%.a{i}" for i in range(COUNT) if i % 10 != 0] +
                [f"%.a{i}" for i in AGAIN] + ["%.a5"])
    if rules != expected:
        first = next((k for k, (a, b) in enumerate(zip(rules, expected)) if a != b),
                     min(len(rules), len(expected)))
        failures.append(f"{len(rules)} rules listed, {len(expected)} expected; "
                        f"first difference at {first}")
    if f"\n# {COUNT + 1} implicit rules," not in r.stdout:
        failures.append("wrong count of implicit rules in the data base")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
