#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -x /usr/bin/python3 ] || need+=(python3)
# The stat-count check of the no-op build case needs it.
command -v strace >/dev/null || need+=(strace)
# The message catalogue is built with the gettext tools; the manual page is
# checked with groff and man; the client tests drive these build systems.
command -v xgettext >/dev/null || need+=(gettext)
command -v groff >/dev/null || need+=(groff-base)
command -v man >/dev/null || need+=(man-db)
command -v gcc >/dev/null || need+=(gcc)
command -v dpkg-deb >/dev/null || need+=(dpkg)
command -v autoreconf >/dev/null || need+=(autoconf)
command -v automake >/dev/null || need+=(automake)
command -v distccd >/dev/null || need+=(distcc)
[ -f /usr/share/bash-completion/completions/make ] || need+=(bash-completion)
perl -MExtUtils::MakeMaker -e 1 2>/dev/null || need+=(perl)
[ -f "$(perl -MConfig -e 'print $Config{archlibexp}' 2>/dev/null)/CORE/perl.h" ] || need+=(libperl-dev)
# The kernel client test builds part of Debian's kernel sources, with their tools.
[ -f /usr/src/linux-source-6.12.tar.xz ] || need+=(linux-source-6.12)
command -v flex >/dev/null || need+=(flex)
command -v bison >/dev/null || need+=(bison)
command -v bc >/dev/null || need+=(bc)
[ -f /usr/include/libelf.h ] || need+=(libelf-dev)
[ -f /usr/include/openssl/ssl.h ] || need+=(libssl-dev)
# The fuzzing harnesses need clang and its libFuzzer runtime.
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-dev)
# The package's dependencies are computed with dpkg-shlibdeps; the manual pages
# are installed compressed.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v gzip >/dev/null || need+=(gzip)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  $sudo apt-get install -y -o DPkg::Lock::Timeout=600 "${need[@]}"
fi
