#!/usr/bin/env python3
"""Checks that the manual pages describe everything the program's tables hold.

  reference_drift.py check SRC_DIR LANGUAGE_PAGE COMMAND_PAGE
  reference_drift.py removal SRC_DIR LANGUAGE_PAGE COMMAND_PAGE
  reference_drift.py html PAGE HTML

"check": every built-in function, automatic variable, special target and
special variable found in the sources must head an entry (a .TP or .TQ tag) of
the language page, and every switch of the switch table one of the command
page. "removal": for one entry of each kind, a copy of the pages without that
entry's tag must fail the check, naming it. "html": the HTML form of a page
holds the same words, in the same order, as the page formatted for a terminal.
"""

import html.parser
import re
import subprocess
import sys
from pathlib import Path

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def source_text(path):
    """The file without its comments, which may quote names they do not define."""
    code = path.read_text(encoding="utf-8")
    return re.sub(r"//[^\n]*|/\*.*?\*/", "", code, flags=re.S)


def block(code, opener):
    """The text of the initialiser that starts with OPENER, up to its closing '};'."""
    start = code.index(opener) + len(opener)
    return code[start : code.index("};", start)]


def functions(src):
    table = block(source_text(src / "function.cc"), "function_table_init[] = {")
    return [("function", name) for name in re.findall(r'STRING_SIZE_TUPLE\("([a-z-]+)"\)', table)]


def automatic_variables(src):
    letters = re.findall(r'define_automatic\("(.)"', source_text(src / "commands.cc"))
    forms = re.findall(r'\{"([@%*<?^+][DF])",', source_text(src / "variable.cc"))
    return [("automatic", name) for name in letters + forms]


def special_names(src):
    """Special targets and the variables the program defines or reads itself.

    Names are taken from string literals: those that are a dot and capitals
    (.PHONY, .SHELLFLAGS), those passed to the calls that define or look up a
    variable by a fixed name, and the $(NAME) references inside literals. The
    built-in rule base (default.cc) is data the page summarises, so only its
    dot names count."""
    names = set()
    for path in sorted(src.glob("*.cc")):
        code = source_text(path)
        for literal in LITERAL.findall(code):
            if re.fullmatch(r"\.[A-Z][A-Z_]+", literal):
                names.add(literal)
        if path.name == "default.cc":
            continue
        names.update(re.findall(r'(?:_cname|STRING_SIZE_TUPLE)\("([A-Z][A-Z_]*)"', code))
        for literal in LITERAL.findall(code):
            names.update(re.findall(r"\$[({]([.A-Z][A-Z_]*)[)}]", literal))
    return [("special", name) for name in sorted(names)]


def switches(src):
    code = source_text(src / "options.cc")
    found = []
    for row in re.findall(r"\{([^{}]*)\}", block(code, "switches[] = {")):
        code_field = row.split(",")[0].strip()
        letter = re.fullmatch(r"'(.)'", code_field)
        if letter:
            found.append(("switch", "-" + letter.group(1)))
        long_name = re.search(r'"([a-z-]+)"', row)
        if long_name:
            found.append(("switch", "--" + long_name.group(1)))
    aliases = block(code, "long_option_aliases[] = {")
    found += [("switch", "--" + name) for name in re.findall(r'\{"([a-z-]+)"', aliases)]
    return found


