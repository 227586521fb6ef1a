#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, one after the other, starting
# from its seed corpus; fails on any finding (a crash, a sanitizer report, a
# failed check, a leak, a timeout).
#
#   tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [WORK_DIR]
#
# BUILD_DIR holds getline_fuzz and expand_fuzz (configured with
# -DINCMERGE_FUZZ=ON). New inputs and findings go to WORK_DIR, never into
# the repository's seed corpus; without WORK_DIR they go to a temporary
# directory that is removed again unless something was found.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ge 3 ]; then
  work=$3
  keep_work=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/incmerge-fuzz.XXXXXX")
  keep_work=0
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in getline expand; do
  corpus="$work/corpus/$target"
  artifacts="$work/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  cp -n "$here/corpus/$target"/* "$corpus"/
  echo "== fuzzing $target for ${seconds}s (work in $work)"
  if ! "$build/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 \
      -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" \
      >"$work/$target.log" 2>&1; then
    status=1
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|Done )' \
    "$work/$target.log" || true
  if [ -n "$(ls -A "$artifacts")" ]; then
    status=1
  fi
  if [ "$status" != 0 ]; then
    echo "!! $target: finding; last lines of $work/$target.log:"
    tail -n 60 "$work/$target.log"
    ls -l "$artifacts"
    break
  fi
done
if [ "$status" = 0 ] && [ "$keep_work" = 0 ]; then
  rm -rf "$work"
fi
exit "$status"
