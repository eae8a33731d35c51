#!/usr/bin/env python3
"""Times no-op and start-up workloads for our make against bmake and ninja.

Every workload is generated in a temporary directory with everything already up to
date; each contender runs in turn (interleaved, several rounds), its output is checked
to show that it did no work, and the medians, growth per doubling of N, ratios to the
peers and peak memory (max RSS of the process) are printed. Wall time on a shared
machine is noisy, so the scaling workloads also count the instructions our builds
execute (perf stat where the processor's counters can be read, otherwise
callgrind, which is slow but exact) and print their growth per doubling.

    bench/bench.py                   # full run: N = 5k..80k, 5 rounds
    bench/bench.py --quick           # N = 1.25k..20k, 3 rounds
    bench/bench.py --also old=PATH   # adds another build of ours as a contender
    bench/bench.py --no-instructions # wall time and memory only
    bench/bench.py --only track      # the flat no-op with recipe tracking off and on

The peers are bmake and ninja from Debian packages, installed when missing. No other
make is ever run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FULL_SIZES = [5000, 10000, 20000, 40000, 80000]
QUICK_SIZES = [1250, 2500, 5000, 10000, 20000]
DIRS = 100


def ensure_peers():
    need = [pkg for cmd, pkg in (("bmake", "bmake"), ("ninja", "ninja-build"))
            if shutil.which(cmd) is None]
    if not need:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "update"], check=True)
    subprocess.run(sudo + ["apt-get", "install", "-y"] + need, check=True)


def murmur64a(data):
    """The hash ninja keeps of each command in its log."""
    m, r, mask = 0xC6A4A7935BD1E995, 47, (1 << 64) - 1
    h = (0xDECAFBADDECAFBAD ^ (len(data) * m)) & mask
    whole = len(data) - len(data) % 8
    for i in range(0, whole, 8):
        k = int.from_bytes(data[i:i + 8], "little")
        k = (k * m) & mask
        k ^= k >> r
        k = (k * m) & mask
        h = ((h ^ k) * m) & mask
    tail = data[whole:]
    if tail:
        h ^= int.from_bytes(tail, "little")
        h = (h * m) & mask
    h ^= h >> r
    h = (h * m) & mask
    h ^= h >> r
    return h


class Ninja:
    """Writes build.ninja and a log that records every output as already built."""

    def __init__(self, d):
        self.d = d
        self.rules = []
        self.builds = []  # (output, rule, inputs, command)

    def rule(self, name, command):
        self.rules.append(f"rule {name}\n  command = {command}\n")

    def build(self, out, rule, ins, command):
        self.builds.append((out, rule, ins, command))

    def write(self):
        with open(os.path.join(self.d, "build.ninja"), "w") as f:
            f.writelines(self.rules)
            for out, rule, ins, _ in self.builds:
                f.write(f"build {out}: {rule} {' '.join(ins)}\n")
        with open(os.path.join(self.d, ".ninja_log"), "w") as f:
            f.write("# ninja log v5\n")
            for out, _, _, command in self.builds:
                mtime = os.stat(os.path.join(self.d, out)).st_mtime_ns
                f.write(f"0\t1\t{mtime}\t{out}\t{murmur64a(command.encode()):x}\n")


def touch_all(d, names, when):
    for n in names:
        p = os.path.join(d, n)
        with open(p, "w"):
            pass
        os.utime(p, ns=(when, when))


def gen_noop(d, n, dirs):
    """N targets tI: sI each with a cp recipe; sources older than targets."""
    if dirs:
        for k in range(DIRS):
            os.mkdir(os.path.join(d, f"d{k}"))
    name = (lambda c, i: f"d{i % DIRS}/{c}{i}") if dirs else (lambda c, i: f"{c}{i}")
    srcs = [name("s", i) for i in range(1, n + 1)]
    tgts = [name("t", i) for i in range(1, n + 1)]
    now = time.time_ns()
    touch_all(d, srcs, now - 20 * 10**9)
    touch_all(d, tgts, now - 10 * 10**9)
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write("all: " + " ".join(tgts) + "\n")
        for s, t in zip(srcs, tgts):
            f.write(f"{t}: {s}\n\tcp {s} {t}\n")
    nj = Ninja(d)
    nj.rule("cp", "cp $in $out")
    for s, t in zip(srcs, tgts):
        nj.build(t, "cp", [s], f"cp {s} {t}")
    nj.write()


def gen_objects(d, n):
    """N objects from N C sources by a suffix rule, linked into one program."""
    srcs = [f"f{i}.c" for i in range(n)]
    objs = [f"f{i}.o" for i in range(n)]
    now = time.time_ns()
    touch_all(d, srcs, now - 30 * 10**9)
    touch_all(d, objs, now - 20 * 10**9)
    touch_all(d, ["prog"], now - 10 * 10**9)
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write("OBJS = " + " ".join(objs) + "\n")
        f.write("prog: $(OBJS)\n\tcc -o prog $(OBJS)\n")
        f.write(".SUFFIXES: .c .o\n.c.o:\n\tcc -c -o $@ $<\n")
    nj = Ninja(d)
    nj.rule("cc", "cc -c -o $out $in")
    nj.rule("link", "cc -o $out $in")
    for s, o in zip(srcs, objs):
        nj.build(o, "cc", [s], f"cc -c -o {o} {s}")
    nj.build("prog", "link", objs, "cc -o prog " + " ".join(objs))
    nj.write()


def gen_chain(d, n):
    """c0 depends on c1, ... on cN; all up to date, newest first."""
    names = [f"c{i}" for i in range(n + 1)]
    now = time.time_ns()
    for i, nm in enumerate(names):
        touch_all(d, [nm], now - (i + 10) * 10**6)
    with open(os.path.join(d, "Makefile"), "w") as f:
        for i in range(n):
            f.write(f"c{i}: c{i + 1}\n\ttouch c{i}\n")
    nj = Ninja(d)
    nj.rule("touch", "touch $out")
    for i in range(n):
        nj.build(f"c{i}", "touch", [f"c{i + 1}"], f"touch c{i}")
    nj.write()


def gen_functions(d):
    """Many variables and function calls evaluated while reading; one up-to-date goal."""
    lines = ["words := $(shell seq 1 300)", "lst :="]
    for i in range(2000):
        lines.append(f"v{i} := $(patsubst %,x{i}_%,$(wordlist 1,40,$(words)))")
        lines.append(f"r{i} = $(filter-out x{i}_1%,$(v{i})) $(subst _, ,$(firstword $(v{i})))")
        lines.append(f"lst += $(sort $(r{i}) $(notdir a/b{i}.c) $(basename c{i}.o))")
    lines.append("mkhdrs = $(foreach w,$(1),$(addprefix p/,$(addsuffix .h,$(w))))")
    lines.append("all_h := $(call mkhdrs,$(wordlist 1,2000,$(lst)))")
    lines.append("n := $(words $(all_h)) $(strip $(if $(findstring x1_,$(lst)),yes,no))")
    lines.append("all:")
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write("\n".join(lines) + "\n")
    touch_all(d, ["all"], time.time_ns())


def gen_tracked(d, n, make):
    """The flat no-op with every recipe recorded, as after a build with --track-recipes."""
    gen_noop(d, n, False)
    subprocess.run([make, "-s", "-r", "-t", "--track-recipes"], cwd=d, check=True,
                   stdout=subprocess.DEVNULL)


def track_contenders(ours):
    """Each build of ours, with and without -r, with recipe tracking off and on."""
    out = []
    for label, path in ours:
        for r in (False, True):
            for on in (False, True):
                argv = [path] + (["-r"] if r else []) + (["--track-recipes"] if on else [])
                name = label + (" -r" if r else "") + (" tracked" if on else "")
                out.append(Contender(name, argv, ((0,), None, ("cp ",))))
    return out


def gen_empty(d):
    open(os.path.join(d, "Makefile"), "w").close()
    open(os.path.join(d, "build.ninja"), "w").close()


def build_spawner(tmp):
    """Compiles the helper that starts each command (see spawn.c for why)."""
    exe = os.path.join(tmp, "spawn")
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("c++")
    subprocess.run([cc, "-O2", "-x", "c", "-o", exe, os.path.join(REPO, "bench", "spawn.c")],
                   check=True)
    return exe


SPAWN = None  # the helper's path, set by main


def run_once(argv, cwd, out_path):
    """Runs argv in cwd; returns (wall seconds, max RSS KiB, status, output)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    res = subprocess.run([SPAWN, out_path] + argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                         text=True, check=True)
    wall, maxrss, status = res.stdout.split()
    with open(out_path, errors="replace") as f:
        out = f.read()
    return float(wall), int(maxrss), int(status), out


