#!/usr/bin/env bash
# Builds everything and shows where the plug-in libraries are.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo
echo "Built libraries (copy them into the mail server's working folder):"
for lib in vorlyn.so quorrel.so dravix.so orvik.so; do
  [ -f "build/release/lib/$lib" ] && echo "  $PWD/build/release/lib/$lib"
done
true
