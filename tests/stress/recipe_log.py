#!/usr/bin/env python3
"""The recipe record under concurrent makes, interruption and growth. Eight sub-makes in
one directory append at once (each also running jobs in parallel): every line of the
record is whole and valid, there is exactly one per target, and each holds the digest of
the recipe that ran. An interrupted recipe leaves no record, so its target is remade
next time even when it was kept. A record grown far past its targets is rewritten with
only the live entries. The record is read here by an independent parser of its format."""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RECORD = ".make-recipes"
SUBMAKES = 8
PER_SUBMAKE = 40


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def recipe_digest(lines):
    """The digest of the expanded recipe lines, each ended by a NUL."""
    return hashlib.blake2b(b"".join(l.encode() + b"\0" for l in lines),
                           digest_size=16).hexdigest()


def record_line(name, rule, digest):
    body = f"{digest} {rule} {len(name.encode())} {name} "
    return body + f"{fnv1a64(body[:-1].encode()):016x}\n"


def read_record(d):
    """(name, rule, digest) per line; raises on any line that is not valid."""
    entries = []
    with open(os.path.join(d, RECORD), "rb") as f:
        data = f.read()
    assert data.endswith(b"\n"), "the record does not end with a whole line"
    for raw in data.split(b"\n")[:-1]:
        m = re.fullmatch(rb"([0-9a-f]{32}) (\d+) (\d+) (.+) ([0-9a-f]{16})", raw)
        assert m, f"malformed line {raw!r}"
        body = raw[:-17]
        assert int(m.group(5), 16) == fnv1a64(body), f"bad check on {raw!r}"
        name = m.group(4)
        assert len(name) == int(m.group(3)), f"bad length on {raw!r}"
        entries.append((name.decode(), int(m.group(2)), m.group(1).decode()))
    return entries


def run(make, d, args, **kw):
    return subprocess.run([make] + args, cwd=d, capture_output=True, text=True, timeout=120,
                          **kw)


def check_concurrent(make, d):
    failures = []
    targets = [f"t{k}_{i}" for k in range(1, SUBMAKES + 1) for i in range(1, PER_SUBMAKE + 1)]
    subs = " ".join(f"s{k}" for k in range(1, SUBMAKES + 1))
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write(f".PHONY: all {subs}\nall: {subs}\n{subs}:\n\t@$(MAKE) -s -f build.mk K=$(@:s%=%)\n")
    with open(os.path.join(d, "build.mk"), "w") as f:
        nums = " ".join(str(i) for i in range(1, PER_SUBMAKE + 1))
        f.write(f"all: $(foreach i,{nums},t$(K)_$(i))\nt%:\n\t@echo $@ $(V) > $@\n")

    # Tracking reaches the sub-makes through MAKEFLAGS alone.
    for value, what in (("", "first build"), ("2", "changed variable")):
        r = run(make, d, ["-s", f"-j{SUBMAKES}", "--track-recipes", f"V={value}"])
        if r.returncode != 0:
            return [f"{what}: status {r.returncode}\n{r.stderr}"]
        try:
            entries = read_record(d)
        except AssertionError as e:
            return [f"{what}: {e}"]
        latest = {}
        for name, rule, digest in entries:
            latest[name] = digest
        names = [e[0] for e in entries]
        rounds = 1 if value == "" else 2
        if sorted(names) != sorted(targets * rounds):
            failures.append(f"{what}: {len(names)} entries for {len(targets)} targets, "
                            f"expected {rounds} each")
        for t in targets:
            want = recipe_digest([f"@echo {t} {value} > {t}"])
            if latest.get(t) != want:
                failures.append(f"{what}: {t} recorded {latest.get(t)}, expected {want}")
                break

    times = [os.stat(os.path.join(d, t)).st_mtime_ns for t in targets]
    r = run(make, d, ["-j8", "--track-recipes", "V=2"])
    if r.returncode != 0 or len(read_record(d)) != 2 * len(targets) or \
            times != [os.stat(os.path.join(d, t)).st_mtime_ns for t in targets]:
        failures.append(f"unchanged rerun did work or wrote:\n{r.stdout}{r.stderr}")
    return failures


def check_interrupt(make, d, precious):
    what = "interrupt" + (", target kept" if precious else "")
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write(".TRACK_RECIPES:\nall: fast slow\nfast:\n\techo $@ > $@\n"
                "slow:\n\techo partial > $@; touch started; sleep 20; echo whole > $@\n"
                + (".PRECIOUS: slow\n" if precious else ""))
    proc = subprocess.Popen([make, "-s"], cwd=d, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        deadline = time.time() + 20
        while not os.path.exists(os.path.join(d, "started")) and time.time() < deadline:
            time.sleep(0.02)
        os.killpg(proc.pid, signal.SIGINT)
        proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    failures = []
    if proc.returncode != -signal.SIGINT:
        failures.append(f"{what}: status {proc.returncode}")
    names = [e[0] for e in read_record(d)]
    if names != ["fast"]:
        failures.append(f"{what}: recorded {names}, expected only fast")
    if os.path.exists(os.path.join(d, "slow")) != precious:
        failures.append(f"{what}: slow {'deleted' if precious else 'left behind'}")

    # Next time the unrecorded target is made again, whether its file was kept or not.
    os.remove(os.path.join(d, "started"))
    with open(os.path.join(d, "Makefile")) as f:
        text = f.read().replace("sleep 20", "true")
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write(text)
    r = run(make, d, [])
    if "touch started" not in r.stdout or "echo fast" in r.stdout:
        failures.append(f"{what}: the rerun did not remake exactly slow:\n{r.stdout}{r.stderr}")
    return failures


def check_compaction(make, d):
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write(".TRACK_RECIPES:\nt:\n\t@echo made > $@\n")
    with open(os.path.join(d, "t"), "w") as f:
        f.write("made\n")
    stale = [record_line("t", 0, hashlib.blake2b(str(i).encode(), digest_size=16).hexdigest())
             for i in range(3000)]
    current = record_line("t", 0, recipe_digest(["@echo made > t"]))
    with open(os.path.join(d, RECORD), "w") as f:
        f.writelines(stale + [current])
    r = run(make, d, [])
    failures = []
    if r.returncode != 0 or "made" in r.stdout or r.stderr:
        failures.append(f"compaction: t was remade or warned:\n{r.stdout}{r.stderr}")
    with open(os.path.join(d, RECORD)) as f:
        if f.read() != current:
            failures.append("compaction: the record was not reduced to its live entry")
    leftovers = [n for n in os.listdir(d) if n.startswith(RECORD + ".")]
    if leftovers:
        failures.append(f"compaction: left {leftovers}")
    return failures


def main():
    make = os.path.abspath(sys.argv[1])
    failures = []
    checks = [check_concurrent, lambda m, d: check_interrupt(m, d, False),
              lambda m, d: check_interrupt(m, d, True), check_compaction]
    for check in checks:
        d = tempfile.mkdtemp(prefix="recipe-log-")
        try:
            failures += check(make, d)
        finally:
            shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
