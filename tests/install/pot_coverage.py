#!/usr/bin/env python3
"""Checks that every message the sources mark for translation is in the template.

  pot_coverage.py TEMPLATE SOURCE_FILE...

The sources are scanned independently of xgettext: a marker _( or N_( followed
by one or more adjacent string literals is a message. A message missing from
the template means the extraction lost a file or a marker.
"""

import re
import sys

MARKER = re.compile(r'(?<![A-Za-z0-9_])N?_\(\s*"')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"\s*')
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'", "a": "\a", "r": "\r"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], text)


def source_messages(path):
    with open(path, encoding="utf-8") as f:
        code = f.read()
    # Comments may quote markers without meaning them.
    code = re.sub(r"//[^\n]*|/\*.*?\*/", "", code, flags=re.S)
    for m in MARKER.finditer(code):
        pos, parts = m.end() - 1, []
        while (lit := LITERAL.match(code, pos)) is not None:
            parts.append(unescape(lit.group(1)))
            pos = lit.end()
        if code[pos] == ")":
            yield "".join(parts), code.count("\n", 0, m.start()) + 1


def template_messages(path):
    """The msgid texts of a .pot file."""
    ids, current = set(), None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("msgid "):
                current = [line[len("msgid "):]]
            elif line.startswith('"') and current is not None:
                current.append(line)
            else:
                if current is not None:
                    ids.add("".join(unescape(part[1:-1]) for part in current))
                current = None
    if current is not None:
        ids.add("".join(unescape(part[1:-1]) for part in current))
    return ids


def main():
    template, sources = sys.argv[1], sys.argv[2:]
    ids = template_messages(template)
    found, missing = 0, []
    for path in sources:
        for text, line in source_messages(path):
            found += 1
            if text not in ids:
                missing.append(f"{path}:{line}: {text!r}")
    if found < 200:
        print(f"FAIL: only {found} marked messages found; the scan is broken")
        return 1
    for entry in missing:
        print("not in the template: " + entry)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
