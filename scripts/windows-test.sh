#!/usr/bin/env bash
# The Windows build: the 32-bit DLLs (the deliverable) with the check of their exports, then
# the 64-bit DLLs with the platform, session and dialog tests under Wine, in a fresh Wine
# prefix and with an X server of their own (Xvfb) for the dialog and its screenshot.
# The screenshot lands in build/win64/test-output/. Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
stage_start=$SECONDS
stage_times=()
stage_done() {
  local line
  line="$(printf '%-44s %4d s' "$1" $((SECONDS - stage_start)))"
  echo "windows-test: $line"
  stage_times+=("$line")
  stage_start=$SECONDS
}
scripts/deps-windows.sh
stage_done "packages and c-ares source"

cmake --preset win32 >/dev/null
cmake --build --preset win32
ctest --preset win32
stage_done "i686 DLLs built, exports checked"

cmake --preset win64 >/dev/null
cmake --build --preset win64
stage_done "x86-64 DLLs and tests built"

work="$(mktemp -d /tmp/vorlyn-windows-XXXXXX)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
xvfb_pid=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and reports it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# One Wine server for every test program of the run, from the start.
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1
# Wine draws the window frames itself (title bar, system menu): Xvfb has no window manager.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
touch "$WINEPREFIX/.vorlyn-ready"  # the test programs' wrapper (cmake/wine-run.sh.in) sees it
# One test at a time (the test preset says so): the dialog tests share the one X display.
stage_done "64-bit Wine prefix and X server"
ctest --preset win64
stage_done "x86-64 tests under 64-bit Wine"
printf 'windows-test: %s\n' "${stage_times[@]}"
echo "Dialog screenshot: $PWD/build/win64/test-output/configuration_dialog.png"