class Contender:
    def __init__(self, label, argv, expect):
        self.label = label  # column heading
        self.argv = argv  # command line, absolute program path first
        self.expect = expect  # (ok statuses, text that shows a no-op or None, text that shows work)


def make_contenders(ours, with_r, peers, statuses=(0,)):
    """Our builds and bmake, with and without -r as asked, plus ninja when it has the graph."""
    work = ("cp ", "cc ", "touch ")
    out = []
    for label, path in ours:
        for r in with_r:
            out.append(Contender(label + (" -r" if r else ""), [path] + (["-r"] if r else []),
                                 (statuses, None, work)))
    if "bmake" in peers:
        for r in with_r:
            out.append(Contender("bmake" + (" -r" if r else ""),
                                 [shutil.which("bmake")] + (["-r"] if r else []),
                                 (statuses, None, work)))
    if "ninja" in peers:
        out.append(Contender("ninja", [shutil.which("ninja")], ((0,), "no work to do", work)))
    return out


def check(c, status, out):
    statuses, noop_text, work = c.expect
    if status not in statuses:
        return f"exit status {status}"
    if noop_text is not None and noop_text not in out:
        return "no no-op message"
    for line in out.splitlines():
        if line.startswith(work):
            return f"did work: {line[:60]}"
    return None


