#!/usr/bin/env bash
# The Windows build: the 32-bit DLLs (the deliverable) and the 64-bit ones, each with the check
# of their exports and the platform, add-on, session and dialog tests, the 64-bit build under
# 64-bit Wine and the 32-bit build under 32-bit Wine, each in a fresh Wine prefix, with an X
# server of their own (Xvfb) for the dialog and its screenshot. The screenshots land in
# build/win64/test-output/ and build/win32/test-output/. Each stage prints how long it took.
#
# 32-bit Wine is a set of i386 programs. Where the kernel runs them (IA32 emulation) they run
# natively; where it refuses them, qemu-i386 (scripts/fetch-qemu-i386.sh) runs each of them,
# routed there by a binfmt_misc registration private to a user and mount namespace of this
# script's own, so the machine's binfmt settings stay as they are (Linux 6.7 or later).
# A probe program tells the two kernels apart; VORLYN_WINE32=native or VORLYN_WINE32=qemu
# chooses the way instead.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${VORLYN_WINE32:-}" in
  "" | native | qemu) ;;
  *) echo "windows-test: VORLYN_WINE32 is native, qemu or unset, not '$VORLYN_WINE32'" >&2; exit 1 ;;
esac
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
# Runs a command of the 32-bit stage: as it stands, or in the namespace that routes i386
# programs to qemu-i386 (start_qemu_namespace sets both).
run32=()
qemu_ns_pid=""
cleanup() {
  [ -d "$work/wine64" ] && WINEPREFIX="$work/wine64" "$wineserver" -k 2>/dev/null || true
  [ -d "$work/wine32" ] && WINEPREFIX="$work/wine32" "${run32[@]}" "$wineserver" -k 2>/dev/null || true
  [ -n "$qemu_ns_pid" ] && kill "$qemu_ns_pid" 2>/dev/null || true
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
# Usage: start_prefix WINE FOLDER [RUNNER...]
start_prefix() {
  export WINEPREFIX="$2"
  local wine="$1"
  shift 2
  mkdir -p "$WINEPREFIX"
  "$@" "$wineserver" -p </dev/null >/dev/null 2>&1
  "$@" "$wine" wineboot -i >/dev/null 2>&1
  # Wine draws the window frames itself (title bar, system menu): Xvfb has no window manager.
  "$@" "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  touch "$WINEPREFIX/.vorlyn-ready"  # the test programs' wrapper (cmake/wine-run.sh.in) sees it
}

# The i386 probe (scripts/i386-probe.S), built with the machine's binutils. Prints the machine
# name it is told; fails where the kernel does not run it.
i386_probe="$work/i386-probe"
as --32 --fatal-warnings -o "$i386_probe.o" scripts/i386-probe.S
ld -m elf_i386 -static -o "$i386_probe" "$i386_probe.o"

# A user and mount namespace that lives until the end of the run, with a binfmt_misc instance
# of its own in which qemu-i386 takes every i386 program. The commands of the 32-bit stage join
# it through run32, as its root (the calling user outside), in the current folder.
# Usage: start_qemu_namespace QEMU
start_qemu_namespace() {
  local qemu="$1" magic mask
  # The i386 ELF header (executables and shared objects), as qemu's own binfmt settings have it.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  unshare --user --map-root-user --mount sh -c '
    mount -t binfmt_misc vorlyn-binfmt /proc/sys/fs/binfmt_misc &&
    printf "%s" ":qemu-i386:M::$2:$3:$1:F" >/proc/sys/fs/binfmt_misc/register &&
    touch "$4" && exec sleep infinity' sh "$qemu" "$magic" "$mask" "$work/qemu-ns-ready" \
    2>"$work/qemu-ns.log" &
  qemu_ns_pid=$!
  while [ ! -e "$work/qemu-ns-ready" ] && kill -0 "$qemu_ns_pid" 2>/dev/null; do sleep 0.05; done
  if [ ! -e "$work/qemu-ns-ready" ]; then
    cat "$work/qemu-ns.log" >&2
    echo "windows-test: could not route i386 programs to $qemu in a binfmt_misc of a user" \
      "namespace's own (that needs Linux 6.7 or later; this is $(uname -r))" >&2
    exit 1
  fi
  run32=(nsenter --target "$qemu_ns_pid" --user --mount --wd="$PWD" --)
}

unset WINEARCH
start_prefix "$wine64" "$work/wine64"
stage_done "64-bit Wine prefix and X server"
# One test at a time (the test presets say so): the dialog tests share the one X display.
# A hung test fails after this many seconds, not at CI's limit: the slowest test takes about 11 s
# natively, 17 s under qemu (below), where each Wine process starts more slowly.
test_timeout=120
test_timeout_qemu=300
ctest --preset win64 --timeout "$test_timeout"
stage_done "x86-64 tests under 64-bit Wine"

# The 32-bit stage: natively where the kernel runs the probe, under qemu-i386 where it refuses.
wine32_way="${VORLYN_WINE32:-}"
native_machine="$("$i386_probe" 2>/dev/null)" || native_machine=""
case "$wine32_way" in
  "") wine32_way=native; [ -n "$native_machine" ] || wine32_way=qemu ;;
  native)
    if [ -z "$native_machine" ]; then
      echo "windows-test: VORLYN_WINE32=native, but this kernel does not run i386 programs" \
        "(CONFIG_IA32_EMULATION off, or ia32_emulation=0 at boot)" >&2
      exit 1
    fi ;;
esac
if [ "$wine32_way" = qemu ]; then
  qemu="$(scripts/fetch-qemu-i386.sh)"
  stage_done "qemu-i386 fetched"
  start_qemu_namespace "$qemu"
  routed_machine="$("${run32[@]}" "$i386_probe")" || {
    echo "windows-test: the i386 probe did not run under qemu-i386" >&2; exit 1; }
  why="the kernel does not run i386 programs"
  [ -n "$native_machine" ] && why="VORLYN_WINE32=qemu; the kernel would run them natively"
  echo "windows-test: 32-bit Wine runs under qemu ($("$qemu" --version | head -n1);" \
    "the probe reports $routed_machine; $why)"
  test_timeout=$test_timeout_qemu
else
  echo "windows-test: 32-bit Wine runs natively ($("$wine32" --version), i386 on $native_machine)"
fi
export WINEARCH=win32
start_prefix "$wine32" "$work/wine32" "${run32[@]}"
stage_done "32-bit Wine prefix ($wine32_way)"
"${run32[@]}" ctest --preset win32 --timeout "$test_timeout"
stage_done "i686 tests under 32-bit Wine ($wine32_way)"

printf 'windows-test: %s\n' "${stage_times[@]}"
echo "Dialog screenshots: $PWD/build/win64/test-output/configuration_dialog.png"
echo "                    $PWD/build/win32/test-output/configuration_dialog.png"
