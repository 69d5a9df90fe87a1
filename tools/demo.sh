#!/usr/bin/env bash
# The library's main job through the command-line host: opens the log and reports
# the loaded library.
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/ferrywell_host" --lib "$build/lib_ferrywell.so" --log "$work" --request version
echo "--- log ---"
cat "$work/TidewellData.log"
