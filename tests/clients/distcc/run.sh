#!/usr/bin/env bash
# A parallel build spread through distcc: a distccd of our own on 127.0.0.1,
# a -j8 build with CC="distcc gcc", the daemon's log showing every compile,
# and the result running.
source "$(dirname "$0")/../lib.sh"
mkdir "$WORK/proj" "$WORK/distcc"
cp "$CLIENT_SRC"/{Makefile,main.c,terms.h,term?.c} "$WORK/proj"
# The daemon gives up root for an unprivileged user, who must reach its log.
chmod 755 "$WORK"
log=$WORK/distccd.log
touch "$log" && chmod 666 "$log"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# In a session of its own, so that the daemon and its workers stop together
# and its signals to its group reach nothing of ours.
setsid distccd --daemon --no-detach --listen 127.0.0.1 --port "$port" --allow 127.0.0.1 \
  --log-file "$log" --log-level info --jobs 8 &
daemon=$!
trap 'kill -TERM -- "-$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null || true; rm -rf "$WORK"' EXIT
[ "$(ps -o sid= -p "$daemon" | tr -d ' ')" = "$daemon" ] || fail "distccd is not the leader of its session"
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

# No local fallback: a compile the daemon did not do fails the build.
export DISTCC_HOSTS="127.0.0.1:$port/8" DISTCC_DIR="$WORK/distcc" DISTCC_FALLBACK=0
cd "$WORK/proj"
step make -j8 CC="distcc gcc"
[ "$(./sum)" = 28 ] || fail "the program built through distcc printed $(./sum)"

# distccd logs one COMPILE_OK line per compile it did.
for src in main.c term1.c term2.c term3.c term4.c term5.c term6.c term7.c; do
  grep -q "COMPILE_OK .* ${src%.c}\.c" "$log" || fail "distccd did not compile $src: $(cat "$log")"
done
[ "$(grep -c COMPILE_OK "$log")" = 8 ] || fail "distccd did other compiles: $(cat "$log")"
echo "distcc client: ok"
