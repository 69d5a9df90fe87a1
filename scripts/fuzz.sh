#!/usr/bin/env bash
# Builds the libFuzzer targets of tools/fuzz (the property-list readers, the
# iOS-to-iOS, SMS and LINE write-back request texts, the Android media-blob
# decoders, the iOS metadata readers) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, apart from the g++ build, and runs each briefly on
# its committed seeds (tools/fuzz/<name>-corpus). New inputs go to a scratch
# folder; the seeds stay as they are.
# Usage: scripts/fuzz.sh [runs per target] [target ...]   (default: 20000, all)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20000}"
shift || true
out=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DFERRYWELL_FUZZ=ON -DFERRYWELL_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tools/fuzz/*_fuzzer.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name%_fuzzer}")
  done
fi
fuzzers=()
for target in "${targets[@]}"; do fuzzers+=("${target}_fuzzer"); done
cmake --build "$out" -j"$(nproc)" --target "${fuzzers[@]}"
for target in "${targets[@]}"; do
  scratch="$out/corpus/$target"
  mkdir -p "$scratch"
  echo "fuzzing $target ($runs runs)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/${target}_fuzzer" -runs="$runs" -artifact_prefix="$out/" -max_len=4096 -rss_limit_mb=2048 -timeout=20 \
    "$scratch" "tools/fuzz/${target}-corpus"
done
