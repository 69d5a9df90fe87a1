#!/usr/bin/env bash
# Counts the instructions of each benchmark's measuring process (the conversion or
# merge alone, in the child the benchmark forks for it) with callgrind, so that two
# builds can be compared whatever else the machine is doing:
#
#     scripts/bench-instructions.sh [BUILD_FOLDER] [MESSAGES] [BENCHMARK ...]
#
# BUILD_FOLDER defaults to build, MESSAGES to 20000, the benchmarks to every
# store benchmark (an2ios ios2an merge_an merge_ios line_an2ios legacy_an2ios
# where built). Each benchmark first runs once without valgrind to make its source
# (kept with --keep in a work folder of its own), then once under callgrind; the
# line printed is the measuring child's total. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
messages="${2:-20000}"
shift $(( $# > 2 ? 2 : $# ))
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(an2ios ios2an merge_an merge_ios line_an2ios legacy_an2ios)
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }

work="$(mktemp -d /tmp/ferrywell-instructions-XXXXXX)"
trap 'rm -rf "$work"' EXIT
printf '%-16s %16s\n' benchmark instructions
for bench in "${benches[@]}"; do
  program="$build/bench_$bench"
  [ -x "$program" ] || { printf '%-16s %16s\n' "$bench" "not built"; continue; }
  dir="$work/$bench"
  mkdir -p "$dir"
  args=(--messages "$messages" --repeat 1 --no-small --keep --work "$dir/run" --only conversion)
  "$program" "${args[@]}" >"$dir/first.log" 2>&1 || { printf '%-16s %16s\n' "$bench" "failed"; continue; }
  valgrind --tool=callgrind --callgrind-out-file="$dir/cg.%p" "$program" "${args[@]}" >"$dir/cg.log" 2>&1 ||
    { printf '%-16s %16s\n' "$bench" "failed"; continue; }
  # The parent finds the kept source and forks one child for the one measured run:
  # the child is the process of the larger count.
  total=$(grep -h '^totals:' "$dir"/cg.* | awk '{ if ($2 > max) max = $2 } END { print max }')
  printf '%-16s %16s\n' "$bench" "$total"
done
