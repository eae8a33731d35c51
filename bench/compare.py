#!/usr/bin/env python3
"""Checks that two builds of our make behave the same, byte for byte.

Each fixture is generated afresh (same path, same times) for every run, so that a
recipe that writes a file cannot change what the other build sees. The builds
run with the same arguments and a clean environment; their standard output,
standard error and exit status must be identical once the parts that differ
from run to run are filtered: addresses, process ids, the dates the data base dump prints,
inode numbers (a fresh fixture has fresh inodes), the hash-table statistics
lines, which describe the tables themselves and change with their sizes and
hash functions, and the order of the names a $(wildcard) lists, which follows
the directory cache's slots (the names themselves must be the same).

    bench/compare.py OLD NEW          # e.g. /work/baseline/build/release/make build/release/make
    bench/compare.py --drop '^\.FEATURES :=' OLD NEW   # leaves out lines a known change altered

Exits 1 on the first difference, showing a unified diff of it.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

BASE_TIME = 1_700_000_000

CHAIN_MAKEFILE = r"""
# Built-in rules stay on; their programs do nothing, and what recipes print goes
# to standard error, so that no child's output races the trace on standard output.
CC = : cc
YACC = : yacc
LEX = : lex
AR = : ar
vpath %.c src
VPATH = lib
.SECONDEXPANSION:

OBJS = main.o util.o parse.o scan.o
prog: $(OBJS) libx.a(m1.o) libx.a(m2.o) missing.o gen/a.h $$(patsubst %,%.h,defs)
	@echo link $@ from $^ >&2

util.o: $$(patsubst %.o,%.c,$$@) defs.h
%.x: $$(addsuffix .c,$$*)
	@echo x $@ from $< >&2
	@echo listed $(wildcard gen/*.h src/*.c lib/* *.o) >&2
all: prog main.x
"""

CHAIN_FILES = {
    # name: seconds after BASE_TIME
    "src/main.c": 10, "src/util.c": 10, "lib/parse.y": 30, "scan.l": 10, "defs.h": 10,
    "m1.c": 40, "m2.c": 10, "main.o": 20, "util.o": 5, "scan.c": 12, "scan.o": 20,
    "gen/a.h": 10, "gen/b.h": 10, "gen/c.h": 10, "gen/z.txt": 10,
}


def gen_chain(d):
    for name, t in CHAIN_FILES.items():
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(name + "\n")
    # Members archived in deterministic mode carry the date 0, whatever the day.
    for m in ("m1.o", "m2.o"):
        open(os.path.join(d, m), "w").close()
    subprocess.run(["ar", "rcD", "libx.a", "m1.o", "m2.o"], cwd=d, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for m in ("m1.o", "m2.o"):
        os.remove(os.path.join(d, m))
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write(CHAIN_MAKEFILE)
    for name, t in dict(CHAIN_FILES, **{"libx.a": 20}).items():
        os.utime(os.path.join(d, name), (BASE_TIME + t, BASE_TIME + t))
    os.utime(os.path.join(d, "Makefile"), (BASE_TIME, BASE_TIME))


def gen_flat(d, n=2000):
    """N up-to-date targets, each copied from a source with no suffix."""
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write("all: " + " ".join(f"t{i}" for i in range(n)) + "\n")
        for i in range(n):
            f.write(f"t{i}: s{i}\n\tcp s{i} t{i}\n")
    os.utime(os.path.join(d, "Makefile"), (BASE_TIME, BASE_TIME))
    for i in range(n):
        for name, t in ((f"s{i}", 10), (f"t{i}", 20)):
            path = os.path.join(d, name)
            open(path, "w").close()
            os.utime(path, (BASE_TIME + t, BASE_TIME + t))


RUNS = [
    (gen_chain, ["all"]),
    (gen_chain, ["-k", "all"]),
    (gen_chain, ["-k", "-d", "all"]),
    (gen_chain, ["-k", "-p", "all"]),
    (gen_chain, ["-k", "--debug=i", "all"]),
    (gen_chain, ["-r", "-k", "-d", "all"]),
    (gen_flat, ["-d"]),
    (gen_flat, ["-p"]),
    (gen_flat, ["-s"]),
    (gen_flat, ["-s", "-r"]),
]

FILTERS = [
    (re.compile(rb"0x[0-9a-fA-F]+"), b"0x?"),
    (re.compile(rb"^(# (Make data base, printed on|Finished Make data base on)).*$", re.M),
     rb"\1 ?"),
    (re.compile(rb"inode -?\d+"), b"inode ?"),
    (re.compile(rb"PID \d+"), b"PID ?"),
    (re.compile(rb"^# Load=\d+/\d+=\d+%, Rehash=\d+, Collisions=\d+/\d+=\d+%$", re.M),
     b"# Load=?"),
]


# $(wildcard) gives the names in the order of the directory cache's slots,
# which may change with its tables; the names themselves may not.
LISTED = re.compile(rb"^listed .*$", re.M)


def run(make, gen, args, tmp, drop):
    d = os.path.join(tmp, "w")
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    gen(d)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "HOME": tmp}
    res = subprocess.run([make] + args, cwd=d, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=600)
    out, err = res.stdout, res.stderr
    for pattern, repl in FILTERS:
        out, err = pattern.sub(repl, out), pattern.sub(repl, err)
    out, err = (LISTED.sub(lambda m: b" ".join(sorted(m.group(0).split())), x) for x in (out, err))
    for pattern in drop:
        out, err = pattern.sub(b"", out), pattern.sub(b"", err)
    # Our binary is named by its path in messages; both must read the same.
    out = out.replace(make.encode(), b"MAKE")
    err = err.replace(make.encode(), b"MAKE")
    return res.returncode, out, err


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--drop", action="append", default=[], metavar="REGEX",
                    help="leave out the lines matching REGEX from both outputs")
    ap.add_argument("old")
    ap.add_argument("new")
    args = ap.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    drop = [re.compile(r.encode() + rb".*$\n?", re.M) for r in args.drop]
    with tempfile.TemporaryDirectory(prefix="compare-") as tmp:
        for gen, argv in RUNS:
            a, b = run(old, gen, argv, tmp, drop), run(new, gen, argv, tmp, drop)
            label = f"{gen.__name__} {' '.join(argv)}"
            for what, x, y in (("status", a[0], b[0]), ("stdout", a[1], b[1]),
                               ("stderr", a[2], b[2])):
                if x != y:
                    print(f"DIFFERENT {what}: {label}")
                    if what != "status":
                        x, y = x.decode(errors="replace"), y.decode(errors="replace")
                        sys.stdout.writelines(list(difflib.unified_diff(
                            x.splitlines(True), y.splitlines(True), "old", "new"))[:60])
                    else:
                        print(f"  {x} != {y}")
                    sys.exit(1)
            print(f"same: {label} (status {a[0]}, {len(a[1])} + {len(a[2])} bytes)")


if __name__ == "__main__":
    main()
