#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its tests need, when any is missing
# (beside those of scripts/deps.sh).
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix    # the 32-bit DLLs (the deliverable), posix thread model
  g++-mingw-w64-x86-64-posix  # the 64-bit DLLs and test programs that run under Wine
  googletest                  # GoogleTest sources, built by the cross compiler
  wine64                      # runs the 64-bit Windows test programs
  wine32:i386                 # runs the 32-bit build of the same tests (needs the i386 architecture, below)
  xvfb                        # an X server of its own for the dialog test
  imagemagick                 # "import" takes the dialog's screenshot
  dpkg-dev                    # dpkg-source unpacks c-ares's Debian source, below
  dnsmasq-base                # dravix.dll's tests under Wine: a DNS server on loopback
  binutils                    # assembles the i386 probe: does the kernel run 32-bit Wine?
)

# Debian's 32-bit Wine is an i386 package: the machine must accept that architecture first.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO dpkg --add-architecture i386
fi
"$(dirname "$0")/install-missing.sh" "${packages[@]}"

# dravix.dll resolves with c-ares, as dravix.so does: Debian's source package, cross-built by
# the Windows presets (cmake/windows.cmake) from build/third_party/c-ares. apt fetches it through
# a private sources list (the machine's own lists need no deb-src line) and checks it against
# the signed Sources index; dpkg-source checks the .dsc's checksums and applies Debian's patches.
cares_dir="$(cd "$(dirname "$0")/.." && pwd)/build/third_party/c-ares"
if [ ! -f "$cares_dir/CMakeLists.txt" ]; then
  apt_dir="$(mktemp -d /tmp/vorlyn-cares-XXXXXX)"
  trap 'rm -rf "$apt_dir"' EXIT
  chmod 755 "$apt_dir"  # apt's download user writes there
  mkdir -p "$apt_dir/lists/partial"
  printf '%s\n' "deb-src http://deb.debian.org/debian bookworm main" \
    "deb-src http://deb.debian.org/debian bookworm-updates main" \
    "deb-src http://deb.debian.org/debian-security bookworm-security main" >"$apt_dir/sources.list"
  apt_options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists")
  apt-get "${apt_options[@]}" update >/dev/null
  # The version of the Linux build's c-ares where the archive still has it, else the newest.
  linux_version="$(dpkg-query -W -f='${Version}' libc-ares-dev 2>/dev/null || true)"
  (cd "$apt_dir" &&
    { { [ -n "$linux_version" ] &&
        apt-get "${apt_options[@]}" source --download-only "c-ares=$linux_version"; } ||
      apt-get "${apt_options[@]}" source --download-only c-ares; } >/dev/null 2>&1)
  mkdir -p "$(dirname "$cares_dir")"
  dpkg-source -x "$apt_dir"/c-ares_*.dsc "$apt_dir/c-ares" >/dev/null 2>&1
  rm -rf "$cares_dir"
  mv "$apt_dir/c-ares" "$cares_dir"
fi
