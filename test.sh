#!/usr/bin/env bash
# Builds and runs every test. Usage: ./test.sh [release|asan-ubsan|tsan]
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-release}"
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
