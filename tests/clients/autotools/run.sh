#!/usr/bin/env bash
# An autoconf/automake project built by our binary, found as "make" on PATH
# and named by MAKE: autoreconf, configure, a parallel build, the test suite,
# and distcheck, which builds and checks the tarball in a VPATH build.
source "$(dirname "$0")/../lib.sh"
mkdir "$WORK/src"
cp -r "$CLIENT_SRC"/{configure.ac,Makefile.am,src,tests} "$WORK/src"
cd "$WORK/src"

step autoreconf -fi
step ./configure
grep -q '^SET_MAKE *= *$' Makefile || fail "configure found no working make"
no_other_make Makefile config.status config.log

step make -j4
[ "$(./hello)" = "Hello, world" ] || fail "hello's output"

step make check
grep -qx '# PASS: *2' test-suite.log || fail "test suite: $(cat test-suite.log)"
grep -q '^QAV Make ' make-banner.txt || fail "\$(MAKE) in the checks is $(cat make-banner.txt)"

step make distcheck
grep -q 'hello-1.0 archives ready for distribution' "$WORK/step.log" || fail "distcheck's report"
tar -tzf hello-1.0.tar.gz >"$WORK/tarball.txt"
grep -qx 'hello-1.0/src/greet.c' "$WORK/tarball.txt" || fail "tarball contents"
# distcheck's own checks, in its VPATH build, showed the banner of their make.
grep -q '^QAV Make ' "$WORK/step.log" || fail "distcheck's checks did not run under our make"
echo "autotools client: ok"
