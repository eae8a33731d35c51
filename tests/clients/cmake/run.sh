#!/usr/bin/env bash
# A CMake "Unix Makefiles" project built by our binary: configure (whose
# compiler checks build through it), a parallel build, a null build, a header
# change that rebuilds exactly its dependents, install with DESTDIR, clean.
source "$(dirname "$0")/../lib.sh"
cp -r "$CLIENT_SRC" "$WORK/src"
build=$WORK/build

step cmake -S "$WORK/src" -B "$build" -G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$MAKE_BIN" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/opt/greet
grep -qx "CMAKE_MAKE_PROGRAM:[A-Z]*=$MAKE_BIN" "$build/CMakeCache.txt" ||
  fail "CMake did not take our binary as its make program"
# CMake's compiler checks are try-compile builds; its log names their commands.
try_builds=$(find "$build/CMakeFiles" -maxdepth 1 \( -name CMakeOutput.log -o -name CMakeConfigureLog.yaml \) \
  -exec sed -n 's/.*Run Build Command(s): *\([^ ]*\).*/\1/p' {} + | sort -u)
[ "$try_builds" = "$MAKE_BIN" ] || fail "try-compile builds ran: ${try_builds:-nothing}"
no_other_make "$build"

step make -C "$build" -j4
[ "$("$build/greet")" = "hello from util" ] || fail "greet's output"
[ "$("$build/shout")" = "HELLO" ] || fail "shout's output"
step make -C "$build" banner
head -n 1 "$build/banner.txt" | grep -q '^QAV Make ' || fail "\$(MAKE) inside the build is not ours"

# Builds again; "compiled" lists the objects that build compiled (as
# TARGET:SOURCE) and "linked" the programs it linked, from CMake's progress lines.
rebuild() {
  step make -C "$build" -j4
  compiled=$(sed -n 's/.*Building C object CMakeFiles\/\([^/]*\)\.dir\/\(.*\)\.o$/\1:\2/p' "$WORK/step.log" |
    sort | tr '\n' ' ')
  linked=$(sed -n 's/.*Linking C executable \(.*\)$/\1/p' "$WORK/step.log" | sort | tr '\n' ' ')
}

rebuild
[ -z "$compiled$linked" ] || fail "a null build compiled '$compiled' and linked '$linked'"
touch "$WORK/src/util.h"
rebuild
[ "$compiled" = "greet:main.c util:util.c " ] || fail "after touching util.h it compiled: $compiled"
[ "$linked" = "greet " ] || fail "after touching util.h it linked: $linked"
rebuild
[ -z "$compiled$linked" ] || fail "the build after the header change was not null"
touch "$WORK/src/shout.h"
rebuild
[ "$compiled" = "shout:shout.c " ] && [ "$linked" = "shout " ] ||
  fail "after touching shout.h it compiled '$compiled' and linked '$linked'"

step make -C "$build" install DESTDIR="$WORK/stage"
[ "$(cd "$WORK/stage" && find . -type f | sort | tr '\n' ' ')" = "./opt/greet/bin/greet ./opt/greet/bin/shout " ] ||
  fail "installed files: $(cd "$WORK/stage" && find . -type f)"
[ "$("$WORK/stage/opt/greet/bin/greet")" = "hello from util" ] || fail "installed greet"

step make -C "$build" clean
[ ! -e "$build/greet" ] && [ ! -e "$build/shout" ] || fail "clean left the programs"
[ -z "$(find "$build" -name '*.o')" ] || fail "clean left object files"
step make -C "$build" -j4
[ "$("$build/greet")" = "hello from util" ] || fail "greet after clean and rebuild"
echo "cmake client: ok"
