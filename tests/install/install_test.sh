#!/usr/bin/env bash
# Installing and packaging, checked on a build of its own whose install prefix
# is a scratch directory, so that the directories compiled into that binary
# are real places the test can fill and look at.
#   install_test.sh STEP SOURCE_DIR SCRATCH_DIR
# STEP is "setup" (configure, build, install), one of the checks below, or
# "cleanup" (remove SCRATCH_DIR).
set -euo pipefail
step=$1 src=$2 scratch=$3
build=$scratch/build
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files an installation holds, relative to the prefix.
expected_files() {
  printf '%s\n' bin/make share/doc/qavmake/README.md share/doc/qavmake/copyright \
    share/locale/en@quot/LC_MESSAGES/qavmake.mo share/man/man1/make.1 \
    share/qavmake/qavmake.pot
}

# The regular files below DIR, relative to it, sorted.
files_below() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

setup() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" >"$scratch/configure.log"
  cmake --build "$build" -j2 --target make catalogue >"$scratch/build.log"
  cmake --install "$build" >"$scratch/install.log"
}

# A plain install puts exactly the expected files under the prefix.
layout() {
  diff <(expected_files) <(files_below "$prefix") || fail "installed files differ"
  [ -x "$prefix/bin/make" ] || fail "bin/make is not executable"
  [ "$("$prefix/bin/make" --version | sed -n 1p)" = "QAV Make 3.81" ] || fail "installed binary's banner"
}

# DESTDIR stages the same tree below it and writes nothing to the prefix.
destdir() {
  local stage=$scratch/stage before
  rm -rf "$stage"
  before=$(files_below "$prefix" | xargs -I{} stat -c '%n %Y' "$prefix/{}")
  DESTDIR=$stage cmake --install "$build" >/dev/null
  diff <(expected_files) <(files_below "$stage$prefix") || fail "staged files differ"
  [ "$(cd "$stage" && find . -type f | grep -vc "^\./${prefix#/}/")" = 0 ] ||
    fail "files staged outside DESTDIR/prefix"
  [ "$before" = "$(files_below "$prefix" | xargs -I{} stat -c '%n %Y' "$prefix/{}")" ] ||
    fail "a DESTDIR install touched the prefix"
  rm -rf "$stage"
}

# The installed binary finds its own catalogue in the prefix: the English
# catalogue turns `name' into typographic quotes; the C locale keeps ASCII.
catalogue() {
  local dir out
  dir=$(mktemp -d "$scratch/catalogue.XXXXXX")
  out=$(cd "$dir" && LANGUAGE=en@quot LC_ALL=C.UTF-8 "$prefix/bin/make" -f /dev/null nosuch 2>&1 || true)
  [ "$out" = "make: *** No rule to make target ‘nosuch’.  Stop." ] || fail "translated: $out"
  out=$(cd "$dir" && LANGUAGE=en@quot LC_ALL=C "$prefix/bin/make" -f /dev/null nosuch 2>&1 || true)
  [ "$out" = "make: *** No rule to make target \`nosuch'.  Stop." ] || fail "untranslated: $out"
  rm -rf "$dir"
}

# The first default include directory is the prefix's include directory.
include_dir() {
  local dir out
  dir=$(mktemp -d "$scratch/include.XXXXXX")
  mkdir -p "$prefix/include"
  printf 'found := from-prefix\n' >"$prefix/include/qav-install-test.mk"
  printf 'include qav-install-test.mk\nall: ; @echo $(found)\n' >"$dir/Makefile"
  out=$(cd "$dir" && "$prefix/bin/make" -s)
  rm -rf "$dir" "$prefix/include"
  [ "$out" = from-prefix ] || fail "include from the prefix: $out"
}

# The Debian package holds the installed tree, says what it is, and installs
# with dpkg into a scratch root whose binary runs.
deb() {
  local out=$scratch/deb root=$scratch/root pkg
  rm -rf "$out" "$root"
  mkdir -p "$out"
  (cd "$build" && cpack -G DEB -B "$out" >"$scratch/cpack.log")
  pkg=$(ls "$out"/*.deb)
  [ "$(basename "$pkg")" = qavmake_3.81_amd64.deb ] || fail "package file $pkg"
  diff <(expected_files | sed "s|^|.$prefix/|") \
    <(dpkg-deb -c "$pkg" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort) ||
    fail "package contents differ"
  [ "$(dpkg-deb -f "$pkg" Package Version Conflicts | tr '\n' ' ')" = \
    "Package: qavmake Version: 3.81 Conflicts: make " ] || fail "package fields"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The scratch root holds no other package, so its libc cannot satisfy Depends.
  dpkg --root="$root" --force-depends --force-not-root -i "$pkg" >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i: $(cat "$scratch/dpkg.log")"
  diff <(expected_files) <(files_below "$root$prefix") || fail "dpkg installed other files"
  [ "$("$root$prefix/bin/make" --version | sed -n 1p)" = "QAV Make 3.81" ] || fail "packaged binary's banner"
  [ "$(dpkg --root="$root" -s qavmake | sed -n 's/^Status: //p')" = "install ok installed" ] ||
    fail "dpkg does not list the package as installed"
  rm -rf "$out" "$root"
}

cleanup() {
  rm -rf "$scratch"
}

case $step in
  setup | layout | destdir | catalogue | include_dir | deb | cleanup) "$step" ;;
  *) fail "unknown step $step" ;;
esac
