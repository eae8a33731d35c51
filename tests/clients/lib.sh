# Shared start of the client tests, sourced by each run.sh with our binary as
# its first argument: installs the tools through the project's script, makes a
# scratch directory removed on exit, and a PATH whose "make" is our binary so
# that no client can reach another make by name.
set -euo pipefail
MAKE_BIN=$(realpath "$1")
CLIENT_SRC=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
deps_log=$("$CLIENT_SRC/../../../scripts/deps.sh" 2>&1) || {
  echo "$deps_log" >&2
  exit 1
}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qav-client.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/bin"
ln -s "$MAKE_BIN" "$WORK/bin/make"
export PATH="$WORK/bin:/usr/local/bin:/usr/bin:/bin"
export MAKE="$WORK/bin/make"
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEFILES
export LC_ALL=C

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(command -v make)" = "$WORK/bin/make" ] || fail "make on PATH is $(command -v make)"
case $(make --version) in
  "QAV Make "*) ;;
  *) fail "make on PATH is not ours" ;;
esac

# Generated build files must never name another make by its path.
no_other_make() {
  if grep -rlE '/usr/(local/)?bin/g?make([^a-zA-Z_.-]|$)' "$@" 2>/dev/null; then
    fail "generated files above name another make"
  fi
}

# Runs a command and fails with its output when it fails.
step() {
  local log=$WORK/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}
