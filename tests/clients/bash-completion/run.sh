#!/usr/bin/env bash
# bash-completion's make completion, which reads the targets from the data
# base dump of "make -npq", run with our binary first on PATH as make.
source "$(dirname "$0")/../lib.sh"
# $(MAKE) in the sample must come from the name the completion ran.
unset MAKE
completion=/usr/share/bash-completion/completions/make
[ -f "$completion" ] || fail "no make completion at $completion"
mkdir "$WORK/proj"
cp "$CLIENT_SRC/Makefile" "$WORK/proj/Makefile"
cd "$WORK/proj"

# What completing "make WORD" offers, one candidate a line, sorted.
complete_make() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(make "$2"); COMP_CWORD=1; COMP_LINE="make $2"; COMP_POINT=${#COMP_LINE}
    COMP_TYPE=9
    _make make "$2" make
    printf "%s\n" "${COMPREPLY[@]}"
  ' complete_make "$completion" "$1" | LC_ALL=C sort | tr '\n' ' '
}

[ "$(complete_make '')" = "all clean docs/ install prog qav-only " ] ||
  fail "completing nothing offered: $(complete_make '')"
[ "$(complete_make 'in')" = "install " ] || fail "completing 'in' offered: $(complete_make 'in')"
[ "$(complete_make 'docs/')" = "docs/index.html " ] ||
  fail "completing 'docs/' offered: $(complete_make 'docs/')"
[ "$(complete_make '_')" = "_hidden " ] || fail "completing '_' offered: $(complete_make '_')"
# Listing ran nothing: -n and -q leave the tree as it was.
[ "$(ls)" = "Makefile" ] || fail "the completion's make run left files: $(ls)"
echo "bash-completion client: ok"
