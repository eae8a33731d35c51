#!/usr/bin/env python3
"""Random dependency graphs built at -j1 and at -j2 to -j8 from the same starting
files: intermediate and secondary files (listed, or all of them), double-colon rules,
order-only prerequisites, phony targets and chains of pattern rules. Every recipe logs
its start and its end. In every build each recipe runs at most once, and none starts
before every recipe of its prerequisites, and of the earlier rules of its own
double-colon chain, has ended; each parallel build ends with -j1's status and
messages, and (see KINDS) runs the same recipes, removes the same intermediate files
and leaves the same files.

PARALLEL_RANDOM_SEED fixes the first graph's seed (the default is random and printed
on failure); PARALLEL_RANDOM_GRAPHS sets the number of graphs (default 18)."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from builds import clean_env

GRAPHS = int(os.environ.get("PARALLEL_RANDOM_GRAPHS", "18"))
SLEEPS = ("0", "0.005", "0.02")


class Graph:
    """A random makefile and the starting state of its directory."""

    def __init__(self, rng, intermediates, from_scratch, failing):
        self.rng = rng
        self.intermediates = intermediates  # special targets and pattern chains in use
        self.from_scratch = from_scratch  # only the sources exist at the start
        # rules[target] = [(normal prerequisites, order-only prerequisites), ...];
        # more than one rule means a double-colon target.
        self.rules = {}
        self.double = set()
        self.phony = set()
        self.sources = []
        self.patterns = []  # stems of p<k>.o <- p<k>.m <- p<k>.s
        self.specials = []
        self._generate()
        # The rule whose recipe fails, if any: (target, rule index).
        self.failing = None
        if failing:
            target = rng.choice([t for t in self.rules if t != "all"])
            self.failing = (target, rng.randrange(len(self.rules[target])))
        self.text = self._makefile()

    def _generate(self):
        rng = self.rng
        n = rng.randint(6, 14)
        names = [f"n{i}" for i in range(n)]
        self.sources = [f"s{i}" for i in range(rng.randint(1, 3))]
        self.patterns = [f"p{i}" for i in range(rng.randint(0, 2) if self.intermediates else 0)]
        later = {}  # what each node may depend on: later nodes, sources, pattern objects
        for i, name in enumerate(names):
            later[name] = names[i + 1:] + self.sources + [p + ".o" for p in self.patterns]
        for name in names:
            if rng.random() < 0.25:
                self.double.add(name)
                count = rng.randint(2, 3)
            else:
                count = 1
                if rng.random() < 0.1:
                    self.phony.add(name)
            rules = []
            for _ in range(count):
                picks = rng.sample(later[name], min(len(later[name]), rng.randint(0, 3)))
                normal = [p for p in picks if rng.random() >= 0.3]
                rules.append((normal, [p for p in picks if p not in normal]))
            self.rules[name] = rules
        used = {p for rules in self.rules.values() for r in rules for p in r[0] + r[1]}
        roots = [t for t in names if t not in used]
        self.rules["all"] = [(roots + [p + ".o" for p in self.patterns if p + ".o" not in used],
                              [])]
        singles = [t for t in names if t not in self.double and t not in self.phony]
        singles += [p + ".m" for p in self.patterns]
        choice = rng.random() if self.intermediates else 1
        if choice < 0.25:
            self.specials.append(".SECONDARY:")
        elif choice < 0.5:
            self.specials.append(".SECONDARY: " + " ".join(self._subset(singles)))
        if self.intermediates and rng.random() < 0.5:
            self.specials.append(".INTERMEDIATE: " + " ".join(self._subset(singles)))
        if self.phony:
            self.specials.append(".PHONY: " + " ".join(sorted(self.phony)))

    def _subset(self, names):
        return [t for t in names if self.rng.random() < 0.5] or names[:1]

    def recipe(self, rule, fails=False):
        sleep = self.rng.choice(SLEEPS)
        end = "exit 1" if fails else "touch $@"
        return (f"\t@echo S $@ {rule} >> $(LOG); sleep {sleep}; "
                f"echo E $@ {rule} >> $(LOG); {end}\n")

    def _makefile(self):
        text = "".join(s + "\n" for s in self.specials)
        text += "all:" + "".join(" " + p for p in self.rules["all"][0][0]) + "\n"
        text += self.recipe(0)
        for target, rules in self.rules.items():
            if target == "all":
                continue
            colon = "::" if target in self.double else ":"
            for index, (normal, order_only) in enumerate(rules):
                line = f"{target}{colon}" + "".join(" " + p for p in normal)
                if order_only:
                    line += " |" + "".join(" " + p for p in order_only)
                text += line + "\n" + self.recipe(index, (target, index) == self.failing)
        if self.patterns:
            text += "%.o: %.m\n" + self.recipe(0) + "%.m: %.s\n" + self.recipe(0)
        return text

    def prerequisites(self, target, rule):
        """Every prerequisite of one rule, the implicit ones included."""
        if target.endswith(".o"):
            return [target[:-2] + ".m"]
        if target.endswith(".m"):
            return [target[:-2] + ".s"]
        normal, order_only = self.rules[target][rule]
        return normal + order_only

    def populate(self, where):
        """Writes the makefile and the starting files, some targets old, some newer
        than their prerequisites, some missing."""
        with open(os.path.join(where, "Makefile"), "w") as f:
            f.write(self.text)
        base = time.time() - 100000
        existing = self.sources + [p + ".s" for p in self.patterns]
        if not self.from_scratch:
            existing += [t for t in self.rules if t not in self.phony and self.rng.random() < 0.4]
            existing += [p + s for p in self.patterns for s in (".m", ".o")
                         if self.rng.random() < 0.3]
        for name in existing:
            path = os.path.join(where, name)
            open(path, "w").close()
            stamp = base + self.rng.randint(0, 1000)
            os.utime(path, (stamp, stamp))


def build(make, start, top, jobs, keep_going):
    """Builds a copy of the starting directory; returns the outcome to compare with
    -j1 and the log of recipe events."""
    work = os.path.join(top, f"j{jobs}")
    shutil.copytree(start, work)
    log = os.path.join(top, f"log{jobs}")
    open(log, "w").close()
    args = [make, f"-j{jobs}", f"LOG={log}"] + (["-k"] if keep_going else [])
    r = subprocess.run(args, cwd=work, env=clean_env(),
                       capture_output=True, text=True, timeout=60)
    with open(log) as f:
        events = [tuple(line.split()) for line in f]
    removed = sorted(w for line in r.stdout.splitlines() if line.startswith("rm ")
                     for w in line.split()[1:])
    messages = sorted(l for l in r.stderr.splitlines() if "Waiting for unfinished" not in l)
    outcome = {
        "status": r.returncode,
        "recipes": sorted((t, int(n)) for kind, t, n in events if kind == "S"),
        "messages": messages,
        "removed": removed,
        "files": sorted(os.listdir(work)),
    }
    return outcome, events


def order_faults(graph, events):
    """Recipes that started twice, never ended, started before a recipe they
    depend on had ended, or started although a prerequisite's recipe failed."""
    faults = []
    ended = {}
    started = {}
    for index, (kind, target, rule) in enumerate(events):
        key = (target, int(rule))
        book = started if kind == "S" else ended
        if key in book:
            faults.append(f"{kind} {target} {rule} logged twice")
        book[key] = index
    for key in started:
        if key not in ended:
            faults.append(f"{key} started but never ended")
    for (target, rule), start in started.items():
        waits_for = [(p, r) for p in graph.prerequisites(target, rule)
                     for (t, r) in started if t == p]
        if graph.failing in waits_for:
            faults.append(f"{target} rule {rule} started although {graph.failing[0]} failed")
        waits_for += [(target, r) for r in range(rule)]
        for key in waits_for:
            if key in started and (started[key] > start or ended.get(key, len(events)) > start):
                faults.append(f"{target} rule {rule} started before {key[0]} rule {key[1]} "
                              "had ended")
    return faults


