#!/usr/bin/env python3
"""Runs one end-to-end case file against our make binary.

A case file is a sequence of sections, each opened by a line "=== KIND [ARG]":

  === file NAME      contents of a file created in the case's directory
                     (a line that starts with "\\t" starts with a real tab;
                     a final "\\" line keeps the file without its last newline)
  === args           the command-line words, shell-quoted, on one or more lines
  === env            NAME=VALUE lines added to the clean environment
  === stdin          text given on standard input (otherwise /dev/null)
  === setup          a shell script run in the directory before make
  === stdout         the exact expected standard output
  === stderr         the exact expected standard error
  === stdout-re      the expected standard output, one regular expression a line
  === stderr-re      the expected standard error, one regular expression a line
  === status         the expected exit status (default 0), or "signal NAME"
  === check          a shell script run afterwards; it must exit 0
  === timeout        seconds before the case fails (default 30)

Lines before the first section are a description. In files, args, env,
stdout, stderr and check, "@TMP@" stands for the case's directory and "@MAKE@" for our
binary; files get the same substitutions. Every case runs in a fresh temporary directory with a clean
environment whose PATH starts with a directory where "make" is our binary.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

KINDS = {"file", "args", "env", "stdin", "setup", "stdout", "stderr", "stdout-re",
         "stderr-re", "status", "check", "timeout"}
PASSED_ON = ("ASAN_OPTIONS", "UBSAN_OPTIONS")


def parse(text):
    sections = []
    current = None
    for line in text.split("\n"):
        m = re.match(r"^=== (\S+)(?: (.*))?$", line)
        if m and m.group(1) in KINDS:
            current = [m.group(1), m.group(2), []]
            sections.append(current)
        elif current is not None:
            current[2].append(line)
    result = []
    for kind, arg, lines in sections:
        # Trailing blank lines separate sections; they are not content.
        while lines and lines[-1] == "":
            lines.pop()
        result.append((kind, arg, lines))
    return result


def file_text(lines):
    out = []
    keep_last_newline = True
    if lines and lines[-1] == "\\":
        lines = lines[:-1]
        keep_last_newline = False
    for line in lines:
        if line.startswith("\\t"):
            line = "\t" + line[2:]
        out.append(line)
    text = "\n".join(out)
    if out and keep_last_newline:
        text += "\n"
    return text


def main():
    make, case_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(case_path, encoding="utf-8") as f:
        sections = parse(f.read())

    tmp = tempfile.mkdtemp(prefix="makecase-")
    try:
        return run(make, sections, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(make, sections, tmp):
    work = os.path.join(tmp, "work")
    bindir = os.path.join(tmp, "bin")
    os.mkdir(work)
    os.mkdir(bindir)
    os.symlink(make, os.path.join(bindir, "make"))

    def subst(s):
        return s.replace("@TMP@", work).replace("@MAKE@", make)

    env = {"PATH": bindir + ":/usr/bin:/bin", "HOME": work, "LC_ALL": "C"}
    for name in PASSED_ON:
        if name in os.environ:
            env[name] = os.environ[name]
    args, stdin, expect, status, timeout = [], b"", {}, "0", 30
    setups, checks = [], []
    for kind, arg, lines in sections:
        body = "\n".join(lines)
        if kind == "file":
            path = os.path.join(work, arg)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(subst(file_text(lines)))
        elif kind == "args":
            args += shlex.split(subst(body))
        elif kind == "env":
            for line in lines:
                name, _, value = line.partition("=")
                env[name] = subst(value)
        elif kind == "stdin":
            stdin = (body + "\n").encode() if lines else b""
        elif kind == "setup":
            setups.append(body)
        elif kind == "check":
            checks.append(subst(body))
        elif kind == "status":
            status = body.strip()
        elif kind == "timeout":
            timeout = float(body.strip())
        else:
            expect[kind] = [subst(line) for line in lines]

    for script in setups:
        subprocess.run(["/bin/sh", "-ec", script], cwd=work, env=env, check=True)

    proc = subprocess.Popen(["make"] + args, cwd=work, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            executable=os.path.join(bindir, "make"),
                            start_new_session=True)
    try:
        out, err = proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        kill_group(proc.pid)
        out, err = proc.communicate()
        print(f"FAIL: timed out after {timeout}s")
        print_output(out, err)
        return 1
    # Nothing the case started may outlive it.
    kill_group(proc.pid)
    proc.stdout, proc.stderr = out, err

    failures = []
    got_status = str(proc.returncode)
    if proc.returncode < 0:
        got_status = "signal " + signal.Signals(-proc.returncode).name
    if got_status != status:
        failures.append(f"exit status: expected {status}, got {got_status}")
    for stream, data in (("stdout", proc.stdout), ("stderr", proc.stderr)):
        text = data.decode("utf-8", "replace")
        if stream in expect:
            want = "\n".join(expect[stream]) + ("\n" if expect[stream] else "")
            if text != want:
                failures.append(f"{stream} differs:\n--- expected\n{want}--- got\n{text}---")
        if stream + "-re" in expect:
            pats = expect[stream + "-re"]
            got = text.split("\n")
            if got and got[-1] == "":
                got.pop()
            ok = len(got) == len(pats) and all(
                re.fullmatch(p, g) for p, g in zip(pats, got))
            if not ok:
                failures.append(f"{stream} does not match:\n--- patterns\n"
                                + "\n".join(pats) + f"\n--- got\n{text}---")
    for script in checks:
        r = subprocess.run(["/bin/sh", "-ec", script], cwd=work, env=env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append(f"check failed:\n{script}\n{r.stdout}{r.stderr}")

    if failures:
        print("FAIL: make " + shlex.join(args))
        for f in failures:
            print(f)
        if "stdout" not in expect and "stdout-re" not in expect:
            print_output(proc.stdout, b"")
        if "stderr" not in expect and "stderr-re" not in expect:
            print_output(b"", proc.stderr)
        return 1
    return 0


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def print_output(out, err):
    if out:
        print("--- stdout\n" + out.decode("utf-8", "replace"))
    if err:
        print("--- stderr\n" + err.decode("utf-8", "replace"))


if __name__ == "__main__":
    sys.exit(main())
