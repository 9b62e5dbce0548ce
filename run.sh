#!/usr/bin/env bash
# Builds everything and starts vorlyn-smtpd with the demo working folder (made on first run):
# it listens on 127.0.0.1:2525 (and [::1]:2525) and runs the plug-in. Stop it with Ctrl-C.
# Usage: ./run.sh [--workdir DIR]   (default build/vorlyn-demo)
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo
echo "Built libraries (copy them into the mail server's working folder):"
for lib in vorlyn.so quorrel.so dravix.so orvik.so velmar.so; do
  [ -f "build/release/lib/$lib" ] && echo "  $PWD/build/release/lib/$lib"
done
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--workdir build/vorlyn-demo)
echo
echo "Starting build/release/bin/vorlyn-smtpd ${args[*]} (stop it with Ctrl-C)"
exec build/release/bin/vorlyn-smtpd "${args[@]}"
