#!/usr/bin/env bash
# Builds the fuzzing harnesses and runs each for SECONDS (default 15), niced, from the
# corpora seeded from the test cases (kept between runs in build/fuzz/corpus). With
# FUZZ_PARALLEL=N, N harnesses run at once. Prints the executions of each harness; fails
# when any harness finds a fault (its input is kept in build/fuzz/artifacts).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
parallel=${FUZZ_PARALLEL:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
root=$PWD/build/fuzz
python3 scripts/fuzz_corpus.py tests/cases "$root/corpus"
mkdir -p "$root/artifacts" "$root/logs"

# Inputs leave definitions behind in the harness's process; a fresh process every so
# often keeps that from growing without bound (the corpus carries over). Each start
# replays the whole corpus, which for the reader takes most of a minute, so only the
# switch decoder, whose goals and files pile up fastest, restarts every minute.
run_harness() {
  local name=$1 scratch left=$seconds status=0 this chunk=600
  [ "$name" = switches ] && chunk=60
  # Inputs may name files: they are looked for, and the archive written, in a scratch
  # directory of the harness's own.
  scratch=$(mktemp -d)
  : >"$root/logs/$name.log"
  while [ "$left" -gt 0 ] && [ $status -eq 0 ]; do
    this=$((left < chunk ? left : chunk))
    (cd "$scratch" && ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      nice -n 19 "$root/${name}_fuzz" "$root/corpus/$name" -max_total_time="$this" \
      -timeout=60 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$root/artifacts/$name-" >>"$root/logs/$name.log" 2>&1) || status=$?
    left=$((left - this))
  done
  rm -rf "$scratch"
  return $status
}

failed=0
pids=()
names=(eval expand switches archive)
for name in "${names[@]}"; do
  run_harness "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

total=0
for name in "${names[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$root/logs/$name.log" |
    awk '{ n += $1 } END { print n + 0 }')
  echo "$name: $runs executions"
  total=$((total + runs))
  grep -q -E '^==[0-9]+== ?ERROR|^SUMMARY|deadly signal' "$root/logs/$name.log" &&
    { echo "$name found a fault: see $root/logs/$name.log"; failed=1; }
done
echo "total: $total executions"
exit $failed
