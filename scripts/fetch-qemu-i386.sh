#!/usr/bin/env bash
# Puts qemu-i386 (user-mode emulation of i386 Linux programs, a static x86-64 program) into
# build/third_party/qemu/ and prints its path. It comes from Debian bookworm-backports' qemu-user
# (10 or later), unpacked, not installed: bookworm's own qemu 7.2 takes minutes to start each
# Wine process. scripts/windows-test.sh runs 32-bit Wine under it where the kernel refuses
# i386 programs.
set -euo pipefail
dest="$(cd "$(dirname "$0")/.." && pwd)/build/third_party/qemu"
qemu="$dest/qemu-i386"
if [ ! -x "$qemu" ]; then
  apt_dir="$(mktemp -d /tmp/vorlyn-qemu-XXXXXX)"
  trap 'rm -rf "$apt_dir"' EXIT
  chmod 755 "$apt_dir"  # apt's download user reads the lists there
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/download" "$apt_dir/root"
  # apt downloads as its own user where it runs as root: that user writes the download folder.
  if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
    chown _apt "$apt_dir/download"
  fi
  echo "deb http://deb.debian.org/debian bookworm-backports main" >"$apt_dir/sources.list"
  # A private sources list, index and cache: the machine's own apt settings stay as they are.
  # apt checks the package against the signed index.
  apt_options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_options[@]}" update >/dev/null
  (cd "$apt_dir/download" && apt-get "${apt_options[@]}" download qemu-user/bookworm-backports >/dev/null)
  deb="$(echo "$apt_dir"/download/qemu-user_*.deb)"
  [ -f "$deb" ] || { echo "fetch-qemu-i386: no qemu-user package downloaded" >&2; exit 1; }
  # Only the one program of the package's several hundred megabytes.
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$apt_dir/root" ./usr/bin/qemu-i386
  version="$("$apt_dir/root/usr/bin/qemu-i386" --version | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')"
  if [ -z "$version" ] || [ "$version" -lt 10 ]; then
    echo "fetch-qemu-i386: bookworm-backports has $("$apt_dir/root/usr/bin/qemu-i386" --version | head -n1), not 10 or later" >&2
    exit 1
  fi
  mkdir -p "$dest"
  mv "$apt_dir/root/usr/bin/qemu-i386" "$qemu.new"
  mv "$qemu.new" "$qemu"
fi
echo "$qemu"