def instruction_counter():
    """A function counting the user-space instructions of one run, or None."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    perf = shutil.which("perf")
    if perf:
        probe = subprocess.run([perf, "stat", "-x,", "-e", "instructions:u", "true"],
                               capture_output=True, text=True)
        if probe.returncode == 0 and "<not" not in probe.stderr:
            def by_perf(argv, cwd):
                res = subprocess.run([perf, "stat", "-x,", "-e", "instructions:u", "--"] + argv,
                                     cwd=cwd, env=env, capture_output=True, text=True)
                for line in res.stderr.splitlines():
                    if "instructions" in line:
                        return int(line.split(",")[0])
                return None
            return "perf stat", by_perf
    valgrind = shutil.which("valgrind")
    if valgrind:
        def by_callgrind(argv, cwd):
            res = subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                                 + argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            for line in res.stderr.splitlines():
                if "Collected :" in line:
                    return int(line.split(":")[-1])
            return None
        return "callgrind", by_callgrind
    return None


COUNTER = None  # (name, function) from instruction_counter, or None when not asked for


def measure(d, contenders, rounds, repeat):
    """Median wall time and max RSS per contender; the contenders take turns."""
    times = {c.label: [] for c in contenders}
    rss = {c.label: 0 for c in contenders}
    errors = {}
    out_path = os.path.join(os.path.dirname(d), "out.txt")
    for rnd in range(rounds):
        order = contenders[rnd % len(contenders):] + contenders[:rnd % len(contenders)]
        for c in order:
            for _ in range(repeat):
                wall, maxrss, status, out = run_once(c.argv, d, out_path)
                bad = check(c, status, out)
                if bad:
                    errors[c.label] = bad
                times[c.label].append(wall)
                rss[c.label] = max(rss[c.label], maxrss)
    return ({k: statistics.median(v) for k, v in times.items()}, rss, errors)


def fmt_t(s):
    if s < 0.01:
        return f"{s * 1000:.2f} ms"
    if s < 1:
        return f"{s * 1000:.0f} ms"
    return f"{s:.2f} s"


def fmt_n(n):
    return f"{n / 1000:g}k"


def print_table(title, rows, labels):
    print(f"\n## {title}\n")
    print("| " + " | ".join(labels) + " |")
    print("|" + "---|" * len(labels))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    sys.stdout.flush()


def peer_ratios(labels, base):
    """Ours against its own -r run and each peer alike (with -r against peers with -r)."""
    cols = []
    for l in (x for x in labels if x.startswith(base)):
        r = l.endswith(" -r")
        if not r and l + " -r" in labels:
            cols.append((l, l + " -r"))
        cols += [(l, p) for p in labels if not p.startswith(base)
                 and (p == "ninja" or p.endswith(" -r") == r)]
    return cols


def scaling(title, sizes, gen, contenders, rounds, base, ratio_cols=None):
    med, mem, errs, ins = {}, {}, {}, {}
    counted = [c for c in contenders if c.label.split()[0] == base]
    for n in sizes:
        with tempfile.TemporaryDirectory(prefix="bench-") as tmp:
            d = os.path.join(tmp, "w")
            os.mkdir(d)
            gen(d, n)
            med[n], mem[n], e = measure(d, contenders, rounds, 1)
            for k, v in e.items():
                errs[(n, k)] = v
            if COUNTER:
                ins[n] = {c.label: COUNTER[1](c.argv, d) for c in counted}
    labels = [c.label for c in contenders]
    rows = [[fmt_n(n)] + [fmt_t(med[n][l]) for l in labels] for n in sizes]
    print_table(title + ": median wall time", rows, ["N"] + labels)
    rows = [[f"{fmt_n(a)}→{fmt_n(b)}"] + [f"{med[b][l] / med[a][l]:.2f}×" for l in labels]
            for a, b in zip(sizes, sizes[1:])]
    print_table(title + ": growth per doubling", rows, ["N"] + labels)
    ratio_cols = ratio_cols or peer_ratios(labels, base)
    rows = [[fmt_n(n)] + [f"{med[n][l] / med[n][p]:.2f}" for l, p in ratio_cols] for n in sizes]
    print_table(title + ": ratios", rows, ["N"] + [f"{l} / {p}" for l, p in ratio_cols])
    rows = [[fmt_n(n)] + [f"{mem[n][l] / 1024:.1f} MiB" for l in labels] for n in sizes]
    print_table(title + ": peak memory (max RSS)", rows, ["N"] + labels)
    if ins:
        print_instructions(title, sizes, ins, [c.label for c in counted])
    report_errors(errs)


def print_instructions(title, sizes, ins, labels):
    rows = [[fmt_n(n)] + [f"{ins[n][l] / 1e6:.0f} M" if ins[n][l] else "?" for l in labels]
            for n in sizes]
    print_table(f"{title}: instructions ({COUNTER[0]})", rows, ["N"] + labels)
    rows = [[f"{fmt_n(a)}→{fmt_n(b)}"] +
            [f"{ins[b][l] / ins[a][l]:.2f}×" if ins[a][l] and ins[b][l] else "?" for l in labels]
            for a, b in zip(sizes, sizes[1:])]
    print_table(f"{title}: instruction growth per doubling", rows, ["N"] + labels)


def single(title, gen, contenders, rounds, repeat, base):
    with tempfile.TemporaryDirectory(prefix="bench-") as tmp:
        d = os.path.join(tmp, "w")
        os.mkdir(d)
        gen(d)
        med, mem, errs = measure(d, contenders, rounds, repeat)
    labels = [c.label for c in contenders]
    rows = [[l, fmt_t(med[l]), f"{med[l] / med[labels[0]]:.2f}", f"{mem[l] / 1024:.1f} MiB"]
            for l in labels]
    print_table(title, rows, ["contender", "median", f"ratio to {labels[0]}", "max RSS"])
    ratio_cols = peer_ratios(labels, base)
    if ratio_cols:
        print_table(title + ": ratios", [[f"{med[l] / med[p]:.2f}" for l, p in ratio_cols]],
                    [f"{l} / {p}" for l, p in ratio_cols])
    report_errors({(None, k): v for k, v in errs.items()})


def report_errors(errs):
    for (n, label), why in sorted(errs.items(), key=str):
        where = f" at N={n}" if n else ""
        print(f"\n**NOT A NO-OP**: {label}{where}: {why}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--make", default=os.path.join(REPO, "build", "release", "make"),
                    help="our binary (default: the release build)")
    ap.add_argument("--also", action="append", default=[], metavar="LABEL=PATH",
                    help="another build of ours to run alongside")
    ap.add_argument("--rounds", type=int, help="rounds per workload (default 5, quick 3)")
    ap.add_argument("--sizes", help="comma-separated N for the scaling workloads")
    ap.add_argument("--quick", action="store_true", help="smaller N and fewer rounds")
    ap.add_argument("--only", help="comma-separated workloads: flat,dirs,objects,chain,"
                    "functions,startup,track")
    ap.add_argument("--no-instructions", action="store_true",
                    help="skip counting the instructions of the scaling workloads")
    args = ap.parse_args()

    ensure_peers()
    global SPAWN, COUNTER
    if not args.no_instructions:
        COUNTER = instruction_counter()
    helper_dir = tempfile.TemporaryDirectory(prefix="bench-spawn-")
    SPAWN = build_spawner(helper_dir.name)
    rounds = args.rounds or (3 if args.quick else 5)
    sizes = ([int(s) for s in args.sizes.split(",")] if args.sizes
             else QUICK_SIZES if args.quick else FULL_SIZES)
    ours = [("ours", os.path.abspath(args.make))]
    for pair in args.also:
        label, _, path = pair.partition("=")
        ours.append((label, os.path.abspath(path)))
    for _, path in ours:
        if not os.access(path, os.X_OK):
            sys.exit(f"bench: {path} is not an executable; build it first")
    only = set(args.only.split(",")) if args.only else None
    want = lambda w: only is None or w in only
    base = "ours"
    print(f"# no-op benchmark: {rounds} rounds, N = {', '.join(map(fmt_n, sizes))}")

    both = make_contenders(ours, (False, True), ("bmake", "ninja"))
    if want("flat"):
        scaling("Flat directory no-op", sizes, lambda d, n: gen_noop(d, n, False), both, rounds,
                base)
    if want("dirs"):
        scaling(f"{DIRS}-directory no-op", sizes, lambda d, n: gen_noop(d, n, True), both,
                rounds, base)
    if want("objects"):
        single("10,000 objects + link, no-op", lambda d: gen_objects(d, 10000), both, rounds, 1,
               base)
    if want("chain"):
        single("20,000-long chain, no-op", lambda d: gen_chain(d, 20000), both, rounds, 1, base)
    if want("functions"):
        single("Variable- and function-heavy makefile", gen_functions,
               make_contenders(ours, (False, True), ()), rounds, 1, base)
    # Recipe tracking costs nothing unless asked for, so it is only timed on request.
    if only is not None and "track" in only:
        tracked = track_contenders(ours)
        labels = [c.label for c in tracked]
        scaling("Flat directory no-op, recipe tracking off and on", sizes,
                lambda d, n: gen_tracked(d, n, ours[0][1]), tracked, rounds, base,
                [(l, l[:-len(" tracked")]) for l in labels if l.endswith(" tracked")])
    if want("startup"):
        single("Start-up on an empty makefile (each figure the median of 20 runs a round)",
               gen_empty, make_contenders(ours, (False, True), ("bmake", "ninja"), (0, 2)), rounds, 20,
               base)


if __name__ == "__main__":
    main()
