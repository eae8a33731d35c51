#!/usr/bin/env bash
# Checks of the manual pages.
#   man_page.sh STEP MAN_PAGE [MAKE]
# STEP: "groff" (no warnings), "render" (man shows the sections of make.1),
# "reference" (man shows the sections of makefile.5), "features" (makefile.5
# lists the words of MAKE's .FEATURES), "switches" (every switch
# MAKE's usage text lists is described) or "include_dirs" (FILES names each
# directory MAKE searches for included makefiles once, in MAKE's order).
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
  reference)
    out=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" 2>&1) || fail "man -l failed"
    for section in NAME DESCRIPTION RULES RECIPES VARIABLES 'AUTOMATIC VARIABLES' FUNCTIONS \
      CONDITIONALS 'INCLUDING MAKEFILES' 'SEARCHING DIRECTORIES' 'REMAKING MAKEFILES' \
      'SPECIAL TARGETS' 'SPECIAL VARIABLES' 'BUILT-IN RULES AND VARIABLES' RECURSION 'SEE ALSO'; do
      grep -qx "$section" <<<"$out" || fail "rendered page lacks $section"
    done
    grep -q '^ *\$(patsubst pattern,replacement,text)$' <<<"$out" || fail "rendered page lacks patsubst"
    ;;
  features)
    make=$3
    # The entry's value is the .BR line after its description.
    listed=$(sed -n '/^\.B \.FEATURES$/,/^\.TP$/p' "$page" | sed -n 's/^\.BR "\(.*\)" \.$/\1/p' |
      sed 's/\\-/-/g')
    actual=$(cd "$(mktemp -d)" && "$make" -s -f /dev/null --eval 'x: ; @echo $(.FEATURES)' x)
    [ -n "$actual" ] || fail "MAKE has no .FEATURES"
    [ "$listed" = "$actual" ] || fail "page lists .FEATURES as '$listed', MAKE has '$actual'"
    ;;
  include_dirs)
    make=$3
    # The FILES entry lists the directories after .IR, separated by ", ".
    listed=$(grep -A1 '^\.TP$' "$page" | grep '^\.IR .*include' | sed 's/^\.IR //; s/ ", " /\n/g')
    [ -n "$listed" ] || fail "no include directories in the page"
    dupes=$(sort <<<"$listed" | uniq -d)
    [ -z "$dupes" ] || fail "listed twice: $dupes"
    # The directories MAKE searches are the existing ones of its list, possibly
    # repeated; the page must list each, in the same order.
    searched=$(cd "$(mktemp -d)" && "$make" -s -f /dev/null --eval 'x: ; @echo $(.INCLUDE_DIRS)' x |
      tr ' ' '\n' | awk 'NF && !seen[$0]++')
    [ -n "$searched" ] || fail "MAKE searches no include directory"
    [ "$(grep -Fxf <(echo "$searched") <<<"$listed")" = "$searched" ] ||
      fail "page lists $(echo $listed), MAKE searches $(echo $searched)"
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
