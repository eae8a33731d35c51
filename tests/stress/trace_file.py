#!/usr/bin/env python3
"""The timeline of --trace-file: after a recursive -j8 build with failures under -k, a
serial build that stops at its first failure, and a build interrupted by SIGINT, the file
is one JSON array with one complete event per recipe that ran, each sub-make under a pid
of its own named by its directory, times that agree with the recipes' pauses and nest
inside the recursive recipe that ran the sub-make, and no two recipes at once in a lane.
The trace changes nothing that is built or printed."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from builds import clean_env

TOP = """\
.PHONY: left right
all: a1 a2 a3 a4 left right
a1 a2 a3 a4:
\t@sleep 0.2; echo $@
left right:
\t@$(MAKE) -s -C $@
"""
# Each sub-make has a failing recipe and one that -k still runs after it.
SUB = """\
all: s1 s2 s3 bad s4
s1 s2 s3 s4:
\t@sleep 0.2; echo $@
bad:
\t@sleep 0.05; exit 3
"""
# Recipes that run until interrupted; each says it started. The pause is long enough to
# outlast the interruption, short enough that a shell that outlived the signal between
# its two commands cannot hold the test up.
LONG = """\
.PHONY: sub
all: l1 l2 l3 sub
l1 l2 l3:
\t@touch $@.started; sleep 8
sub:
\t@$(MAKE) -s -C sub
"""
LONG_SUB = """\
all: m1 m2
m1 m2:
\t@touch ../$@.started; sleep 8
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_events(what, events, expected, top_dir):
    """EXPECTED maps each directory to the recipes (name: outcome) that ran there."""
    failures = []
    names = {e["pid"]: e["args"]["name"] for e in events if e.get("ph") == "M"}
    recipes = [e for e in events if e.get("ph") == "X"]
    if sorted(names.values()) != sorted(expected):
        failures.append(f"{what}: process names {sorted(names.values())}")
    got = {}
    for e in recipes:
        got.setdefault(names.get(e["pid"], "?"), []).append((e["name"], e["args"]["outcome"]))
    for directory, want in expected.items():
        if sorted(got.get(directory, [])) != sorted(want.items()):
            failures.append(f"{what}: in {directory} {sorted(got.get(directory, []))}, "
                            f"expected {sorted(want.items())}")
    for e in recipes:
        if not (e["ts"] > 0 and e["dur"] >= 0 and isinstance(e["tid"], int) and e["tid"] >= 1):
            failures.append(f"{what}: bad figures in {e}")
        if e["args"].get("file") != "Makefile" or e["args"].get("line", 0) < 3:
            failures.append(f"{what}: bad location in {e}")
    # Lanes: within one make, the recipes of one lane follow each other.
    lanes = {}
    for e in recipes:
        lanes.setdefault((e["pid"], e["tid"]), []).append((e["ts"], e["ts"] + e["dur"], e["name"]))
    for key, spans in lanes.items():
        spans.sort()
        for (s0, e0, n0), (s1, e1, n1) in zip(spans, spans[1:]):
            if s1 < e0:
                failures.append(f"{what}: {n0} and {n1} overlap in lane {key}")
    # A sub-make's recipes lie within the recipe of its parent that ran it.
    by_dir = {names[e["pid"]]: e["pid"] for e in events if e.get("ph") == "M"}
    for e in recipes:
        directory = names.get(e["pid"])
        if directory in (None, top_dir):
            continue
        parent = [p for p in recipes if p["pid"] == by_dir.get(top_dir)
                  and p["name"] == os.path.basename(directory)]
        if len(parent) != 1 or not (parent[0]["ts"] <= e["ts"] and
                                    e["ts"] + e["dur"] <= parent[0]["ts"] + parent[0]["dur"]):
            failures.append(f"{what}: {e['name']} of {directory} outside its parent recipe")
    return failures