# The kinds of graph, taken in turn: (with intermediate files, from scratch, compared
# with -j1 in full). When targets exist at the start, an intermediate file that one
# target looks through and another makes may be made before or after the first one
# decides, as the schedule has it, so the recipes run may then differ; the order they
# keep may not. Every other round of kinds, one recipe fails and the builds run under
# -k, which makes everything the failure does not stop at every -j level.
KINDS = ((True, True, True), (False, False, True), (True, False, False))
SCHEDULE_FREE = ("status", "messages")


def check(make, seed):
    intermediates, from_scratch, in_full = KINDS[seed % len(KINDS)]
    failing = seed // len(KINDS) % 2 == 1
    graph = Graph(random.Random(seed), intermediates, from_scratch, failing)
    top = tempfile.mkdtemp(prefix="makerandom-")
    try:
        start = os.path.join(top, "start")
        os.mkdir(start)
        graph.populate(start)
        want, events = build(make, start, top, 1, failing)
        problems = [f"-j1: {f}" for f in order_faults(graph, events)]
        if want["status"] != 0 and not failing:
            problems.append(f"-j1 failed: {want['messages']}")
        for jobs in range(2, 9):
            got, events = build(make, start, top, jobs, failing)
            problems += [f"-j{jobs}: {f}" for f in order_faults(graph, events)]
            for what in want if in_full else SCHEDULE_FREE:
                if got[what] != want[what]:
                    problems.append(f"-j{jobs}: {what} differ:\n  -j1: {want[what]}\n"
                                    f"  -j{jobs}: {got[what]}")
        if problems:
            return [f"graph of seed {seed}:\n{graph.text}\n" + "\n".join(problems)]
        return []
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    make = os.path.abspath(sys.argv[1])
    first = int(os.environ.get("PARALLEL_RANDOM_SEED", random.randrange(1 << 30)))
    failures = []
    for seed in range(first, first + GRAPHS):
        failures += check(make, seed)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
