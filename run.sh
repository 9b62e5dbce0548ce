#!/usr/bin/env bash
# Builds everything and shows where the plug-in libraries are.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo
echo "Built libraries (copy them into the mail server's working folder):"
ls -1 "$PWD"/build/release/lib/*.so 2>/dev/null || echo "  (none yet)"