def unescape(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\(aq", "'").replace("\\(dq", '"').replace("\\(lq", '"').replace("\\(rq", '"')
    text = text.replace("\\-", "-").replace("\\e", "\\").replace("\\ ", " ").replace("\\~", " ")
    return re.sub(r"\\[&|^]", "", text)


def macro_arguments(text):
    return [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"([^"]*)"?|(\S+)', text)]


def tags(page_text):
    """The plain text of every tag line of the page (the line after .TP or .TQ)."""
    lines = page_text.split("\n")
    found = []
    for i, line in enumerate(lines[:-1]):
        if line not in (".TP", ".TQ"):
            continue
        tag = lines[i + 1]
        if tag.startswith("."):
            name, _, rest = tag[1:].partition(" ")
            joiner = " " if len(name) == 1 else ""
            tag = joiner.join(macro_arguments(rest))
        found.append(unescape(tag))
    return found


def documented(kind, name, items):
    """Whether one of the tag items (a tag split at ", ") heads an entry for NAME."""
    if kind == "function":
        pattern = re.escape("$(" + name) + r"[ )]"
    elif kind == "automatic":
        pattern = re.escape("$" + name if len(name) == 1 else "$(" + name + ")") + r"$"
    elif kind == "special":
        pattern = re.escape(name) + r"(?![A-Za-z0-9_.])"
    else:
        pattern = re.escape(name) + r"(?![A-Za-z-])"
    return any(re.match(pattern, item) for item in items)


def missing(src, language_text, command_text):
    entries = {
        "language": functions(src) + automatic_variables(src) + special_names(src),
        "command": switches(src),
    }
    pages = {"language": language_text, "command": command_text}
    absent = []
    for page, wanted in entries.items():
        items = [item for tag in tags(pages[page]) for item in tag.split(", ")]
        absent += [(kind, name) for kind, name in wanted if not documented(kind, name, items)]
    return entries, absent


def check(src, language, command):
    entries, absent = missing(src, language.read_text(), command.read_text())
    # A scan that finds little has lost track of the sources' layout.
    counts = {kind: sum(1 for k, _ in entries["language"] + entries["command"] if k == kind)
              for kind in ("function", "automatic", "special", "switch")}
    floors = {"function": 30, "automatic": 20, "special": 20, "switch": 40}
    broken = [kind for kind in floors if counts[kind] < floors[kind]]
    if broken:
        print(f"FAIL: the scan of the sources found too few entries: {counts}")
        return 1
    for kind, name in absent:
        page = command if kind == "switch" else language
        print(f"undocumented {kind} {name}: no entry in {page.name}")
    return 1 if absent else 0


def without_entry(page_text, kind, name):
    """The page with the tag lines that document NAME removed (and their .TP)."""
    lines = page_text.split("\n")
    kept, i = [], 0
    while i < len(lines):
        if lines[i] in (".TP", ".TQ") and i + 1 < len(lines):
            items = tags("\n".join(lines[i : i + 2]))[0].split(", ")
            if documented(kind, name, items):
                i += 2
                continue
        kept.append(lines[i])
        i += 1
    return "\n".join(kept)


def removal(src, language, command):
    language_text, command_text = language.read_text(), command.read_text()
    entries, absent = missing(src, language_text, command_text)
    if absent:
        print(f"FAIL: the pages already lack {absent}")
        return 1
    failures = 0
    for page, wanted in entries.items():
        for kind in ("function", "automatic", "special", "switch"):
            of_kind = [entry for entry in wanted if entry[0] == kind]
            sample = of_kind[:1] + of_kind[-1:]
            for entry in sample:
                texts = {"language": language_text, "command": command_text}
                texts[page] = without_entry(texts[page], *entry)
                _, now_absent = missing(src, texts["language"], texts["command"])
                if entry not in now_absent:
                    print(f"FAIL: removing the entry of {entry} goes unnoticed")
                    failures += 1
    return 1 if failures else 0


class TextOf(html.parser.HTMLParser):
    """The text of an HTML page's body, without its <h1> title."""

    def __init__(self):
        super().__init__()
        self.words, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        self.skip += tag in ("h1", "title", "style")

    def handle_endtag(self, tag):
        self.skip -= tag in ("h1", "title", "style")

    def handle_data(self, data):
        if not self.skip:
            self.words.append(data)


# How the terminal's ASCII form writes the characters the HTML keeps.
ASCII_FORMS = {"\u201c": '"', "\u201d": '"', "\u2014": "--", "\u2013": "-", "\u2022": "o", "\u00a0": " "}


def html_words(page, html_path):
    formatted = subprocess.run(
        ["groff", "-man", "-Tascii", "-rLL=2000n", "-rHY=0", "-P-cbou", str(page)],
        check=True, capture_output=True, text=True).stdout
    lines = [line for line in formatted.split("\n") if line.strip()]
    # The first and last lines are the running header and footer.
    terminal = " ".join(lines[1:-1]).split()
    parser = TextOf()
    parser.feed(Path(html_path).read_text(encoding="utf-8"))
    text = "".join(parser.words)
    for char, ascii_form in ASCII_FORMS.items():
        text = text.replace(char, ascii_form)
    return terminal, text.split()


def html_check(page, html_path):
    terminal, from_html = html_words(page, html_path)
    if len(terminal) < 200:
        print(f"FAIL: only {len(terminal)} words formatted from {page}")
        return 1
    for i, (a, b) in enumerate(zip(terminal, from_html)):
        if a != b:
            print(f"FAIL: word {i} differs: page {' '.join(terminal[i - 5:i + 5])!r}"
                  f" html {' '.join(from_html[i - 5:i + 5])!r}")
            return 1
    if len(terminal) != len(from_html):
        print(f"FAIL: {len(terminal)} words in the page, {len(from_html)} in the HTML")
        return 1
    return 0


def main():
    mode, args = sys.argv[1], [Path(a) for a in sys.argv[2:]]
    if mode == "check":
        return check(*args)
    if mode == "removal":
        return removal(*args)
    if mode == "html":
        return html_check(*args)
    print(f"unknown mode {mode}")
    return 2


if __name__ == "__main__":
    sys.exit(main())
