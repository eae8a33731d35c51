#!/usr/bin/env python3
"""Turns a manual page written with the man macros into one HTML page.

  man2html.py PAGE OUTPUT [SIBLING...]

References such as make(1) to a SIBLING page (named like make.1) become links
to its HTML beside OUTPUT. It knows the requests and escapes this project's pages use and nothing more: an
unknown one is an error, so that a page never loses text silently in its HTML
form. Fonts set by escapes last to the end of the line or macro argument.
"""

import html
import re
import sys

# Named characters, as the terminal shows them.
CHARACTERS = {
    "em": "\u2014",
    "en": "\u2013",
    "lq": "\u201c",
    "rq": "\u201d",
    "aq": "'",
    "dq": '"',
    "ga": "`",
    "bu": "\u2022",
    "ti": "~",
}

# One-character escapes: the text each stands for.
SIMPLE_ESCAPES = {
    "-": "-",
    "e": "\\",
    "&": "",
    "|": "",
    "^": "",
    "~": "\u00a0",
    " ": "\u00a0",
    "0": "\u00a0",
}

FONT_TAGS = {"B": "b", "I": "i", "R": None}

ESCAPE = re.compile(r"\\(?:\((..)|f([BIRP])|(.))")


class PageError(Exception):
    pass


def inline(text, base="R"):
    """HTML for one line or argument of roff text, starting in font BASE."""
    out, font, previous = [], base, base

    def switch(to):
        nonlocal font, previous
        if FONT_TAGS[font]:
            out.append(f"</{FONT_TAGS[font]}>")
        previous, font = font, to
        if FONT_TAGS[font]:
            out.append(f"<{FONT_TAGS[font]}>")

    if FONT_TAGS[font]:
        out.append(f"<{FONT_TAGS[font]}>")
    pos = 0
    for m in ESCAPE.finditer(text):
        out.append(html.escape(text[pos : m.start()], quote=False))
        pos = m.end()
        named, fontname, char = m.groups()
        if named is not None:
            if named not in CHARACTERS:
                raise PageError(f"unknown character \\({named}")
            out.append(html.escape(CHARACTERS[named], quote=False))
        elif fontname is not None:
            switch(previous if fontname == "P" else fontname)
        elif char in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[char])
        else:
            raise PageError(f"unknown escape \\{char}")
    out.append(html.escape(text[pos:], quote=False))
    if FONT_TAGS[font]:
        out.append(f"</{FONT_TAGS[font]}>")
    return "".join(out)


def arguments(text):
    """The arguments of a macro line, with roff's double quotes."""
    args, pos = [], 0
    while pos < len(text):
        if text[pos] == " ":
            pos += 1
        elif text[pos] == '"':
            end = text.find('"', pos + 1)
            end = len(text) if end < 0 else end
            args.append(text[pos + 1 : end])
            pos = end + 1
        else:
            end = text.find(" ", pos)
            end = len(text) if end < 0 else end
            args.append(text[pos:end])
            pos = end
    return args


def font_macro(name, args):
    """.B, .I and the alternating forms such as .BR."""
    if len(name) == 1:
        return inline(" ".join(args), name)
    return "".join(inline(arg, name[i % 2]) for i, arg in enumerate(args))


