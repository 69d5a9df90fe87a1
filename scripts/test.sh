#!/usr/bin/env bash
# Installs what is missing, builds the library and every test, runs them, then
# builds and runs the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and gives each fuzz target of tools/fuzz (the property-list
# readers, the request texts, the media-blob and metadata decoders, the LINE
# attachment map updater) a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRYWELL_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFERRYWELL_SANITIZE=ON -DFERRYWELL_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

bash scripts/fuzz.sh 50000
