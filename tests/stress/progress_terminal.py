#!/usr/bin/env python3
"""--progress on a terminal: silent recipes share one status line that rewrites itself,
an echoed recipe line, its output and make's own messages stay on lines of their own, and
the terminal is left showing the exact final figures on a finished line. Make runs with its output on a
pseudo-terminal; what it writes is played on a model of a terminal's lines."""

import os
import pty
import shutil
import subprocess
import sys
import tempfile


def run_on_terminal(make, args, cwd):
    master, slave = pty.openpty()
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    proc = subprocess.Popen([make] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=slave)
    os.close(slave)
    out = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:  # the last writer has gone
            break
        if not data:
            break
        out += data
    proc.wait(timeout=30)
    os.close(master)
    return proc.returncode, out.decode()


def screen(text):
    """The lines a terminal shows after TEXT: a carriage return goes back to the start of
    the line, ESC [ K erases the rest of it, a newline starts the next."""
    lines, col, i = [""], 0, 0
    while i < len(text):
        if text.startswith("\x1b[K", i):
            lines[-1] = lines[-1][:col]
            i += 3
            continue
        ch = text[i]
        if ch == "\r":
            col = 0
        elif ch == "\n":
            lines.append("")
            col = 0
        else:
            line = lines[-1].ljust(col)
            lines[-1] = line[:col] + ch + line[col + 1:]
            col += 1
        i += 1
    return lines[:-1] if lines[-1] == "" else lines


CASES = [
    # (what, makefile, switches, exit status, the lines left on the terminal, texts shown
    # on the way)
    ("silent build", "all: t1 t2 t3\nt1 t2 t3:\n\t@true\n", ["-s", "--progress"], 0,
     ["[3/3] t3"], ["[0/1+] t1", "[1/2+] t2", "[2/3+] t3"]),
    ("echoed line among silent ones", "all: a b c\na c:\n\t@true\nb:\n\techo hi\n",
     ["--progress"], 0, ["[1/2+] echo hi", "hi", "[3/3] c"], ["[0/1+] a", "[2/3+] c"]),
    ("parallel", "all: p1 p2 p3 p4\np1 p2 p3 p4:\n\t@sleep 0.1\n", ["-s", "-j8", "--progress"],
     0, ["[4/4] p4"], ["[0/1+] p1", "/4+] p4"]),
    ("failure", "all: t1 t2\nt1:\n\t@true\nt2:\n\t@exit 1\n", ["-s", "--progress"], 2,
     ["make: *** [t2] Error 1", "[2/2]"], ["[1/2+] t2"]),
]


def main():
    make = os.path.abspath(sys.argv[1])
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError:
        print("no pseudo-terminals here: skipped")
        return 77
    failures = []
    for what, makefile, args, want_status, final, shown in CASES:
        work = tempfile.mkdtemp(prefix="makeprogress-")
        try:
            with open(os.path.join(work, "Makefile"), "w") as f:
                f.write(makefile)
            status, out = run_on_terminal(make, args, work)
        finally:
            shutil.rmtree(work)
        if status != want_status:
            failures.append(f"{what}: status {status}: {out!r}")
        if screen(out) != final:
            failures.append(f"{what}: terminal shows {screen(out)}, expected {final}: {out!r}")
        for text in shown:
            if text not in out:
                failures.append(f"{what}: {text!r} never shown: {out!r}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
