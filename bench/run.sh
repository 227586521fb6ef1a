#!/usr/bin/env bash
# The whole-process benchmark: incmerge beside floor, a minimal C program
# that makes the same system calls, on generated inputs. Prints ratios
# (incmerge / floor), never absolute times, and each program's peak memory.
# Then build mode (--depfile), which a build step runs, beside the plain
# merge of the same input.
#
#   bench/run.sh BUILD [--quick] [--runs N]   (options before or after BUILD)
#
#   BUILD     a build folder configured with -DINCMERGE_BENCHMARK=ON, which
#             holds incmerge, floor and peak_memory
#   --quick   inputs of 5 MB and a tree of 2,000 files instead of 50 MB and
#             20,000 (the chain is 2,000 files deep either way)
#   --runs N  timed runs of each program per input (default 10)
#
# Needs hyperfine and python3. Inputs are written once and kept under
# $BENCH_WORK (default ${TMPDIR:-/tmp}/incmerge-bench-inputs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
megabytes=50 files=20000 runs=10
usage() {
  echo "usage: bench/run.sh BUILD [--quick] [--runs N]" \
    "(options before or after BUILD)" >&2
  echo "  (BUILD holds incmerge, floor and peak_memory)" >&2
  exit 2
}
folders=()
while [ $# -gt 0 ]; do
  case "$1" in
  --quick) megabytes=5 files=2000 ;;
  --runs)
    [ $# -ge 2 ] || usage
    runs=$2
    shift
    ;;
  -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
  -*) echo "run.sh: unknown option $1" >&2; usage ;;
  *) folders+=("$1") ;;
  esac
  shift
done
[ "${#folders[@]}" = 1 ] || usage
build=$(realpath "${folders[0]}")
incmerge=$build/incmerge floor=$build/floor peak_memory=$build/peak_memory
if [ ! -x "$incmerge" ] || [ ! -x "$floor" ] || [ ! -x "$peak_memory" ]; then
  usage
fi
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null ||
    { echo "run.sh: $tool not found (apt-get install $tool)" >&2; exit 2; }
done

work=${BENCH_WORK:-${TMPDIR:-/tmp}/incmerge-bench-inputs}
python3 "$here/make_inputs.py" "$work" "$megabytes" "$files"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Peak resident memory of one run, in KiB.
peak() {
  "$peak_memory" "$out/peak" "$@" >/dev/null || true
  cat "$out/peak"
}

echo "incmerge: $incmerge"
echo "floor:    $floor"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $runs runs each"
printf '%-30s %9s %9s %8s %14s\n' input "cpu ratio" "wall ratio" noise \
  "peak KiB i/f"
# Enters the folder of one input, given as "PATH:LABEL", and sets its file
# name and label.
enter_input() {
  label=${1#*:}
  cd "$work/$(dirname "${1%%:*}")"
  name=$(basename "${1%%:*}")
}

for input in "a/in.txt:(a) lines of 0-120 bytes" \
  "b/in.txt:(b) 300-byte lines" "c/f0.txt:(c) tree of small files" \
  "d/f0.txt:(d) 2,000-deep chain"; do
  enter_input "$input"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$out/times.json" \
    "$incmerge $name $out/incmerge.out" "$floor $name $out/floor.out" \
    >/dev/null 2>&1
  cmp -s "$out/incmerge.out" "$out/floor.out" ||
    { echo "run.sh: the outputs of $label differ" >&2; exit 1; }
  peak_i=$(peak "$incmerge" "$name" "$out/incmerge.out")
  peak_f=$(peak "$floor" "$name" "$out/floor.out")
  python3 - "$out/times.json" "$label" "$peak_i" "$peak_f" <<'PY'
import json, sys
incmerge, floor = json.load(open(sys.argv[1]))["results"]
cpu = lambda r: r["user"] + r["system"]
noise = max(r["stddev"] / r["mean"] for r in (incmerge, floor))
print("%-30s %9.2f %9.2f %7.0f%% %14s" % (
    sys.argv[2], cpu(incmerge) / cpu(floor),
    incmerge["median"] / floor["median"], 100 * noise,
    "%s / %s" % (sys.argv[3], sys.argv[4])))
PY
done

# Build mode (--depfile), which a build step runs, beside the plain merge of
# the same input: the same output, with its dependency file besides.
echo
printf '%-30s %9s %9s %8s\n' "build mode / plain merge" "cpu ratio" \
  "wall ratio" noise
for input in "a/in.txt:(a) lines of 0-120 bytes" \
  "b/in.txt:(b) 300-byte lines" "c/f0.txt:(c) tree of small files" \
  "d/f0.txt:(d) 2,000-deep chain" "e/f0.txt:(e) document of ten parts" \
  "f/f0.txt:(f) one-line parts"; do
  enter_input "$input"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$out/times.json" \
    "$incmerge --depfile $out/build.d $name $out/build.out" \
    "$incmerge $name $out/plain.out" >/dev/null 2>&1
  cmp -s "$out/build.out" "$out/plain.out" ||
    { echo "run.sh: build mode's output of $label differs" >&2; exit 1; }
  python3 - "$out/times.json" "$label" <<'PY'
import json, sys
build, plain = json.load(open(sys.argv[1]))["results"]
cpu = lambda r: r["user"] + r["system"]
noise = max(r["stddev"] / r["mean"] for r in (build, plain))
print("%-30s %9.2f %9.2f %7.0f%%" % (
    sys.argv[2], cpu(build) / cpu(plain), build["median"] / plain["median"],
    100 * noise))
PY
done
