#!/usr/bin/env python3
"""No-op builds of 20,000 up-to-date targets, whose file times worker threads read
ahead of the goal walk, each hit at a random moment by one of the fatal signals:
make always ends at once, by the signal (status 1 for SIGQUIT, which exits), or
normally when it finished first, and never crashes or hangs with the threads
still running. The seed is printed so that a failure can be replayed (give it as
the second argument)."""

import os
import random
import subprocess
import sys
import tempfile
import time

from builds import SIGNALS, clean_env, expected_status

TARGETS = 20000
RUNS = 40


def write_graph(d):
    now = time.time()
    for i in range(1, TARGETS + 1):
        for name, when in ((f"s{i}", now - 20), (f"t{i}", now - 10)):
            p = os.path.join(d, name)
            open(p, "w").close()
            os.utime(p, (when, when))
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write("all: " + " ".join(f"t{i}" for i in range(1, TARGETS + 1)) + "\n")
        for i in range(1, TARGETS + 1):
            f.write(f"t{i}: s{i}\n\tcp s{i} t{i}\n")


def timed_run(make, d):
    start = time.monotonic()
    subprocess.run([make, "-r"], cwd=d, env=clean_env(), stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def catches(pid, sig):
    """Whether process PID has a handler for SIG."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) >> (sig - 1) & 1 == 1
    except OSError:
        pass
    return False


def interrupted_run(make, d, sig, delay, args):
    proc = subprocess.Popen([make] + args, cwd=d, env=clean_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    time.sleep(delay)
    # A loaded machine may not have let make install its handlers yet; until then the
    # signal would simply end it, which is not what is being tested.
    while proc.poll() is None and not catches(proc.pid, sig):
        time.sleep(0.001)
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return f"{sig.name} after {delay * 1000:.1f} ms: hung"
    if proc.returncode == 0 and b"Nothing to be done" in out:
        return None
    if proc.returncode != expected_status(sig):
        return (f"{sig.name} after {delay * 1000:.1f} ms: status {proc.returncode}\n"
                f"{err.decode(errors='replace')}")
    return None


def main():
    make = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else random.randrange(1 << 32)
    rng = random.Random(seed)
    failures = []
    with tempfile.TemporaryDirectory(prefix="read-ahead-signals-") as d:
        write_graph(d)
        whole = timed_run(make, d)
        for number in range(RUNS):
            sig = SIGNALS[number % len(SIGNALS)]
            args = ["-r"] if number % 2 == 0 else ["-r", "-j4"]
            failure = interrupted_run(make, d, sig, rng.uniform(0.2, 1.0) * whole, args)
            if failure:
                failures.append(failure)
    if failures:
        print(f"seed {seed}: {len(failures)} of {RUNS} runs failed")
        for f in failures[:5]:
            print(f)
        sys.exit(1)
    print(f"seed {seed}: {RUNS} interrupted no-op runs ended cleanly")


if __name__ == "__main__":
    main()
