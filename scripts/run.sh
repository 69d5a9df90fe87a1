#!/usr/bin/env bash
# Installs what is missing, builds the library and runs its main job through the
# command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRYWELL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
bash tools/demo.sh build
