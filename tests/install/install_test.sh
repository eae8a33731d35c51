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
    share/doc/qavmake/make.1.html share/doc/qavmake/makefile.5.html \
    share/locale/en@quot/LC_MESSAGES/qavmake.mo share/man/man1/make.1.gz \
    share/man/man5/makefile.5.gz share/qavmake/qavmake.pot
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
  cmake --build "$build" -j2 --target make catalogue docs >"$scratch/build.log"
  cmake --install "$build" >"$scratch/install.log"
}

# A plain install puts exactly the expected files under the prefix.
layout() {
  diff <(expected_files) <(files_below "$prefix") || fail "installed files differ"
  [ -x "$prefix/bin/make" ] || fail "bin/make is not executable"
  [ "$("$prefix/bin/make" --version | sed -n 1p)" = "QAV Make 3.81" ] || fail "installed binary's banner"
  # man finds both compressed pages where they were installed.
  [ "$(MANPATH=$prefix/share/man man -w 1 make)" = "$prefix/share/man/man1/make.1.gz" ] ||
    fail "man -w 1 make: $(MANPATH=$prefix/share/man man -w 1 make 2>&1)"
  [ "$(MANPATH=$prefix/share/man man -w 5 makefile)" = "$prefix/share/man/man5/makefile.5.gz" ] ||
    fail "man -w 5 makefile: $(MANPATH=$prefix/share/man man -w 5 makefile 2>&1)"
  MANPATH=$prefix/share/man MANPAGER=cat man 5 makefile 2>&1 | grep -q 'SPECIAL TARGETS' ||
    fail "man 5 makefile does not show the page"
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

# A package made with dpkg-deb in DIR/NAME.deb holding no files: NAME, VERSION
# and, when given, a Depends field.
stand_in_package() {
  local dir=$1/$2
  mkdir -p "$dir/DEBIAN"
  {
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\n' "$2" "$3" "$(dpkg --print-architecture)"
    printf 'Maintainer: installation test <test@qavmake.example>\n'
    [ -z "${4:-}" ] || printf 'Depends: %s\n' "$4"
    printf 'Description: stand-in made by the installation test\n'
  } >"$dir/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$dir" "$dir.deb" >/dev/null
}

# An empty dpkg database below DIR.
scratch_root() {
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  touch "$1/var/lib/dpkg/status"
}

# dpkg on the scratch root ROOT; no --force-depends anywhere.
root_dpkg() {
  local root=$1
  shift
  dpkg --root="$root" --force-not-root --log=/dev/null "$@"
}

# The manual pages are compressed as Debian policy asks: gzip -9n, so the
# header holds no name and no time, and says "maximum compression".
check_man_pages() {
  local tree=$1 page
  for page in share/man/man1/make.1.gz share/man/man5/makefile.5.gz; do
    gzip -t "$tree/$page" || fail "$page is not gzip data"
    [ "$(od -An -tx1 -N9 "$tree/$page" | tr -d ' \n')" = 1f8b08000000000002 ] ||
      fail "$page header: $(od -An -tx1 -N10 "$tree/$page")"
  done
}

# The copyright file is in Debian's machine-readable format, and its License
# paragraph holds the licence text of LICENSE.
check_copyright() {
  local file=$1
  [ "$(sed -n 1p "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright Format line: $(sed -n 1p "$file")"
  grep -qx 'Upstream-Name: qavmake' "$file" || fail "copyright lacks Upstream-Name"
  grep -qx 'Files: \*' "$file" || fail "copyright lacks a Files paragraph"
  [ "$(sed -n 's/^Copyright: //p' "$file")" = "$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" ] ||
    fail "copyright holder differs from LICENSE"
  diff <(sed -n '/^License: Expat$/,$p' "$file" | sed '1d; s/^ //; s/^\.$//') \
    <(sed '1,/^Copyright (c)/d' "$src/LICENSE" | sed '1{/^$/d}') || fail "licence text differs from LICENSE"
}

# The Debian package holds the installed tree, stands in for make, and installs
# with dpkg into a scratch root whose binary runs.
deb() {
  local out=$scratch/deb root=$scratch/root bare=$scratch/bare stand=$scratch/stand-in pkg depends
  rm -rf "$out" "$root" "$bare" "$stand"
  mkdir -p "$out" "$stand"
  (cd "$build" && cpack -G DEB -B "$out" >"$scratch/cpack.log")
  pkg=$(ls "$out"/*.deb)
  [ "$(basename "$pkg")" = qavmake_3.81_amd64.deb ] || fail "package file $pkg"
  diff <(expected_files | sed "s|^|.$prefix/|") \
    <(dpkg-deb -c "$pkg" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort) ||
    fail "package contents differ"
  [ "$(dpkg-deb -f "$pkg" Package Version Provides Replaces Conflicts | tr '\n' ' ')" = \
    "Package: qavmake Version: 3.81 Provides: make (= 3.81) Replaces: make Conflicts: make " ] ||
    fail "package fields: $(dpkg-deb -f "$pkg")"
  # Computed from the binary: the C library, at the version its symbols need;
  # the C++ runtime is linked in.
  depends=$(dpkg-deb -f "$pkg" Depends)
  [[ $depends =~ ^libc6\ \(\>=\ [0-9][0-9.]*\)$ ]] || fail "Depends: $depends"
  [ "$(dpkg-deb -f "$pkg" Description | wc -l)" -gt 2 ] || fail "no extended description"
  dpkg-deb -x "$pkg" "$out/tree"
  # The packaged binary is stripped: no symbol table.
  ! readelf -S "$out/tree$prefix/bin/make" | grep -q '\.symtab' || fail "bin/make is not stripped"
  check_man_pages "$out/tree$prefix"
  check_copyright "$out/tree$prefix/share/doc/qavmake/copyright"

  # The scratch roots hold no C library; a stand-in libc6 at the host's version
  # satisfies our Depends the way the real one would, so nothing is forced.
  stand_in_package "$stand" libc6 "$(dpkg-query -W -f '${Version}' libc6)"
  stand_in_package "$stand" needs-make 1.0 "make (>= 3.81)"
  # Without our package, a package that depends on make cannot be configured.
  scratch_root "$bare"
  root_dpkg "$bare" -i "$stand/libc6.deb" >"$scratch/dpkg.log" 2>&1 || fail "stand-in libc6: $(cat "$scratch/dpkg.log")"
  if root_dpkg "$bare" -i "$stand/needs-make.deb" >>"$scratch/dpkg.log" 2>&1; then
    fail "needs-make installed without anything providing make"
  fi
  grep -q 'needs-make depends on make (>= 3.81)' "$scratch/dpkg.log" ||
    fail "needs-make failed for another reason: $(cat "$scratch/dpkg.log")"
  scratch_root "$root"
  for file in "$stand/libc6.deb" "$pkg" "$stand/needs-make.deb"; do
    root_dpkg "$root" -i "$file" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i $(basename "$file"): $(cat "$scratch/dpkg.log")"
  done
  [ -z "$(root_dpkg "$root" --audit)" ] || fail "dpkg --audit: $(root_dpkg "$root" --audit)"
  for name in qavmake needs-make; do
    [ "$(root_dpkg "$root" -s "$name" | sed -n 's/^Status: //p')" = "install ok installed" ] ||
      fail "dpkg does not list $name as installed"
  done
  diff <(expected_files) <(files_below "$root$prefix") || fail "dpkg installed other files"
  [ "$("$root$prefix/bin/make" --version | sed -n 1p)" = "QAV Make 3.81" ] || fail "packaged binary's banner"
  rm -rf "$out" "$root" "$bare" "$stand"
}

cleanup() {
  rm -rf "$scratch"
}

case $step in
  setup | layout | destdir | catalogue | include_dir | deb | cleanup) "$step" ;;
  *) fail "unknown step $step" ;;
esac