def anchor(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


class Converter:
    """Walks the page, keeping the open paragraph, list and indentation."""

    def __init__(self):
        self.out = []
        self.title = "manual page"
        self.in_paragraph = False
        self.in_example = False
        self.tag_pending = None  # the request whose next line is a tag
        self.lists = [0]  # per indentation level: 1 while a <dl> is open

    def close_paragraph(self):
        if self.in_paragraph:
            self.out.append("</p>")
            self.in_paragraph = False

    def close_list(self):
        self.close_paragraph()
        if self.lists[-1]:
            self.out.append("</dd></dl>")
            self.lists[-1] = 0

    def text(self, html_text):
        if not self.in_paragraph:
            self.out.append("<p>")
            self.in_paragraph = True
        self.out.append(html_text)

    def tag(self, html_text):
        """Starts a list entry whose term is HTML_TEXT (.TP, .IP, .TQ)."""
        self.close_paragraph()
        if not self.lists[-1]:
            self.out.append('<dl class="tp">')
            self.lists[-1] = 1
        elif not self.out[-1].startswith("<dt>"):
            self.out.append("</dd>")
        self.out.append(f"<dt>{html_text}</dt>")

    def body(self):
        """The definition after the term(s) just written."""
        if self.out[-1].startswith("<dt>"):
            self.out.append("<dd>")

    def line(self, raw):
        if self.in_example:
            if raw.startswith(".EE"):
                self.out.append("</pre>")
                self.in_example = False
            else:
                self.out.append(inline(raw) + "\n")
            return
        if raw.startswith('.\\"'):
            return
        if self.tag_pending is not None:
            self.tag(self.render(raw))
            self.tag_pending = None
            return
        if not raw.startswith("."):
            if raw == "":
                raise PageError("blank line")
            self.body()
            self.text(inline(raw) + "\n")
            return
        name, _, rest = raw[1:].partition(" ")
        self.request(name, arguments(rest))

    def render(self, raw):
        """The HTML of a text line or of a font macro line."""
        if not raw.startswith("."):
            return inline(raw)
        name, _, rest = raw[1:].partition(" ")
        if name not in ("B", "I", "BR", "RB", "BI", "IB", "IR", "RI"):
            raise PageError(f"tag line with .{name}")
        return font_macro(name, arguments(rest))

    def request(self, name, args):
        if name == "TH":
            self.title = f"{args[0].lower()}({args[1]})"
            self.out.append(f"<h1>{html.escape(self.title)}</h1>")
        elif name in ("SH", "SS"):
            while len(self.lists) > 1:
                self.request("RE", [])
            self.close_list()
            heading = " ".join(args)
            level = "h2" if name == "SH" else "h3"
            self.out.append(f'<{level} id="{anchor(heading)}">{html.escape(heading)}</{level}>')
        elif name in ("PP", "P", "LP"):
            self.close_list()
        elif name in ("TP", "TQ"):
            self.tag_pending = name
        elif name == "IP":
            if args:
                self.tag(inline(args[0]))
                self.body()
            else:
                self.close_paragraph()
                self.body()
        elif name == "RS":
            self.close_paragraph()
            self.body()
            self.out.append('<div class="rs">')
            self.lists.append(0)
        elif name == "RE":
            self.close_list()
            self.lists.pop()
            self.out.append("</div>")
        elif name == "EX":
            self.close_paragraph()
            self.body()
            self.out.append("<pre>")
            self.in_example = True
        elif name == "ad":
            pass  # line adjustment is the browser's business
        elif name == "br":
            self.out.append("<br>")
        elif name in ("B", "I", "BR", "RB", "BI", "IB", "IR", "RI"):
            self.body()
            self.text(font_macro(name, args) + "\n")
        else:
            raise PageError(f"unknown request .{name}")

    def page(self):
        while len(self.lists) > 1:
            self.request("RE", [])
        self.close_list()
        head = (
            "<!DOCTYPE html>\n<html>\n<head>\n"
            '<meta charset="utf-8">\n'
            f"<title>{html.escape(self.title)}</title>\n"
            "<style>\n"
            "body { max-width: 50em; margin: 1em auto; padding: 0 1em; font-family: sans-serif; }\n"
            "pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; tab-size: 8; }\n"
            "dt { font-weight: normal; margin-top: 0.6em; }\n"
            ".rs { margin-left: 2em; }\n"
            "</style>\n</head>\n<body>\n"
        )
        return head + "".join(s if s.endswith("\n") else s + "\n" for s in self.out) + "</body>\n</html>\n"


def link_siblings(page, siblings):
    """Turns the references to SIBLINGS (names like make.1) into links."""
    for sibling in siblings:
        name, _, section = sibling.rpartition(".")
        reference = f"<b>{html.escape(name)}</b>({section})"
        page = page.replace(reference, f'<a href="{html.escape(sibling)}.html">{reference}</a>')
    return page


def main():
    source, target, siblings = sys.argv[1], sys.argv[2], sys.argv[3:]
    converter = Converter()
    with open(source, encoding="utf-8") as f:
        for number, raw in enumerate(f.read().split("\n")[:-1], 1):
            try:
                converter.line(raw)
            except PageError as e:
                print(f"{source}:{number}: {e}", file=sys.stderr)
                return 1
    with open(target, "w", encoding="utf-8") as f:
        f.write(link_siblings(converter.page(), siblings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
