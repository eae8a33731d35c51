#!/usr/bin/env bash
# A Perl XS module through ExtUtils::MakeMaker, with our binary as the make the
# generated Makefile calls: build, test, install with DESTDIR, dist.
source "$(dirname "$0")/../lib.sh"
mkdir "$WORK/src"
cp -r "$CLIENT_SRC"/{Makefile.PL,MANIFEST,QavXs.xs,lib,t} "$WORK/src"
cd "$WORK/src"

step perl Makefile.PL MAKE="$MAKE_BIN"
[ "$(sed -n 's/^MAKE = //p' Makefile)" = "$MAKE_BIN" ] || fail "the Makefile's MAKE is not ours"
no_other_make Makefile

step make -j4
[ -f blib/arch/auto/QavXs/QavXs.so ] || fail "no shared object was built"

step make test
grep -q '^Result: PASS' "$WORK/step.log" || fail "make test: $(cat "$WORK/step.log")"
grep -q '^t/add.t .* ok' "$WORK/step.log" || fail "t/add.t did not run"

step make install DESTDIR="$WORK/stage"
so=$(find "$WORK/stage" -name QavXs.so)
pm=$(find "$WORK/stage" -name QavXs.pm)
[ -n "$so" ] && [ -n "$pm" ] || fail "installed: $(cd "$WORK/stage" && find . -type f)"
[ "$(perl -I"$(dirname "$pm")" -I"${so%/auto/QavXs/QavXs.so}" -MQavXs -e 'print QavXs::add(20, 22)')" = 42 ] ||
  fail "the installed module does not load"

step make dist
tar -tzf QavXs-0.01.tar.gz >"$WORK/tarball.txt"
grep -qx 'QavXs-0.01/QavXs.xs' "$WORK/tarball.txt" || fail "dist tarball: $(cat "$WORK/tarball.txt")"
echo "perl-xs client: ok"
