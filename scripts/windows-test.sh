#!/usr/bin/env bash
# The Windows build: the 32-bit DLLs (the deliverable) and the 64-bit ones, each with the check
# of their exports and the platform, add-on, session and dialog tests, the 64-bit build under
# 64-bit Wine and the 32-bit build under 32-bit Wine, each in a fresh Wine prefix, with an X
# server of their own (Xvfb) for the dialog and its screenshot. The screenshots land in
# build/win64/test-output/ and build/win32/test-output/. Each stage prints how long it took.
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
stage_done "i686 DLLs and tests built"

cmake --preset win64 >/dev/null
cmake --build --preset win64
stage_done "x86-64 DLLs and tests built"

work="$(mktemp -d /tmp/vorlyn-windows-XXXXXX)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wine32=/usr/lib/wine/wine
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
xvfb_pid=""
cleanup() {
  for prefix in "$work/wine64" "$work/wine32"; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${dnsmasq_pid:-}" ] && kill "$dnsmasq_pid" 2>/dev/null || true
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

# dnsmasq on loopback with the test zones for dravix.dll's tests, on a port free for UDP and TCP
# (another program may take it between the choice and the start: then another port is tried).
dnsmasq_pid=""
for _ in 1 2 3 4 5; do
  dns_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  /usr/sbin/dnsmasq --keep-in-foreground --conf-file=tests/windows/dravix_zones.conf \
    --port="$dns_port" --listen-address=127.0.0.1 --bind-interfaces --no-resolv --no-hosts \
    --pid-file= --user="$(id -un)" 2>"$work/dnsmasq.log" &
  dnsmasq_pid=$!
  sleep 0.3
  kill -0 "$dnsmasq_pid" 2>/dev/null && break
  dnsmasq_pid=""
done
[ -n "$dnsmasq_pid" ] || { cat "$work/dnsmasq.log"; echo "dnsmasq did not start"; exit 1; }
export VORLYN_TEST_DNS="127.0.0.1:$dns_port"

# A fresh prefix with one Wine server for every test program of the run, from the start.
# Usage: start_prefix WINE FOLDER
start_prefix() {
  export WINEPREFIX="$2"
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p </dev/null >/dev/null 2>&1
  "$1" wineboot -i >/dev/null 2>&1
  # Wine draws the window frames itself (title bar, system menu): Xvfb has no window manager.
  "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  touch "$WINEPREFIX/.vorlyn-ready"  # the test programs' wrapper (cmake/wine-run.sh.in) sees it
}

unset WINEARCH
start_prefix "$wine64" "$work/wine64"
stage_done "64-bit Wine prefix and X server"
# One test at a time (the test presets say so): the dialog tests share the one X display.
ctest --preset win64
stage_done "x86-64 tests under 64-bit Wine"

# 32-bit Wine is an i386 program: it runs natively where the kernel runs 32-bit programs
# (CONFIG_IA32_EMULATION, not turned off at boot). A kernel without them gets no 32-bit run.
if ! "$wine32" --version >/dev/null 2>&1; then
  echo "windows-test: this kernel does not run i386 programs, so 32-bit Wine cannot run" >&2
  echo "windows-test: (CONFIG_IA32_EMULATION off, or ia32_emulation=0 at boot)" >&2
  exit 1
fi
echo "windows-test: 32-bit Wine runs natively ($("$wine32" --version), i386 on $(uname -m))"
export WINEARCH=win32
start_prefix "$wine32" "$work/wine32"
stage_done "32-bit Wine prefix"
ctest --preset win32
stage_done "i686 tests under 32-bit Wine (native)"

printf 'windows-test: %s\n' "${stage_times[@]}"
echo "Dialog screenshots: $PWD/build/win64/test-output/configuration_dialog.png"
echo "                    $PWD/build/win32/test-output/configuration_dialog.png"
