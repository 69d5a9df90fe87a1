#!/usr/bin/env bash
# Builds the property-list reader fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) apart from the g++ build, and runs it briefly on
# the committed seed corpus. Usage: scripts/fuzz-plist.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20000}"
out=build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Icode -Iinclude \
  code/plist/Plist.cpp code/plist/PlistBinary.cpp code/plist/PlistXml.cpp code/plist/PlistDate.cpp \
  code/common/Base64.cpp code/common/TextEncoding.cpp tools/fuzz/plist_reader_fuzzer.cpp \
  -lpugixml -lboost_locale -o "$out/plist_reader_fuzzer"
# New inputs go to a scratch folder; the committed seeds stay as they are.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/plist_reader_fuzzer" -runs="$runs" -max_len=4096 -rss_limit_mb=2048 -timeout=20 \
  "$out/corpus" tools/fuzz/plist-corpus
