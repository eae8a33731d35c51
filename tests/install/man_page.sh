#!/usr/bin/env bash
# Checks of the manual page.
#   man_page.sh STEP MAN_PAGE [MAKE]
# STEP: "groff" (no warnings), "render" (man shows its sections) or
# "switches" (every switch MAKE's usage text lists is described).
set -euo pipefail
step=$1 page=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $step in
  groff)
    out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $out"
    [ -z "$out" ] || fail "groff warns: $out"
    ;;
  render)
    out=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" 2>&1) || fail "man -l failed"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT 'EXIT STATUS' FILES 'SEE ALSO'; do
      grep -qx "$section" <<<"$out" || fail "rendered page lacks $section"
    done
    grep -q -- '--output-sync\[=type\]' <<<"$out" || fail "rendered page lacks --output-sync"
    ;;
  switches)
    make=$3
    # The usage text names each switch as -X or --name; the page writes a
    # dash as \-. The output-sync switch is described ahead of the binary.
    names=$("$make" --help | grep -oE '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | sed 's/^[ ,]*//' | sort -u)
    [ "$(wc -l <<<"$names")" -gt 40 ] || fail "too few switches read from --help: $names"
    # A letter must head an entry (a .B line); a long name must not merely
    # begin a longer one.
    for name in $names -O --output-sync --jobserver-fds --verbosity; do
      roff=$(sed 's/-/\\\\-/g' <<<"$name")
      case $name in
        --*) pattern="$roff([^-A-Za-z\\]|\$)" ;;
        *) pattern="^\\.B[IR]? (.*[ \"])?$roff([ \"[]|\$)" ;;
      esac
      grep -qE -- "$pattern" "$page" || fail "page does not describe $name"
    done
    ;;
  *) fail "unknown step $step" ;;
esac
