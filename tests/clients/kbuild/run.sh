#!/usr/bin/env bash
# The kernel's build system, from Debian's linux-source-6.12, driven by our binary
# as make: defconfig (which refuses a make without output sync), the release
# string (read back with the file function), prepare and the lib/ directory under
# -j, a null build that compiles nothing, and a silent rebuild that prints nothing.
source "$(dirname "$0")/../lib.sh"
tarball=/usr/src/linux-source-6.12.tar.xz
[ -f "$tarball" ] || fail "no kernel sources at $tarball"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cd "$WORK"
step tar -xJf "$tarball"
cd linux-source-6.12

# Sub-makes must share our jobserver without a complaint.
no_job_warnings() {
  if grep -E 'jobserver|forced in submake' "$WORK/step.log"; then fail "$1: job warnings above"; fi
}

step make defconfig
grep -qx 'CONFIG_X86_64=y' .config || fail "defconfig wrote no x86_64 configuration"

step make -s kernelrelease
release=$(cat "$WORK/step.log")
[[ $release =~ ^6\.12\.[0-9]+$ ]] || fail "the kernel release is '$release'"

step make -j"$jobs" prepare
no_job_warnings prepare
grep -qF "\"$release\"" include/generated/utsrelease.h ||
  fail "utsrelease.h: $(cat include/generated/utsrelease.h)"
[ -x scripts/basic/fixdep ] || fail "prepare built no fixdep"

step make -j"$jobs" lib/
no_job_warnings lib/
compiled=$(grep -c '^  CC  ' "$WORK/step.log" || true)
[ "$compiled" -gt 100 ] || fail "building lib/ compiled $compiled files"
[ -f lib/built-in.a ] || fail "building lib/ made no lib/built-in.a"
no_other_make $(find lib scripts -name '.*.cmd')

# Nothing is out of date: no tool runs and no object changes.
touch "$WORK/before-null-build"
step make -j"$jobs" lib/
if grep -E '^  (CC|AS|AR|LD|HOSTCC|HOSTLD) ' "$WORK/step.log"; then
  fail "the null build ran the steps above"
fi
changed=$(find lib scripts include -newer "$WORK/before-null-build" -type f | head)
[ -z "$changed" ] || fail "the null build changed: $changed"

# Kbuild reads -s from MAKEFLAGS; a recompile under it prints nothing.
touch lib/crc32.c
out=$(make -s -j"$jobs" lib/ 2>&1) || fail "silent rebuild: $out"
[ -z "$out" ] || fail "the silent rebuild printed: $out"
[ lib/crc32.o -nt lib/crc32.c ] || fail "the silent rebuild did not recompile lib/crc32.o"
echo "kbuild client: ok"
