#!/usr/bin/env python3
"""Seeds the fuzzing corpora from the end-to-end cases: their makefiles for the reader and
the expansion, their command lines and MAKEFLAGS values for the switch decoder, and a few
archives (written here in the ar format) for the archive scanner.

Usage: fuzz_corpus.py CASES_DIR OUT_DIR   (makes OUT_DIR/{eval,expand,switches,archive})"""

import hashlib
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from run_case import file_text, parse  # noqa: E402

MAKEFILE_NAME = re.compile(r"(^|/)([Mm]akefile|QAVmakefile|[^/]*\.mk)$")


def save(out, kind, data):
    if isinstance(data, str):
        data = data.encode()
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(out, kind, name), "wb") as f:
        f.write(data)


def member(name, data, date=1700000000):
    header = f"{name:<16}{date:<12}{0:<6}{0:<6}{644:<8o}{len(data):<10}`\n".encode()
    body = header + data
    return body + (b"\n" if len(data) % 2 else b"")


def archives():
    yield b"!<arch>\n"
    yield b"!<arch>\n" + member("a.o/", b"abc") + member("b.o/", b"defg")
    table = b"a_very_long_member_name.o/\nanother_long_name.o/\n"
    yield (b"!<arch>\n" + member("//", table) + member("/0", b"x") + member("/27", b"yz"))
    yield b"!<arch>\n" + member("#1/12", b"bsd_named.o\0data")


def main():
    cases, out = sys.argv[1], sys.argv[2]
    for kind in ("eval", "expand", "switches", "archive"):
        os.makedirs(os.path.join(out, kind), exist_ok=True)
    for root, _, names in os.walk(cases):
        for name in names:
            if not name.endswith(".case"):
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                sections = parse(f.read())
            args, flags = [], ""
            for kind, arg, lines in sections:
                if kind == "file" and arg and MAKEFILE_NAME.search(arg):
                    text = file_text(lines)
                    save(out, "eval", text)
                    save(out, "expand", text)
                elif kind == "args":
                    try:
                        args += shlex.split("\n".join(lines))
                    except ValueError:
                        pass
                elif kind == "env":
                    for line in lines:
                        if line.startswith("MAKEFLAGS="):
                            flags = line[len("MAKEFLAGS="):]
            if args or flags:
                save(out, "switches", "\n".join([flags] + args))
    for data in archives():
        save(out, "archive", data)


if __name__ == "__main__":
    main()
