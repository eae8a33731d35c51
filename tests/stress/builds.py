"""Helpers shared by the stress tests: scratch builds of slow-writing targets run by our
make binary, interrupted, and checked afterwards."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

# Each target is written in two steps with a pause between them: a target holding the
# first part only is half-written.
WHOLE = "part\nrest\n"
RECIPE = "\t@echo part > $@; sleep {pause}; echo rest >> $@; echo $@ >> ../built.log\n"
# The same steps in a process of the recipe's own that the recipe's shell waits for: when
# the shell dies, that process lives on and would write the target again later.
DETACHED = ("\t@echo part > $@; (sleep {pause}; echo rest >> $@; echo $@ >> ../built.log) & "
            "wait\n")
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def clean_env(**extra):
    """A bare environment for our binary: a fixed PATH and locale, the sanitizers'
    options passed through, and EXTRA."""
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra)
    return env


class Build:
    """A build directory of COUNT targets t1..tCOUNT; with RECURSIVE, the targets are
    made by two sub-invocations of make, one for each half; with DETACHED, by a process
    that each recipe starts and waits for."""

    def __init__(self, make, count, pause, recursive=False, detached=False):
        self.make = make
        self.top = tempfile.mkdtemp(prefix="makestress-")
        self.dir = os.path.join(self.top, "work")
        os.mkdir(self.dir)
        self.names = [f"t{i}" for i in range(1, count + 1)]
        rule = "t%:\n" + (DETACHED if detached else RECIPE).format(pause=pause)
        if recursive:
            half = count // 2
            parts = {"a": self.names[:half], "b": self.names[half:]}
            top = "all: a b\n"
            for part, names in parts.items():
                top += f"{part}:\n\t@$(MAKE) -s -f inner.mk {' '.join(names)}\n"
            self.write("Makefile", top)
            self.write("inner.mk", rule)
        else:
            self.write("Makefile", "all: " + " ".join(self.names) + "\n" + rule)
        # The log sits beside the build so that recipes can append to it.
        self.log = os.path.join(self.top, "built.log")

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def env(self):
        return clean_env(HOME=self.dir)

    def start(self, args, leader=True):
        """Starts make in a session of its own; without LEADER it runs under a shell
        that leads the session, as from a script."""
        cmd = [self.make] + args
        if not leader:
            cmd = ["/bin/sh", "-c", '"$@"; exit $?', "sh"] + cmd
        return subprocess.Popen(cmd, cwd=self.dir, env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)

    def run(self, args):
        return subprocess.run([self.make] + args, cwd=self.dir, env=self.env(),
                              capture_output=True, text=True, timeout=120)

    def built(self):
        """The targets whose recipes have run so far; the log is emptied."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            names = f.read().split()
        os.unlink(self.log)
        return names

    def contents(self):
        """The text of every target that exists."""
        found = {}
        for name in self.names:
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path) as f:
                    found[name] = f.read()
        return found

    def check_aftermath(self, what, jobs, err=""):
        """After an interrupted build: no target is half-written, and a rerun under -jJOBS
        makes exactly the missing targets, all of them whole."""
        failures = []
        kept = self.contents()
        torn = sorted(n for n, t in kept.items() if t != WHOLE)
        if torn:
            failures.append(f"{what}: half-written targets {torn}\n{err}")
        self.built()
        rerun = self.run(["-s", f"-j{jobs}"])
        remade = sorted(self.built())
        missing = sorted(n for n in self.names if n not in kept)
        if rerun.returncode != 0 or remade != missing:
            failures.append(f"{what}: the rerun made {len(remade)} targets {remade[:8]}, "
                            f"expected {len(missing)} {missing[:8]}\n{rerun.stderr}")
        after = self.contents()
        if len(after) != len(self.names) or any(t != WHOLE for t in after.values()):
            failures.append(f"{what}: the rerun left {len(after)} targets, some not whole")
        return failures

    def finish(self, proc):
        """Nothing the build started may outlive it, nor its files."""
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        kill_session(proc.pid)
        shutil.rmtree(self.top, ignore_errors=True)


def wait_for_file(path, limit=30):
    """Waits until PATH exists; False when it never appears."""
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def session_processes(sid):
    """The processes still alive in session SID (zombies do not count)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[3]) == sid:
            found.append(int(entry))
    return found


def kill_session(sid):
    """Nothing a test started may outlive it."""
    for pid in session_processes(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def expected_status(sig):
    """How an interrupted make ends: by the signal, except SIGQUIT, status 1."""
    return 1 if sig == signal.SIGQUIT else -sig