def recursive_keep_going(make, scratch):
    what = "recursive -j8 -k"
    work = os.path.join(scratch, "rec")
    write(os.path.join(work, "Makefile"), TOP)
    for sub in ("left", "right"):
        write(os.path.join(work, sub, "Makefile"), SUB)
    trace = os.path.join(scratch, "rec.json")
    started = time.monotonic()
    # A relative name: the sub-makes, in other directories, must find the same file.
    proc = subprocess.run([make, "-j8", "-k", "--trace-file=../rec.json"], cwd=work,
                          env=clean_env(), capture_output=True, text=True, timeout=60)
    wall_us = (time.monotonic() - started) * 1e6
    failures = []
    if proc.returncode != 2:
        failures.append(f"{what}: status {proc.returncode}\n{proc.stderr}")
    try:
        events = load(trace)
    except (OSError, ValueError) as e:
        return failures + [f"{what}: unreadable trace: {e}"]
    ok = "succeeded"
    sub = {"s1": ok, "s2": ok, "s3": ok, "s4": ok, "bad": "failed"}
    expected = {work: {"a1": ok, "a2": ok, "a3": ok, "a4": ok, "left": "failed",
                       "right": "failed"},
                os.path.join(work, "left"): sub, os.path.join(work, "right"): sub}
    failures += check_events(what, events, expected, work)
    recipes = [e for e in events if e.get("ph") == "X"]
    for e in recipes:
        if e["name"].startswith(("a", "s")) and not 190000 <= e["dur"] <= wall_us:
            failures.append(f"{what}: {e['name']} lasted {e['dur']} us")
    # Eight slots shared through the jobserver: no make has more lanes, and the top level's
    # recipes, which wait for nothing, run side by side.
    top_pid = [e["pid"] for e in events if e.get("ph") == "M" and e["args"]["name"] == work]
    for pid in {e["pid"] for e in recipes}:
        lanes = {e["tid"] for e in recipes if e["pid"] == pid}
        if max(lanes) > 8 or ([pid] == top_pid and len(lanes) < 4):
            failures.append(f"{what}: lanes {sorted(lanes)} in {pid}")
    return failures


def serial_stop(make, scratch):
    """Stops at the first failure; prints exactly what an untraced run prints."""
    what = "serial stop"
    work = os.path.join(scratch, "serial")
    write(os.path.join(work, "Makefile"), SUB.replace("sleep 0.2", "sleep 0.01"))
    runs = []
    for args in ([], ["--trace-file=" + os.path.join(scratch, "serial.json")]):
        runs.append(subprocess.run([make] + args, cwd=work, env=clean_env(), capture_output=True,
                                   text=True, timeout=60))
    failures = []
    if (runs[0].returncode, runs[0].stdout, runs[0].stderr) != \
            (runs[1].returncode, runs[1].stdout, runs[1].stderr):
        failures.append(f"{what}: the trace changed the run: {runs}")
    try:
        events = load(os.path.join(scratch, "serial.json"))
    except (OSError, ValueError) as e:
        return failures + [f"{what}: unreadable trace: {e}"]
    ok = "succeeded"
    expected = {work: {"s1": ok, "s2": ok, "s3": ok, "bad": "failed"}}
    failures += check_events(what, events, expected, work)
    if {e["tid"] for e in events if e.get("ph") == "X"} != {1}:
        failures.append(f"{what}: more than one lane at -j1")
    return failures


def interrupted(make, scratch):
    what = "SIGINT"
    work = os.path.join(scratch, "int")
    write(os.path.join(work, "Makefile"), LONG)
    write(os.path.join(work, "sub", "Makefile"), LONG_SUB)
    trace = os.path.join(scratch, "int.json")
    proc = subprocess.Popen([make, "-j8", "--trace-file=" + trace], cwd=work, env=clean_env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    failures = []
    try:
        marks = [os.path.join(work, n + ".started") for n in ("l1", "l2", "l3", "m1", "m2")]
        deadline = time.monotonic() + 20
        while not all(map(os.path.exists, marks)) and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.2)  # every shell has gone on to its pause
        # The terminal sends the signal to the whole group.
        os.killpg(proc.pid, signal.SIGINT)
        proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    if proc.returncode != -signal.SIGINT:
        failures.append(f"{what}: status {proc.returncode}")
    try:
        events = load(trace)
    except (OSError, ValueError) as e:
        return failures + [f"{what}: unreadable trace: {e}"]
    cut = "interrupted"
    expected = {work: {"l1": cut, "l2": cut, "l3": cut, "sub": cut},
                os.path.join(work, "sub"): {"m1": cut, "m2": cut}}
    return failures + check_events(what, events, expected, work)


def main():
    make = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="maketrace-")
    try:
        failures = []
        for test in (recursive_keep_going, serial_stop, interrupted):
            failures += test(make, scratch)
    finally:
        shutil.rmtree(scratch)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
