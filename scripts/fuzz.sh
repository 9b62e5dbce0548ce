#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one for a bounded time
# on a copy of its seed corpus. Fails on the first finding; the input that caused it is kept in
# build/fuzz/findings/. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
findings=build/fuzz/findings
mkdir -p "$findings"
status=0
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  work=$(mktemp -d)
  cp -r "$corpus". "$work/"
  echo "== $target (${seconds} s)"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$OLDPWD/build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$OLDPWD/$findings/$target-" -max_len=4096 "$work" 2>&1 | tail -n 12); then
    status=1
  fi
  rm -rf "$work"
  if ls "$findings/$target-"* >/dev/null 2>&1; then
    echo "finding in $target: $(ls "$findings/$target-"*)"
    status=1
  fi
done
exit $status
